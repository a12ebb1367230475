/*
 * Checks the receiving side of the IPC connection: how the listener picks its port, accepts peers,
 * cuts the byte stream into messages and ends its threads. The tests write raw bytes to a socket,
 * and the Collector records the messages the listener passes on, ending with a close notice for
 * each connection. Delivery happens on the listener's threads, so a test waits for a count before
 * it looks at the records. Message bytes start with a 48-byte header, which is why offsets of 48
 * recur; an image packet adds 21 bytes of its own before the pixels. The tests use fixed ports, so
 * they can't run beside another process that holds them.
 */
#include "KvVexalBase/CameraImagePacket.h"
#include "KvVexalBase/IpcListener.h"

#include "../VexalTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <random>
#include <sys/ioctl.h>
#include <thread>

using namespace mvr;
using namespace vexaltest;
using namespace std::chrono_literals;

namespace {

// The mailbox name decides the port: this one listens on 50010 only, while the image mailbox
// starts at 60050 and moves up when a port is taken.
const std::string kServerMailbox = "Global\\BF9F1445-1680-4937-8AA0-45750BD47671_C2SMailbox";
const std::string kImageMailbox = "CameraImageListener";

// Short retry intervals keep the tests quick; those that must prove no retry took place raise
// bindRetryMs again.
IpcListener::Options fastOptions()
{
    IpcListener::Options options;
    options.thread.setupRetryMs = 20;
    options.bindRetryMs = 20;
    return options;
}

// A listener on the camera-image port range with a recording owner.
class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener = std::make_unique<IpcListener>(kImageMailbox, &collector, 1, fastOptions());
        ASSERT_TRUE(listener->waitUntilSetUp(5000));
        port = listener->getListenPortNum();
        // A listener left over from another test would push this one to 60051, so the check also
        // catches ports that were not given up.
        ASSERT_EQ(port, 60050);
    }
    // The listener goes first, because its threads still post to the collector until they have
    // ended.
    void TearDown() override { listener.reset(); }

    // Declared before the listener, which holds a pointer to it, so that it also outlives it when
    // the members are destroyed.
    Collector collector;
    std::unique_ptr<IpcListener> listener;
    int port = -1;
};

// Pauses between the pieces a test sends, so they leave as separate segments.
void gap()
{
    std::this_thread::sleep_for(15ms);
}

} // namespace

TEST_F(ListenerTest, ReassemblesSplitHeadersSplitPayloadsAndJoinedMessages)
{
    const int fd = rawConnect(port);
    ASSERT_GE(fd, 0);
    // 0x80000005 carries 104 payload bytes: header in two parts, payload in three.
    std::vector<uint8_t> message = wireMessage(0x80000005, 104, 1);
    // The message is 48 + 104 = 152 bytes long. The cuts at 20 and 48 split the header, and those
    // at 60 and 100 split the payload after 12 and 52 bytes.
    const size_t cuts[] = {0, 20, 48, 60, 100, message.size()};
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
        ASSERT_TRUE(sendAll(fd, message.data() + cuts[i], cuts[i + 1] - cuts[i]));
        gap();
    }
    ASSERT_TRUE(collector.waitForCount(1));

    // Two messages in one segment.
    std::vector<uint8_t> two = wireMessage(3, 4, 2);
    std::vector<uint8_t> second = wireMessage(0x80000001, 0, 3);
    two.insert(two.end(), second.begin(), second.end());
    ASSERT_TRUE(sendAll(fd, two));
    ASSERT_TRUE(collector.waitForCount(3));

    const auto seen = collector.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].id, 0x80000005u);
    EXPECT_EQ(seen[0].payloadSize, 104u);
    EXPECT_EQ(std::vector<uint8_t>(seen[0].bytes.begin(), seen[0].bytes.begin() + message.size()).size(),
              message.size());
    // Only the payload is compared as a block; the header fields are checked one by one.
    EXPECT_EQ(std::memcmp(seen[0].bytes.data() + 48, message.data() + 48, 104), 0);
    // Ids with the high bit set get the s2c receive time and the others the c2s one, while the
    // opposite field stays 0.
    EXPECT_GT(seen[0].s2cReceive, 0.0);
    EXPECT_EQ(seen[0].c2sReceive, 0.0);
    EXPECT_EQ(seen[0].bytes.size(), kIpcRecordSize);
    // Nothing of the first message is left behind in the next one's record.
    EXPECT_EQ(seen[1].bytes[48 + 4], 0);
    EXPECT_EQ(seen[1].id, 3u);
    EXPECT_EQ(seen[1].sequence, 2u);
    EXPECT_GT(seen[1].c2sReceive, 0.0);
    EXPECT_EQ(seen[1].s2cReceive, 0.0);
    EXPECT_EQ(seen[2].id, 0x80000001u);
    EXPECT_EQ(seen[2].sequence, 3u);
    ::close(fd);
    ASSERT_TRUE(collector.waitForCount(4));
    EXPECT_EQ(collector.seen()[3].id, IPC_CONNECTION_CLOSED);
}

