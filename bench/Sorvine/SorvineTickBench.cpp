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
//
// The window's panels and pages are real windows (on an X server): with
// them each tick also refreshes the panels (the three targets' poses and
// markers, buttons, LED, motor, slider, display options), and the
// SorvineStatsTick, SorvineTimingTick and SorvineKalmanTick runs add the
// focused page's update. The views (the LED's patches among them) are not
// drawn; the Stats page's alive views are, as its update draws them.
#include "BenchServer.h"
#include "SampleStylus.h"
#include "KvCameraViewCore/CameraOverlay.h"
#include "KvClientBase/ServerServiceControl.h"
#include "KvClientBase/VexalClient.h"
#include "KvSorvine/Pages/ConsolePanels.h"
#include "KvSorvine/Pages/InfoPages.h"
#include "KvSorvine/Pages/KalmanData.h"
#include "KvSorvine/Pages/StatsPage.h"
#include "KvSorvine/SorvineOverlay.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/TrackingRecords.h"

#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/frame.h>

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
        // The three targets' poses and markers (the stylus's reach the
        // stylus state).
        for (int target = 0; target < 3; ++target) {
            TrackingPoseRecord pose{};
            pose.pose[0] = pose.pose[5] = pose.pose[10] = pose.pose[15] = 1.0f;
            pose.pose[3] = 0.01f * float(m_frame % 10);
            post(trackingPoseRecordId(target), &pose, sizeof pose);
            TrackingMarkersRecord markers{};
            post(trackingMarkersRecordId(target), &markers, sizeof markers);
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
    std::unique_ptr<SampleStylus> stylus = makeSampleStylus();
    benchsupport::ReadyTracking tracking;
    benchsupport::BenchServer server{stylus->state(), tracking};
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

// A host for the pages without the window: nothing enlarged, graphics on,
// a scene view the target panels draw into.
class BenchHost : public sorvine::SorvinePageHost {
public:
    bool& pageUpdateFlag() override { return m_update; }
    bool isMaximised() const override { return false; }
    void SetCameraImagerValue(int, int, double) override {}
    void SetBlobGutterValue(int, int, double) override {}
    void stopCycleTimer() override {}
    void startCycleTimer() override {}
    bool IsDrawGraphicsOn() const override { return true; }
    sorvine::DisplayOptions& displayOptions() override { return m_options; }
    void setImagesOption(bool) override {}
    graphics::OpenGlCtrl* sceneView() override { return scene.get(); }
    void pageDestroyed(int) override {}
    std::unique_ptr<graphics::OpenGlCtrl> scene;

private:
    bool m_update = false;
    sorvine::DisplayOptions m_options{false, false, true, false};
};

void pump()
{
    for (int i = 0; i < 20; ++i) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
    }
}

// The window's panels and the three focused pages, on a frame of their own.
struct ConsolePages {
    enum class Focus { None, Stats, Timing, Kalman };

    explicit ConsolePages(Console& console) : m_console(console)
    {
        VexalClient* client = console.client.get();
        frame = new wxFrame(nullptr, wxID_ANY, "SorvineTickBench", wxDefaultPosition, wxSize(1400, 900));
        host.scene = std::make_unique<graphics::OpenGlCtrl>(graphics::OpenGlCtrl::Perspective3D, true);
        host.scene->Create({0, 0, 320, 240}, frame);
        host.scene->ChangeImageParams(640, 480, false, graphics::OpenGlCtrl::Grey8);
        for (int target = 0; target < 3; ++target)
            trackables[size_t(target)] = new sorvine::TrackableData(frame, &host, client, target);
        buttons = new sorvine::ButtonsData(frame, &host, client);
        led = new sorvine::LedData(frame, &host, client);
        motor = new sorvine::MotorData(frame, &host, client);
        slider = new sorvine::SliderData(frame, &host, client);
        options = new sorvine::DisplayOptionsData(frame, &host, client);
        stats = new sorvine::FennaStats(frame, &host, client);
        timing = new sorvine::TimingData(frame, &host, client);
        kalman = new sorvine::KalmanData(frame, &host, client);
        kalman->OnInitDialog();
        frame->Show();
        pump();
        // Set up as the window attaches them; no event handlers (the bench
        // sends no events).
        for (sorvine::TrackableData* trackable : trackables)
            trackable->OnPageAttach();
        led->OnPageAttach();
        motor->OnPageAttach();
        stats->createViews();
        pump();
    }
    ~ConsolePages()
    {
        host.scene.reset();
        frame->Destroy();
        pump();
    }

