/*
 * Guards a critical section for a scope and times intervals. The guard's m_held flag decides
 * whether its destructor leaves the section, while RunningAverageTimer passes each stopwatch
 * interval to a queue that yields an average once full.
 */
#include "KvImageAcquisition/AcquisitionLocks.h"

#include "Internal/Common/KernelGuards.h"

CriticalSectionRaii::CriticalSectionRaii(CriticalSection& lock, bool tryOnly) : m_lock(lock) {
    if (tryOnly) {
        m_held = m_lock.tryEnter();
    } else {
        m_lock.enter();
        m_held = true;
    }
}

CriticalSectionRaii::~CriticalSectionRaii() {
    if (m_held) m_lock.leave();
    m_held = false;
}

bool CriticalSectionRaii::tryLock() {
    // A guard that already holds the section does not enter again, because its destructor leaves
    // just once.
    if (!m_held) m_held = m_lock.tryEnter();
    return m_held;
}

namespace Trevane {

void Timer::start() {
    m_start = kivora::getPerformanceTimeMs();
    m_running = true;
}

void Timer::stop() {
    m_stop = kivora::getPerformanceTimeMs();
    m_running = false;
}

double Timer::elapsedMs() const {
    return (m_running ? kivora::getPerformanceTimeMs() : m_stop) - m_start;
}

RunningAverageTimer::RunningAverageTimer() {
    m_intervals.setCapacity(kDefaultCapacity);
    m_timer.start();
}

void RunningAverageTimer::stopAndRecord() {
    if (m_timer.isRunning()) m_timer.stop();
    m_intervals.push(m_timer.elapsedMs());
}

double RunningAverageTimer::average() const {
    if (m_intervals.size() < m_intervals.getCapacity()) return -1.0;
    return m_intervals.average();
}

}  // namespace Trevane
