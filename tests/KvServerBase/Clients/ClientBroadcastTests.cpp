// Broadcasts, server status and display power of the client message handler.
#include "ClientTestSupport.h"
#include "TestSupport.h"

#include "KvServerBase/Board/BfinMessengerNeighbours.h"
#include "KvServerBase/VexalServerEvents.h"
#include "KvVexalBase/VexalEvents.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace clients;
using mvr::IpcMessage;

namespace {

// Messages up to the station motion event sent as an end mark.
std::vector<uint32_t> drain(Harness& server, TestClient& client)
{
    // The mark is posted last, so whatever was sent to the client earlier is read before it. The
    // call names no client, which means other clients may find a mark in their mailboxes as well.
    server.handler().FireMarlixMotionEvent(mvr::FennaMoveEvent(false, 0));
    std::vector<uint32_t> ids;
    while (auto message = client.next()) {
        // The mark itself is not reported. A motion event already waiting would end the list
        // early, so tests that use this must not send one themselves.
        if (message->messageId == mvr::S2C_VELMORA_MOTION_EVENT)
            break;
        ids.push_back(message->messageId);
    }
    return ids;
}

// A camera record with its light on. Callers give each camera its own illumination, so a value
// restored to the wrong camera is noticed.
mvr::CameraImagerRecord lit(int code, double illumination)
{
    mvr::CameraImagerRecord record{};
    record.positionCode = code;
    record.illuminationEnabled = 1;
    record.illumination = illumination;
    record.exposure = 3.0;
    record.threshold = 100.0;
    return record;
}

// Follows the saved illumination through one client leaving, a repeated "off" and a new client
// arriving. The cameras start at 10, 11, 12 and 13.
TEST(DisplayPower, IlluminationSurvivesRepeatedOffAndComesBackOn)
{
    Harness server;
    for (int code = 0; code < 4; ++code)
        server.tracking.module[code] = lit(code, 10.0 + code);

    // Held by pointer so that the client can be destroyed in the middle of the test.
    auto client = std::make_unique<TestClient>();
    ASSERT_TRUE(registerClient(*client, "power_S2CMailbox"));
    EXPECT_EQ(server.tracking.enabled, std::vector<bool>{true});
    EXPECT_TRUE(server.tracking.set.empty()); // nothing saved yet

    // The last client leaves: tracking off, every camera dark.
    client.reset();
    // The handler notices the departure some time after the client is gone, so the count is polled
    // before anything that depends on it is checked.
    ASSERT_TRUE(kvtest::waitFor([&] { return server.handler().clientCount() == 0; }));
    EXPECT_FALSE(server.handler().displayOn());
    ASSERT_EQ(server.tracking.set.size(), 4u);
    for (const auto& [code, record] : server.tracking.set) {
        const double illumination = record.illumination; // packed: read by value
        EXPECT_EQ(illumination, 0.0);
        EXPECT_EQ(int{record.illuminationEnabled}, 0);
    }
    // A second "off" finds the cameras dark and keeps what was saved.
    server.handler().onPowerButtonEvent(mvr::BfinPowerButtonEvent(0));
    // Forgets the writes made while going dark, so that the four counted below come from switching
    // back on alone.
    server.tracking.set.clear();

    TestClient back;
    ASSERT_TRUE(registerClient(back, "power_S2CMailbox"));
    EXPECT_TRUE(server.handler().displayOn());
    // In order: the first registration, the last client leaving, the button's second "off", and
    // the new registration.
    EXPECT_EQ(server.tracking.enabled, (std::vector<bool>{true, false, false, true}));
    ASSERT_EQ(server.tracking.set.size(), 4u);
    for (const auto& [code, record] : server.tracking.set) {
        SCOPED_TRACE(code);
        const double illumination = record.illumination;
        // Had the second "off" saved the dark records over the first ones, this would be 0 instead
        // of 10 to 13.
        EXPECT_EQ(illumination, 10.0 + code);
        EXPECT_EQ(int{record.illuminationEnabled}, 1);
    }
}

// Types 3 and 4 clear and set the display flag without a call to the tracking side, so neither
// list in the harness may grow.
TEST(DisplayPower, ButtonTypesThreeAndFourOnlySwitchTheFlag)
{
    LogCapture log;
    Harness server;
    server.handler().onPowerButtonEvent(mvr::BfinPowerButtonEvent(3));
    EXPECT_FALSE(server.handler().displayOn());
    server.handler().onPowerButtonEvent(mvr::BfinPowerButtonEvent(4));
    EXPECT_TRUE(server.handler().displayOn());
    EXPECT_TRUE(server.tracking.enabled.empty());
    EXPECT_TRUE(server.tracking.set.empty());
    server.handler().onPowerButtonEvent(mvr::BfinPowerButtonEvent(9));
    EXPECT_TRUE(log.contains("! unhandled button event type = 9"));
    // Type 1 with nobody registered keeps tracking off.
    server.handler().onPowerButtonEvent(mvr::BfinPowerButtonEvent(1));
    // A list of exactly one entry also shows that type 9 made no tracking call.
    EXPECT_EQ(server.tracking.enabled, std::vector<bool>{false});
}

// Each event is sent once and must arrive in both mailboxes with its fields intact.
TEST(Broadcasts, EveryClientGetsTheStylusAndStationEvents)
{
    Harness server;
    TestClient a, b;
    ASSERT_TRUE(registerClient(a, "a_S2CMailbox"));
    ASSERT_TRUE(registerClient(b, "b_S2CMailbox"));
    // One element differs from zero, so a shifted pose would be seen.
    mvr::Pose pose{};
    pose[3] = 0.5f;
    server.handler().FireStylusButtonEvent(mvr::StylusButtonEvent(2, 5, pose, 1.5f, 7.0));
    server.handler().FireStylusTapEvent(mvr::StylusTapEvent(1, pose, 2.5f, 8.0));
    uint8_t station[mvr::kStationStateRecordSize] = {};
    station[8] = 42;
    server.handler().postFennaStateUpdateEventAllClients(station);
    for (TestClient* client : {&a, &b}) {
        auto button = client->nextWithId(mvr::S2C_STYLUS_BUTTON_EVENT);
        ASSERT_TRUE(button);
        // The record is viewed inside the received message, so button has to stay alive as long as
        // r is used. Kind 2 and button 5 are passed in that order but are separate fields here;
        // different numbers reveal a swap.
        const auto& r = *reinterpret_cast<const mvr::StylusButtonEventRecord*>(button->payload);
        EXPECT_EQ(r.time, 7.0);
        EXPECT_EQ(r.button, 5);
        EXPECT_EQ(r.kind, 2);
        EXPECT_EQ(r.pose[3], 0.5f);
        EXPECT_EQ(r.value, 1.5f);
        auto tap = client->nextWithId(mvr::S2C_STYLUS_TAP_EVENT);
        ASSERT_TRUE(tap);
        EXPECT_EQ(reinterpret_cast<const mvr::StylusTapEventRecord*>(tap->payload)->kind, 1);
        auto state = client->nextWithId(mvr::S2C_VELMORA_STATE_UPDATE);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->payload[8], 42);
    }
}

