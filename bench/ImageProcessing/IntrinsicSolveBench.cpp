// One camera's intrinsic solve in the scene processing, from 20 and from 50
// views of the intrinsic grid: the views are the camera's raw calibration
// data, and the time runs from the frame after the last view to the solved
// state. Baseline: cv::calibrateCamera on the same point sets, in the same
// run. Goal: 20 views under 2 s.
#include "Platform/Camera/CameraSimulator.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using kivora::platform::CameraSimulator;
namespace scene = kivora::platform::scene;

namespace {

// The camera's distorted image of the grid in front of it, at a spread of
// distances and tilts, with a little pixel noise.
std::vector<std::vector<cv::Point2f>> gridViews(const scene::CameraModel& cam, const Trevane::StartupParams& s,
                                                int count)
{
    // Marker positions in the grid's own plane, z = 0, row by row. OpenCvCalibrateCamera builds
    // its object points in the same order, which is what pairs point i of a view with its marker.
    const cv::Size board = s.IntrinsicBoard();
    std::vector<cv::Vec3d> markers;
    for (int r = 0; r < board.height; ++r)
        for (int c = 0; c < board.width; ++c)
            markers.push_back({c * s.IntrinsicPitch(), r * s.IntrinsicPitch(), 0.0});
    cv::Vec3d middle(0, 0, 0);
    for (const auto& m : markers)
        middle += m;
    middle *= 1.0 / double(markers.size());
    // With a fixed seed, both benchmarks get the same views for the same count, and the 20 views
    // are the first 20 of the 50.
    cv::RNG rng(42);
    std::vector<std::vector<cv::Point2f>> views;
    // Random poses are drawn until enough of them show the whole grid. If the attempts run out,
    // fewer than count views come back, which IntrinsicSolve detects by comparing the size.
    for (int attempt = 0; attempt < 100000 && int(views.size()) < count; ++attempt) {
        const cv::Vec3d centre(rng.uniform(-0.08, 0.08), rng.uniform(-0.06, 0.06), rng.uniform(0.34, 0.55));
        const cv::Matx33d R = scene::rotationXYZ(rng.uniform(-0.45, 0.45), rng.uniform(-0.45, 0.45),
                                                 rng.uniform(-0.3, 0.3));
        // Chosen so that R * middle + t equals centre: the grid tilts about its own middle, and
        // the tilt does not move it away from the drawn position.
        const cv::Vec3d t = centre - R * middle; // camera frame
        std::vector<cv::Point2f> view;
        bool inside = true;
        for (const auto& m : markers) {
            // project takes a world point, so the camera-frame point is taken back through the
            // inverse of the camera's pose; the transpose of a rotation is its inverse.
            const cv::Vec3d world = cam.R.t() * (R * m + t - cam.t);
            cv::Point2d px;
            // One marker within 8 pixels of the border drops the whole view, so each view kept has
            // the full number of markers. The noise of 0.1 pixel is added after this test and is
            // small against the margin.
            if (!cam.project(world, px) || px.x < 8 || px.y < 8 || px.x > cam.width - 9 || px.y > cam.height - 9) {
                inside = false;
                break;
            }
            view.emplace_back(float(px.x + rng.gaussian(0.1)), float(px.y + rng.gaussian(0.1)));
        }
        if (inside)
            views.push_back(std::move(view));
    }
    return views;
}

// The raw calibration data file with these views of one camera.
bool writeRawData(const std::string& path, int serial, const std::vector<std::vector<cv::Point2f>>& views)
{
    // The payload is built first because the file header in front of it carries its length and
    // checksum.
    std::vector<uint8_t> payload;
    // Writes the lowest byte first whatever the host's byte order: 1 becomes 01 00 00 00.
    auto u32 = [](std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    u32(payload, 1);
    u32(payload, uint32_t(serial));
    u32(payload, uint32_t(views.size()));
    for (const auto& v : views) {
        u32(payload, uint32_t(v.size()));
        for (const auto& p : v) {
            uint32_t x, y;
            // Copies the float's bits without converting the value: 1.0f is stored as 0x3F800000,
            // not as the integer 1.
            std::memcpy(&x, &p.x, 4);
            std::memcpy(&y, &p.y, 4);
            u32(payload, x);
            u32(payload, y);
        }
    }
    u32(payload, 0); // no extrinsic image sets
    // Table for the common reflected CRC-32, as used by zip. The register starts with all bits set
    // and is inverted once more when it goes into the header; the checksum covers the payload
    // only.
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : payload)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    std::vector<uint8_t> file = {'K', 'V', 'R', 'A', 'W', 'C', 'A', 'L'};
    u32(file, 1);
    u32(file, uint32_t(payload.size()));
    u32(file, crc ^ 0xFFFFFFFFu);
    file.insert(file.end(), payload.begin(), payload.end());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return bool(out);
}

std::string tempFolder()
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array. The result
    // is copied into the returned string before the array goes away.
    char folder[] = "/tmp/kvbench-XXXXXX";
    return mkdtemp(folder) ? folder : "";
}

