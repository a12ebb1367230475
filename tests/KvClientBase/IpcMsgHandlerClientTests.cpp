// The message handler against the scripted fake server on loopback:
// registration, requests and replies, late replies, many threads at once,
// dispatch of pushed messages, caches.
#include "KvClientBase/IpcMsgHandlerClient.h"

#include "FakeServer.h"
#include "ManualClock.h"
#include "KvVexalBase/IpcListener.h"
#include "KvVexalBase/VexalEvents.h"
#include "MakerDisplayComputer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <memory>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace mvr;
using clienttest::FakeServer;
using clienttest::LogCapture;

// A client without the client core around it: its connection, an event
// queue that hands every received message to the handler on one thread.
class HandlerClient : public VexalEventHandler, public VexalThread {
public:
    HandlerClient() : handler(&connection, "HandlerTest") {}
    // The listener stops first, so no more messages are queued, then the event thread, while the
    // handler it calls still exists.
    ~HandlerClient() override
    {
        if (listener)
            listener->quit();
        quit();
    }
    // The event thread runs before the listener is attached to the socket, so a message that comes
    // at once finds a thread to handle it.
    bool connect()
    {
        if (!connection.ipcConnect(kIpcServerMailbox, "127.0.0.1"))
            return false;
        // Derived from the connection's own id, so it is known only once the connection stands.
        mailbox = connection.getInstanceId() + kIpcClientMailboxSuffix;
        listener = std::make_unique<IpcListener>(mailbox, this, 0);
        create("HandlerTestEvents");
        return listener->ipcAttach(connection.getSocket());
    }
    // The return value says that the server answered, accepted whether it took the client: a
    // refusal returns true with accepted false.
    bool registerClient(bool& accepted, std::string& text)
    {
        return handler.sendRegister(mailbox, std::string("localhost") + kIpcListenerMarker, "/tmp/log.kvl", "log",
                                    "/tmp/Settings.xml", accepted, text);
    }
    // Runs on the event thread, not on the thread that waits for a reply; a test may thus block in
    // a request while its reply is handled here.
    void onEvent(const VexalEvent& event) override
    {
        if (const auto* received = dynamic_cast<const IpcListenerEvent*>(&event))
            handler.processMessage(received->getMessage(), received->getMessageLength());
    }
    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t) override { return getEventSignal().waitItem(); }
    bool threadPreWait() override { return true; }
    int threadWorker() override
    {
        processEvents();
        return 0;
    }
    int threadExit() override { return 0; }

    // Declared before the handler, which keeps working with its address, so it is built first and
    // destroyed last.
    IpcClient connection;
    IpcMsgHandlerClient handler;
    std::unique_ptr<IpcListener> listener;
    std::string mailbox;
};

// The token fills the first four payload bytes, which the fake server echoes for
// C2S_GET_CLIENT_COUNT. The sequence number stays cleared: a waiting send assigns one, a post
// sends it as it is.
std::unique_ptr<IpcMessage> request(uint32_t id, uint32_t token = 0)
{
    auto message = std::make_unique<IpcMessage>();
    message->clear();
    message->messageId = id;
    std::memcpy(message->payload, &token, sizeof token);
    return message;
}

class MessageHandler : public ::testing::Test {
protected:
    // Each step needs the one before it, and a failed assertion here keeps the test body from
    // running.
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(client.connect());
        bool accepted = false;
        std::string text;
        ASSERT_TRUE(client.registerClient(accepted, text));
        ASSERT_TRUE(accepted);
        ASSERT_EQ(text, "");
    }
    // First member, so it captures from before the server starts until client and server are both
    // gone.
    LogCapture log;
    FakeServer server;
    HandlerClient client;
};

