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
    // The count only grows until a reset or a wait reads it back to zero;
    // EAGAIN would mean it is at its maximum, which is still signalled.
    return ::write(m_fd, &one, sizeof one) == sizeof one || errno == EAGAIN;
}

bool Event::reset()
{
    if (m_fd < 0)
        return false;
    uint64_t value = 0;
    // One read clears the whole count; EAGAIN means it was clear already.
    return ::read(m_fd, &value, sizeof value) == sizeof value || errno == EAGAIN;
}

bool Event::isSignalled() const
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool Event::wait(int timeoutMs)
{
    return waitForAny({WaitItem::of(*this)}, timeoutMs) == 0;
}

} // namespace kivora::platform
