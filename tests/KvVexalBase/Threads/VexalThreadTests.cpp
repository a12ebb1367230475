/*
 * Drives a worker thread through its whole life by means of a subclass whose hooks count their
 * calls. After create, threadSetup is retried until it yields something to wait on; then each pass
 * runs threadPreWait, waits, and calls the worker or the timeout handler, until quit ends the loop
 * and threadExit runs. The tests steer this through an event, atomics and a worker function, and
 * poll the counters because the hooks run on the other thread. Failing setup, slow or throwing
 * workers, suspension and restarts are covered too, along with a bounded averaging queue and a
 * PATH helper.
 */
#include "KvVexalBase/VexalThread.h"

#include "../VexalTestSupport.h"
#include "Platform/Registry/Registry.h"
#include "TestSupport.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace mvr;
using namespace std::chrono_literals;
namespace platform = kivora::platform;

namespace {

// A thread whose hooks are set by the test. Work arrives through `work`
// (automatic reset), which threadSetup hands back once `setupFailures` have
// been used up.
class HookThread : public VexalThread {
public:
    explicit HookThread(VexalThread::Timing timing = fastTiming()) : VexalThread(timing) {}
    // The hooks are virtual and use members of this class, so the thread has to end before those
    // members are destroyed. Leaving it to the base destructor would be too late.
    ~HookThread() override { quit(); }

    static VexalThread::Timing fastTiming()
    {
        VexalThread::Timing timing;
        timing.setupRetryMs = 20;
        timing.quitWaitMs = 2000;
        return timing;
    }

    // The tests call this before create, so the thread has both values from its first wait.
    void setWaitTimeout(int ms, bool workOnTimeout)
    {
        m_waitTimeoutMs = ms;
        m_workOnTimeout = workOnTimeout;
    }

    // Runs on the new thread. The attempt is recorded before the outcome is decided, so failed
    // attempts show up as well, and the mutex lets a test read the vectors while retries go on.
    std::optional<platform::WaitItem> threadSetup(uint64_t attempt) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            attempts.push_back(attempt);
            setupTimesSeen.push_back(getLastSetupTime());
        }
        // With setupFailures at 2, attempts 0 and 1 return nullopt and attempt 2 returns the wait
        // item.
        if (setupFailures > 0) {
            --setupFailures;
            return std::nullopt;
        }
        return work.waitItem();
    }
    bool threadPreWait() override
    {
        ++preWaits;
        return preWaitResult.load();
    }
    int threadWorker() override
    {
        // Counted before the worker function runs. A worker can therefore read its own call
        // number, and a test that sees the count rise knows only that the call has begun, not that
        // it has finished.
        ++workerCalls;
        if (worker)
            worker();
        return 0;
    }
    int threadExit() override
    {
        ++exits;
        // An arbitrary value that a test expects back from getExitCode().
        return 7;
    }
    void threadTimeoutHandler() override { ++timeouts; }

    kivora::Event work{false};
    std::atomic<int> setupFailures{0};
    std::atomic<bool> preWaitResult{true};
    std::atomic<int> preWaits{0};
    std::atomic<int> workerCalls{0};
    std::atomic<int> timeouts{0};
    std::atomic<int> exits{0};
    // Not guarded by the mutex, so it must be set before create and left alone while the thread
    // runs.
    std::function<void()> worker;
    std::mutex mutex;
    std::vector<uint64_t> attempts;
    std::vector<double> setupTimesSeen;
};

} // namespace

TEST(MvQueue, KeepsCapacityPlusOneAndAverages)
{
    mvQueue<double> queue;
    // NaN never compares equal, not even to itself, hence isnan rather than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(queue.average()));
    EXPECT_EQ(queue.getCapacity(), 0xFFFFFFFFu);
    // A capacity of 2 keeps three values: pushing 4 drops 1, leaving 2, 3, 4 with average 3. After
    // the pop, 3 and 4 average 3.5.
    queue.setCapacity(2);
    for (double v : {1.0, 2.0, 3.0, 4.0})
        queue.push(v);
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.front(), 2.0);
    EXPECT_EQ(queue.average(), 3.0);
    queue.pop();
    EXPECT_EQ(queue.average(), 3.5);
}

TEST(VexalThread, SetupIsRetriedUntilItHandsBackSomethingToWaitOn)
{
    HookThread thread;
    thread.setupFailures = 2;
    ASSERT_TRUE(thread.create("retry"));
    ASSERT_TRUE(thread.waitUntilSetUp(5000));
    EXPECT_TRUE(thread.isRunning());
    EXPECT_GT(thread.getLastSetupTime(), 0.0);
    std::lock_guard<std::mutex> lock(thread.mutex);
    EXPECT_EQ(thread.attempts, (std::vector<uint64_t>{0, 1, 2}));
    // Still -1 in the third, successful attempt, because the setup time is recorded only after
    // threadSetup has returned.
    EXPECT_EQ(thread.setupTimesSeen, (std::vector<double>{-1.0, -1.0, -1.0}));
}

