// The server object with stand-ins for its neighbours: construction, the
// event loop's dispatch, first and last client, the test hooks, recording,
// the heartbeat and the stop order.
#include "KvServerBase/VexalServer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <unistd.h>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/Board/BfinEvents.h"
#include "KvServerBase/BoardAddresses.h"
#include "KvServerBase/ServerTempFolder.h"
#include "KvServerBase/VexalServerEvents.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/VexalEvents.h"
#include "Platform/Kernel/NamedObjects.h"
#include "ServerFakes.h"
#include "TestSupport.h"

using fakes::FakeParts;
using fakes::LogCapture;
using fakes::TestServer;

namespace {

// Builds the event that the listener would post for a message on the given socket. The message is
// cleared first, so just the id differs between the events made here. Callers dereference the
// result, because postEvent takes a reference.
std::unique_ptr<mvr::IpcListenerEvent> listenerEvent(uint32_t messageId, int socket)
{
    auto message = std::make_unique<mvr::IpcMessage>();
    message->clear();
    message->messageId = messageId;
    return std::make_unique<mvr::IpcListenerEvent>(*message, socket);
}

mvr::Pose pose() { return mvr::Pose{}; }

// A test event that keeps the event thread busy until released, so that
// later posts stay queued.
class GateEvent : public mvr::VexalEvent {
public:
    // The gate is shared because the posted event is a temporary that gets cloned: each clone
    // waits on the same gate, and the gate lives as long as the last of them. The wait ends after
    // 10 seconds at the latest, so a test that fails before it sets the gate does not block the
    // event thread for good.
    explicit GateEvent(std::shared_ptr<kivora::Event> gate) : VexalEvent(0.0), m_gate(std::move(gate)) {}
    MVR_VEXAL_EVENT_CLONE(GateEvent)
    void wait() const { m_gate->wait(10000); }

private:
    std::shared_ptr<kivora::Event> m_gate;
};

// A class for which no test registers a handler, used to reach the dispatch path for unknown
// events.
class UnhandledEvent : public mvr::VexalEvent {
public:
    UnhandledEvent() : VexalEvent(0.0) {}
    MVR_VEXAL_EVENT_CLONE(UnhandledEvent)
};

// Tests fill in the settings, the timer period and the start-up function on parts first and then
// call start. The server is a local of the test body, so it is destroyed before the fixture
// members that it and its handlers refer to.
class ServerTest : public ::testing::Test {
protected:
    // Builds the server from the current state of parts. The gate handler is added to every server
    // made here, so any test can hold the event thread.
    std::unique_ptr<TestServer> start(const std::string& boardAddress = "")
    {
        auto server = std::make_unique<TestServer>(boardAddress, parts.make(), parts.log);
        // The entry is logged before the wait; that is how holdEventThread learns that the thread
        // is really inside the handler.
        server->setEventHandler<GateEvent>([this](const GateEvent& e) {
            parts.log.add("gate.enter");
            e.wait();
            parts.log.add("gate.leave");
        });
        return server;
    }
    // A server whose tracking start-up publishes a stand-in tracking object.
    std::unique_ptr<TestServer> startWithTracking()
    {
        parts.startTracking = [this](const mvr::TrackingStartContext& c) {
            c.publish(std::make_unique<fakes::FakeTracking>(parts.log));
        };
        auto server = start();
        // Start-up of tracking runs beside the constructor, so the object may appear only after
        // start has returned.
        EXPECT_TRUE(kvtest::waitFor([&] { return server->getTracking() != nullptr; }));
        return server;
    }
    // Wraps the body in the root element and points parts at the file. It has to run before start,
    // since the settings are read during construction. The body is inserted as it is, which lets a
    // test pass broken XML.
    void writeSettings(const std::string& body)
    {
        parts.settingsPath = dir.file("kvtracker_settings.xml");
        kvtest::writeFile(parts.settingsPath, "<KVTRACKER_PARAMETERS>" + body + "</KVTRACKER_PARAMETERS>");
    }
    // Holds the event thread inside a handler, so that what is posted next
    // stays queued until the returned gate is set.
    std::shared_ptr<kivora::Event> holdEventThread(TestServer& server)
    {
        // The caller has to set the returned gate; until then, or until the wait runs out,
        // whatever is posted stays in the queue behind the gate event.
        auto gate = std::make_shared<kivora::Event>(true, false);
        // Entries from earlier holds are counted first, so that this call waits for its own: after
        // one earlier hold, it waits for the second entry and is not satisfied by the first.
        const size_t entered = parts.log.count("gate.enter");
        server.postEvent(GateEvent(gate));
        EXPECT_TRUE(waitCall("gate.enter", entered + 1));
        return gate;
    }
    // Counts are totals since the start of the test, so times includes calls made before this
    // wait. Waiting for the last posted event this way also shows that the events queued before it
    // were handled.
    bool waitCall(const std::string& call, size_t times = 1)
    {
        return kvtest::waitFor([&] { return parts.log.count(call) >= times; });
    }