// A burst far larger than one read and than the messages handled per wake-up,
// sent in one go and closed at once: every message arrives whole, in order,
// with nothing of its neighbours, and the close notice comes after the last.
TEST_F(ListenerTest, BurstOfMessagesArrivesWholeAndInOrderBeforeTheCloseNotice)
{
    // Each pair is a message id and its payload size. The mix has an empty payload and an id with
    // 3000 bytes, so message boundaries fall at changing places within the listener's reads.
    const uint32_t kinds[][2] = {{0x80000005, 104}, {3, 4}, {0x80000001, 0}, {0x12345, 3000}};
    ImagePacketHeader header;
    header.width = 5;
    header.height = 3;
    header.bytesPerPixel = 1;
    header.count = 15;
    IpcMessageBuffer image(imageMessageBufferSize(header.count));
    image.message().messageId = S2C_CAMERA_IMAGE_RAW;
    writeImagePacketHeader(image.message().payload, header);
    std::memset(image.message().payload + kImagePacketHeaderSize, 0xAB, header.count);
    // The packet is 21 header bytes and 5 * 3 * 1 = 15 pixels, so the payload size is 36.
    image.message().payloadSize = static_cast<uint32_t>(imagePacketSize(image.message().payload));

    constexpr uint32_t kCount = 1000;
    constexpr uint32_t kImageAt = 500;
    std::vector<uint8_t> burst;
    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t i = 0; i < kCount; ++i) {
        std::vector<uint8_t> one;
        if (i == kImageAt) {
            image.message().sequenceNumber = i;
            // Only the used part of the buffer goes on the wire: 48 + 36 = 84 bytes.
            one.assign(image.data(), image.data() + 48 + image.message().payloadSize);
        } else {
            one = wireMessage(kinds[i % std::size(kinds)][0], kinds[i % std::size(kinds)][1], i);
        }
        burst.insert(burst.end(), one.begin(), one.end());
        sent.push_back(std::move(one));
    }
    // Makes sure the burst can't fit in one read. The four kinds take 152, 52, 48 and 3048 bytes
    // with their headers, 825 on average, so a thousand messages come to about 825,000 bytes
    // against the 262,144 required.
    ASSERT_GT(burst.size(), 4u * 65536);

    const int fd = rawConnect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, burst));
    ::close(fd);
    // One more than was sent, for the close notice.
    ASSERT_TRUE(collector.waitForCount(kCount + 1));

    const auto seen = collector.seen();
    ASSERT_EQ(seen.size(), kCount + 1);
    for (uint32_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t>& bytes = seen[i].bytes;
        EXPECT_EQ(seen[i].sequence, i);
        // A record may be larger than the message sent, but never smaller; the comparison and the
        // zero check below rely on that.
        ASSERT_GE(bytes.size(), sent[i].size());
        EXPECT_EQ(std::memcmp(bytes.data() + 48, sent[i].data() + 48, sent[i].size() - 48), 0);
        EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(sent[i].size()), bytes.end(),
                                [](uint8_t b) { return b == 0; }))
            << "bytes past the payload are zero";
    }
    EXPECT_EQ(seen[kImageAt].id, S2C_CAMERA_IMAGE_RAW);
    // An image gets a buffer sized for its pixels and not the fixed record of the small messages.
    EXPECT_EQ(seen[kImageAt].bytes.size(), imageMessageBufferSize(header.count));
    EXPECT_EQ(seen[kCount].id, IPC_CONNECTION_CLOSED);
}

