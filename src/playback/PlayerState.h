// The player's state, under the names the handlers have always used. The controller owns
// it; views read it through PlayerController::state().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Module1.h"

namespace zet::playback {

struct PlayerState {
    std::string currentMp3;                        // full path of the current track
    Module1::Flag vornIsPaused = Module1::kFalse;  // a track has been paused by Pause
    std::int32_t pausedPos = 0;                    // sound-device position saved by Pause, ms
    std::string pausedMp3;                         // path saved by Pause
    int pausedBarPercent = -1;                     // bar moved while an MCI track is paused, %; -1: not
    Module1::Flag modPlaying = Module1::kFalse;    // the current track advances at its end
    Module1::Flag bIgnore = Module1::kFalse;       // a change of the bar comes from the player itself
    Module1::Flag bRandom = Module1::kFalse;       // Forward picks a random entry
    std::vector<std::string> fileList;             // full path of each playlist entry, by list index
    std::int32_t clist = 0;                        // number of playlist entries
};

}  // namespace zet::playback