    // Members are destroyed in reverse order, so the temporary folder outlives the log capture and
    // the fake parts.
    kvtest::TempDir dir;
    LogCapture logs;
    FakeParts parts;
};

}  // namespace

// Log lines are checked after the inner block, because the termination messages are written while
// the server is destroyed.
TEST_F(ServerTest, WithoutBoardStartsInOrderAndStopsCleanly)
{
    parts.withBoardFactory = true;
    {
        auto server = start("");
        // Without a board there is no messenger, and the link then counts as up. With a messenger
        // that has not connected, as in the settings test below, it counts as down.
        EXPECT_TRUE(server->isBoardLinkUp());
        EXPECT_FALSE(server->hasBoardMessenger());
        EXPECT_TRUE(server->isThreadAlive());
        // A GUID in text form has 32 hexadecimal digits and 4 hyphens, 36 characters in all.
        EXPECT_EQ(server->getSessionGuid().size(), 36u);
    }
    EXPECT_TRUE(logs.contains("Kivora Tracking Server (64bit): Starting Version svn-38822-build-28"));
    EXPECT_TRUE(logs.contains("Detected no Fenna startup configuration"));
    EXPECT_TRUE(logs.contains("Assuming startup without client; disabling automatic shutdown"));
    EXPECT_TRUE(logs.contains("started in Network Listener mode."));
    EXPECT_TRUE(logs.contains("Kivora Tracking Server has terminated."));
    EXPECT_TRUE(logs.contains("Vexal Periodic Timer terminated."));
    EXPECT_EQ(logs.countAtLevel(kivora::LOG_ERROR), 0u);
    EXPECT_EQ(parts.log.count("messenger.create(," "7772)"), 0u);

    // The order matters here, not adjacency: other calls may come between these. The listener has
    // to exist before the handler, which is created with it.
    const std::vector<std::string> expected = {
        "stylus.setBoardMessenger(null)",
        "stylus.preventSleep(1)",
        "listener.create(BF9F1445-1680-4937-8AA0-45750BD47671_C2SMailbox)",
        "handler.create(noboard,listener)",
        "fenna.pitch(30.000000)",
        "fenna.pitchTracking(1)",
        "handler.arguments(0)",
        "handler.record(0)",
    };
    // Starting at -1 lets the first expected call sit at index 0. Each later one must have a
    // higher index than the one before it.
    int last = -1;
    for (const auto& call : expected) {
        const int at = parts.log.indexOf(call);
        EXPECT_GT(at, last) << call;
        last = at;
    }
}

// The launching client is played by a named event that exists before the server starts. The server
// finds it by name, signals it, and from its presence concludes that a client will follow, so
// automatic shutdown stays on.
TEST_F(ServerTest, StartupEventOfALaunchingClientIsSetAndKeepsAutomaticShutdown)
{
    auto startup = kivora::platform::NamedEvent::create(mvr::kServerStartupEventName, true, false);
    ASSERT_TRUE(startup);
    auto server = start();
    EXPECT_TRUE(startup->isSignalled());
    EXPECT_FALSE(server->isAutoShutdownDisabled());
    EXPECT_FALSE(logs.contains("Assuming startup without client"));
}

TEST_F(ServerTest, StartupEventThatCannotBeOpenedIsLoggedAsError)
{
    // An object of another kind holds the name.
    auto squatter = kivora::platform::Mutex::create(mvr::kServerStartupEventName);
    // A mutex under the same name makes opening it as an event fail in a different way than a
    // missing name does. The server logs that as an error and then goes on as if started without a
    // client.
    ASSERT_TRUE(squatter);
    auto server = start();
    EXPECT_TRUE(server->isAutoShutdownDisabled());
    EXPECT_TRUE(logs.containsAtLevel("Could not open event Global\\VexalIpcCreateEvent (err=", kivora::LOG_ERROR));
    EXPECT_TRUE(logs.contains("Assuming startup without client; disabling automatic shutdown"));
}

