// One KVTW_UPDATE of the SDK core with one glasses target, beside two raw
// TCP round trips on loopback in the same run.
//
// The SDK core (Kivora64) is loaded as an application loads it, finds its
// TrackerConfig.yml through the runtime folder the (private) registry names,
// and loads the SDK tracker plug-in (KVTP_Vexal64), whose system client
// connects to the product's client message handler running in this process
// (bench/Support/BenchServer.h) with one glasses pose filed. The plug-in's
// stylus target is switched off: the update asks for the glasses alone.
//   BM_SdkUpdateGlasses:     one KVTW_UPDATE (the glasses state asked of the
//                            server and the target's pose updated);
//   BM_RawTcpTwoRoundTrips:  two 128-byte round trips to an echoing thread.
// Both report p50_us and p99_us beside the mean time, and cpu_us: the
// processor time of the whole process (the server's threads, the client's
// and the caller's) per iteration.
#include "BenchServer.h"
#include "LatencyCounters.h"
#include "RawTcpPair.h"
#include "SdkApplication.h"

#include "KvVexalBase/TrackingRecords.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using benchsupport::cpuSeconds;
using benchsupport::nowUs;
using benchsupport::setLatencyCounters;

void setCpuCounter(benchmark::State& state, double seconds, size_t iterations)
{
    if (iterations)
        state.counters["cpu_us"] = 1e6 * seconds / double(iterations);
}

// The server side, with the glasses standing still in front of the display.
class GlassesServer {
public:
    GlassesServer() : m_server(m_stylus, m_tracking)
    {
        auto record = std::make_unique<mvr::IpcMessage>();
        record->clear();
        record->messageId = static_cast<uint32_t>(mvr::trackingPoseRecordId(mvr::kStoreGlasses));
        auto& pose = *reinterpret_cast<mvr::TrackingPoseRecord*>(record->payload);
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0.1f, 0, 0, 1, 0.6f, 0, 0, 0, 1};
        std::memcpy(pose.pose, m, sizeof m);
        pose.confidence = 1.0f;
        pose.time = 1e-6 * nowUs();
        m_server.postEvent(mvr::GlimraOfMarlixesEvent(*record));
    }

private:
    benchsupport::NullStylus m_stylus;
    benchsupport::ReadyTracking m_tracking;
    benchsupport::BenchServer m_server;
};

void BM_SdkUpdateGlasses(benchmark::State& state)
{
    GlassesServer server;
    benchsupport::SdkApplication application;
    if (!application.start("SdkUpdateBench") || application.update() != KVTW_OK) {
        state.SkipWithError("the SDK core did not start with its glasses target");
        return;
    }
    std::vector<double> latencies;
    const double cpuFrom = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        const double t0 = nowUs();
        const int status = application.update();
        latencies.push_back(nowUs() - t0);
        if (status != KVTW_OK) {
            state.SkipWithError("KVTW_UPDATE failed");
            break;
        }
    }
    setCpuCounter(state, cpuSeconds(RUSAGE_SELF) - cpuFrom, latencies.size());
    setLatencyCounters(state, latencies);
}
BENCHMARK(BM_SdkUpdateGlasses)->UseRealTime();

void BM_RawTcpTwoRoundTrips(benchmark::State& state)
{
    constexpr size_t kBytes = 128;
    benchsupport::RawPair pair;
    pair.startEcho(kBytes);
    uint8_t buffer[kBytes] = {};
    std::vector<double> latencies;
    const double cpuFrom = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        const double t0 = nowUs();
        pair.roundTrip(buffer, kBytes);
        pair.roundTrip(buffer, kBytes);
        latencies.push_back(nowUs() - t0);
    }
    setCpuCounter(state, cpuSeconds(RUSAGE_SELF) - cpuFrom, latencies.size());
    setLatencyCounters(state, latencies);
}
BENCHMARK(BM_RawTcpTwoRoundTrips)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
