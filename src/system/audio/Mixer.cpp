#include "Mixer.h"

#include <algorithm>

namespace zet::audio {

Mixer::Mixer(int sampleRate) : sampleRate_(sampleRate) {}

void Mixer::add(std::shared_ptr<MixerSource> source, float gain) {
    if (!source) return;
    std::lock_guard lk(mutex_);
    entries_.push_back({std::move(source), gain});
}

void Mixer::remove(const MixerSource* source) {
    std::shared_ptr<MixerSource> keep;  // released after the lock, never on the render thread
    {
        std::lock_guard lk(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.source.get() == source; });
        if (it == entries_.end()) return;
        keep = std::move(it->source);
        entries_.erase(it);
    }
}

void Mixer::setGain(const MixerSource* source, float gain) {
    std::lock_guard lk(mutex_);
    for (auto& e : entries_)
        if (e.source.get() == source) e.gain = std::clamp(gain, 0.0f, 1.0f);
}

void Mixer::render(float* out, std::size_t frames) {
    const std::size_t samples = frames * kChannels;
    std::fill(out, out + samples, 0.0f);
    std::lock_guard lk(mutex_);
    if (entries_.empty()) {
        applyMasterAndTap(out, frames);
        return;
    }
    // The first source renders straight into the output; later ones go through scratch.
    bool first = true;
    for (auto& e : entries_) {
        if (first && e.gain == 1.0f) {
            e.source->render(out, frames);
            first = false;
            continue;
        }
        if (scratch_.size() < samples) scratch_.resize(samples);
        const std::size_t got = std::min(e.source->render(scratch_.data(), frames), frames);
        const float g = e.gain;
        for (std::size_t i = 0; i < got * kChannels; ++i) out[i] += scratch_[i] * g;
        first = false;
    }
    applyMasterAndTap(out, frames);
}

void Mixer::setMasterVolume(float volume) {
    masterTarget_.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
}

void Mixer::applyMasterAndTap(float* out, std::size_t frames) {
    const float target = masterTarget_.load(std::memory_order_relaxed);
    if (masterNow_ != 1.0f || target != 1.0f) {
        // A full step takes 5 ms at 48 kHz: quick to follow, too slow to click.
        constexpr float kStep = 1.0f / 240.0f;
        for (std::size_t i = 0; i < frames; ++i) {
            if (masterNow_ < target) masterNow_ = std::min(target, masterNow_ + kStep);
            else if (masterNow_ > target) masterNow_ = std::max(target, masterNow_ - kStep);
            out[2 * i] *= masterNow_;
            out[2 * i + 1] *= masterNow_;
        }
    }
    const std::uint64_t w = tapWritten_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t at = static_cast<std::size_t>((w + i) % kTapFrames) * kChannels;
        tap_[at].store(out[2 * i], std::memory_order_relaxed);
        tap_[at + 1].store(out[2 * i + 1], std::memory_order_relaxed);
    }
    tapWritten_.store(w + frames, std::memory_order_release);
}

std::size_t Mixer::recentOutput(float* out, std::size_t frames) const {
    // The render thread may overwrite the oldest frames while they are copied; a display
    // can live with that, and reading no more than half the tap keeps it rare.
    const std::uint64_t w = tapWritten_.load(std::memory_order_acquire);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({w, frames, kTapFrames}));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>((w - n + i) % kTapFrames) * kChannels;
        out[2 * i] = tap_[at].load(std::memory_order_relaxed);
        out[2 * i + 1] = tap_[at + 1].load(std::memory_order_relaxed);
    }
    return n;
}

}  // namespace zet::audio