TEST(VexalThread, QuitDuringFailingSetupRunsExitAndEnds)
{
    vexaltest::LogCapture log;
    HookThread thread;
    // Far more failures than can be used up: at 20 ms a retry they would last over five hours.
    thread.setupFailures = 1000000;
    ASSERT_TRUE(thread.create("never"));
    // Two attempts prove that the thread is in its retry phase when the quit arrives.
    ASSERT_TRUE(kvtest::waitFor([&] {
        std::lock_guard<std::mutex> lock(thread.mutex);
        return thread.attempts.size() >= 2;
    }));
    thread.quit();
    EXPECT_FALSE(thread.isThreadAlive());
    EXPECT_FALSE(thread.waitUntilSetUp(0));
    // The exit hook runs once even though setup never succeeded.
    EXPECT_EQ(thread.exits.load(), 1);
    EXPECT_EQ(thread.getExitCode(), 7);
    EXPECT_EQ(thread.getLastSetupTime(), -1.0);
    EXPECT_TRUE(log.contains("mvr::ThreadProc(): Error [never] failed threadSetup()"));
}

TEST(VexalThread, SignalledWaitRunsTheWorkerAndQuitEndsTheLoop)
{
    HookThread thread;
    ASSERT_TRUE(thread.create("worker"));
    ASSERT_TRUE(thread.waitUntilSetUp(5000));
    EXPECT_FALSE(thread.create("again")) << "only one thread per object";
    for (int i = 1; i <= 3; ++i) {
        thread.work.set();
        // Each signal has to be consumed before the next one is set. Two sets on an
        // automatic-reset event with no wait between them would merge into one worker call.
        ASSERT_TRUE(kvtest::waitFor([&] { return thread.workerCalls.load() == i; }));
    }
    EXPECT_EQ(thread.getWorkerCount(), 3);
    EXPECT_GT(thread.getLastWorkTime(), 0.0);
    thread.quit();
    EXPECT_FALSE(thread.isThreadAlive());
    EXPECT_EQ(thread.exits.load(), 1);

    // The object can be started again after quit.
    ASSERT_TRUE(thread.create("worker"));
    ASSERT_TRUE(thread.waitUntilSetUp(5000));
    thread.work.set();
    // The counter belongs to the test class and is not cleared by a restart, so the first call of
    // the second run is number 4.
    ASSERT_TRUE(kvtest::waitFor([&] { return thread.workerCalls.load() == 4; }));
}

TEST(VexalThread, FalsePreWaitSpinsButQuitStillEndsIt)
{
    HookThread thread;
    thread.preWaitResult = false;
    ASSERT_TRUE(thread.create("spin"));
    // A false pre-wait sends the loop back without waiting or working, so passes pile up quickly
    // while workerCalls stays at zero.
    ASSERT_TRUE(kvtest::waitFor([&] { return thread.preWaits.load() > 1000; }));
    thread.quit();
    EXPECT_FALSE(thread.isThreadAlive());
    EXPECT_EQ(thread.workerCalls.load(), 0);
}

// A pre-wait that sleeps until the quit, as the board link's connect wait
// does, and then asks for another pass.
class QuitWaitingThread : public HookThread {
public:
    bool threadPreWait() override
    {
        ++preWaits;
        // Waits on the quit event alone. The limit is ten minutes, so in practice it is the quit
        // that ends the wait.
        platform::waitForAny({quitEvent().waitItem()}, 600000);
        return false;
    }
};

// The pass that the quit wakes is the last one. The threads share one CPU,
// so the woken thread runs while quit() is still setting the event.
TEST(VexalThread, APassWokenByTheQuitIsTheLast)
{
    kvtest::OneCpu oneCpu; // the worker thread is started on it too
    ASSERT_TRUE(oneCpu.pinned());
    int extraPasses = 0;
    for (int round = 0; round < 200; ++round) {
        QuitWaitingThread thread;
        ASSERT_TRUE(thread.create("quit-waiting"));
        ASSERT_TRUE(kvtest::waitFor([&] { return thread.preWaits.load() == 1; }));
        thread.quit();
        ASSERT_FALSE(thread.isThreadAlive());
        // One pass was counted before the quit, so anything above 1 is a pass made after the
        // wake-up. The sum covers all rounds because a race may show in only a few of them.
        extraPasses += thread.preWaits.load() - 1;
    }
    EXPECT_EQ(extraPasses, 0) << "passes made after the quit woke the pre-wait, over 200 quits";
}

