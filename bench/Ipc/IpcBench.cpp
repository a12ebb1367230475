// Speed of the IPC transport and of the camera image coding, each next to a
// baseline measured in the same run: a raw TCP ping-pong and stream of the
// same message sizes, and memcpy of the same image.
#include "KvVexalBase/CameraImagePacket.h"
#include "KvVexalBase/IpcClient.h"
#include "KvVexalBase/IpcListener.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalEvents.h"
#include "KvVexalBase/VexalThread.h"
#include "LatencyCounters.h"
#include "RawTcpPair.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/tcp.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace mvr;

namespace {

constexpr uint32_t kRequestId = 3;        // 4 payload bytes
constexpr uint32_t kReplyId = 0x80000004; // 4 payload bytes
constexpr uint32_t kStreamId = 5;         // 104 payload bytes
constexpr size_t kPingBytes = kIpcHeaderSize + 4;
constexpr size_t kStreamBytes = kIpcHeaderSize + 104;
// The messages of both ends are zeroed once when made and then only their
// fields are set: the transport sends just the header and the payload the id
// carries, and zeroing a whole 35 KB record per message would measure memset,
// which the raw side does not do either.
std::unique_ptr<IpcMessage> zeroedMessage()
{
    auto message = std::make_unique<IpcMessage>();
    message->clear();
    return message;
}

using benchsupport::nowUs;
using benchsupport::setLatencyCounters;

// The server end: a worker thread draining its queue, replying to requests
// over a client attached to the connection, counting streamed messages.
class EchoServer : public vexaltest::QueueOwnerThread {
public:
    EchoServer() : m_listener("BenchImageListener", this, 1)
    {
        create("EchoServer");
        waitUntilSetUp(5000);
        m_listener.waitUntilSetUp(5000);
    }
    ~EchoServer() override
    {
        m_listener.quit();
        quit();
    }
    int port() { return m_listener.getListenPortNum(); }

    void onEvent(const VexalEvent& event) override
    {
        const auto* e = dynamic_cast<const IpcListenerEvent*>(&event);
        if (!e)
            return;
        const IpcMessage& m = e->getMessage();
        if (m.messageId == kRequestId) {
            if (m_reply.getSocket() != e->getSocket())
                m_reply.ipcAttach(e->getSocket(), "", "");
            m_answer->messageId = kReplyId;
            m_answer->sequenceNumber = m.sequenceNumber;
            m_answer->c2sSendTime = m.c2sSendTime;
            m_answer->c2sReceiveTime = m.c2sReceiveTime;
            m_reply.postMessage(*m_answer);
        } else if (m.messageId == kStreamId) {
            ++streamed;
        }
    }
    std::atomic<uint64_t> streamed{0};

private:
    IpcListener m_listener;
    IpcClient m_reply;
    std::unique_ptr<IpcMessage> m_answer = zeroedMessage();
};

// The client end: replies arrive through a listener without a port, as in
// the system client, and wake the waiting requester.
class Requester : public VexalEventHandler {
public:
    explicit Requester(int port) : m_listener("BenchClientListener", this, 0)
    {
        m_listener.waitUntilSetUp(5000);
        m_client.ipcConnect(port, "", "127.0.0.1");
        m_listener.ipcAttach(m_client.getSocket());
    }
    ~Requester() override { m_listener.quit(); }
    void onEvent(const VexalEvent&) override {}
    void postEvent(const VexalEvent& event) override
    {
        const auto* e = dynamic_cast<const IpcListenerEvent*>(&event);
        if (e && e->getMessage().messageId == kReplyId) {
            m_lastReply = e->getMessage().sequenceNumber;
            m_replied.set();
        }
    }
    // One request and its reply.
    bool roundTrip(uint32_t sequence)
    {
        m_request->messageId = kRequestId;
        m_request->sequenceNumber = sequence;
        m_client.postMessage(*m_request);
        while (m_replied.wait(5000))
            if (m_lastReply.load() == sequence)
                return true;
        return false;
    }
    IpcClient& client() { return m_client; }

private:
    IpcListener m_listener;
    IpcClient m_client;
    kivora::Event m_replied{false};
    std::atomic<uint32_t> m_lastReply{0};
    std::unique_ptr<IpcMessage> m_request = zeroedMessage();
};

void BM_IpcRoundTrip(benchmark::State& state)
{
    EchoServer server;
    Requester requester(server.port());
    std::vector<double> latencies;
    uint32_t sequence = 0;
    for (int i = 0; i < 200; ++i)
        requester.roundTrip(++sequence);
    for (auto _ : state) {
        const double t0 = nowUs();
        if (!requester.roundTrip(++sequence)) {
            state.SkipWithError("no reply");
            break;
        }
        latencies.push_back(nowUs() - t0);
    }
    setLatencyCounters(state, latencies);
}
BENCHMARK(BM_IpcRoundTrip)->UseRealTime();

void BM_IpcMessagesPerSecond(benchmark::State& state)
{
    EchoServer server;
    Requester requester(server.port());
    auto message = zeroedMessage();
    constexpr int kBurst = 1000;
    uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            message->messageId = kStreamId;
            requester.client().postMessage(*message);
        }
        sent += kBurst;
        while (server.streamed.load() < sent)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_IpcMessagesPerSecond)->UseRealTime();

