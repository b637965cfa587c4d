#include "Spectrum.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

struct Spectrum::Fft {
    kiss_fftr_cfg cfg = kiss_fftr_alloc(static_cast<int>(kFftFrames), 0, nullptr, nullptr);
    std::vector<float> in = std::vector<float>(kFftFrames);
    std::vector<kiss_fft_cpx> out = std::vector<kiss_fft_cpx>(kFftFrames / 2 + 1);
    ~Fft() { kiss_fftr_free(cfg); }
};

Spectrum::Spectrum(int bars, double lowHz, double highHz)
    : fft_(std::make_unique<Fft>()), low_(lowHz), high_(highHz), window_(kFftFrames),
      levels_(static_cast<std::size_t>(bars)), bars_(levels_.size()), peaks_(levels_.size()), peakAge_(levels_.size()) {
    // Hann window: its coherent gain of 1/2 is undone when the levels are scaled.
    for (std::size_t i = 0; i < kFftFrames; ++i)
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(kFftFrames)));
}

Spectrum::~Spectrum() = default;

void Spectrum::reset() {
    std::fill(levels_.begin(), levels_.end(), 0.0f);
    std::fill(bars_.begin(), bars_.end(), 0.0f);
    std::fill(peaks_.begin(), peaks_.end(), 0.0f);
    std::fill(peakAge_.begin(), peakAge_.end(), 0.0f);
}

int Spectrum::barOf(double hz) const {
    if (hz < low_ || hz >= high_ || levels_.empty()) return -1;
    const int bar = static_cast<int>(std::log(hz / low_) / std::log(high_ / low_) * double(levels_.size()));
    return std::clamp(bar, 0, barCount() - 1);
}

void Spectrum::update(const float* stereo, std::size_t frames, int rate, double seconds) {
    // The newest kFftFrames frames, mixed to mono, right-aligned, silence before them.
    const std::size_t used = std::min(frames, kFftFrames);
    const std::size_t pad = kFftFrames - used;
    const float* from = stereo + (frames - used) * 2;
    std::fill(fft_->in.begin(), fft_->in.begin() + static_cast<std::ptrdiff_t>(pad), 0.0f);
    for (std::size_t i = 0; i < used; ++i)
        fft_->in[pad + i] = 0.5f * (from[2 * i] + from[2 * i + 1]) * window_[pad + i];
    kiss_fftr(fft_->cfg, fft_->in.data(), fft_->out.data());

    // The bins of each band depend on the rate only: worked out once per rate.
    if (rate != bandsRate_) {
        bandsRate_ = rate;
        const double binHz = double(rate) / double(kFftFrames);
        const std::size_t lastBin = kFftFrames / 2;
        const double ratio = std::log(high_ / low_);
        const std::size_t n = levels_.size();
        bands_.assign(n, {});
        for (std::size_t b = 0; b < n; ++b) {
            const double lo = low_ * std::exp(ratio * double(b) / double(n));
            const double hi = low_ * std::exp(ratio * double(b + 1) / double(n));
            auto first = static_cast<std::size_t>(std::ceil(lo / binHz));
            auto last = std::min(lastBin, static_cast<std::size_t>(std::ceil(hi / binHz)));  // one past
            if (first >= last) {
                // A band narrower than a bin (the low end): the bin nearest its middle.
                first = std::min(lastBin, static_cast<std::size_t>(std::lround(std::sqrt(lo * hi) / binHz)));
                last = first + 1;
            }
            bands_[b] = {first, last};
        }
    }
    // A full-scale sine reads 1: the one-sided transform halves it, Hann halves it again.
    const float scale = 4.0f / float(kFftFrames);
    const std::size_t n = levels_.size();
    for (std::size_t b = 0; b < n; ++b) {
        float power = 0.0f;  // the loudest bin's, squared: one root a band
        for (std::size_t k = bands_[b].first; k < bands_[b].second; ++k) {
            const kiss_fft_cpx c = fft_->out[k];
            power = std::max(power, c.r * c.r + c.i * c.i);
        }
        const float peak = std::sqrt(power) * scale;
        const float db = peak > 1e-6f ? 20.0f * std::log10(peak) : -120.0f;
        levels_[b] = std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f);
    }

    const auto dt = static_cast<float>(seconds);
    for (std::size_t b = 0; b < n; ++b) {
        bars_[b] = std::max(levels_[b], bars_[b] - kBarFall * dt);
        if (bars_[b] >= peaks_[b]) {
            peaks_[b] = bars_[b];
            peakAge_[b] = 0.0f;
        } else {
            peakAge_[b] += dt;
            if (peakAge_[b] > kPeakHold) peaks_[b] = std::max(bars_[b], peaks_[b] - kPeakFall * dt);
        }
    }
}
