// The board connection against the simulated board on loopback: connect and
// announce, reassembly, bad headers, forced and failed closes (each reported
// once), and no connect attempt while the board's subnet is absent.
#include "BoardSimulator/BoardSimulator.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/Board/BfinConnection.h"
#include "LogCapture.h"
#include "Platform/Network/Network.h"
#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

class FakeServer : public mvr::VexalEventHandler {
public:
    void onEvent(const mvr::VexalEvent&) override {}
    void postEvent(const mvr::VexalEvent& event) override
    {
        // Events arrive on the connection's thread while the test polls from its own, so both
        // sides take the mutex. Packets are copied and connect events only counted; other event
        // types are dropped.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (auto* e = dynamic_cast<const mvr::BfinEvent*>(&event))
            packets.push_back(*e);
        else if (dynamic_cast<const mvr::BfinConnectEvent*>(&event))
            ++connects;
    }
    // Tests poll this count before they look at packets, so an entry is there when they index it.
    size_t packetCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return packets.size();
    }
    int connectCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return connects;
    }
    std::vector<mvr::BfinEvent> packets;
    int connects = 0;
    std::mutex m_mutex;
};

// Records the messenger's side. setConnectionReady is counted in sessionResets and
// clearBoardSessionReady in sessionClears. Both are expected once for each connect and once for
// each loss, so a loss reported twice shows as a count too high.
class FakeMessenger : public mvr::BfinMessengerLink {
public:
    void clearBoardSessionReady() override { ++sessionClears; }
    void setConnectionReady() override { ++sessionResets; }
    void resetMissedPings() override { ++pingResets; }
    void postMessengerEvent(const mvr::VexalEvent& event) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (auto* e = dynamic_cast<const mvr::BfinEvent*>(&event))
            packets.push_back(*e);
    }
    // Only notes id and flag, in order of arrival, and reports success. No task is run, so no
    // requests beyond those a test sends itself reach the simulator from here.
    bool postConnectTask(mvr::BfinMessengerTaskId id, bool flag) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        tasks.emplace_back(id, flag);
        return true;
    }
    // Returns copies made under the lock, so the result stays valid while further packets arrive.
    // It is empty when nothing with that id has come, which lets tests poll its size.
    std::vector<mvr::BfinEvent> packetsWithId(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<mvr::BfinEvent> out;
        for (const auto& p : packets)
            if (p.getMessageId() == id)
                out.push_back(p);
        return out;
    }
    // Atomic, since they are raised on the connection's thread without the mutex and read by the
    // test.
    std::atomic<int> sessionClears{0}, sessionResets{0}, pingResets{0};
    std::vector<mvr::BfinEvent> packets;
    std::vector<std::pair<mvr::BfinMessengerTaskId, bool>> tasks;
    std::mutex m_mutex;
};

// Short pauses keep the failure tests quick, as each failed attempt costs only 20 ms. A blocked
// send gives up after 300 ms. Tests about pacing or long waits set their own values instead.
mvr::BfinConnectionSocket::Options fastOptions()
{
    mvr::BfinConnectionSocket::Options o;
    o.setupFailurePauseMs = 20;
    o.unreachablePauseMs = 20;
    o.refusedPauseMs = 20;
    o.connectTimeoutPauseMs = 20;
    o.sendWaitMs = 300;
    return o;
}

class BoardConnection : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs against a
    // board that did not start.
    void SetUp() override { ASSERT_TRUE(sim.start()) << sim.lastError(); }
    // The connection's thread uses server, connected and messenger through pointers. Ending it
    // first keeps it from calling into objects that are being destroyed.
    void TearDown() override { connection.reset(); }
    // Messages of the process logger equal to `text`, and all of them.
    size_t logCount(const std::string& text) const { return size_t(log.countMessage(text)); }
    size_t logLines() const { return log.records().size(); }
    // When a connection already exists, the new one is built before the assignment destroys the
    // old one, so both are alive for a moment.
    void open(const char* host = "127.0.0.1")
    {
        connection = std::make_unique<mvr::BfinConnectionSocket>(host, &server, &connected, &messenger, fastOptions());
    }
    void openAndWait()
    {
        open();
        ASSERT_TRUE(sim.waitForConnection());
        // The simulator may see the connection before the host has announced it. Waiting for the
        // flag and the event makes connect counts start at exactly 1. A failed ASSERT here leaves
        // only this helper, not the calling test.
        ASSERT_TRUE(kvtest::waitFor([&] { return connected.load() && server.connectCount() == 1; }));
    }
    // Sends a request without payload and passes on the result of sendPacket, which is false when
    // there is no link.
    bool send(uint32_t id)
    {
        mvr::BfinPacketBuffer p;
        mvr::buildBfinRequest(p, id);
        return connection->sendPacket(p);
    }

    kvtest::LogCapture log;
    kvsim::BoardSimulator sim;  // 127.0.0.1:7772 inside the test's own network namespace
    FakeServer server;
    FakeMessenger messenger;
    std::atomic<bool> connected{false};
    std::unique_ptr<mvr::BfinConnectionSocket> connection;
};