TEST_F(MessageHandler, RegistrationStoresTheIdAndTheRequestRecord)
{
    // The fake counts its ids up from 1, so its last one must be this client's.
    EXPECT_EQ(client.handler.getSenderId(), server.lastClientId());
    EXPECT_GT(client.handler.getSenderId(), 0);
    EXPECT_EQ(client.handler.getRegistration().imageListener, 1);
    // The version is put together from the fake's acknowledgement: 4, 3, a build number left at 0,
    // and 38822.
    EXPECT_TRUE(log.contains("STATUS Connected to local server: Fake tracking server (4.3.0.38822)"));
    EXPECT_TRUE(log.contains("HandlerTest(svn-38822-build-28) given Sender ID: "));

    // What the server received, field by field.
    RegisterRequestRecord seen{};
    std::atomic<bool> got{false};
    // Only looks: it copies the record and returns false, so the normal acknowledgement still goes
    // out and the second registration succeeds.
    server.setScript([&](FakeServer&, const IpcMessage& m, int) {
        if (m.messageId == C2S_REGISTER) {
            std::memcpy(&seen, m.payload, sizeof seen);
            got = true;
        }
        return false;
    });
    bool accepted = false;
    std::string text;
    ASSERT_TRUE(client.registerClient(accepted, text));
    ASSERT_TRUE(got.load());
    EXPECT_STREQ(seen.settingsPath, "/tmp/Settings.xml");
    EXPECT_EQ(seen.clientVersion.major, 4u);
    EXPECT_EQ(seen.clientVersion.minor, 3u);
    EXPECT_EQ(seen.clientVersion.build, 0u);
    EXPECT_EQ(seen.clientVersion.revision, 38822u);
    EXPECT_EQ(std::string(seen.name), client.mailbox);
    // The host name with the listener marker appended, as registerClient() passes it.
    EXPECT_STREQ(seen.listenerName, "localhost__#-NA-");
    EXPECT_STREQ(seen.logFilePath, "/tmp/log.kvl");
    EXPECT_STREQ(seen.logName, "log");
    // The path depends on where the test program lies, so it is only checked for not being empty.
    EXPECT_NE(seen.shortExePath[0], '\0');
}

// The reply is written over the request in the same message, hence a new message for each round
// and the check that its id has become the reply's.
TEST_F(MessageHandler, RepliesMatchTheirRequests)
{
    for (uint32_t token = 100; token < 110; ++token) {
        auto m = request(C2S_GET_CLIENT_COUNT, token);
        ASSERT_TRUE(client.handler.sendIpcMessageWait(*m, 1000));
        EXPECT_EQ(m->messageId, S2C_CLIENT_COUNT);
        uint32_t echoed = 0;
        std::memcpy(&echoed, m->payload, sizeof echoed);
        EXPECT_EQ(echoed, token);
    }
    // An answered request must leave no entry behind, or the map would grow with every call.
    EXPECT_EQ(client.handler.getResponseMapSize(), 0u);
    EXPECT_FALSE(std::isnan(client.handler.getAverageRoundTripTime()));
    EXPECT_GE(client.handler.getAverageRoundTripTime(), 0.0);
}

// Requests of C2S_GET_CLIENT_COUNT from several threads at once, each with a
// token of its own that the reply must echo.
struct RequestTally {
    int answered = 0;   // the reply to this very request
    int wrong = 0;      // a reply, but not this request's
    int unanswered = 0; // no reply within the wait
};

