#include "ManualClock.h"
#include "TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// The wrapper gives every test a private, writable home and temporary folder.
TEST(TestEnvironment, RunsWithPrivateFolders)
{
    const char* home = std::getenv("HOME");
    const char* root = std::getenv("KIVORA_TEST_ROOT");
    ASSERT_NE(home, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(home).rfind(root, 0), 0u);
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("a"), "abc");
    EXPECT_EQ(kvtest::readFile(dir.file("a")), "abc");
}

TEST(TestEnvironment, ChildExitCodesAndOutput)
{
    kvtest::Child ok("/bin/sh", {"-c", "echo hello; exit 3"});
    EXPECT_EQ(ok.wait(), 3);
    EXPECT_EQ(ok.output(), "hello\n");
    kvtest::Child sleeper("/bin/sleep", {"30"});
    EXPECT_TRUE(sleeper.running());
    sleeper.kill(9);
    EXPECT_EQ(sleeper.wait(), 128 + 9);
}

// The system clock moves forward across a real sleep; a stopwatch on a
// hand-moved clock sees exactly the moves.
TEST(Clock, SystemSleepAndStopwatch)
{
    auto& clock = kivora::Clock::system();
    const int64_t before = clock.nowMs();
    clock.sleepMs(20);
    EXPECT_GE(clock.nowMs() - before, 20);

    kvtest::ManualClock manual;
    kivora::Stopwatch watch(manual);
    EXPECT_EQ(watch.elapsedMs(), 0);
    manual.advance(250);
    EXPECT_EQ(watch.elapsedMs(), 250);
    EXPECT_FALSE(watch.hasElapsed(251));
    EXPECT_EQ(watch.remainingMs(300), 50);
    manual.advance(100);
    EXPECT_TRUE(watch.hasElapsed(300));
    EXPECT_EQ(watch.remainingMs(300), 0);
    watch.restart();
    EXPECT_EQ(watch.elapsedMs(), 0);
}

// Sleeping on the hand-moved clock returns at once, advances the time by
// the request, records it and runs the hook on the sleeping thread.
TEST(Clock, ManualSleepsAdvanceAtOnce)
{
    kvtest::ManualClock clock;
    const int64_t start = clock.nowMs();
    int hooked = 0;
    clock.onSleep([&](int64_t ms) { hooked += ms == 100 ? 1 : 0; });
    const auto wallStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
        clock.sleepMs(100);
    EXPECT_LT(std::chrono::steady_clock::now() - wallStart, std::chrono::seconds(5));
    EXPECT_EQ(clock.nowMs() - start, 10000);
    EXPECT_EQ(clock.sleeps(), std::vector<int64_t>(100, 100));
    EXPECT_EQ(hooked, 100);
    const auto asFunction = clock.function();
    clock.sleepMs(0);
    EXPECT_EQ(asFunction(), double(start + 10000));
}
