// Automatic delivery: on the queue's own thread or on the caller's, with
// posts from several threads, and its stop.
#include "Internal/Message/MessageQueue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using kivora::MessageQueue;

// Posts small producer and sequence pairs into a bounded queue and checks what its delivery loop
// hands to a listener. The usual order is to set the capacity, add the listener, start delivery,
// post, wait for the collector's count and then stop. The stop matters twice: after it the
// collected data can be read without the lock, and the loop can no longer call a collector that is
// about to go out of scope. Other tests cover stopping from a listener, from the destructor and
// while the capacity changes.
struct Message {
    int producer;
    int sequence;
};

// Collects messages and the threads they were delivered on.
struct Collector {
    // Guards got and threads, which the delivery thread fills while the test thread polls count().
    std::mutex lock;
    std::vector<Message> got;
    std::set<std::thread::id> threads;
    void on(MessageQueue::Source, const void* payload, void*)
    {
        Message m{};
        // Copying the bytes out makes no demand on the payload's alignment and keeps nothing that
        // points into the queue.
        std::memcpy(&m, payload, sizeof m);
        std::lock_guard<std::mutex> guard(lock);
        got.push_back(m);
        threads.insert(std::this_thread::get_id());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return got.size();
    }
    // The listener is bound to this object's address, so the collector must stay alive and in
    // place while delivery can run.
    MessageQueue::Listener listener() { return MessageQueue::Listener::from<&Collector::on>(this); }
};

TEST(MessageQueueDelivery, TheDeliveryThreadDeliversEveryPostInOrderPerProducer)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(511, 1024));
    Collector c;
    q.addListener(c.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, nullptr);
    q.startAutoDelivery(true);
    EXPECT_TRUE(q.isAutoDelivering());

    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    std::atomic<int> accepted{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            // The index moves only after an accepted post. A refused message is tried again with
            // the same number, so the sequence has no gaps of the producer's own making.
            for (int i = 0; i < kPerProducer;) {
                const Message m{p, i};
                if (q.post(MessageQueue::Source(p + 1), 1, &m, sizeof m)) {
                    ++accepted;
                    ++i;
                } else {
                    std::this_thread::yield(); // full: the deliverer catches up
                }
            }
        });
    }
    for (auto& t : producers)
        t.join();
    // 4 producers with 2000 posts each make 8000 messages.
    ASSERT_TRUE(kvtest::waitFor([&] { return c.count() == size_t(kProducers * kPerProducer); }));
    q.stopAutoDelivery();
    EXPECT_FALSE(q.isAutoDelivering());

    // Holds the number expected next from each producer, starting at 0. Order is checked within a
    // producer only, since the interleaving between them is left to scheduling.
    std::map<int, int> next;
    for (const Message& m : c.got) {
        EXPECT_EQ(m.sequence, next[m.producer]) << "producer " << m.producer;
        // Continues from the number received, so one gap gives one failure: for 0, 1, 3, 4 only
        // the 3 is reported.
        next[m.producer] = m.sequence + 1;
    }
    // One thread made all the deliveries, and the next check shows that it was not the test's own.
    EXPECT_EQ(c.threads.size(), 1u);
    EXPECT_EQ(c.threads.count(std::this_thread::get_id()), 0u);
}

TEST(MessageQueueDelivery, StopReturnsWhenNothingWasPosted)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(4, 16));
    q.startAutoDelivery(true);
    // The loop has had no message to wake it, so the stop itself must end its wait; otherwise this
    // call would hang.
    q.stopAutoDelivery();
    EXPECT_FALSE(q.isAutoDelivering());
    // Stopping again, and stopping a queue that never delivered, do nothing.
    q.stopAutoDelivery();
    MessageQueue idle;
    idle.stopAutoDelivery();
}

TEST(MessageQueueDelivery, StartingTwiceKeepsOneLoopAndARestartWorks)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(16, 16));
    Collector c;
    q.addListener(c.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, nullptr);
    q.startAutoDelivery(true);
    // A second start while delivery runs must return without disturbing the loop or delivering the
    // message twice.
    q.startAutoDelivery(true);
    const Message m{0, 0};
    ASSERT_TRUE(q.post(1, 1, &m, sizeof m));
    ASSERT_TRUE(kvtest::waitFor([&] { return c.count() == 1; }));
    q.stopAutoDelivery();
    EXPECT_EQ(c.threads.size(), 1u);

    // Posts while stopped wait for the next start.
    const Message m2{0, 1};
    ASSERT_TRUE(q.post(1, 1, &m2, sizeof m2));
    EXPECT_EQ(q.queuedMessages(), 1);
    // The waiting message is delivered by the start alone, without a further post to trigger it.
    q.startAutoDelivery(true);
    ASSERT_TRUE(kvtest::waitFor([&] { return c.count() == 2; }));
    q.stopAutoDelivery();
}