// Each setting differs from the start values seen in the test without a board: pitch 12.5 instead
// of 30, pitch tracking, sleep prevention off and recording on.
TEST_F(ServerTest, SettingsChooseTheBoardAndTheStartValues)
{
    // Board selector 1 makes the server use the alternate board address in place of the address
    // passed to start. Both stylus lengths are given, since the overall length alone is not
    // applied.
    writeSettings("<BFIN>1</BFIN><ELEVATION>12.5</ELEVATION><ELEV_TRACK>0</ELEV_TRACK><NOSLEEP>0</NOSLEEP>"
                  "<STY_LENGTH_METERS><OVERALL>0.2</OVERALL><GYRO_TO_FRONT_LED>0.05</GYRO_TO_FRONT_LED>"
                  "</STY_LENGTH_METERS><RECORD_INPUT_DATA>1</RECORD_INPUT_DATA>"
                  "<GLIMRA_PARAMETERS><CALFILE>/x/cal.xml</CALFILE></GLIMRA_PARAMETERS>");
    parts.withBoardFactory = true;
    float trackingLength = 0.0f;
    std::string calFile;
    // The function runs on the tracking start-up thread and writes to locals of the test. They are
    // read after the block below, when the destructor has waited for that thread.
    parts.startTracking = [&](const mvr::TrackingStartContext& c) {
        trackingLength = c.stylusLengthMeters;
        calFile = c.trackingSettings.hasCalFile() ? c.trackingSettings.getCalFile() : "";
    };
    {
        auto server = start("127.0.0.1");
        EXPECT_TRUE(server->hasBoardMessenger());
        EXPECT_FALSE(server->isBoardLinkUp());
        EXPECT_TRUE(server->getTrackingSettings().hasCalFile());
    }
    EXPECT_EQ(parts.log.count(std::string("messenger.create(") + mvr::boardAlternateAddress() + ",7772)"), 1u);
    EXPECT_EQ(parts.log.count("handler.create(board,listener)"), 1u);
    EXPECT_GE(parts.log.count("fenna.pitch(12.500000)"), 1u);  // construction, then the settings application
    EXPECT_GE(parts.log.count("fenna.pitchTracking(0)"), 1u);  // construction, then the settings application
    EXPECT_GE(parts.log.count("stylus.preventSleep(0)"), 1u);  // construction, then the settings application
    EXPECT_GE(parts.log.count("stylus.dimensions(0.200000,0.050000)"), 1u);  // construction, then the settings application
    EXPECT_GE(parts.log.count("handler.record(1)"), 1u);  // construction, then the settings application
    // Tracking receives the overall length, 0.2, while the stylus gets both values, 0.2 and 0.05.
    EXPECT_FLOAT_EQ(trackingLength, 0.2f);
    EXPECT_EQ(calFile, "/x/cal.xml");
    EXPECT_FALSE(logs.contains("Detected no Fenna startup configuration"));
}

TEST_F(ServerTest, BrokenSettingsFileIsLoggedAndTheDefaultsRun)
{
    // The XML breaks off inside the board selector, after a complete camera switch. The switch
    // must not take effect either: a file that fails to load is dropped as a whole, and cameras
    // stay on.
    writeSettings("<CAM>0</CAM><BFIN>2");
    parts.withBoardFactory = true;
    bool useCameras = false;
    parts.startTracking = [&](const mvr::TrackingStartContext& c) { useCameras = c.useCameras; };
    {
        auto server = start("127.0.0.1");
        // The instance pointer is set while a server lives and is null again after its
        // destruction.
        EXPECT_EQ(mvr::VexalServer::instance(), server.get());
        EXPECT_TRUE(server->hasBoardMessenger());
    }
    EXPECT_EQ(mvr::VexalServer::instance(), nullptr);
    EXPECT_TRUE(useCameras);
    const auto lines = logs.lines();
    // The whole line is looked up, so that its function name, level and developer flag can be
    // compared as well as its text.
    const auto it = std::find_if(lines.begin(), lines.end(), [](const fakes::LogLine& l) {
        return l.message == "Found kvtracker_settings.xml, but failed to load the file: Failed to load the Vexal "
                            "Server Settings XML file";
    });
    ASSERT_NE(it, lines.end());
    EXPECT_EQ(it->function, "mvr::settings::Vexal::GetDefaultSettings");
    EXPECT_EQ(it->level, kivora::LOG_ERROR);
    EXPECT_EQ(it->developer, kivora::LOG_DEVELOPER);
}

// Selector 2 turns the board off even though an address is passed and a board factory is present.
TEST_F(ServerTest, BoardSelectorTwoRunsWithoutBoardAndOverallAloneGivesNoLength)
{
    writeSettings("<BFIN>2</BFIN><STY_LENGTH_METERS><OVERALL>0.2</OVERALL></STY_LENGTH_METERS>");
    parts.withBoardFactory = true;
    // Starting from 0 separates a start-up function that never ran from the -1 that stands for a
    // length not given.
    float trackingLength = 0.0f;
    parts.startTracking = [&](const mvr::TrackingStartContext& c) { trackingLength = c.stylusLengthMeters; };
    {
        auto server = start("127.0.0.1");
        EXPECT_FALSE(server->hasBoardMessenger());
        EXPECT_TRUE(server->isBoardLinkUp());
    }
    EXPECT_TRUE(logs.contains("Detected no Fenna startup configuration"));
    EXPECT_FLOAT_EQ(trackingLength, -1.0f);
    // rfind with position 0 tests just the start of the string, so npos means that the call does
    // not begin with this prefix.
    for (const auto& call : parts.log.calls())
        EXPECT_EQ(call.rfind("stylus.dimensions", 0), std::string::npos);
}

