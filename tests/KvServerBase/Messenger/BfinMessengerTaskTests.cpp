// The messenger's posting operations and tasks: what each sends, the session
// gate, waiting posters, tasks that fail, the accelerometer settings, the
// station reboot flag, the stylus watchdog, the camera switch and the
// shutdown's direct LED request.
#include "KvServerBase/BoardAddresses.h"
#include "MessengerFixture.h"

#include <functional>
#include <stdexcept>

using namespace mvrtest;

namespace {

using Tasks = MessengerTest;

// Goes through the table twice. While the simulator refuses connections, only the ungated posts
// are accepted. Once the connect sequence has ended with the LEDs on, every post must be accepted
// and arrive with the expected payload.
TEST_F(Tasks, PostingOperationsSendTheirRequestsAndTheSessionGateHoldsThemBack)
{
    struct Case {
        const char* name;
        std::function<bool(mvr::BfinMessenger&)> post;
        bool gated;
        uint32_t id;
        // Expected payload as 32-bit words in order. Signed values are compared by bit pattern, so
        // an overdrive of -2 is expected as 4294967294.
        std::vector<uint32_t> words;
    };
    const Case cases[] = {
        {"gamma", [](auto& m) { return m.setDisplayGamma(3); }, true, req::SetGamma, {3}},
        {"overdrive",
         [](auto& m) { return m.setDisplayOverdrive(-2); },
         true,
         req::SetOverdrive,
         {uint32_t(-2)}},
        {"motor",
         [](auto& m) { return m.setMotorState(true, 300, 20, 10); },
         true,
         req::SetMotorState,
         {1, 300, 20, 10}},
        {"led", [](auto& m) { return m.setLedState(true, 1, 2, 3); }, true, req::SetLedState, {1, 1, 2, 3}},
        {"haptic",
         [](auto& m) { return m.setHapticLraState(false, 5, 6); },
         true,
         req::SetHapticLraState,
         {0, 5, 6}},
        {"leds", [](auto& m) { return m.setStylusTrackingLeds(false); }, true, req::StylusLeds, {0, 625}},
        {"velmora reboot", [](auto& m) { return m.requestVelmoraReboot(); }, true, req::Reboot, {0}},
        {"accel", [](auto& m) { return m.setStylusAccel(4); }, false, req::SetStylusAccel, {1, 6}},
        {"time sync", [](auto& m) { return m.requestTimeSync(); }, false, req::TimeSync, {}},
    };
    // Before the board answered: gated posts are refused, the others wait
    // for the connection.
    sim.setRefuseConnections(true);
    // Opened only after refusal is switched on, so no connection can slip in and open the gate
    // during the first pass.
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.post(*messenger), !c.gated);
    }
    sim.setRefuseConnections(false);
    ASSERT_TRUE(sim.waitFor(hasLedsOn));
    // The seven gated posts returned false and must leave nothing behind. The two accepted ones
    // therefore come first, in table order: accelerometer, then time sync.
    auto early = withoutPings(sim.requests());
    ASSERT_GE(early.size(), 2u);
    EXPECT_EQ(early[0].id, req::SetStylusAccel);
    EXPECT_EQ(early[1].id, req::TimeSync);
    EXPECT_GT(early[1].f64(0), 0.0) << "host milliseconds";

    // Requests are cleared before each post, so the one found afterwards comes from this row and
    // not from the connect sequence or the first pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearRequests();
        EXPECT_TRUE(c.post(*messenger));
        ASSERT_TRUE(sim.waitForRequest(c.id));
        auto r = sim.requests(c.id).back();
        // The time sync payload is a clock value that can't be listed in advance. Its size is not
        // checked, and its empty word list makes the loop below do nothing.
        if (c.id != req::TimeSync) {
            ASSERT_EQ(r.payload.size(), c.words.size() * 4);
        }
        for (size_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(r.u32(4 * i), c.words[i]) << "word " << i;
    }
}

