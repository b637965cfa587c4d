/*
 * Keeps the master volume on the 5 % grid, folds wheel units into whole notches and carries the
 * remainder, and maps percent to gain as a cube and back.
 */
#include "Volume.h"

#include <algorithm>
#include <cmath>

void Volume::set(int percent) {
    percent = std::clamp(percent, 0, 100);
    // Rounds to the nearest step: 47 gives (47+2)/5*5 = 45, and 48 gives 50.
    percent_ = (percent + kStep / 2) / kStep * kStep;
}

bool Volume::turn(int units) {
    // A turn against the pending direction starts afresh.
    if ((units > 0 && pending_ < 0) || (units < 0 && pending_ > 0)) pending_ = 0;
    pending_ += units;
    // Division truncates toward zero, so pending -130 gives -1 notch and keeps -10 for the next
    // turn.
    const int notches = pending_ / kNotch;
    pending_ -= notches * kNotch;
    const int before = percent_;
    set(percent_ + notches * kStep);
    return percent_ != before;
}

float Volume::gain() const {
    const float f = static_cast<float>(percent_) / 100.0f;
    return f * f * f;
}

void Volume::setGain(float gain) {
    percent_ = std::clamp(static_cast<int>(std::lround(std::cbrt(std::clamp(gain, 0.0f, 1.0f)) * 100.0f)), 0, 100);
}
