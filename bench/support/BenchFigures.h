// What every benchmark program prints: one figure a line,
//   <name> <value> <unit> target <op><number>
// and the clock it measures with.
#pragma once

#include <chrono>
#include <cstdio>

namespace zet::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

inline void figure(const char* name, double value, const char* unit, const char* target) {
    std::printf("%s %.4g %s target %s\n", name, value, unit, target);
    std::fflush(stdout);
}

}  // namespace zet::bench