// Threads share one handler and no messages. Each outcome is counted once, and the counts are read
// only after all threads are joined.
RequestTally requestFromThreads(IpcMsgHandlerClient& handler, int threadCount, int requests, uint32_t waitMs)
{
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::atomic<int> unanswered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is captured by value because the loop changes it while threads start. The rest can be
        // captured by reference, since the function joins every thread before it returns.
        threads.emplace_back([&, t] {
            for (int i = 0; i < requests; ++i) {
                // Unique across the threads while a thread makes at most 1000 requests: thread 3
                // sends 3005 as its sixth.
                const uint32_t token = static_cast<uint32_t>(t * 1000 + i);
                auto m = request(C2S_GET_CLIENT_COUNT, token);
                if (!handler.sendIpcMessageWait(*m, waitMs)) {
                    ++unanswered;
                    continue;
                }
                uint32_t echoed = 0;
                std::memcpy(&echoed, m->payload, sizeof echoed);
                (echoed == token && m->messageId == S2C_CLIENT_COUNT ? answered : wrong)++;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return {answered.load(), wrong.load(), unanswered.load()};
}

// 800 requests share one connection, so replies for different threads are mixed. The long wait
// keeps a slow machine from turning this into a timeout test.
TEST_F(MessageHandler, EightThreadsOfHundredRequestsEachGetTheirOwnReplies)
{
    const RequestTally tally = requestFromThreads(client.handler, 8, 100, 5000);
    EXPECT_EQ(tally.answered, 8 * 100);
    EXPECT_EQ(tally.wrong, 0);
    EXPECT_EQ(tally.unanswered, 0);
    EXPECT_EQ(client.handler.getResponseMapSize(), 0u);
}

TEST_F(MessageHandler, LateReplyIsLoggedAndDroppedAndTheNextRequestWorks)
{
    server.setScript([](FakeServer& s, const IpcMessage& m, int socket) {
        if (m.messageId != C2S_GET_CLIENT_COUNT)
            return false;
        uint32_t token = 0;
        std::memcpy(&token, m.payload, sizeof token);
        // Token 1 is answered after 400 ms, well past the 100 ms its sender waits; other tokens
        // are answered at once.
        s.reply(socket, m, S2C_CLIENT_COUNT, &token, sizeof token, token == 1 ? 400 : 0);
        return true;
    });
    auto late = request(C2S_GET_CLIENT_COUNT, 1);
    EXPECT_FALSE(client.handler.sendIpcMessageWait(*late, 100));
    // The message keeps the number it was sent with after the timeout, which lets the test find
    // the log line for this very reply.
    const uint32_t lateSequence = late->sequenceNumber;
    EXPECT_TRUE(log.contains("wait for event error (ret=258, \"Wait Timeout\")"));
    // The timeout takes the entry out, which is why the reply that comes later finds nobody.
    EXPECT_EQ(client.handler.getResponseMapSize(), 0u);

    const std::string dropped = "Incoming msg seq#(" + std::to_string(lateSequence) +
                                "), id#(0x80000020) cannot be mapped to the response list.";
    // The reply is still on its way when the request gives up, so the test waits for the line.
    ASSERT_TRUE(kvtest::waitFor([&] { return log.contains(dropped); }));

    auto next = request(C2S_GET_CLIENT_COUNT, 2);
    ASSERT_TRUE(client.handler.sendIpcMessageWait(*next, 1000));
    // Numbers are not reused straight away; a reused one would let the late reply complete this
    // request.
    EXPECT_GT(next->sequenceNumber, lateSequence);
    uint32_t echoed = 0;
    std::memcpy(&echoed, next->payload, sizeof echoed);
    EXPECT_EQ(echoed, 2u);
}

// Replies that come twice, or about when their request gives up, race the
// waiter leaving: whatever the order, a request that succeeds holds its own
// reply, and no reply reaches a request it does not belong to.
TEST_F(MessageHandler, DuplicateAndLateRepliesNeverCompleteAnotherRequest)
{
    server.setScript([](FakeServer& s, const IpcMessage& m, int socket) {
        if (m.messageId != C2S_GET_CLIENT_COUNT)
            return false;
        uint32_t token = 0;
        std::memcpy(&token, m.payload, sizeof token);
        // Delays run 0, 1, 2, 3 ms and start over, so some replies come in time, some too late and
        // some right at the limit.
        const int delayMs = static_cast<int>(token % 4); // around the 2 ms wait
        // Sent twice with the same sequence number: the first may complete the request, and the
        // second must then find no entry.
        s.reply(socket, m, S2C_CLIENT_COUNT, &token, sizeof token, delayMs);
        s.reply(socket, m, S2C_CLIENT_COUNT, &token, sizeof token, delayMs);
        return true;
    });
    const RequestTally tally = requestFromThreads(client.handler, 2, 150, 2);
    // How many go unanswered depends on timing, so that count is not checked. What must hold is
    // that no thread gets another's reply and no entry is left.
    EXPECT_EQ(tally.wrong, 0);
    EXPECT_EQ(client.handler.getResponseMapSize(), 0u);

    // Afterwards a request with time to wait is answered as usual.
    server.setScript(nullptr);
    // Replies from the script above may still arrive now; their older sequence numbers must not
    // complete this request.
    auto next = request(C2S_GET_CLIENT_COUNT, 7);
    ASSERT_TRUE(client.handler.sendIpcMessageWait(*next, 1000));
    EXPECT_EQ(next->messageId, S2C_CLIENT_COUNT);
}

// The server logs each request as it arrives: id, the payload bytes, the
// arrival order and the time on the clock it was given.
TEST(FakeServerLog, KeepsIdsPayloadsOrderAndTimes)
{
    // Declared before the server, which keeps a pointer to it and stamps each request with it.
    kvtest::ManualClock clock;
    FakeServer::Options options;
    options.clock = &clock;
    FakeServer server(options);
    ASSERT_TRUE(server.start());
    HandlerClient client;
    ASSERT_TRUE(client.connect());
    bool accepted = false;
    std::string text;
    ASSERT_TRUE(client.registerClient(accepted, text));
    // Removes the registration from the log, so the final total can be exactly three.
    server.clearRequests();
    for (uint32_t token = 100; token < 103; ++token) {
        clock.advance(250);
        auto m = request(C2S_SET_PING_ENABLE, token);
        ASSERT_TRUE(client.handler.postIpcMessage(*m));
        // Token 100 waits for one logged request, 101 for two. Without the wait the clock could
        // move on before the request is stamped.
        ASSERT_TRUE(kvtest::waitFor([&] { return server.requests(C2S_SET_PING_ENABLE).size() == token - 99; }));
    }
    const auto logged = server.requests(C2S_SET_PING_ENABLE);
    ASSERT_EQ(logged.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_GE(logged[i].payload.size(), sizeof(uint32_t));
        uint32_t token = 0;
        std::memcpy(&token, logged[i].payload.data(), sizeof token);
        EXPECT_EQ(token, 100 + i);
        // The clock ends 750 ms after the start and the first request came at 250, so it lies 500
        // ms back, the second 250 and the third 0.
        EXPECT_EQ(logged[i].timeMs, clock.nowMs() - 500 + 250 * int64_t(i));
        // Only the relation is checked: clearing the log does not restart the order, so the first
        // number here is not 0.
        if (i > 0)
            EXPECT_GT(logged[i].order, logged[i - 1].order);
    }
    // No ping replies among them, since this server's ping period is 0.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(MessageHandler, PostKeepsTheCallersSequenceNumberAndPingsAreAnswered)
{
    // Shared with the script: the server runs it for later ping replies too,
    // after this test's body has ended.
    auto seenSequence = std::make_shared<std::atomic<uint32_t>>(0);
    server.setScript([seenSequence](FakeServer&, const IpcMessage& m, int) {
        if (m.messageId == C2S_SET_PING_ENABLE || m.messageId == C2S_PING_REPLY)
            *seenSequence = m.sequenceNumber;
        return false;
    });
    auto post = request(C2S_SET_PING_ENABLE, 1);
    // Chosen by the caller. A post expects no reply, so the handler has no need to give it a
    // number of its own.
    post->sequenceNumber = 4242;
    ASSERT_TRUE(client.handler.postIpcMessage(*post));
    ASSERT_TRUE(kvtest::waitFor([&] { return seenSequence->load() == 4242; }));

    // A ping is answered with its own sequence number.
    auto ping = std::make_unique<IpcMessage>();
    ping->clear();
    ping->messageId = S2C_PING;
    ping->sequenceNumber = 77;
    // Handed straight to the handler as if it had been received; the answer then travels over the
    // real connection to the server.
    client.handler.processMessage(*ping);
    ASSERT_TRUE(kvtest::waitFor([&] { return seenSequence->load() == 77; }));
}

TEST_F(MessageHandler, IllegalMessagesAreLoggedAndDoNotCountAsSignOfLife)
{
    struct Case {
        uint32_t id;
        bool illegal;
    };
    // Mixes ids the handler knows but does not expect here with ids that are no message at all,
    // and legal ones for contrast.
    const Case cases[] = {
        {S2C_TRACKING_FLAGS, true},  {S2C_CAMERA_IMAGE_RLE, true}, {S2C_RESERVED_37, true},
        {5, true},                   {0x8000003E, true},          {0xF0000001, true},
        {S2C_SERVER_STATUS, false},  {S2C_CAMERA_IMAGE_RAW, false}, {S2C_GLASSES_MOVE_EVENT, false},
        {S2C_VERIFICATION_DATA, false},
    };
    auto m = std::make_unique<IpcMessage>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Reset for each case, so a signal afterwards can only come from this message. The
        // fixture's server sends no pings that could set it too.
        client.handler.getPingReceivedEvent().reset();
        m->clear();
        m->messageId = c.id;
        m->sequenceNumber = 999999;  // nobody waits for it
        char line[64];
        std::snprintf(line, sizeof line, "Encountered illegal messageId=0x%08X.", c.id);
        client.handler.processMessage(*m);
        // The line contains the id, so lines logged for earlier cases do not match.
        EXPECT_EQ(log.contains(line), c.illegal);
        EXPECT_EQ(client.handler.getPingReceivedEvent().isSignalled(), !c.illegal);
    }
}

// Logging an id as illegal and matching a reply by sequence number are separate steps, so the
// waiter is served all the same.
TEST_F(MessageHandler, TrackingFlagsReplyIsIllegalYetReachesItsWaiter)
{
    auto m = request(C2S_GET_TRACKING_FLAGS);
    ASSERT_TRUE(client.handler.sendIpcMessageWait(*m, 1000));
    EXPECT_EQ(m->messageId, S2C_TRACKING_FLAGS);
    EXPECT_TRUE(log.contains("Encountered illegal messageId=0x80000007."));
}

TEST_F(MessageHandler, CachesAreClearedWhenTheConnectionCloses)
{
    VersionCollection collection{};
    ASSERT_TRUE(client.handler.getVersionCollection(collection));
    // The second call must be served from the cache, so the server still counts one request.
    ASSERT_TRUE(client.handler.getVersionCollection(collection));
    EXPECT_EQ(server.count(C2S_GET_VERSION_COLLECTION), 1);

    uint8_t state[kStationStateRecordSize];
    ASSERT_TRUE(client.handler.getVelmoraState(state, false));
    ASSERT_TRUE(client.handler.getVelmoraState(state, false));
    EXPECT_EQ(server.count(C2S_GET_VELMORA_STATE), 1);
    // The fake fills the record with its request count, so 1 shows data from the first request and
    // 2, further down, from the forced one.
    EXPECT_EQ(state[0], 1);
    ASSERT_TRUE(client.handler.getVelmoraState(state, true));  // forced
    EXPECT_EQ(server.count(C2S_GET_VELMORA_STATE), 2);
    EXPECT_EQ(state[0], 2);

    auto closed = std::make_unique<IpcMessage>();
    closed->clear();
    closed->messageId = IPC_CONNECTION_CLOSED;
    // Only the handler is told of a close. The real connection stays open, so the requests after
    // it can fetch fresh data.
    client.handler.processMessage(*closed);
    ASSERT_TRUE(client.handler.getVersionCollection(collection));
    EXPECT_EQ(server.count(C2S_GET_VERSION_COLLECTION), 2);
    ASSERT_TRUE(client.handler.getVelmoraState(state, false));
    EXPECT_EQ(server.count(C2S_GET_VELMORA_STATE), 3);

    // A forced request without a reply gives zeros; the cache stays.
    server.setScript([](FakeServer&, const IpcMessage& m, int) { return m.messageId == C2S_GET_VELMORA_STATE; });
    // Filled with another value first, to show that the failed call really writes zeros.
    std::memset(state, 0xEE, sizeof state);
    EXPECT_FALSE(client.handler.getVelmoraState(state, true));
    EXPECT_EQ(state[0], 0);
    // The script still swallows these requests, so only the cache can give this answer: the 3 of
    // the third request.
    EXPECT_TRUE(client.handler.getVelmoraState(state, false));
    EXPECT_EQ(state[0], 3);
}

TEST_F(MessageHandler, ReadinessAndStationEventsReachTheListeners)
{
    // The ready callback throws after it has counted its call, so the test sees both the call and
    // how the handler copes with the exception.
    struct Listener : kivora::system::SystemTrackingReadyChanged, kivora::system::SystemVelmoraConnected {
        void onTrackingReadyChanged(const kivora::system::TrackingReadyChangedRecord& r) override
        {
            ready = r;
            ++readyCalls;
            throw std::runtime_error("listener fault");
        }
        void onVelmoraConnected(const kivora::system::VelmoraConnectedEventRecord& r) override
        {
            connected = r;
            ++connectedCalls;
        }
        kivora::system::TrackingReadyChangedRecord ready{};
        kivora::system::VelmoraConnectedEventRecord connected{};
        int readyCalls = 0;
        int connectedCalls = 0;
    } first, second;
    {
        // The event thread may walk these lists at any time, so they change only under the
        // listener lock.
        kivora::RaiiCriticalSection lock(client.handler.getListenerLock());
        client.handler.readyListeners() = {&first, &second};
        client.handler.connectedListeners() = {&first};
    }
    auto m = std::make_unique<IpcMessage>();
    m->clear();
    m->messageId = S2C_TRACKING_READY_CHANGED;
    // The time is in seconds and is logged in milliseconds: 2.5 appears as 2500.0.
    const kivora::system::TrackingReadyChangedRecord ready{1, 0, 1, 1, {}, 2.5};
    std::memcpy(m->payload, &ready, sizeof ready);
    EXPECT_TRUE(client.handler.processMessage(*m));
    EXPECT_EQ(first.readyCalls, 1);
    EXPECT_EQ(second.readyCalls, 1);  // called after the first one threw
    EXPECT_EQ(second.ready.trackingReady, 1);
    // Both listeners throw, and each exception is logged by itself.
    EXPECT_EQ(log.countOf("Error trying to invoke Tracking Ready Changed callback"), 2);
    EXPECT_TRUE(log.contains(
        "Tracking Ready Changed Event: Velmora=1, Stylus=0, Tracking=1, Version=1, Timestamp=2500.0 msec"));

    m->clear();
    m->messageId = S2C_HARDWARE_REMOVAL_DETECTED;
    HardwareInsertionRecord removal{};
    removal.time = 1.25;
    std::memcpy(m->payload, &removal, sizeof removal);
    EXPECT_TRUE(client.handler.processMessage(*m));
    // Only the first listener was entered in the connected list.
    EXPECT_EQ(first.connectedCalls, 1);
    // The state comes from the removal record, where it was left at 0.
    EXPECT_EQ(first.connected.state, 0);
    EXPECT_DOUBLE_EQ(first.connected.time, 1.25);
    EXPECT_TRUE(log.contains("Velmora Disconnected Event: Timestamp=1250.0 msec"));

    m->clear();
    m->messageId = S2C_PREVENT_SLEEP;
    const int32_t on = 1;
    std::memcpy(m->payload, &on, sizeof on);
    client.handler.processMessage(*m);
    EXPECT_EQ(client.handler.getExecutionState(), 3u);
}

TEST_F(MessageHandler, InsertionCarriesTheFirstMakerDisplaysSerial)
{
    // Makes KVR1234 the maker display, which is the model of full.bin.
    kvtest::MakerDisplayComputer computer("KVR1234");
    const kvtest::TempDir& edids = computer.edids;
    // No maker display yet: the empty search is kept (the console asks on
    // every tick), until the station's arrival looks again.
    EXPECT_EQ(client.handler.getFirstDisplaySerialNumber(), 0u);
    const std::string fixtures = std::string(kvtest::sourceDir()) + "/tests/KvClientBase/edid/";
    std::filesystem::copy_file(fixtures + "modelyear.bin", edids.file("1.bin"));
    // Second by name, after a monitor of another maker, so the search has to pass over one to
    // reach it.
    std::filesystem::copy_file(fixtures + "full.bin", edids.file("2.bin"));
    // The maker display is there now, but the earlier empty result is still the one returned.
    EXPECT_EQ(client.handler.getFirstDisplaySerialNumber(), 0u);

    struct Listener : kivora::system::SystemVelmoraConnected {
        void onVelmoraConnected(const kivora::system::VelmoraConnectedEventRecord& r) override { record = r; }
        kivora::system::VelmoraConnectedEventRecord record{};
    } listener;
    {
        kivora::RaiiCriticalSection lock(client.handler.getListenerLock());
        client.handler.connectedListeners().push_back(&listener);
    }
    auto m = std::make_unique<IpcMessage>();
    m->clear();
    m->messageId = S2C_HARDWARE_INSERTION_DETECTED;
    HardwareInsertionRecord insertion{};
    insertion.time = 3.0;
    insertion.state = 1;
    std::snprintf(insertion.systemSerial, sizeof insertion.systemSerial, "STATION-1");
    std::snprintf(insertion.stylusSerial, sizeof insertion.stylusSerial, "STYLUS-9");
    insertion.stylusModel = 2;
    insertion.pitch = 30.0f;
    std::memcpy(m->payload, &insertion, sizeof insertion);
    // The insertion makes the handler search again, before the listener is called, so the record
    // already carries the serial.
    EXPECT_TRUE(client.handler.processMessage(*m));
    EXPECT_EQ(listener.record.state, 1);
    EXPECT_EQ(listener.record.edidSerial, 12345678u);
    EXPECT_STREQ(listener.record.stationSerial, "STATION-1");
    EXPECT_STREQ(listener.record.stylusSerial, "STYLUS-9");
    EXPECT_EQ(listener.record.stylusModel, 2);
    EXPECT_FLOAT_EQ(listener.record.pitch, 30.0f);
    // The result of that search is kept for later calls too.
    EXPECT_EQ(client.handler.getFirstDisplaySerialNumber(), 12345678u);

    // A removal forgets the serial and hands on only state and time.
    m->messageId = S2C_HARDWARE_REMOVAL_DETECTED;
    HardwareInsertionRecord removal{};
    removal.time = 4.0;
    // As large as the insertion record, so it overwrites the station and stylus texts in the
    // reused message.
    std::memcpy(m->payload, &removal, sizeof removal);
    EXPECT_TRUE(client.handler.processMessage(*m));
    EXPECT_EQ(listener.record.edidSerial, 0u);
    EXPECT_STREQ(listener.record.stationSerial, "");
}

TEST(MessageHandlerRefusal, RefusedRegistrationReportsTheTextAndKeepsTheId)
{
    LogCapture log;
    FakeServer::Options options;
    options.refuse = true;
    FakeServer server(options);
    ASSERT_TRUE(server.start());
    HandlerClient client;
    ASSERT_TRUE(client.connect());
    // Starts as true, so the check below proves that a refusal sets it to false.
    bool accepted = true;
    std::string text;
    // True although refused: the server did answer.
    EXPECT_TRUE(client.registerClient(accepted, text));
    EXPECT_FALSE(accepted);
    EXPECT_EQ(text, "Version: S(4.3)!=C(4.2)");
    ASSERT_TRUE(kvtest::waitFor([&] { return log.contains("The server refused the registration: Version: S(4.3)!=C(4.2)"); }));
    // A refusal alone does not block requests; the owner's -1 does.
    EXPECT_EQ(client.handler.getSenderId(), 0);
    auto m = request(C2S_GET_CLIENT_COUNT, 5);
    EXPECT_TRUE(client.handler.sendIpcMessageWait(*m, 1000));
    client.handler.clearRegistration(-1);
    // A new message, because the last one now holds the reply.
    m = request(C2S_GET_CLIENT_COUNT, 6);
    // Three attempts follow one another closely, two waiting and one posting, and share a single
    // log line.
    EXPECT_FALSE(client.handler.sendIpcMessageWait(*m, 1000));
    EXPECT_FALSE(client.handler.sendIpcMessageWait(*m, 1000));
    EXPECT_FALSE(client.handler.postIpcMessage(*m));
    // At most one line per five seconds.
    EXPECT_EQ(log.countOf("No senderId yet from server [0x0000002b]"), 1);
}

// The connection is never opened. The loop alternates a zero and a non-zero wait, and both must
// fail the same way.
TEST(MessageHandlerOffline, RequestsWithoutAConnectionFail)
{
    LogCapture log;
    IpcClient connection;
    IpcMsgHandlerClient handler(&connection, "Offline");
    auto m = request(C2S_GET_CLIENT_COUNT);
    // The first failure is logged, then every hundredth in a row.
    for (int i = 0; i < 150; ++i)
        EXPECT_FALSE(handler.sendIpcMessageWait(*m, i % 2 ? 100 : 0));
    // Of the 150 failures two are logged: the first and one about a hundred later.
    EXPECT_EQ(log.countOf("Not connected to server."), 2);
    EXPECT_FALSE(handler.sendUnRegister());
    bool accepted = true;
    std::string text;
    EXPECT_FALSE(handler.sendRegister("m", "h", "", "", "", accepted, text));
    // Set to false even though nothing could be sent, and the text gives the reason.
    EXPECT_FALSE(accepted);
    EXPECT_EQ(text, "Not connected to server.");
    // Nothing has been sent, so the average is NaN rather than a 0 that would look like a measured
    // time.
    EXPECT_TRUE(std::isnan(handler.getAverageSendTime()));
}

}  // namespace
