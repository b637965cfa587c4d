// Decoders made of arithmetic, for tests of tracks and the mixer: every frame's value says
// where it came from, so a test can tell exactly which frames were heard.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "Decoder.h"

namespace zet::testing {

// Frame i (counted from the start) is (value, value) for `frames` frames, then the end.
// With `count` set, frame i is (i + 1, -(i + 1)) scaled by 1e-6 instead: a frame counter.
class CountingDecoder : public zet::audio::Decoder {
public:
    CountingDecoder(std::int64_t frames, int rate, float value = 0.0f, bool count = true)
        : frames_(frames), rate_(rate), value_(value), count_(count) {}
    std::size_t read(float* out, std::size_t frames) override {
        const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(frames_ - at_, 0, static_cast<std::int64_t>(frames)));
        for (std::size_t i = 0; i < n; ++i) {
            const float v = count_ ? static_cast<float>(at_ + static_cast<std::int64_t>(i) + 1) * 1e-6f : value_;
            out[2 * i] = v;
            out[2 * i + 1] = count_ ? -v : v;
        }
        at_ += static_cast<std::int64_t>(n);
        reads.fetch_add(1);
        return n;
    }
    bool seekMs(std::int64_t ms) override {
        at_ = std::min(frames_, ms * rate_ / 1000);
        return true;
    }
    std::int64_t lengthMs() const override { return frames_ * 1000 / rate_; }
    // The frame a sample of this decoder came from (counting decoders only).
    static std::int64_t frameOf(float sample) { return static_cast<std::int64_t>(sample * 1e6f + 0.5f) - 1; }

    std::atomic<int> reads{0};

private:
    const std::int64_t frames_;
    const int rate_;
    const float value_;
    const bool count_;
    std::int64_t at_ = 0;
};

}  // namespace zet::testing
