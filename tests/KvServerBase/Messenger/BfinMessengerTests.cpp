// The board messenger against the simulated board on loopback: the connect
// sequence and the session gate, the ping watchdog, tasks queued while the
// link is down, merged repeats, the spacing of the stylus and tracking
// resets, the version query and the left/right reply to a client.
#include "KvVexalBase/VexalEvents.h"
#include "MessengerFixture.h"

#include <algorithm>
#include <cstring>

using namespace mvrtest;

namespace {

using Messenger = MessengerTest;

// ---- connect sequence and session gate --------------------------------------

TEST_F(Messenger, ConnectSequenceRunsInOrderThenTrackingOnOrOff)
{
    struct Case {
        bool clients;
        std::vector<Step> tail;
        bool ledsOn;
        int eepromAnswers; // one per StartupQueryC
    };
    // The connect head asks for the EEPROM once. Switching tracking on asks again, which makes two
    // answers with clients, while switching it off adds none.
    const Case cases[] = {{true, kTrackingOn, true, 2}, {false, kTrackingOff, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clients ? "with clients" : "without clients");
        // Cleared before opening, so the comparison covers the connection's requests from the very
        // first one.
        sim.clearRequests();
        openAndSettle(c.clients);
        auto got = withoutPings(sim.requests());
        expectSequence(got, concat(kConnectHead, c.tail));
        for (const auto& r : got) {
            if (r.id == req::StylusLeds) {
                EXPECT_EQ(r.u32(4), 625u) << "LED timing of stylus type 8";
            }
        }
        // The flag follows the LED request the board has already seen.
        EXPECT_TRUE(kvtest::waitFor([&] { return messenger->isStylusTrackingLedsOn() == c.ledsOn; }))
            << "LEDs on: " << c.ledsOn;
        ASSERT_TRUE(kvtest::waitFor([&] { return server.lrRequestsSent.load() == c.eepromAnswers; }))
            << "each EEPROM answer asks for a pending left/right request";
        EXPECT_TRUE(station.accelCal.load());
        // Each row needs a fresh connection: detach the server, destroy the messenger, then wait
        // until the simulator has seen the link close, or the next row could overlap with this
        // one. The server outlives the messenger, so its counter is reset by hand.
        server.setMessenger(nullptr);
        messenger.reset();
        server.lrRequestsSent = 0;
        ASSERT_TRUE(sim.waitForDisconnect());
    }
}

TEST_F(Messenger, PingsStartOnlyOnceTheBoardAnsweredTheEepromQuery)
{
    // The EEPROM answer comes with the answer to StartupQueryC; hold it back.
    kvsim::AnswerRule late;
    // Long enough that ticks fall into the gap between query and answer, where a messenger that
    // pinged too soon would be caught.
    late.delay = 1500ms;
    sim.setAnswer(req::StartupQueryC, late);
    open();
    startTicker();
    ASSERT_TRUE(sim.waitForRequest(req::StartupQueryC));
    EXPECT_FALSE(messenger->setMotorState(true, 100, 10, 5)) << "session-gated before the EEPROM answer";
    ASSERT_TRUE(sim.waitForRequest(req::Ping, 2, 10s));
    // The ticker fills tickResults, so it is stopped before the results are read.
    stopTicker();

    // The answer leaves the board 1500 ms after the query, so a ping recorded any earlier, apart
    // from the timing slack, was sent without waiting for it.
    Request queryC = sim.requests(req::StartupQueryC).front();
    for (const auto& ping : sim.requests(req::Ping))
        EXPECT_GE(msBetween(queryC, ping), 1500.0 - kSlackMs) << "a ping before the EEPROM answer";
    ASSERT_FALSE(tickResults.empty());
    EXPECT_FALSE(tickResults.front()) << "the first tick came before the session was ready";
    // The motor post refused above must be gone for good. It may not be queued and sent once the
    // session is ready.
    EXPECT_EQ(sim.requestCount(req::SetMotorState), 0u);
    EXPECT_TRUE(kvtest::waitFor([&] { return messenger->getMissedPings() == 0; }))
        << "answers reset the count";
    EXPECT_TRUE(messenger->setMotorState(true, 100, 10, 5));
    EXPECT_TRUE(sim.waitForRequest(req::SetMotorState));
}

// ---- ping watchdog ----------------------------------------------------------

TEST_F(Messenger, ABoardThatStreamsButStopsAnsweringPingsIsDroppedAfterTenTicksAndReconnected)
{
    openAndSettle();
    // Keeps sensor data arriving every millisecond, so the link never looks idle. Only the missing
    // ping answers can give the board away.
    sim.startStream(kvsim::restingStylusSource(), std::chrono::microseconds(1000));
    ASSERT_TRUE(kvtest::waitFor([&] { return stylus.samples.load() > 50; }));

    kvsim::AnswerRule silent;
    silent.drop = true;
    sim.setAnswer(req::Ping, silent);
    // Half of the ten misses that close the socket, so the count is well above zero when the next
    // answer resets it.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(messenger->Ping());
    // The task thread sends the pings; all five must meet the silent board.
    ASSERT_TRUE(sim.waitForRequest(req::Ping, 5));
    sim.clearAnswer(req::Ping);
    EXPECT_TRUE(messenger->Ping());
    ASSERT_TRUE(kvtest::waitFor([&] { return messenger->getMissedPings() == 0; }))
        << "an answer restarts the count";

    sim.setAnswer(req::Ping, silent);
    // If the answer had not reset the count, the earlier five misses would make the fifth of these
    // ticks the tenth miss, and it would return false.
    for (int i = 1; i <= 9; ++i)
        EXPECT_TRUE(messenger->Ping()) << "tick " << i;
    // Requests are not cleared in this test, so the total is 5 silent, 1 answered and 9 silent
    // pings, which makes 15. All of them must have gone out on the first connection.
    ASSERT_TRUE(sim.waitForRequest(req::Ping, 15));
    EXPECT_EQ(sim.connectionCount(), 1);
    // The tick that reaches the limit reports failure itself, and the socket is closed because of
    // it.
    EXPECT_FALSE(messenger->Ping()) << "the tenth unanswered ping";
    EXPECT_EQ(logCount("Missed 10 pings in a row - closing socket."), 1u);

    ASSERT_TRUE(sim.waitForConnection(2)) << "dropped and connected again while the stream kept data pending";
    sim.clearAnswer(req::Ping);
    // Pings count only in a ready session, so the test waits for the new one before it checks that
    // the count starts again at zero.
    ASSERT_TRUE(kvtest::waitFor([&] { return messenger->isBoardSessionReady(); }));
    EXPECT_EQ(messenger->getMissedPings(), 0);
    EXPECT_TRUE(messenger->Ping());
    sim.stopStream();
}

// ---- task thread ------------------------------------------------------------

TEST_F(Messenger, RebootsQueuedWhileDisconnectedGiveOneRebootBeforeTheConnectSequence)
{
    sim.setRefuseConnections(true);
    open();
    // Every post reports success, although the repeats are merged and the board gets a single
    // request.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(messenger->requestReboot());
    EXPECT_TRUE(sim.requests().empty());
    sim.setRefuseConnections(false);
    ASSERT_TRUE(sim.waitFor(hasLedsOn)) << describe(sim.requests());
    // The queued reboot goes out ahead of the connect head, and the complete connect sequence
    // still follows it.
    expectSequence(withoutPings(sim.requests()),
                   concat(concat({{req::Reboot, 0}}, kConnectHead), kTrackingOn));
    EXPECT_EQ(logCount(" !! rebooting Fenna"), 1u);
}

TEST_F(Messenger, StylusRestartKeepsItsSpacingAndRepeatsQueuedBehindItAreDropped)
{
    openAndSettle();
    sim.clearRequests();
    // The three posts must come down to one off and on cycle, with the gamma request straight
    // after it.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(messenger->restartStylusTracking());
    EXPECT_TRUE(messenger->setDisplayGamma(2)); // runs after whatever the restarts leave
    ASSERT_TRUE(sim.waitForRequest(req::SetGamma));
    auto got = withoutPings(sim.requests());
    expectSequence(got, concat(concat(kTrackingOff, kTrackingOn), {{req::SetGamma, 2}}));
    // Two steps off, seven steps on and the gamma request make ten. This is an ASSERT because the
    // lines below index into the list.
    ASSERT_EQ(got.size(), 10u);
    // 5 ms from LEDs off to stylus power off, then 200 ms to the accelerometer.
    EXPECT_GE(msBetween(got[0], got[2]), 205.0 - kSlackMs) << "LEDs off to accelerometer";
    EXPECT_GE(msBetween(got[1], got[2]), 200.0 - kSlackMs) << "stylus power off to accelerometer";
    EXPECT_GE(msBetween(got[3], got[4]), 200.0 - kSlackMs) << "stylus power on to the stylus queries";
}

TEST_F(Messenger, OnlyTheResetAndRebootTasksMergeTheirRepeats)
{
    struct Case {
        const char* name;
        bool (*post)(mvr::BfinMessenger&);
        // The request that shows one run of the task. A negative first word matches any payload,
        // otherwise the first word must be equal.
        Step counted;
        size_t times;
    };
    // A tracking reset sends UsbTrackEn with 0 and then with 1, so only the 0 is counted: one run
    // gives 1. Gamma posts are not merged, so all three arrive.
    const Case cases[] = {
        {"tracking reset", [](mvr::BfinMessenger& m) { return m.requestTrackingReset(); }, {req::UsbTrackEn, 0}, 1},
        {"station reboot", [](mvr::BfinMessenger& m) { return m.requestVelmoraReboot(); }, {req::Reboot}, 1},
        {"gamma", [](mvr::BfinMessenger& m) { return m.setDisplayGamma(2); }, {req::SetGamma, 2}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openAndSettle(false);
        sim.clearRequests();
        // The restart holds the task thread for over 400 ms, so the three
        // repeats are all queued behind it before the first of them runs.
        EXPECT_TRUE(messenger->restartStylusTracking());
        // The LED request proves that the restart has begun. Posted any earlier, the repeats might
        // not find the task thread busy.
        ASSERT_TRUE(sim.waitForRequest(req::StylusLeds));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(c.post(*messenger));
        EXPECT_TRUE(messenger->setDisplayGamma(7)); // runs once every repeat ran or was dropped
        // The end marker is recognised by its value 7, because the gamma row itself posts the
        // value 2 and its requests must not end the wait.
        ASSERT_TRUE(sim.waitFor([](const std::vector<Request>& rs) {
            return std::any_of(rs.begin(), rs.end(),
                               [](const Request& r) { return r.id == req::SetGamma && r.u32(0) == 7; });
        })) << describe(sim.requests());
        size_t n = 0;
        // Adds 1 for each request that matches the counted step.
        for (const auto& r : sim.requests(c.counted.id))
            n += c.counted.first < 0 || r.u32(0) == uint32_t(c.counted.first);
        EXPECT_EQ(n, c.times) << describe(withoutPings(sim.requests()));
        server.setMessenger(nullptr);
        messenger.reset();
        ASSERT_TRUE(sim.waitForDisconnect());
    }
}

TEST_F(Messenger, TrackingResetKeepsItsSpacingAndTurnsTrackingBackOnOnlyWhenItWasOn)
{
    struct Case {
        bool clients;
        // What must follow the USB off and on pair: the full tracking-on sequence when the LEDs
        // were on, otherwise nothing.
        std::vector<Step> after;
    };
    const Case cases[] = {{true, kTrackingOn}, {false, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clients ? "LEDs on" : "LEDs off");
        openAndSettle(c.clients);
        sim.clearRequests();
        EXPECT_TRUE(messenger->requestTrackingReset());
        EXPECT_TRUE(messenger->setDisplayGamma(1));
        ASSERT_TRUE(sim.waitForRequest(req::SetGamma));
        auto got = withoutPings(sim.requests());
        // Tracking is switched off first in both rows, even when the LEDs were already off.
        std::vector<Step> want = concat(kTrackingOff, {{req::UsbTrackEn, 0}, {req::UsbTrackEn, 1}});
        want = concat(concat(want, c.after), {{req::SetGamma, 1}});
        expectSequence(got, want);
        // The shorter row has two steps off, two USB requests and the gamma request, which makes
        // five. Fewer would make the indexes below run past the end.
        ASSERT_GE(got.size(), 5u);
        EXPECT_GE(msBetween(got[2], got[3]), 2500.0 - kSlackMs) << "USB tracking off to on";
        // Without clients got[4] is the gamma request, which has no pause to keep, so the spacing
        // is checked only when tracking comes back on.
        if (c.clients) {
            EXPECT_GE(msBetween(got[3], got[4]), 100.0 - kSlackMs) << "USB tracking on to stylus tracking on";
        }
        server.setMessenger(nullptr);
        messenger.reset();
        ASSERT_TRUE(sim.waitForDisconnect());
        // Keeps this row's requests from being taken for those of the next connection.
        sim.clearRequests();
    }
}

TEST_F(Messenger, ASecondTrackingResetBeforeTheBoardAnsweredTheFirstDoesNothing)
{
    openAndSettle(false);
    kvsim::AnswerRule silent;
    silent.drop = true;
    // With the answers dropped, the reset has no way to complete, so it is still pending when the
    // second one is posted.
    sim.setAnswer(req::UsbTrackEn, silent);
    sim.clearRequests();
    EXPECT_TRUE(messenger->requestTrackingReset());
    // Two requests, off and on, are the whole of the first reset, so it has sent everything before
    // the second is posted.
    ASSERT_TRUE(sim.waitForRequest(req::UsbTrackEn, 2));
    // The post succeeds, but the task finds a reset pending and sends nothing. The counts below
    // stay at the two USB requests and the one LED request of the first reset.
    EXPECT_TRUE(messenger->requestTrackingReset());
    EXPECT_TRUE(messenger->setDisplayGamma(3));
    ASSERT_TRUE(sim.waitForRequest(req::SetGamma));
    EXPECT_EQ(sim.requestCount(req::UsbTrackEn), 2u);
    EXPECT_EQ(sim.requestCount(req::StylusLeds), 1u);
    // Sending both requests does not end the reset. The flag stays set for as long as the board
    // has not answered.
    EXPECT_TRUE(messenger->isTrackingResetPending());
}

// ---- version query ----------------------------------------------------------

TEST_F(Messenger, VersionTextsBecomeTheBoardEntriesAndTheServerHearsDisconnectedThenConnected)
{
    open();
    ASSERT_TRUE(kvtest::waitFor([&] { return messenger->hasBoardVersions(); }));

    mvr::VersionCollection c{};
    // Fills the collection with a pattern, so that entries the messenger doesn't write can be
    // recognised afterwards.
    std::memset(&c, 0xAB, sizeof c);
    ASSERT_TRUE(messenger->copyBoardVersions(&c));
    struct Case {
        size_t entry;
        const char* description;
        uint32_t quad[4];
    };
    // The numbers come from the part after the maker's name: 1.4.2-svn5001 gives 1, 4, 2, 5001,
    // and the 2010.06 before it is ignored. The DFPGA and Oskel entries keep their own text but
    // carry the Ombrix numbers.
    const Case cases[] = {
        {mvr::kVersionFennaBoard, "Fenna SIM-0001", {1, 4, 0, 0}},
        {mvr::kVersionBios, "U-Boot 2010.06-KivoraTracking-1.4.2-svn5001", {1, 4, 2, 5001}},
        {mvr::kVersionEmbeddedOs, "Linux 2.6.34-KivoraTracking-2.6.34-svn5002", {2, 6, 34, 5002}},
        {mvr::kVersionOmbrix, "Ombrix-KivoraTracking-2.11.5-svn1234", {2, 11, 5, 1234}},
        {mvr::kVersionDfpga, "1a.03-KivoraTracking-3.0.1-svn9", {2, 11, 5, 1234}},
        {mvr::kVersionOskelRom, "Oskel TSUMV59 -KivoraTracking-1.0.7-svn77", {2, 11, 5, 1234}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.entry);
        const auto& e = c.entries[k.entry];
        EXPECT_STREQ(e.description, k.description);
        EXPECT_EQ(e.major, k.quad[0]);
        EXPECT_EQ(e.minor, k.quad[1]);
        EXPECT_EQ(e.build, k.quad[2]);
        EXPECT_EQ(e.revision, k.quad[3]);
    }
    for (size_t untouched : {size_t(0), size_t(2), size_t(8), size_t(9), size_t(10)})
        EXPECT_EQ(c.entries[untouched].major, 0xABABABABu) << "entry " << untouched;
    // Board id 4 and its class 1 are also the minor and major number of the Fenna entry above.
    EXPECT_EQ(messenger->getBoardId(), 4);
    EXPECT_EQ(mvr::bfinBoardClass(messenger->getBoardId()), 1);
    EXPECT_EQ(messenger->getBoardModelCode(), 69);

    auto codes = server.glimraCodes();
    // The versions can be readable before the event is posted, so this polls. The lambda refreshes
    // codes, which leaves the list that met the condition for the checks below.
    ASSERT_TRUE(kvtest::waitFor([&] {
        codes = server.glimraCodes();
        return std::count(codes.begin(), codes.end(), mvr::GLIMRA_EVENT_BOARD_CONNECTED) == 1;
    }));
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), mvr::GLIMRA_EVENT_BOARD_DISCONNECTED);
    EXPECT_EQ(codes.back(), mvr::GLIMRA_EVENT_BOARD_CONNECTED);
    // The connected event is posted before the board is logged.
    ASSERT_TRUE(kvtest::waitFor([&] { return logCount("++ new Fenna detected : Fenna SIM-0001") >= 1; }));
    EXPECT_EQ(logCount("++ new Fenna detected : Fenna SIM-0001"), 1u);

