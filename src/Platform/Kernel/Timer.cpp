/*
 * Wraps one timerfd: arming, disarming and waiting all act on the same descriptor. A wait goes
 * through waitForAny, whose read consumes the expiry it reports.
 */
#include "Platform/Kernel/Timer.h"

#include "Platform/Kernel/Wait.h"

#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace kivora::platform {

namespace {

timespec toTimespec(int ms)
{
    timespec ts{};
    ts.tv_sec = ms / 1000;
    // The remainder stays below one second, as timerfd_settime demands: 1500 ms gives 1 s and
    // 500000000 ns.
    ts.tv_nsec = long(ms % 1000) * 1000000L;
    return ts;
}

} // namespace

Timer::Timer()
{
    m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

Timer::~Timer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Timer::start(int dueMs, int periodMs)
{
    if (m_fd < 0 || dueMs < 0 || periodMs < 0)
        return false;
    itimerspec spec{};
    spec.it_value = toTimespec(dueMs);
    if (dueMs == 0)
        spec.it_value.tv_nsec = 1; // a zero value would disarm the timer
    spec.it_interval = toTimespec(periodMs);
    return ::timerfd_settime(m_fd, 0, &spec, nullptr) == 0;
}

bool Timer::cancel()
{
    if (m_fd < 0)
        return false;
    itimerspec spec{};
    if (::timerfd_settime(m_fd, 0, &spec, nullptr) != 0)
        return false;
    // The descriptor is non-blocking, so this read returns at once when no expiry is pending.
    uint64_t expiries = 0;
    (void)!::read(m_fd, &expiries, sizeof expiries);
    return true;
}

bool Timer::wait(int timeoutMs)
{
    return waitForAny({WaitItem::of(*this)}, timeoutMs) == 0;
}

} // namespace kivora::platform
