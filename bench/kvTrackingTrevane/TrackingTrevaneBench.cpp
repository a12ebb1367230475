// The camera tracking module over the simulated four-camera station:
// - FrameGroupToPostedRecords: from a frame group made by the cameras to the
//   round's ten records queued at the server's sink (acquisition worker,
//   scene processing, tracking round), one frame at a time;
// - CpuPerFrameAt100Fps: process CPU time per frame with the cameras free
//   running at 100 fps, next to the same cameras and acquisition module
//   without the tracking (baseline), measured in the same run; the
//   difference is what the image processing and the module cost per frame.
// - ImageFrameGroupToPostedRecords, ImageCpuPerFrameAt100Fps: the same with
//   the cameras delivering images (the camera diagnostics' flag) and a
//   viewer taking them: the cameras render their images, the acquisition
//   copies them, the scene processing finds the blobs in them and every
//   fifth round the module run-length codes the four images for the viewer.
// Goal: under 1 ms of CPU per frame.
#include "kvTrackingTrevane/TrackingTrevane.h"
#include "KvVexalBase/CameraImagePacket.h"
#include "KvVexalBase/VexalCamShmServer.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "Platform/Camera/CameraSimulator.h"

#include <benchmark/benchmark.h>

#include <array>
#include <optional>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

using kivora::platform::CameraSimulator;

