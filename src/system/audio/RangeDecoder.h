// A part of another decoder's sound as a track of its own: a track of a CUE sheet plays its
// album file from one frame to another. The range starts where the track starts: reads give
// exactly the frames from `startFrame` up to `endFrame` (or the inner decoder's end, if that
// comes first), positions, seeks and the length are the range's.
//
// Threads: as Decoder.h. The worker thread owns the inner decoder (prepare, read, seekMs);
// lengthMs() and cancel() pass to the inner decoder's, which are safe on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Decoder.h"

namespace zet::audio {

class RangeDecoder final : public Decoder {
public:
    // Frames are at the output's rate `outRate`, counted from the inner decoder's start;
    // endFrame < 0 plays to the inner decoder's end.
    RangeDecoder(std::unique_ptr<Decoder> inner, int outRate, std::int64_t startFrame, std::int64_t endFrame);

    bool prepare() override;
    std::size_t read(float* out, std::size_t frames) override;
    bool seekMs(std::int64_t ms) override;
    std::int64_t lengthMs() const override;
    void cancel() override { inner_->cancel(); }
    // No resampler is handed across a join (joinRate() stays 0): two ranges of one file join
    // on the frame, each through its own resampler when the rates differ.

private:
    // Moves the inner decoder to `frame` (from its start), exactly: a seek to the millisecond
    // at or before it, then the frames up to it read and dropped.
    bool moveTo(std::int64_t frame);

    const std::unique_ptr<Decoder> inner_;
    const int outRate_;
    const std::int64_t start_, end_;  // output frames; end_ < 0: the inner decoder's end
    // Worker thread.
    std::int64_t at_ = 0;             // the inner decoder's next frame
    std::vector<float> scratch_;      // frames read to be dropped
};

}  // namespace zet::audio
