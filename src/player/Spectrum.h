// The analyser's arithmetic, without any drawing: the spectrum of the last stretch of
// output as bars on a logarithmic frequency axis, bars that fall back smoothly, and peak
// caps that hold and then fall. The FFT is KissFFT's real transform.
//
// Threads: UI thread only (the samples come from OutputTap::recentOutput).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

class Spectrum {
public:
    static constexpr std::size_t kFftFrames = 2048;  // about 43 ms at 48 kHz
    // `bars` bars between lowHz and highHz, spaced evenly on a logarithmic axis.
    explicit Spectrum(int bars, double lowHz = 40.0, double highHz = 16000.0);
    ~Spectrum();
    Spectrum(const Spectrum&) = delete;
    Spectrum& operator=(const Spectrum&) = delete;

    // Analyses the last kFftFrames of `frames` interleaved stereo frames at `rate`
    // (fewer are padded with silence) into levels(), then moves bars() and peaks() on
    // by `seconds` of display time.
    void update(const float* stereo, std::size_t frames, int rate, double seconds);
    // Everything back to zero (a new track, or the display was off).
    void reset();

    // 0..1 a bar: the loudest frequency in it, -60..0 dB of full scale.
    const std::vector<float>& levels() const { return levels_; }
    // What the display draws: levels that rise at once and fall at kBarFall a second.
    const std::vector<float>& bars() const { return bars_; }
    const std::vector<float>& peaks() const { return peaks_; }
    // The bar whose band holds `hz` (-1 outside the axis).
    int barOf(double hz) const;
    int barCount() const { return static_cast<int>(levels_.size()); }

    static constexpr float kBarFall = 1.6f;   // of the full height, a second
    static constexpr float kPeakHold = 0.4f;  // seconds a peak cap stays before it falls
    static constexpr float kPeakFall = 0.7f;  // of the full height, a second

private:
    struct Fft;
    std::unique_ptr<Fft> fft_;
    double low_, high_;
    std::vector<float> window_, levels_, bars_, peaks_, peakAge_;
    int bandsRate_ = 0;                                       // the rate bands_ was worked out for
    std::vector<std::pair<std::size_t, std::size_t>> bands_;  // each bar's bins: first, one past
};
