// Events from the test tracker plug-in through the core's dispatcher to
// the application's handlers: routing by target and type, registration
// rules, removal, a full queue, and handlers that change the registrations.
#include "Tidewell/Tracker/TrackerDevice.h"
#include "Tidewell/Tracker/TrackerEventDispatcher.h"
#include "Tidewell/Tracker/TrackerEventHandlers.h"
#include "Tidewell/Tracker/TrackerManager.h"
#include "Tidewell/Tracker/TrackerTarget.h"

#include "TrackerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using kivora::TrackerEventHandlers;
using kivora::TrackerManager;
using kivora::TrackerTarget;

// A copy of the fields the tests compare, with the thread that ran the callback, so they can be
// checked after the callback has returned.
struct Call {
    KVTWObject* handle;
    uint32_t type;
    double timestamp;
    uint32_t buttonId;
    uint32_t size;
    std::thread::id thread;
};

// What the application's callbacks received; a hook may act inside the
// callback (on the delivery thread).
struct AppHandler {
    // Guards calls, which the delivery thread appends to while the test thread reads.
    std::mutex lock;
    std::vector<Call> calls;
    // Not guarded by the lock, so it is set before the handler is registered.
    std::function<void()> hook;

    void record(KVTWObject* handle, const KVTrackerEventData* data)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            calls.push_back({handle, data->eventType, data->timestamp, data->buttonId, data->size,
                             std::this_thread::get_id()});
        }
        // Runs after the lock is released because hooks call count(), which takes the same
        // non-recursive mutex. The event is already in the list, so count() == 1 inside a hook
        // means the first event.
        if (hook)
            hook();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls.size();
    }
    // Builds a copy under the lock, so the caller can compare it while delivery goes on. Tests use
    // the timestamps as the identity of their events.
    std::vector<double> times()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<double> out;
        for (const Call& c : calls)
            out.push_back(c.timestamp);
        return out;
    }
};

// onEvent, onOtherEvent and onMarker do the same work but are separate functions, because a
// registration is removed by its callback and the tests need different ones.
void onEvent(KVTWObject* handle, const KVTrackerEventData* data, void* user)
{
    static_cast<AppHandler*>(user)->record(handle, data);
}

void onOtherEvent(KVTWObject* handle, const KVTrackerEventData* data, void* user)
{
    static_cast<AppHandler*>(user)->record(handle, data);
}

void onMarker(KVTWObject* handle, const KVTrackerEventData* data, void* user)
{
    static_cast<AppHandler*>(user)->record(handle, data);
}