TEST_F(Tasks, TwoStylusTrackingTasksInARowAreBothRun)
{
    // Without clients the session settles with tracking already off. Both tasks must still send
    // the full switch-off sequence, so a repeat is neither merged nor skipped for changing
    // nothing.
    openAndSettle(false);
    sim.clearRequests();
    EXPECT_TRUE(messenger->enableStylusTracking(false));
    EXPECT_TRUE(messenger->enableStylusTracking(false));
    // Serves as an end marker. Tasks run in the order they were posted, so once this gamma request
    // arrives both tracking tasks have sent all they will send.
    EXPECT_TRUE(messenger->setDisplayGamma(1));
    ASSERT_TRUE(sim.waitForRequest(req::SetGamma));
    expectSequence(withoutPings(sim.requests()),
                   concat(concat(kTrackingOff, kTrackingOff), {{req::SetGamma, 1}}));
}

TEST_F(Tasks, AWaitingPosterIsWokenWhenItsTaskRanAndALateCompletionIsHarmless)
{
    sim.setRefuseConnections(true);
    open();
    // Nothing runs while disconnected: the wait times out, the task stays queued.
    EXPECT_FALSE(messenger->sendMailWait(mvr::BfinMessengerTask::make(mvr::TaskIdStartupQueryA), 100));
    // Running out of time ends only the wait. The task is not withdrawn, and it is sent after the
    // connection comes up.
    EXPECT_EQ(logCount("Messenger Mailbox timeout waiting for message: 8., timeout=100"), 1u);
    sim.setRefuseConnections(false);
    ASSERT_TRUE(sim.waitFor(hasLedsOn));
    EXPECT_EQ(withoutPings(sim.requests()).front().id, req::StartupQueryA) << "the abandoned task ran first";

    // The connect sequence may already have sent this query, so the check asks for one more than
    // the current count instead of for any at all.
    size_t before = sim.requestCount(req::StartupQueryD);
    EXPECT_TRUE(messenger->sendMailWait(mvr::BfinMessengerTask::make(mvr::TaskIdStartupQueryD), 5000));
    EXPECT_TRUE(sim.waitForRequest(req::StartupQueryD, before + 1));

    // A quit ends the wait of a poster whose task cannot run (before or
    // after the wait began alike).
    sim.setRefuseConnections(true);
    sim.closeConnection();
    // The messenger must have noticed the closed connection before the next post. Otherwise the
    // task might still run on the old one and the wait would succeed.
    ASSERT_TRUE(kvtest::waitFor([&] { return !messenger->isConnectionReady(); }));
    bool result = true;
    // Starts from true, so the false checked below must come from the call. The thread writes
    // result and the test reads it only after join, so no lock is needed.
    std::thread poster([&] {
        result = messenger->sendMailWait(mvr::BfinMessengerTask::make(mvr::TaskIdStartupQueryB), 30000);
    });
    messenger->quit();
    poster.join();
    EXPECT_FALSE(result);
}

TEST_F(Tasks, AFailingTaskIsLoggedAndTheNextTaskStillRuns)
{
    openAndSettle();
    sim.clearRequests();
    // Makes the restart task throw before it has sent anything, which is why the sequence checked
    // below holds the gamma request alone.
    stylus.throwOnReset = true;
    EXPECT_TRUE(messenger->restartStylusTracking());
    EXPECT_TRUE(messenger->setDisplayGamma(4));
    ASSERT_TRUE(sim.waitForRequest(req::SetGamma));
    // Reset only after the gamma request has arrived. By then the restart task queued before it
    // has met the exception.
    stylus.throwOnReset = false;
    EXPECT_EQ(logCount("Unable to complete messenger task(0): stylus gone"), 1u);
    expectSequence(withoutPings(sim.requests()), {{req::SetGamma, 4}});
    // Built with a valid id and then overwritten, so that an id without a handler reaches the task
    // thread.
    auto unknown = mvr::BfinMessengerTask::make(mvr::TaskIdPing);
    unknown.taskId = 99;
    EXPECT_TRUE(messenger->sendMailWait(unknown, 5000)) << "an unknown id runs as a logged no-op";
    EXPECT_EQ(logCount("Illegal taskId=99."), 1u);
}

