/*
 * Keeps one mode and position for every decoded source: play() and stop() flip the flag and notify
 * the subclass, seekMs() resets the position base, and render() cuts output at the length when
 * endsAtLength() asks, calls renderPlaying(), counts frames and, at the end, stops the source and
 * marks it ended.
 */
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
    // For example, 24000 frames at 48000 Hz add 500 ms to baseMs_.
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
    if (endsAtLength()) {
        // Frames left until the length, rounded up so that the position reaches it.
        const auto rate = static_cast<std::uint64_t>(mixRate_);
        // For example, 1 ms left at 44100 Hz is 44.1 frames, rounded up to 45.
        const std::uint64_t total = (static_cast<std::uint64_t>(lengthMs_ - baseMs_) * rate + 999) / 1000;
        const std::uint64_t left = total > framesSince_ ? total - framesSince_ : 0;
        if (left <= frames) {
            frames = static_cast<std::size_t>(left);
            ended = true;
        }
    }
    // When nothing is left, renderPlaying() is skipped and the source only ends.
    const std::size_t got = frames == 0 ? 0 : std::min(renderPlaying(out, frames, ended), frames);
    framesSince_ += got;
    if (ended) {
        playing_ = false;
        ended_ = true;
        onStop();
    }
    return got;
}

}  // namespace zet::audio