TEST_F(BoardConnection, ConnectsAnnouncesRunsTheConnectSequenceAndExchangesPackets)
{
    openAndWait();
    // The flag and the event come before the log line: wait for the line itself.
    ASSERT_TRUE(kvtest::waitFor([&] { return logCount("Connected to BF.") == 1; }));
    EXPECT_EQ(messenger.sessionResets.load(), 1);
    EXPECT_EQ(messenger.pingResets.load(), 1);
    // A connected socket is not yet a ready connection: isReady turns true only with
    // onConnect(true), which this test calls itself.
    EXPECT_FALSE(connection->isReady());

    connection->onConnect(true);
    EXPECT_TRUE(connection->isReady());
    using P = std::pair<mvr::BfinMessengerTaskId, bool>;
    // The whole list is compared, so order and flags both count. Query D comes before query C, and
    // only the last two tasks, which switch something on, carry true.
    EXPECT_EQ(messenger.tasks,
              (std::vector<P>{{mvr::TaskIdSetRtc, false}, {mvr::TaskIdStartupQueryA, false},
                              {mvr::TaskIdGetCapabilities, false}, {mvr::TaskIdVersion, false},
                              {mvr::TaskIdStartupQueryB, false}, {mvr::TaskIdStartupQueryD, false},
                              {mvr::TaskIdStartupQueryC, false}, {mvr::TaskIdPowerButtonEnable, true},
                              {mvr::TaskIdStylusTracking, true}}));

    ASSERT_TRUE(send(mvr::ReqIdPing));
    // The answers take different ways: the ping answer is posted to the server, the version answer
    // to the messenger. Waiting on the wrong one would time out.
    ASSERT_TRUE(kvtest::waitFor([&] { return server.packetCount() == 1; }));
    EXPECT_EQ(server.packets[0].getMessageId(), mvr::RespIdPing);
    EXPECT_EQ(server.packets[0].getPayloadLength(), 0u);

    ASSERT_TRUE(send(mvr::ReqIdVersion));
    ASSERT_TRUE(kvtest::waitFor([&] { return messenger.packetsWithId(mvr::RespIdVersion).size() == 1; }));
    std::array<std::string, 6> texts;
    ASSERT_TRUE(mvr::readBfinVersionTexts(messenger.packetsWithId(mvr::RespIdVersion)[0].getPacket(), texts));
    EXPECT_EQ(texts[0], sim.state().versionTexts[0]);
    // Looks from the board's side: one ping was sent, so exactly one may have arrived, with no
    // payload.
    auto pings = sim.requests(kvsim::req::Ping);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_TRUE(pings[0].payload.empty());
}