// Seven events of different classes are queued together; one call for each, in the same order,
// shows both the routing and the first-in, first-out handling.
TEST_F(ServerTest, PostedEventsAreDispatchedInOrder)
{
    auto server = start();
    server->postEvent(mvr::StylusButtonEvent(0, 7, pose(), 0.0f, 0.0));
    server->postEvent(mvr::StylusTapEvent(2, pose(), 0.0f, 0.0));
    server->postEvent(mvr::BfinPowerButtonEvent(1));
    server->postEvent(mvr::FennaMoveEvent(true, 3));
    server->postEvent(mvr::StylusSliderEvent(0, 0.5f, false, pose(), 0.0));
    // Tracking becoming active and inactive turns into sleep prevention on and off, hence the last
    // two calls in the list.
    server->postEvent(mvr::GlimraOfMarlixesEvent(mvr::GLIMRA_EVENT_TRACKING_ACTIVE));
    server->postEvent(mvr::GlimraOfMarlixesEvent(mvr::GLIMRA_EVENT_TRACKING_INACTIVE));
    // This call belongs to the last event posted, so the six before it are in the log by now.
    ASSERT_TRUE(waitCall("handler.PreventSleep(0)"));
    const std::vector<std::string> expected = {"handler.button(7)",     "handler.tap(2)",
                                               "handler.power(1)",      "handler.motion",
                                               "handler.slider",        "handler.PreventSleep(1)",
                                               "handler.PreventSleep(0)"};
    int last = -1;
    for (const auto& call : expected) {
        const int at = parts.log.indexOf(call);
        EXPECT_GT(at, last) << call;
        last = at;
    }
}

// The tap handler sleeps for 1.2 seconds, long enough to be reported; the button handler returns
// at once and must leave no such line.
TEST_F(ServerTest, SlowHandlerIsLoggedAsSlow)
{
    auto server = start();
    parts.handler->tapDelayMs = 1200;
    server->postEvent(mvr::StylusTapEvent(1, pose(), 0.0f, 0.0));
    // Posted behind the tap: once it is handled, the dispatch of the tap is over and its warning
    // can be looked for.
    server->postEvent(mvr::StylusButtonEvent(0, 1, pose(), 0.0f, 0.0));
    ASSERT_TRUE(waitCall("handler.button(1)"));
    EXPECT_TRUE(logs.containsAtLevel("Message type mvr::StylusTapEvent(0x", kivora::LOG_WARN));
    // The text stops after one decimal, so any duration from 1.2 up to just below 1.3 seconds
    // matches.
    EXPECT_TRUE(logs.contains(") took 1.2"));
    // The quick one is not reported.
    EXPECT_FALSE(logs.contains("Message type mvr::StylusButtonEvent"));
}

TEST_F(ServerTest, SlowMessageNamesItsHeader)
{
    auto server = start();
    // Replaces the server's own handler for this event class, so the message is not processed and
    // the sleep alone makes it slow.
    server->setEventHandler<mvr::IpcListenerEvent>([](const mvr::IpcListenerEvent&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    });
    auto message = std::make_unique<mvr::IpcMessage>();
    message->clear();
    message->messageId = 5;
    message->senderId = 3;
    message->sequenceNumber = 42;
    server->postEvent(mvr::IpcListenerEvent(*message, 9));
    ASSERT_TRUE(kvtest::waitFor([&] { return logs.contains("MsgID="); }));
    // Shows the padding: id 5 as eight hexadecimal digits, sender 3 as two digits and sequence
    // number 42 as six.
    EXPECT_TRUE(logs.contains("seconds: MsgID=0x00000005, SdrID=03, Seq#=000042, Payload="));
}

// Neither an unknown class nor an unknown sub-code may end the event loop; the button event posted
// last has to get through.
TEST_F(ServerTest, UnknownClassesAndSubCodesAreLoggedAndDropped)
{
    auto server = start();
    server->postEvent(UnhandledEvent());
    // The sub-codes lie on both sides of the known range, so a negative value is covered as well
    // as one that is too large.
    server->postEvent(mvr::GlimraOfMarlixesEvent(10));
    server->postEvent(mvr::GlimraOfMarlixesEvent(-1));
    server->postEvent(mvr::StylusButtonEvent(0, 2, pose(), 0.0f, 0.0));
    ASSERT_TRUE(waitCall("handler.button(2)"));
    // Either spelling is accepted, because the logged class name may or may not carry its unnamed
    // namespace.
    EXPECT_TRUE(logs.containsAtLevel("Unknown event UnhandledEvent received", kivora::LOG_ERROR) ||
                logs.containsAtLevel("Unknown event (anonymous namespace)::UnhandledEvent received",
                                     kivora::LOG_ERROR));
    EXPECT_TRUE(logs.containsAtLevel("Unknown GlimraOfMarlixes event 10 received", kivora::LOG_ERROR));
    EXPECT_TRUE(logs.containsAtLevel("Unknown GlimraOfMarlixes event -1 received", kivora::LOG_ERROR));
}

