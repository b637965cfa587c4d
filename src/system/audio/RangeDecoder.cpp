// A part of another decoder's sound as a track: see RangeDecoder.h.
#include "RangeDecoder.h"

#include <algorithm>

namespace zet::audio {

RangeDecoder::RangeDecoder(std::unique_ptr<Decoder> inner, int outRate, std::int64_t startFrame, std::int64_t endFrame)
    : inner_(std::move(inner)), outRate_(std::max(outRate, 1)), start_(std::max<std::int64_t>(startFrame, 0)),
      end_(endFrame < 0 ? -1 : std::max(endFrame, start_)) {}

bool RangeDecoder::prepare() { return inner_->prepare() && moveTo(start_); }

bool RangeDecoder::moveTo(std::int64_t frame) {
    // The inner decoder lands on the millisecond's first frame, at or before the one wanted.
    const std::int64_t ms = frame * 1000 / outRate_;
    if (!inner_->seekMs(ms)) return false;
    at_ = ms * outRate_ / 1000;
    constexpr std::size_t kChunk = 1024;
    if (at_ < frame && scratch_.empty()) scratch_.resize(2 * kChunk);
    while (at_ < frame) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(frame - at_, kChunk));
        const std::size_t got = inner_->read(scratch_.data(), want);
        at_ += static_cast<std::int64_t>(got);
        if (got < want) break;  // the file ends before the range begins: nothing to read
    }
    return true;
}

std::size_t RangeDecoder::read(float* out, std::size_t frames) {
    if (end_ >= 0) frames = static_cast<std::size_t>(std::clamp<std::int64_t>(end_ - at_, 0, static_cast<std::int64_t>(frames)));
    if (frames == 0) return 0;
    const std::size_t got = inner_->read(out, frames);
    at_ += static_cast<std::int64_t>(got);
    return got;
}

bool RangeDecoder::seekMs(std::int64_t ms) {
    // No further than the range's end (the inner decoder's, when that comes first).
    const std::int64_t innerFrames = inner_->lengthMs() * outRate_ / 1000;
    const std::int64_t last = std::max(start_, end_ >= 0 ? std::min(end_, innerFrames) : innerFrames);
    const std::int64_t offset = std::max<std::int64_t>(ms, 0) * outRate_ / 1000;
    return moveTo(std::min(start_ + std::min<std::int64_t>(offset, last - start_), last));
}

std::int64_t RangeDecoder::lengthMs() const {
    const std::int64_t innerFrames = inner_->lengthMs() * outRate_ / 1000;
    const std::int64_t end = end_ >= 0 ? std::min(end_, innerFrames) : innerFrames;
    return std::max<std::int64_t>(0, (end - start_) * 1000 / outRate_);
}

}  // namespace zet::audio
