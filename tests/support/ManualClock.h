// A clock that only moves when a test moves it. sleepMs() returns at once
// after advancing the time by the requested amount, records the request and
// runs an optional hook, so code that waits on a kivora::Clock runs through
// its waits without the test sleeping.
#pragma once

#include "Internal/Common/Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kvtest {

class ManualClock : public kivora::Clock {
public:
    explicit ManualClock(int64_t startMs = 1000000) : m_state(std::make_shared<State>())
    {
        m_state->ms = startMs;
    }

    int64_t nowMs() const override { return m_state->ms.load(); }

    void sleepMs(int64_t ms) override
    {
        std::function<void(int64_t)> hook;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->sleeps.push_back(ms);
            hook = m_state->hook;
        }
        if (ms > 0)
            advance(ms);
        if (hook)
            hook(ms);
    }

    void advance(int64_t ms) { m_state->ms += ms; }

    // Each sleepMs() request in order.
    std::vector<int64_t> sleeps() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->sleeps;
    }
    // Runs after every sleepMs(), on the sleeping thread, with the request.
    void onSleep(std::function<void(int64_t)> hook)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->hook = std::move(hook);
    }

    // The time as a function of host milliseconds, for code that takes one;
    // it stays valid after the clock is gone.
    std::function<double()> function() const
    {
        auto state = m_state;
        return [state] { return static_cast<double>(state->ms.load()); };
    }

private:
    struct State {
        std::atomic<int64_t> ms{0};
        mutable std::mutex mutex;
        std::vector<int64_t> sleeps;
        std::function<void(int64_t)> hook;
    };
    std::shared_ptr<State> m_state;
};

}  // namespace kvtest
