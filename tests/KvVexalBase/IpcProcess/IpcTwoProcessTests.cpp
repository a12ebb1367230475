// Two processes on loopback: a child connects to the server port like a
// client and sends ten thousand mixed messages, images among them; the parent
// listens like the server and checks every one as it arrives, then answers
// over the same connection.
#include "KvVexalBase/CameraImagePacket.h"
#include "KvVexalBase/IpcClient.h"
#include "KvVexalBase/IpcListener.h"

#include "../VexalTestSupport.h"

#include <climits>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace mvr;
using namespace vexaltest;

namespace {

// Both processes use this name: the parent listens under it and the child connects to it.
const std::string kServerMailbox = "Global\\BF9F1445-1680-4937-8AA0-45750BD47671_C2SMailbox";
constexpr uint32_t kHeldMessages = 5;
constexpr uint32_t kMixedMessages = 10000;
// Posted sixth but due first at the parent, ahead of the five held messages. The total is
// therefore 5 + 1 + 10000 = 10006.
constexpr uint32_t kRegisterSequence = kHeldMessages + 1;
constexpr uint32_t kTotal = kHeldMessages + 1 + kMixedMessages;
constexpr uint32_t kReplyId = 0x80000004;

// Fixed-size ids of both numberings, one unlisted id, and the two images.
const uint32_t kMixedIds[] = {3,
                              5,
                              9,
                              17,
                              29,
                              72,
                              47,
                              0x80000000,
                              0x80000005,
                              0x80000010,
                              0x8000003D,
                              0x80000002,
                              1,
                              S2C_CAMERA_IMAGE_RAW,
                              S2C_CAMERA_IMAGE_RLE};
constexpr uint32_t kUnlistedSize = 100;

// Sender and checker both derive the id from the sequence number alone, so nothing but that number
// has to be agreed between the processes. Past the register message the 15 ids repeat in turn:
// sequence 13 is a raw image, 14 a run-length one, 15 starts again with id 3.
uint32_t idFor(uint32_t sequence)
{
    if (sequence <= kHeldMessages)
        return 3;
    if (sequence == kRegisterSequence)
        return C2S_REGISTER;
    return kMixedIds[sequence % std::size(kMixedIds)];
}

uint8_t payloadByte(uint32_t sequence, size_t i)
{
    // Wraps modulo 256. Sequence 7 starts with 217, 224, 231, so shifted bytes or bytes of a
    // neighbouring message don't match.
    return static_cast<uint8_t>(sequence * 31 + i * 7);
}

// Image pixels with runs, different for every sequence number.
std::vector<uint8_t> pixelsFor(uint32_t sequence, uint16_t width, uint16_t height)
{
    std::vector<uint8_t> pixels(size_t{width} * height);
    // Each value repeats 1 + sequence % 5 times: sequence 14 gives five pixels of 14, then five of
    // 15, and so on, wrapping past 255.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((i / (1 + sequence % 5)) + sequence);
    return pixels;
}
constexpr uint16_t kImageWidth = 64;
constexpr uint16_t kImageHeight = 48;

// A client whose dispatcher can be held back, and which waits for a slow
// reader instead of dropping batches after the usual 100 ms.
class HoldableClient : public IpcClient {
public:
    HoldableClient() : IpcClient(patientTiming()) {}
    // Static because it runs as an argument of the base constructor, before the object itself
    // exists.
    static Timing patientTiming()
    {
        Timing timing;
        timing.wouldBlockLimit = 120000;
        return timing;
    }
    kivora::platform::CriticalSection& lock() { return connectionLock(); }
};

// Builds the message that belongs to a sequence number and posts it. Checker rebuilds the same
// content from the number, so any change here needs its counterpart in checkPayload.
void postNumbered(IpcClient& client, uint32_t sequence)
{
    const uint32_t id = idFor(sequence);
    if (id == S2C_CAMERA_IMAGE_RLE) {
        const std::vector<uint8_t> pixels = pixelsFor(sequence, kImageWidth, kImageHeight);
        IpcMessageBuffer buffer =
            buildRunLengthImagePacket(pixels.data(), kImageWidth, kImageHeight, 1, 2, sequence * 0.5);
        // The packet builder is not given the sequence number, yet the checker depends on it, so
        // it is set before the buffer is moved away.
        buffer.message().sequenceNumber = sequence;
        client.postMessage(std::move(buffer));
        return;
    }
    if (id == S2C_CAMERA_IMAGE_RAW) {
        const std::vector<uint8_t> pixels = pixelsFor(sequence, kImageWidth, kImageHeight);
        IpcMessageBuffer buffer(imageMessageBufferSize(static_cast<uint32_t>(pixels.size())));
        IpcMessage& m = buffer.message();
        m.messageId = id;
        m.sequenceNumber = sequence;
        ImagePacketHeader header;
        header.width = kImageWidth;
        header.height = kImageHeight;
        header.bytesPerPixel = 1;
        header.cameraIndex = 1;
        // Halves are exact in a double, so the receiver can compare the timestamp with plain
        // inequality.
        header.timestamp = sequence * 0.5;
        header.count = static_cast<uint32_t>(pixels.size());
        writeImagePacketHeader(m.payload, header);
        std::memcpy(m.payload + kImagePacketHeaderSize, pixels.data(), pixels.size());
        client.postMessage(std::move(buffer));
        return;
    }
    auto m = std::make_unique<IpcMessage>();
    // Zeroes the bytes behind the payload too, which the checker expects to arrive as zeros.
    m->clear();
    m->messageId = id;
    m->sequenceNumber = sequence;
    m->senderId = 7;
    // Takes effect only for unlisted id 47; for the listed ids ipcPayloadSizeFor returns the table
    // size instead.
    m->payloadSize = kUnlistedSize;
    const uint32_t size = ipcPayloadSizeFor(*m);
    for (uint32_t i = 0; i < size; ++i)
        m->payload[i] = payloadByte(sequence, i);
    client.postMessage(*m);
}

// Child: connect, hold the dispatcher while the register message is posted
// last, send the rest, then wait for the parent's answer on the same socket.
int runChild()
{
    Collector answers;
    // Declared after the collector it points to, so it is destroyed first.
    IpcListener receiver("ChildReceiver", &answers, 0);
    HoldableClient client;
    // Each failure has its own return value, which becomes the exit status and tells the parent
    // which stage went wrong.
    if (!receiver.waitUntilSetUp(5000) || !client.ipcConnect(kServerMailbox, "127.0.0.1"))
        return 10;
    if (!receiver.ipcAttach(client.getSocket()))
        return 11;

    // With the dispatcher held, all six messages are queued before the first goes out, which makes
    // the overtaking by the register message certain rather than a matter of timing.
    HoldFromAnotherThread hold(client.lock());
    for (uint32_t sequence = 1; sequence <= kRegisterSequence; ++sequence)
        postNumbered(client, sequence);
    hold.release();
    for (uint32_t sequence = kRegisterSequence + 1; sequence <= kTotal; ++sequence)
        postNumbered(client, sequence);

    // Waiting here also keeps the client and its socket alive until the parent has received
    // everything and answered.
    if (!answers.waitForCount(1, std::chrono::seconds(120)))
        return 12;
    const auto reply = answers.seen()[0];
    if (reply.id != kReplyId || reply.sequence != 42)
        return 13;
    // The parent copies the client times into its answer, so a positive c2sReceive shows that they
    // survived the way back, next to the freshly stamped server times.
    if (!(reply.s2cSend > 0.0 && reply.s2cReceive >= reply.s2cSend && reply.c2sReceive > 0.0))
        return 14;
    return 0;
}

// Parent's owner: checks each message as it arrives and keeps only results.
class Checker : public VexalEventHandler {
public:
    void onEvent(const VexalEvent&) override {}
    void postEvent(const VexalEvent& event) override
    {
        const auto* e = dynamic_cast<const IpcListenerEvent*>(&event);
        if (!e)
            return;
        // Messages arrive while the test thread polls count(), so the counters and failures are
        // guarded by this lock. The helpers called below rely on it being held and don't take it
        // themselves.
        std::lock_guard<std::mutex> lock(m_mutex);
        const IpcMessage& m = e->getMessage();
        if (m.messageId == IPC_CONNECTION_CLOSED) {
            ++closed;
            return;
        }
        socket = e->getSocket();
        // Must be read before received goes up, as next() works from the number of messages
        // already seen.
        const uint32_t expectedSequence = next();
        ++received;
        if (m.sequenceNumber != expectedSequence)
            fail("sequence " + std::to_string(m.sequenceNumber) + " where " +
                 std::to_string(expectedSequence) + " was due");
        // The remaining checks use the number the message carries, so one out of order is still
        // compared with its own content.
        const uint32_t sequence = m.sequenceNumber;
        if (m.messageId != idFor(sequence))
            fail("id of " + std::to_string(sequence));
        lastClientTimes[0] = m.c2sSendTime;
        lastClientTimes[1] = m.c2sReceiveTime;
        checkTimes(m);
        checkPayload(m, e->getMessageLength());
    }

