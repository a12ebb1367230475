// Critical-section guards, the unnamed event and the performance clock.
#include "Internal/Common/KernelGuards.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

// Checks that scoped guards take a lock on construction, report how the wait ended, and give back
// exactly their own hold, either through release() or at scope end. Both kinds of lock can be
// taken again by the thread that holds them, so two helpers probe from a fresh thread and undo a
// successful try. An outer hold around a guard exposes a release too many. The remaining tests
// cover sharing rights, events in platform waits and the clock.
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

bool mutexHeldElsewhere(kivora::MutexHandle& m)
{
    bool got = false;
    std::thread([&] {
        // Anything but a timeout counts as acquired, so an abandoned mutex does too. The release
        // has to come from the acquiring thread before it ends, or the probe would itself leave
        // the mutex abandoned.
        got = m->acquire(0) != kivora::platform::WaitStatus::Timeout;
        if (got)
            m->release();
    }).join();
    return !got;
}

} // namespace

TEST(RaiiMutex, NullHandleNeitherWaitsNorReleases)
{
    kivora::MutexHandle none;
    kivora::RaiiMutex guard(none);
    EXPECT_FALSE(guard.owned());
    EXPECT_EQ(guard.waitResult(), kivora::WAIT_FAILED);
    // Having nothing to release counts as success here, whereas RaiiCriticalSection returns false
    // in the same case.
    EXPECT_TRUE(guard.release());
}

TEST(RaiiMutex, TimeoutAbandonedAndSingleRelease)
{
    kivora::MutexHandle m = kivora::platform::Mutex::create("Global\\guarded");
    ASSERT_TRUE(m);
    // The join makes sure that the owner is gone before the guard below waits.
    std::thread([&] { m->acquire(kivora::platform::kInfinite); }).join(); // dies holding it
    {
        kivora::RaiiMutex guard(m);
        // An abandoned wait still grants ownership; the wait result is what tells the two apart.
        EXPECT_TRUE(guard.owned());
        EXPECT_EQ(guard.waitResult(), kivora::WAIT_ABANDONED);
        uint32_t other = 0;
        // The wait needs another thread, since this one already owns the mutex and would get it
        // again at once. The result is copied out because the guard ends with the thread.
        std::thread([&] {
            kivora::RaiiMutex timed(m, 20);
            EXPECT_FALSE(timed.owned());
            other = timed.waitResult();
        }).join();
        EXPECT_EQ(other, kivora::WAIT_TIMEOUT);
    }
    EXPECT_FALSE(mutexHeldElsewhere(m)); // released at scope end

    // With this hold the guard raises the count to 2 and its release lowers it to 1. If the second
    // release() or the destructor lowered it again, the mutex would be free and the check after
    // the block would fail.
    ASSERT_EQ(m->acquire(0), kivora::platform::WaitStatus::Signalled); // an outer hold
    {
        kivora::RaiiMutex guard(m, 0);
        EXPECT_EQ(guard.waitResult(), kivora::WAIT_OBJECT_0);
        EXPECT_TRUE(guard.release());
        EXPECT_TRUE(guard.release()); // no longer owned
    }
    EXPECT_TRUE(mutexHeldElsewhere(m)); // the outer hold survived: one release only
    EXPECT_TRUE(m->release());
    EXPECT_FALSE(mutexHeldElsewhere(m));
}

TEST(RaiiSecurityDescriptor, TypesMapToOwnerAndGroupRights)
{
    struct Case {
        int type;
        bool valid;
        mode_t mode;
        bool group;
    };
    // Types 0 to 4 share with the group (0660), 5 is for the owner alone (0600), and values on
    // either side of that range yield a null pointer.
    const Case cases[] = {
        {0, true, 0660, true}, {1, true, 0660, true},  {2, true, 0660, true}, {3, true, 0660, true},
        {4, true, 0660, true}, {5, true, 0600, false}, {6, false, 0, false},  {-1, false, 0, false},
    };
    for (const auto& c : cases) {
        kivora::RaiiSecurityDescriptor sd(c.type);
        const auto* p = sd.getSecurityAttributes();
        ASSERT_EQ(p != nullptr, c.valid) << c.type;
        if (p) {
            EXPECT_EQ(p->mode, c.mode) << c.type;
            EXPECT_EQ(p->kivoraGroup, c.group) << c.type;
        }
    }
}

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
    // Starts as true, so the thread must really store false for the test to pass.
    bool held = true;
    std::thread([&] {
        // On the thread that called enter() even a try would succeed, so the busy case has to be
        // made from another one.
        kivora::RaiiCriticalSection guard(&cs, true);
        held = guard.held();
    }).join();
    EXPECT_FALSE(held);
    EXPECT_TRUE(heldElsewhere(cs)); // the failed guard left nothing of ours
    cs.leave();
    EXPECT_FALSE(heldElsewhere(cs));
}

TEST(RaiiCriticalSection, ReleaseThenDestructorLeavesOnce)
{
    AutoCriticalSection cs;
    cs.enter(); // an outer hold that must survive the guard
    {
        kivora::RaiiCriticalSection guard(&cs);
        EXPECT_TRUE(guard.release());
        // A second release reports false, unlike RaiiMutex, and neither it nor the destructor may
        // touch the outer hold.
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
    // quit stays signalled until reset; work starts signalled and is cleared by the wait that it
    // satisfies.
    Event quit(true), work(false, true);
    // The result is the index of the signalled item: 1 for work now, and 0 for quit after it is
    // set.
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
    // Seconds and nanoseconds are both turned into milliseconds: 12 s and 500000000 ns give 12500.
    // The tolerance of one second below absorbs scheduling delays.
    const double now = double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1.0e6;
    EXPECT_NEAR(now, kivora::getPerformanceTimeMs(), 1000.0);
}