TEST_F(BoardConnection, PacketsDeliveredAByteAtATimeArePostedOnceAndWhole)
{
    openAndWait();
    // Each header and payload now reaches the host in pieces, so the receiver has to keep a
    // partial packet across many reads.
    sim.setByteAtATime(true);
    kvsim::SensorPacket sensor;
    sensor.samples.push_back(kvsim::sample::gyro(1, -2, 3));
    sensor.samples.back().tick = 77;
    ASSERT_TRUE(sim.sendSensorPacket(sensor));
    ASSERT_TRUE(sim.sendZeroLength(kvsim::msg::PwrBtn));
    ASSERT_TRUE(sim.sendMessage(kvsim::msg::Capabilities, {1, 0, 0, 0}));
    // This message was sent last and TCP keeps the order, so once it is here the sensor packet and
    // the button packet have been handled too.
    ASSERT_TRUE(kvtest::waitFor([&] { return messenger.packetsWithId(mvr::RespIdCapabilities).size() == 1; }));
    auto data = messenger.packetsWithId(mvr::RespIdBoardData);
    ASSERT_EQ(data.size(), 1u);
    // 24 bytes: 4 in front, 12 ahead of the values of the single sample, and 8 of values. The
    // offsets below follow from this: the sample begins at 4 and its values at 16.
    ASSERT_EQ(data[0].getPayloadLength(), 4u + 12u + 8u);
    const uint8_t* p = data[0].getPacket().payload;
    EXPECT_EQ(p[0], 7);
    EXPECT_EQ(p[4], 1);
    EXPECT_EQ(p[8], 77);
    // The values are 16 bits wide with the high byte first: 00 01 is 1, and FF FE is -2 in two's
    // complement.
    EXPECT_EQ(p[16 + 2], 0x00);
    EXPECT_EQ(p[16 + 3], 0x01);
    EXPECT_EQ(p[16 + 4], 0xFF);
    EXPECT_EQ(p[16 + 5], 0xFE);
    EXPECT_EQ(server.packetCount(), 1u);
    EXPECT_EQ(server.packets[0].getMessageId(), mvr::RespIdPwrBtn);
    // The sensor and capabilities packets went to the messenger and the button only to the server,
    // so no packet was posted twice.
    EXPECT_EQ(messenger.packets.size(), 2u);
    // Still the first connection: a header that has only partly arrived is waited for and not
    // treated as a bad one.
    EXPECT_EQ(sim.connectionCount(), 1);
}

TEST_F(BoardConnection, BadHeadersCloseTheConnectionOnceAndTheHostReconnects)
{
    openAndWait();
    struct Case {
        std::function<bool()> inject;
        std::string message;
    };
    // 1796 is one more than the longest payload accepted at the end of this test. 0xFFFFFFFF is
    // reported as -1, so a check for too large a length alone would miss it when the length is
    // signed.
    const Case cases[] = {
        {[&] { return sim.sendOversizedHeader(1796); }, "id=0x80000003 invalid length=1796"},
        {[&] { return sim.sendOversizedHeader(0xFFFFFFFF); }, "id=0x80000003 invalid length=-1"},
        {[&] { return sim.sendBadSignature(0x12345678); }, "read signature 0x12345678, expected 0x2D4D562D."},
    };
    // Starts at 1 for the connection made by openAndWait. Each case costs one connection, so the
    // simulator is expected to reach 2, 3 and 4.
    int connections = 1;
    for (const auto& c : cases) {
        ASSERT_TRUE(c.inject());
        ++connections;
        ASSERT_TRUE(sim.waitForConnection(connections)) << c.message;
        ASSERT_TRUE(kvtest::waitFor([&] { return server.connectCount() == connections; })) << c.message;
        EXPECT_EQ(logCount(c.message), 1u);
    }
    EXPECT_EQ(logCount("Closing socket due to recv error or close."), 3u);
    // Each connect and each loss resets the session exactly once.
    EXPECT_EQ(messenger.sessionResets.load(), 4 + 3);
    // Four connects (the first and three reconnects) and three losses make 7. A loss handled twice
    // would give 8 or more.
    EXPECT_EQ(messenger.sessionClears.load(), 4 + 3);
    EXPECT_TRUE(messenger.packets.empty()) << "nothing of a bad packet is posted";

    // A payload of 1795 bytes is a packet like any other.
    ASSERT_TRUE(sim.sendMessage(0x80000016, kvsim::Bytes(1795, 0xAB)));
    ASSERT_TRUE(kvtest::waitFor([&] { return messenger.packets.size() == 1; }));
    EXPECT_EQ(messenger.packets[0].getPayloadLength(), 1795u);
    // Index 1794 is the last byte of the payload, so the packet was filled to its end.
    EXPECT_EQ(messenger.packets[0].getPacket().payload[1794], 0xAB);
}

