// Unnamed events, timers, sockets and critical sections in one wait.
#include "Platform/Kernel/CriticalSection.h"
#include "Platform/Kernel/Event.h"
#include "Platform/Kernel/Timer.h"
#include "Platform/Kernel/TimerQueue.h"
#include "Platform/Kernel/Wait.h"

#include "TestSupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kivora::platform;

TEST(KernelEvent, ManualResetStaysSignalledUntilReset)
{
    Event e(true);
    ASSERT_TRUE(e.valid());
    EXPECT_FALSE(e.wait(0));
    EXPECT_TRUE(e.set());
    EXPECT_TRUE(e.set());
    EXPECT_TRUE(e.wait(0));
    EXPECT_TRUE(e.wait(0));
    EXPECT_TRUE(e.isSignalled());
    EXPECT_TRUE(e.reset());
    EXPECT_FALSE(e.isSignalled());
    EXPECT_FALSE(e.wait(0));
    EXPECT_TRUE(e.reset()); // resetting a clear event is fine
}

TEST(KernelEvent, AutoResetReleasesOneWaitPerSet)
{
    Event e(false, true);
    EXPECT_TRUE(e.isSignalled()); // looking does not reset it
    EXPECT_TRUE(e.wait(0));
    EXPECT_FALSE(e.wait(0));
    e.set();
    e.set(); // two sets before a wait still release a single wait
    EXPECT_TRUE(e.wait(0));
    EXPECT_FALSE(e.wait(0));
}

TEST(KernelEvent, SetFromAnotherThreadWakesWaiter)
{
    Event e(false);
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = e.wait(kInfinite); });
    e.set();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(KernelEvent, AutoResetSetReleasesExactlyOneOfTwoWaiters)
{
    Event e(false);
    std::atomic<int> released{0};
    auto waitOnce = [&] {
        if (e.wait(kInfinite))
            ++released;
    };
    std::thread a(waitOnce), b(waitOnce);
    e.set();
    ASSERT_TRUE(kvtest::waitFor([&] { return released == 1; }));
    EXPECT_EQ(released, 1);
    e.set();
    a.join();
    b.join();
    EXPECT_EQ(released, 2);
}

// A thread woken by a manual-reset event must also see it signalled when it
// asks: a worker loop waits on the event and then tests isSignalled to stop.
// Both threads share one CPU, so the woken waiter runs as soon as the setter
// has made the descriptor readable.
TEST(KernelEvent, AWaiterWokenByAManualEventSeesItSignalled)
{
    kvtest::OneCpu oneCpu;
    ASSERT_TRUE(oneCpu.pinned());
    Event e(true);
    Event taken(false), cleared(false);
    constexpr int kRounds = 2000;
    int unseen = 0;
    std::thread waiter([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!e.wait(kInfinite))
                break;
            if (!e.isSignalled())
                ++unseen;
            taken.set();
            cleared.wait(kInfinite);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        e.set();
        ASSERT_TRUE(taken.wait(kInfinite));
        e.reset();
        cleared.set();
    }
    waiter.join();
    EXPECT_EQ(unseen, 0) << "rounds in which the woken waiter found the event clear";
}

TEST(KernelWait, LowestSignalledIndexWins)
{
    Event quit(true), work(false), other(true);
    work.set();
    other.set();
    EXPECT_EQ(waitForAny({WaitItem::of(quit), WaitItem::of(work), WaitItem::of(other)}, 0), 1);
    // The automatic-reset event was consumed by that wait; the manual one was not.
    EXPECT_EQ(waitForAny({WaitItem::of(quit), WaitItem::of(work), WaitItem::of(other)}, 0), 2);
    quit.set();
    work.set();
    EXPECT_EQ(waitForAny({WaitItem::of(quit), WaitItem::of(work), WaitItem::of(other)}, 0), 0);
    EXPECT_TRUE(work.isSignalled()); // the winner alone is consumed
}

TEST(KernelWait, TimeoutAndFailureResults)
{
    Event e(false);
    EXPECT_EQ(waitForAny({WaitItem::of(e)}, 0), kWaitTimeout);
    EXPECT_EQ(waitForAny({WaitItem::of(e)}, 20), kWaitTimeout);
    EXPECT_EQ(waitForAny({WaitItem::of(e), WaitItem::readable(-1)}, 0), kWaitFailed);
    EXPECT_EQ(waitForAny({}, kInfinite), kWaitFailed);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const int closed = fds[0];
    EXPECT_EQ(waitForAny({WaitItem::readable(closed)}, 0), kWaitFailed);
    ::close(fds[1]);
}