// A whole message followed by the first bytes of the next, then the rest of
// that header and its payload, for every cut inside the header: each piece
// is read by the listener before the next one is sent.
TEST_F(ListenerTest, HeaderSplitAtEveryByteAfterAWholeMessage)
{
    // The test keeps both ends of this connection, so it can ask the listener's end how much is
    // still unread. That is not possible with a connection the listener accepted itself.
    const ConnectedPair pair = connectedPair();
    ASSERT_GE(pair.near, 0);
    ASSERT_GE(pair.far, 0);
    ASSERT_TRUE(listener->ipcAttach(pair.far));
    // The piece has left the sender and the listener has read all of it.
    const auto consumed = [&] {
        return kvtest::waitFor([&] {
            int unsent = -1;
            int unread = -1;
            // Both counts are needed. Unread bytes alone could be 0 because the piece has not
            // arrived yet, so the sender's queue must be empty first.
            return ::ioctl(pair.near, SIOCOUTQ, &unsent) == 0 && unsent == 0 &&
                   ::ioctl(pair.far, FIONREAD, &unread) == 0 && unread == 0;
        });
    };

    uint32_t sequence = 0;
    std::vector<std::vector<uint8_t>> sent;
    // The last cut equals the header size: the whole header arrives with the first message, and
    // only the 4 payload bytes are left for the second piece.
    for (size_t cut = 1; cut <= kIpcHeaderSize; ++cut) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> first = wireMessage(0x80000005, 104, sequence++);
        std::vector<uint8_t> second = wireMessage(3, 4, sequence++);
        std::vector<uint8_t> piece = first;
        piece.insert(piece.end(), second.begin(), second.begin() + static_cast<std::ptrdiff_t>(cut));
        ASSERT_TRUE(sendAll(pair.near, piece));
        // Without this wait the two pieces could be read together, and the split header would
        // never be exercised.
        ASSERT_TRUE(consumed());
        ASSERT_TRUE(sendAll(pair.near, second.data() + cut, second.size() - cut));
        ASSERT_TRUE(collector.waitForCount(sequence));
        sent.push_back(std::move(first));
        sent.push_back(std::move(second));
    }

    const auto seen = collector.seen();
    ASSERT_EQ(seen.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        // Sequences were handed out two per cut without a break, so the index is the expected
        // sequence.
        EXPECT_EQ(seen[i].sequence, i);
        EXPECT_EQ(std::memcmp(seen[i].bytes.data() + 48, sent[i].data() + 48, sent[i].size() - 48), 0);
        // The byte just past each payload must be zero. For a 4-byte message that is byte 52,
        // where the 104-byte message before it had data.
        EXPECT_EQ(seen[i].bytes[sent[i].size()], 0);
    }
    ::close(pair.near);
    ASSERT_TRUE(collector.waitForCount(sent.size() + 1));
    EXPECT_EQ(collector.closedSockets(), (std::vector<int>{pair.far}));
    ::close(pair.far);
}

TEST_F(ListenerTest, PeerClosingMidPayloadGivesOnlyTheCloseNotice)
{
    const int fd = rawConnect(port);
    std::vector<uint8_t> message = wireMessage(0x80000005, 104);
    // The full header announces 104 payload bytes but only 50 follow, so the message can't be
    // completed and must not be posted.
    ASSERT_TRUE(sendAll(fd, message.data(), 48 + 50));
    gap();
    ::close(fd);
    ASSERT_TRUE(collector.waitForCount(1));
    const auto seen = collector.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, IPC_CONNECTION_CLOSED);
    // The close notice carries the socket as a 64-bit integer, hence 8 bytes, and it has to agree
    // with the socket the event itself names.
    EXPECT_EQ(seen[0].payloadSize, 8u);
    int64_t payloadSocket = 0;
    std::memcpy(&payloadSocket, seen[0].bytes.data() + 48, 8);
    EXPECT_EQ(payloadSocket, seen[0].socket);
}

