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
// Both report p50_us and p99_us beside the mean time.
#include "BenchServer.h"
#include "RawTcpPair.h"

#include "KvVexalBase/TrackingRecords.h"
#include "Platform/Registry/Registry.h"
#include "Tidewell/Core/KVTidewell.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double nowUs()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void setLatencyCounters(benchmark::State& state, std::vector<double>& latencies)
{
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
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
        pose.time = 0.001 * double(nowUs());
        m_server.postEvent(mvr::GlimraOfMarlixesEvent(*record));
    }

private:
    benchsupport::NullStylus m_stylus;
    benchsupport::ReadyTracking m_tracking;
    benchsupport::BenchServer m_server;
};

// The core loaded by an application with one glasses target.
class SdkApplication {
public:
    ~SdkApplication()
    {
        if (m_context) {
            KVTWHandleRecord r{m_context};
            m_entry(1, KVTW_SHUTDOWN, &r);
        }
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }
    // False with the reason on stderr.
    bool start()
    {
        if (!std::getenv("KIVORA_REGISTRY_ROOT")) {
            std::fprintf(stderr, "SdkUpdateBench: no private registry; run it through bench/run\n");
            return false;
        }
        m_folder = std::filesystem::temp_directory_path() / ("kv-sdk-update-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        // The plug-in lies beside this program, as the core's loader finds it.
        std::ofstream(m_folder / "TrackerConfig.yml")
            << "devices:\n  - name: KVVexal\n    type: KVVexalDeviceType\n    plugins:\n      win64:\n"
               "        debug: KVTP_Vexal64.dll\n        release: KVTP_Vexal64.dll\n"
               "targets:\n  - name: Glasses\n    deviceName: KVVexal\n    type: HEAD\n"
               "  - name: Stylus\n    deviceName: KVVexal\n    type: PRIMARY\n";
        if (!kivora::platform::registrySetString(kivora::platform::RegistryHive::CurrentUser,
                                                 "Software\\Kivora\\Runtime", "Path64", m_folder.string()))
            return false;
        const auto library = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Kivora64.so";
        m_library = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library) {
            std::fprintf(stderr, "SdkUpdateBench: %s\n", dlerror());
            return false;
        }
        m_entry = reinterpret_cast<KVTWEntryFunc>(dlsym(m_library, KVTW_ENTRY_NAME));
        KVTWInitializeRecord init{&m_context};
        if (!m_entry || m_entry(1, KVTW_INITIALIZE, &init) != KVTW_OK)
            return false;
        const int updated = update(); // loads the plug-in, which connects
        KVTWObject* stylus = nullptr;
        KVTWFindByTypeRecord head{m_context, 0, 0, &m_glasses};
        KVTWFindByTypeRecord primary{m_context, 1, 0, &stylus};
        if (m_entry(1, KVTW_FIND_TARGET_BY_TYPE, &head) != KVTW_OK ||
            m_entry(1, KVTW_FIND_TARGET_BY_TYPE, &primary) != KVTW_OK) {
            std::fprintf(stderr, "SdkUpdateBench: no glasses and stylus target (KVTW_UPDATE gave %d)\n",
                         updated);
            return false;
        }
        // The plug-in's device updates all its targets; the stylus is
        // switched off so that the update asks for the glasses alone (and
        // the stand-in stylus state answers no stylus request).
        KVTWBoolRecord off{stylus, false};
        return m_entry(1, KVTW_SET_TARGET_ENABLED, &off) == KVTW_OK && update() == KVTW_OK;
    }
    int update()
    {
        KVTWHandleRecord r{m_context};
        return m_entry(1, KVTW_UPDATE, &r);
    }

private:
    std::filesystem::path m_folder;
    void* m_library = nullptr; // stays loaded: the core keeps the system client
    KVTWEntryFunc m_entry = nullptr;
    KVTWContext* m_context = nullptr;
    KVTWObject* m_glasses = nullptr;
};

void BM_SdkUpdateGlasses(benchmark::State& state)
{
    GlassesServer server;
    SdkApplication application;
    if (!application.start()) {
        state.SkipWithError("the SDK core did not start with its glasses target");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        const double t0 = nowUs();
        const int status = application.update();
        latencies.push_back(nowUs() - t0);
        if (status != KVTW_OK) {
            state.SkipWithError("KVTW_UPDATE failed");
            break;
        }
    }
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
    for (auto _ : state) {
        const double t0 = nowUs();
        pair.roundTrip(buffer, kBytes);
        pair.roundTrip(buffer, kBytes);
        latencies.push_back(nowUs() - t0);
    }
    setLatencyCounters(state, latencies);
}
BENCHMARK(BM_RawTcpTwoRoundTrips)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
