// Locks and timers of the image acquisition: a re-entrant critical section,
// its scoped lock, a millisecond stopwatch and a stopwatch that keeps the
// running average of its last intervals.
#pragma once

#include "KvVexalBase/MvQueue.h"
#include "Platform/Kernel/CriticalSection.h"

#include <cstdint>

// Re-entrant: the thread that holds it may enter it again.
class CriticalSection {
public:
    CriticalSection() = default;
    virtual ~CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() { m_section.enter(); }
    bool tryEnter() { return m_section.tryEnter(); }
    void leave() { m_section.leave(); }

private:
    kivora::platform::CriticalSection m_section;
};

class CriticalSectionRaii {
public:
    // Without tryOnly waits as long as needed; with it makes one attempt.
    explicit CriticalSectionRaii(CriticalSection& lock, bool tryOnly = false);
    virtual ~CriticalSectionRaii();
    CriticalSectionRaii(const CriticalSectionRaii&) = delete;
    CriticalSectionRaii& operator=(const CriticalSectionRaii&) = delete;

    bool isLocked() const { return m_held; }
    // One attempt that does not wait, when the lock is not held yet.
    bool tryLock();

private:
    CriticalSection& m_lock;
    bool m_held = false;
};

namespace Trevane {

// Milliseconds of the performance clock.
class Timer {
public:
    virtual ~Timer() = default;
    void start();
    void stop();
    // While running now - start, else stop - start.
    double elapsedMs() const;
    bool isRunning() const { return m_running; }

private:
    double m_start = 0;
    double m_stop = 0;
    bool m_running = false;
};

class RunningAverageTimer {
public:
    static constexpr std::uint32_t kDefaultCapacity = 100;

    RunningAverageTimer();
    virtual ~RunningAverageTimer() = default;

    void start() { m_timer.start(); }
    // Stops a running timer, then records stop - start.
    void stopAndRecord();
    double elapsedMs() const { return m_timer.elapsedMs(); }
    bool isRunning() const { return m_timer.isRunning(); }
    // -1.0 while fewer intervals than the capacity are held, else their mean.
    double average() const;
    // Keeps the intervals already held.
    void setCapacity(std::uint32_t capacity) { m_intervals.setCapacity(capacity); }
    std::size_t count() const { return m_intervals.size(); }

private:
    mvr::mvQueue<double> m_intervals;
    Timer m_timer;
};

}  // namespace Trevane