// Each case is a message the listener has to refuse. The refusal must cost only that connection: a
// second, well-behaved one is used after every case to show that the listener still serves it.
TEST_F(ListenerTest, HostilePeersLoseTheirConnectionWhileOthersGoOn)
{
    auto image = [](uint32_t id, uint32_t count, uint32_t payloadSize) {
        std::vector<uint8_t> bytes = wireMessage(id, 0);
        // The payload size is the first header field, so the wanted size is written over offset 0.
        // It need not agree with the count in the packet.
        std::memcpy(bytes.data(), &payloadSize, 4);
        std::vector<uint8_t> packet(payloadSize, 0);
        // A packet shorter than the image header stays all zero, because writing the header would
        // run past the end of the vector.
        if (payloadSize >= kImagePacketHeaderSize) {
            ImagePacketHeader header;
            header.width = 4;
            header.height = 1;
            header.bytesPerPixel = 1;
            header.count = count;
            writeImagePacketHeader(packet.data(), header);
        }
        bytes.insert(bytes.end(), packet.begin(), packet.end());
        return bytes;
    };
    // The fixed seed gives the same garbage in every run, so a failure can be repeated.
    std::mt19937 random(11);
    std::vector<uint8_t> garbage(4096);
    for (auto& b : garbage)
        b = static_cast<uint8_t>(random());
    std::vector<uint8_t> oversizedHeader = wireMessage(3, 0);
    // Only a header goes out with this length. No payload ever follows, so the listener has to
    // refuse it on the header alone and not wait for the rest.
    const uint32_t huge = 0x7FFFFFFF;
    std::memcpy(oversizedHeader.data(), &huge, 4);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The limits are missed by as little as possible. Id 3 has 4 bytes in the table, not 5000, and
    // 35593 is one more than the largest payload. A raw image may have 640 * 480 = 307200 pixel
    // bytes, so the case has 307201. For run-length images the limit is eight times that, 2457600,
    // and the case adds 8.
    const Case cases[] = {
        {"fixed size differs from the table", wireMessage(3, 5000)},
        {"oversized length", oversizedHeader},
        {"unlisted id beyond the payload area", wireMessage(47, 35593)},
        {"raw image beyond the largest camera image",
         image(S2C_CAMERA_IMAGE_RAW, 640 * 480 + 1, 21 + 640 * 480 + 1)},
        {"run-length image beyond eight times the largest",
         image(S2C_CAMERA_IMAGE_RLE, 0, 21 + 8 * 640 * 480 + 8)},
        {"raw count disagrees with the bytes", image(S2C_CAMERA_IMAGE_RAW, 50, 21 + 4)},
        {"run-length count disagrees with the bytes", image(S2C_CAMERA_IMAGE_RLE, 1000, 21 + 16)},
        {"image shorter than its header", image(S2C_CAMERA_IMAGE_RAW, 0, 10)},
        {"close notice from a peer", wireMessage(IPC_CONNECTION_CLOSED, 8)},
        {"garbage", garbage},
    };

    const int good = rawConnect(port);
    ASSERT_TRUE(sendAll(good, wireMessage(3, 4, 1)));
    ASSERT_TRUE(collector.waitForCount(1));
    // The listener's own socket number identifies the good connection in the events below.
    const int goodSocket = collector.seen()[0].socket;

    size_t expected = 1;
    for (const Case& c : cases) {
        LogCapture log;
        const int hostile = rawConnect(port);
        ASSERT_GE(hostile, 0) << c.name << ": the listener stopped accepting";
        // The result is ignored on purpose: the listener may close the connection before it has
        // taken all the bytes, and the send then fails.
        sendAll(hostile, c.bytes);
        EXPECT_TRUE(peerClosed(hostile)) << c.name;
        // Every case adds two events, the close notice here and the good connection's message
        // further down. An exact count shows that the refused message itself was never posted.
        ++expected;
        ASSERT_TRUE(collector.waitForCount(expected)) << c.name;
        const auto last = collector.seen().back();
        EXPECT_EQ(last.id, IPC_CONNECTION_CLOSED) << c.name;
        EXPECT_NE(last.socket, goodSocket) << c.name;
        ::close(hostile);

        // The other connection is still served.
        ASSERT_TRUE(sendAll(good, wireMessage(4, 4, static_cast<uint32_t>(expected))));
        ++expected;
        ASSERT_TRUE(collector.waitForCount(expected)) << c.name;
        EXPECT_EQ(collector.seen().back().socket, goodSocket) << c.name;
        EXPECT_EQ(collector.seen().back().id, 4u) << c.name;
    }
    ::close(good);
}

