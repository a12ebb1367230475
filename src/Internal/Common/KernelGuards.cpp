/*
 * Implements scope guards that record whether they hold their lock, so that an early release and
 * the destructor never release it twice. A guard built on a null mutex or section holds nothing.
 * The permission table, the event and the performance clock stand apart from the guards.
 */
#include "Internal/Common/KernelGuards.h"

#include <cassert>
#include <ctime>

namespace kivora {

RaiiMutex::RaiiMutex(MutexHandle& handle, uint32_t timeoutMs) : m_handle(handle)
{
    if (!m_handle)
        return;
    // Times above the int range are capped, so 0x80000000 waits 0x7FFFFFFF ms instead of turning
    // negative.
    const int timeout = timeoutMs == INFINITE    ? platform::kInfinite
                        : timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF
                                                 : int(timeoutMs);
    switch (m_handle->acquire(timeout)) {
    case platform::WaitStatus::Signalled:
        m_waitResult = WAIT_OBJECT_0;
        m_owned = true;
        break;
    case platform::WaitStatus::Abandoned:
        // The previous owner ended without releasing. The mutex is now held and must be released,
        // but the data it protects may be half changed.
        m_waitResult = WAIT_ABANDONED;
        m_owned = true;
        break;
    case platform::WaitStatus::Timeout:
        m_waitResult = WAIT_TIMEOUT;
        break;
    default:
        m_waitResult = WAIT_FAILED;
        break;
    }
}

RaiiMutex::~RaiiMutex()
{
    if (m_handle)
        release();
}

bool RaiiMutex::release()
{
    if (!m_owned)
        return true;
    // Cleared before the release, so a second call returns true without touching the mutex, even
    // if this release fails.
    m_owned = false;
    return m_handle && m_handle->release();
}

RaiiSecurityDescriptor::RaiiSecurityDescriptor(int type)
{
    switch (type) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
        m_permissions = {0660, true};
        m_valid = true;
        break;
    case 5:
        m_permissions = {0600, false};
        m_valid = true;
        break;
    default:
        break;
    }
}

RaiiCriticalSection::RaiiCriticalSection(platform::CriticalSection* section, bool tryOnly)
    : m_section(section)
{
    if (!m_section)
        return;
    if (tryOnly) {
        m_held = m_section->tryEnter();
    } else {
        m_section->enter();
        m_held = true;
    }
}

RaiiCriticalSection::~RaiiCriticalSection()
{
    release();
}

bool RaiiCriticalSection::release()
{
    if (!m_held)
        return false;
    m_held = false;
    m_section->leave();
    return true;
}

Event::Event(bool manualReset, bool initiallySignalled) : m_event(manualReset, initiallySignalled)
{
    // With NDEBUG defined this check vanishes; valid() still tells whether creation worked.
    assert(m_event.valid() && "handle != null");
}

double getPerformanceTimeMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1.0e6;
}

} // namespace kivora