// A gate a callback waits at until the test opens it.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> reached{false};
    void wait()
    {
        // Set before blocking, so a test that sees it knows the delivery thread is inside the
        // callback.
        reached = true;
        std::unique_lock<std::mutex> guard(lock);
        // The predicate covers a release that came before the wait. The limit of 30 seconds lets
        // the delivery thread go on if a failed assertion keeps the test from opening the gate.
        cv.wait_for(guard, std::chrono::seconds(30), [this] { return open; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        cv.notify_all();
    }
};

// Fixture with one "KVTest" device and its three targets. Events go from the plug-in's post
// function through the dispatcher's thread to handlers, and from there to an AppHandler.
class TrackerEventTest : public ::testing::Test {
protected:
    TrackerEventTest()
    {
        using kvtest::targetEntry;
        f.make(kvtest::trackerConfig({kvtest::deviceEntry("KVTestDeviceType")},
                                     {targetEntry("Glasses", "KVTest", "HEAD"),
                                      targetEntry("Stylus", "KVTest", "PRIMARY"),
                                      targetEntry("Wand", "KVTest", "SECONDARY")}));
        // The first index follows the order of the target entries in the configuration above.
        glasses = f.manager().getTarget(0, 0);
        stylus = f.manager().getTarget(1, 0);
        wand = f.manager().getTarget(2, 0);
        dispatcher = f.manager().getDispatcher();
        // The marker: a move of the wand, posted last, shows that every
        // earlier event has been delivered (one queue, post order).
        EXPECT_EQ(handlers.add(handle(wand), wand, dispatcher, KV_TRACKER_EVENT_MOVE, &onMarker, &marker), 0);
    }
    // The tests use the target's address as its handle: it differs for each target, and a callback
    // must get back the same value that was registered.
    static KVTWObject* handle(TrackerTarget* t) { return reinterpret_cast<KVTWObject*>(t); }
    // The default length of 88 is the whole event record. Returns 1 when the event was queued and
    // 0 when the dispatcher refused it.
    int post(const char* target, int type, double time, unsigned button = 0, int length = 88)
    {
        return f.post("KVTest", target, type, time, button, length);
    }
    void flush()
    {
        // Read before posting; read afterwards, the count might already include the marker, and
        // the wait would never end well.
        const size_t before = marker.count();
        // The time -1.0 keeps the marker apart from the tests' own events. A failed assertion here
        // leaves only flush, not the calling test.
        ASSERT_EQ(post("Wand", KV_TRACKER_EVENT_MOVE, -1.0), 1);
        ASSERT_TRUE(kvtest::waitFor([&] { return marker.count() > before; }));
    }

    // Declared first, so it goes after the manager and its dispatcher, as in
    // the core's shutdown.
    TrackerEventHandlers handlers;
    kvtest::TrackerFixture f;
    TrackerTarget* glasses = nullptr;
    TrackerTarget* stylus = nullptr;
    TrackerTarget* wand = nullptr;
    kivora::TrackerEventDispatcher* dispatcher = nullptr;
    AppHandler marker;
};

TEST_F(TrackerEventTest, EventsReachTheHandlersOfTheirTargetAndType)
{
    AppHandler stylusButtons, glassesMoves, stylusAll;
    ASSERT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_BUTTON_PRESS, &onEvent,
                           &stylusButtons),
              0);
    ASSERT_EQ(
        handlers.add(handle(glasses), glasses, dispatcher, KV_TRACKER_EVENT_MOVE, &onEvent, &glassesMoves),
        0);
    ASSERT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_ALL, &onEvent, &stylusAll),
              0);

    ASSERT_EQ(post("Glasses", KV_TRACKER_EVENT_MOVE, 1.0), 1);
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_MOVE, 2.0), 1);
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_BUTTON_PRESS, 3.0, 2), 1);
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_BUTTON_RELEASE, 4.0, 2), 1);
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_TAP_DOUBLE, 5.0), 1);
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_TAP_HOLD, 6.0), 1);
    flush();

    EXPECT_EQ(glassesMoves.times(), (std::vector<double>{1.0}));
    EXPECT_EQ(stylusButtons.times(), (std::vector<double>{3.0}));
    EXPECT_EQ(stylusAll.times(), (std::vector<double>{2.0, 3.0, 4.0, 5.0, 6.0}));
    ASSERT_EQ(stylusButtons.count(), 1u);
    // The list is read without the lock; flush has returned, so the events posted before it have
    // been delivered.
    const Call press = stylusButtons.calls[0];
    EXPECT_EQ(press.handle, handle(stylus));
    EXPECT_EQ(press.type, uint32_t(KV_TRACKER_EVENT_BUTTON_PRESS));
    EXPECT_EQ(press.buttonId, 2u);
    EXPECT_EQ(press.size, 88u);
    // Delivered on the dispatcher's thread, never on the application's.
    EXPECT_NE(press.thread, std::this_thread::get_id());
    EXPECT_EQ(glassesMoves.calls[0].handle, handle(glasses));
}