TEST_F(ListenerTest, LargestImagesArriveWhole)
{
    std::vector<uint8_t> noisy(640 * 480);
    for (size_t i = 0; i < noisy.size(); ++i)
        noisy[i] = static_cast<uint8_t>(i % 3 ? i : i + 1);
    IpcMessageBuffer rle = buildRunLengthImagePacket(noisy.data(), 640, 480, 1, 3, 5.5);
    // The bytes are sent by hand here and not through a client, so the size field has to be filled
    // in first.
    rle.message().payloadSize = static_cast<uint32_t>(rleImagePacketSize(rle.message().payload));
    EXPECT_GT(rle.message().payloadSize, 1048576u) << "larger than the basic receive buffer";

    IpcMessageBuffer raw(imageMessageBufferSize(640 * 480));
    raw.message().messageId = S2C_CAMERA_IMAGE_RAW;
    ImagePacketHeader header;
    header.width = 640;
    header.height = 480;
    header.bytesPerPixel = 1;
    header.count = 640 * 480;
    writeImagePacketHeader(raw.message().payload, header);
    std::memcpy(raw.message().payload + kImagePacketHeaderSize, noisy.data(), noisy.size());
    raw.message().payloadSize = static_cast<uint32_t>(imagePacketSize(raw.message().payload));

    const int fd = rawConnect(port);
    ASSERT_TRUE(sendAll(fd, rle.data(), 48 + rle.message().payloadSize));
    ASSERT_TRUE(sendAll(fd, raw.data(), 48 + raw.message().payloadSize));
    ASSERT_TRUE(sendAll(fd, wireMessage(3, 4)));
    ASSERT_TRUE(collector.waitForCount(3));
    const auto seen = collector.seen();
    EXPECT_EQ(seen[0].bytes.size(),
              rleImageMessageBufferSize(readImagePacketHeader(rle.message().payload).count));
    auto decoded = decompressImagePacket(seen[0].bytes.data() + 48, seen[0].payloadSize);
    ASSERT_TRUE(decoded);
    // Pixels follow the 21-byte packet header, which the decompressed packet has as well.
    EXPECT_EQ(std::memcmp(decoded->data() + 21, noisy.data(), noisy.size()), 0);
    EXPECT_EQ(seen[1].bytes.size(), imageMessageBufferSize(640 * 480));
    // Offset 69 is the 48-byte message header plus the 21-byte packet header.
    EXPECT_EQ(std::memcmp(seen[1].bytes.data() + 69, noisy.data(), noisy.size()), 0);
    // The small message after the images carries none of their bytes.
    EXPECT_EQ(seen[2].bytes.size(), kIpcRecordSize);
    // The first byte past the 4-byte payload and the last byte of the record are both zero, so the
    // record shows no remains of the images that came before on the same connection.
    EXPECT_EQ(seen[2].bytes[48 + 4], 0);
    EXPECT_EQ(seen[2].bytes[kIpcRecordSize - 1], 0);
    ::close(fd);
}

