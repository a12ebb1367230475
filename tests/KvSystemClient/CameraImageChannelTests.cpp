// The camera-image channel client: a 640 x 480 run-length image arrives
// bit-exact, malformed packets are refused while the channel goes on, and
// only the connections the server was asked to make are served. Images come
// from a real loopback connection, byte for byte as the server sends them,
// and through the product server's own image senders.
#include "KvClientBase/VexalCamShmClient.h"

#include "SystemClientTestSupport.h"
#include "TestSupport.h"

#include "KvVexalBase/CameraImagePacket.h"
#include "KvVexalBase/VexalCamShmServer.h"

#include "ProductServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace mvr;

// The server's end of the image channel.
class ImageSender {
public:
    // Connects at once and leaves the outcome to connected(). On loopback the connect succeeds as
    // soon as the listener's queue takes it, so connected() does not show that the channel
    // accepted or will serve this peer; closedByPeer() or an arriving image does.
    explicit ImageSender(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~ImageSender() { ::close(m_fd); }
    bool connected() const { return m_connected; }

    // Frames the payload as one message: its size at offset 0, the message id at offset 12 and the
    // rest of the header zero. An empty payload sends the header alone. True means the bytes were
    // handed to the socket, not that the far end took them.
    bool send(uint32_t id, const std::vector<uint8_t>& payload)
    {
        std::vector<uint8_t> bytes(kIpcHeaderSize + payload.size(), 0);
        const uint32_t size = static_cast<uint32_t>(payload.size());
        std::memcpy(bytes.data(), &size, 4);
        std::memcpy(bytes.data() + 12, &id, 4);
        if (!payload.empty())
            std::memcpy(bytes.data() + kIpcHeaderSize, payload.data(), payload.size());
        size_t sent = 0;
        while (sent < bytes.size()) {
            // A send may take just part of a large image, hence the loop. MSG_NOSIGNAL turns a
            // write to a closed connection into an error return; without it SIGPIPE would end the
            // whole test program.
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // The far end closed the connection.
    bool closedByPeer()
    {
        // The zero timeout makes this a snapshot, so tests call it repeatedly through waitFor. An
        // orderly close makes the socket readable with recv returning 0, while MSG_PEEK leaves
        // waiting bytes in the queue.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return false;
        char byte;
        return ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// At 640 x 480 the rows below 100 are zero, the left half of the others holds steps 16 pixels
// wide, and the right half changes with each pixel: x = 320, y = 100 gives (2240 + 100) & 0xFF =
// 36. An image of 64 x 48 never reaches row 100 and is all zeros, the shortest run-length case.
std::vector<uint8_t> testImage(uint16_t width, uint16_t height)
{
    std::vector<uint8_t> pixels(size_t{width} * height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t x = i % width, y = i / width;
        // Long runs (a flat background), short runs and single pixels.
        pixels[i] = y < 100 ? 0 : (x < 320 ? static_cast<uint8_t>(x / 16) : static_cast<uint8_t>((x * 7 + y) & 0xFF));
    }
    return pixels;
}

// Encodes with the product's own packet builder, one byte per pixel and timestamp 3.25, so a test
// that uses it checks the client against the real coder. The copy is cut to the packet's own size,
// which leaves out unused space in the message buffer.
std::vector<uint8_t> rlePayload(const std::vector<uint8_t>& pixels, uint16_t width, uint16_t height,
                                int32_t camera = 2)
{
    IpcMessageBuffer message = buildRunLengthImagePacket(pixels.data(), width, height, 1, camera, 3.25);
    const uint8_t* payload = message.message().payload;
    return std::vector<uint8_t>(payload, payload + rleImagePacketSize(payload));
}

// A run-length packet of explicit runs.
std::vector<uint8_t> rleRuns(uint16_t width, uint16_t height, uint8_t bytesPerPixel,
                             const std::vector<uint32_t>& runs)
{
    // A run takes eight bytes, a 32-bit length and then a 32-bit value, and the header counts
    // 32-bit entries, so two per run. Nothing checks the lengths against the image, which lets a
    // test build packets that the real coder would not. Values start at 0x40 and differ from run
    // to run.
    std::vector<uint8_t> payload(kImagePacketHeaderSize + 8 * runs.size());
    ImagePacketHeader header;
    header.width = width;
    header.height = height;
    header.bytesPerPixel = bytesPerPixel;
    header.cameraIndex = 1;
    header.count = static_cast<uint32_t>(2 * runs.size());
    writeImagePacketHeader(payload.data(), header);
    for (size_t i = 0; i < runs.size(); ++i) {
        const uint32_t value = 0x40 + static_cast<uint32_t>(i);
        std::memcpy(payload.data() + kImagePacketHeaderSize + 8 * i, &runs[i], 4);
        std::memcpy(payload.data() + kImagePacketHeaderSize + 8 * i + 4, &value, 4);
    }
    return payload;
}

// The payload has exactly the number of bytes that the header's count gives, so the message itself
// is well formed. What a caller can make disagree is that count and the width, height and bytes
// per pixel.
std::vector<uint8_t> rawPacket(uint16_t width, uint16_t height, uint8_t bytesPerPixel, uint32_t count)
{
    std::vector<uint8_t> payload(kImagePacketHeaderSize + count, 0x33);
    ImagePacketHeader header;
    header.width = width;
    header.height = height;
    header.bytesPerPixel = bytesPerPixel;
    header.count = count;
    writeImagePacketHeader(payload.data(), header);
    return payload;
}

// Collects what a handler is given. The mutex is needed because images are delivered while the
// test thread polls count(). One call adds to both vectors under the lock, so images[i] and
// args[i] belong together.
struct Received {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> images;
    std::vector<SystemClientEvents::AcquiredImageEventArgs> args;
    void onImage(const SystemClientEvents::AcquiredImageEventArgs& a)
    {
        std::lock_guard lock(mutex);
        // The pixels are copied during the call. The stored arguments keep just the pointer, so
        // tests compare against images and do not follow args.pixels later.
        images.emplace_back(a.pixels, a.pixels + size_t{a.width} * a.height * a.bytesPerPixel);
        args.push_back(a);
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return images.size();
    }
};

// Gives a test a listening channel with one handler attached but no connection allowed yet. A test
// calls expectConnection(true) before its sender connects, or that sender is turned away.
class ImageChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_handler.bind<&Received::onImage>(&m_received);
        ASSERT_TRUE(m_channel.isListening());
        m_port = m_channel.getIpcListenerId();
        ASSERT_GE(m_port, 60050);
        ASSERT_TRUE(m_channel.addHandler(m_handler));
    }

    // Declared before the channel, so the channel is destroyed first and cannot deliver an image
    // into a Received that is already gone.
    Received m_received;
    SystemClientEvents::AcquiredImageEventHandler m_handler;
    VexalCamShmClient m_channel{true, "fake-session"};
    int m_port = -1;
};

TEST_F(ImageChannel, A640By480RunLengthImageArrivesBitExact)
{
    m_channel.expectConnection(true);
    ImageSender sender(m_port);
    ASSERT_TRUE(sender.connected());
    const std::vector<uint8_t> pixels = testImage(640, 480);
    ASSERT_TRUE(sender.send(S2C_CAMERA_IMAGE_RLE, rlePayload(pixels, 640, 480)));
    ASSERT_TRUE(kvtest::waitFor([&] { return m_received.count() == 1; }));
    // Held for the rest of the test because the vectors are read directly. count() takes the same
    // mutex, so calling it below this line would deadlock.
    std::lock_guard lock(m_received.mutex);
    EXPECT_EQ(m_received.images[0], pixels);
    const auto& args = m_received.args[0];
    EXPECT_EQ(args.width, 640u);
    EXPECT_EQ(args.height, 480u);
    EXPECT_EQ(args.bytesPerPixel, 1u);
    EXPECT_EQ(args.cameraIndex, 2);
    EXPECT_DOUBLE_EQ(args.timestamp, 3.25);
    EXPECT_EQ(args.reserved0, 0u);
    EXPECT_EQ(args.reserved1, 0u);
}

TEST_F(ImageChannel, MalformedPacketsAreRefusedAndTheChannelGoesOn)
{
    m_channel.expectConnection(true);
    ImageSender sender(m_port);
    ASSERT_TRUE(sender.connected());
    // 307200 pixels, the size of a full camera image. The run lengths below are set relative to
    // it.
    const uint32_t all = 640 * 480;
    struct Case {
        const char* name;
        uint32_t id;
        std::vector<uint8_t> payload;
    };
    // The short case covers 307199 pixels and the long one 307201. The wrapping case adds
    // 4294967295 and 307201, which in 32 bits comes to exactly 307200, so a sum kept in 32 bits
    // would accept it. The 1000 x 1000 runs add up correctly, leaving the image's size as the
    // reason to refuse it. The short raw packet carries 3071 bytes for 3072 pixels.
    const Case cases[] = {
        {"three bytes per pixel", S2C_CAMERA_IMAGE_RLE, rleRuns(640, 480, 3, {all, all, all})},
        {"runs short of the image", S2C_CAMERA_IMAGE_RLE, rleRuns(640, 480, 1, {all - 1})},
        {"runs beyond the image", S2C_CAMERA_IMAGE_RLE, rleRuns(640, 480, 1, {all, 1})},
        {"run that wraps 32 bits", S2C_CAMERA_IMAGE_RLE, rleRuns(640, 480, 1, {0xFFFFFFFFu, all + 1})},
        {"larger than any camera image", S2C_CAMERA_IMAGE_RLE, rleRuns(1000, 1000, 1, {500000, 500000})},
        {"no pixels", S2C_CAMERA_IMAGE_RLE, rleRuns(0, 480, 1, {})},
        {"raw count not the image size", S2C_CAMERA_IMAGE_RAW, rawPacket(64, 48, 1, 64 * 48 - 1)},
        {"raw larger than any camera image", S2C_CAMERA_IMAGE_RAW, rawPacket(640, 480, 2, 640 * 480)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, and the next packet waits until this one is counted, so a
        // rejection is charged to the right case. The connection is checked after that, once the
        // channel has dealt with the packet.
        const uint64_t before = m_channel.getRejectedCount();
        ASSERT_TRUE(sender.send(c.id, c.payload));
        ASSERT_TRUE(kvtest::waitFor([&] { return m_channel.getRejectedCount() == before + 1; }));
        EXPECT_FALSE(sender.closedByPeer());
    }
    EXPECT_EQ(m_received.count(), 0u);
    // The same connection still carries images, raw ones included.
    const std::vector<uint8_t> small = testImage(64, 48);
    ASSERT_TRUE(sender.send(S2C_CAMERA_IMAGE_RLE, rlePayload(small, 64, 48)));
    std::vector<uint8_t> raw = rawPacket(64, 48, 1, 64 * 48);
    ASSERT_TRUE(sender.send(S2C_CAMERA_IMAGE_RAW, raw));
    ASSERT_TRUE(kvtest::waitFor([&] { return m_received.count() == 2; }));
    std::lock_guard lock(m_received.mutex);
    EXPECT_EQ(m_received.images[0], small);
    // A raw payload is the packet header followed directly by the pixels, so the expected image is
    // everything after the header.
    EXPECT_EQ(m_received.images[1], std::vector<uint8_t>(raw.begin() + kImagePacketHeaderSize, raw.end()));
}

TEST_F(ImageChannel, APacketWhoseCountDisagreesWithItsBytesEndsOnlyThatConnection)
{
    m_channel.expectConnection(true);
    {
        ImageSender sender(m_port);
        // The one run of 3072 pixels covers the image exactly and gives a count of 2. Raising the
        // count's low byte to 4 promises two more entries, eight bytes that the message does not
        // hold. Unlike the malformed packets above, this costs the sender its connection.
        std::vector<uint8_t> lying = rleRuns(64, 48, 1, {64 * 48});
        lying[17] = 4;  // four entries said, two sent
        ASSERT_TRUE(sender.send(S2C_CAMERA_IMAGE_RLE, lying));
        ASSERT_TRUE(kvtest::waitFor([&] { return sender.closedByPeer(); }));
    }
    // The server connects again and is served.
    std::unique_ptr<ImageSender> again;
    // Retried with a fresh connection because the channel may still be turning peers away until it
    // has let go of the old one. The inner wait ends on either outcome, an image or a close, so a
    // refused try is repeated without waiting out the timeout. expectConnection is not called
    // again: the earlier call still covers the new connection.
    ASSERT_TRUE(kvtest::waitFor([&] {
        again = std::make_unique<ImageSender>(m_port);
        const std::vector<uint8_t> small = testImage(64, 48);
        if (!again->send(S2C_CAMERA_IMAGE_RLE, rlePayload(small, 64, 48)))
            return false;
        return kvtest::waitFor([&] { return m_received.count() >= 1 || again->closedByPeer(); }) &&
               m_received.count() >= 1;
    }));
}

TEST_F(ImageChannel, OnlyTheAskedForConnectionsAreServed)
{
    // Before the server was asked to connect: turned away unread.
    {
        // The connect itself succeeds even though nobody was asked for, so the refusal shows as a
        // close soon afterwards.
        ImageSender early(m_port);
        ASSERT_TRUE(early.connected());
        EXPECT_TRUE(kvtest::waitFor([&] { return early.closedByPeer(); }));
    }
    m_channel.expectConnection(true);
    // The server's image senders, one per camera, are all served.
    const std::vector<uint8_t> small = testImage(64, 48);
    std::vector<std::unique_ptr<ImageSender>> server;
    // Waiting for each image before opening the next connection proves that every sender is being
    // served, not just queued. All four stay open, which fills the places for the check that
    // follows.
    for (int32_t camera = 0; camera < 4; ++camera) {
        server.push_back(std::make_unique<ImageSender>(m_port));
        ASSERT_TRUE(server.back()->connected());
        ASSERT_TRUE(server.back()->send(S2C_CAMERA_IMAGE_RLE, rlePayload(small, 64, 48, camera)));
        ASSERT_TRUE(kvtest::waitFor([&] { return m_received.count() == size_t(camera) + 1; })) << camera;
    }
    // A further peer while the server's connections live is turned away.
    ImageSender intruder(m_port);
    EXPECT_TRUE(kvtest::waitFor([&] { return intruder.closedByPeer(); }));
    // The result is ignored, since the far end has already closed. What matters is that this image
    // is never delivered.
    intruder.send(S2C_CAMERA_IMAGE_RLE, rlePayload(small, 64, 48));
    ASSERT_TRUE(server[0]->send(S2C_CAMERA_IMAGE_RLE, rlePayload(small, 64, 48)));
    // Four first images and one more from camera 0 make five. Had the intruder's image been taken,
    // the channel's own count below would show it.
    ASSERT_TRUE(kvtest::waitFor([&] { return m_received.count() == 5; }));
    EXPECT_EQ(m_channel.getImageCount(), 5u);
    for (const auto& sender : server)
        EXPECT_FALSE(sender->closedByPeer());
    // Once one of them has gone, its place can be taken again.
    server.pop_back();
    std::unique_ptr<ImageSender> again;
    ASSERT_TRUE(kvtest::waitFor([&] {
        again = std::make_unique<ImageSender>(m_port);
        if (!again->send(S2C_CAMERA_IMAGE_RLE, rlePayload(small, 64, 48)))
            return false;
        return kvtest::waitFor([&] { return m_received.count() == 6 || again->closedByPeer(); }) &&
               m_received.count() == 6;
    }));
}

TEST_F(ImageChannel, HandlersAreKeptOnceAndOtherMessagesAreDropped)
{
    // Adding the same handler twice is refused, so an image is not delivered twice to one
    // receiver. Two handlers bound to the same method count as different when their objects
    // differ, as the removal of a handler not yet added shows below.
    EXPECT_FALSE(m_channel.addHandler(m_handler));
    SystemClientEvents::AcquiredImageEventHandler other;
    Received second;
    other.bind<&Received::onImage>(&second);
    EXPECT_FALSE(m_channel.removeHandler(other));
    EXPECT_TRUE(m_channel.addHandler(other));
    clienttest::LogCapture log;
    m_channel.expectConnection(true);
    ImageSender sender(m_port);
    // Sent before the image on the same connection, so the image's arrival shows that the unknown
    // message was passed over and did not end the connection.
    ASSERT_TRUE(sender.send(S2C_PING, {}));
    ASSERT_TRUE(sender.send(S2C_CAMERA_IMAGE_RLE, rlePayload(testImage(64, 48), 64, 48)));
    ASSERT_TRUE(kvtest::waitFor([&] { return m_received.count() == 1 && second.count() == 1; }));
    EXPECT_TRUE(log.contains("VexalCamShmClient illegal message id received: 0x80000001"));
    // The second receiver is a local and dies before the fixture's channel, so its handler has to
    // be off by the end of the test.
    EXPECT_TRUE(m_channel.removeHandler(other));
    EXPECT_TRUE(m_channel.removeHandler(m_handler));
    EXPECT_FALSE(m_channel.hasHandlers());
}

// The whole road: the client asks the server for images with its
// listener's port, and the server connects there and streams.
TEST(ImageStream, TheFirstHandlerTurnsTheStreamOnAndTheServersImageArrives)
{
    clienttest::LogCapture log;
    sctest::RequestLog requests;
    const std::vector<uint8_t> pixels = testImage(640, 480);
    // Set by the server's script and released by the test, so both use it under senderMutex.
    std::unique_ptr<ImageSender> sender;
    std::mutex senderMutex;
    clienttest::FakeServer server;  // after what its script uses, so it stops first
    server.setScript([&](clienttest::FakeServer&, const IpcMessage& request, int) {
        // Just the stream request is scripted. False leaves the others, those of the client's
        // start among them, to the fake server.
        if (request.messageId != C2S_SET_CAMERA_IMAGE_STREAM)
            return false;
        requests.record(request);
        // Byte 28 of the request switches the stream, 1 for on and 0 for off, and the four bytes
        // at 392 hold the port of the client's listener. The script plays the server's part by
        // connecting there and sending one image.
        if (request.payload[28] == 1) {
            int32_t port;
            std::memcpy(&port, request.payload + 392, 4);
            std::lock_guard lock(senderMutex);
            sender = std::make_unique<ImageSender>(port);
            sender->send(S2C_CAMERA_IMAGE_RLE, rlePayload(pixels, 640, 480, 3));
        }
        return true;
    });
    ASSERT_TRUE(server.start());
    auto client = std::make_unique<VexalClient>("ImageStream", "", "/tmp/c.kvl", "c", "", "KVTrackingServer.exe",
                                                "VexalIpc", true, sctest::fastTiming(),
                                                std::make_shared<sctest::NoService>());
    Received received;
    SystemClientEvents::AcquiredImageEventHandler handler;
    handler.bind<&Received::onImage>(&received);
    // No channel before the server is ready: nothing is remembered.
    EXPECT_FALSE(client->addAcquiredImageHandler(handler));

    VersionEntry serverVersion{}, version{};
    std::string text;
    ASSERT_TRUE(client->Start(serverVersion, version, text));
    // The channel appears some time after Start returns, once the client has seen the server
    // ready. A handler added before that would be refused like the one above.
    ASSERT_TRUE(kvtest::waitFor([&] { return client->hasCamShmClient(); }));
    ASSERT_TRUE(client->addAcquiredImageHandler(handler));
    ASSERT_TRUE(kvtest::waitFor([&] { return received.count() == 1; }));
    {
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.images[0], pixels);
        EXPECT_EQ(received.args[0].cameraIndex, 3);
    }
    auto on = requests.last(C2S_SET_CAMERA_IMAGE_STREAM);
    int32_t port;
    std::memcpy(&port, on->payload + 392, 4);
    EXPECT_EQ(port, client->getCamShmClient()->getIpcListenerId());
    EXPECT_TRUE(log.contains("VexalClient::addAcquiredImageHandler: setMarlixDisplayImagesInternal <-- TRUE"));

    // A second handler changes nothing on the server.
    Received other;
    SystemClientEvents::AcquiredImageEventHandler second;
    second.bind<&Received::onImage>(&other);
    EXPECT_TRUE(client->addAcquiredImageHandler(second));
    EXPECT_TRUE(log.contains("VexalClient::addAcquiredImageHandler: setMarlixDisplayImagesInternal <-- *no-op*"));
    EXPECT_TRUE(client->removeAcquiredImageHandler(second));
    // Counted after the second handler has come and gone, so one request covers both steps:
    // neither adding it nor removing it reached the server.
    EXPECT_EQ(requests.count(C2S_SET_CAMERA_IMAGE_STREAM), 1);
    // The last one turns the stream off.
    EXPECT_TRUE(client->removeAcquiredImageHandler(handler));
    ASSERT_TRUE(kvtest::waitFor([&] { return requests.count(C2S_SET_CAMERA_IMAGE_STREAM) == 2; }));
    EXPECT_EQ(requests.last(C2S_SET_CAMERA_IMAGE_STREAM)->payload[28], 0);
    // The client goes first, while the handlers' receivers still exist. They were declared after
    // it and would otherwise be destroyed before it.
    client.reset();
    std::lock_guard lock(senderMutex);
    sender.reset();
}

// The client as its readiness poll makes it once the server reports ready
// (a server without board and tracking module never does): the image
// channel opened under the name of the server's information record.
class ImageViewer : public VexalClient {
public:
    using VexalClient::VexalClient;
    void openImageChannel(const std::string& name) { createCameraImageChannel(getImageListenerFlag(), name); }
};

// The product server's road: the client's request makes the server create
// one image sender per camera, connected to the client's listener; each
// sender's 640 x 480 image, run-length coded by the server, arrives
// bit-exact with its camera. Turning the stream off removes the senders.
TEST(ImageStream, TheProductServersSendersDeliverEveryCamerasImageBitExact)
{
    kvtest::TempDir dir;
    sctest::ProductServer server(dir);
    ImageViewer client("ImageViewer", "", dir.file("c.kvl"), "c", "", "KVTrackingServer.exe", "VexalIpc", true,
                       sctest::fastTiming(), std::make_shared<sctest::NoService>());
    VersionEntry serverVersion{}, version{};
    std::string text;
    ASSERT_TRUE(client.Start(serverVersion, version, text)) << text;
    ServerInfoRecord info{};
    ASSERT_TRUE(client.getServerInfo(info));
    // The name may fill its array without a terminating zero, so its length is bounded by the size
    // of the field.
    client.openImageChannel(std::string(info.channelName, strnlen(info.channelName, sizeof info.channelName)));
    ASSERT_TRUE(client.hasCamShmClient());
    const int port = client.getCamShmClient()->getIpcListenerId();

    Received received;
    SystemClientEvents::AcquiredImageEventHandler handler;
    handler.bind<&Received::onImage>(&received);
    ASSERT_TRUE(client.addAcquiredImageHandler(handler));
    // The senders are made in answer to the request and may appear after addAcquiredImageHandler
    // returns. Sending before all four exist would skip a camera and leave the later wait for four
    // images short.
    ASSERT_TRUE(kvtest::waitFor([&] { return server.cameraImageServerPorts().size() == 4; }));
    for (const auto& [index, senderPort] : server.cameraImageServerPorts())
        EXPECT_EQ(senderPort, port) << index;

    // What the tracking module does with each camera's images.
    std::vector<std::vector<uint8_t>> pixels;
    for (int camera = 0; camera < 4; ++camera) {
        pixels.push_back(testImage(640, 480));
        // Marks each image with one pixel of its own, for camera 2 pixel 2000 with 0xA2. The marks
        // lie in the zero rows at the top, so they also break up the long run, and an image
        // delivered under the wrong camera index no longer compares equal.
        pixels.back()[size_t(camera) * 1000] = static_cast<uint8_t>(0xA0 + camera);
    }
    for (const auto& [index, sender] : server.cameraImageServersCopy())
        ASSERT_TRUE(sender->sendImage(pixels[size_t(index)].data(), 640, 480, 1, index, 0.5 + index, 0)) << index;
    ASSERT_TRUE(kvtest::waitFor([&] { return received.count() == 4; }));
    {
        std::lock_guard lock(received.mutex);
        // The images travel on separate connections and may arrive in any order, so each is
        // matched by its camera index. Four images with all four flags set means one per camera,
        // with no duplicate hiding a loss.
        std::vector<bool> seen(4, false);
        for (size_t i = 0; i < received.images.size(); ++i) {
            const auto& args = received.args[i];
            // Asserted rather than expected, because the index is used on the vectors right below.
            ASSERT_GE(args.cameraIndex, 0);
            ASSERT_LT(args.cameraIndex, 4);
            SCOPED_TRACE(args.cameraIndex);
            seen[size_t(args.cameraIndex)] = true;
            EXPECT_EQ(received.images[i], pixels[size_t(args.cameraIndex)]);
            EXPECT_EQ(args.width, 640u);
            EXPECT_EQ(args.height, 480u);
            EXPECT_EQ(args.bytesPerPixel, 1u);
            EXPECT_DOUBLE_EQ(args.timestamp, 0.5 + args.cameraIndex);
        }
        EXPECT_EQ(seen, std::vector<bool>(4, true));
    }
    EXPECT_EQ(client.getCamShmClient()->getRejectedCount(), 0u);

    // Removing the only handler turns the stream off, and the server drops its senders some time
    // later, hence the wait. It also detaches the receiver, which is destroyed before the client.
    ASSERT_TRUE(client.removeAcquiredImageHandler(handler));
    EXPECT_TRUE(kvtest::waitFor([&] { return server.cameraImageServerPorts().empty(); }));
}

}  // namespace
