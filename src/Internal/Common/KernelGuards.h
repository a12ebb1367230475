// Scope guards for critical sections, a critical section owned by its
// holder object, the unnamed event every worker thread waits on, and the
// millisecond performance clock.
#pragma once

#include "Platform/Kernel/CriticalSection.h"
#include "Platform/Kernel/Event.h"
#include "Platform/Kernel/Wait.h"

namespace kivora {

// A recursive critical section initialised and deleted with its holder.
class AutoCriticalSection : public platform::CriticalSection {
public:
    AutoCriticalSection() = default;
    virtual ~AutoCriticalSection() = default;
};

// Enters a critical section for the scope (or, with tryOnly, only when no
// other thread holds it) and leaves it at scope end when still held.
class RaiiCriticalSection {
public:
    explicit RaiiCriticalSection(platform::CriticalSection* section, bool tryOnly = false);
    virtual ~RaiiCriticalSection();
    RaiiCriticalSection(const RaiiCriticalSection&) = delete;
    RaiiCriticalSection& operator=(const RaiiCriticalSection&) = delete;

    bool held() const { return m_held; }
    // Leaves early; returns whether it was held.
    bool release();

private:
    platform::CriticalSection* m_section;
    bool m_held = false;
};

// One unnamed event. Threads wait on handle() together with sockets and
// timers through platform::waitForAny, or on wait() alone.
class Event {
public:
    explicit Event(bool manualReset = true, bool initiallySignalled = false);
    virtual ~Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool set() { return m_event.set(); }
    bool reset() { return m_event.reset(); }
    bool isSignalled() const { return m_event.isSignalled(); }
    // True when signalled within timeoutMs (platform::kInfinite: no limit).
    bool wait(int timeoutMs) { return m_event.wait(timeoutMs); }
    bool valid() const { return m_event.valid(); }

    platform::Event& handle() { return m_event; }
    const platform::Event& handle() const { return m_event; }
    platform::WaitItem waitItem() const { return platform::WaitItem::of(m_event); }

private:
    platform::Event m_event;
};

// Milliseconds of the monotonic clock; no fixed origin. Event times and IPC
// time stamps carry 0.001 times this value (seconds).
double getPerformanceTimeMs();

}  // namespace kivora

// The rest of the code names these two without a namespace.
using kivora::AutoCriticalSection;
using kivora::Event;