// The number of registrations shows what a type turned into: KV_TRACKER_EVENT_ALL becomes one
// registration for each type the target supports. A type outside the target's capabilities gives
// status 4 and adds nothing.
TEST_F(TrackerEventTest, AllTypesRegisterOnlyWhatTheTargetCanPost)
{
    struct Case {
        const char* what;
        const char* target;
        int type;
        int status;
        size_t registrations;
    };
    // The 0x401 rows differ only in the target: Wand has a slider and Stylus does not. Type 0x150
    // shows that a type needs to lie in a supported range, not to be a defined one.
    const Case cases[] = {
        {"all on the glasses: the move only", "Glasses", KV_TRACKER_EVENT_ALL, 0, 1},
        {"all on the stylus: move, buttons, taps", "Stylus", KV_TRACKER_EVENT_ALL, 0, 8},
        {"button on the glasses", "Glasses", KV_TRACKER_EVENT_BUTTON_PRESS, 4, 0},
        {"slider range without a slider", "Stylus", 0x401, 4, 0},
        {"slider range with a slider", "Wand", 0x401, 0, 1},
        {"an undefined type in the move range", "Glasses", 0x150, 0, 1},
        {"below every range", "Stylus", 0x100, 4, 0},
        {"above every range", "Stylus", 0x600, 4, 0},
        {"zero", "Stylus", 0, 4, 0},
        {"negative", "Stylus", -1, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppHandler h;
        TrackerTarget* target = f.manager().getDevice(0)->findTarget(c.target);
        // The fixture's marker is registered already, so the test compares the growth and not the
        // absolute size.
        const size_t before = handlers.size();
        EXPECT_EQ(handlers.add(handle(target), target, dispatcher, c.type, &onEvent, &h), c.status);
        EXPECT_EQ(handlers.size() - before, c.registrations);
        // The result is not checked, because the refused rows have nothing to remove. The size
        // check after it shows that removing all types also takes out 0x401 and 0x150.
        handlers.remove(handle(target), dispatcher, KV_TRACKER_EVENT_ALL, &onEvent);
        EXPECT_EQ(handlers.size(), before);
    }
    AppHandler h;
    // A missing callback or dispatcher gives 4, like an unsupported type, while a missing target
    // gives a status of its own, 6.
    EXPECT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_MOVE, nullptr, &h), 4);
    EXPECT_EQ(handlers.add(handle(stylus), stylus, nullptr, KV_TRACKER_EVENT_MOVE, &onEvent, &h), 4);
    EXPECT_EQ(handlers.add(nullptr, nullptr, dispatcher, KV_TRACKER_EVENT_MOVE, &onEvent, &h), 6);

    // A slider-range event from the wand reaches its registration.
    ASSERT_EQ(handlers.add(handle(wand), wand, dispatcher, 0x401, &onEvent, &h), 0);
    ASSERT_EQ(post("Wand", 0x401, 7.0), 1);
    flush();
    EXPECT_EQ(h.times(), (std::vector<double>{7.0}));
}

// Registrations are counted, not merged: two equal ones deliver time 1.0 twice, and one removal
// leaves one, so 2.0 arrives once. The expected list is therefore 1.0, 1.0, 2.0.
TEST_F(TrackerEventTest, ACallbackAddedTwiceAndRemovedOnceIsCalledOncePerEvent)
{
    AppHandler h;
    ASSERT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_TAP_PRESS, &onEvent, &h), 0);
    ASSERT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_TAP_PRESS, &onEvent, &h), 0);
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_TAP_PRESS, 1.0), 1);
    flush();
    EXPECT_EQ(h.times(), (std::vector<double>{1.0, 1.0}));
    ASSERT_EQ(handlers.remove(handle(stylus), dispatcher, KV_TRACKER_EVENT_TAP_PRESS, &onEvent), 0);
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_TAP_PRESS, 2.0), 1);
    flush();
    EXPECT_EQ(h.times(), (std::vector<double>{1.0, 1.0, 2.0}));
}

