// The fold-down of a file's channels to stereo (SampledBase.h).
#include <algorithm>

#include "SampledBase.h"

namespace zet::audio {

// Gives the speaker of each channel in a file's frame order; mono and stereo read the same in both
// orders, and `vorbisOrder` only picks which table orders three to eight channels.
std::vector<Speaker> speakerLayout(int channels, bool vorbisOrder) {
    using S = Speaker;
    if (channels == 1) return {S::Center};
    if (channels == 2) return {S::Left, S::Right};
    std::vector<Speaker> layout;
    if (vorbisOrder) {
        // Vorbis I mapping 1 (Opus channel mapping family 1 is the same).
        switch (channels) {
            case 3: layout = {S::Left, S::Center, S::Right}; break;
            case 4: layout = {S::Left, S::Right, S::SideLeft, S::SideRight}; break;
            case 5: layout = {S::Left, S::Center, S::Right, S::SideLeft, S::SideRight}; break;
            case 6: layout = {S::Left, S::Center, S::Right, S::SideLeft, S::SideRight, S::Lfe}; break;
            case 7: layout = {S::Left, S::Center, S::Right, S::SideLeft, S::SideRight, S::Other, S::Lfe}; break;
            case 8:
                // Both the side and the rear pair of 7.1 map to SideLeft/SideRight, so each rear
                // channel folds into the same side as its side channel.
                layout = {S::Left, S::Center, S::Right, S::SideLeft, S::SideRight, S::SideLeft, S::SideRight, S::Lfe};
                break;
            default: break;
        }
    } else {
        // WAVE_FORMAT_EXTENSIBLE's default order, which FLAC shares.
        switch (channels) {
            case 3: layout = {S::Left, S::Right, S::Center}; break;
            case 4: layout = {S::Left, S::Right, S::SideLeft, S::SideRight}; break;
            case 5: layout = {S::Left, S::Right, S::Center, S::SideLeft, S::SideRight}; break;
            case 6: layout = {S::Left, S::Right, S::Center, S::Lfe, S::SideLeft, S::SideRight}; break;
            case 7: layout = {S::Left, S::Right, S::Center, S::Lfe, S::Other, S::SideLeft, S::SideRight}; break;
            case 8:
                layout = {S::Left, S::Right, S::Center, S::Lfe, S::SideLeft, S::SideRight, S::SideLeft, S::SideRight};
                break;
            default: break;
        }
    }
    // Reached for any count beyond eight; every channel past the first two becomes Other, which
    // the fold-down gives no weight.
    if (layout.empty()) {
        // Beyond 7.1 nobody agrees on an order: the front pair plays, the rest is left out.
        layout.assign(static_cast<std::size_t>(channels), S::Other);
        layout[0] = S::Left;
        layout[1] = S::Right;
    }
    return layout;
}

// Builds one gain per input channel for each output side, so that apply() is a weighted sum per
// frame.
Downmix::Downmix(std::vector<Speaker> layout) {
    // This is 1/√2, about −3 dB, for a channel shared between or set beside the front pair.
    constexpr float kSide = 0.70710678f;
    left_.resize(layout.size());
    right_.resize(layout.size());
    for (std::size_t k = 0; k < layout.size(); ++k) {
        float l = 0, r = 0;
        switch (layout[k]) {
            case Speaker::Left: l = 1; break;
            case Speaker::Right: r = 1; break;
            // A lone centre channel (mono) goes at full level to both sides so that mono keeps its
            // loudness; a centre among other channels is split at kSide.
            case Speaker::Center: l = r = layout.size() == 1 ? 1.0f : kSide; break;
            case Speaker::SideLeft: l = kSide; break;
            case Speaker::SideRight: r = kSide; break;
            case Speaker::Lfe:
            case Speaker::Other: break;
        }
        left_[k] = l;
        right_[k] = r;
    }
    // True only for a plain Left, Right layout, which lets apply() copy the frames unchanged.
    stereo_ = layout.size() == 2 && left_[0] == 1 && right_[1] == 1 && left_[1] == 0 && right_[0] == 0;
    // The largest sum one side can reach: above 1 when channels add up on it.
    for (const auto* side : {&left_, &right_}) {
        float sum = 0;
        for (float c : *side) sum += c;
        loudest_ = std::max(loudest_, sum);
    }
}

// `in` holds `frames` frames of left_.size() interleaved channels; `out` receives 2 × `frames`
// floats.
void Downmix::apply(const float* in, float* out, std::size_t frames) const {
    const std::size_t ch = left_.size();
    if (stereo_) {
        std::copy_n(in, 2 * frames, out);
        return;
    }
    if (ch == 1) {
        for (std::size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
        return;
    }
    // Nothing is clamped here, so a side can exceed 1, up to loudest_ times the peak input.
    for (std::size_t i = 0; i < frames; ++i) {
        const float* f = in + i * ch;
        float l = 0, r = 0;
        for (std::size_t k = 0; k < ch; ++k) {
            l += left_[k] * f[k];
            r += right_[k] * f[k];
        }
        out[2 * i] = l;
        out[2 * i + 1] = r;
    }
}

}  // namespace zet::audio