// With the thread held, the queue is: register 11, register 12, close 11. The close removes the
// waiting registration of socket 11 and is dropped itself, so the handler hears of socket 12
// alone.
TEST_F(ServerTest, ClosedConnectionDropsItsQueuedRegistration)
{
    auto server = start();
    auto gate = holdEventThread(*server);
    server->postEvent(*listenerEvent(mvr::C2S_REGISTER, 11));
    server->postEvent(*listenerEvent(mvr::C2S_REGISTER, 12));
    server->postEvent(*listenerEvent(mvr::IPC_CONNECTION_CLOSED, 11));
    gate->set();
    ASSERT_TRUE(waitCall("handler.message(0,12)"));
    // Posted after the close, so its handling proves that the close has been dealt with. Without
    // it the zero counts below could be read too early.
    server->postEvent(mvr::StylusButtonEvent(0, 3, pose(), 0.0f, 0.0));
    ASSERT_TRUE(waitCall("handler.button(3)"));
    EXPECT_EQ(parts.log.count("handler.message(0,11)"), 0u);
    EXPECT_EQ(parts.log.count("handler.message(4026531840,11)"), 0u);
    EXPECT_TRUE(logs.contains("removing IPC C2S_REGISTER, ipcId = 11 @ 0"));

    // Once handled, the registration stays and the close reaches the handler.
    server->postEvent(*listenerEvent(mvr::IPC_CONNECTION_CLOSED, 12));
    // Socket 12 has no registration left in the queue, so its close is delivered like any other
    // message.
    EXPECT_TRUE(waitCall("handler.message(4026531840,12)"));
}

// The server starts without a startup event, so automatic shutdown is off and the departure of the
// last client just resets the defaults.
TEST_F(ServerTest, FirstAndLastClientWithAutomaticShutdownOff)
{
    auto server = start();
    ASSERT_TRUE(server->isAutoShutdownDisabled());
    parts.startTracking = nullptr;
    server->postEvent(*listenerEvent(mvr::C2S_REGISTER, 20));
    ASSERT_TRUE(kvtest::waitFor([&] { return logs.contains("First client connected..."); }));
    // Sent after the first-client line is seen. Were it posted while the registration was still
    // queued, the two would cancel out and neither transition would happen.
    server->postEvent(*listenerEvent(mvr::IPC_CONNECTION_CLOSED, 20));
    ASSERT_TRUE(kvtest::waitFor([&] { return logs.contains("All clients disconnected..."); }));
    // One full cycle from the first client to the last resets the defaults exactly once.
    EXPECT_EQ(parts.log.count("handler.setDefaults"), 1u);
    EXPECT_EQ(parts.log.count("server.startAutomaticShutdown"), 0u);
}

TEST_F(ServerTest, LastClientStartsAutomaticShutdownWhenAllowed)
{
    // The event must exist before start and stay alive until the server has looked for it; its
    // presence keeps automatic shutdown allowed.
    auto startup = kivora::platform::NamedEvent::create(mvr::kServerStartupEventName, true, false);
    auto server = start();
    ASSERT_FALSE(server->isAutoShutdownDisabled());
    // Two registrations and one close within one pass count as one transition.
    auto gate = holdEventThread(*server);
    server->postEvent(*listenerEvent(mvr::C2S_REGISTER, 21));
    server->postEvent(*listenerEvent(mvr::C2S_REGISTER, 22));
    gate->set();
    ASSERT_TRUE(kvtest::waitFor([&] { return logs.contains("First client connected..."); }));
    // The first close leaves client 22 registered, so the count goes from 2 to 1 and no shutdown
    // begins; the second close brings it to 0 and starts it.
    server->postEvent(*listenerEvent(mvr::IPC_CONNECTION_CLOSED, 21));
    server->postEvent(*listenerEvent(mvr::IPC_CONNECTION_CLOSED, 22));
    ASSERT_TRUE(waitCall("server.startAutomaticShutdown"));
    EXPECT_TRUE(logs.contains("Attempting automatic shutdown..."));
    // The two outcomes exclude each other: this line belongs to the case with automatic shutdown
    // off.
    EXPECT_FALSE(logs.contains("All clients disconnected..."));
}

// Follows one tracking object from the first client to destruction: enabled, given lengths and
// files, told of the lost board, disabled, then quit before it is freed.
TEST_F(ServerTest, TrackingObjectFollowsFirstAndLastClient)
{
    {
        auto server = startWithTracking();
        server->postEvent(*listenerEvent(mvr::C2S_REGISTER, 30));
        ASSERT_TRUE(waitCall("tracking.SetEnabled(1)"));
        // The new dimensions go to the stylus and to the tracking object. Waiting for the second
        // of these calls makes the count of the first reliable.
        server->postEvent(mvr::StylusDimensionEvent(0.15f, 0.09f));
        ASSERT_TRUE(waitCall("tracking.stylusLength(0.150000,0.090000)"));
        EXPECT_EQ(parts.log.count("stylus.dimensions(0.150000,0.090000)"), 1u);
        // The last argument chooses the direction: true exports the values to the file, false
        // imports them from it.
        server->postEvent(mvr::CustomXmlValuesEvent("/tmp/x.xml", 1, true));
        server->postEvent(mvr::CustomXmlValuesEvent("/tmp/y.xml", 1, false));
        ASSERT_TRUE(waitCall("tracking.import(/tmp/y.xml)"));
        EXPECT_EQ(parts.log.count("tracking.export(/tmp/x.xml)"), 1u);
        // Losing the board marks the calibration as not valid, with no file, and tells the handler
        // that the hardware is gone.
        server->postEvent(mvr::GlimraOfMarlixesEvent(mvr::GLIMRA_EVENT_BOARD_DISCONNECTED));
        ASSERT_TRUE(waitCall("handler.hardwareRemoved"));
        EXPECT_EQ(parts.log.count("tracking.calibrationValid(0,null)"), 1u);
        server->postEvent(*listenerEvent(mvr::IPC_CONNECTION_CLOSED, 30));
        ASSERT_TRUE(waitCall("tracking.SetEnabled(0)"));
    }
    // Quit before the handler and the object go.
    EXPECT_LT(parts.log.indexOf("tracking.quit"), parts.log.indexOf("tracking.destroy"));
}