TEST_F(Tasks, AccelerometerSettingsOutsideTheTableSendNothingAndSilenceMeansLegacyValues)
{
    auto options = fastOptions();
    // A short answer wait, so the row whose answer is dropped falls back to the legacy values
    // quickly.
    options.timing.accelWaitMs = 100;
    openAndSettle(true, options);
    struct Case {
        int32_t g, hz;
        bool dropAnswer;
        bool sent;
        int32_t afterG, afterHz;
        const char* log;
    };
    // 16 g and 401 Hz are not in the table, so nothing is sent and the stylus keeps 8 g and 200
    // Hz. An unanswered request for 8 and 200 ends at the legacy 2 and 400. An accepted 4 and 50
    // is logged as the codes 1 and 3.
    const Case cases[] = {
        {16, 400, false, false, 8, 200, "unrecognized stylus accel g range : 16"},
        {4, 401, false, false, 8, 200, "unrecognized stylus accel LPF Hz : 401"},
        {8, 200, true, true, 2, 400, "assuming legacy stylus parameters [2]..."},
        {4, 50, false, true, 4, 50, "[[ stylus param change accepted ]] g = 1, lpf = 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        clearLog();
        // Each row starts from 8 g and 200 Hz, which differ from both the legacy and the accepted
        // result, so untouched settings can be told from changed ones.
        stylus.accelG = 8;
        stylus.accelHz = 200;
        if (c.dropAnswer) {
            kvsim::AnswerRule silent;
            silent.drop = true;
            sim.setAnswer(req::SetStylusAccel, silent);
        } else {
            sim.clearAnswer(req::SetStylusAccel);
        }
        sim.clearRequests();
        EXPECT_TRUE(messenger->setStylusAccel(c.g, c.hz));
        // When this request arrives the accelerometer task before it is finished, so a count of
        // zero below is final and not just early.
        EXPECT_TRUE(messenger->setDisplayGamma(0));
        ASSERT_TRUE(sim.waitForRequest(req::SetGamma));
        ASSERT_TRUE(kvtest::waitFor([&] { return logContains(c.log); }));
        EXPECT_EQ(sim.requestCount(req::SetStylusAccel), c.sent ? 1u : 0u);
        EXPECT_EQ(stylus.accelG.load(), c.afterG);
        EXPECT_EQ(stylus.accelHz.load(), c.afterHz);
    }
}

TEST_F(Tasks, AStationRebootIsPendingUntilTheNextConnection)
{
    openAndSettle();
    EXPECT_TRUE(messenger->isBoardReady());
    EXPECT_TRUE(messenger->requestVelmoraReboot());
    // Checked without waiting: the accepted post itself must mark the reboot as pending and
    // withdraw board readiness, before the board has seen the request.
    EXPECT_TRUE(messenger->isRebootPending());
    EXPECT_FALSE(messenger->isBoardReady());
    ASSERT_TRUE(sim.waitForRequest(req::Reboot));
    // The test closes the connection itself to play the part of the restarting board. The pending
    // flag is cleared on the reconnect that follows.
    sim.closeConnection();
    ASSERT_TRUE(sim.waitForConnection(2));
    ASSERT_TRUE(kvtest::waitFor([&] { return !messenger->isRebootPending(); }));
    ASSERT_TRUE(kvtest::waitFor([&] { return messenger->isBoardReady(); }));
}

TEST_F(Tasks, StylusWatchdogPowerCyclesAStylusWhoseStreamStopped)
{
    struct Case {
        bool cameras;
        const char* log;
    };
    // The camera state changes only the logged reason. Both rows expect the same off and on
    // sequence.
    const Case cases[] = {{false, "Glimra just came online; power-cycling stylus"},
                          {true, "Stylus problem; attempting power-cycle"}};
    openAndSettle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        messenger->setCamerasInitialized(c.cameras);
        // In the second round the power cycle of the first has only just sent its LED request, and
        // the flag follows that request. Without this wait the round could start too early.
        ASSERT_TRUE(kvtest::waitFor([&] { return messenger->isStylusTrackingLedsOn(); }));
        clearLog();
        sim.clearRequests();
        // The first ping sees a living stream and the second a stopped one. The watchdog must act
        // on that change, once, as the log count shows.
        stylus.streamAlive = true;
        EXPECT_TRUE(messenger->Ping());
        ASSERT_TRUE(sim.waitForRequest(req::Ping));
        EXPECT_TRUE(kvtest::waitFor([&] { return messenger->getMissedPings() == 0; }));
        stylus.streamAlive = false;
        EXPECT_TRUE(messenger->Ping());
        // The requests were cleared above, so LEDs-on can only come from the new power cycle, and
        // its arrival marks the end of the sequence.
        ASSERT_TRUE(sim.waitFor(hasLedsOn));
        stylus.streamAlive = true;
        EXPECT_EQ(logCount(c.log), 1u);
        expectSequence(withoutPings(sim.requests()), concat(kTrackingOff, kTrackingOn));
    }
}

