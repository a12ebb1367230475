// An unnamed event (manual or automatic reset) on an eventfd, so it can be
// waited on together with sockets and timers (see Wait.h).
#pragma once

#include <atomic>
#include <mutex>

namespace kivora::platform {

class Event {
public:
    // manualReset: stays signalled until reset; otherwise the first wait
    // that sees it signalled resets it (one waiter is released per set).
    explicit Event(bool manualReset, bool initiallySignalled = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // False when the eventfd could not be created; waits on it then fail.
    bool valid() const { return m_fd >= 0; }
    bool manualReset() const { return m_manual; }
    int fd() const { return m_fd; }

    bool set();
    bool reset();
    // Whether the event is signalled now; never resets it.
    bool isSignalled() const;
    // Waits up to timeoutMs (kInfinite: for ever); true when signalled.
    bool wait(int timeoutMs);

private:
    int m_fd = -1;
    bool m_manual;
    // A manual-reset event changes only through set and reset (waits never
    // take it), so its state is also kept here, under the lock with the
    // descriptor, and isSignalled needs no system call. The flag is up
    // whenever the descriptor is readable.
    std::mutex m_manualLock;
    std::atomic<bool> m_manualSignalled{false};
};

} // namespace kivora::platform