TEST_F(ServerTest, TickPingsClientsOnceASecondUnlessSwitchedOff)
{
    // Taken before construction, so start-up time can only lengthen the measured span. Two ticks
    // are due at about 1000 and 2000 ms, and the bound of 1900 leaves 100 ms for timer tolerance.
    const double t0 = kivora::getPerformanceTimeMs();
    auto server = start();
    ASSERT_TRUE(waitCall("handler.pingAllClients", 2));
    // The first tick comes one second after start-up, not at once.
    EXPECT_GE(kivora::getPerformanceTimeMs() - t0, 1900.0);
}

TEST_F(ServerTest, NoClientPingSettingStopsPingsButNotBoardPings)
{
    // Selector 0 keeps the address passed to start, so a messenger exists and there is something
    // left to ping.
    writeSettings("<NOCLIENTPING>1</NOCLIENTPING><BFIN>0</BFIN>");
    parts.withBoardFactory = true;
    parts.timerPeriodMs = 20;
    auto server = start("127.0.0.1");
    ASSERT_TRUE(server->isNoClientPing());
    // Three board pings show that ticks are arriving, which gives the zero count of client pings
    // its meaning.
    ASSERT_TRUE(waitCall("messenger.Ping", 3));
    EXPECT_EQ(parts.log.count("handler.pingAllClients"), 0u);
}

// The LED request, the connect event and the packet are passed on without a connection. The
// tracking reset and the reboot are dropped until the messenger reports that it is connected.
TEST_F(ServerTest, BoardEventsReachTheMessengerOnlyWhenConnected)
{
    parts.withBoardFactory = true;
    auto server = start("127.0.0.1");
    server->postEvent(mvr::BfinLedRequestEvent(true));
    server->postEvent(mvr::BfinConnectEvent(0.0));
    server->postEvent(mvr::BfinEvent(0.0, mvr::BfinPacketBuffer{}));
    server->postEvent(mvr::GlimraOfMarlixesEvent(mvr::GLIMRA_EVENT_HAMMER_LITTLE));
    server->postEvent(mvr::GlimraOfMarlixesEvent(mvr::GLIMRA_EVENT_REBOOT_BOARD));
    server->postEvent(mvr::StylusButtonEvent(0, 4, pose(), 0.0f, 0.0));
    ASSERT_TRUE(waitCall("handler.button(4)"));
    EXPECT_EQ(parts.log.count("messenger.tracking(1)"), 1u);
    // Two calls: one for the connect event and one for the packet.
    EXPECT_EQ(parts.log.count("messenger.onEvent"), 2u);
    EXPECT_EQ(parts.log.count("messenger.requestTrackingReset"), 0u);
    EXPECT_EQ(parts.log.count("messenger.requestReboot"), 0u);
    // Changed after the button event was handled, so the first reset and reboot requests have
    // already met an unconnected messenger.
    parts.messenger->connected = true;
    server->postEvent(mvr::GlimraOfMarlixesEvent(mvr::GLIMRA_EVENT_HAMMER_LITTLE));
    server->postEvent(mvr::GlimraOfMarlixesEvent(mvr::GLIMRA_EVENT_REBOOT_BOARD));
    // The reboot is posted after the reset, so waiting for it covers both.
    EXPECT_TRUE(waitCall("messenger.requestReboot"));
    EXPECT_EQ(parts.log.count("messenger.requestTrackingReset"), 1u);
}

// Button value 4 reaches the handler like any other value and in addition makes the server ask its
// clients for left/right detection, in that order.
TEST_F(ServerTest, PowerButtonFourAlsoAsksForLeftRightDetection)
{
    auto server = start();
    server->postEvent(mvr::BfinPowerButtonEvent(4));
    ASSERT_TRUE(waitCall("server.lrDetectRequestAllClients"));
    EXPECT_LT(parts.log.indexOf("handler.power(4)"), parts.log.indexOf("server.lrDetectRequestAllClients"));
    EXPECT_TRUE(logs.contains("L/R detect request all clients - Display On"));

    // A left/right listener event asks only after a cached request.
    server->postEvent(mvr::LeftRightListenerEvent());
    server->postEvent(mvr::CacheLeftRightNeededEvent());
    server->postEvent(mvr::LeftRightListenerEvent());
    // The total of 2 is made up of the request from the power button and the one that follows the
    // cached event.
    ASSERT_TRUE(waitCall("server.lrDetectRequestAllClients", 2));
    EXPECT_TRUE(logs.contains("caching LR needed event"));
}