    // Arrival order is 6, 1, 2, 3, 4, 5, 7, 8 and so on. After six messages the count lags one
    // behind the sequence, hence received + 1.
    uint32_t next() const
    {
        if (received == 0)
            return kRegisterSequence;
        if (received <= kHeldMessages)
            return received;
        return received + 1;
    }

    void checkTimes(const IpcMessage& m)
    {
        const bool s2c = isServerToClientId(m.messageId);
        const double send = s2c ? m.s2cSendTime : m.c2sSendTime;
        const double receive = s2c ? m.s2cReceiveTime : m.c2sReceiveTime;
        const double otherSend = s2c ? m.c2sSendTime : m.s2cSendTime;
        const double otherReceive = s2c ? m.c2sReceiveTime : m.s2cReceiveTime;
        // The stamps of the opposite direction must still be zero. Written as a negated
        // conjunction, the test also rejects NaN, for which every comparison is false.
        if (!(send > 0.0 && receive >= send && otherSend == 0.0 && otherReceive == 0.0))
            fail("time stamps of " + std::to_string(m.sequenceNumber));
    }

    void checkPayload(const IpcMessage& m, size_t length)
    {
        const uint32_t sequence = m.sequenceNumber;
        if (isImageMessageId(m.messageId)) {
            const std::vector<uint8_t> pixels = pixelsFor(sequence, kImageWidth, kImageHeight);
            std::vector<uint8_t> raw;
            if (m.messageId == S2C_CAMERA_IMAGE_RLE) {
                auto decoded = decompressImagePacket(m.payload, m.payloadSize);
                if (!decoded) {
                    fail("run-length image " + std::to_string(sequence));
                    return;
                }
                raw = std::move(*decoded);
                // The event length follows the compressed packet, so it comes from the run count
                // and not from the decoded pixels.
                if (length != rleImageMessageBufferSize(readImagePacketHeader(m.payload).count))
                    fail("run-length event length of " + std::to_string(sequence));
                ++rleImages;
            } else {
                raw.assign(m.payload, m.payload + m.payloadSize);
                if (m.payloadSize != kImagePacketHeaderSize + pixels.size() ||
                    length != imageMessageBufferSize(static_cast<uint32_t>(pixels.size())))
                    fail("raw image size of " + std::to_string(sequence));
                ++rawImages;
            }
            const ImagePacketHeader header = readImagePacketHeader(raw.data());
            if (header.timestamp != sequence * 0.5 ||
                std::memcmp(raw.data() + kImagePacketHeaderSize, pixels.data(), pixels.size()) != 0)
                fail("image content of " + std::to_string(sequence));
            return;
        }
        const std::optional<uint32_t> table = ipcTablePayloadSize(m.messageId);
        const uint32_t expected = table ? *table : kUnlistedSize;
        // Ordinary messages are delivered as whole records, however small their payload.
        if (m.payloadSize != expected || length != kIpcRecordSize) {
            fail("payload size of " + std::to_string(sequence));
            return;
        }
        for (uint32_t i = 0; i < m.payloadSize; ++i)
            if (m.payload[i] != payloadByte(sequence, i)) {
                fail("payload byte of " + std::to_string(sequence));
                return;
            }
        for (uint32_t i = m.payloadSize; i < kIpcMaxPayloadSize; ++i)
            if (m.payload[i] != 0) {
                fail("bytes past the payload of " + std::to_string(sequence));
                return;
            }
    }