TEST_F(ListenerTest, QuitEndsEveryConnectionBeforeItReturns)
{
    int fds[3];
    for (int& fd : fds) {
        fd = rawConnect(port);
        ASSERT_TRUE(sendAll(fd, wireMessage(3, 4)));
    }
    // A message from each peer proves that all three connections are being served before quit is
    // called.
    ASSERT_TRUE(collector.waitForCount(3));
    listener->quit();
    // Every receive thread has posted its close notice and ended.
    EXPECT_EQ(collector.closedSockets().size(), 3u);
    EXPECT_EQ(listener->getListenPortNum(), -1);
    // Taken right after quit returned. The same count after the peers have closed shows that no
    // thread was left to post anything more.
    const size_t after = collector.count();
    for (int fd : fds) {
        EXPECT_TRUE(peerClosed(fd));
        ::close(fd);
    }
    EXPECT_EQ(collector.count(), after);
    EXPECT_LT(rawConnect(port), 0) << "nothing listens after quit";
}

TEST_F(ListenerTest, QuitEndsAConnectionWaitingInsideAMessage)
{
    // One connection waits for the rest of a header, one for the rest of a
    // payload, one for the next message: quit ends each wait at once, and
    // no partial message is posted.
    const std::vector<uint8_t> message = wireMessage(0x80000005, 104, 1);
    // The message has 152 bytes: 20 ends inside the header, 60 is 12 bytes into the payload, and
    // the full size leaves that thread waiting for another message.
    const size_t sent[] = {20, 60, message.size()};
    std::vector<int> fds;
    for (size_t bytes : sent) {
        fds.push_back(rawConnect(port));
        ASSERT_TRUE(sendAll(fds.back(), message.data(), bytes));
    }
    ASSERT_TRUE(collector.waitForCount(1));
    listener->quit();
    EXPECT_EQ(collector.closedSockets().size(), 3u);
    EXPECT_EQ(collector.count(), 4u) << "one whole message and three close notices";
    for (int fd : fds) {
        EXPECT_TRUE(peerClosed(fd));
        ::close(fd);
    }
}

TEST_F(ListenerTest, RemovingASocketWithSignalStopsOnlyThatConnection)
{
    const int a = rawConnect(port);
    const int b = rawConnect(port);
    ASSERT_TRUE(sendAll(a, wireMessage(3, 4, 1)));
    // Waiting here before the other peer sends fixes the order, so the first event is known to
    // belong to the first connection.
    ASSERT_TRUE(collector.waitForCount(1));
    ASSERT_TRUE(sendAll(b, wireMessage(3, 4, 2)));
    ASSERT_TRUE(collector.waitForCount(2));
    const int socketA = collector.seen()[0].socket;
    // The receive thread still posts its close notice after the removal, so the owner hears of
    // this ending like any other.
    EXPECT_TRUE(listener->removeClientDataSock(socketA, true));
    // A socket that is no longer registered gives false and has no further effect on the count.
    EXPECT_FALSE(listener->removeClientDataSock(socketA, true)) << "already removed";
    ASSERT_TRUE(collector.waitForCount(3));
    EXPECT_EQ(collector.closedSockets(), (std::vector<int>{socketA}));
    EXPECT_TRUE(peerClosed(a));
    // The second connection still delivers, so the signal reached only the thread it was meant
    // for.
    ASSERT_TRUE(sendAll(b, wireMessage(3, 4, 3)));
    ASSERT_TRUE(collector.waitForCount(4));
    ::close(a);
    ::close(b);
}

TEST(IpcListener, AcceptFilterRefusesBeforeAnyByteIsRead)
{
    Collector collector;
    IpcListener::Options options = fastOptions();
    // Atomic because the filter is called from the listener's thread. It is declared before the
    // listener, which it has to outlive since the filter holds a reference to it.
    std::atomic<int> asked{0};
    options.acceptFilter = [&](int, const sockaddr_in& peer) {
        ++asked;
        // The first peer is turned away and the later ones accepted, though they come from the
        // same address, so the outcome depends on the filter alone.
        return peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && asked.load() > 1;
    };
    IpcListener listener(kImageMailbox, &collector, 1, options);
    ASSERT_TRUE(listener.waitUntilSetUp(5000));
    const int refused = rawConnect(60050);
    // The kernel completes the connection before the filter is asked, so connecting works even for
    // a refused peer. The send may fail or not, and its result is ignored.
    sendAll(refused, wireMessage(3, 4));
    EXPECT_TRUE(peerClosed(refused));
    const int served = rawConnect(60050);
    ASSERT_TRUE(sendAll(served, wireMessage(3, 4)));
    ASSERT_TRUE(collector.waitForCount(1));
    EXPECT_EQ(collector.seen()[0].id, 3u) << "the refused connection posted nothing";
    ::close(refused);
    ::close(served);
}

