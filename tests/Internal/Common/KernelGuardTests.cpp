// Critical-section guards, the unnamed event and the performance clock.
#include "Internal/Common/KernelGuards.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

bool heldElsewhere(kivora::platform::CriticalSection& cs)
{
    bool got = false;
    std::thread([&] {
        got = cs.tryEnter();
        if (got)
            cs.leave();
    }).join();
    return !got;
}

}  // namespace

TEST(RaiiCriticalSection, HoldsForTheScope)
{
    AutoCriticalSection cs;
    {
        kivora::RaiiCriticalSection guard(&cs);
        EXPECT_TRUE(guard.held());
        EXPECT_TRUE(heldElsewhere(cs));
    }
    EXPECT_FALSE(heldElsewhere(cs));
}

TEST(RaiiCriticalSection, TryOnlyOnBusySectionHoldsNothing)
{
    AutoCriticalSection cs;
    cs.enter();
    bool held = true;
    std::thread([&] {
        kivora::RaiiCriticalSection guard(&cs, true);
        held = guard.held();
    }).join();
    EXPECT_FALSE(held);
    EXPECT_TRUE(heldElsewhere(cs));  // the failed guard left nothing of ours
    cs.leave();
    EXPECT_FALSE(heldElsewhere(cs));
}

TEST(RaiiCriticalSection, ReleaseThenDestructorLeavesOnce)
{
    AutoCriticalSection cs;
    cs.enter();  // an outer hold that must survive the guard
    {
        kivora::RaiiCriticalSection guard(&cs);
        EXPECT_TRUE(guard.release());
        EXPECT_FALSE(guard.release());
    }
    EXPECT_TRUE(heldElsewhere(cs));
    cs.leave();
    EXPECT_FALSE(heldElsewhere(cs));
}

TEST(RaiiCriticalSection, NullSectionIsNotHeld)
{
    kivora::RaiiCriticalSection guard(nullptr);
    EXPECT_FALSE(guard.held());
    EXPECT_FALSE(guard.release());
}

TEST(KivoraEvent, JoinsPlatformWaits)
{
    Event quit(true), work(false, true);
    EXPECT_EQ(kivora::platform::waitForAny({quit.waitItem(), work.waitItem()}, 0), 1);
    EXPECT_FALSE(work.isSignalled());
    quit.set();
    EXPECT_EQ(kivora::platform::waitForAny({quit.waitItem(), work.waitItem()}, 0), 0);
    EXPECT_TRUE(quit.wait(0));
    quit.reset();
    EXPECT_FALSE(quit.wait(0));
}

TEST(PerformanceTime, IsMonotonicMilliseconds)
{
    const double a = kivora::getPerformanceTimeMs();
    const double b = kivora::getPerformanceTimeMs();
    EXPECT_GE(b, a);
    EXPECT_GT(a, 0.0);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const double now = double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1.0e6;
    EXPECT_NEAR(now, kivora::getPerformanceTimeMs(), 1000.0);
}