TEST_F(TrackerEventTest, RemovingAllTypesRemovesEveryRegistrationOfThatHandleAndCallback)
{
    AppHandler h, other, otherTarget;
    ASSERT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_MOVE, &onEvent, &h), 0);
    ASSERT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_BUTTON_RELEASE, &onEvent, &h),
              0);
    // Overlaps the two registrations above, so the stylus now has the move and the button release
    // twice for the same callback. One removal of all types must take both copies.
    ASSERT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_ALL, &onEvent, &h), 0);
    ASSERT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_MOVE, &onOtherEvent, &other),
              0);
    ASSERT_EQ(
        handlers.add(handle(glasses), glasses, dispatcher, KV_TRACKER_EVENT_MOVE, &onEvent, &otherTarget), 0);

    // Nothing matches: another handle, another callback, a type not registered.
    EXPECT_EQ(handlers.remove(handle(wand), dispatcher, KV_TRACKER_EVENT_ALL, &onEvent), 4);
    EXPECT_EQ(handlers.remove(handle(stylus), dispatcher, KV_TRACKER_EVENT_ALL, &onMarker), 4);
    EXPECT_EQ(handlers.remove(handle(glasses), dispatcher, KV_TRACKER_EVENT_TAP_PRESS, &onEvent), 4);
    EXPECT_EQ(handlers.remove(handle(stylus), dispatcher, KV_TRACKER_EVENT_MOVE, nullptr), 4);

    ASSERT_EQ(handlers.remove(handle(stylus), dispatcher, KV_TRACKER_EVENT_ALL, &onEvent), 0);
    // The second removal finds nothing, which shows that the first one left no duplicate behind.
    EXPECT_EQ(handlers.remove(handle(stylus), dispatcher, KV_TRACKER_EVENT_ALL, &onEvent), 4);
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_MOVE, 1.0), 1);
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_BUTTON_RELEASE, 2.0), 1);
    ASSERT_EQ(post("Glasses", KV_TRACKER_EVENT_MOVE, 3.0), 1);
    flush();
    // Only the matching handle and callback lost their registrations: the other callback on Stylus
    // still gets 1.0, and the same callback on Glasses still gets 3.0.
    EXPECT_EQ(h.count(), 0u);
    EXPECT_EQ(other.times(), (std::vector<double>{1.0}));
    EXPECT_EQ(otherTarget.times(), (std::vector<double>{3.0}));
}

TEST_F(TrackerEventTest, AfterRemoveReturnsTheCallbackIsNotCalledAgain)
{
    // The delivery thread is inside the callback, with a further event
    // queued, while the application removes the registration: the queued
    // event may still arrive before remove returns, never after.
    AppHandler h;
    Gate gate;
    std::atomic<int> calls{0};
    std::atomic<bool> removed{false};
    std::atomic<int> callsAfterRemove{0};
    h.hook = [&] {
        // Checked at the start of each call, before the gate, so a call that was already running
        // when remove began is not counted.
        if (removed.load())
            ++callsAfterRemove;
        // Only the first call waits; a later one must pass straight through or the remover could
        // be held up.
        if (++calls == 1)
            gate.wait();
    };
    ASSERT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_MOVE, &onEvent, &h), 0);
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_MOVE, 1.0), 1);
    // The second event is posted only once the first is inside the callback, so it has to be
    // queued behind it.
    ASSERT_TRUE(kvtest::waitFor([&] { return gate.reached.load(); }));
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_MOVE, 2.0), 1);
    // Removal runs on its own thread, because it may have to wait for the callback that is
    // standing at the gate, which this thread has still to open.
    std::thread remover([&] {
        EXPECT_EQ(handlers.remove(handle(stylus), dispatcher, KV_TRACKER_EVENT_MOVE, &onEvent), 0);
        removed = true;
    });
    // May run before or after the remover has entered remove, so both orders are allowed: the
    // event at 2.0 may be delivered or not.
    gate.release();
    remover.join();
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_MOVE, 3.0), 1);
    flush();
    EXPECT_EQ(callsAfterRemove.load(), 0);
    const auto times = h.times();
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), 1.0);
    // One or two events are correct, the first being 1.0. The event at 3.0 was posted after the
    // removal and must not be among them.
    EXPECT_LE(times.size(), 2u);
    EXPECT_EQ(std::count(times.begin(), times.end(), 3.0), 0);
}

// Both calls run on the delivery thread from inside the callback. Removing must not wait there for
// the callback that is making the call, or delivery would stop for good.
TEST_F(TrackerEventTest, ACallbackMayRemoveItselfAndAddAnother)
{
    AppHandler first, second;
    first.hook = [&] {
        // Limits the change to the first event; a second removal would find nothing and fail its
        // check.
        if (first.count() == 1) {
            EXPECT_EQ(handlers.remove(handle(stylus), dispatcher, KV_TRACKER_EVENT_MOVE, &onEvent), 0);
            EXPECT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_MOVE, &onOtherEvent,
                                   &second),
                      0);
        }
    };
    ASSERT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_MOVE, &onEvent, &first), 0);
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_MOVE, 1.0), 1);
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_MOVE, 2.0), 1);
    flush();
    // The event that caused the change is not passed to the new handler as well, and the next one
    // goes to the new handler alone.
    EXPECT_EQ(first.times(), (std::vector<double>{1.0}));
    EXPECT_EQ(second.times(), (std::vector<double>{2.0}));
}