// The handler reports its display as on. Recovery sends it power 0 and then power 1, so the state
// is replayed as a change and not just repeated.
TEST_F(ServerTest, TrackingRecoveredReplaysDisplayState)
{
    auto server = start();
    parts.handler->display = true;
    server->postEvent(mvr::GlimraOfMarlixesEvent(mvr::GLIMRA_EVENT_TRACKING_RECOVERED));
    ASSERT_TRUE(waitCall("handler.power(1)"));
    EXPECT_LT(parts.log.indexOf("handler.power(0)"), parts.log.indexOf("handler.power(1)"));
    EXPECT_TRUE(logs.contains("Recovery display On = 1"));
}

TEST_F(ServerTest, CalibrationUpdateNeedsAnExistingFile)
{
    auto server = startWithTracking();
    // Built from a string, the event carries a calibration file path instead of a sub-code.
    server->postEvent(mvr::GlimraOfMarlixesEvent(std::string(dir.file("missing.cal"))));
    server->postEvent(mvr::GlimraOfMarlixesEvent(std::string()));
    const std::string cal = dir.file("present.cal");
    kvtest::writeFile(cal, "cal");
    server->postEvent(mvr::GlimraOfMarlixesEvent(cal));
    // This file exists, so the tracking object is told that the calibration is valid and where it
    // is. It was posted last, so the refusals of the two earlier events are already logged.
    ASSERT_TRUE(waitCall("tracking.calibrationValid(1," + cal + ")"));
    const auto lines = logs.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const fakes::LogLine& l) {
                                return l.message ==
                                       "Unable to update the Marlix Calibration file because the local file cannot "
                                       "be found.";
                            }),
              2);
}

// The file kac.txt in the server's temporary folder works as a switch from outside, and just when
// the setting allows it. The short timer period supplies the events at which the server looks for
// it.
TEST_F(ServerTest, KillAllClientsFileDropsClientsAtTheNextEvent)
{
    writeSettings("<ENABLE_SERVER_DROP_CLIENTS>1</ENABLE_SERVER_DROP_CLIENTS>");
    parts.timerPeriodMs = 50;
    auto server = start();
    ASSERT_TRUE(server->isDropClientsTestEnabled());
    const std::string folder = mvr::userTempFolder();
    ASSERT_FALSE(folder.empty());
    kvtest::writeFile(folder + "/kac.txt", "");
    // The next timer tick at the latest.
    ASSERT_TRUE(waitCall("handler.deleteAllClients"));
    EXPECT_TRUE(logs.contains("TEST POINT: Kill All Clients activated..."));
    // The file is gone afterwards, so one request drops the clients once and not again at every
    // later event.
    EXPECT_NE(::access((folder + "/kac.txt").c_str(), F_OK), 0);
}

TEST_F(ServerTest, KillAllClientsFileIsIgnoredWithoutTheSetting)
{
    parts.timerPeriodMs = 20;
    auto server = start();
    const std::string kac = mvr::userTempFolder() + "/kac.txt";
    kvtest::writeFile(kac, "");
    // Three ticks pass with the file in place, so the server had repeated chances to act on it
    // before the checks below.
    ASSERT_TRUE(waitCall("handler.pingAllClients", 3));
    EXPECT_EQ(parts.log.count("handler.deleteAllClients"), 0u);
    EXPECT_EQ(::access(kac.c_str(), F_OK), 0);
}

// A line holds the eight time fields, the two numbers of the event and then its data, separated by
// spaces. The day of the week comes before the day: 2026 12 6 19 is Saturday, 19 December.
TEST_F(ServerTest, RecordDataEventsAppendOneLineEach)
{
    auto server = start();
    parts.handler->recordFile = dir.file("input.tid");
    mvr::SystemTime t;
    t.year = 2026;
    t.month = 12;
    t.dayOfWeek = 6;
    t.day = 19;
    t.hour = 1;
    t.minute = 2;
    t.second = 3;
    t.milliseconds = 45;
    std::stringstream data;
    data << "3 77 10 9 32 1";
    server->postEvent(mvr::RecordDataEvent(t, 1, 5, data));
    server->postEvent(mvr::RecordDataEvent(t, 0, -2, std::stringstream()));
    server->postEvent(mvr::StylusButtonEvent(0, 5, pose(), 0.0f, 0.0));
    ASSERT_TRUE(waitCall("handler.button(5)"));
    // An event without data still gets a line, which then ends in the space after its second
    // number.
    EXPECT_EQ(kvtest::readFile(dir.file("input.tid")),
              "2026 12 6 19 1 2 3 45 1 5 3 77 10 9 32 1\n"
              "2026 12 6 19 1 2 3 45 0 -2 \n");
}