    // The same board again: sub-code 7 then 6 once more, logged as known.
    sim.closeConnection();
    ASSERT_TRUE(sim.waitForConnection(2));
    ASSERT_TRUE(kvtest::waitFor([&] {
        codes = server.glimraCodes();
        return std::count(codes.begin(), codes.end(), mvr::GLIMRA_EVENT_BOARD_CONNECTED) == 2;
    }));
    EXPECT_EQ(codes.back(), mvr::GLIMRA_EVENT_BOARD_CONNECTED);
    // Starts just behind the first connected event, so a disconnected event found from here on
    // belongs to the second connection and not to the start.
    auto second = std::find(codes.begin(), codes.end(), mvr::GLIMRA_EVENT_BOARD_CONNECTED) + 1;
    EXPECT_NE(std::find(second, codes.end(), mvr::GLIMRA_EVENT_BOARD_DISCONNECTED), codes.end());
    ASSERT_TRUE(kvtest::waitFor([&] { return logCount("-- existing Fenna detected : Fenna SIM-0001") >= 1; }));
    EXPECT_EQ(logCount("-- existing Fenna detected : Fenna SIM-0001"), 1u);
}

TEST_F(Messenger, LongTextsAreCutAndOnlyTheFirstMakerNameIsReplaced)
{
    std::string longId(120, 'F');
    // Set before opening, so that the first version answer already carries these texts.
    sim.configure([&](kvsim::BoardState& s) {
        s.versionTexts[0] = longId;
        s.versionTexts[4] = "MSTAR MSTAR-KivoraTracking-1.0.7";
        s.versionTexts[5] = "17.03-x";
    });
    open();
    ASSERT_TRUE(kvtest::waitFor([&] { return messenger->hasBoardVersions(); }));
    mvr::VersionCollection c{};
    messenger->copyBoardVersions(&c);
    // The 120 characters are cut to the first 95 and stay a terminated string.
    EXPECT_EQ(std::string(c.entries[mvr::kVersionFennaBoard].description), longId.substr(0, 95));
    EXPECT_STREQ(c.entries[mvr::kVersionOskelRom].description, "Oskel MSTAR-KivoraTracking-1.0.7");
    // An id that is not recognised gives board id -1. The class is stored in an unsigned field, so
    // its -1 reads back as 4294967295.
    EXPECT_EQ(messenger->getBoardId(), -1);
    EXPECT_EQ(c.entries[mvr::kVersionFennaBoard].major, uint32_t(-1)) << "board class of an unknown board";
    // The two parts of 17.03 are read as hexadecimal digits, hence 0x17 and 0x03 in the log.
    EXPECT_TRUE(logContains("unknown DFPGA version : 0x17 0x03"));
}

