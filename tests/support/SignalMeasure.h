// Small signal measurements for tests and benchmarks of the sound path: THD+N of a sine of
// known frequency, the level of what is left, where a click landed. Samples are interleaved;
// `stride` picks one channel (stride 2, offset 0: the left of a stereo buffer).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zet::testing {

// One channel of an interleaved buffer.
inline std::vector<double> channel(const std::vector<float>& interleaved, std::size_t stride, std::size_t offset = 0) {
    std::vector<double> out;
    out.reserve(interleaved.size() / stride);
    for (std::size_t i = offset; i < interleaved.size(); i += stride) out.push_back(interleaved[i]);
    return out;
}

// THD+N in dB of a sine at `hz` in `x` sampled at `rate`: a sine of exactly that frequency
// (any phase and amplitude) and a constant are fitted by least squares and removed; what is
// left (harmonics, noise, side tones, and any drift of the frequency) is compared with the
// whole signal. A fraction `skip` of the samples at each edge is left out (start-up and end
// transients). Returns +inf-free values: a perfect fit gives -300 dB.
inline double thdNDb(const std::vector<double>& x, double rate, double hz, double skip = 0.1) {
    const auto from = static_cast<std::size_t>(static_cast<double>(x.size()) * skip);
    const std::size_t to = x.size() - from;
    if (to <= from + 16) return 0.0;
    // Normal equations for x ~ a sin + b cos + c.
    double ss = 0, sc = 0, s1 = 0, cc = 0, c1 = 0, n = 0, xs = 0, xc = 0, x1 = 0;
    const double w = 2 * M_PI * hz / rate;
    for (std::size_t i = from; i < to; ++i) {
        const double s = std::sin(w * static_cast<double>(i)), c = std::cos(w * static_cast<double>(i));
        ss += s * s, sc += s * c, s1 += s, cc += c * c, c1 += c, n += 1;
        xs += x[i] * s, xc += x[i] * c, x1 += x[i];
    }
    // Solve the symmetric 3x3 system by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double v[3] = {xs, xc, x1};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    if (d == 0) return 0.0;
    double coef[3];
    for (int k = 0; k < 3; ++k) {
        double mk[3][3];
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col) mk[r][col] = col == k ? v[r] : m[r][col];
        coef[k] = det(mk) / d;
    }
    double residual = 0, total = 0;
    const double mean = x1 / n;
    for (std::size_t i = from; i < to; ++i) {
        const double fit = coef[0] * std::sin(w * static_cast<double>(i)) + coef[1] * std::cos(w * static_cast<double>(i)) + coef[2];
        residual += (x[i] - fit) * (x[i] - fit);
        total += (x[i] - mean) * (x[i] - mean);
    }
    if (total == 0) return 0.0;
    return 10 * std::log10(std::max(residual / total, 1e-30));
}

// Level of `x` in dBFS, as the RMS of the middle part against that of a full-scale sine (a
// full-scale sine reads 0 dBFS). Silence reads -300.
inline double levelDbfs(const std::vector<double>& x, double skip = 0.1) {
    const auto from = static_cast<std::size_t>(static_cast<double>(x.size()) * skip);
    const std::size_t to = x.size() - from;
    if (to <= from) return -300.0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += x[i] * x[i];
    const double rms = std::sqrt(sum / static_cast<double>(to - from));
    return 20 * std::log10(std::max(rms * std::sqrt(2.0), 1e-15));
}

// Index of the sample with the largest magnitude (where a click landed).
inline std::size_t peakIndex(const std::vector<double>& x) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
    return best;
}

}  // namespace zet::testing
