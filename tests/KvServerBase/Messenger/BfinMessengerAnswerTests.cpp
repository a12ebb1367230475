// The messenger's handling of what the board sends: stylus type and LED
// timing, accelerometer answers, power-button states, sensor packets and the
// left/right detector, EEPROM answers and malformed or unknown messages.
#include "MessengerFixture.h"

using namespace mvrtest;

namespace {

namespace msg = kvsim::msg;
using Answers = MessengerTest;

// Packs each value as four little-endian bytes, the form in which the simulated board sends its
// answers.
kvsim::Bytes words(std::initializer_list<uint32_t> values)
{
    kvsim::Bytes b;
    for (uint32_t v : values)
        kvsim::putLe32(b, v);
    return b;
}

// Follows the timing from the board's message to the wire: the type sets a value in the messenger,
// and the next LED request must carry it in its second word.
TEST_F(Answers, StylusTypeSetsTheLedTimingThatLaterLedRequestsCarry)
{
    openAndSettle();
    struct Case {
        uint32_t type;
        uint32_t timing;
    };
    // Types 9 and 6 give 833, 4 and 8 give 625. The order alternates between the two, so a value
    // left over from the previous case cannot pass.
    const Case cases[] = {{9, 833}, {4, 625}, {6, 833}, {8, 625}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        clearLog();
        ASSERT_TRUE(sim.sendMessage(msg::StylusType, words({c.type})));
        ASSERT_TRUE(kvtest::waitFor(
            [&] { return logContains("Stylus type set to " + std::to_string(c.type) + "."); }));
        EXPECT_EQ(messenger->getLedTimingValue(), c.timing);
        EXPECT_EQ(stylus.stylusType.load(), int32_t(c.type));
        // Counted before the call, so that the wait is for this case's request and not for one
        // that was sent earlier.
        size_t before = sim.requestCount(req::StylusLeds);
        EXPECT_TRUE(messenger->setStylusTrackingLeds(true));
        ASSERT_TRUE(sim.waitForRequest(req::StylusLeds, before + 1));
        auto leds = sim.requests(req::StylusLeds).back();
        EXPECT_EQ(leds.u32(0), 6u);
        EXPECT_EQ(leds.u32(4), c.timing);
    }
}

TEST_F(Answers, AccelerometerAnswersSetTheStylusConfiguration)
{
    openAndSettle();
    struct Case {
        uint32_t accepted, rangeCode, lowPassCode;
        int32_t g, hz;
        const char* log;
    };
    // Range codes 1 and 2 give 4 and 8 g, filter codes 0 and 5 give 6 and 200 Hz. Unknown codes
    // fall back to 2 g and 400 Hz, and so does a refusal, even though its codes 1 and 0 are known
    // ones.
    const Case cases[] = {
        {1, 7, 9, 2, 400, "[[ stylus param change accepted ]] g = 7, lpf = 9"}, // codes outside the table
        {1, 1, 0, 4, 6, "[[ stylus param change accepted ]] g = 1, lpf = 0"},
        {1, 2, 5, 8, 200, "[[ stylus param change accepted ]] g = 2, lpf = 5"},
        {0, 1, 0, 2, 400, "[[ stylus param change NOT accepted ]] "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        clearLog();
        // 99 is no expected result, so a field that the answer fails to set is noticed.
        stylus.accelG = 99;
        stylus.accelHz = 99;
        ASSERT_TRUE(sim.sendMessage(msg::SetStylusAccel, words({c.accepted, c.rangeCode, c.lowPassCode})));
        ASSERT_TRUE(kvtest::waitFor([&] { return logCount(c.log) == 1; }));
        EXPECT_EQ(stylus.accelG.load(), c.g);
        EXPECT_EQ(stylus.accelHz.load(), c.hz);
    }
}

TEST_F(Answers, PowerButtonStatesReachTheServerAndMarkTheStationOff)
{
    openAndSettle();
    // Connecting brings one power answer by itself. Waiting for it here keeps it from being
    // counted as the answer to the first case.
    ASSERT_TRUE(kvtest::waitFor([&] { return !server.powerStates().empty(); }))
        << "the connect sequence's answer";
    EXPECT_EQ(server.powerStates().front(), 1);
    struct Case {
        int32_t state;
        bool off;
    };
    // States 0 and 3 mark the station as off, 1 and 4 as on. The raw state reaches the server
    // unchanged in each case.
    const Case cases[] = {{0, true}, {1, false}, {3, true}, {4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        size_t before = server.powerStates().size();
        ASSERT_TRUE(sim.sendMessage(msg::PwrBtn, words({uint32_t(c.state)})));
        ASSERT_TRUE(kvtest::waitFor([&] { return server.powerStates().size() == before + 1; }));
        EXPECT_EQ(server.powerStates().back(), c.state);
        EXPECT_EQ(messenger->isStationOff(), c.off);
        EXPECT_TRUE(
            logContains("Power Button: (" + std::to_string(c.state) + ") Velmora " + (c.off ? "off" : "on")));
    }
}

// A sample goes to the stylus first and reaches the station only if the stylus accepts it. A
// detection is reported only if it was requested and seen, and the report uses up the request.
TEST_F(Answers, SensorPacketsFeedStylusThenStationAndReportARequestedDetectionOnce)
{
    openAndSettle();
    struct Case {
        bool accepted, requested, seen;
        bool reachesStation, reported;
    };
    const Case cases[] = {
        {false, true, true, false, false}, // rejected by the stylus state
        {true, false, true, true, false},  // detector flipped without a request
        {true, true, false, true, false},  // requested, nothing seen yet
        {true, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.accepted << c.requested << c.seen);
        stylus.acceptSamples = c.accepted;
        station.requested = c.requested;
        station.seen = c.seen;
        int stylusBefore = stylus.samples.load(), stationBefore = station.samples.load();
        size_t doneBefore = server.lrDoneCount();
        ASSERT_TRUE(sim.sendSensorPacket(kvsim::SensorPacket{}));
        // The stylus counts a sample even when it rejects it, so this wait works for the rejected
        // case too.
        ASSERT_TRUE(kvtest::waitFor([&] { return stylus.samples.load() == stylusBefore + 1; }));
        if (c.reported) {
            ASSERT_TRUE(kvtest::waitFor([&] { return server.lrDoneCount() == doneBefore + 1; }));
        }
        // A marker packet behind it: once handled, the first one is complete.
        stylus.acceptSamples = false;
        // The stylus rejects the marker, so it raises the stylus count but not the station's. The
        // checks below therefore speak for the first packet alone.
        ASSERT_TRUE(sim.sendSensorPacket(kvsim::SensorPacket{}));
        ASSERT_TRUE(kvtest::waitFor([&] { return stylus.samples.load() == stylusBefore + 2; }));
        EXPECT_EQ(station.samples.load(), stationBefore + (c.reachesStation ? 1 : 0));
        EXPECT_EQ(server.lrDoneCount(), doneBefore + (c.reported ? 1 : 0));
        // The request stays pending until a detection is reported: it is still set in the rejected
        // and the not yet seen case, and cleared in the last.
        EXPECT_EQ(station.requested.load(), c.requested && !c.reported);
    }
}

TEST_F(Answers, EepromAnswerMakesTheSessionReadyWithOrWithoutData)
{
    struct Case {
        uint32_t present;
        const char* log;
        int stored;
    };
    const Case cases[] = {{1, "EEPROM data found in stylus.", 1}, {0, "EEPROM data NOT found on stylus.", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        clearLog();
        stylus.eepromSets = 0;
        // The simulated board has to be set up before the session opens, because the answer about
        // the EEPROM comes while connecting.
        sim.configure([&](kvsim::BoardState& s) { s.eepromPresent = c.present; });
        openAndSettle(false);
        EXPECT_TRUE(messenger->isBoardSessionReady());
        EXPECT_TRUE(logContains(c.log));
        EXPECT_EQ(stylus.eepromSets.load(), c.stored);
        EXPECT_TRUE(logContains("Extended EEPROM data found on stylus."));
        // The server is detached first, so that it does not keep a pointer to the messenger
        // destroyed next. The wait for the disconnect then lets the following case start with a
        // new connection.
        server.setMessenger(nullptr);
        messenger.reset();
        ASSERT_TRUE(sim.waitForDisconnect());
    }
}

TEST_F(Answers, MalformedAndUnknownMessagesAreLoggedAndChangeNothing)
{
    openAndSettle();
    // Long enough to get past the length check, so that the message is refused for its action and
    // not for its size.
    kvsim::Bytes xfer(288, 0);
    kvsim::setLe32(xfer, 0, 4); // action 4
    struct Case {
        uint32_t id;
        kvsim::Bytes payload;
        const char* log;
    };
    const Case cases[] = {
        {0x80000001, {}, "Unknown bfin msg id=0x80000001."},
        {0x8000007F, words({1}), "Unknown bfin msg id=0x8000007F."},
        {msg::StylusType, {9, 0}, "RespIdStylusType payload too short: 2 bytes"},
        {msg::Xfer, xfer, "Unexpected action in file xfer response."},
        {msg::Version, words({1, 2}), "RespIdVersion payload too short: 8 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        ASSERT_TRUE(sim.sendMessage(c.id, c.payload));
        EXPECT_TRUE(kvtest::waitFor([&] { return logCount(c.log) == 1; }));
    }
    // The short stylus message begins with 9, a type that would give 833. A timing of 625 shows
    // that no part of it was applied, and the single connection shows that bad messages do not end
    // the session.
    EXPECT_EQ(messenger->getLedTimingValue(), 625u);
    EXPECT_TRUE(messenger->hasBoardVersions());
    EXPECT_EQ(sim.connectionCount(), 1);
}

} // namespace

namespace {

TEST_F(Answers, TimeSyncAnswerFillsTheExchangeAndWakesTheWaiter)
{
    openAndSettle();
    // Cleared before the request goes out, so that an event set by an earlier exchange cannot end
    // the wait too soon.
    messenger->getTimeSyncEvent().reset();
    ASSERT_TRUE(messenger->requestTimeSync());
    ASSERT_TRUE(messenger->waitForResponse(5000, &messenger->getTimeSyncEvent()));
    ASSERT_TRUE(sim.waitForRequest(req::TimeSync));
    auto sent = sim.requests(req::TimeSync).back();
    auto x = messenger->getTimeSyncExchange();
    // Compared for exact equality, since the stored time must be the very number sent in the
    // request. The receive times may equal the send times, as both can fall into the same tick.
    EXPECT_EQ(x.hostSendMs, sent.f64(0));
    EXPECT_GE(x.hostReceiveMs, x.hostSendMs);
    EXPECT_GT(x.boardReceiveTick, 0u);
    EXPECT_GE(x.boardSendTick, x.boardReceiveTick);
    // Without an event the call is a plain pause, and running out its time counts as success.
    // After quit() it gives false instead, with or without an event.
    EXPECT_TRUE(messenger->waitForResponse(20, nullptr)) << "a pause without quit";
    messenger->quit();
    EXPECT_FALSE(messenger->waitForResponse(5000, nullptr)) << "a pause ends at quit";
    EXPECT_FALSE(messenger->waitForResponse(5000, &messenger->getTimeSyncEvent()));
}

} // namespace
