// A calibration made on the grid rig is the calibration the tracking runs
// with: the world step's complete file, handed to the camera tracking module
// as the server does, tracks the glasses of the moving scene.
#include "KvVexalBase/ITracking.h"

#include "Internal/Reporting/Logger.h"
#include "GridRig.h"
#include "PoseChecks.h"
#include "TrackingTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstdio>
#include <filesystem>

using kivora::platform::CameraSimulator;
namespace scene = kivora::platform::scene;

namespace {

// The fixture for a run in two parts: calibrate() makes the file on the grid rig in this process,
// then the test hands it to the tracking module that SetUp loaded. The camera simulator is a
// single shared instance, so it is reset both before and after.
class CalibratedTracking : public ::testing::Test {
protected:
    CameraSimulator& sim = CameraSimulator::instance();
    kvtest::TempDir dir;
    void* module = nullptr;

    void SetUp() override
    {
        sim.reset();
        sim.setClock(CameraSimulator::Clock::Stepped);
        const std::string path = std::string(kvtest::binDir()) + "/kvTrackingTrevane64.so";
        // RTLD_NOW resolves the module's symbols here, so a missing one fails with dlerror's text
        // and not at a later call. RTLD_LOCAL keeps them out of the global scope, so the test gets
        // the entry points with dlsym on this handle.
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
    }
    void TearDown() override
    {
        sim.setClock(CameraSimulator::Clock::Stepped);
        sim.reset();
    }