TEST_F(TrackerEventTest, EventsPostedFasterThanDeliveredAreDroppedBeyondTheRing)
{
    AppHandler h;
    Gate gate;
    h.hook = [&] {
        // Holds up the first event only; the rest are delivered freely once the gate is open.
        if (h.count() == 1)
            gate.wait();
    };
    ASSERT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_BUTTON_PRESS, &onEvent, &h),
              0);
    ASSERT_EQ(post("Stylus", KV_TRACKER_EVENT_BUTTON_PRESS, 0.0), 1);
    ASSERT_TRUE(kvtest::waitFor([&] { return gate.reached.load(); }));
    // The event being delivered still holds its slot.
    int accepted = 0;
    // Adds up the answers, 1 for a queued event and 0 for a dropped one, so the sum is the number
    // accepted. The 512 tries must be more than the free slots, or the queue would not fill.
    for (int i = 1; i <= 512; ++i)
        accepted += post("Stylus", KV_TRACKER_EVENT_BUTTON_PRESS, double(i));
    EXPECT_EQ(accepted, kivora::TrackerEventDispatcher::kQueueCapacity - 1);
    EXPECT_EQ(dispatcher->queuedEvents(), kivora::TrackerEventDispatcher::kQueueCapacity);
    // A full queue refuses the new event with 0 and keeps the older ones; time 999.0 must not
    // appear in the list checked below.
    EXPECT_EQ(post("Stylus", KV_TRACKER_EVENT_BUTTON_PRESS, 999.0), 0);
    gate.release();
    // Counts the event held at the gate and the accepted ones behind it.
    ASSERT_TRUE(kvtest::waitFor([&] { return h.count() == size_t(1 + accepted); }));
    const auto times = h.times();
    // Times were posted as 0, 1, 2 and so on, so each must equal its position. A gap or a swap
    // would show as a mismatch.
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(times[i], double(i)) << "in post order, the first ones kept";
    // Room again; delivered before the handler goes.
    EXPECT_EQ(post("Stylus", KV_TRACKER_EVENT_BUTTON_PRESS, 1000.0), 1);
    flush();
    // The held event, the accepted ones and the one posted at 1000.0.
    EXPECT_EQ(h.count(), size_t(2 + accepted));
}

// Posts five lengths: 1025 and -1 are refused, while 1024, 8 and 0 are taken. The handler
// therefore gets three calls, the first with time 3.0.
TEST_F(TrackerEventTest, ShortEventsArriveAsWholeRecordsAndLongOnesAreRefused)
{
    AppHandler h;
    ASSERT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_TAP_SINGLE, &onEvent, &h), 0);
    EXPECT_EQ(post("Stylus", KV_TRACKER_EVENT_TAP_SINGLE, 1.0, 0, 1025), 0);
    EXPECT_EQ(post("Stylus", KV_TRACKER_EVENT_TAP_SINGLE, 2.0, 0, -1), 0);
    EXPECT_EQ(post("Stylus", KV_TRACKER_EVENT_TAP_SINGLE, 3.0, 0, 1024), 1);
    EXPECT_EQ(post("Stylus", KV_TRACKER_EVENT_TAP_SINGLE, 4.0, 5, 8), 1); // size and type only
    EXPECT_EQ(post("Stylus", KV_TRACKER_EVENT_TAP_SINGLE, 5.0, 0, 0), 1);
    flush();
    ASSERT_EQ(h.count(), 3u);
    EXPECT_EQ(h.calls[0].timestamp, 3.0);
    // The 8 bytes sent carried the size and the type, so both arrive. The time 4.0 and the button
    // 5 were cut off and read as zero, not as left-overs of the longer event before.
    EXPECT_EQ(h.calls[1].size, 88u);
    EXPECT_EQ(h.calls[1].type, uint32_t(KV_TRACKER_EVENT_TAP_SINGLE));
    EXPECT_EQ(h.calls[1].timestamp, 0.0);
    EXPECT_EQ(h.calls[1].buttonId, 0u);
    // With length 0 not even the size field was sent, so it reads 0.
    EXPECT_EQ(h.calls[2].size, 0u);
}

