// One-shot timers whose callbacks run on one thread of the queue, in
// deadline order.
#pragma once

#include "Platform/Kernel/Event.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace kivora::platform {

class TimerQueue {
public:
    TimerQueue();
    // Drops the timers still pending and waits for a running callback.
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // Runs callback once, dueMs from now. Returns the timer's id (never 0).
    uint64_t schedule(int dueMs, std::function<void()> callback);
    // True when the timer was still pending and will not run.
    bool cancel(uint64_t id);

private:
    void run();

    std::mutex m_lock;
    // (deadline in ms of the monotonic clock, id) -> callback
    std::map<std::pair<int64_t, uint64_t>, std::function<void()>> m_pending;
    uint64_t m_nextId = 1;
    bool m_stop = false;
    Event m_wake{false};
    std::thread m_thread;
};

} // namespace kivora::platform
