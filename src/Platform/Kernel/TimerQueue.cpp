#include "Platform/Kernel/TimerQueue.h"

#include "Platform/Kernel/Wait.h"

#include <ctime>

namespace kivora::platform {

namespace {

int64_t nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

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
        m_pending.emplace(std::make_pair(nowMs() + (dueMs > 0 ? dueMs : 0), id), std::move(callback));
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
                const int64_t left = first->first.first - nowMs();
                if (left <= 0) {
                    due = std::move(first->second);
                    m_pending.erase(first);
                } else {
                    waitMs = int(left);
                }
            }
        }
        if (due) {
            due();
            continue;
        }
        waitForAny({WaitItem::of(m_wake)}, waitMs);
    }
}

}  // namespace kivora::platform