TEST_F(ServerTest, RecordFileThatCannotBeOpenedIsRetriedLater)
{
    auto server = start();
    // The parent folders do not exist, so opening the file fails for the first record.
    parts.handler->recordFile = dir.file("no/such/folder/input.tid");
    mvr::SystemTime t;
    std::stringstream data;
    data << "x";
    server->postEvent(mvr::RecordDataEvent(t, 1, 1, data));
    server->postEvent(mvr::StylusButtonEvent(0, 6, pose(), 0.0f, 0.0));
    ASSERT_TRUE(waitCall("handler.button(6)"));
    std::filesystem::create_directories(dir.file("no/such/folder"));
    server->postEvent(mvr::RecordDataEvent(t, 1, 2, data));
    server->postEvent(mvr::StylusButtonEvent(0, 7, pose(), 0.0f, 0.0));
    ASSERT_TRUE(waitCall("handler.button(7)"));
    // The first record is lost and not kept for later: just the one with number 2 is there. Its
    // time was left at the defaults, which gives the eight zeros.
    EXPECT_EQ(kvtest::readFile(dir.file("no/such/folder/input.tid")), "0 0 0 0 0 0 0 0 1 2 x\n");
}

TEST_F(ServerTest, SettingsReloadAppliesWithTheUserSettingsPath)
{
    auto server = start();
    // The path in the event is handed on to the settings application as the user settings path.
    server->postEvent(mvr::XmlSettingsEvent("/home/u/Settings.xml"));
    server->postEvent(mvr::XmlSettingsEvent(""));
    ASSERT_TRUE(waitCall("server.applySettings(/home/u/Settings.xml)"));
    EXPECT_TRUE(waitCall("server.applySettings(null)"));
}

// The tracking start-up runs until it is told to stop, so the destructor can finish only if it
// gives that signal and waits for the thread.
TEST_F(ServerTest, StopOrderStopsThreadsBeforeFreeingWhatTheyUse)
{
    parts.withBoardFactory = true;
    // Atomic, because the start-up thread writes it and the test thread reads it.
    std::atomic<bool> startThreadSawStop{false};
    parts.startTracking = [&](const mvr::TrackingStartContext& c) {
        // A start-up that waits for the board for a long time: it must be
        // told to stop and be waited for, never killed.
        while (!c.stopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        startThreadSawStop = true;
    };
    {
        auto server = start("127.0.0.1");
        server->postEvent(mvr::StylusButtonEvent(0, 8, pose(), 0.0f, 0.0));
        ASSERT_TRUE(waitCall("handler.button(8)"));
    }
    EXPECT_TRUE(startThreadSawStop);
    const auto at = [&](const char* call) { return parts.log.indexOf(call); };
    // The chain reads: detach the messenger from the stylus, stop the messenger, stop the
    // listener, then free. The handler goes first because it was created with the listener and the
    // messenger, and they follow in that order.
    EXPECT_LT(at("stylus.setBoardMessenger(set)"), at("stylus.setBoardMessenger(null)"));
    EXPECT_LT(at("stylus.setBoardMessenger(null)"), at("messenger.quit"));
    EXPECT_LT(at("messenger.quit"), at("listener.quit"));
    EXPECT_LT(at("listener.quit"), at("handler.destroy"));
    EXPECT_LT(at("handler.destroy"), at("listener.destroy"));
    EXPECT_LT(at("listener.destroy"), at("messenger.destroy"));
    EXPECT_TRUE(logs.contains("Kivora Tracking Server has terminated."));
}

// The fakes report distinct numbers, 1 to 3 from the listener and 4 and 5 from the tracking
// object, so a value that lands in the wrong field shows up.
TEST_F(ServerTest, StatusTimesComeFromTheListenerAndTheTrackingObject)
{
    auto server = startWithTracking();
    server->postEvent(mvr::StylusButtonEvent(0, 9, pose(), 0.0f, 0.0));
    ASSERT_TRUE(waitCall("handler.button(9)"));
    // Times handed over before the tracking object was in use may lack its values, so the test
    // polls, taking the mutex for each look because the server thread may be writing.
    ASSERT_TRUE(kvtest::waitFor([&] {
        std::lock_guard lock(parts.handler->m_statusMutex);
        return parts.handler->lastTimes.trackingAveragePeriod == 4.0;
    }));
    // Declared after the server, so it is released before the server's destructor runs; the other
    // order could leave the stopping server waiting for this mutex.
    std::lock_guard lock(parts.handler->m_statusMutex);
    EXPECT_EQ(parts.handler->lastTimes.trackingAverageWorkTime, 5.0);
    EXPECT_EQ(parts.handler->lastTimes.listenerAveragePeriod, 1.0);
    EXPECT_EQ(parts.handler->lastTimes.listenerAverageWorkTime, 2.0);
    EXPECT_EQ(parts.handler->lastTimes.listenerAverageTime, 3.0);
}
