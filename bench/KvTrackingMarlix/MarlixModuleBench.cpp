// The marker-group tracking object over the simulated station:
// - MarlixFrameGroupToBatch: from a frame group made by the cameras to the
//   frame's batch (ending with the statistics record) queued at the sink,
//   one frame at a time; p50 and p99 of the iterations;
// - MarlixCpuPerFrameAt100Fps: process CPU time per frame with the cameras
//   free running at 100 fps, next to the same cameras and the kit stand-in
//   alone (a listener that takes up every frame), measured in the same run.
// Goal: the module adds under 1 ms of CPU per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "KvTrackingMarlix/GlimraOfMarlixes.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "Platform/Camera/CameraSimulator.h"
#include "Platform/Camera/Scene.h"
#include "Platform/MarkerKit/Kit.h"
#include "Platform/MarkerKit/Trackables.h"

namespace {

namespace kit = kivora::platform::MarkerKit;
namespace sc = kivora::platform::scene;
using kivora::platform::CameraSimulator;
using SteadyClock = std::chrono::steady_clock;

// Counts the batches (their statistics record) as they are queued.
class BatchSink : public mvr::VexalEventHandler {
public:
    void onEvent(const mvr::VexalEvent& event) override
    {
        const auto* e = dynamic_cast<const mvr::GlimraOfMarlixesEvent*>(&event);
        if (!e || e->getCode() != mvr::GLIMRA_EVENT_TRACKING_DATA)
            return;
        if (e->getRecord().messageId == uint32_t(mvr::TRACKING_RECORD_STATISTICS))
            ++batches;
        else if (e->getRecord().messageId == 403) // the start-up's last record
            ++setups;
    }
    std::atomic<long> batches{0};
    std::atomic<long> setups{0};
};

// An unset TMPDIR and an empty one both fall back to /tmp. configureStation writes this file; the
// tracking object's settings and TT_LoadCalibration read it, so they all have to get the path from
// here.
std::string calibrationPath()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/marlix-module-bench-cameras.yml";
}

// Resets the kit and the simulator before setting up the scene, so each benchmark phase starts
// from the same state. It also writes the calibration file, so it has to run before startModule or
// TT_LoadCalibration. False if the scene or the file is refused; the clock is then left unset.
bool configureStation(CameraSimulator::Clock clock)
{
    sc::Scene scene = sc::Scene::markerGroupStation();
    scene.targets.back().visible = false;
    kit::simulation::resetKit();
    CameraSimulator& sim = CameraSimulator::instance();
    sim.reset();
    if (!sim.configure(scene) || !sc::writeCalibration(calibrationPath(), scene.rig))
        return false;
    sim.setClock(clock);
    return true;
}

std::unique_ptr<mvr::GlimraOfMarlixes> startModule(BatchSink& sink)
{
    mvr::settings::Glimra settings;
    settings.setCalFile(calibrationPath());
    return std::make_unique<mvr::GlimraOfMarlixes>(nullptr, &sink, nullptr, nullptr, false, &settings,
                                                   0.1468f, 1);
}

// Waits until `done` holds, polling the sink's queue; false after 5 s.
template <typename Done> bool waitUntil(BatchSink& sink, Done done)
{
    const auto until = SteadyClock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (SteadyClock::now() > until)
            return false;
        // The result of the wait is not needed: the queue is drained after a signal and after 10
        // ms alike, and `done` is tested again before the deadline is.
        sink.getEventSignal().wait(10);
        sink.processEvents();
    }
    return true;
}

