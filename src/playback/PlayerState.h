// The player's state, under the names the handlers have always used, and the phase of the
// current track: one explicit machine (PlayerController::dispatch is its one way in). The
// controller owns it; views read it through PlayerController::state() and now().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Module1.h"

namespace zet::playback {

// Where the current track stands. Paused is `vornIsPaused` (the handlers' own flag); the
// others live in `phase` while it is clear.
//   Stopped   nothing sounds (before anything played, after Stop)
//   Starting  a track was handed to its engine, which reads it on a worker and has not yet
//             said it can play it (a MIDI file, a module)
//   Playing   it sounds
//   Paused    Pause took it; Play or Pause resumes it
//   Ended     it played to its end and nothing followed it
//   Failed    it could not be played (told once); the advance has moved on or stopped
enum class Phase { Stopped, Starting, Playing, Paused, Ended, Failed };
const char* phaseName(Phase phase);

// The bus's and the window's loop choice: the advance wraps round the list, or stops at
// its end.
enum class Loop { Playlist, None };

struct PlayerState {
    std::string currentMp3;                        // full path of the current track
    Module1::Flag vornIsPaused = Module1::kFalse;  // a track has been paused by Pause
    std::int32_t pausedPos = 0;                    // sound-device position saved by Pause, ms
    std::string pausedMp3;                         // path saved by Pause
    Module1::Flag modPlaying = Module1::kFalse;    // the current track advances at its end
    Module1::Flag bIgnore = Module1::kFalse;       // a change of the bar comes from the player itself
    Module1::Flag bRandom = Module1::kFalse;       // Forward picks a random entry
    std::vector<std::string> fileList;             // full path of each playlist entry, by list index
    std::int32_t clist = 0;                        // number of playlist entries
    Phase phase = Phase::Stopped;                  // while vornIsPaused is clear
    std::int64_t pausedLengthMs = 0;               // the paused track's length, when known
};

// Where we are: what the window, the bar, the time box and the bus all read.
struct NowPlaying {
    Phase phase = Phase::Stopped;
    std::string path;             // the current track ("" when none)
    std::int64_t positionMs = 0;  // as heard
    std::int64_t lengthMs = 0;    // 0 when not known
    // An internet radio stream's line for the title: "Buffering…" while it fills, then the
    // station's current title, or its name while it gives none; empty for a file.
    std::string streamTitle;
};

}  // namespace zet::playback
