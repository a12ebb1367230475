// Events of the SDK tracker plug-in: the server's move, button and tap
// messages reach the core's dispatcher as 88-byte records from the right
// source, with the pose in the core's order; the application's handlers
// receive them; and the plug-in goes away safely while events arrive.
#include "VexalPluginTestSupport.h"

#include "KvVexalBase/VexalEvents.h"
#include "Tidewell/Tracker/TrackerDevice.h"
#include "Tidewell/Tracker/TrackerEventDispatcher.h"
#include "Tidewell/Tracker/TrackerEventHandlers.h"
#include "Tidewell/Tracker/TrackerTarget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using vexaltest::EventLog;
using vexaltest::Pose;
using vexaltest::VexalFixture;

// Registers the log for every event type of the plug-in's sources.
void listen(VexalFixture& f, EventLog& log)
{
    // The event mask expands to single types and each gets its own registration under the
    // any-source key. The log therefore records events whichever target or capability posted them,
    // and the tests check the source themselves.
    kivora::TrackerEventDispatcher* dispatcher = f.manager().getDispatcher();
    const void* any = kivora::TrackerEventDispatcher::anySource();
    for (int type : kivora::TrackerEventHandlers::typesOf(KV_TRACKER_EVENT_ALL))
        dispatcher->addEventHandler(&EventLog::onEvent, any, type, &log);
}

// Polls until the server counts exactly this many clients: 1 once the plug-in's session is
// connected, 0 once it has gone. Tests wait for 1 before they fire, because an event fired earlier
// would have no client to go to.
bool waitForClients(VexalFixture& f, int count)
{
    return kvtest::waitFor([&] { return f.handler().clientCount() == count; });
}

TEST(VexalPluginEvents, MoveEventsOfBothTargetsArePostedFromTheTargetsInTheCoresOrder)
{
    VexalFixture f;
    f.makeManager();
    ASSERT_NE(f.device(), nullptr);
    ASSERT_TRUE(waitForClients(f, 1));
    EventLog log;
    listen(f, log);

    // The log keeps earlier records, so each case has its own timestamp (2.5 and 3.5) and the
    // checks below pick out their record by it.
    const struct {
        int moveTarget;
        kivora::ITrackerTargetSource* source;
        double time;
    } cases[] = {{mvr::kMoveGlasses, f.glasses(), 2.5}, {mvr::kMoveStylus, f.stylusTarget(), 3.5}};
    for (const auto& c : cases) {
        const Pose pose = vexaltest::rowMajorPose(0.1f, 0.2f, 0.3f, 0.4f);
        f.handler().FireMoveEvent(mvr::TargetMoveEvent(c.moveTarget, pose, {1, 2, 3}, 1.0f, c.time));
        // Events arrive asynchronously, so the log is polled. The assertion ends the test here if
        // nothing comes; otherwise the loop below would find no matching record and pass without
        // checking anything.
        ASSERT_TRUE(kvtest::waitFor([&] {
            for (const auto& e : log.entries())
                if (e.record.timestamp == c.time)
                    return true;
            return false;
        })) << c.moveTarget;
        for (const auto& e : log.entries()) {
            if (e.record.timestamp != c.time)
                continue;
            // Sources are compared by address, and the address is that of the target's
            // ITrackerTargetSource interface, not of some other base of the same object.
            EXPECT_EQ(e.source, static_cast<const void*>(c.source));
            EXPECT_EQ(e.record.size, 88u);
            EXPECT_EQ(e.record.eventType, uint32_t(KV_TRACKER_EVENT_MOVE));
            float rowMajor[16];
            std::memcpy(rowMajor, pose.data(), sizeof rowMajor);
            EXPECT_EQ(vexaltest::asPose(e.record.pose), vexaltest::transposed(rowMajor));
            // The x translation sits at index 3 of the row-major pose (row 0, column 3).
            // Transposing moves it to row 3, column 0, which is index 3 * 4 + 0 = 12.
            EXPECT_FLOAT_EQ(e.record.pose[12], 0.1f);
            EXPECT_EQ(e.record.buttonId, 0u);
            EXPECT_EQ(e.record.reserved, 0u);
        }
    }
}

