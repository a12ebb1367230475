#include "Platform/Kernel/Event.h"

#include "Platform/Kernel/Wait.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kivora::platform {

Event::Event(bool manualReset, bool initiallySignalled) : m_manual(manualReset)
{
    m_fd = ::eventfd(initiallySignalled ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_manualSignalled = m_manual && initiallySignalled && m_fd >= 0;
}

Event::~Event()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Event::set()
{
    if (m_fd < 0)
        return false;
    const uint64_t one = 1;
    if (m_manual) {
        std::lock_guard<std::mutex> lock(m_manualLock);
        if (m_manualSignalled.load())
            return true; // already signalled: nothing to add
        // The flag goes up before the descriptor turns readable: a waiter
        // woken by the descriptor then always sees the event signalled.
        m_manualSignalled = true;
        if (::write(m_fd, &one, sizeof one) != sizeof one && errno != EAGAIN) {
            m_manualSignalled = false;
            return false;
        }
        return true;
    }
    // The count only grows until a reset or a wait reads it back to zero;
    // EAGAIN would mean it is at its maximum, which is still signalled.
    return ::write(m_fd, &one, sizeof one) == sizeof one || errno == EAGAIN;
}

bool Event::reset()
{
    if (m_fd < 0)
        return false;
    uint64_t value = 0;
    if (m_manual) {
        std::lock_guard<std::mutex> lock(m_manualLock);
        if (!m_manualSignalled.load())
            return true; // clear already
        // The descriptor is cleared before the flag, for the same reason.
        if (::read(m_fd, &value, sizeof value) != sizeof value && errno != EAGAIN)
            return false;
        m_manualSignalled = false;
        return true;
    }
    // One read clears the whole count; EAGAIN means it was clear already.
    return ::read(m_fd, &value, sizeof value) == sizeof value || errno == EAGAIN;
}

bool Event::isSignalled() const
{
    if (m_fd < 0)
        return false;
    if (m_manual)
        return m_manualSignalled.load();
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool Event::wait(int timeoutMs)
{
    return waitForAny({WaitItem::of(*this)}, timeoutMs) == 0;
}

} // namespace kivora::platform
