// The look-ahead limiter (Limiter.h). The gain a frame leaves with is the average, over the
// look-ahead, of a slowly released sliding minimum of the gains the frames ahead need: each
// value averaged already includes the frame's own need, so the average can never exceed it,
// and the gain moves over at least the look-ahead (no step, hence no click).
#include "Limiter.h"

#include <algorithm>
#include <cmath>

namespace zet::audio {

Limiter::Limiter(int rate, float ceiling)
    : look_(static_cast<std::size_t>(std::max(1, rate / 250))),  // 4 ms
      ceiling_(ceiling),
      release_(static_cast<float>(1.0 - std::exp(-1.0 / (0.08 * std::max(1, rate))))),
      delay_(2 * look_),
      minVal_(look_ + 1),
      minPos_(look_ + 1),
      box_(look_, 1.0f),
      tail_(4 * look_) {  // what was left unpulled and the held frames
    reset();
}

void Limiter::reset() {
    delayAt_ = held_ = 0;
    minHead_ = minCount_ = 0;
    count_ = 0;
    env_ = 1.0f;
    std::fill(box_.begin(), box_.end(), 1.0f);
    boxAt_ = 0;
    boxSum_ = static_cast<double>(look_);
    boxBelow_ = 0;
    tailAt_ = tailEnd_ = 0;
}

float Limiter::step(float need) {
    const std::size_t cap = minVal_.size();
    const std::size_t i = count_++;
    // The queue holds rising needs; a new one drops every larger one behind it.
    while (minCount_ > 0 && minVal_[(minHead_ + minCount_ - 1) % cap] >= need) --minCount_;
    minVal_[(minHead_ + minCount_) % cap] = need;
    minPos_[(minHead_ + minCount_) % cap] = i;
    ++minCount_;
    while (i >= look_ && minPos_[minHead_] < i - look_) {
        minHead_ = (minHead_ + 1) % cap;
        --minCount_;
    }
    const float least = minVal_[minHead_];
    if (least < env_) {
        env_ = least;
    } else {
        env_ += (least - env_) * release_;
        if (least >= 1.0f && env_ > 0.99999f) env_ = 1.0f;
    }
    const float old = box_[boxAt_];
    boxBelow_ -= old < 1.0f ? 1 : 0;
    boxBelow_ += env_ < 1.0f ? 1 : 0;
    boxSum_ += static_cast<double>(env_) - old;
    box_[boxAt_] = env_;
    boxAt_ = (boxAt_ + 1) % look_;
    return boxBelow_ == 0 ? 1.0f : static_cast<float>(boxSum_ / static_cast<double>(look_));
}

std::size_t Limiter::process(const float* in, std::size_t n, float* out) {
    std::size_t made = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const float l = in[2 * k], r = in[2 * k + 1];
        const float peak = std::max(std::fabs(l), std::fabs(r));
        const float gain = step(peak > ceiling_ ? ceiling_ / peak : 1.0f);
        float* slot = &delay_[2 * delayAt_];
        if (held_ == look_) {
            // `out` is at or behind `in`: frame k has been read before anything lands on it.
            if (gain == 1.0f) {
                out[2 * made] = slot[0];
                out[2 * made + 1] = slot[1];
            } else {
                out[2 * made] = slot[0] * gain;
                out[2 * made + 1] = slot[1] * gain;
            }
            ++made;
        } else {
            ++held_;
        }
        slot[0] = l;
        slot[1] = r;
        delayAt_ = (delayAt_ + 1) % look_;
    }
    return made;
}

void Limiter::finish() {
    // Silence follows: it needs no limiting, and pushes the held frames out.
    std::size_t real = held_;
    std::size_t end = tailEnd_ - tailAt_;
    std::copy(tail_.begin() + static_cast<std::ptrdiff_t>(2 * tailAt_),
              tail_.begin() + static_cast<std::ptrdiff_t>(2 * tailEnd_), tail_.begin());
    for (std::size_t k = 0; k < look_ && real > 0; ++k) {
        const float gain = step(1.0f);
        float* slot = &delay_[2 * delayAt_];
        if (held_ == look_) {
            tail_[2 * end] = slot[0] * gain;
            tail_[2 * end + 1] = slot[1] * gain;
            ++end;
            --real;
        } else {
            ++held_;
        }
        slot[0] = slot[1] = 0.0f;
        delayAt_ = (delayAt_ + 1) % look_;
    }
    reset();
    tailAt_ = 0;
    tailEnd_ = end;
}

std::size_t Limiter::pull(float* out, std::size_t max) {
    const std::size_t n = std::min(max, tailEnd_ - tailAt_);
    std::copy_n(tail_.data() + 2 * tailAt_, 2 * n, out);
    tailAt_ += n;
    return n;
}

}  // namespace zet::audio
