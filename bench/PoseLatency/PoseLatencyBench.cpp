// Latency of a pose from the tracker to an application's move-event handler,
// between two processes, beside a raw loopback TCP push of the same rate in
// the same run.
//
// The server process (this one) holds the product's client message handler
// and files glasses or stylus poses into its pose store as the tracking
// module does (records posted to the event thread), at 100 Hz or 1 kHz with
// absolute-deadline sleeps. The client process (this program started again
// with --pose-latency-client) uses the system client library with the
// move-event thresholds at their minimum and one move-event handler. Both
// stamp with the monotonic clock.
//
// Figures per rate, over the measured window after the warm-up:
//   raw/<rate>:     64 bytes pushed with TCP_NODELAY and read by a blocking
//                   recv in a plain thread: send to the reader holding them.
//   raw_handoff/<rate>: the same, handed from the reader to a second thread
//                   through an eventfd: the floor of a client that receives
//                   on one thread and calls its handlers on another.
//   glasses/<rate>, stylus/<rate>:
//     p*_us         transport: the monitor round that sends the event to the
//                   handler holding it;
//     e2e_*_us      end to end: filing the pose to the first handler call
//                   holding it (the monitor samples on its period);
//     sampled_*_us  the pose in the store to the first handler call holding
//                   it: the monitor's sampling delay plus the transport
//                   (e2e_* less the filing hand-off, store_*);
//     e2e_bound_us  one monitor period plus the transport p99, the bound of
//                   sampled_*.
//   sdk/<rate>:     the polled path of an SDK application: a third process
//                   loads the SDK core (Kivora64) with the SDK tracker plug-in
//                   (KVTP_Vexal64) and calls KVTW_UPDATE and then
//                   KVTW_GET_TARGET_POSE (0x9B) for the glasses and the stylus
//                   in a loop; glasses_e2e_*_us and stylus_e2e_*_us run from
//                   filing to the first call that shows the pose, update_*_us
//                   is one KVTW_UPDATE.
// store_*_us is the first hand-off of every path: filing to the pose being in
// the store (the server's event thread). And the CPU time per second of wall
// time of each process, and of filing alone (the filing and storing threads).
//
// The SDK application is bench/Support/SdkApplication.h.
//
// KV_POSE_LATENCY_SECONDS shortens the measured window (default 20 s); the
// warm-up is 2 s.
#include "BenchServer.h"
#include "LatencyCounters.h"
#include "SampleStylus.h"
#include "SdkApplication.h"

#include "Internal/Common/KernelGuards.h"
#include "KvSystemClient/SystemClient.h"
#include "KvVexalBase/TrackingRecords.h"
#include "Tidewell/Core/KVTidewell.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using benchsupport::cpuSeconds;

constexpr size_t kMaxSamples = 1 << 17;
constexpr double kWarmUpSeconds = 2.0;
constexpr size_t kRawBytes = 64;
constexpr int kSemaphoreWaitSeconds = 30;

enum class Kind : int { Raw = 0, Glasses = 1, Stylus = 2, Sdk = 3, RawHandoff = 4 };

double nowSeconds()
{
    return 0.001 * kivora::getPerformanceTimeMs();
}

void sleepUntil(double seconds)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

double clockSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double threadCpuSeconds(pthread_t thread)
{
    clockid_t clock{};
    return pthread_getcpuclockid(thread, &clock) == 0 ? clockSeconds(clock) : 0.0;
}

struct Sample {
    double at;    // when the receiver held it
    double stamp; // what it carries: the filing or the send time
};