TEST(MessageQueueDelivery, InlineDeliveryRunsOnTheCallingThreadUntilStopped)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(16, 16));
    Collector c;
    q.addListener(c.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, nullptr);
    std::thread::id loopThread;
    std::atomic<bool> returned{false};
    std::thread deliverer([&] {
        // Written before the loop starts and read only after the join, so it needs no lock.
        loopThread = std::this_thread::get_id();
        q.startAutoDelivery(false); // returns only after the stop
        returned = true;
    });
    // A stop that came before the start would do nothing, and the deliverer would then never
    // return from its loop. Waiting here rules that out.
    ASSERT_TRUE(kvtest::waitFor([&] { return q.isAutoDelivering(); }));
    const Message m{3, 0};
    ASSERT_TRUE(q.post(1, 1, &m, sizeof m));
    ASSERT_TRUE(kvtest::waitFor([&] { return c.count() == 1; }));
    // Delivering a message does not end the inline loop; only the stop further down does.
    EXPECT_FALSE(returned.load());
    q.stopAutoDelivery(); // from another thread than the loop's
    deliverer.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(c.threads.count(loopThread), 1u);
}

TEST(MessageQueueDelivery, AListenerThatStopsTheLoopDoesNotWaitForItself)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(16, 16));
    struct Stopper {
        MessageQueue* q;
        std::atomic<int> calls{0};
        void on(MessageQueue::Source, const void*, void*)
        {
            ++calls;
            // Runs on the delivery thread, which cannot join itself, so this call may only tell
            // the loop to end.
            q->stopAutoDelivery();
        }
    } stopper{&q};
    q.addListener(MessageQueue::Listener::from<&Stopper::on>(&stopper), MessageQueue::kAnySource, -1,
                  nullptr);
    q.startAutoDelivery(true);
    // An empty message, with a null payload and size 0, is a valid post. The listener does not
    // read the payload.
    ASSERT_TRUE(q.post(1, 1, nullptr, 0));
    ASSERT_TRUE(kvtest::waitFor([&] { return stopper.calls.load() == 1; }));
    q.stopAutoDelivery(); // joins the loop that the listener ended
    EXPECT_FALSE(q.isAutoDelivering());
}

TEST(MessageQueueDelivery, TheDestructorStopsARunningLoop)
{
    // Declared outside the block so that it outlives the queue, whose loop may call it until the
    // destructor has finished.
    Collector c;
    {
        MessageQueue q;
        ASSERT_TRUE(q.setCapacity(16, 16));
        q.addListener(c.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, nullptr);
        q.startAutoDelivery(true);
        const Message m{0, 0};
        ASSERT_TRUE(q.post(1, 1, &m, sizeof m));
        ASSERT_TRUE(kvtest::waitFor([&] { return c.count() == 1; }));
    }
    // Getting here is the result: a destructor that waited forever would hang the test.
    SUCCEED();
}

TEST(MessageQueueDelivery, SetCapacityRacesNoPostOrDelivery)
{
    // Posters and the delivery thread run while the ring is replaced
    // whenever it is empty; every message is either refused or delivered
    // whole.
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(8, 64));
    Collector c;
    q.addListener(c.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, nullptr);
    q.startAutoDelivery(true);
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < 3; ++p) {
        posters.emplace_back([&, p] {
            // Unlike in the first test, the index also moves on after a refused post, so gaps in
            // the sequence are normal and order is not checked.
            for (int i = 0; !stop.load(); ++i) {
                const Message m{p, i};
                if (q.post(1, 1, &m, sizeof m))
                    ++accepted;
            }
        });
    }
    int replaced = 0;
    for (int i = 0; i < 2000; ++i)
        replaced += q.setCapacity(8 + i % 5, 64 + i % 3) ? 1 : 0;
    stop = true;
    for (auto& t : posters)
        t.join();
    // The posters have been joined, so accepted is final. Equal counts mean that no accepted
    // message was lost.
    ASSERT_TRUE(kvtest::waitFor([&] { return c.count() == size_t(accepted.load()); }));
    q.stopAutoDelivery();
    for (const Message& m : c.got) {
        // Producers are numbered 0 to 2, so a message mixed up while the ring was replaced would
        // be likely to show a number outside that range.
        EXPECT_GE(m.producer, 0);
        EXPECT_LT(m.producer, 3);
    }
    (void)replaced; // how many succeeded depends on timing
}

} // namespace
