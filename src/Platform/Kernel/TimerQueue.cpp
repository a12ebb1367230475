/*
 * Runs callbacks at their deadlines on one worker thread. Scheduling and cancelling edit a map
 * ordered by deadline and id under m_lock; scheduling also sets m_wake, so the worker works out
 * its sleep anew. Destruction sets m_stop, wakes the worker and joins it.
 */
#include "Platform/Kernel/TimerQueue.h"

#include "Platform/Kernel/Clock.h"
#include "Platform/Kernel/Wait.h"

namespace kivora::platform {

TimerQueue::TimerQueue() : m_thread([this] { run(); }) {}

TimerQueue::~TimerQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        m_pending.clear();
    }
    m_wake.set();
    m_thread.join();
}

uint64_t TimerQueue::schedule(int dueMs, std::function<void()> callback)
{
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        id = m_nextId++;
        // A negative delay counts as zero. The id in the key keeps timers with equal deadlines
        // apart, in scheduling order.
        m_pending.emplace(std::make_pair(monotonicMs() + (dueMs > 0 ? dueMs : 0), id), std::move(callback));
    }
    m_wake.set();
    return id;
}

bool TimerQueue::cancel(uint64_t id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->first.second == id) {
            m_pending.erase(it);
            return true;
        }
    }
    return false;
}

void TimerQueue::run()
{
    for (;;) {
        std::function<void()> due;
        int waitMs = kInfinite;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stop)
                return;
            if (!m_pending.empty()) {
                const auto first = m_pending.begin();
                const int64_t left = first->first.first - monotonicMs();
                if (left <= 0) {
                    due = std::move(first->second);
                    m_pending.erase(first);
                } else {
                    waitMs = int(left);
                }
            }
        }
        if (due) {
            // Called with m_lock released, so a callback may itself schedule or cancel timers.
            due();
            continue;
        }
        waitForAny({WaitItem::of(m_wake)}, waitMs);
    }
}

} // namespace kivora::platform