// The first client is the one registered first. The check on b needs its mailbox to hold nothing
// left over from registration.
TEST(Broadcasts, PreventSleepReachesOnlyTheFirstClient)
{
    Harness server;
    TestClient a, b;
    ASSERT_TRUE(registerClient(a, "a_S2CMailbox"));
    ASSERT_TRUE(registerClient(b, "b_S2CMailbox"));
    server.handler().PreventSleep(true);
    auto first = a.nextWithId(mvr::S2C_PREVENT_SLEEP);
    ASSERT_TRUE(first);
    int32_t on = 0;
    std::memcpy(&on, first->payload, sizeof on);
    EXPECT_EQ(on, 1);
    EXPECT_TRUE(drain(server, b).empty());
}

// Of the clients that listen in session 0, the one registered last gets the request, and only that
// one.
TEST(Broadcasts, LeftRightRequestGoesToTheLatestListenerOfTheSession)
{
    Harness server;
    TestClient a, b, c, d;
    ASSERT_TRUE(registerClient(a, "a_S2CMailbox"));
    ASSERT_TRUE(registerClient(b, "b_S2CMailbox"));
    ASSERT_TRUE(registerClient(c, "c_S2CMailbox"));
    ASSERT_TRUE(registerClient(d, "d_S2CMailbox"));
    EXPECT_FALSE(server.handler().lrDetectRequestAllClients()); // no listener yet
    // Clients 1 and 2 listen in session 0, client 3 listens in session 5, and client 4 is in
    // session 0 but does not listen. That leaves 2, which is b. The ids rely on numbering that
    // starts at 1 in order of registration.
    const struct {
        uint32_t id;
        int32_t listener;
        uint32_t session;
    } records[] = {{1, 1, 0}, {2, 1, 0}, {3, 1, 5}, {4, 0, 0}};
    for (const auto& r : records)
        ASSERT_TRUE(server.handler().withClient(r.id, [&](mvr::ClientRecord& client) {
            client.leftRightListener = r.listener;
            client.sessionId = r.session;
        }));
    EXPECT_TRUE(server.handler().lrDetectRequestAllClients());
    EXPECT_TRUE(b.nextWithId(mvr::S2C_LEFT_RIGHT_DETECT_REQUEST));
    for (TestClient* other : {&a, &c, &d})
        EXPECT_TRUE(drain(server, *other).empty());
}

