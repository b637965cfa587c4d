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
    if (entries_.empty()) return;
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
}

}  // namespace zet::audio
