// Scope guards for mutexes and critical sections, a critical section owned
// by its holder object, the permissions of named objects, the unnamed event
// every worker thread waits on, and the millisecond performance clock.
#pragma once

#include "Platform/Kernel/CriticalSection.h"
#include "Platform/Kernel/Event.h"
#include "Platform/Kernel/NamedObjects.h"
#include "Platform/Kernel/Wait.h"

#include <cstdint>
#include <memory>

namespace kivora {

// Wait results and the endless time-out of RaiiMutex, with their usual values.
constexpr uint32_t WAIT_OBJECT_0 = 0x00000000;
constexpr uint32_t WAIT_ABANDONED = 0x00000080;
constexpr uint32_t WAIT_TIMEOUT = 0x00000102;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
constexpr uint32_t INFINITE = 0xFFFFFFFF;

// The variable that holds a mutex (named or not); null means no mutex.
using MutexHandle = std::unique_ptr<platform::Mutex>;

// Waits for the mutex for the scope and releases it at scope end. Owns it
// when the wait gave WAIT_OBJECT_0 or WAIT_ABANDONED; a null handle makes a
// guard that neither waits nor releases.
class RaiiMutex {
public:
    explicit RaiiMutex(MutexHandle& handle, uint32_t timeoutMs = INFINITE);
    virtual ~RaiiMutex();
    RaiiMutex(const RaiiMutex&) = delete;
    RaiiMutex& operator=(const RaiiMutex&) = delete;

    uint32_t waitResult() const { return m_waitResult; }
    bool owned() const { return m_owned; }
    // Releases early when owned and returns the release result; true when
    // not owned.
    bool release();

private:
    MutexHandle& m_handle;
    uint32_t m_waitResult = WAIT_FAILED;
    bool m_owned = false;
};

// The fixed access rules that named objects and keys are created with,
// selected by type. getSecurityAttributes() is passed to the creation of
// named objects; null (a type without rules) gives the defaults.
//   0 threads of the adapter switch, 1 the global start-up event,
//   2 global mutexes, 3 and 4 unused: owner and the "kivora" group (0660);
//   5 the feature-flag key: owner only (0600).
class RaiiSecurityDescriptor {
public:
    explicit RaiiSecurityDescriptor(int type);
    virtual ~RaiiSecurityDescriptor() = default;
    const platform::ObjectPermissions* getSecurityAttributes() const
    {
        return m_valid ? &m_permissions : nullptr;
    }

private:
    platform::ObjectPermissions m_permissions;
    bool m_valid = false;
};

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

} // namespace kivora

// The rest of the code names these two without a namespace.
using kivora::AutoCriticalSection;
using kivora::Event;