TEST_F(BoardConnection, TimeSyncAnswersCarryTheHostArrivalTime)
{
    openAndWait();
    kvsim::AnswerRule lie;
    // The board's answer gets a false value in bytes 24 to 31. A receive time taken over from the
    // answer would then fall outside the range checked below.
    lie.edit = [](const kvsim::Request&, kvsim::Bytes& payload) {
        for (size_t i = 24; i < 32; ++i)
            payload[i] = 0x11;
    };
    sim.setAnswer(kvsim::req::TimeSync, lie);
    double before = kivora::getPerformanceTimeMs();
    mvr::BfinPacketBuffer p;
    mvr::buildBfinTimeSync(p, before);
    ASSERT_TRUE(connection->sendPacket(p));
    ASSERT_TRUE(kvtest::waitFor([&] { return messenger.packetsWithId(mvr::RespIdTimeSync).size() == 1; }));
    mvr::BfinTimeSyncPayload sync;
    ASSERT_TRUE(mvr::readBfinPayload(messenger.packetsWithId(mvr::RespIdTimeSync)[0].getPacket(), sync));
    // Compared for exact equality: the send time makes the round trip as unchanged bytes, so no
    // rounding is involved.
    EXPECT_EQ(sync.hostSendMs, before);
    EXPECT_GE(sync.hostReceiveMs, before);
    // The receive time must lie between two readings of the host's clock, one from before the send
    // and one from now. Only a time taken on the host fits.
    EXPECT_LE(sync.hostReceiveMs, kivora::getPerformanceTimeMs());
    EXPECT_GE(sync.boardSendTick, sync.boardReceiveTick);
}

TEST_F(BoardConnection, NoAttemptWithoutTheBoardsSubnetUntilAnAddressAppears)
{
    // Done before the connection is opened, so that its first look at the network already finds no
    // address in the board's subnet.
    ASSERT_TRUE(kivora::platform::setInterfaceUp("lo", false));
    open();
    // The wait's flag may be up before its log line is written.
    ASSERT_TRUE(kvtest::waitFor([&] {
        return connection->isWaitingForNetwork() && logCount("@@@ start waiting for Network change ...") >= 1;
    }));
    EXPECT_EQ(logCount("@@@ start waiting for Network change ..."), 1u);
    // Neither side saw an attempt: the connection made no connect call and the simulator accepted
    // nothing.
    EXPECT_EQ(connection->getConnectCallCount(), 0);
    EXPECT_EQ(sim.connectionCount(), 0);
    // Taken while the thread is waiting and silent, so a line added by the failed send would show
    // as a difference.
    size_t linesBefore = logLines();
    EXPECT_FALSE(send(mvr::ReqIdPing)) << "sending while disconnected fails";
    EXPECT_EQ(logLines(), linesBefore) << "and says nothing";

    ASSERT_TRUE(kivora::platform::setInterfaceUp("lo", true));
    ASSERT_TRUE(sim.waitForConnection());
    ASSERT_TRUE(kvtest::waitFor([&] { return connected.load(); }));
    // At least once, since raising an interface may signal more than one network change. The
    // connect call below must still happen exactly once.
    EXPECT_GE(logCount("@@@ Network change, netReady = 1"), 1u);
    EXPECT_EQ(connection->getConnectCallCount(), 1);
}

TEST_F(BoardConnection, QuitEndsTheWaitForTheNetwork)
{
    ASSERT_TRUE(kivora::platform::setInterfaceUp("lo", false));
    open();
    ASSERT_TRUE(kvtest::waitFor([&] { return connection->isWaitingForNetwork(); }));
    connection->quit();
    // Checked without polling: quit has to wake the waiting thread and return only after it has
    // ended.
    EXPECT_FALSE(connection->isThreadAlive());
    EXPECT_EQ(logCount("Fenna connection terminated."), 1u);
    // The interface belongs to the whole network namespace of the test process, so it has to be up
    // again for the tests that follow.
    ASSERT_TRUE(kivora::platform::setInterfaceUp("lo", true));
}

