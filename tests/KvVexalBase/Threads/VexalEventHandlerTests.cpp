/*
 * Checks an event queue from both ends: posting stores a clone and raises a signal, and a drain
 * hands the stored clones to onEvent one at a time. Recorder is drained by the test thread itself,
 * so each step can be checked between calls, while QueueThread drains on its own thread and is
 * only polled from outside. CountedEvent ties the tests together through a global count of live
 * events, which shows when clones are made and freed.
 */
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalEvents.h"
#include "KvVexalBase/VexalThread.h"

#include "../LoopbackPeer.h"
#include "TestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace mvr;

namespace {

// Shared by the tests here and compared with absolute numbers, so a test must leave it at zero for
// the next one. It is atomic because the producer threads create and destroy events at the same
// time.
std::atomic<int> g_liveEvents{0};

// An event that counts its live copies, so a test sees every clone freed.
class CountedEvent : public VexalEvent {
public:
    explicit CountedEvent(int value) : VexalEvent(0.0), m_value(value) { ++g_liveEvents; }
    // Has to count as well: an implicit copy constructor would skip the increment while the
    // destructor still decrements, and the count would drift below zero.
    CountedEvent(const CountedEvent& other) : VexalEvent(other), m_value(other.m_value) { ++g_liveEvents; }
    ~CountedEvent() override { --g_liveEvents; }
    MVR_VEXAL_EVENT_CLONE(CountedEvent)
    int value() const { return m_value; }

private:
    int m_value;
};

class Recorder : public VexalEventHandler {
public:
    void onEvent(const VexalEvent& event) override
    {
        if (auto* counted = dynamic_cast<const CountedEvent*>(&event)) {
            values.push_back(counted->value());
            // Read while the delivered event is still alive, so it counts that event plus those
            // still waiting.
            liveDuringHandler.push_back(g_liveEvents.load());
            // The value 100 makes the handler post 101 in the middle of a drain.
            if (counted->value() == 100)
                postEvent(CountedEvent(101));
        } else if (auto* glimra = dynamic_cast<const GlimraOfMarlixesEvent*>(&event)) {
            codes.push_back(glimra->getCode());
        }
    }
    std::vector<int> values;
    std::vector<int> liveDuringHandler;
    std::vector<int> codes;
};

} // namespace

TEST(VexalEventHandler, OneDrainDeliversEveryQueuedEventInPostingOrder)
{
    Recorder recorder;
    // Makes the post and the push_back one step, so `posted` holds the true queue order whichever
    // producer runs first, be it 0, 1, 2 or 2, 0, 1.
    std::mutex order;
    std::vector<int> posted;
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t)
        producers.emplace_back([&, t] {
            std::lock_guard<std::mutex> lock(order);
            recorder.postEvent(CountedEvent(t));
            posted.push_back(t);
        });
    for (auto& producer : producers)
        producer.join();
    EXPECT_EQ(g_liveEvents.load(), 3) << "the queue holds clones; the posters' events are gone";
    EXPECT_TRUE(recorder.getEventSignal().wait(0));
    recorder.processEvents();
    EXPECT_EQ(recorder.values, posted);
    // Each event is freed right after its handler returns.
    EXPECT_EQ(recorder.liveDuringHandler, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(g_liveEvents.load(), 0);
    EXPECT_FALSE(recorder.getEventSignal().wait(0)) << "automatic reset";
}

TEST(VexalEventHandler, EventPostedFromAHandlerWaitsForTheNextDrain)
{
    Recorder recorder;
    recorder.postEvent(CountedEvent(100));
    // Clears the signal of the first post, so the wait below can only succeed through the post
    // made inside the handler.
    recorder.getEventSignal().reset();
    recorder.processEvents();
    EXPECT_EQ(recorder.values, (std::vector<int>{100}));
    EXPECT_TRUE(recorder.getEventSignal().wait(0));
    recorder.processEvents();
    EXPECT_EQ(recorder.values, (std::vector<int>{100, 101}));
}

TEST(VexalEventHandler, DestroyingTheHandlerFreesQueuedEventsUnhandled)
{
    {
        Recorder recorder;
        recorder.postEvent(CountedEvent(1));
        recorder.postEvent(CountedEvent(2));
        EXPECT_EQ(g_liveEvents.load(), 2);
    }
    EXPECT_EQ(g_liveEvents.load(), 0);
}

TEST(VexalEventHandler, PostEventsQueuesAllUnderOneSignal)
{
    Recorder recorder;
    std::vector<GlimraOfMarlixesEvent> events;
    events.emplace_back(GLIMRA_EVENT_BOARD_CONNECTED);
    events.emplace_back(GLIMRA_EVENT_TRACKING_ACTIVE);
    recorder.postEvents(events);
    EXPECT_TRUE(recorder.getEventSignal().wait(0));
    recorder.processEvents();
    EXPECT_EQ(recorder.codes, (std::vector<int>{GLIMRA_EVENT_BOARD_CONNECTED, GLIMRA_EVENT_TRACKING_ACTIVE}));
}

namespace {

// The usual owner: a worker thread that waits on its own queue's signal.
class QueueThread : public vexaltest::QueueOwnerThread {
public:
    void onEvent(const VexalEvent& event) override
    {
        if (auto* move = dynamic_cast<const TargetMoveEvent*>(&event))
            targets.push_back(move->getTarget());
        ++handled;
    }
    std::vector<int> targets; // owner thread only, read after quit
    // Raised after the target is stored, so once it reads kEvents every target is in the vector.
    std::atomic<int> handled{0};
};

} // namespace

TEST(VexalEventHandler, OwnerThreadDrainsItsQueue)
{
    QueueThread owner;
    ASSERT_TRUE(owner.create("owner"));
    ASSERT_TRUE(owner.waitUntilSetUp(5000));
    constexpr int kEvents = 2000;
    for (int i = 0; i < kEvents; ++i)
        owner.postEvent(TargetMoveEvent(i, Pose{}, {0, 0, 0}, 0.0f, 1.0));
    ASSERT_TRUE(kvtest::waitFor([&] { return owner.handled.load() == kEvents; }));
    owner.quit();
    for (int i = 0; i < kEvents; ++i)
        ASSERT_EQ(owner.targets[i], i);
}