TEST(VexalThread, TimeoutRunsTheHandlerOrTheWorker)
{
    struct Case {
        bool workOnTimeout;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        HookThread thread;
        thread.setWaitTimeout(5, c.workOnTimeout);
        ASSERT_TRUE(thread.create("timeouts"));
        // `work` is never set here, so every wait runs out after 5 ms. The flag decides which
        // counter grows, and the other one must stay at zero.
        std::atomic<int>& expected = c.workOnTimeout ? thread.workerCalls : thread.timeouts;
        std::atomic<int>& other = c.workOnTimeout ? thread.timeouts : thread.workerCalls;
        ASSERT_TRUE(kvtest::waitFor([&] { return expected.load() >= 3; }));
        EXPECT_EQ(other.load(), 0);
        EXPECT_EQ(thread.getWaitTimeout(), 5);
    }
}

TEST(VexalThread, AveragesAppearFromTheHundredthCycle)
{
    HookThread thread;
    thread.worker = [] {
        // Spins for at least 0.01 ms so that the measured work time cannot round down to zero.
        const double start = kivora::getPerformanceTimeMs();
        while (kivora::getPerformanceTimeMs() - start < 0.01) {
        }
    };
    ASSERT_TRUE(thread.create("averages"));
    ASSERT_TRUE(thread.waitUntilSetUp(5000));
    for (int i = 1; i <= 100; ++i) {
        thread.work.set();
        ASSERT_TRUE(kvtest::waitFor([&] { return thread.workerCalls.load() == i; }));
        if (i < 100) {
            EXPECT_EQ(thread.getAveragePeriod(), 0.0) << i;
            EXPECT_EQ(thread.getAverageWorkTime(), 0.0) << i;
        }
    }
    // The call count rises as the worker starts, but its work time is known only after it returns,
    // so the averages of cycle 100 may appear a moment later and have to be polled.
    ASSERT_TRUE(kvtest::waitFor([&] { return thread.getAverageWorkTime() > 0.0; }));
    EXPECT_GT(thread.getAveragePeriod(), 0.0);
    EXPECT_GE(thread.getAverageWorkTime(), 0.01);
}

TEST(VexalThread, QuitWaitsForAWorkerThatOutlastsTheQuitWait)
{
    VexalThread::Timing timing = HookThread::fastTiming();
    // Shorter than the 50 ms after which the worker is released, so quit's first wait runs out
    // while the worker is still blocked.
    timing.quitWaitMs = 10;
    vexaltest::LogCapture log;
    HookThread thread(timing);
    kivora::Event release{true};
    std::atomic<bool> inWorker{false};
    std::atomic<bool> finished{false};
    thread.worker = [&] {
        inWorker = true;
        release.wait(platform::kInfinite);
        finished = true;
    };
    ASSERT_TRUE(thread.create("slow"));
    ASSERT_TRUE(thread.waitUntilSetUp(5000));
    thread.work.set();
    // Without this the quit could arrive before the worker has started, and there would be nothing
    // slow to wait for.
    ASSERT_TRUE(kvtest::waitFor([&] { return inWorker.load(); }));
    std::thread releaser([&] {
        // Lets the worker finish only once quit has given up its first wait.
        std::this_thread::sleep_for(50ms);
        release.set();
    });
    thread.quit();
    EXPECT_TRUE(finished.load()) << "quit returned while the worker still ran";
    EXPECT_TRUE(log.contains("Thread slow["));
    EXPECT_TRUE(log.contains("failed to quit gracefully.  Using TerminateThread."));
    EXPECT_FALSE(thread.isThreadAlive());
    releaser.join();
}

TEST(VexalThread, SuspendHoldsTheLoopUntilResume)
{
    HookThread thread;
    ASSERT_TRUE(thread.create("pausable"));
    ASSERT_TRUE(thread.waitUntilSetUp(5000));
    // suspend returns the count before the call, 0 and then 1. resume returns 2 and lets the
    // thread go at once, so a single resume undoes both suspends.
    EXPECT_EQ(thread.suspend(), 0);
    EXPECT_EQ(thread.suspend(), 1);
    EXPECT_TRUE(thread.isSuspended());
    thread.work.set();
    // The signal stays pending during the pause. After resume the worker runs once without a
    // further set.
    EXPECT_FALSE(kvtest::waitFor([&] { return thread.workerCalls.load() > 0; }, 100ms));
    EXPECT_EQ(thread.resume(), 2);
    EXPECT_TRUE(kvtest::waitFor([&] { return thread.workerCalls.load() == 1; }));

    // Quit while paused still ends the thread.
    thread.suspend();
    thread.quit();
    EXPECT_FALSE(thread.isThreadAlive());
}