// Shared by the two processes (an anonymous shared mapping made before the
// client is forked).
struct Shared {
    sem_t toClient;
    sem_t toServer;
    int rawPort;
    std::atomic<int> kind;
    int periodMs;
    double windowFrom;
    double windowTo;
    std::atomic<bool> recording;
    std::atomic<bool> quit;
    std::atomic<bool> failed;
    double clientCpu;
    std::atomic<uint32_t> events;
    Sample event[kMaxSamples];
    std::atomic<uint32_t> raws;
    Sample raw[kMaxSamples];
    // The SDK host's.
    sem_t toHost;
    sem_t fromHost;
    bool hostReady;
    double hostCpu;
    std::atomic<uint32_t> sdkGlassesCount;
    Sample sdkGlasses[kMaxSamples];
    std::atomic<uint32_t> sdkStylusCount;
    Sample sdkStylus[kMaxSamples];
    std::atomic<uint32_t> updateCount;
    Sample updates[kMaxSamples]; // at: the end, stamp: the start
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

Shared* g_shared = nullptr;
pid_t g_client = -1;
pid_t g_host = -1;

bool waitForever(sem_t& semaphore)
{
    while (sem_wait(&semaphore) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool waitFor(sem_t& semaphore)
{
    timespec limit{};
    clock_gettime(CLOCK_REALTIME, &limit);
    limit.tv_sec += kSemaphoreWaitSeconds;
    while (sem_timedwait(&semaphore, &limit) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

void record(std::atomic<uint32_t>& count, Sample* into, double at, double stamp)
{
    const uint32_t i = count.fetch_add(1, std::memory_order_relaxed);
    if (i < kMaxSamples)
        into[i] = Sample{at, stamp};
}

bool readExactly(int fd, void* into, size_t size)
{
    auto* p = static_cast<uint8_t*>(into);
    for (size_t got = 0; got < size;) {
        const ssize_t n = ::recv(fd, p + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

int loopbackSocket()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// ---- client process -------------------------------------------------------

class NoService : public mvr::ServerServiceControl {
public:
    bool exists(const char*) override { return false; }
    void version(mvr::VersionEntry& entry, const char*) override { entry = mvr::VersionEntry{}; }
    int restart(int, const std::vector<std::string>&, const char*) override { return -1; }
};

struct MoveRecorder {
    void operator()(const SystemClientEvents::MoveEventArgs& args) const
    {
        const double at = nowSeconds();
        if (g_shared->recording.load(std::memory_order_relaxed))
            record(g_shared->events, g_shared->event, at, args.time);
    }
};

bool setThresholds(kivora::system::SystemClient& client, const SCMoveEventThresholdState& wanted)
{
    if (!client.setMoveEventThreshold(wanted))
        return false;
    // Answered after the set was handled: the server handles one client's
    // messages in order.
    SCMoveEventThresholdState back{};
    return client.getMoveEventThreshold(back) && back.timeSeconds == wanted.timeSeconds;
}

int runClient()
{
    Shared& shared = *g_shared;
    // Waits without a limit: the client ends with its parent.
    if (!waitForever(shared.toClient) || shared.quit.load())
        return 0;
    kivora::system::SystemClientOptions options;
    options.service = std::make_shared<NoService>();
    options.settingsPath = "";
    // The benchmark's server does not ping; the client must not give up on it.
    options.client.pingSilenceMs = 24 * 3600 * 1000;
    kivora::system::SystemClient client("PoseLatencyBench", options);
    char error[256] = "";
    bool connected = false;
    for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
        connected = client.connect("", sizeof error, error);
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!connected) {
        std::fprintf(stderr, "pose latency client: %s\n", error);
        return 3;
    }
    MoveRecorder recorder;
    SystemClientEvents::MoveEventHandler handler;
    handler.bindFunctor(&recorder);
    client.addGlassesMoveHandler(handler);
    client.addStylusMoveHandler(handler);

    const int rawFd = loopbackSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(shared.rawPort));
    if (::connect(rawFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 4;
    // In the hand-off phases the reader passes each stamp to a second thread
    // through an eventfd, as the receive thread hands messages to the event
    // thread: the floor of a path with that one hand-off.
    const int handoffFd = ::eventfd(0, EFD_CLOEXEC);
    std::mutex handoffMutex;
    std::vector<double> handoff;
    std::atomic<bool> stopping{false};
    std::thread reader([&] {
        uint8_t bytes[kRawBytes];
        while (readExactly(rawFd, bytes, sizeof bytes)) {
            const double at = nowSeconds();
            double stamp = 0;
            std::memcpy(&stamp, bytes, sizeof stamp);
            if (static_cast<Kind>(shared.kind.load()) == Kind::RawHandoff) {
                {
                    std::lock_guard lock(handoffMutex);
                    handoff.push_back(stamp);
                }
                const uint64_t one = 1;
                if (::write(handoffFd, &one, sizeof one) != sizeof one)
                    break;
            } else if (shared.recording.load(std::memory_order_relaxed)) {
                record(shared.raws, shared.raw, at, stamp);
            }
        }
        stopping = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t woken = ::write(handoffFd, &one, sizeof one);
    });
    std::thread consumer([&] {
        std::vector<double> batch;
        while (!stopping.load()) {
            pollfd p{handoffFd, POLLIN, 0};
            if (::poll(&p, 1, -1) <= 0)
                continue;
            uint64_t count = 0;
            if (::read(handoffFd, &count, sizeof count) != sizeof count)
                continue;
            const double at = nowSeconds();
            {
                std::lock_guard lock(handoffMutex);
                batch.swap(handoff);
            }
            if (shared.recording.load(std::memory_order_relaxed))
                for (double stamp : batch)
                    record(shared.raws, shared.raw, at, stamp);
            batch.clear();
        }
    });
    ::sem_post(&shared.toServer);

    int status = 0;
    for (;;) {
        if (!waitForever(shared.toClient) || shared.quit.load()) // a phase is set up
            break;
        const Kind kind = static_cast<Kind>(shared.kind.load());
        // The raw and SDK phases leave the monitor at the product's period.
        const SCMoveEventThresholdState thresholds =
            kind == Kind::Raw || kind == Kind::RawHandoff || kind == Kind::Sdk
                ? SCMoveEventThresholdState{0.01f, 2.5f, 0.1f}
                              : SCMoveEventThresholdState{0.0f, 0.0f, 0.001f * static_cast<float>(shared.periodMs)};
        if (!setThresholds(client, thresholds)) {
            shared.failed = true;
            status = 5;
        }
        shared.events = 0;
        shared.raws = 0;
        shared.recording = true;
        ::sem_post(&shared.toServer);
        if (!waitFor(shared.toClient)) // the window is known
            break;
        sleepUntil(shared.windowFrom);
        const double cpuFrom = cpuSeconds(RUSAGE_SELF);
        sleepUntil(shared.windowTo);
        shared.clientCpu = cpuSeconds(RUSAGE_SELF) - cpuFrom;
        if (!waitFor(shared.toClient)) // the phase is over
            break;
        shared.recording = false;
        ::sem_post(&shared.toServer);
    }
    client.disconnect();
    ::shutdown(rawFd, SHUT_RDWR);
    reader.join();
    consumer.join();
    ::close(handoffFd);
    ::close(rawFd);
    return status;
}

// ---- SDK host process -----------------------------------------------------

// The SDK application of the sdk figures, with its measuring loop.
class SdkHost {
public:
    bool start() { return m_app.start("pose latency SDK host", true); }
    // Updates and reads both poses until the window ends; a pose time that
    // differs from the last read is a new pose made visible.
    void run(Shared& shared)
    {
        double lastGlasses = -1, lastStylus = -1, cpuFrom = 0;
        bool inWindow = false;
        for (;;) {
            const double start = nowSeconds();
            if (!inWindow && start >= shared.windowFrom) {
                inWindow = true;
                cpuFrom = cpuSeconds(RUSAGE_SELF);
            }
            if (start >= shared.windowTo)
                break;
            m_app.update();
            const double updated = nowSeconds();
            const double glasses = m_app.glassesPoseTime();
            const double glassesAt = nowSeconds();
            const double stylus = m_app.stylusPoseTime();
            const double stylusAt = nowSeconds();
            record(shared.updateCount, shared.updates, updated, start);
            if (glasses != lastGlasses)
                record(shared.sdkGlassesCount, shared.sdkGlasses, glassesAt, glasses);
            if (stylus != lastStylus)
                record(shared.sdkStylusCount, shared.sdkStylus, stylusAt, stylus);
            lastGlasses = glasses;
            lastStylus = stylus;
        }
        shared.hostCpu = cpuSeconds(RUSAGE_SELF) - cpuFrom;
    }

private:
    benchsupport::SdkApplication m_app;
};

int runSdkHost()
{
    Shared& shared = *g_shared;
    // The host connects only for its phases, so the move-event figures have
    // one client.
    if (!waitForever(shared.toHost) || shared.quit.load())
        return 0;
    SdkHost host;
    shared.hostReady = host.start();
    ::sem_post(&shared.fromHost);
    while (shared.hostReady && waitForever(shared.toHost) && !shared.quit.load()) {
        shared.sdkGlassesCount = 0;
        shared.sdkStylusCount = 0;
        shared.updateCount = 0;
        host.run(shared);
        ::sem_post(&shared.fromHost);
    }
    return 0;
}

// ---- server process -------------------------------------------------------

// Ready, and marks the time of every monitor round that reaches the sends.
class MarkingTracking : public benchsupport::ReadyTracking {
public:
    MarkingTracking() : m_marks(new double[kMaxSamples]) {}
    bool IsTrackingReady() const override
    {
        if (m_marking.load(std::memory_order_relaxed)) {
            const uint32_t i = m_count.fetch_add(1, std::memory_order_relaxed);
            if (i < kMaxSamples)
                m_marks[i] = nowSeconds();
        }
        return true;
    }
    void start()
    {
        m_count = 0;
        m_marking = true;
    }
    std::vector<double> stop()
    {
        m_marking = false;
        const uint32_t n = std::min<uint32_t>(m_count.load(), kMaxSamples);
        return std::vector<double>(m_marks.get(), m_marks.get() + n);
    }

private:
    std::unique_ptr<double[]> m_marks;
    mutable std::atomic<uint32_t> m_count{0};
    std::atomic<bool> m_marking{false};
};

struct StandIns {
    std::unique_ptr<SampleStylus> stylus = makeSampleStylus();
    MarkingTracking tracking;
};

class Server : private StandIns, public benchsupport::BenchServer {
public:
    Server() : benchsupport::BenchServer(stylus->state(), tracking), m_stores(new Stored[kMaxSamples]) {}
    SampleStylus& sampleStylus() { return *stylus; }
    MarkingTracking& marks() { return tracking; }

    // Notes when each filed pose reached the store.
    void onEvent(const mvr::VexalEvent& event) override
    {
        benchsupport::BenchServer::onEvent(event);
        const auto* filed = dynamic_cast<const mvr::GlimraOfMarlixesEvent*>(&event);
        if (!filed || filed->getRecord().messageId > static_cast<uint32_t>(mvr::trackingPoseRecordId(2)))
            return;
        const double stamp = reinterpret_cast<const mvr::TrackingPoseRecord*>(filed->getRecord().payload)->time;
        const uint32_t i = m_storeCount.fetch_add(1, std::memory_order_relaxed);
        if (i < kMaxSamples)
            m_stores[i] = Stored{stamp, nowSeconds()};
    }
    void clearStores() { m_storeCount = 0; }
    // How long each filed pose took to reach the store.
    std::vector<double> stores() const
    {
        std::vector<double> delays;
        for (uint32_t i = 0; i < storeCount(); ++i)
            delays.push_back(m_stores[i].at - m_stores[i].stamp);
        return delays;
    }
    // When each filed pose, known by its stamp, was in the store.
    std::unordered_map<double, double> storeTimes() const
    {
        std::unordered_map<double, double> at;
        for (uint32_t i = 0; i < storeCount(); ++i)
            at.emplace(m_stores[i].stamp, m_stores[i].at);
        return at;
    }

private:
    struct Stored {
        double stamp; // the pose's own time stamp (filing)
        double at;    // its arrival in the store
    };
    uint32_t storeCount() const { return std::min<uint32_t>(m_storeCount, kMaxSamples); }
    std::unique_ptr<Stored[]> m_stores;
    std::atomic<uint32_t> m_storeCount{0};
};

// A pose record as the tracking module posts it; the translation steps by
// 1 cm per record.
void poseRecord(mvr::IpcMessage& record, int storeTarget, uint32_t step, double stamp, float confidence)
{
    record.clear();
    record.messageId = static_cast<uint32_t>(mvr::trackingPoseRecordId(storeTarget));
    auto& pose = *reinterpret_cast<mvr::TrackingPoseRecord*>(record.payload);
    const float x = 0.01f * static_cast<float>(step % 1000);
    const float m[16] = {1, 0, 0, x, 0, 1, 0, 0.25f, 0, 0, 1, 0.5f, 0, 0, 0, 1};
    std::memcpy(pose.pose, m, sizeof m);
    pose.confidence = confidence;
    pose.time = stamp;
}

struct Session {
    std::unique_ptr<Server> server;
    int rawListen = -1;
    int rawFd = -1;
    bool ok = false;

    Session()
    {
        rawListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(rawListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(rawListen, 1) != 0 ||
            ::getsockname(rawListen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        g_shared->rawPort = ntohs(a.sin_port);
        server = std::make_unique<Server>();
        ::sem_post(&g_shared->toClient);
        rawFd = ::accept4(rawListen, nullptr, nullptr, SOCK_CLOEXEC);
        const int one = 1;
        ::setsockopt(rawFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ok = rawFd >= 0 && waitFor(g_shared->toServer);
    }
    ~Session()
    {
        g_shared->quit = true;
        ::sem_post(&g_shared->toClient);
        if (rawFd >= 0)
            ::shutdown(rawFd, SHUT_RDWR);
        int status = 0;
        if (g_client > 0)
            ::waitpid(g_client, &status, 0);
        server.reset();
        if (rawFd >= 0)
            ::close(rawFd);
        if (rawListen >= 0)
            ::close(rawListen);
    }
};

std::unique_ptr<Session> g_session;

Session& session()
{
    if (!g_session)
        g_session = std::make_unique<Session>();
    return *g_session;
}

struct Percentiles {
    double p50 = 0, p99 = 0, p999 = 0, max = 0;
    size_t count = 0;
};

Percentiles percentiles(std::vector<double> seconds)
{
    Percentiles p;
    p.count = seconds.size();
    if (seconds.empty())
        return p;
    std::sort(seconds.begin(), seconds.end());
    const auto at = [&](double q) {
        return 1e6 * seconds[static_cast<size_t>(q * static_cast<double>(seconds.size() - 1) + 0.5)];
    };
    p.p50 = at(0.5);
    p.p99 = at(0.99);
    p.p999 = at(0.999);
    p.max = 1e6 * seconds.back();
    return p;
}

void report(benchmark::State& state, const char* prefix, const Percentiles& p)
{
    const std::string s(prefix);
    state.counters[s + "p50_us"] = p.p50;
    state.counters[s + "p99_us"] = p.p99;
    state.counters[s + "p999_us"] = p.p999;
    state.counters[s + "max_us"] = p.max;
    state.counters[s + "samples"] = static_cast<double>(p.count);
}

// The round of each event: events arrive in the order of the rounds that
// sent them, one per round once filing has begun, so event i belongs to
// round i + o. Rounds before the first filing send nothing; o is the
// largest offset for which no event arrives before its round.
long alignRounds(const std::vector<Sample>& events, const std::vector<double>& rounds)
{
    const long n = static_cast<long>(events.size());
    const long m = static_cast<long>(rounds.size());
    for (long o = m - 1; o >= -n / 2; --o) {
        const long first = std::max(0L, -o);
        const long last = std::min(n, m - o);
        if (last - first < n / 2)
            continue;
        bool causal = true;
        for (long i = first; i < last && causal; ++i)
            causal = events[static_cast<size_t>(i)].at >= rounds[static_cast<size_t>(i + o)];
        if (causal)
            return o;
    }
    return m; // none
}

std::vector<Sample> copySamples(const std::atomic<uint32_t>& count, const Sample* from)
{
    const uint32_t n = std::min<uint32_t>(count.load(), kMaxSamples);
    return std::vector<Sample>(from, from + n);
}

// The host connects on its first phase and stays for the later ones.
bool startSdkHost()
{
    static bool tried = false, ready = false;
    if (!tried) {
        tried = true;
        ::sem_post(&g_shared->toHost);
        ready = waitFor(g_shared->fromHost) && g_shared->hostReady;
    }
    return ready;
}

void BM_PoseLatency(benchmark::State& state, Kind kind, int rate)
{
    Session& s = session();
    if (!s.ok) {
        state.SkipWithError("the client process did not start");
        return;
    }
    if (kind == Kind::Sdk && !startSdkHost()) {
        state.SkipWithError("the SDK host did not start");
        return;
    }
    Shared& shared = *g_shared;
    const char* seconds = std::getenv("KV_POSE_LATENCY_SECONDS");
    const double measured = seconds && std::atof(seconds) > 0 ? std::atof(seconds) : 20.0;
    const int periodMs = 1; // the monitor's shortest period
    const bool pushes = kind == Kind::Raw || kind == Kind::RawHandoff;
    const bool files = !pushes;
    const bool glasses = kind == Kind::Glasses || kind == Kind::Sdk;
    const bool stylus = kind == Kind::Stylus || kind == Kind::Sdk;
    for (auto _ : state) {
        shared.kind = static_cast<int>(kind);
        shared.periodMs = periodMs;
        shared.failed = false;
        ::sem_post(&shared.toClient);
        if (!waitFor(shared.toServer) || shared.failed) {
            state.SkipWithError("the client did not set the thresholds");
            return;
        }
        Server& server = *s.server;
        server.marks().start();
        server.clearStores();
        const double start = nowSeconds() + 0.05;
        shared.windowFrom = start + kWarmUpSeconds;
        shared.windowTo = shared.windowFrom + measured;
        ::sem_post(&shared.toClient);
        if (kind == Kind::Sdk)
            ::sem_post(&shared.toHost);

        auto record = std::make_unique<mvr::IpcMessage>();
        auto markers = std::make_unique<mvr::IpcMessage>();
        markers->clear();
        markers->messageId = static_cast<uint32_t>(mvr::trackingMarkersRecordId(mvr::kStoreStylus));
        const double period = 1.0 / rate;
        uint8_t bytes[kRawBytes] = {};
        double serverCpu = 0, fileCpu = 0;
        const pthread_t eventThread = server.eventThread();
        uint32_t step = 0;
        bool inWindow = false;
        for (double next = start; next < shared.windowTo; next += period) {
            if (!inWindow && next >= shared.windowFrom) {
                inWindow = true;
                serverCpu = cpuSeconds(RUSAGE_SELF);
                fileCpu = clockSeconds(CLOCK_THREAD_CPUTIME_ID) + threadCpuSeconds(eventThread);
            }
            sleepUntil(next);
            const double stamp = nowSeconds();
            ++step;
            if (pushes) {
                std::memcpy(bytes, &stamp, sizeof stamp);
                ::send(s.rawFd, bytes, sizeof bytes, MSG_NOSIGNAL);
            }
            if (glasses) {
                poseRecord(*record, mvr::kStoreGlasses, step, stamp, 1.0f);
                server.postEvent(mvr::GlimraOfMarlixesEvent(*record));
            }
            if (stylus) {
                poseRecord(*record, mvr::kStoreStylus, step, stamp, 1.0f);
                server.postEvent(mvr::GlimraOfMarlixesEvent(*record));
                server.postEvent(mvr::GlimraOfMarlixesEvent(*markers));
            }
        }
        const double wall = nowSeconds() - shared.windowFrom;
        serverCpu = cpuSeconds(RUSAGE_SELF) - serverCpu;
        fileCpu = clockSeconds(CLOCK_THREAD_CPUTIME_ID) + threadCpuSeconds(eventThread) - fileCpu;

        // The targets stop moving: a pose without confidence sends nothing.
        poseRecord(*record, mvr::kStoreGlasses, 0, nowSeconds(), 0.0f);
        server.postEvent(mvr::GlimraOfMarlixesEvent(*record));
        server.sampleStylus().clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<double> rounds = server.marks().stop();
        ::sem_post(&shared.toClient);
        if (!waitFor(shared.toServer) || (kind == Kind::Sdk && !waitFor(shared.fromHost))) {
            state.SkipWithError("the client did not finish the phase");
            return;
        }

        const auto inside = [&](const Sample& e) { return e.at >= shared.windowFrom && e.at <= shared.windowTo; };
        const auto latencies = [&](const std::atomic<uint32_t>& count, const Sample* from) {
            std::vector<double> values;
            for (const Sample& e : copySamples(count, from))
                if (inside(e) && e.stamp > 0)
                    values.push_back(e.at - e.stamp);
            return values;
        };
        if (pushes) {
            report(state, "", percentiles(latencies(shared.raws, shared.raw)));
        } else if (kind == Kind::Sdk) {
            report(state, "glasses_e2e_", percentiles(latencies(shared.sdkGlassesCount, shared.sdkGlasses)));
            report(state, "stylus_e2e_", percentiles(latencies(shared.sdkStylusCount, shared.sdkStylus)));
            report(state, "update_", percentiles(latencies(shared.updateCount, shared.updates)));
            state.counters["host_cpu_ms_per_s"] = 1000.0 * shared.hostCpu / wall;
        } else {
            const std::vector<Sample> events = copySamples(shared.events, shared.event);
            const long o = alignRounds(events, rounds);
            std::vector<double> transport, endToEnd, fromStore;
            const std::unordered_map<double, double> stored = server.storeTimes();
            double lastStamp = -1;
            for (size_t i = 0; i < events.size(); ++i) {
                const Sample& e = events[i];
                const long round = static_cast<long>(i) + o;
                if (inside(e) && round >= 0 && round < static_cast<long>(rounds.size()))
                    transport.push_back(e.at - rounds[static_cast<size_t>(round)]);
                if (e.stamp != lastStamp && inside(e)) {
                    endToEnd.push_back(e.at - e.stamp);
                    if (const auto s = stored.find(e.stamp); s != stored.end())
                        fromStore.push_back(e.at - s->second);
                }
                lastStamp = e.stamp;
            }
            const Percentiles sent = percentiles(transport);
            report(state, "", sent);
            report(state, "e2e_", percentiles(endToEnd));
            report(state, "sampled_", percentiles(fromStore));
            state.counters["e2e_bound_us"] = 1000.0 * periodMs + sent.p99;
            state.counters["rounds"] = static_cast<double>(rounds.size());
            state.counters["events"] = static_cast<double>(events.size());
        }
        if (files)
            report(state, "store_", percentiles(server.stores()));
        state.counters["server_cpu_ms_per_s"] = 1000.0 * serverCpu / wall;
        state.counters["filing_cpu_ms_per_s"] = files ? 1000.0 * fileCpu / wall : 0.0;
        state.counters["client_cpu_ms_per_s"] = 1000.0 * shared.clientCpu / wall;
        state.SetIterationTime(wall);
    }
}

void registerAll()
{
    const auto add = [](Kind kind, const char* name, int rate) {
        benchmark::RegisterBenchmark(("BM_PoseLatency/" + std::string(name) + "/" + std::to_string(rate)).c_str(),
                                     BM_PoseLatency, kind, rate)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    for (int rate : {100, 1000}) {
        add(Kind::Raw, "raw", rate);
        add(Kind::RawHandoff, "raw_handoff", rate);
        add(Kind::Glasses, "glasses", rate);
        add(Kind::Stylus, "stylus", rate);
    }
    // Last: the SDK host's client would otherwise receive move events too.
    for (int rate : {100, 1000})
        add(Kind::Sdk, "sdk", rate);
}

} // namespace

int main(int argc, char** argv)
{
    // The client is forked first, while this process has a single thread.
    void* mapping = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return 1;
    g_shared = new (mapping) Shared{};
    ::sem_init(&g_shared->toClient, 1, 0);
    ::sem_init(&g_shared->toServer, 1, 0);
    ::sem_init(&g_shared->toHost, 1, 0);
    ::sem_init(&g_shared->fromHost, 1, 0);
    g_client = ::fork();
    if (g_client == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::_exit(runClient());
    }
    g_host = ::fork();
    if (g_host == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::_exit(runSdkHost());
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_shared->quit = true;
    ::sem_post(&g_shared->toHost);
    ::waitpid(g_host, nullptr, 0);
    if (g_session) {
        g_session.reset();
    } else {
        ::sem_post(&g_shared->toClient);
        ::waitpid(g_client, nullptr, 0);
    }
    return 0;
}