namespace {

class CountingSink : public mvr::VexalEventHandler {
public:
    void onEvent(const mvr::VexalEvent& event) override {
        const auto* e = dynamic_cast<const mvr::GlimraOfMarlixesEvent*>(&event);
        if (e && e->getCode() == mvr::GLIMRA_EVENT_TRACKING_DATA &&
            e->getRecord().messageId == uint32_t(mvr::TRACKING_RECORD_STATISTICS))
            ++rounds;
    }
    long rounds = 0;
};

std::string binFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

std::string writeCalibration() {
    Trevane::CompleteRuntimeParams p;
    p.Rig() = CameraSimulator::instance().currentScene().rig;
    char folder[] = "/tmp/kvbench-XXXXXX";
    if (!mkdtemp(folder)) return {};
    const std::string path = std::string(folder) + "/CameraCal.cal";
    return p.Save(path) ? path : std::string();
}

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

std::unique_ptr<mvr::TrackingTrevane> startTracking(CountingSink& sink) {
    mvr::settings::Glimra settings;
    settings.setCalFile(writeCalibration());
    return std::make_unique<mvr::TrackingTrevane>(nullptr, &sink, nullptr, nullptr, false, &settings, 0.16f, -1);
}

// A viewer's image sender that codes each image as the server's sender does
// and drops it.
class CodingImageSender : public mvr::VexalCamShmServer {
public:
    bool sendImage(const uint8_t* pixels, int width, int height, int bytesPerPixel, int camera, double timeSeconds,
                   int) override {
        auto packet = mvr::buildRunLengthImagePacket(pixels, uint16_t(width), uint16_t(height),
                                                     uint8_t(bytesPerPixel), camera, timeSeconds);
        benchmark::DoNotOptimize(packet);
        ++images;
        return bool(packet);
    }
    int getPortNumber() const override { return 0; }
    long images = 0;
};

// The cameras deliver images while it lives, with a viewer taking them.
struct ImageMode {
    ImageMode() { ::setenv("KIVORA_ACQUISITION_IMAGES", "1", 1); }
    ~ImageMode() { ::unsetenv("KIVORA_ACQUISITION_IMAGES"); }
    void attach(mvr::TrackingTrevane& tracking) {
        mvr::CameraImageServers servers;
        for (int code = 0; code < 4; ++code) servers[code] = &senders[size_t(code)];
        tracking.SetCameraImageServers(servers);
        tracking.SetDisplayImages(true);
    }
    long images() const {
        long n = 0;
        for (const auto& s : senders) n += s.images;
        return n;
    }
    std::array<CodingImageSender, 4> senders;
};

// One frame group at a time, each waited for until its round's records
// reach the sink; with `withImages`, the cameras deliver images to a viewer.
// Returns the images the viewer was sent.
long framesToRecords(benchmark::State& state, bool withImages) {
    CameraSimulator& sim = CameraSimulator::instance();
    sim.reset();
    sim.setClock(CameraSimulator::Clock::Stepped);
    std::optional<ImageMode> images;
    if (withImages) images.emplace();
    CountingSink sink;
    auto tracking = startTracking(sink);
    if (!tracking->isRunning()) {
        state.SkipWithError("tracking did not start");
        return 0;
    }
    if (images) images->attach(*tracking);
    for (auto _ : state) {
        const long before = sink.rounds;
        sim.step();
        while (sink.rounds == before) {
            sink.getEventSignal().wait(1000);
            sink.processEvents();
        }
    }
    tracking->SetCameraImageServers({});
    tracking->quit();
    tracking.reset();
    sim.reset();
    return images ? images->images() : 0;
}

void FrameGroupToPostedRecords(benchmark::State& state) { framesToRecords(state, false); }
BENCHMARK(FrameGroupToPostedRecords)->Unit(benchmark::kMicrosecond)->UseRealTime();

void ImageFrameGroupToPostedRecords(benchmark::State& state) {
    const long images = framesToRecords(state, true);
    state.counters["images_per_frame"] = double(images) / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(ImageFrameGroupToPostedRecords)->Unit(benchmark::kMicrosecond)->UseRealTime();

// CPU time per frame over `seconds` of free-running cameras.
struct CpuRun {
    double cpuMsPerFrame = 0;
    double framesPerSecond = 0;
};

template <typename Frames>
CpuRun measure(Frames frames, double seconds) {
    const long f0 = frames();
    const double c0 = processCpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long f1 = frames();
    const double c1 = processCpuMs();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    CpuRun r;
    if (f1 > f0) r.cpuMsPerFrame = (c1 - c0) / double(f1 - f0);
    r.framesPerSecond = double(f1 - f0) / wall;
    return r;
}

// Two seconds of tracking over free-running cameras; with `images`, the
// cameras deliver images to its viewer.
CpuRun trackingRun(ImageMode* images) {
    CameraSimulator& sim = CameraSimulator::instance();
    sim.reset();
    sim.setClock(CameraSimulator::Clock::FreeRunning);
    CountingSink sink;
    auto tracking = startTracking(sink);
    if (images) images->attach(*tracking);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const CpuRun run = measure(
        [&] {
            sink.processEvents();
            return sink.rounds;
        },
        2.0);
    tracking->SetCameraImageServers({});
    tracking->quit();
    return run;
}

void CpuPerFrameAt100Fps(benchmark::State& state) {
    CameraSimulator& sim = CameraSimulator::instance();
    using CreateFn = Trevane::ImageAcquisition* (*)(kivora::Logger*, Trevane::ImageSource, Trevane::ImageDestination);
    using DestroyFn = void (*)(Trevane::ImageAcquisition**);
    void* module = dlopen((binFolder() + "/KvImageAcquisitionMarlix64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        state.SkipWithError("no acquisition module");
        return;
    }
    auto create = reinterpret_cast<CreateFn>(dlsym(module, "CreateImageAcquisition"));
    auto destroy = reinterpret_cast<DestroyFn>(dlsym(module, "DestroyImageAcquisition"));
    CpuRun baseline, tracked;
    for (auto _ : state) {
        // Baseline: the cameras and the acquisition alone.
        sim.reset();
        sim.setClock(CameraSimulator::Clock::FreeRunning);
        Trevane::ImageAcquisition* acq = create(nullptr, Trevane::ImageSourceCameras, Trevane::ImageDestinationNone);
        acq->Initialize(acq->AvailableCameras(), nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        baseline = measure([&] { return long(acq->GetFrameGroupNumber()); }, 2.0);
        destroy(&acq);
        // The same with the image processing and the tracking module.
        tracked = trackingRun(nullptr);
    }
    sim.reset();
    dlclose(module);
    state.counters["baseline_cpu_ms_per_frame"] = baseline.cpuMsPerFrame;
    state.counters["tracking_cpu_ms_per_frame"] = tracked.cpuMsPerFrame;
    state.counters["module_cpu_ms_per_frame"] = tracked.cpuMsPerFrame - baseline.cpuMsPerFrame;
    state.counters["fps"] = tracked.framesPerSecond;
}
BENCHMARK(CpuPerFrameAt100Fps)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void ImageCpuPerFrameAt100Fps(benchmark::State& state) {
    ImageMode images;
    CpuRun tracked;
    for (auto _ : state) tracked = trackingRun(&images);
    CameraSimulator::instance().reset();
    state.counters["tracking_cpu_ms_per_frame"] = tracked.cpuMsPerFrame;
    state.counters["fps"] = tracked.framesPerSecond;
    state.counters["images"] = double(images.images());
}
BENCHMARK(ImageCpuPerFrameAt100Fps)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