TEST(IpcListener, WithoutListeningServesAttachedSocketsOnly)
{
    const ConnectedPair pair = connectedPair();
    const int peer = pair.near;
    const int attached = pair.far;

    Collector collector;
    // With 0 as the third argument the listener opens no port, reports -1 as its port number and
    // gets connections only through ipcAttach.
    IpcListener listener("ClientSideListener", &collector, 0, fastOptions());
    ASSERT_TRUE(listener.waitUntilSetUp(5000));
    EXPECT_EQ(listener.getListenPortNum(), -1);
    EXPECT_FALSE(listener.ipcAttach(-1));
    ASSERT_TRUE(listener.ipcAttach(attached));
    ASSERT_TRUE(sendAll(peer, wireMessage(0x80000004, 4, 9)));
    ASSERT_TRUE(collector.waitForCount(1));
    EXPECT_EQ(collector.seen()[0].socket, attached) << "events name the caller's socket";
    EXPECT_EQ(collector.seen()[0].sequence, 9u);
    ::close(peer);
    // The second event is the close notice, so the receive thread has finished with the socket
    // before the test closes it.
    ASSERT_TRUE(collector.waitForCount(2));
    EXPECT_EQ(collector.closedSockets(), (std::vector<int>{attached}));
    // The caller's own descriptor is left for the caller to close.
    EXPECT_EQ(::close(attached), 0);
}

TEST(IpcListener, PortRules)
{
    Collector collector;
    // Camera-image listeners move up from 60050, with backlog 1.
    IpcListener first(kImageMailbox, &collector, 1, fastOptions());
    ASSERT_TRUE(first.waitUntilSetUp(5000));
    // The first listener is still alive and holds 60050, which forces this one on to 60051.
    IpcListener second(kImageMailbox, &collector, 1, fastOptions());
    ASSERT_TRUE(second.waitUntilSetUp(5000));
    EXPECT_EQ(first.getListenPortNum(), 60050);
    EXPECT_EQ(second.getListenPortNum(), 60051);
    // A name ending in S2CMailbox belongs to another range, which starts at 50050.
    IpcListener s2c("Viewer_S2CMailbox", &collector, 1, fastOptions());
    ASSERT_TRUE(s2c.waitUntilSetUp(5000));
    EXPECT_EQ(s2c.getListenPortNum(), 50050);
}

TEST(IpcListener, ServerPortIsRetriedUntilFree)
{
    // Another process's socket holds the server port.
    const int blocker = listenLoopback(50010, 1);
    ASSERT_GE(blocker, 0);

    LogCapture log;
    Collector collector;
    IpcListener listener(kServerMailbox, &collector, 1, fastOptions());
    // Two such lines show that the listener goes on trying after the first retry. It must stay on
    // this port and not move up as image listeners do.
    ASSERT_TRUE(kvtest::waitFor([&] { return log.find("bind() failed - sleep for a sec").size() >= 2; }));
    EXPECT_TRUE(log.contains("bind() failed - addr in use, portNum = 50010"));
    EXPECT_FALSE(listener.isSetUp());
    EXPECT_EQ(listener.getListenPortNum(), -1);
    ::close(blocker);
    // The retry interval is 20 ms, so once the port is free the next attempt succeeds well within
    // the five seconds.
    ASSERT_TRUE(listener.waitUntilSetUp(5000));
    EXPECT_EQ(listener.getListenPortNum(), 50010);
    EXPECT_TRUE(log.contains("listening on port # 50010, backlog = 64"));
}