    // The panels' refresh in the window's order, then the focused page.
    void tick(Focus focus)
    {
        const double now = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
        switch (focus) {
        case Focus::Stats:
            stats->update(m_console.station, system, lcd, stylusSerial);
            break;
        case Focus::Timing:
            timing->update(30, 100.0, status);
            break;
        case Focus::Kalman: {
            const auto stylus = m_console.slots.at(0).lower_bound(0);
            kalman->update(stylus != m_console.slots.at(0).end() ? stylus->second.pose->bytes : nullptr);
            break;
        }
        case Focus::None:
            break;
        }
        for (int target : {1, 0, 2}) {
            auto slot = m_console.slots.find(target);
            if (slot == m_console.slots.end())
                continue;
            auto entry = slot->second.lower_bound(0);
            if (entry == slot->second.end())
                continue;
            const bool refreshed = trackables[size_t(target)]->refresh(entry->second, now);
            if (target == 0 && refreshed)
                buttons->refresh(entry->second.pose->bytes);
        }
        led->refresh();
        motor->refresh();
        slider->refresh();
        options->show();
        // The window clears what the panels drew before its next tick.
        host.scene->ClearDrawableObjects();
        led->clearPatches();
    }

    Console& m_console;
    BenchHost host;
    wxFrame* frame = nullptr;
    std::array<sorvine::TrackableData*, 3> trackables{};
    sorvine::ButtonsData* buttons = nullptr;
    sorvine::LedData* led = nullptr;
    sorvine::MotorData* motor = nullptr;
    sorvine::SliderData* slider = nullptr;
    sorvine::DisplayOptionsData* options = nullptr;
    sorvine::FennaStats* stats = nullptr;
    sorvine::TimingData* timing = nullptr;
    sorvine::KalmanData* kalman = nullptr;
    alignas(8) uint8_t system[kSerialNumberRecordSize] = {};
    alignas(8) uint8_t lcd[kSerialNumberRecordSize] = {};
    alignas(8) uint8_t stylusSerial[kSerialNumberRecordSize] = {};
    ServerStatusRecord status{};
};

void percentiles(benchmark::State& state, std::vector<double>& ticks)
{
    std::sort(ticks.begin(), ticks.end());
    if (!ticks.empty()) {
        state.counters["p50_ns"] = ticks[ticks.size() / 2];
        state.counters["p99_ns"] = ticks[std::min(ticks.size() - 1, ticks.size() * 99 / 100)];
    }
}

// One console and one set of pages for every run (the server's port is
// the product's).
std::unique_ptr<Console> g_console;
std::unique_ptr<ConsolePages> g_pages;
bool g_startFailed = false;

Console* console()
{
    if (!g_console && !g_startFailed) {
        g_console = std::make_unique<Console>();
        if (!g_console->start()) {
            g_console.reset();
            g_startFailed = true;
        }
    }
    return g_console.get();
}

void SorvineTick(benchmark::State& state)
{
    Console* c = console();
    if (!c) {
        state.SkipWithError("the console's client did not start");
        return;
    }
    std::vector<double> ticks;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(c->tick());
        const auto end = std::chrono::steady_clock::now();
        ticks.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    percentiles(state, ticks);
}
BENCHMARK(SorvineTick)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The tick with the panels and, but for the first, a focused page.
void tickWithPages(benchmark::State& state, ConsolePages::Focus focus)
{
    Console* c = console();
    if (!c) {
        state.SkipWithError("the console's client did not start");
        return;
    }
    if (!g_pages)
        g_pages = std::make_unique<ConsolePages>(*c);
    std::vector<double> ticks;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(c->tick());
        g_pages->tick(focus);
        const auto end = std::chrono::steady_clock::now();
        ticks.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        // Queued window events (none expected) are not the tick's.
        wxTheApp->ProcessPendingEvents();
    }
    percentiles(state, ticks);
}
void SorvinePanelsTick(benchmark::State& state)
{
    tickWithPages(state, ConsolePages::Focus::None);
}
void SorvineStatsTick(benchmark::State& state)
{
    tickWithPages(state, ConsolePages::Focus::Stats);
}
void SorvineTimingTick(benchmark::State& state)
{
    tickWithPages(state, ConsolePages::Focus::Timing);
}
void SorvineKalmanTick(benchmark::State& state)
{
    tickWithPages(state, ConsolePages::Focus::Kalman);
}
BENCHMARK(SorvinePanelsTick)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SorvineStatsTick)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SorvineTimingTick)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SorvineKalmanTick)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_pages.reset();
    g_console.reset();
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}