TEST(Broadcasts, LeftRightDoneGoesToEveryClient)
{
    Harness server;
    TestClient a, b;
    ASSERT_TRUE(registerClient(a, "a_S2CMailbox"));
    ASSERT_TRUE(registerClient(b, "b_S2CMailbox"));
    // A null event must send nothing. If it did, that message would be found first below and the
    // real one would be left for drain to report.
    server.handler().lrDetectDoneAllClients(nullptr);
    const mvr::BfinLrDetectDoneEvent done(1.0, true, 1, 2.5);
    server.handler().lrDetectDoneAllClients(&done);
    for (TestClient* client : {&a, &b}) {
        auto message = client->nextWithId(mvr::S2C_LEFT_RIGHT_DETECT_DONE);
        ASSERT_TRUE(message);
        mvr::LeftRightDoneRecord record{};
        std::memcpy(&record, message->payload, sizeof record);
        EXPECT_EQ(record.side, 1u);
        EXPECT_EQ(record.seconds, 2.5);
        EXPECT_EQ(record.found, 1);
        EXPECT_TRUE(drain(server, *client).empty()); // one message, not two
    }
}

// A message goes out only when a readiness byte changes, not on every status update. The steps
// build on each other, since each update is compared with the state the previous one left.
TEST(Broadcasts, ReadinessChangesAreSentOnce)
{
    Harness server;
    TestClient client;
    ASSERT_TRUE(registerClient(client, "ready_S2CMailbox"));
    mvr::ServerStatusTimes times;
    times.serverAveragePeriod = 4.0;
    server.handler().updateServerStatus(times); // tracking ready: byte 2 goes to 1
    auto changed = client.nextWithId(mvr::S2C_TRACKING_READY_CHANGED);
    ASSERT_TRUE(changed);
    const auto& record = *reinterpret_cast<const mvr::ReadyChangedRecord*>(changed->payload);
    EXPECT_EQ(record.ready.trackingReady, 1);
    EXPECT_EQ(record.ready.stationReady, 0);
    EXPECT_GT(record.time, 0.0);
    const mvr::ServerStatusRecord status = server.handler().serverStatus();
    EXPECT_EQ(status.serverAveragePeriod, 4.0);
    EXPECT_EQ(status.ready.trackingReady, 1);

    server.handler().updateServerStatus(times); // no change
    EXPECT_TRUE(drain(server, client).empty());
    // Without the tracking requirement byte 2 is 1 and its change is silent.
    server.handler().setTrackingRequired(false);
    // Tracking is lost while it is not required, so the byte stays 1 and no message may follow.
    server.tracking.ready = false;
    server.handler().updateServerStatus(times);
    EXPECT_TRUE(drain(server, client).empty());
    // With the requirement back and tracking still lost, the byte drops from 1 to 0. The list must
    // hold exactly one message for the two calls together.
    server.handler().setTrackingRequired(true);
    server.handler().updateServerStatus(times);
    EXPECT_EQ(drain(server, client), std::vector<uint32_t>{mvr::S2C_TRACKING_READY_CHANGED});
}

TEST(Broadcasts, HardwareRemovalSwitchesTrackingOff)
{
    Harness server;
    TestClient client;
    ASSERT_TRUE(registerClient(client, "hw_S2CMailbox"));
    server.handler().postHardwareRemovalDetectedAllClients();
    auto removal = client.nextWithId(mvr::S2C_HARDWARE_REMOVAL_DETECTED);
    ASSERT_TRUE(removal);
    EXPECT_EQ(reinterpret_cast<const mvr::HardwareInsertionRecord*>(removal->payload)->state, 0);
    // The list also holds the switch made at registration, so only its latest entry is looked at.
    EXPECT_EQ(server.tracking.enabled.back(), false);

    server.fenna.pitch = 30.0;
    mvr::SerialNumberRecord system{}, lcd{}, stylus{};
    // This serial has 29 characters, more than the event carries: it arrives as its first 23,
    // "SYS-0123456789-01234567".
    std::snprintf(system.text, sizeof system.text, "%s", "SYS-0123456789-0123456789-XYZ");
    std::snprintf(lcd.text, sizeof lcd.text, "%s", "LCD-1");
    std::snprintf(stylus.text, sizeof stylus.text, "%s", "ST-9");
    stylus.stylusModel = 3;
    // Serial numbers and pitch have to be set before the insertion is posted, because the event
    // takes them along.
    server.handler().setSerialNumbers(system, lcd, stylus);
    server.handler().postHardwareInsertionDetectedAllClients();
    auto insertion = client.nextWithId(mvr::S2C_HARDWARE_INSERTION_DETECTED);
    ASSERT_TRUE(insertion);
    const auto& r = *reinterpret_cast<const mvr::HardwareInsertionRecord*>(insertion->payload);
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(std::string(r.systemSerial), std::string("SYS-0123456789-0123456789-XYZ").substr(0, 23));
    EXPECT_STREQ(r.lcdSerial, "LCD-1");
    EXPECT_STREQ(r.stylusSerial, "ST-9");
    EXPECT_EQ(r.stylusModel, 3);
    EXPECT_EQ(r.pitch, 30.0f);
    EXPECT_EQ(server.tracking.enabled.back(), true); // a client is registered
}

} // namespace