void IntrinsicSolve(benchmark::State& state)
{
    CameraSimulator& sim = CameraSimulator::instance();
    sim.reset();
    // The simulator is stepped by hand, so the timed part below can begin with its own call to
    // step.
    sim.setClock(CameraSimulator::Clock::Stepped);
    const scene::CameraModel cam = *sim.currentScene().rig.byAcquisitionIndex(0);
    const Trevane::StartupParams startup;
    const auto views = gridViews(cam, startup, int(state.range(0)));
    const std::string folder = tempFolder();
    const std::string raw = folder + "/raw.dat";
    if (int(views.size()) != state.range(0) || !writeRawData(raw, cam.serial, views)) {
        state.SkipWithError("the views could not be made");
        return;
    }
    for (auto _ : state) {
        // A new object for each iteration makes every solve start from the raw views instead of
        // from an already solved state.
        Trevane::SceneProcessing sp(nullptr);
        Trevane::CompleteRuntimeParams params;
        params.Startup().IntrinsicCalibrationDirectory() = folder;
        params.Startup().ExtrinsicCalibrationDirectory() = folder;
        params.Startup().WorldCalibrationDirectory() = folder;
        if (!sp.LoadRawCameraCalibrationData(raw) || !sp.Initialize(params, nullptr)) {
            state.SkipWithError("the scene processing did not start");
            break;
        }
        Trevane::ImageProcessing* ip = sp.GetImageProcessing(0);
        // Loading and initialising are done by now and stay out of the measured time, as does Stop
        // below.
        const auto start = std::chrono::steady_clock::now();
        sim.step();
        // Polling adds about 200 microseconds at most plus scheduling delay, little beside a solve
        // measured in seconds. The 60 second limit keeps a solve that never finishes from hanging
        // the run.
        while (!ip->GetIntrinsicSolved() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // The loop ends on success or on the time limit; asking again tells the two apart.
        if (!ip->GetIntrinsicSolved()) {
            state.SkipWithError("not solved");
            break;
        }
        sp.Stop();
    }
    std::filesystem::remove_all(folder);
    // The simulator is a single shared instance, so its stepped clock should not carry over to
    // whatever runs next.
    sim.reset();
}

void OpenCvCalibrateCamera(benchmark::State& state)
{
    CameraSimulator& sim = CameraSimulator::instance();
    sim.reset();
    const scene::CameraModel cam = *sim.currentScene().rig.byAcquisitionIndex(0);
    const Trevane::StartupParams startup;
    const auto views = gridViews(cam, startup, int(state.range(0)));
    std::vector<cv::Point3f> object;
    for (int r = 0; r < startup.IntrinsicBoard().height; ++r)
        for (int c = 0; c < startup.IntrinsicBoard().width; ++c)
            object.emplace_back(float(c * startup.IntrinsicPitch()), float(r * startup.IntrinsicPitch()), 0.f);
    // calibrateCamera expects one list of object points per view, even though the grid is the same
    // in all of them.
    const std::vector<std::vector<cv::Point3f>> objects(views.size(), object);
    for (auto _ : state) {
        // K and D start empty and no initial guess is passed, so OpenCV estimates its own starting
        // point each time. CALIB_FIX_K3 then leaves the third radial coefficient at zero.
        cv::Mat K, D;
        std::vector<cv::Mat> rvecs, tvecs;
        benchmark::DoNotOptimize(cv::calibrateCamera(objects, views, cv::Size(cam.width, cam.height), K, D, rvecs,
                                                     tvecs, cv::CALIB_FIX_K3));
    }
}

// Manual time makes the reported figure the one passed to SetIterationTime; the baseline needs
// none, since its loop body is just the solve.
BENCHMARK(IntrinsicSolve)->Arg(20)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OpenCvCalibrateCamera)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