TEST_F(Messenger, VersionQueryRetriesAndGivesUpAfterSixAttempts)
{
    struct Case {
        int dropped; // -1: every answer
        size_t requests;
        bool known;
    };
    // With two answers dropped the third request succeeds, which makes 3 requests. With every
    // answer dropped the messenger stops after 6 and the versions stay unknown.
    const Case cases[] = {{2, 3, true}, {-1, 6, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped);
        mvrtest::clearLog();
        kvsim::AnswerRule silent;
        silent.drop = true;
        silent.times = c.dropped;
        sim.setAnswer(req::Version, silent);
        sim.clearRequests();
        auto options = fastOptions();
        // Shortens the wait for each answer, so even the row with six failed attempts spends only
        // about 600 ms waiting.
        options.timing.versionAnswerWaitMs = 100;
        openAndSettle(true, options);
        // Waits for either outcome, since one row ends with versions and the other with the error
        // line.
        ASSERT_TRUE(kvtest::waitFor([&] {
            return messenger->hasBoardVersions() ||
                   logContains("Serious error - failed to get fenna version");
        }));
        EXPECT_EQ(sim.requestCount(req::Version), c.requests);
        EXPECT_EQ(messenger->hasBoardVersions(), c.known);
        EXPECT_TRUE(logContains("Didn't receive the fenna version response in a timely manner [1]."));
        // Only the row that gives up gets as far as the notice numbered 5. The other has its
        // answer by then.
        EXPECT_EQ(logContains("[5]."), !c.known);
        auto codes = server.glimraCodes();
        // A board whose version never arrived is not announced to the server as connected.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), mvr::GLIMRA_EVENT_BOARD_CONNECTED), c.known ? 1 : 0);
        server.setMessenger(nullptr);
        messenger.reset();
        ASSERT_TRUE(sim.waitForDisconnect());
        // The simulator and the server live on through both rows, so the answer rule and the
        // recorded events are removed here. Otherwise they would leak into the next row.
        sim.clearAnswer(req::Version);
        server.clearRecords();
    }
}