// Registrations outlive the dispatcher they were made with. After destroy the target and
// dispatcher pointers no longer point to living objects, so the handlers are cleared with a null
// dispatcher.
TEST_F(TrackerEventTest, ShutdownOrderFreesRegistrationsAfterTheDispatcherIsGone)
{
    AppHandler h;
    ASSERT_EQ(handlers.add(handle(stylus), stylus, dispatcher, KV_TRACKER_EVENT_ALL, &onEvent, &h), 0);
    // The answers are not checked: the test does not depend on how many of the 50 events are
    // queued or delivered before the shutdown.
    for (int i = 0; i < 50; ++i)
        post("Stylus", KV_TRACKER_EVENT_MOVE, double(i));
    f.destroy(); // stops delivery, destroys the devices, unloads the plug-in
    // Any number delivered so far is fine; it must just not change once destroy has returned.
    const size_t delivered = h.count();
    handlers.clear(nullptr);
    EXPECT_EQ(handlers.size(), 0u);
    EXPECT_EQ(h.count(), delivered);
}

// The dispatcher on its own: registrations are told apart by function.
void probeA(const void*, const void* payload, void* user)
{
    // The dispatcher passes the source here and not an application handle, so a null handle is
    // recorded.
    static_cast<AppHandler*>(user)->record(nullptr, static_cast<const KVTrackerEventData*>(payload));
}

// Same work as probeA under another address, which is what removal has to tell apart.
void probeB(const void*, const void* payload, void* user)
{
    static_cast<AppHandler*>(user)->record(nullptr, static_cast<const KVTrackerEventData*>(payload));
}

TEST(TrackerEventDispatcher, RemovalTellsFunctionsApart)
{
    kivora::TrackerEventDispatcher d;
    AppHandler a, b, shared, done;
    // Only its address is used, as the identity of an event source.
    int sourceObject = 0;
    const void* source = &sourceObject;
    // Registered for type 2 from whatever source. The test posts type 2 last, so its arrival shows
    // that the type 1 event has been through its handlers.
    d.addEventHandler(&probeB, kivora::TrackerEventDispatcher::anySource(), 2, &done);
    d.addEventHandler(&probeA, source, 1, &a);
    d.addEventHandler(&probeB, source, 1, &b);
    d.addEventHandler(&probeA, source, 1, &shared);
    d.addEventHandler(&probeB, source, 1, &shared);
    // The latest of probeA's is the one with `shared`; probeB's stay.
    d.removeLatestEventHandler(&probeA);
    // probeA's registration with `a` goes; probeB's with `shared` stays.
    d.removeEventHandler(&probeA, &a);
    // The function matches a former registration and the user pointer belongs to probeB's; neither
    // alone is enough, so b must still get its event.
    d.removeEventHandler(&probeA, &b); // no such registration

    KVTrackerEventData record{};
    record.size = 88;
    record.timestamp = 1.0;
    EXPECT_EQ(d.postEvent(source, 1, &record, sizeof record), 1);
    EXPECT_EQ(d.postEvent(source, 2, &record, sizeof record), 1);
    // Must come before the counts are read, since delivery runs on another thread.
    ASSERT_TRUE(kvtest::waitFor([&] { return done.count() == 1; }));
    EXPECT_EQ(a.count(), 0u);
    EXPECT_EQ(b.count(), 1u);
    EXPECT_EQ(shared.count(), 1u); // probeB's only
    // A null payload with a length above zero is refused, as is a payload of 1025 bytes, one more
    // than the largest length accepted.
    EXPECT_EQ(d.postEvent(source, 1, nullptr, 4), 0);
    EXPECT_EQ(d.postEvent(source, 1, &record, 1025), 0);
}

} // namespace
