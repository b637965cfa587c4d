// The command-string sound device: one open track per alias, played through the
// program's one output. Kind by extension: WAV, MP3, MP2, MP1 through libsndfile, MID,
// MIDI, RMI through FluidSynth. Time in milliseconds. Modes: "stopped" after open at 0;
// play -> "playing"; stop -> "stopped" where it was; seek -> "stopped" at the new position;
// at the end -> "stopped" with position = length. Errors give a non-zero code, no output.
//
// Threads: every member runs on the UI thread. The device's map of tracks is the UI
// thread's alone; a track's mode and position are shared with the render thread and are
// touched only under the mixer's lock, for as long as a flag change or a read takes. Files
// are opened (and the SoundFont loaded) before the mixer lock is taken; a replaced or closed
// track is released after it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "AudioSink.h"
#include "MciCommand.h"
#include "MciPort.h"
#include "MidiSource.h"
#include "TrackSource.h"

namespace zet::mci {

inline constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";

class MciDevice final : public MciPort {
public:
    explicit MciDevice(audio::AudioOutput& output, std::string soundFontPath = kDefaultSoundFont);
    ~MciDevice() override;
    MciDevice(const MciDevice&) = delete;
    MciDevice& operator=(const MciDevice&) = delete;

    int mciSendString(const std::string& command, std::string& reply, unsigned replySize) override;

private:
    struct Track {
        std::shared_ptr<audio::TrackSource> source;
        bool midi = false;
    };
    int open(const MciCommand& cmd);
    void close(const std::string& key);
    Track* find(const std::string& alias);

    audio::AudioOutput& output_;
    audio::MidiSynth midi_;
    std::map<std::string, Track> tracks_;  // by lower-cased alias
};

}  // namespace zet::mci
