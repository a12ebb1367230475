/*
 * Checks the sending side of the IPC connection against two kinds of peer: an IpcListener that
 * passes what it receives to a Collector, and a bare socket on which the test reads the bytes
 * itself. Posting only queues a message and a dispatcher thread sends it later, so the tests wait
 * for an effect at the peer or in the log. Where the order in the queue matters, a test holds the
 * connection lock to keep the dispatcher back. On the wire a message is a 48-byte header followed
 * by as many payload bytes as its size field states.
 */
#include "KvVexalBase/CameraImagePacket.h"
#include "KvVexalBase/IpcClient.h"
#include "KvVexalBase/IpcListener.h"

#include "../VexalTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>

using namespace mvr;
using namespace vexaltest;
using namespace std::chrono_literals;

namespace {

const std::string kImageMailbox = "CameraImageListener";

// Gives tests the dispatcher's connection lock, to hold the queue back.
class HoldableClient : public IpcClient {
public:
    using IpcClient::IpcClient;
    kivora::platform::CriticalSection& lock() { return connectionLock(); }
};

// The first 64 payload bytes count up from the sequence number modulo 256, so sequence 300 starts
// with 44. A reader can then tell from the bytes alone which message they belong to. The payload
// is filled whatever authorSize says.
std::unique_ptr<IpcMessage> message(uint32_t id, uint32_t sequence, uint32_t authorSize = 0)
{
    auto m = std::make_unique<IpcMessage>();
    m->clear();
    m->messageId = id;
    m->sequenceNumber = sequence;
    m->payloadSize = authorSize;
    for (uint32_t i = 0; i < 64; ++i)
        m->payload[i] = static_cast<uint8_t>(sequence + i);
    return m;
}

// A plain listening socket on a free loopback port, for a peer that reads
// (or does not read) the bytes itself.
struct RawServer {
    // The port is read from fd, so fd must stay declared before port: members are initialised in
    // the order of declaration.
    RawServer() : fd(listenLoopback(0)), port(boundPort(fd)) {}
    // Only the listening socket is closed here; a descriptor returned by accept belongs to the
    // test.
    ~RawServer() { ::close(fd); }
    int accept() { return ::accept(fd, nullptr, nullptr); }
    int fd;
    int port;
};

} // namespace

TEST(IpcClient, ConnectingWhereNothingListensFailsAndLeavesNoSocket)
{
    LogCapture log;
    IpcClient client;
    EXPECT_FALSE(client.ipcConnect(60123, "", "127.0.0.1"));
    EXPECT_EQ(client.getSocket(), -1);
    EXPECT_TRUE(log.contains("connect()"));
    EXPECT_FALSE(client.isSocketAlive());
    // The .invalid domain is reserved and never resolves, so this fails at the name lookup and not
    // at the connect.
    EXPECT_FALSE(client.ipcConnect(60123, "", "no.such.host.invalid"));
    EXPECT_TRUE(log.contains("Failed to resolve remote addr"));
}

