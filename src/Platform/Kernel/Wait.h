// Waits on several objects at once: unnamed events, timers and sockets (any
// file descriptor) join one poll, so a thread can watch its quit event and
// its sockets together.
#pragma once

#include <initializer_list>
#include <span>

namespace kivora::platform {

class Event;
class Timer;

// Time-out value that never expires.
constexpr int kInfinite = -1;

// Results of waitForAny besides the index of the signalled object.
constexpr int kWaitTimeout = -1; // nothing was signalled within the time-out
constexpr int kWaitFailed = -2;  // an object was invalid or poll failed

// One object of a multi-object wait.
class WaitItem {
public:
    enum class Kind { Event, Timer, Readable, Writable };

    // An event: an automatic-reset event is reset by the wait it satisfies.
    static WaitItem of(const Event& event);
    // A timer: the wait it satisfies consumes its expiry.
    static WaitItem of(const Timer& timer);
    // A descriptor (socket, pipe, ...) that is readable, closed by its peer
    // or in error. Nothing is consumed.
    static WaitItem readable(int fd);
    // A descriptor that can be written without blocking (or is in error).
    static WaitItem writable(int fd);

    Kind kind() const { return m_kind; }
    int fd() const { return m_fd; }
    bool manualReset() const { return m_manual; }

private:
    WaitItem(Kind kind, int fd, bool manual) : m_kind(kind), m_fd(fd), m_manual(manual) {}
    Kind m_kind;
    int m_fd;
    bool m_manual;
};

// Waits until one of the items is signalled or timeoutMs (kInfinite: never)
// passes. Returns the index of the signalled item; when several are
// signalled the lowest index wins, so a quit event listed first always
// wins. Returns kWaitTimeout on time-out, kWaitFailed when the list is
// empty, an item is invalid (negative or closed descriptor) or the wait
// itself fails. Any negative timeoutMs waits for ever.
int waitForAny(std::span<const WaitItem> items, int timeoutMs);
int waitForAny(std::initializer_list<WaitItem> items, int timeoutMs);

// Makes the calling thread's timed waits end as close to their time-out as
// the system can (Linux rounds them up by the thread's timer slack, 50 us
// unless set). For threads whose work runs on wait time-outs at a fixed
// period.
void waitPrecisely();

} // namespace kivora::platform