// ---- left/right detection -------------------------------------------------

TEST_F(Messenger, LeftRightReplyGoesToTheClientLookedUpByIdWhenTheBoardAnswers)
{
    auto options = fastOptions();
    options.timing.leftRightWaitMs = 200;
    openAndSettle(true, options);
    struct Case {
        bool enable;
        int32_t client;
        int32_t sequence;
        bool boardAnswers;
        bool replied;
        uint32_t state;
    };
    // The state is 1 only if detection was switched on and the board answered. Without an answer a
    // known client still gets a reply, with state 0. An unknown client gets none, whatever the
    // board said.
    const Case cases[] = {
        {true, 7, 42, true, true, 1},   // the registered client
        {false, 7, 43, true, true, 0},  // end of detection
        {true, 7, 44, false, true, 0},  // the board never answers
        {true, 9, 45, true, false, 0},  // the client has gone meanwhile
        {true, -1, -1, true, false, 0}, // no client
    };
    // A running total, because the requests are not cleared between rows: the third row waits for
    // the third LrDet request.
    size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence);
        mvrtest::clearLog();
        if (!c.boardAnswers) {
            kvsim::AnswerRule silent;
            silent.drop = true;
            sim.setAnswer(req::LrDet, silent);
        } else {
            sim.clearAnswer(req::LrDet);
        }
        // Replies pile up over the rows, so a new one is recognised by growth over this count.
        size_t before = server.replies().size();
        EXPECT_TRUE(messenger->requestLeftRightDetect(c.enable, c.client, c.sequence));
        ASSERT_TRUE(sim.waitForRequest(req::LrDet, ++sent));
        EXPECT_EQ(sim.requests(req::LrDet).back().u32(0), c.enable ? 1u : 0u);
        ASSERT_TRUE(kvtest::waitFor([&] { return logContains(" LeftRightDetect: "); }));
        // Either a reply or the log line about the missing client ends a row, so the rows without
        // a reply are also checked after the task has finished.
        ASSERT_TRUE(kvtest::waitFor([&] {
            return server.replies().size() > before ||
                   logContains("Invalid client specified: Cannot respond with runTask(4) result.");
        }));
        EXPECT_EQ(server.replies().size() > before, c.replied);
        if (c.replied) {
            auto r = server.replies().back();
            EXPECT_EQ(r.clientId, c.client);
            EXPECT_EQ(r.sequence, uint32_t(c.sequence));
            EXPECT_EQ(r.messageId, 0x80000018u);
            EXPECT_EQ(r.payloadSize, 24u);
            EXPECT_EQ(r.state, c.state);
        }
        EXPECT_TRUE(logContains(c.boardAnswers ? "LeftRightDetect: passed." : "LeftRightDetect: failed."));
    }

    // A detection the board reports after a request reaches the server once.
    station.requested = true;
    station.seen = true;
    ASSERT_TRUE(sim.sendSensorPacket(kvsim::SensorPacket{}));
    ASSERT_TRUE(kvtest::waitFor([&] { return server.lrDoneCount() == 1; }));
    EXPECT_FALSE(station.requested.load());
    // The signal still counts as seen, but the request flag has been cleared. Two samples show
    // that the second packet was handled too, so the count of 1 is not just early.
    ASSERT_TRUE(sim.sendSensorPacket(kvsim::SensorPacket{}));
    ASSERT_TRUE(kvtest::waitFor([&] { return stylus.samples.load() >= 2; }));
    EXPECT_EQ(server.lrDoneCount(), 1u);
}

} // namespace
