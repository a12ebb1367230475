#include "Platform/Kernel/Wait.h"

#include "Platform/Kernel/Clock.h"
#include "Platform/Kernel/Event.h"
#include "Platform/Kernel/Timer.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace kivora::platform {

namespace {

// Takes one count off an eventfd or timerfd; false when another waiter was
// quicker.
bool consume(int fd)
{
    uint64_t value = 0;
    return ::read(fd, &value, sizeof value) == sizeof value;
}

} // namespace

WaitItem WaitItem::of(const Event& event)
{
    return WaitItem(Kind::Event, event.fd(), event.manualReset());
}

WaitItem WaitItem::of(const Timer& timer)
{
    return WaitItem(Kind::Timer, timer.fd(), false);
}
WaitItem WaitItem::readable(int fd)
{
    return WaitItem(Kind::Readable, fd, false);
}
WaitItem WaitItem::writable(int fd)
{
    return WaitItem(Kind::Writable, fd, false);
}

int waitForAny(std::initializer_list<WaitItem> items, int timeoutMs)
{
    return waitForAny(std::span<const WaitItem>(items.begin(), items.size()), timeoutMs);
}

int waitForAny(std::span<const WaitItem> items, int timeoutMs)
{
    if (items.empty())
        return kWaitFailed; // nothing could ever end the wait but the time-out
    // The usual few objects fit on the stack: no allocation per wait.
    constexpr size_t kInline = 8;
    pollfd inlineFds[kInline];
    std::vector<pollfd> heapFds;
    pollfd* fds = inlineFds;
    if (items.size() > kInline) {
        heapFds.resize(items.size());
        fds = heapFds.data();
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].fd() < 0)
            return kWaitFailed;
        fds[i].fd = items[i].fd();
        fds[i].events = items[i].kind() == WaitItem::Kind::Writable ? POLLOUT : POLLIN;
        fds[i].revents = 0;
    }
    const int64_t deadline = timeoutMs < 0 ? -1 : monotonicMs() + timeoutMs;
    for (;;) {
        int slice = -1;
        if (deadline >= 0) {
            const int64_t left = deadline - monotonicMs();
            slice = left > 0 ? int(left) : 0;
        }
        const int ready = ::poll(fds, items.size(), slice);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return kWaitFailed;
        }
        if (ready == 0) {
            if (slice == 0)
                return kWaitTimeout;
            continue;
        }
        for (size_t i = 0; i < items.size(); ++i) {
            const short got = fds[i].revents;
            if (got == 0)
                continue;
            if (got & POLLNVAL)
                return kWaitFailed;
            switch (items[i].kind()) {
            case WaitItem::Kind::Event:
                if (items[i].manualReset() || consume(fds[i].fd))
                    return int(i);
                break;
            case WaitItem::Kind::Timer:
                if (consume(fds[i].fd))
                    return int(i);
                break;
            case WaitItem::Kind::Readable:
            case WaitItem::Kind::Writable:
                return int(i);
            }
        }
        // Every signalled automatic-reset object was taken by another
        // waiter first: wait again for what is left of the time-out.
        if (slice == 0)
            return kWaitTimeout;
    }
}

void waitPrecisely()
{
    // 1 ns is the smallest slack; 0 would restore the default.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

} // namespace kivora::platform