void MarlixFrameGroupToBatch(benchmark::State& state)
{
    if (!configureStation(CameraSimulator::Clock::Stepped)) {
        state.SkipWithError("no simulated station");
        return;
    }
    // Declared before the module, so that on an early return the module is destroyed first and its
    // pointer to the sink stays valid until then.
    BatchSink sink;
    auto module = startModule(sink);
    // The start-up has to be over before the first step, or its cost would fall into the first
    // iteration.
    if (!waitUntil(sink, [&] { return sink.setups > 0; })) {
        state.SkipWithError("no start-up");
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        // Read before the step, so that the batch this step causes is the one that ends the wait.
        const long before = sink.batches;
        const auto start = SteadyClock::now();
        // The step is inside the timed span, so the simulator's work in this call counts towards
        // the latency.
        CameraSimulator::instance().step();
        if (!waitUntil(sink, [&] { return sink.batches > before; })) {
            state.SkipWithError("no batch");
            break;
        }
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(seconds);
        us.push_back(seconds * 1e6);
    }
    module->quit();
    module.reset();
    kit::simulation::resetKit();
    CameraSimulator::instance().reset();
    // With no samples, size() - 1 below would wrap around and the indexing would run past the end.
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    // With 500 sorted samples p50 is index 250 and p99 is index 500 * 99 / 100 = 495.
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
BENCHMARK(MarlixFrameGroupToBatch)->UseManualTime()->Iterations(500);

// This clock sums the CPU time of all threads of the process, so the work of the simulator, the
// kit and the module is counted whichever thread does it.
double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

struct CpuRun {
    double cpuMsPerFrame = 0;
    double framesPerSecond = 0;
};

// Divides the CPU time by the frames counted over the same span: 100 ms of CPU over 200 frames
// gives 0.5 ms per frame. `frames` may do work of its own: the first call comes before the CPU
// clock is read and is left out, the second comes before the closing read and is included.
template <typename Frames> CpuRun measure(Frames frames, double seconds)
{
    const long f0 = frames();
    const double c0 = processCpuMs();
    const auto t0 = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long f1 = frames();
    const double c1 = processCpuMs();
    const double wall = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    CpuRun r;
    // Without a new frame the cost stays 0 instead of dividing by zero.
    if (f1 > f0)
        r.cpuMsPerFrame = (c1 - c0) / double(f1 - f0);
    // Uses the measured wall time, since sleep_for may sleep longer than asked.
    r.framesPerSecond = double(f1 - f0) / wall;
    return r;
}

// The kit alone: every frame it announces is taken up on a thread of its own.
class TakingListener : public kit::cTTAPIListener {
public:
    TakingListener()
        : m_thread([this] {
              std::unique_lock<std::mutex> lock(m_mutex);
              while (!m_stop) {
                  m_wake.wait(lock, [this] { return m_stop || m_pending; });
                  // Cleared before the frames are taken, so an announcement that arrives during
                  // the loop below sets it again and causes another pass. Several announcements
                  // may merge into one flag, which is why the loop goes on until the kit has no
                  // more frames to give.
                  m_pending = false;
                  // Unlocked while frames are taken, so TTAPIFrameAvailable does not have to wait
                  // for the kit calls to finish.
                  lock.unlock();
                  while (kit::TT_UpdateSingleFrame() == 0)
                      ++frames;
                  lock.lock();
              }
          })
    {
    }
    ~TakingListener() override
    {
        {
            // Set under the lock, so the change cannot slip in between the thread's test of the
            // flag and its going to sleep, where the wake-up would be lost.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void TTAPIFrameAvailable() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending = true;
        }
        m_wake.notify_one();
    }
    std::atomic<long> frames{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending = false;
    bool m_stop = false;
    // Declared last: members are initialised in this order, and the thread uses the mutex, the
    // condition variable and the flags as soon as it starts.
    std::thread m_thread;
};

void MarlixCpuPerFrameAt100Fps(benchmark::State& state)
{
    CpuRun baseline, tracked;
    for (auto _ : state) {
        if (!configureStation(CameraSimulator::Clock::FreeRunning) || kit::TT_Initialize() != 0 ||
            kit::TT_LoadCalibration(calibrationPath().c_str()) != 0) {
            state.SkipWithError("no simulated station");
            return;
        }
        {
            TakingListener listener;
            kit::TT_AttachListener(&listener);
            // Lets the free-running cameras settle; the tracked phase waits equally long, so
            // neither figure includes its start.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            baseline = measure([&] { return listener.frames.load(); }, 2.0);
            // Detached before the scope ends, while the listener still exists.
            kit::TT_DetachListener(&listener);
        }
        if (!configureStation(CameraSimulator::Clock::FreeRunning)) {
            state.SkipWithError("no simulated station");
            return;
        }
        BatchSink sink;
        auto module = startModule(sink);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tracked = measure(
            [&] {
                // The batch count moves only when the queue is processed, so it is drained here at
                // both ends of the span. Batches queued while settling are thus counted before the
                // span begins.
                sink.processEvents();
                return sink.batches.load();
            },
            2.0);
        module->quit();
        module.reset();
    }
    kit::simulation::resetKit();
    CameraSimulator::instance().reset();
    state.counters["baseline_cpu_ms_per_frame"] = baseline.cpuMsPerFrame;
    state.counters["tracking_cpu_ms_per_frame"] = tracked.cpuMsPerFrame;
    // Both phases carry the cost of the simulated cameras, so the difference leaves what tracking
    // and draining the sink add over the plain listener.
    state.counters["module_cpu_ms_per_frame"] = tracked.cpuMsPerFrame - baseline.cpuMsPerFrame;
    state.counters["fps"] = tracked.framesPerSecond;
}
// One iteration is enough: it already holds two phases of 0.3 s settling and 2 s measuring, about
// 4.6 s together.
BENCHMARK(MarlixCpuPerFrameAt100Fps)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
