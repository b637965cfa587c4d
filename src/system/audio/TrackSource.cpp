#include "TrackSource.h"

#include <algorithm>

namespace zet::audio {

void TrackSource::play() {
    if (playing_ || ended_) return;
    playing_ = true;
    onPlay();
}

void TrackSource::stop() {
    if (!playing_) return;
    playing_ = false;
    onStop();
}

std::int64_t TrackSource::positionMs() const {
    if (ended_) return lengthMs_;
    const auto since = static_cast<std::int64_t>(framesSince_ * 1000 / static_cast<std::uint64_t>(mixRate_));
    return std::min(lengthMs_, baseMs_ + since);
}

bool TrackSource::seekMs(std::int64_t ms) {
    ms = std::clamp<std::int64_t>(ms, 0, lengthMs_);
    baseMs_ = ms;
    framesSince_ = 0;
    ended_ = false;
    if (seekDecoder(ms)) return true;
    ended_ = true;
    return false;
}

std::size_t TrackSource::render(float* out, std::size_t frames) {
    if (!playing_) return 0;
    bool ended = false;
    const std::size_t got = std::min(renderPlaying(out, frames, ended), frames);
    framesSince_ += got;
    if (ended) {
        playing_ = false;
        ended_ = true;
        onStop();
    }
    return got;
}

}  // namespace zet::audio