TEST_F(BoardConnection, RefusedAttemptsAreCountedAndLoggedEvery200th)
{
    sim.setRefuseConnections(true);
    open();
    // The count comes from a static function, so it belongs to the class and not to this
    // connection. Three failures are enough to show that the second one, numbered 1, is not
    // logged.
    ASSERT_TRUE(kvtest::waitFor([&] { return mvr::BfinConnectionSocket::getConnectAttemptCount() >= 3; }));
    EXPECT_EQ(logCount("Trying to connect to BF < 0 >"), 1u);
    EXPECT_EQ(logCount("Trying to connect to BF < 1 >"), 0u);
    EXPECT_FALSE(connected.load());
    sim.setRefuseConnections(false);
    ASSERT_TRUE(sim.waitForConnection());
    ASSERT_TRUE(kvtest::waitFor([&] { return connected.load(); }));
    // A successful connect sets the count back to 0. This is checked right after the flag, so the
    // reset has to come before it.
    EXPECT_EQ(mvr::BfinConnectionSocket::getConnectAttemptCount(), 0);
}

// Nothing listens at the board's address: Linux refuses each connect at once.
// The loop paces each refusal like any failed attempt instead of spinning.
class RefusingBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A real logger with its own folder is used here instead of LogCapture, because the test
        // below measures the log file on disk.
        logger.setLogDirectory(nullptr, nullptr, dir.path().c_str());
        kivora::Logger::setInstance(&logger);
    }
    void TearDown() override
    {
        // The connection's thread writes through the global logger. It has to end before the
        // instance is taken away and the logger is destroyed.
        connection.reset();
        kivora::Logger::setInstance(nullptr);
    }
    kvtest::TempDir dir;
    kivora::Logger logger;
    FakeServer server;
    FakeMessenger messenger;
    std::atomic<bool> connected{false};
    std::unique_ptr<mvr::BfinConnectionSocket> connection;
};

TEST_F(RefusingBoard, TenSecondsOfRefusalsMakeAFewPacedAttemptsAndASmallLog)
{
    // No options are passed, so the pauses under test are the built-in ones and not the short ones
    // of fastOptions.
    connection = std::make_unique<mvr::BfinConnectionSocket>("127.0.0.1", &server, &connected, &messenger);
    ASSERT_TRUE(connection->hasThread());
    // Over a 10 s span the loop must stay within 12 attempts and a 64 KB log.
    // Polled: a loop that spins fails as soon as it passes either limit.
    const auto logSize = [&] {
        std::error_code ec;
        // The form with an error code does not throw. A log file that does not exist yet counts as
        // 0 bytes, and the polling goes on.
        const auto size = std::filesystem::file_size(logger.getLogFilePath(), ec);
        return ec ? std::uintmax_t(0) : size;
    };
    // The expected outcome is that waitFor runs out its 10 s without either limit being passed, so
    // a passing run always takes that long.
    EXPECT_FALSE(kvtest::waitFor(
        [&] { return connection->getConnectCallCount() > 12 || logSize() >= 64u * 1024u; }, 10s))
        << connection->getConnectCallCount() << " attempts, log of " << logSize() << " bytes";
    const int attempts = connection->getConnectCallCount();
    connection->quit();
    // A connection that never tried would stay under both limits, so one attempt at least is
    // required.
    EXPECT_GE(attempts, 1);
    EXPECT_LE(attempts, 12);
    EXPECT_FALSE(connected.load());
    EXPECT_LT(std::filesystem::file_size(logger.getLogFilePath()), 64u * 1024u);
}

TEST_F(RefusingBoard, QuitEndsThePauseAfterARefusal)
{
    mvr::BfinConnectionSocket::Options options;
    // Ten minutes, far beyond the 60 s allowed for quit below. A quit that sat out the pause fails
    // clearly, while a slow machine still passes.
    options.refusedPauseMs = 600000;
    kvtest::LogCapture log; // shown when more than one attempt was made
    // The count is shared by all connections of the process and may not be 0 here, so the test
    // waits for a rise and not for a fixed value.
    const int failedBefore = mvr::BfinConnectionSocket::getConnectAttemptCount();
    connection = std::make_unique<mvr::BfinConnectionSocket>("127.0.0.1", &server, &connected, &messenger, options);
    // The failed attempt is counted as the pause begins.
    ASSERT_TRUE(kvtest::waitFor([&] { return mvr::BfinConnectionSocket::getConnectAttemptCount() > failedBefore; }));
    const auto before = std::chrono::steady_clock::now();
    connection->quit();
    EXPECT_FALSE(connection->isThreadAlive());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 60s) << "quit waited out the pause";
    // Still one call after quit: waking from the pause must end the loop and not start another
    // attempt.
    EXPECT_EQ(connection->getConnectCallCount(), 1) << log.text();
}