    // The four steps on the grid rig, as an operator does them; returns the
    // world step's complete file.
    std::string calibrate()
    {
        kvtest::GridRig rig;
        // An ASSERT_ macro needs a void function and this one returns a string, so failures are
        // only recorded and the steps go on. The empty string is what stops the caller.
        EXPECT_TRUE(sim.configure(rig.station));
        sim.setClock(CameraSimulator::Clock::Stepped);
        Trevane::CompleteRuntimeParams params;
        params.Startup().IntrinsicCalibrationDirectory() = dir.path();
        params.Startup().ExtrinsicCalibrationDirectory() = dir.path();
        params.Startup().WorldCalibrationDirectory() = dir.path();
        Trevane::SceneProcessing sp(nullptr, {0.0, 8.0});
        if (!sp.Initialize(params, nullptr))
            return {};
        auto frames = [&](int n) {
            for (int i = 0; i < n; ++i)
                kvtest::stepOneFrame(sp);
        };
        rig.showIntrinsicViews(frames);
        // The mode is awaited before the next step's targets are shown, so that they meet the step
        // they are meant for.
        EXPECT_TRUE(kvtest::waitFor([&] { return sp.Mode() == Trevane::ActiveModeExtrinsic; }));
        rig.showExtrinsicViews(sp, frames);
        sp.SetManualCalibrationEnabled(true);
        EXPECT_TRUE(kvtest::waitFor([&] { return sp.Mode() == Trevane::ActiveModeWorld; }));
        // The fixture pose is worked out from the parameters read back after the extrinsic step,
        // not from the params passed in above. It has to be on show for some frames before the
        // manual solve is requested.
        rig.fixture.set(rig.fixturePose(sp.GetCompleteRuntimeParams().Startup()));
        frames(3);
        sp.RequestManualCalibration();
        frames(1);
        EXPECT_TRUE(kvtest::waitFor([&] { return sp.Mode() == Trevane::ActiveModeRunning; }));
        sp.Stop();
        return sp.GetWorldSolved() ? dir.path() + "/" + sp.FormFileName(2) : std::string();
    }
};

TEST_F(CalibratedTracking, TheWorldStepsFileTracksTheGlassesWithinAMillimetreAndHalfADegree)
{
    const std::string file = calibrate();
    ASSERT_FALSE(file.empty());

    // The server hands the module a copy, which the module deletes.
    const std::string copy = dir.path() + "/CameraCal0001.cal";
    std::filesystem::copy_file(file, copy);
    // The scene changes but the calibration does not, so the limits below can hold only if the
    // cameras stand as they did on the grid rig.
    ASSERT_TRUE(sim.configure(scene::Scene::displayStation()));
    sim.setClock(CameraSimulator::Clock::Stepped);
    auto create = reinterpret_cast<mvr::CreateKvTrackingFunction>(dlsym(module, "Create_KvTracking"));
    auto destroy = reinterpret_cast<mvr::DestroyKvTrackingFunction>(dlsym(module, "Destroy_KvTracking"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(destroy, nullptr);
    kvtest::TestSink sink;
    mvr::settings::Glimra settings;
    settings.setCalFile(copy);
    mvr::ITracking* tracking =
        create(kivora::Logger::getInstance(), &sink, nullptr, nullptr, false, &settings, 0.16f, 1);
    ASSERT_NE(tracking, nullptr);
    ASSERT_TRUE(kvtest::waitFor([&] { return tracking->isRunning(); }));
    bool valid = false;
    std::string pending;
    tracking->GetCalibrationFileStatus(valid, pending);
    EXPECT_TRUE(valid);

    const scene::Scene station = sim.currentScene();
    double worstMm = 0, worstDeg = 0;
    int tracked = 0;
    for (int frame = 0; frame < 100; ++frame) {
        // The statistics record marks the end of a round: the pose is looked for only once a new
        // one has arrived, so the pose must be posted before it.
        const int before = sink.count(mvr::GLIMRA_EVENT_TRACKING_DATA, mvr::TRACKING_RECORD_STATISTICS);
        sim.step();
        ASSERT_TRUE(kvtest::waitFor([&] {
            return sink.count(mvr::GLIMRA_EVENT_TRACKING_DATA, mvr::TRACKING_RECORD_STATISTICS) > before;
        }));
        // The round's glasses pose: the last one posted.
        const auto events = sink.events();
        // This points into the local events copy, so clearing the sink does not touch it.
        const kvtest::Posted* pose = nullptr;
        for (const auto& p : events)
            if (p.code == mvr::GLIMRA_EVENT_TRACKING_DATA && p.id == uint32_t(mvr::trackingPoseRecordId(1)))
                pose = &p;
        ASSERT_NE(pose, nullptr);
        const auto glasses = pose->as<mvr::TrackingPoseRecord>();
        // The glasses move, so the true pose is taken at the frame's own time; another time would
        // count their motion as error.
        const scene::Pose truth = station.targets[0].path(sim.lastFrameTime());
        // The record holds a 3x4 matrix row by row: elements 4, 5 and 6 are the second row's
        // rotation and 7 is its translation.
        const cv::Vec3d position(glasses.pose[3], glasses.pose[7], glasses.pose[11]);
        const cv::Matx33d R(glasses.pose[0], glasses.pose[1], glasses.pose[2], glasses.pose[4], glasses.pose[5],
                            glasses.pose[6], glasses.pose[8], glasses.pose[9], glasses.pose[10]);
        // Both positions are in metres, so a distance of 0.0004 becomes 0.4 mm.
        worstMm = std::max(worstMm, 1000.0 * cv::norm(position - kvtest::recordFrame(truth.t)));
        worstDeg = std::max(worstDeg, kvtest::angleBetween(R, kvtest::recordFrame(truth.R)));
        tracked += glasses.confidence > 0.f;
        // Without this, a later round that posts no pose would find the old one.
        sink.clear();
    }
    // Position and turn on every frame.
    EXPECT_EQ(tracked, 100);
    // The limits apply to the worst frame, so a single bad one fails the test.
    EXPECT_LT(worstMm, 1.0);
    EXPECT_LT(worstDeg, 0.5);
    std::printf("worst frame: %.3f mm, %.3f deg\n", worstMm, worstDeg);
    tracking->quit();
    // destroy takes the pointer's address and sets it to null.
    destroy(&tracking);
    EXPECT_EQ(tracking, nullptr);
}

} // namespace
