// The SDK core's mutex, scoped lock, event and thread.
#include "Tidewell/SystemClientStub/OsWrappers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

using kivora::os::Event;
using kivora::os::Mutex;
using kivora::os::ScopedLock;
using kivora::os::Thread;

// Checks the locking, signalling and thread wrappers by what a second thread can see of them. A
// recursive mutex always lets its owner in, so exclusion can only be tested from elsewhere: this
// helper tries the lock on a short-lived thread, gives it back if it got it and reports the
// outcome after the join. The event tests poll with a zero timeout where a state is expected, and
// wait without limit only where a set is certain to come.
bool tryLockOnOtherThread(Mutex& mutex)
{
    bool got = false;
    std::thread other([&] {
        got = mutex.tryLock();
        if (got)
            mutex.unlock();
    });
    other.join();
    return got;
}

TEST(OsMutex, IsRecursiveForItsOwnerAndExcludesOthers)
{
    Mutex mutex;
    EXPECT_TRUE(tryLockOnOtherThread(mutex));
    mutex.lock();
    // The owner now holds the lock twice, and three times inside the scope below. Each lock needs
    // its own unlock: after the scope and one unlock the count is 1, so others stay shut out until
    // the last one.
    EXPECT_TRUE(mutex.tryLock()) << "the owner takes it again";
    {
        ScopedLock again(mutex);
        EXPECT_FALSE(tryLockOnOtherThread(mutex));
    }
    mutex.unlock();
    EXPECT_FALSE(tryLockOnOtherThread(mutex)) << "still held once";
    mutex.unlock();
    EXPECT_TRUE(tryLockOnOtherThread(mutex));
}

TEST(OsEvent, AutoResetReleasesOneWaitPerSetManualResetStaysSignalled)
{
    Event automatic(true);
    EXPECT_FALSE(automatic.wait(0u));
    automatic.set();
    // Two sets with no wait between them do not add up: the first wait takes the signal and the
    // second finds none.
    automatic.set();
    EXPECT_TRUE(automatic.wait(0u));
    EXPECT_FALSE(automatic.wait(0u)) << "reset by the wait that took it";

    Event manual(false);
    EXPECT_FALSE(manual.wait(0u));
    manual.set();
    EXPECT_TRUE(manual.wait(0u));
    EXPECT_TRUE(manual.wait(0u));
    // Returns at once because the event is still signalled; had a wait reset it, the test would
    // hang here.
    manual.wait();
    manual.reset();
    EXPECT_FALSE(manual.wait(0u));
}

TEST(OsEvent, ASetFromAnotherThreadEndsAWaitWithoutLimit)
{
    for (const bool autoReset : {true, false}) {
        Event event(autoReset);
        std::atomic<bool> woken{false};
        std::thread waiter([&] {
            event.wait();
            woken = true;
        });
        // The set may come before the waiter reaches wait(). The event keeps the signal, so both
        // orders end the wait.
        event.set();
        waiter.join();
        EXPECT_TRUE(woken);
    }
}

uint32_t recordTid(void* argument)
{
    *static_cast<uint32_t*>(argument) = static_cast<uint32_t>(gettid());
    return 0xC0DE;
}

TEST(OsThread, RunsTheFunctionAndKeepsItsResult)
{
    uint32_t seen = 0;
    Thread thread;
    EXPECT_EQ(thread.id(), 0u);
    ASSERT_TRUE(thread.start(recordTid, &seen));
    EXPECT_NE(thread.id(), 0u);
    EXPECT_FALSE(thread.start(recordTid, &seen)) << "one thread per object at a time";
    thread.join();
    // seen is written by the other thread, so it is read only after the join. The id and the exit
    // code outlive the thread they describe.
    EXPECT_EQ(seen, thread.id());
    EXPECT_NE(seen, static_cast<uint32_t>(gettid()));
    EXPECT_EQ(thread.exitCode(), 0xC0DEu);
    thread.join(); // nothing left to wait for
}

TEST(OsThread, JoinWithoutAThreadReturnsAtOnce)
{
    Thread thread;
    thread.join();
    // A null function is refused before any thread exists, so the id stays 0 and the second join
    // has nothing to wait for.
    EXPECT_FALSE(thread.start(nullptr, nullptr));
    EXPECT_EQ(thread.id(), 0u);
    thread.join();
}

TEST(OsThread, ARunningThreadOutlivesItsObject)
{
    // Static: the thread may still be leaving set() when the test ends.
    static Event release(false);
    static Event done(false);
    static struct Work {
        Event* release;
        Event* done;
    } work{&release, &done};
    {
        Thread thread;
        ASSERT_TRUE(thread.start(
            [](void* argument) -> uint32_t {
                auto* w = static_cast<Work*>(argument);
                w->release->wait();
                w->done->set();
                return 0;
            },
            &work));
    } // destroyed while the thread waits
    // The signal comes only after the Thread object is gone, so done can be set only if its
    // destructor neither waited for the thread nor ended it.
    release.set();
    done.wait();
}

} // namespace
