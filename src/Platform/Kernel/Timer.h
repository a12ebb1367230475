// A waitable timer on a timerfd (monotonic clock). It joins multi-object
// waits (see Wait.h); the wait that reports it consumes the expiry.
#pragma once

namespace kivora::platform {

class Timer {
public:
    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Arms the timer: first expiry after dueMs (0: at once), then every
    // periodMs when periodMs > 0. Re-arming replaces the previous setting.
    bool start(int dueMs, int periodMs = 0);
    // Disarms the timer and drops an expiry not yet consumed.
    bool cancel();
    // Waits up to timeoutMs for an expiry and consumes it.
    bool wait(int timeoutMs);

private:
    int m_fd = -1;
};

} // namespace kivora::platform
