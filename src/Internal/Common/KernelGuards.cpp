#include "Internal/Common/KernelGuards.h"

#include <cassert>
#include <ctime>

namespace kivora {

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

RaiiCriticalSection::~RaiiCriticalSection() { release(); }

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
    assert(m_event.valid() && "handle != null");
}

double getPerformanceTimeMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1.0e6;
}

}  // namespace kivora
