// The heartbeat timer: first tick one period after construction, numbers
// without gaps, at most one pending tick when the owner is slow.
#include "KvServerBase/VexalPeriodicTimer.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Internal/Common/KernelGuards.h"
#include "KvServerBase/VexalServerEvents.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "TestSupport.h"

namespace {

// Records the ticks as the timer thread posts them; optionally slow.
class TickRecorder : public mvr::VexalEventHandler {
public:
    explicit TickRecorder(int postDelayMs = 0) : m_delayMs(postDelayMs) {}
    void onEvent(const mvr::VexalEvent&) override {}
    void postEvent(const mvr::VexalEvent& event) override
    {
        const auto* tick = dynamic_cast<const mvr::VexalTimerEvent*>(&event);
        ASSERT_NE(tick, nullptr);
        {
            std::lock_guard lock(m_mutex);
            m_ticks.push_back(tick->getTick());
            m_times.push_back(kivora::getPerformanceTimeMs());
        }
        if (m_delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
    }
    size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_ticks.size();
    }
    std::vector<int> ticks()
    {
        std::lock_guard lock(m_mutex);
        return m_ticks;
    }
    std::vector<double> times()
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }

private:
    int m_delayMs;
    std::mutex m_mutex;
    std::vector<int> m_ticks;
    std::vector<double> m_times;
};

}  // namespace

TEST(VexalPeriodicTimer, FirstTickAboutOneSecondAfterStartThenNumbered)
{
    TickRecorder owner;
    const double start = kivora::getPerformanceTimeMs();
    mvr::VexalPeriodicTimer timer(&owner, "OneSecondTimer");
    ASSERT_TRUE(timer.isArmed());
    ASSERT_TRUE(kvtest::waitFor([&] { return owner.count() >= 2; }, std::chrono::seconds(10)));
    timer.quit();
    const auto times = owner.times();
    // Not at once: the first expiry is one period after arming.
    EXPECT_GE(times[0] - start, 950.0);
    EXPECT_GE(times[1] - times[0], 500.0);
    const auto ticks = owner.ticks();
    EXPECT_EQ(ticks[0], 1);
    EXPECT_EQ(ticks[1], 2);
}

TEST(VexalPeriodicTimer, SlowOwnerGetsNoBurstsAndNoGaps)
{
    TickRecorder owner(/*postDelayMs=*/250);
    const double start = kivora::getPerformanceTimeMs();
    mvr::VexalPeriodicTimer timer(&owner, "FastTimer", 20);
    ASSERT_TRUE(kvtest::waitFor([&] { return owner.count() >= 6; }));
    timer.quit();
    const double elapsed = kivora::getPerformanceTimeMs() - start;
    const auto ticks = owner.ticks();
    for (size_t i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i], static_cast<int>(i) + 1);
    // Periods that passed during a slow post collapse into one pending tick:
    // at most one tick per post, never the dozen periods that passed.
    EXPECT_LE(static_cast<double>(ticks.size()), elapsed / 250.0 + 2.0);
}

TEST(VexalPeriodicTimer, QuitStopsTicksAndDestructionIsClean)
{
    TickRecorder owner;
    auto timer = std::make_unique<mvr::VexalPeriodicTimer>(&owner, "T", 10);
    ASSERT_TRUE(kvtest::waitFor([&] { return owner.count() >= 3; }));
    timer->quit();
    const size_t after = owner.count();
    EXPECT_FALSE(timer->isThreadAlive());
    timer.reset();
    EXPECT_EQ(owner.count(), after);
}