TEST(KernelWait, SocketJoinsTheWait)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    Event quit(true);
    EXPECT_EQ(waitForAny({WaitItem::of(quit), WaitItem::readable(listener)}, 0), kWaitTimeout);

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(waitForAny({WaitItem::of(quit), WaitItem::readable(listener)}, 5000), 1);
    const int server = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    EXPECT_EQ(waitForAny({WaitItem::of(quit), WaitItem::writable(client)}, 5000), 1);

    // Data, then the peer's close, both wake a reader; the quit event still wins.
    ASSERT_EQ(::send(client, "x", 1, 0), 1);
    EXPECT_EQ(waitForAny({WaitItem::of(quit), WaitItem::readable(server)}, 5000), 1);
    quit.set();
    EXPECT_EQ(waitForAny({WaitItem::of(quit), WaitItem::readable(server)}, 5000), 0);
    quit.reset();
    char c;
    ASSERT_EQ(::recv(server, &c, 1, 0), 1);
    ::close(client);
    EXPECT_EQ(waitForAny({WaitItem::of(quit), WaitItem::readable(server)}, 5000), 1);
    EXPECT_EQ(::recv(server, &c, 1, 0), 0);
    ::close(server);
    ::close(listener);
}

// Precise waits are the calling thread's own: the others keep their slack.
TEST(KernelWait, PreciseWaitsAreAThreadsOwn)
{
    const int before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    int inThread = -1;
    std::thread precise([&] {
        waitPrecisely();
        inThread = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    });
    precise.join();
    EXPECT_EQ(inThread, 1);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), before);
    EXPECT_GT(before, 1);
}

TEST(KernelTimer, OneShotAndPeriodicExpiries)
{
    Timer t;
    ASSERT_TRUE(t.valid());
    EXPECT_FALSE(t.wait(0));
    ASSERT_TRUE(t.start(0));
    Event quit(true);
    EXPECT_EQ(waitForAny({WaitItem::of(quit), WaitItem::of(t)}, 5000), 1);
    EXPECT_FALSE(t.wait(0)); // the expiry was consumed, and it does not repeat

    ASSERT_TRUE(t.start(1, 1));
    EXPECT_TRUE(t.wait(5000));
    EXPECT_TRUE(t.wait(5000));
    ASSERT_TRUE(t.cancel());
    EXPECT_FALSE(t.wait(0));
    EXPECT_FALSE(t.start(-1));
}

TEST(KernelCriticalSection, RecursiveAndTryEnterFromOtherThread)
{
    CriticalSection cs;
    cs.enter();
    EXPECT_TRUE(cs.tryEnter()); // the holder may enter again
    bool otherGot = true;
    std::thread([&] { otherGot = cs.tryEnter(); }).join();
    EXPECT_FALSE(otherGot);
    cs.leave();
    std::thread([&] { otherGot = cs.tryEnter(); }).join();
    EXPECT_FALSE(otherGot); // still held once
    cs.leave();
    std::thread([&] {
        otherGot = cs.tryEnter();
        if (otherGot)
            cs.leave();
    }).join();
    EXPECT_TRUE(otherGot);
}

TEST(KernelTimerQueue, RunsDueCallbacksInOrderAndSkipsCancelled)
{
    std::mutex lock;
    std::vector<int> order;
    auto record = [&](int v) {
        return [&, v] {
            std::lock_guard<std::mutex> g(lock);
            order.push_back(v);
        };
    };
    {
        TimerQueue q;
        q.schedule(40, record(3));
        const uint64_t dropped = q.schedule(20, record(99));
        q.schedule(20, record(2));
        q.schedule(0, record(1));
        EXPECT_TRUE(q.cancel(dropped));
        EXPECT_FALSE(q.cancel(dropped));
        ASSERT_TRUE(kvtest::waitFor([&] {
            std::lock_guard<std::mutex> g(lock);
            return order.size() == 3;
        }));
        // Pending at destruction: never runs.
        q.schedule(60000, record(100));
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}
