// The command-string sound device: one open track per alias, played through the
// program's one output. Kind by extension: WAV, MP3, MP2, MP1 through libsndfile, MID,
// MIDI, RMI through FluidSynth. Time in milliseconds. Modes: "stopped" after open at 0;
// play -> "playing"; stop -> "stopped" where it was; seek -> "stopped" at the new position;
// at the end -> "stopped" with position = length. Errors give a non-zero code, no output.
//
// Threads: every member runs on the UI thread and returns at once. Opening reads only what
// the answer needs (a sound file's header; a MIDI file, checked and measured); decoding,
// resampling, loading the SoundFont and seeking happen on each track's worker (Track.h).
// Positions are what has been heard.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "AudioSink.h"
#include "MciCommand.h"
#include "MciPort.h"
#include "MidiDecoder.h"
#include "Track.h"

namespace zet::audio {
class DeferredDecoder;
}

namespace zet::mci {

inline constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";

class MciDevice final : public MciPort {
public:
    explicit MciDevice(audio::AudioOutput& output, std::string soundFontPath = kDefaultSoundFont);
    ~MciDevice() override;
    MciDevice(const MciDevice&) = delete;
    MciDevice& operator=(const MciDevice&) = delete;

    int mciSendString(const std::string& command, std::string& reply, unsigned replySize) override;
    void setEndNotifier(std::function<void()> notify) override { notifyEnd_ = std::move(notify); }
    // The program's way: a MIDI file is read, checked and measured on its track's worker, so
    // open answers at once for any regular file; one that turns out unreadable then has
    // length 0 and stops at once. Off (the default), open answers for sure.
    void setDeferredMidi(bool on) { deferMidi_ = on; }
    // The same for sampled files, whose decoder helper is started and handed the file on the
    // track's worker. Off, open waits for the helper's answer.
    void setDeferredSampled(bool on) { deferSampled_ = on; }

    // Why the last "open" failed, in a few words for the user ("no such file", "not a regular
    // file", "it holds no sound (no audio stream)"); empty after an open that worked.
    std::string lastOpenError() const override { return lastOpenError_; }
    std::string loadError(const std::string& alias) override;

private:
    struct Track {
        std::unique_ptr<audio::Track> track;
        bool midi = false;
        std::shared_ptr<audio::MidiSynth> synth;  // a MIDI track's synthesiser
        const audio::DeferredDecoder* deferred = nullptr;  // owned by the track, while it lives
    };
    int open(const MciCommand& cmd);
    void close(const std::string& key);
    Track* find(const std::string& alias);
    // The synthesiser for a MIDI track under `key`: the one no track under another alias
    // plays on (the second is made when first needed); null when both are taken.
    std::shared_ptr<audio::MidiSynth> freeSynth(const std::string& key);

    audio::AudioOutput& output_;
    // Shared with the MIDI tracks' workers, which may finish after the device has gone.
    // Two, so that the next MIDI song can be read ahead while one plays (gapless).
    const std::string soundFontPath_;
    std::shared_ptr<audio::MidiSynth> midi_, secondMidi_;
    std::map<std::string, Track> tracks_;  // by lower-cased alias
    std::string lastOpenError_;
    std::function<void()> notifyEnd_;      // handed to every track's worker
    bool deferMidi_ = false;
    bool deferSampled_ = false;
};

}  // namespace zet::mci
