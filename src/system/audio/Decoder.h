// What a track is made from: a decoder hands out interleaved stereo float frames at the
// output's rate, one block at a time. The track's own worker thread owns it: every member
// except lengthMs() runs there, one call at a time, never on the output's callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zet::audio {

// A resampler on its way from one track's decoder to the next one's at a gapless join, with
// the tail of the first track still in it (what it is, only the decoders know).
class Carry {
public:
    virtual ~Carry() = default;
};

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

    // Any thread: why the decoder stopped before the end of its sound (its helper process
    // failed on the file), in a few words a user can read; empty while it has not.
    virtual std::string failure() const { return {}; }

    // Any thread: the track is closing; background work for it (a frame scan) may stop.
    // The decoder is destroyed on its worker thread afterwards.
    virtual void cancel() {}

    // ---- gapless joins through one resampler (worker thread) ----
    // Two tracks of one file rate join through one resampler that goes on from the first
    // into the second, so that the join is filtered as the middle of one stream, not as two
    // ends. The file rate this decoder resamples from when it can take part; 0 when not.
    virtual int joinRate() const { return 0; }
    // From now on, when the input has been read to its end, read() keeps the resampler's
    // tail back (tailHeld() turns true and read() gives 0) until releaseTail() or handOver().
    virtual void holdTail() {}
    virtual bool tailHeld() const { return false; }
    // No track takes the tail over: read() gives it, then ends, as without holdTail().
    virtual void releaseTail() {}
    // The held resampler for the next track; read() gives nothing more. Null when no tail
    // is held.
    virtual std::unique_ptr<Carry> handOver() { return nullptr; }
    // What handOver() gave, back when no track took it: the tail is held as before.
    virtual void takeBack(std::unique_ptr<Carry> carry) { (void)carry; }
    // Starts again from the first frame, through `carry` (from a decoder of the same file
    // and output rates): the first frames read are the tail of the track before. False,
    // with `carry` left as it was, when it cannot.
    virtual bool takeOver(std::unique_ptr<Carry>& carry) {
        (void)carry;
        return false;
    }
};

}  // namespace zet::audio
