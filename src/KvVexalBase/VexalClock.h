// Time on the performance clock as events and message headers carry it.
#pragma once

#include <ctime>

namespace mvr {

// Milliseconds of the monotonic performance clock.
inline double performanceTimeMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

// Event times and message time stamps: seconds of the same clock.
inline double performanceTimeSeconds() { return 0.001 * performanceTimeMs(); }

}  // namespace mvr
