// The marker-group engine's frame path on the simulated station: the camera
// module's filter on one camera frame of about 20 blobs, and one worker
// frame at four cameras (solvers, counters, annotation, record copies);
// beside them a copy of the 34,372-byte blob record the filter takes per
// frame. Only the engine's own calls are timed, not the simulation.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "KvTrackingMarlix/MarlixListener.h"
#include "KvTrackingMarlix/Tracker.h"
#include "Platform/Camera/CameraSimulator.h"
#include "Platform/Camera/Scene.h"
#include "Platform/MarkerKit/Kit.h"
#include "Platform/MarkerKit/Trackables.h"

namespace {

namespace kit = kivora::platform::MarkerKit;
namespace sc = kivora::platform::scene;
using kivora::platform::CameraSimulator;
using Clock = std::chrono::steady_clock;

std::string calibrationPath()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/marlix-bench-cameras.yml";
}

// The engine with the station's calibration and the default camera settings.
class BenchTracker : public mvr::Tracker {
public:
    BenchTracker() : Tracker(nullptr, nullptr, nullptr, {}, false, 0.1468f, 1)
    {
        setCalibrationFileValid(true, calibrationPath().c_str());
        ApplySettings(nullptr, true);
    }
};

// Times the filter of one camera module around its call.
struct TimedModule : CameraLibrary::cCameraModule {
    mvr::MarlixCameraModule* inner = nullptr;
    double seconds = 0;
    int blobs = 0;
    void PrePostFrame(CameraLibrary::Camera* camera, CameraLibrary::Frame* frame) override
    {
        blobs = frame->ObjectCount();
        const auto start = Clock::now();
        inner->PrePostFrame(camera, frame);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
};

bool startStation(const std::string& calibration)
{
    sc::Scene scene = sc::Scene::markerGroupStation();
    scene.targets.back().visible = false;
    scene.targets.push_back(
        sc::calibrationGrid(4, 4, 0.02, sc::paths::still({sc::rotationXYZ(0, 0, 0), {-0.1, 0.1, 0.5}})));
    kit::simulation::resetKit();
    CameraSimulator& sim = CameraSimulator::instance();
    sim.reset();
    if (!sim.configure(scene))
        return false;
    sim.setClock(CameraSimulator::Clock::Stepped);
    return kit::TT_Initialize() == 0 && sc::writeCalibration(calibration, scene.rig) &&
           kit::TT_LoadCalibration(calibration.c_str()) == 0;
}

// The station started and the engine's callbacks attached; false (the
// benchmark skipped) otherwise.
bool startEngine(benchmark::State& state, BenchTracker& tracker)
{
    if (!startStation(calibrationPath())) {
        state.SkipWithError("no simulated station");
        return false;
    }
    if (!tracker.ThreadSetup()) {
        state.SkipWithError("no start-up");
        return false;
    }
    return true;
}

void stopEngine(BenchTracker& tracker)
{
    tracker.DetachCallbacks();
    kit::simulation::resetKit();
}

void BM_MarlixPrePostFrame(benchmark::State& state)
{
    // The outer left camera (kit camera 1, camera id 2 = slot 2): a module
    // of its own, timed, ahead of the engine's, which would leave it no
    // blobs.
    constexpr int k = 1;
    BenchTracker tracker;
    mvr::MarlixCameraModule module(&tracker, 2, k);
    TimedModule timed;
    timed.inner = &module;
    if (!startStation(calibrationPath()) || kit::TT_AttachCameraModule(k, &timed) != 0) {
        state.SkipWithError("no simulated station");
        return;
    }
    if (!tracker.ThreadSetup()) {
        state.SkipWithError("no start-up");
        return;
    }
    for (auto _ : state) {
        CameraSimulator::instance().step();
        state.SetIterationTime(timed.seconds);
    }
    kit::TT_DetachCameraModule(k, &timed);
    state.counters["blobs"] = timed.blobs;
    stopEngine(tracker);
}
BENCHMARK(BM_MarlixPrePostFrame)->UseManualTime();

void BM_MarlixWorkerFrame(benchmark::State& state)
{
    BenchTracker tracker;
    if (!startEngine(state, tracker))
        return;
    int results = 0;
    for (auto _ : state) {
        CameraSimulator::instance().step();
        const auto start = Clock::now();
        results += tracker.ThreadWorker();
        benchmark::DoNotOptimize(tracker.GetPoseRecord(mvr::marlix::kTrackableGlasses));
        benchmark::DoNotOptimize(tracker.GetMirroredMarkersRecord(mvr::marlix::kTrackableGlasses));
        benchmark::DoNotOptimize(tracker.GetMirroredFrameMarkers());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["cycles_ok"] = static_cast<double>(results) / static_cast<double>(state.iterations());
    stopEngine(tracker);
}
BENCHMARK(BM_MarlixWorkerFrame)->UseManualTime();

void BM_MemcpyBlobRecord(benchmark::State& state)
{
    std::vector<uint8_t> from(sizeof(mvr::marlix::BlobsRecord), 1), to(sizeof(mvr::marlix::BlobsRecord));
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyBlobRecord);

} // namespace

BENCHMARK_MAIN();
