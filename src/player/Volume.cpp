#include "Volume.h"

#include <algorithm>

void Volume::set(int percent) {
    percent = std::clamp(percent, 0, 100);
    percent_ = (percent + kStep / 2) / kStep * kStep;
}

bool Volume::turn(int units) {
    // A turn against the pending direction starts afresh.
    if ((units > 0 && pending_ < 0) || (units < 0 && pending_ > 0)) pending_ = 0;
    pending_ += units;
    const int notches = pending_ / kNotch;
    pending_ -= notches * kNotch;
    const int before = percent_;
    set(percent_ + notches * kStep);
    return percent_ != before;
}
