// A decoded track as the sound device plays it: one MixerSource with a length, a position
// in milliseconds and a playing/stopped mode. The decoders (SndfileSource, MidiSource)
// fill in how frames are made; the bookkeeping of mode and position lives here, so both
// kinds behave alike.
//
// Threads:
// - lengthMs() never changes after the source is built: any thread.
// - play(), stop(), playing(), positionMs(): UI thread with the mixer lock held; render()
//   reads and updates the same fields on the render thread under that lock.
// - seekMs(): UI thread, WITHOUT the mixer lock, and only while the source is stopped.
//   A stopped source's render() touches nothing but the mode flag, so while it is stopped
//   the decoder and the position fields belong to the UI thread; while it plays they belong
//   to the render thread. The mode only changes under the lock, which orders the two.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Mixer.h"

namespace zet::audio {

class TrackSource : public MixerSource {
public:
    TrackSource(int mixRate, std::int64_t lengthMs) : mixRate_(mixRate), lengthMs_(lengthMs) {}

    std::int64_t lengthMs() const { return lengthMs_; }

    // Mixer lock held. Playing goes on from the position; a track that has reached its end
    // stays stopped there.
    void play();
    void stop();
    bool playing() const { return playing_; }
    // Milliseconds from the start; the length once the end has been reached.
    std::int64_t positionMs() const;

    // No lock, source stopped (see above). Moves to `ms` (0..length). False when the
    // decoder could not move; the track then stays stopped at its end.
    bool seekMs(std::int64_t ms);

    // Render thread, mixer lock held.
    std::size_t render(float* out, std::size_t frames) final;

protected:
    // Render thread while playing: up to `frames` stereo frames at the mixer's rate. Sets
    // `ended` when the decoder has nothing more to give.
    virtual std::size_t renderPlaying(float* out, std::size_t frames, bool& ended) = 0;
    // Mixer lock held, on every change of mode.
    virtual void onPlay() {}
    virtual void onStop() {}
    // No lock, source stopped: move the decoder.
    virtual bool seekDecoder(std::int64_t ms) = 0;
    // True when the track ends exactly at lengthMs() whatever the decoder would still give
    // (FluidSynth's player rings on for two seconds after the last event).
    virtual bool endsAtLength() const { return false; }

    int mixRate() const { return mixRate_; }

private:
    const int mixRate_;
    const std::int64_t lengthMs_;
    // Guarded by the mixer lock (see above).
    bool playing_ = false;
    bool ended_ = false;
    // Owned by whoever owns the decoder (render thread while playing, else UI thread).
    std::int64_t baseMs_ = 0;        // position of the last seek
    std::uint64_t framesSince_ = 0;  // mixer frames rendered since then
};

}  // namespace zet::audio
