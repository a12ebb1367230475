// One tick of the engineering console without its window: the requests of
// a tick with the Stats tab in front (the four cameras' imager records, the
// station state, the tracking statistics, the four camera locations, the
// verification mode, the tracking data block) and the overlays built from
// the answers, no drawing. The server side is the product's listener and
// client message handler, filed with the records of four cameras at 100
// frames a second as the tracking module files them.
//
// SorvineTick: real time per tick; the p50 and p99 of the ticks are
// counters (nanoseconds) of the same run.
#include "BenchServer.h"
#include "KvCameraViewCore/CameraOverlay.h"
#include "KvClientBase/ServerServiceControl.h"
#include "KvClientBase/VexalClient.h"
#include "KvSorvine/SorvineOverlay.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/TrackingRecords.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace mvr;
using namespace kivora;

namespace {

// Files what four tracking cameras report, 100 times a second.
class CameraStream {
public:
    explicit CameraStream(benchsupport::BenchServer& server) : m_server(server)
    {
        m_thread = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            while (!m_stop.load()) {
                fileFrame();
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~CameraStream()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void post(int id, const void* payload, size_t size)
    {
        IpcMessage record;
        record.clear();
        record.messageId = uint32_t(id);
        std::memcpy(record.payload, payload, std::min(size, sizeof record.payload));
        m_server.postEvent(std::make_unique<GlimraOfMarlixesEvent>(record));
    }
    void fileFrame()
    {
        ++m_frame;
        std::vector<uint8_t> block(kTrackingDataRecordSize, 0);
        for (int c = 0; c < 4; ++c) {
            uint8_t* camera = block.data() + viewers::kCameraRecordSize * size_t(c);
            for (int k = 0; k < 4; ++k) {
                const float x = 100.0f + 100.0f * float(k % 2), y = 100.0f + 100.0f * float(k / 2);
                std::memcpy(camera + viewers::kRegionCornerXOffset + 4 * size_t(k), &x, 4);
                std::memcpy(camera + viewers::kRegionCornerYOffset + 4 * size_t(k), &y, 4);
            }
            for (int k = 0; k < 20; ++k) {
                const float x = 10.0f + float(k) * 20.0f + float(m_frame % 7), y = 50.0f;
                std::memcpy(camera + sorvine::kStationaryOffset + sorvine::kStationaryStride * size_t(k), &x,
                            4);
                std::memcpy(camera + sorvine::kStationaryOffset + sorvine::kStationaryStride * size_t(k) + 4,
                            &y, 4);
            }
            std::vector<uint8_t> location(kCameraLocationRecordSize, 0);
            const float one = 1.0f, position = 0.1f * float(c);
            for (size_t d : {4u, 24u, 44u})
                std::memcpy(location.data() + d, &one, 4);
            std::memcpy(location.data() + 16, &position, 4);
            post(100 * (c + 1) + TRACKING_RECORD_CAMERA_LOCATION, location.data(), location.size());
            std::vector<uint8_t> imager(kCameraImagerRecordSize, 0);
            const double exposure = 100.0 + double(m_frame % 10);
            std::memcpy(imager.data() + 16, &exposure, 8);
            post(100 * (c + 1) + TRACKING_RECORD_CAMERA_IMAGER, imager.data(), imager.size());
        }
        const int32_t cameras = 4;
        std::memcpy(block.data() + viewers::kTrackingCameraCountOffset, &cameras, 4);
        post(TRACKING_RECORD_BLOBS, block.data(), block.size());
        std::vector<uint8_t> statistics(kTrackingStatisticsRecordSize, 0);
        std::memcpy(statistics.data(), &m_frame, sizeof m_frame);
        post(TRACKING_RECORD_STATISTICS, statistics.data(), statistics.size());
    }

    benchsupport::BenchServer& m_server;
    uint64_t m_frame = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Console {
    benchsupport::NullStylus stylus;
    benchsupport::ReadyTracking tracking;
    benchsupport::BenchServer server{stylus, tracking};
    CameraStream stream{server};
    std::unique_ptr<VexalClient> client;
    viewers::TargetSlots slots;
    alignas(8) uint8_t station[kStationStateRecordSize] = {};
    alignas(8) uint8_t statistics[kTrackingStatisticsRecordSize] = {};
    std::array<std::array<uint8_t, kCameraImagerRecordSize>, 4> imagers{};
    std::array<std::array<uint8_t, kCameraLocationRecordSize>, 4> locations{};
    std::unique_ptr<uint8_t[]> trackingData{new uint8_t[kTrackingDataRecordSize]()};

    bool start()
    {
        VexalClientTiming timing;
        timing.startupAttempts = 20;
        timing.startupRetryPauseMs = 50;
        client = std::make_unique<VexalClient>("Sorvine", "", "", "", "", "KVTrackingServer.exe", "VexalIpc",
                                               false, timing, std::make_shared<NoServerService>());
        VersionEntry server{}, own{};
        std::string error;
        if (!client->Start(server, own, error))
            return false;
        viewers::resetTargetSlots(slots, 3);
        return true;
    }

    // The requests and the overlays of one tick.
    size_t tick()
    {
        static constexpr int kPageCameras[4] = {2, 0, 1, 3};
        for (int camera : kPageCameras)
            client->getCameraImager(
                *reinterpret_cast<uint8_t(*)[kCameraImagerRecordSize]>(imagers[size_t(camera)].data()),
                camera);
        client->getVelmoraState(station, true);
        client->getTrackingStatistics(statistics);
        for (int camera : kPageCameras)
            client->getCameraLocation(
                *reinterpret_cast<uint8_t(*)[kCameraLocationRecordSize]>(locations[size_t(camera)].data()),
                camera);
        sorvine::ConsoleDrawables drawables;
        std::array<const uint8_t*, 4> records{};
        for (size_t i = 0; i < 4; ++i)
            records[i] = locations[i].data();
        sorvine::buildSceneCameras(records, 0.0, drawables);
        bool verification = false;
        client->getVerificationMode(verification);
        if (client->getTrackingData(
                *reinterpret_cast<uint8_t(*)[kTrackingDataRecordSize]>(trackingData.get())))
            sorvine::buildTrackingDataOverlay(trackingData.get(), slots, 1.0f, sorvine::OverlayState{},
                                              drawables);
        sorvine::buildRayOverlay(slots, drawables);
        size_t built = drawables.scene.size();
        for (const auto& v : drawables.views)
            built += v.size();
        return built;
    }
};

void SorvineTick(benchmark::State& state)
{
    Console console;
    if (!console.start()) {
        state.SkipWithError("the console's client did not start");
        return;
    }
    std::vector<double> ticks;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(console.tick());
        const auto end = std::chrono::steady_clock::now();
        ticks.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    std::sort(ticks.begin(), ticks.end());
    if (!ticks.empty()) {
        state.counters["p50_ns"] = ticks[ticks.size() / 2];
        state.counters["p99_ns"] = ticks[std::min(ticks.size() - 1, ticks.size() * 99 / 100)];
    }
}
BENCHMARK(SorvineTick)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
