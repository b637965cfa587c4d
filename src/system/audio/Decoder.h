// What a track is made from: a decoder hands out interleaved stereo float frames at the
// output's rate, one block at a time. The track's own worker thread owns it: every member
// except lengthMs() runs there, one call at a time, never on the output's callback.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zet::audio {

class Decoder {
public:
    virtual ~Decoder() = default;

    // Worker thread, once, before the first read or seek: the slow part of opening (loading
    // a SoundFont and the presets a song uses, parsing, a first read ahead). False: the
    // track has nothing to play and ends at once.
    virtual bool prepare() { return true; }

    // Worker thread. Writes up to `frames` interleaved stereo frames at the output's rate
    // into `out` and returns how many; fewer than asked only at the end, 0 once ended.
    virtual std::size_t read(float* out, std::size_t frames) = 0;

    // Worker thread. Moves so that the next read starts `ms` milliseconds from the start
    // (0..lengthMs()). False when the decoder could not move; the track then ends there.
    virtual bool seekMs(std::int64_t ms) = 0;

    // Any thread (an atomic or a constant behind it): the length in milliseconds as best
    // known now. It may become exact later (an MPEG file with no length header, once its
    // frame scan is done).
    virtual std::int64_t lengthMs() const = 0;

    // Any thread: the track is closing; background work for it (a frame scan) may stop.
    // The decoder is destroyed on its worker thread afterwards.
    virtual void cancel() {}
};

}  // namespace zet::audio
