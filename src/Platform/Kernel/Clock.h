// Milliseconds of the monotonic clock, the time base of every wait here.
#pragma once

#include <cstdint>
#include <ctime>

namespace kivora::platform {

inline int64_t monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace kivora::platform
