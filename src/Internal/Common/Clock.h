// The clock product code reads and waits on. Code that waits or measures
// takes a Clock (default: the monotonic system clock), so tests hand it a
// clock they advance themselves instead of sleeping.
#pragma once

#include "Platform/Kernel/Clock.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace kivora {

class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since an arbitrary fixed start; never goes back.
    virtual int64_t nowMs() const { return platform::monotonicMs(); }

    // Blocks the calling thread for `ms` milliseconds (nothing for ms <= 0).
    virtual void sleepMs(int64_t ms)
    {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    // The process-wide monotonic clock.
    static Clock& system()
    {
        static Clock clock;
        return clock;
    }
};

// Time passed since construction or the last restart(), on a given clock.
class Stopwatch {
public:
    explicit Stopwatch(const Clock& clock = Clock::system()) : m_clock(&clock), m_startMs(clock.nowMs()) {}

    void restart() { m_startMs = m_clock->nowMs(); }
    int64_t elapsedMs() const { return m_clock->nowMs() - m_startMs; }
    bool hasElapsed(int64_t ms) const { return elapsedMs() >= ms; }
    // Milliseconds left until `ms` have passed, 0 once they have.
    int64_t remainingMs(int64_t ms) const
    {
        const int64_t left = ms - elapsedMs();
        return left > 0 ? left : 0;
    }

private:
    const Clock* m_clock;
    int64_t m_startMs;
};

} // namespace kivora