TEST_F(BoardConnection, AConnectThatHangsIsAbandonedAndTriedAgain)
{
    sim.setStallConnects(true);
    open();
    // The number in the message is the count of failed attempts so far. Only number 0 is logged,
    // so waiting for a second attempt and finding no message numbered 1 shows the same thinning as
    // for refusals.
    ASSERT_TRUE(kvtest::waitFor([&] { return logCount("timeout while waiting for connect() < 0 >") == 1; }));
    ASSERT_TRUE(kvtest::waitFor([&] { return mvr::BfinConnectionSocket::getConnectAttemptCount() >= 2; }));
    EXPECT_EQ(logCount("timeout while waiting for connect() < 1 >"), 0u);
    EXPECT_FALSE(connected.load());
    // An attempt that timed out never became a connection on the board's side.
    EXPECT_EQ(sim.connectionCount(), 0);
    sim.setStallConnects(false);
    ASSERT_TRUE(sim.waitForConnection());
    ASSERT_TRUE(kvtest::waitFor([&] { return connected.load(); }));
    EXPECT_EQ(mvr::BfinConnectionSocket::getConnectAttemptCount(), 0);
}

TEST_F(BoardConnection, ForcedCloseAndRequestedCloseBothReconnect)
{
    openAndWait();
    connection->getSocketEvent().set();  // nothing pending on the socket: a forced close
    ASSERT_TRUE(sim.waitForConnection(2));
    ASSERT_TRUE(kvtest::waitFor([&] { return server.connectCount() == 2; }));

    // A busy stream keeps the socket readable; a requested close still happens.
    sim.startStream(kvsim::restingStylusSource(), 1ms);
    ASSERT_TRUE(kvtest::waitFor([&] { return messenger.packets.size() > 20; }));
    connection->requestClose();
    ASSERT_TRUE(sim.waitForConnection(3));
    ASSERT_TRUE(kvtest::waitFor([&] { return server.connectCount() == 3; }));
    // Three connects and two losses, 5 in all: the forced and the requested close each count as
    // one loss, like a failure of the link.
    EXPECT_EQ(messenger.sessionResets.load(), 3 + 2);

    // The third way to lose the link, this time from the board's side. It adds one loss and one
    // connect, hence 4 + 3 below.
    sim.closeConnection();  // the board drops the link
    ASSERT_TRUE(sim.waitForConnection(4));
    ASSERT_TRUE(kvtest::waitFor([&] { return server.connectCount() == 4; }));
    EXPECT_EQ(messenger.sessionResets.load(), 4 + 3);
}

TEST_F(BoardConnection, ABlockedSendTimesOutAndTheLossIsReportedOnce)
{
    // The simulator of the fixture has to release its port, since the one created next listens on
    // the same port.
    sim.stop();
    kvsim::BoardSimulator tight({"127.0.0.1", 7772, 4096, 1ms});
    ASSERT_TRUE(tight.start());
    open();
    ASSERT_TRUE(tight.waitForConnection());
    ASSERT_TRUE(kvtest::waitFor([&] { return connected.load(); }));
    // No reconnect until the checks of the lost link are done: the
    // connection thread reconnects at once after a loss.
    tight.setRefuseConnections(true);
    // With the board no longer reading, the TCP buffers on both sides fill up and a later send
    // cannot be completed.
    tight.setReading(false);
    mvr::BfinPacketBuffer p;
    std::vector<uint8_t> filler(1700, 0x42);
    bool failed = false;
    // The limit only keeps the test from running forever: 200000 packets of 1700 bytes are 340 MB.
    // The loop ends at the first failed send.
    for (int i = 0; i < 200000 && !failed; ++i) {
        mvr::buildBfinRequest(p, mvr::ReqIdPing);
        // Set after the build, which makes a ping without payload. 1700 stays under the accepted
        // maximum of 1795, so only the length of the wait can make the send fail.
        p.header.payloadLength = uint32_t(filler.size());
        std::memcpy(p.payload, filler.data(), filler.size());
        failed = !connection->sendPacket(p);
    }
    ASSERT_TRUE(failed);
    // An earlier send may have waited and then gone through, so this line can come more than once.
    // The timeout and the close after it happen exactly once.
    EXPECT_GE(logCount("Waiting for send event[1]."), 1u);
    EXPECT_EQ(logCount("Wait for send event[1] timeout."), 1u);
    EXPECT_EQ(logCount("Closing socket due to send error."), 1u);
    EXPECT_FALSE(send(mvr::ReqIdPing));
    tight.setReading(true);
    tight.setRefuseConnections(false);
    ASSERT_TRUE(tight.waitForConnection(2));
    ASSERT_TRUE(kvtest::waitFor([&] { return server.connectCount() == 2; }));
    // Two connects and one loss make 3. The thread that receives must not report the same loss
    // again, which the missing recv message below confirms.
    EXPECT_EQ(messenger.sessionResets.load(), 2 + 1) << "connect, one loss, reconnect";
    EXPECT_EQ(logCount("Closing socket due to recv error or close."), 0u);
    // The second simulator is local to the test and is destroyed before TearDown runs, so the
    // connection has to end here.
    connection.reset();
}