    void fail(const std::string& what)
    {
        // One lost message puts all later ones out of step, so only the first ten failures are
        // kept.
        if (failures.size() < 10)
            failures.push_back(what);
    }

    uint32_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return received;
    }

    mutable std::mutex m_mutex;
    uint32_t received = 0;
    uint32_t rawImages = 0;
    uint32_t rleImages = 0;
    int closed = 0;
    // Connection of the latest message; the test sends its answer over it.
    int socket = -1;
    double lastClientTimes[2] = {0, 0};
    std::vector<std::string> failures;
};

std::string selfPath()
{
    char path[PATH_MAX] = {};
    // readlink adds no terminating zero, so the string is built from the returned length. On
    // failure the path is empty.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

} // namespace

TEST(IpcTwoProcesses, TenThousandMixedMessagesArriveInOrderWithTheirSizesAndTimes)
{
    // Outlives the listener, which is declared later and holds a pointer to it.
    Checker checker;
    IpcListener listener(kServerMailbox, &checker, 1);
    ASSERT_TRUE(listener.waitUntilSetUp(5000));
    ASSERT_EQ(listener.getListenPortNum(), 50010);

    kvtest::Child child(selfPath(), {"--child-sender"});
    // Also ends when the child exits early, so a failed child doesn't cost the full 240 seconds;
    // the count check below then reports it.
    ASSERT_TRUE(kvtest::waitFor([&] { return checker.count() == kTotal || !child.running(); },
                                std::chrono::seconds(240)))
        << child.output();
    ASSERT_EQ(checker.count(), kTotal) << child.output();
    {
        std::lock_guard<std::mutex> lock(checker.m_mutex);
        // The streamed part is evaluated only on failure, so front() is not called on an empty
        // list.
        EXPECT_TRUE(checker.failures.empty()) << checker.failures.front();
        // 10000 messages over 15 ids give 667 of each image kind.
        EXPECT_GT(checker.rawImages, 600u);
        EXPECT_GT(checker.rleImages, 600u);
    }

    // The answer goes back over the connection the child sent on.
    IpcClient reply;
    ASSERT_TRUE(reply.ipcAttach(checker.socket, "", ""));
    auto answer = std::make_unique<IpcMessage>();
    answer->clear();
    answer->messageId = kReplyId;
    answer->sequenceNumber = 42;
    answer->c2sSendTime = checker.lastClientTimes[0];
    answer->c2sReceiveTime = checker.lastClientTimes[1];
    reply.postMessage(*answer);
    // Zero means the child accepted the answer.
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.output();
}

int main(int argc, char** argv)
{
    // Checked before GoogleTest starts, so the child copy of this program only sends and runs no
    // tests.
    if (argc > 1 && std::string(argv[1]) == "--child-sender")
        return runChild();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