using benchsupport::RawPair;

void BM_RawTcpRoundTrip(benchmark::State& state)
{
    RawPair pair;
    pair.startEcho(kPingBytes);
    uint8_t buffer[kPingBytes] = {};
    std::vector<double> latencies;
    for (auto _ : state) {
        const double t0 = nowUs();
        pair.roundTrip(buffer, sizeof buffer);
        latencies.push_back(nowUs() - t0);
    }
    setLatencyCounters(state, latencies);
}
BENCHMARK(BM_RawTcpRoundTrip)->UseRealTime();

void BM_RawTcpMessagesPerSecond(benchmark::State& state)
{
    RawPair pair;
    std::atomic<uint64_t> received{0};
    pair.peer = std::thread([&] {
        uint8_t buffer[kStreamBytes];
        while (vexaltest::recvAll(pair.sockets.far, buffer, sizeof buffer))
            ++received;
    });
    uint8_t buffer[kStreamBytes] = {};
    constexpr int kBurst = 1000;
    uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            vexaltest::sendAll(pair.sockets.near, buffer, sizeof buffer);
        sent += kBurst;
        while (received.load() < sent)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_RawTcpMessagesPerSecond)->UseRealTime();

// The cost of the transport's two thread hand-offs alone (receive thread to
// the server's queue thread, receive thread to the waiting requester): two
// threads pass a turn back and forth through two automatic-reset events.
// A request and its reply cost a raw TCP round trip plus about this.
void BM_EventHandOffRoundTrip(benchmark::State& state)
{
    kivora::Event ping{false};
    kivora::Event pong{false};
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (ping.wait(kivora::platform::kInfinite) && !stop.load())
            pong.set();
    });
    std::vector<double> latencies;
    for (auto _ : state) {
        const double t0 = nowUs();
        ping.set();
        pong.wait(5000);
        latencies.push_back(nowUs() - t0);
    }
    stop = true;
    ping.set();
    peer.join();
    setLatencyCounters(state, latencies);
}
BENCHMARK(BM_EventHandOffRoundTrip)->UseRealTime();

// A camera-like 640 x 480 frame: dark background, bright blobs, sensor noise
// in one image of eight rows out of ten; range(0) = 1 gives pure noise.
std::vector<uint8_t> cameraFrame(bool noisy)
{
    std::mt19937 random(5);
    std::vector<uint8_t> frame(640 * 480, 0);
    for (size_t y = 0; y < 480; ++y)
        for (size_t x = 0; x < 640; ++x) {
            uint8_t v = (x / 40 + y / 40) % 7 == 0 ? 220 : 8;
            if (noisy || y % 10 >= 8)
                v = static_cast<uint8_t>(random());
            frame[y * 640 + x] = v;
        }
    return frame;
}

void BM_RleEncode640x480(benchmark::State& state)
{
    const std::vector<uint8_t> frame = cameraFrame(state.range(0) != 0);
    for (auto _ : state) {
        IpcMessageBuffer message = buildRunLengthImagePacket(frame.data(), 640, 480, 1, 0, 0.0);
        benchmark::DoNotOptimize(message.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_RleEncode640x480)->Arg(0)->Arg(1);

void BM_RleDecode640x480(benchmark::State& state)
{
    const std::vector<uint8_t> frame = cameraFrame(state.range(0) != 0);
    IpcMessageBuffer message = buildRunLengthImagePacket(frame.data(), 640, 480, 1, 0, 0.0);
    const uint8_t* packet = message.data() + kIpcHeaderSize;
    const size_t bytes = static_cast<size_t>(rleImagePacketSize(packet));
    for (auto _ : state) {
        auto raw = decompressImagePacket(packet, bytes);
        benchmark::DoNotOptimize(raw->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_RleDecode640x480)->Arg(0)->Arg(1);

void BM_Memcpy640x480(benchmark::State& state)
{
    const std::vector<uint8_t> frame = cameraFrame(false);
    for (auto _ : state) {
        std::vector<uint8_t> copy(frame.size());
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_Memcpy640x480);

} // namespace

BENCHMARK_MAIN();