TEST_F(Tasks, CamerasGoingAwaySwitchTheStylusLedsOff)
{
    openAndSettle();
    // The cameras must first count as available, so that the next call is a change from true to
    // false.
    messenger->setCamerasInitialized(true);
    sim.clearRequests();
    messenger->setCamerasInitialized(false);
    ASSERT_TRUE(sim.waitForRequest(req::StylusLeds));
    EXPECT_EQ(sim.requests(req::StylusLeds).back().u32(0), 0u);
    EXPECT_EQ(logCount("Marlixes unavailable - turning off Blackfin integration"), 1u);
    ASSERT_TRUE(kvtest::waitFor([&] { return !messenger->isStylusTrackingLedsOn(); }));
}

TEST_F(Tasks, ShutdownSwitchesTheStylusLedsOffDirectly)
{
    openAndSettle();
    sim.clearRequests();
    // The fake server must let go of the messenger before it is destroyed, or it would keep a
    // dangling pointer.
    server.setMessenger(nullptr);
    messenger.reset();
    ASSERT_TRUE(sim.waitForRequest(req::StylusLeds));
    // Destruction sends a single LED-off request, not the longer sequence of a queued switch-off
    // task, which also cuts the stylus power.
    expectSequence(withoutPings(sim.requests()), {{req::StylusLeds, 0}});
    EXPECT_EQ(sim.requests(req::StylusLeds).back().u32(4), 625u);
}

TEST(BoardAddress, IndexOfTheConfiguredHost)
{
    struct Case {
        std::string host;
        int32_t index;
    };
    // The board's default address (a setting, on loopback in tests) is index 0.
    const Case cases[] = {{mvr::boardDefaultAddress(), 0}, {"127.0.0.3", 1}, {"no-such-board.invalid", 2}, {"", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        mvrtest::FakeServer server;
        // The messenger is never opened here, so the index comes from the host given to the
        // constructor. A host that is neither of the two known boards gives 2.
        mvr::BfinMessenger m(c.host.c_str(), 7772, &server, nullptr, nullptr, nullptr, "BfinMessenger",
                             fastOptions());
        server.setMessenger(&m);
        EXPECT_EQ(m.getBoardAddressIndex(), c.index);
        // Locals are destroyed in reverse order, so the messenger goes before the server. The
        // server's pointer to it is cleared first.
        server.setMessenger(nullptr);
    }
}

} // namespace
