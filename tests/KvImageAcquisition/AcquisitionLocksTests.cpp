// Critical sections, their scoped lock and the stopwatches.
#include "KvImageAcquisition/AcquisitionLocks.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The second argument makes the scoped lock try instead of wait. A waiting constructor would block
// this thread before it could set release, which the holder is waiting for.
TEST(AcquisitionLocks, TryOnlyFailsWhileAnotherThreadHolds) {
    CriticalSection lock;
    std::atomic<bool> held{false}, release{false};
    std::thread other([&] {
        CriticalSectionRaii raii(lock);
        held = true;
        kvtest::waitFor([&] { return release.load(); });
    });
    // Without this wait the attempt could come before the other thread has entered, and succeed.
    ASSERT_TRUE(kvtest::waitFor([&] { return held.load(); }));
    CriticalSectionRaii attempt(lock, true);
    EXPECT_FALSE(attempt.isLocked());
    EXPECT_FALSE(attempt.tryLock());
    release = true;
    // Once the thread has ended its scoped lock has been left, so the retry must succeed.
    other.join();
    EXPECT_TRUE(attempt.tryLock());
    EXPECT_TRUE(attempt.isLocked());
}

TEST(AcquisitionLocks, ReentrantAndLeftOnce) {
    CriticalSection lock;
    {
        CriticalSectionRaii outer(lock);
        CriticalSectionRaii inner(lock);
        EXPECT_TRUE(inner.isLocked());
    }
    std::atomic<bool> got{false};
    // The check needs another thread: the section is reentrant, so this thread would get in even
    // if one of its two entries had not been left.
    std::thread other([&] {
        CriticalSectionRaii raii(lock, true);
        got = raii.isLocked();
    });
    other.join();
    EXPECT_TRUE(got);
}

TEST(AcquisitionTimers, ElapsedStopsWithTheTimer) {
    Trevane::Timer t;
    t.start();
    const double a = t.elapsedMs();
    ASSERT_TRUE(kvtest::waitFor([&] { return t.elapsedMs() > a; }));
    t.stop();
    const double stopped = t.elapsedMs();
    // Not below the earlier running value, and exactly equal when read twice, since a stopped
    // timer stands still.
    EXPECT_GE(stopped, a);
    const double now = t.elapsedMs();
    EXPECT_EQ(now, stopped);
}

TEST(AcquisitionTimers, AverageNeedsAFullQueue) {
    Trevane::RunningAverageTimer timer;
    // With 99 intervals the average is still -1; the hundredth makes it available.
    for (int i = 0; i < 99; ++i) {
        timer.start();
        timer.stopAndRecord();
    }
    EXPECT_EQ(timer.average(), -1.0);
    timer.start();
    timer.stopAndRecord();
    EXPECT_EQ(timer.count(), 100u);
    EXPECT_GE(timer.average(), 0.0);
    timer.start();
    timer.stopAndRecord();
    timer.start();
    timer.stopAndRecord();
    EXPECT_EQ(timer.count(), 101u);  // capacity 100 holds 101 intervals
    // Setting the same capacity again drops no intervals.
    timer.setCapacity(100);
    EXPECT_EQ(timer.count(), 101u);
    // A stopped timer records the same interval again.
    timer.stopAndRecord();
    EXPECT_GE(timer.average(), 0.0);
}