TEST_F(BoardConnection, ABlockedSendGoesOnWhenTheBoardReadsAgain)
{
    sim.stop();
    kvsim::BoardSimulator tight({"127.0.0.1", 7772, 4096, 1ms});
    ASSERT_TRUE(tight.start());
    mvr::BfinConnectionSocket::Options options = fastOptions();
    // Long enough that the wait cannot run out before the board reads again. With the 300 ms of
    // fastOptions a slow machine could hit the timeout.
    options.sendWaitMs = 20000;
    connection = std::make_unique<mvr::BfinConnectionSocket>("127.0.0.1", &server, &connected, &messenger, options);
    ASSERT_TRUE(tight.waitForConnection());
    ASSERT_TRUE(kvtest::waitFor([&] { return connected.load(); }));
    tight.setReading(false);
    std::atomic<int> sent{0};
    std::atomic<bool> failed{false};
    // sendPacket blocks its caller while it waits, so it runs on another thread. This leaves the
    // test free to let the board read again.
    std::thread sender([&] {
        mvr::BfinPacketBuffer p;
        for (int i = 0; i < 100000; ++i) {
            mvr::buildBfinRequest(p, mvr::ReqIdPing);
            p.header.payloadLength = 1700;
            std::memset(p.payload, 0x42, 1700);
            if (!connection->sendPacket(p)) {
                failed = true;
                return;
            }
            ++sent;
            // The sender stops after the first wait that ended well, which keeps the number of
            // such log lines at exactly one.
            if (logCount("Wait for send event[1] done.") > 0)
                return;
        }
    });
    // Reading resumes only after a send is known to be blocked. Doing it earlier could let all
    // packets through without any wait.
    ASSERT_TRUE(kvtest::waitFor([&] { return logCount("Waiting for send event[1].") > 0; }));
    tight.setReading(true);
    sender.join();
    EXPECT_FALSE(failed);
    EXPECT_GE(logCount("Got FD_WRITE event."), 1u);
    EXPECT_EQ(logCount("Wait for send event[1] done."), 1u);
    // The board must receive exactly as many packets as sendPacket reported as sent. With the
    // length check below, this shows that the packet cut by the wait went on where it stopped,
    // with nothing lost or repeated.
    ASSERT_TRUE(tight.waitFor([&](const std::vector<kvsim::Request>& r) { return int(r.size()) == sent.load(); }));
    for (const auto& r : tight.requests())
        ASSERT_EQ(r.payload.size(), 1700u);
    EXPECT_EQ(tight.connectionCount(), 1);
    connection.reset();
}

TEST_F(BoardConnection, AnUnknownHostLeavesALinkWithoutThread)
{
    open("no-such-board.invalid");
    // The name is looked up during construction, and a failed lookup starts no thread. The object
    // stays usable, and sending through it simply fails.
    EXPECT_FALSE(connection->hasThread());
    EXPECT_EQ(logCount("gethostbyname(no-such-board.invalid) failed."), 1u);
    EXPECT_FALSE(send(mvr::ReqIdPing));
    std::string longName(80, 'b');
    open(longName.c_str());
    // A host name of 80 characters is cut to its first 49 and kept as a proper string, so it does
    // not run past its storage.
    EXPECT_EQ(std::string(connection->getHostName()), std::string(49, 'b'));
}

}  // namespace
