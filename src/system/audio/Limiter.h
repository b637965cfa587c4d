// A look-ahead peak limiter for stereo frames: keeps every sample within a ceiling by
// lowering the gain smoothly a few milliseconds before a sample that would pass it, and
// lets it back up slowly afterwards. Below the ceiling it passes the frames bit for bit.
// Sampled decoders put it behind a ReplayGain that would otherwise clip (SampledBase.h).
//
// Threads: one owner, the worker that fills the track's ring; no locks, no allocation after
// construction.
#pragma once

#include <cstddef>
#include <vector>

namespace zet::audio {

class Limiter {
public:
    // `rate`: frames a second; the look-ahead is 4 ms of them, the release about 80 ms.
    explicit Limiter(int rate, float ceiling = kCeiling);

    // Takes `n` frames from `in` and writes to `out` the frames that have their look-ahead
    // behind them: n of them once the first lookahead() frames are in, fewer before. `in`
    // and `out` may be the same buffer.
    std::size_t process(const float* in, std::size_t n, float* out);
    // The input has ended (for now): what is still held becomes ready for pull().
    void finish();
    // Up to `max` of the frames made ready by finish(); 0 when none are left.
    std::size_t pull(float* out, std::size_t max);
    // Nothing held back and nothing waiting to be pulled.
    bool idle() const { return held_ == 0 && tailAt_ == tailEnd_; }
    // Forgets everything (a seek).
    void reset();

    std::size_t lookahead() const { return look_; }

    // -0.13 dBFS: under -0.1 dBFS with room for rounding.
    static constexpr float kCeiling = 0.985f;

private:
    // One frame in: its gain need enters the look-ahead; returns the gain for the frame that
    // leaves the delay now (valid once look_ frames are in).
    float step(float need);

    const std::size_t look_;
    const float ceiling_;
    const float release_;  // per frame, towards 1

    std::vector<float> delay_;   // look_ frames, stereo, a ring
    std::size_t delayAt_ = 0;    // where the next frame goes (and the oldest leaves)
    std::size_t held_ = 0;       // frames in the delay

    // Sliding minimum of the gain needs of the last look_ + 1 frames (a monotonic queue).
    std::vector<float> minVal_;
    std::vector<std::size_t> minPos_;
    std::size_t minHead_ = 0, minCount_ = 0;
    std::size_t count_ = 0;  // frames taken since the reset

    float env_ = 1.0f;            // the minimum with its slow release
    std::vector<float> box_;      // the last look_ envelope values, a ring
    std::size_t boxAt_ = 0;
    double boxSum_ = 0;
    std::size_t boxBelow_ = 0;    // how many of them are below 1 (none: the gain is exactly 1)

    std::vector<float> tail_;     // finish()'s frames, stereo (room for two look-aheads)
    std::size_t tailAt_ = 0, tailEnd_ = 0;
};

}  // namespace zet::audio