TEST(VexalThread, AThrowingWorkerLogsItsCatchAndStackAndGoesOn)
{
    kvtest::ScopedEnv enable("KIVORA_VEXAL_STACKWALKER_ENABLED", "true");
    VexalThread::initStackWalkerEnabled();
    ASSERT_TRUE(VexalThread::isStackWalkerEnabled());
    vexaltest::LogCapture log;
    HookThread thread;
    thread.worker = [&] {
        // workerCalls is already 1 during the first call, so only that call throws. The second
        // returns normally and shows that the loop survived.
        if (thread.workerCalls.load() == 1)
            throw std::runtime_error("broken record");
    };
    ASSERT_TRUE(thread.create("thrower"));
    ASSERT_TRUE(thread.waitUntilSetUp(5000));
    thread.work.set();
    ASSERT_TRUE(kvtest::waitFor([&] { return thread.workerCalls.load() == 1; }));
    // The stack is logged on the worker thread after the throw, so its lines must have arrived
    // before the snapshot is taken.
    ASSERT_TRUE(kvtest::waitFor([&] { return log.contains("runWorkerCycle"); }));
    thread.work.set();
    ASSERT_TRUE(kvtest::waitFor([&] { return thread.workerCalls.load() == 2; })) << "the loop goes on";

    const auto records = log.snapshot();
    // Starting at records.size() means "not found", which the ASSERT_LT below turns into a
    // failure.
    size_t caught = records.size();
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].message == "Caught exception: \"broken record\" in: thrower")
            caught = i;
    ASSERT_LT(caught, records.size());
    EXPECT_EQ(records[caught].developer, kivora::LOG_DEVELOPER);
    EXPECT_EQ(records[caught].level, kivora::LOG_ERROR);
    EXPECT_EQ(records[caught].function, "mvr::VexalThread::threadWorker_CPP");
    // The stack follows as developer STATUS lines, through the thread's loop.
    bool sawLoop = false;
    for (size_t i = caught + 1; i < records.size(); ++i) {
        if (records[i].function != "mvr::VexalStackWalker::OnOutput")
            continue;
        EXPECT_EQ(records[i].developer, kivora::LOG_DEVELOPER);
        EXPECT_EQ(records[i].level, kivora::LOG_STATUS);
        sawLoop = sawLoop || records[i].message.find("mvr::VexalThread::runWorkerCycle") != std::string::npos;
    }
    EXPECT_TRUE(sawLoop);
}

TEST(VexalThread, CaughtValuesOfEveryKindAreNamed)
{
    vexaltest::LogCapture log;
    HookThread thread;
    std::atomic<int> round{0};
    thread.worker = [&] {
        // Each call throws another type: a string literal, an unsigned long, then an int. The
        // first two are logged with their value, the long padded to eight hex digits, and the int
        // falls through to the unknown message.
        switch (round++) {
        case 0:
            throw "plain text";
        case 1:
            throw 0xC0FFEEul;
        default:
            throw 42;
        }
    };
    ASSERT_TRUE(thread.create("values"));
    ASSERT_TRUE(thread.waitUntilSetUp(5000));
    for (int i = 1; i <= 3; ++i) {
        thread.work.set();
        ASSERT_TRUE(kvtest::waitFor([&] { return thread.workerCalls.load() == i; }));
    }
    // This message comes from the last throw, so once it is there the two earlier ones can be
    // checked without waiting.
    ASSERT_TRUE(kvtest::waitFor([&] { return log.contains("Caught unknown exception in: values"); }));
    EXPECT_TRUE(log.contains("Caught exception: \"plain text\" in: values"));
    EXPECT_TRUE(log.contains("Caught exception code: 0x00C0FFEE in: values"));
    EXPECT_FALSE(VexalThread::isStackWalkerEnabled()) << "dumps are off until switched on";
}

TEST(VexalThread, AppendSdkRuntimePathChangesPathOnce)
{
    kvtest::ScopedEnv path("PATH", "/usr/bin:/bin");
    kvtest::TempDir runtime; // the runtime folder counts only when it exists
    ASSERT_TRUE(kivora::platform::registrySetString(kivora::platform::RegistryHive::CurrentUser,
                                                    "Software\\Kivora\\Runtime", "Path64", runtime.path()));
    const std::string expected = "/usr/bin:/bin:" + runtime.path();
    EXPECT_TRUE(VexalThread::AppendSdkRuntimePath());
    EXPECT_EQ(std::string(std::getenv("PATH")), expected);
    // The second call still reports success but must not append the folder again.
    EXPECT_TRUE(VexalThread::AppendSdkRuntimePath());
    EXPECT_EQ(std::string(std::getenv("PATH")), expected);
    kvtest::ScopedEnv empty("PATH", "");
    EXPECT_FALSE(VexalThread::AppendSdkRuntimePath());
}