TEST(IpcClient, MapsHostNames)
{
    // Addresses are in network byte order, ready to be put into a socket address.
    EXPECT_EQ(mapServerNameToAddr("127.0.0.1"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(mapServerNameToAddr("127.1.2.3"), inet_addr("127.1.2.3"));
    EXPECT_EQ(mapServerNameToAddr("."), mapServerNameToAddr("localhost"));
    EXPECT_NE(mapServerNameToAddr("localhost"), INADDR_NONE);
}

TEST(IpcClient, RegisterAndPingJumpTheHeldQueue)
{
    Collector collector;
    IpcListener listener(kImageMailbox, &collector, 1);
    ASSERT_TRUE(listener.waitUntilSetUp(5000));
    HoldableClient client;
    ASSERT_TRUE(client.ipcConnect(kImageMailbox, "127.0.0.1"));

    // With the lock held, the twelve messages below gather in the queue and their order is decided
    // there. Without it the dispatcher could send the first ones before the ping and the register
    // are posted.
    HoldFromAnotherThread hold(client.lock());
    for (uint32_t i = 1; i <= 10; ++i)
        client.postMessage(*message(3, i));
    client.postMessage(*message(S2C_PING, 11));
    client.postMessage(*message(C2S_REGISTER, 12));
    hold.release();
    client.postMessage(*message(4, 13)); // wakes the dispatcher
    ASSERT_TRUE(collector.waitForCount(13));

    std::vector<uint32_t> order;
    for (const auto& seen : collector.seen())
        order.push_back(seen.sequence);
    // Ping 11 passes messages 1 to 10, and register 12, though posted after the ping, passes it as
    // well. The ordinary messages keep the order in which they were posted.
    EXPECT_EQ(order, (std::vector<uint32_t>{12, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13}));
    const auto seen = collector.seen();
    // The register was posted with a size of 0 and arrives with 1072, so the client sets the size
    // by message id.
    EXPECT_EQ(seen[0].payloadSize, 1072u);
    // The id also decides which time is stamped: a C2S message gets the c2s send time, an S2C
    // message such as the ping gets the s2c one, and the other field stays 0.
    EXPECT_GT(seen[0].c2sSend, 0.0);
    EXPECT_GE(seen[0].c2sReceive, seen[0].c2sSend);
    EXPECT_EQ(seen[1].payloadSize, 0u);
    EXPECT_GT(seen[1].s2cSend, 0.0);
    EXPECT_EQ(seen[1].c2sSend, 0.0);
}

TEST(IpcClient, SendsTheSizesTheTableAndThePacketGive)
{
    RawServer server;
    IpcClient client;
    ASSERT_TRUE(client.ipcConnect(server.port, "", "127.0.0.1"));
    const int peer = server.accept();

    auto unlisted = message(47, 1, 123);
    // For an id that is not in the size table the author's size is kept, up to the largest
    // payload.
    client.postMessage(*unlisted);
    EXPECT_EQ(unlisted->payloadSize, 123u) << "the author's size";
    auto capped = message(47, 2, 1000000);
    client.postMessage(*capped);
    // The size is corrected in the caller's own message, so 1000000 is seen here as the maximum,
    // 35592.
    EXPECT_EQ(capped->payloadSize, kIpcMaxPayloadSize);
    // Id 72 is in the table, so the author's size of 5 is replaced by 35592.
    client.postMessage(*message(72, 3, 5));

    // An image handed over as a buffer is sent with its packet's size.
    IpcMessageBuffer raw(imageMessageBufferSize(1000));
    raw.message().messageId = S2C_CAMERA_IMAGE_RAW;
    raw.message().sequenceNumber = 4;
    ImagePacketHeader header;
    // The payload size is not set by hand: it follows from the packet as 21 header bytes plus 1000
    // image bytes, which gives the 1021 expected below.
    header.count = 1000;
    writeImagePacketHeader(raw.message().payload, header);
    client.postMessage(std::move(raw));

    struct Expect {
        uint32_t sequence;
        uint32_t size;
    };
    for (const Expect e : {Expect{1, 123}, Expect{2, 35592}, Expect{3, 35592}, Expect{4, 1021}}) {
        auto received = std::make_unique<IpcMessage>();
        // Header and payload are read by the stated size, so if more or fewer bytes were sent than
        // announced, the next header would start at the wrong place and its sequence would not
        // match.
        ASSERT_TRUE(recvAll(peer, reinterpret_cast<uint8_t*>(received.get()), 48));
        EXPECT_EQ(received->sequenceNumber, e.sequence);
        EXPECT_EQ(received->payloadSize, e.size);
        ASSERT_TRUE(recvAll(peer, received->payload, received->payloadSize));
    }
    ::close(peer);
}

TEST(IpcClient, MessagesPostedWhileUnconnectedAreDropped)
{
    LogCapture log;
    Collector collector;
    IpcListener listener(kImageMailbox, &collector, 1);
    ASSERT_TRUE(listener.waitUntilSetUp(5000));
    IpcClient client;
    client.postMessage(*message(3, 1));
    // The log line has to appear before the client connects. Otherwise the dispatcher might reach
    // message 1 only after the connection is up and send it.
    ASSERT_TRUE(kvtest::waitFor([&] { return log.contains("postMessage() called on unconnected socket"); }));
    ASSERT_TRUE(client.ipcConnect(kImageMailbox, "127.0.0.1"));
    client.postMessage(*message(3, 2));
    ASSERT_TRUE(collector.waitForCount(1));
    EXPECT_EQ(collector.seen()[0].sequence, 2u);
}

TEST(IpcClient, APeerThatClosedIsNotAlive)
{
    RawServer server;
    IpcClient client;
    ASSERT_TRUE(client.ipcConnect(server.port, "", "127.0.0.1"));
    const int peer = server.accept();
    EXPECT_TRUE(client.isSocketAlive());
    ::close(peer);
    // The close takes a moment to reach this end, so the state is polled.
    EXPECT_TRUE(kvtest::waitFor([&] { return !client.isSocketAlive(); }));
    client.closeConnection();
    EXPECT_EQ(client.getSocket(), -1);
    EXPECT_FALSE(client.isSocketAlive());
}

TEST(IpcClient, AFullSocketNeverLeavesHalfAMessageOnTheStream)
{
    LogCapture log;
    RawServer server;
    IpcClient::Timing timing;
    // After three refusals in a row the dispatcher gives up its batch, which soon happens once the
    // peer stops reading.
    timing.wouldBlockLimit = 3;
    IpcClient client(timing);
    ASSERT_TRUE(client.ipcConnect(server.port, "", "127.0.0.1"));
    const int peer = server.accept();

    // The peer reads nothing until the socket is full and batches stop.
    uint32_t posted = 0;
    // The bound of 4000 only ends the loop if the limit is never reached. The pause after every
    // twentieth message gives the dispatcher time to fill the socket.
    for (; posted < 4000 && !log.contains("WSAEWOULDBLOCK in a row"); ++posted) {
        client.postMessage(*message(72, posted));
        if (posted % 20 == 19)
            kvtest::waitFor([&] { return log.contains("WSAEWOULDBLOCK in a row"); }, 50ms);
    }
    ASSERT_TRUE(kvtest::waitFor([&] { return log.contains("WSAEWOULDBLOCK in a row"); }));

    // Then it drains: every message on the stream is whole and in order, and
    // messages posted afterwards follow at a message boundary. A later batch
    // may stop too while the peer catches up, so the marker is posted until
    // one of them arrives.
    std::atomic<bool> markerSeen{false};
    std::atomic<bool> stopped{false};  // the reader has ended; `problem` is then readable
    std::string problem;
    std::thread reader([&] {
        auto received = std::make_unique<IpcMessage>();
        uint32_t last = 0;
        bool first = true;
        while (problem.empty()) {
            if (!recvAll(peer, reinterpret_cast<uint8_t*>(received.get()), 48)) {
                problem = "stream ended";
                break;
            }
            if (received->messageId == 3) {
                // Id 3 is the marker and carries 4 payload bytes; reading them proves that it
                // began at a message boundary.
                if (received->payloadSize != 4 || !recvAll(peer, received->payload, 4))
                    problem = "marker framing";
                markerSeen = true;
                break;
            }
            // Sequences must rise but may have gaps, because messages of a stopped batch can be
            // dropped whole. The flag first lets the initial message through, whose sequence may
            // be 0.
            if (received->messageId != 72 || received->payloadSize != kIpcMaxPayloadSize ||
                !(first || received->sequenceNumber > last) ||
                !recvAll(peer, received->payload, received->payloadSize)) {
                problem = "framing after sequence " + std::to_string(last);
                break;
            }
            for (uint32_t i = 0; i < 64; ++i)
                if (received->payload[i] != static_cast<uint8_t>(received->sequenceNumber + i))
                    problem = "payload of sequence " + std::to_string(received->sequenceNumber);
            last = received->sequenceNumber;
            first = false;
        }
        // Set after the last write to problem, on every way out of the loop.
        stopped = true;
    });
    EXPECT_TRUE(kvtest::waitFor(
        [&] {
            client.postMessage(*message(3, 1000));
            return kvtest::waitFor([&] { return stopped.load(); }, 50ms);
        },
        std::chrono::seconds(60)));
    ::shutdown(peer, SHUT_RDWR);
    // The shutdown before this wakes a reader that is still blocked in a receive when the wait
    // above ran out, so the join can't hang.
    reader.join();
    EXPECT_TRUE(markerSeen.load());
    EXPECT_EQ(problem, "");
    ::close(peer);
}

TEST(IpcClient, AttachedClientSendsOnTheCallersSocketAndClosesOnlyItsOwn)
{
    RawServer server;
    const int peer = rawConnect(server.port);
    const int accepted = server.accept();
    IpcClient client;
    EXPECT_FALSE(client.ipcAttach(-1, "", ""));
    ASSERT_TRUE(client.ipcAttach(accepted, "", ""));
    EXPECT_EQ(client.getSocket(), accepted);
    client.postMessage(*message(0x80000004, 5));
    auto received = std::make_unique<IpcMessage>();
    // Id 0x80000004 has 4 payload bytes, so header and payload make 52 bytes in one read.
    ASSERT_TRUE(recvAll(peer, reinterpret_cast<uint8_t*>(received.get()), 48 + 4));
    EXPECT_EQ(received->sequenceNumber, 5u);
    EXPECT_GT(received->s2cSendTime, 0.0);

    client.closeConnection();
    EXPECT_TRUE(peerClosed(peer)) << "closing shuts the connection down";
    // F_GETFD fails with -1 on a closed descriptor, so this tells a shut-down connection from a
    // closed descriptor.
    EXPECT_NE(::fcntl(accepted, F_GETFD), -1) << "the caller's descriptor stays open";
    ::close(accepted);
    ::close(peer);
}

TEST(IpcClient, DestructionStopsTheDispatcherMidStream)
{
    Collector collector;
    IpcListener listener(kImageMailbox, &collector, 1);
    ASSERT_TRUE(listener.waitUntilSetUp(5000));
    for (int round = 0; round < 5; ++round) {
        auto client = std::make_unique<IpcClient>();
        ASSERT_TRUE(client->ipcConnect(kImageMailbox, "127.0.0.1"));
        std::thread poster([&] {
            for (uint32_t i = 0; i < 200; ++i)
                client->postMessage(*message(72, i));
        });
        // The poster is joined before the client is destroyed, so no thread posts to a dead
        // object. What it queued may still be waiting or half sent, which is the state the
        // destructor has to cope with.
        poster.join();
        client.reset();
    }
    // Each round ends in exactly one close notice, even when messages were left unsent.
    EXPECT_TRUE(kvtest::waitFor([&] { return collector.closedSockets().size() == 5; }));
}
