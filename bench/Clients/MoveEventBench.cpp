// Move events from the client message handler to 1, 8 and 32 registered
// clients over loopback TCP, next to a raw loopback send of the same bytes.
//
// PoseToMoveEvent: a tracking-data event posted to the server's event loop
// until the move event reached every client, with the monitor at its
// default 100 ms period: latency p50/p99 (milliseconds) and the server's
// CPU time per second of wall time. The clients run in a child process, so
// the parent's CPU time is the server's alone.
// MoveEventFanOut: the same from the handler's send, without the period.
// RawLoopbackSend: the 152 bytes of a move event written to N loopback TCP
// sockets and read back.
#include "Internal/Common/Helpers.h"
#include "Internal/Common/KernelGuards.h"
#include "BenchServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace mvr;

namespace {

constexpr size_t kMoveEventBytes = kIpcHeaderSize + sizeof(PoseRecord);

double nowSeconds()
{
    return 0.001 * kivora::getPerformanceTimeMs();
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    return -1;
}

bool readExactly(int fd, void* into, size_t size)
{
    auto* p = static_cast<uint8_t*>(into);
    for (size_t got = 0; got < size;) {
        const ssize_t n = ::recv(fd, p + got, size - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* from, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(from);
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = ::send(fd, p + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The clients' process: registers n connections, then for every move event
// that has reached all of them writes its latency (seconds, from the time
// stamp the pose carries) to the pipe. Ends when the server closes.
void runClients(int count, int resultFd)
{
    std::vector<int> fds;
    auto message = std::make_unique<IpcMessage>();
    for (int i = 0; i < count; ++i) {
        const int fd = connectLoopback(kivora::mailboxNameToPort(kIpcServerMailbox));
        if (fd < 0)
            ::_exit(2);
        message->clear();
        message->messageId = C2S_REGISTER;
        message->payloadSize = sizeof(RegisterRequestRecord);
        auto& r = *reinterpret_cast<RegisterRequestRecord*>(message->payload);
        r.debuggerAttached = 1; // never pinged
        r.clientVersion.major = kIpcVersionMajor;
        r.clientVersion.minor = kIpcVersionMinor;
        std::snprintf(r.name, sizeof r.name, "bench%d_S2CMailbox", i);
        std::snprintf(r.listenerName, sizeof r.listenerName, "127.0.0.1%s", kIpcListenerMarker);
        if (!writeAll(fd, message.get(), kIpcHeaderSize + message->payloadSize))
            ::_exit(3);
        if (!readExactly(fd, message.get(), kIpcHeaderSize) ||
            !readExactly(fd, message->payload, message->payloadSize))
            ::_exit(4);
        fds.push_back(fd);
    }
    const char ready = 'r';
    if (::write(resultFd, &ready, 1) != 1)
        ::_exit(5);

    std::vector<pollfd> polls;
    for (int fd : fds)
        polls.push_back({fd, POLLIN, 0});
    // Per event time stamp: how many clients have it and the latest arrival.
    struct Pending {
        double stamp;
        int seen;
        double latest;
    };
    std::vector<Pending> pending;
    for (;;) {
        if (::poll(polls.data(), polls.size(), -1) <= 0)
            continue;
        for (pollfd& p : polls) {
            if (!(p.revents & (POLLIN | POLLHUP)))
                continue;
            if (!readExactly(p.fd, message.get(), kIpcHeaderSize) ||
                !readExactly(p.fd, message->payload, message->payloadSize))
                ::_exit(0);
            if (message->messageId != S2C_GLASSES_MOVE_EVENT)
                continue;
            const double arrived = nowSeconds();
            const double stamp = reinterpret_cast<const PoseRecord*>(message->payload)->time;
            auto it = std::find_if(pending.begin(), pending.end(),
                                   [&](const Pending& e) { return e.stamp == stamp; });
            if (it == pending.end()) {
                pending.push_back({stamp, 0, arrived});
                it = pending.end() - 1;
            }
            ++it->seen;
            it->latest = std::max(it->latest, arrived);
            if (it->seen == count) {
                const double latency = it->latest - it->stamp;
                if (::write(resultFd, &latency, sizeof latency) != sizeof latency)
                    ::_exit(6);
                pending.erase(it);
            }
        }
    }
}

// The server with a stylus state that reports nothing. The stand-ins are
// a base listed first, so they exist before the handler's thread starts.
struct StandIns {
    benchsupport::NullStylus stylus;
    benchsupport::ReadyTracking tracking;
};
class BenchServer : private StandIns, public benchsupport::BenchServer {
public:
    BenchServer() : benchsupport::BenchServer(stylus, tracking) {}
};

struct ClientProcess {
    pid_t pid = -1;
    int fd = -1;
    explicit ClientProcess(int count)
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            runClients(count, pipeFds[1]);
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        fd = pipeFds[0];
        char ready = 0;
        if (::read(fd, &ready, 1) != 1)
            pid = -1;
    }
    double nextLatency()
    {
        double latency = -1.0;
        return ::read(fd, &latency, sizeof latency) == sizeof latency ? latency : -1.0;
    }
    ~ClientProcess()
    {
        if (fd >= 0)
            ::close(fd);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// Runs the iterations: send stamps and starts one event, whose latency to
// the last client is the iteration's time; the latencies in milliseconds.
std::vector<double> measure(benchmark::State& state, ClientProcess& process,
                            const std::function<void(double stamp)>& send)
{
    std::vector<double> latencies;
    for (auto _ : state) {
        send(nowSeconds());
        const double latency = process.nextLatency();
        if (latency < 0) {
            state.SkipWithError("clients lost");
            break;
        }
        latencies.push_back(latency * 1000.0);
        state.SetIterationTime(latency);
    }
    return latencies;
}

void reportLatencies(benchmark::State& state, const std::vector<double>& milliseconds)
{
    state.counters["p50_ms"] = percentile(milliseconds, 0.5);
    state.counters["p99_ms"] = percentile(milliseconds, 0.99);
}

// A glasses pose whose translation differs from the last by 10 cm, stamped
// with the posting time.
IpcMessage& poseRecord(IpcMessage& record, int step, double stamp)
{
    record.clear();
    record.messageId = static_cast<uint32_t>(trackingPoseRecordId(kStoreGlasses));
    auto& pose = *reinterpret_cast<PoseRecord*>(record.payload);
    const float m[16] = {1, 0, 0, 0.1f * static_cast<float>(step % 2), 0, 1, 0, 0.25f, 0, 0, 1, 0.5f, 0,
                         0, 0, 1};
    std::memcpy(pose.pose, m, sizeof m);
    pose.confidence = 1.0f;
    pose.time = stamp;
    return record;
}

void BM_PoseToMoveEvent(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    std::vector<double> latencies;
    double cpu = 0.0;
    double wall = 0.0;
    {
        BenchServer server;
        ClientProcess process(clients);
        if (process.pid < 0) {
            state.SkipWithError("clients did not start");
            return;
        }
        auto record = std::make_unique<IpcMessage>();
        int step = 0;
        const double cpuStart = processCpuSeconds();
        const double wallStart = nowSeconds();
        latencies = measure(state, process, [&](double stamp) {
            server.postEvent(GlimraOfMarlixesEvent(poseRecord(*record, ++step, stamp)));
        });
        cpu = processCpuSeconds() - cpuStart;
        wall = nowSeconds() - wallStart;
    }
    reportLatencies(state, latencies);
    state.counters["server_cpu_ms_per_s"] = wall > 0 ? 1000.0 * cpu / wall : 0.0;
}
BENCHMARK(BM_PoseToMoveEvent)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_MoveEventFanOut(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    std::vector<double> latencies;
    BenchServer server;
    ClientProcess process(clients);
    if (process.pid < 0) {
        state.SkipWithError("clients did not start");
        return;
    }
    Pose pose{};
    int step = 0;
    latencies = measure(state, process, [&](double stamp) {
        pose[3] = static_cast<float>(++step);
        server.handler().FireMoveEvent(TargetMoveEvent(kMoveGlasses, pose, {0, 0, 0}, 1.0f, stamp));
    });
    reportLatencies(state, latencies);
}
BENCHMARK(BM_MoveEventFanOut)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Baseline: the same bytes written to n loopback TCP connections and read.
void BM_RawLoopbackSend(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listenFd, 64);
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &length);
    std::vector<int> senders, receivers;
    for (int i = 0; i < count; ++i) {
        senders.push_back(connectLoopback(ntohs(a.sin_port)));
        receivers.push_back(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
    }
    uint8_t bytes[kMoveEventBytes] = {};
    uint8_t in[kMoveEventBytes];
    std::vector<double> latencies;
    for (auto _ : state) {
        const double start = nowSeconds();
        for (int fd : senders)
            writeAll(fd, bytes, sizeof bytes);
        for (int fd : receivers)
            readExactly(fd, in, sizeof in);
        const double latency = nowSeconds() - start;
        latencies.push_back(latency * 1000.0);
        state.SetIterationTime(latency);
    }
    reportLatencies(state, latencies);
    for (int fd : senders)
        ::close(fd);
    for (int fd : receivers)
        ::close(fd);
    ::close(listenFd);
}
BENCHMARK(BM_RawLoopbackSend)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
