// MIDI through FluidSynth as a mixer source of the sound device, on the synth of
// MidiDecoder.h. Only one MIDI track sounds through it at a time (the sound device opens
// at most one), rendered by that track's MidiSource. (MidiDecoder takes its place once
// tracks are made from decoders.)
//
// Threads: MidiSynth::load() and MidiSource::open() run on the UI thread, outside the
// mixer lock (the SoundFont takes long to load). The FluidSynth player of a source is
// driven as TrackSource.h says: started and stopped under the mixer lock, moved by
// seekDecoder() while stopped, and advanced by the synth's sample timer inside render()
// on the render thread. FluidSynth's own API lock keeps player creation on the UI thread
// safe against a synth render on the render thread.
#pragma once

#include <memory>
#include <string>

#include "MidiDecoder.h"
#include "MidiFile.h"
#include "TrackSource.h"

struct _fluid_player_t;

namespace zet::audio {

class MidiSource final : public TrackSource {
public:
    // UI thread. Null when the file cannot be read, is not a MIDI file, or the synth has no
    // SoundFont.
    static std::shared_ptr<MidiSource> open(const std::string& path, MidiSynth& synth, int mixRate);
    ~MidiSource() override;
    MidiSource(const MidiSource&) = delete;
    MidiSource& operator=(const MidiSource&) = delete;

private:
    MidiSource(MidiFile file, MidiSynth& synth, int mixRate);
    bool newPlayer(std::int64_t tick);
    void deletePlayer();
    std::size_t renderPlaying(float* out, std::size_t frames, bool& ended) override;
    void onPlay() override;
    void onStop() override;
    bool seekDecoder(std::int64_t ms) override;
    bool endsAtLength() const override { return true; }

    const MidiFile file_;
    MidiSynth& synth_;
    _fluid_player_t* player_ = nullptr;
};

}  // namespace zet::audio