TEST(IpcListener, QuitEndsABindRetryAtOnce)
{
    const int blocker = listenLoopback(50010, 1);
    ASSERT_GE(blocker, 0);

    LogCapture log;
    Collector collector;
    IpcListener::Options options = fastOptions();
    // A wait of ten minutes can't run out by itself, so if quit returns in time it must have
    // interrupted the wait.
    options.bindRetryMs = 10 * 60 * 1000; // far beyond the test's time limit
    IpcListener listener(kServerMailbox, &collector, 1, options);
    ASSERT_TRUE(kvtest::waitFor([&] { return log.contains("bind() failed - sleep for a sec"); }));
    listener.quit();
    EXPECT_FALSE(listener.isThreadAlive());
    // Setup that is cut short by quit is reported as failed, and the thread ends without ever
    // having listened.
    EXPECT_TRUE(log.contains("failed threadSetup()"));
    ::close(blocker);
}

TEST(IpcListener, RestartedServerBindsDespiteOldConnections)
{
    Collector collector;
    IpcListener::Options options = fastOptions();
    // With ten minutes between attempts, a first bind that fails can't be made good within the
    // five seconds allowed below. The restart has to succeed at once.
    options.bindRetryMs = 10 * 60 * 1000;
    auto listener = std::make_unique<IpcListener>(kServerMailbox, &collector, 1, options);
    ASSERT_TRUE(listener->waitUntilSetUp(5000));
    const int fd = rawConnect(50010);
    ASSERT_TRUE(sendAll(fd, wireMessage(3, 4)));
    ASSERT_TRUE(collector.waitForCount(1));
    // The server side closes first, so its end of the connection lingers.
    listener.reset();
    // The peer must have seen the close before its own end is closed, so that the server side is
    // the one that closed first. TCP then keeps that end of the connection, with its port, for a
    // while.
    EXPECT_TRUE(peerClosed(fd));
    ::close(fd);

    listener = std::make_unique<IpcListener>(kServerMailbox, &collector, 1, options);
    ASSERT_TRUE(listener->waitUntilSetUp(5000));
    EXPECT_EQ(listener->getListenPortNum(), 50010);
}

namespace {

// Whether a non-blocking connect has completed its handshake.
bool connectDone(int fd)
{
    // The timeout of 0 makes this a single look, which the caller repeats. A socket also becomes
    // writable when its connect fails, so the pending error has to be read as well.
    pollfd item{fd, POLLOUT, 0};
    if (::poll(&item, 1, 0) != 1)
        return false;
    // Starts as a non-zero value, so success is reported only if the kernel wrote a 0.
    int error = -1;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace

// The server connects one image sender per camera to a viewer's image
// listener, one after the other on its event thread. A connect that finds
// the accept queue full is dropped by the kernel and sent again only a
// second later, which held up every client's requests behind it; so the
// queue takes all four cameras' connections before the listener accepts
// any: none of them needs its handshake sent twice.
TEST(IpcListener, AnImageListenerQueuesEveryCamerasSenderWithoutARetry)
{
    Collector collector;
    IpcListener listener(kImageMailbox, &collector, 1, fastOptions());
    ASSERT_TRUE(listener.waitUntilSetUp(5000));
    const int port = listener.getListenPortNum();
    std::vector<int> senders;
    for (int camera = 0; camera < 4; ++camera) {
        // Non-blocking, so all four connects are under way together and none waits for the one
        // before.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // EINPROGRESS means that the handshake has started and will finish later; any other error
        // is a real failure.
        EXPECT_TRUE(result == 0 || errno == EINPROGRESS) << errno;
        senders.push_back(fd);
    }
    for (size_t camera = 0; camera < senders.size(); ++camera) {
        // The limit is long enough for a dropped handshake to be sent again and succeed, so a full
        // queue shows up in the retransmit count below and not as a timeout.
        EXPECT_TRUE(kvtest::waitFor([&] { return connectDone(senders[camera]); }, 30s)) << "camera " << camera;
        tcp_info info{};
        socklen_t length = sizeof info;
        ASSERT_EQ(::getsockopt(senders[camera], IPPROTO_TCP, TCP_INFO, &info, &length), 0);
        // Counts every segment sent again on the connection. Nothing but the handshake has been
        // sent, so a value above 0 means that it had to be repeated.
        EXPECT_EQ(info.tcpi_total_retrans, 0u) << "camera " << camera;
    }
    for (int fd : senders)
        ::close(fd);
}