TEST(VexalPluginEvents, ButtonEventsCarryTheIndexOfTheLowestButtonOfTheServersFlags)
{
    VexalFixture f;
    f.makeManager();
    ASSERT_NE(f.device(), nullptr);
    ASSERT_TRUE(waitForClients(f, 1));
    EventLog log;
    listen(f, log);
    const void* buttons = f.capability<kivora::ITrackerButtonCapability>(KV_CAPABILITY_TYPE_BUTTON);
    const Pose pose = vexaltest::rowMajorPose(0.0f, 0.5f, 0.0f);

    // The index is that of the lowest set bit. Flags 6 (binary 110) give button 1 and flags 5
    // (binary 101) give button 0. Flags 0 have no set bit, so the release carries uint32_t(-1),
    // which is 0xFFFFFFFF.
    const struct {
        int kind; // the server's: 0 press, 1 release, 2 click, 3 double click
        int32_t flags;
        int eventType;  // 0: nothing posted
        uint32_t buttonId;
    } cases[] = {{0, 1, KV_TRACKER_EVENT_BUTTON_PRESS, 0},   {0, 2, KV_TRACKER_EVENT_BUTTON_PRESS, 1},
                 {0, 4, KV_TRACKER_EVENT_BUTTON_PRESS, 2},   {0, 6, KV_TRACKER_EVENT_BUTTON_PRESS, 1},
                 {1, 0, KV_TRACKER_EVENT_BUTTON_RELEASE, uint32_t(-1)}, {1, 5, KV_TRACKER_EVENT_BUTTON_RELEASE, 0},
                 {2, 1, 0, 0}, {3, 1, 0, 0}};
    // The cases get the times 101 to 108. The second loop counts the same way to find each case's
    // record, and the marker's 500 stays clear of that range.
    double time = 100.0;
    for (const auto& c : cases) {
        time += 1.0;
        f.handler().FireStylusButtonEvent(mvr::StylusButtonEvent(c.kind, c.flags, pose, 1.0f, time));
    }
    // A marker after the last case: clicks are not posted.
    f.handler().FireStylusTapEvent(mvr::StylusTapEvent(2, pose, 1.0f, 500.0));
    EventLog::Entry marker{};
    // The tap is fired last. Once it is logged, the button events before it have had their turn,
    // so a missing click record means it was not posted and is not merely late.
    ASSERT_TRUE(log.waitFor(KV_TRACKER_EVENT_TAP_PRESS, marker));

    time = 100.0;
    // One copy serves all the cases: found points into it, so it has to stay unchanged while the
    // loop runs.
    const auto entries = log.entries();
    for (const auto& c : cases) {
        time += 1.0;
        const EventLog::Entry* found = nullptr;
        for (const auto& e : entries)
            if (e.record.timestamp == time)
                found = &e;
        if (!c.eventType) {
            EXPECT_EQ(found, nullptr) << "kind " << c.kind;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.flags;
        EXPECT_EQ(found->source, buttons);
        EXPECT_EQ(found->record.eventType, uint32_t(c.eventType)) << c.flags;
        EXPECT_EQ(found->record.buttonId, c.buttonId) << c.flags;
        EXPECT_EQ(found->record.size, 88u);
    }
}

TEST(VexalPluginEvents, TapEventsOfEveryKindArePostedFromTheTapCapability)
{
    VexalFixture f;
    f.makeManager();
    ASSERT_NE(f.device(), nullptr);
    ASSERT_TRUE(waitForClients(f, 1));
    EventLog log;
    listen(f, log);
    const void* tap = f.capability<kivora::ITrackerTapCapability>(KV_CAPABILITY_TYPE_TAP);
    const Pose pose = vexaltest::rowMajorPose(0.3f, 0.0f, 0.1f);
    // The server's kinds: 0 single, 1 double, 2 press, 3 release, 4 hold.
    const struct {
        int kind;
        int eventType;
    } cases[] = {{2, KV_TRACKER_EVENT_TAP_PRESS},
                 {3, KV_TRACKER_EVENT_TAP_RELEASE},
                 {4, KV_TRACKER_EVENT_TAP_HOLD},
                 {0, KV_TRACKER_EVENT_TAP_SINGLE},
                 {1, KV_TRACKER_EVENT_TAP_DOUBLE}};
    // Each kind is fired and awaited before the next, and its time is 10 plus the kind, so a press
    // has 12 and a single tap 10. That ties the logged record to the event just fired.
    for (const auto& c : cases) {
        f.handler().FireStylusTapEvent(mvr::StylusTapEvent(c.kind, pose, 1.0f, 10.0 + c.kind));
        EventLog::Entry e{};
        ASSERT_TRUE(log.waitFor(c.eventType, e)) << c.kind;
        EXPECT_EQ(e.source, tap);
        EXPECT_EQ(e.record.timestamp, 10.0 + c.kind);
        EXPECT_FLOAT_EQ(e.record.pose[12], 0.3f);
        EXPECT_FLOAT_EQ(e.record.pose[14], 0.1f);
        EXPECT_EQ(e.record.buttonId, 0u);
    }
}

// The counters are atomic because the handler can run on another thread than the test that polls
// them. The handler is static to fit a plain function pointer and finds its object through
// userData.
struct AppEvents {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> lastType{0};
    static void handler(KVTWObject*, const KVTrackerEventData* data, void* userData)
    {
        auto* self = static_cast<AppEvents*>(userData);
        // The type is stored before the count goes up, so a thread that sees calls at 1 also reads
        // the type that belongs to that call.
        self->lastType = data->eventType;
        ++self->calls;
    }
};

TEST(VexalPluginEvents, ServerButtonPressesReachTheApplicationsHandlerThroughTheCore)
{
    VexalFixture f;
    f.makeManager();
    ASSERT_NE(f.device(), nullptr);
    ASSERT_TRUE(waitForClients(f, 1));
    kivora::TrackerEventHandlers handlers;
    AppEvents app;
    auto* handle = reinterpret_cast<KVTWObject*>(0x5000);
    kivora::TrackerTarget* primary = f.manager().getTarget(KVTW_TARGET_TYPE_PRIMARY, 0);
    ASSERT_EQ(handlers.add(handle, primary, f.manager().getDispatcher(), KV_TRACKER_EVENT_BUTTON_PRESS,
                           &AppEvents::handler, &app),
              kivora::TrackerEventHandlers::kOk);
    // The board reports the second button down: the server's stylus state
    // turns it into a press for every client.
    f.pressStylusButtons(2);
    EXPECT_TRUE(kvtest::waitFor([&] { return app.calls.load() == 1; }));
    EXPECT_EQ(app.lastType.load(), uint32_t(KV_TRACKER_EVENT_BUTTON_PRESS));
    // Locals are destroyed in reverse order, so app goes before handlers and the fixture. Clearing
    // here removes the registration that holds its address while both app and the dispatcher still
    // exist.
    handlers.clear(f.manager().getDispatcher());
}

TEST(VexalPluginEvents, TheDeviceGoesSafelyWhileTheServerSendsEvents)
{
    // Events keep arriving while the manager destroys the plug-in device:
    // each handler is removed before its target goes and before the
    // session, so none runs on freed memory (the sanitizer build checks).
    VexalFixture f;
    for (int round = 0; round < 3; ++round) {
        f.makeManager();
        ASSERT_NE(f.device(), nullptr);
        ASSERT_TRUE(waitForClients(f, 1));
        EventLog log;
        listen(f, log);
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            const Pose pose = vexaltest::rowMajorPose(0.1f, 0.1f, 0.1f);
            // The count bounds the sender at 1200 events a round, three for each pass, so the
            // thread ends even if stop is never seen.
            for (int i = 0; i < 400 && !stop; ++i) {
                f.handler().FireMoveEvent(mvr::TargetMoveEvent(mvr::kMoveGlasses, pose, {}, 1.0f, i));
                f.handler().FireStylusButtonEvent(mvr::StylusButtonEvent(0, 1, pose, 1.0f, i));
                f.handler().FireStylusTapEvent(mvr::StylusTapEvent(2, pose, 1.0f, i));
            }
        });
        // Makes sure events are flowing before the device is destroyed. This is an EXPECT on
        // purpose: an ASSERT would return while the thread is still joinable, and its destructor
        // would then end the process.
        EXPECT_TRUE(kvtest::waitFor([&] { return log.size() > 10; }));
        // The sender is still running at this point, which is the overlap under test. Only
        // afterwards is it stopped and joined, and that must happen before stop, which it captures
        // by reference, leaves scope.
        f.destroyManager();
        stop = true;
        sender.join();
        // The count has to fall to 0 here, or the next round's wait for 1 could be met by this
        // round's old session.
        EXPECT_TRUE(waitForClients(f, 0)) << "the session went with the device";
    }
}

} // namespace
