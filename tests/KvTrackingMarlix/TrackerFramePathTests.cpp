// The whole frame path in process: callbacks attached by the engine's
// start-up, four cameras, the kit stepped, every frame solved; and the
// thread exit while the cameras run free.
#include <thread>

#include "LogCapture.h"
#include "MarlixTestScene.h"
#include "TrackerStation.h"

using namespace marlixstation;
using namespace mvr::marlix;

namespace {

class FramePath : public Station {
protected:
    void start()
    {
        // The last target is hidden before the kit starts, so it adds no blobs to the frames.
        sc::Scene s = sc::Scene::markerGroupStation();
        s.targets.back().visible = false; // the clutter
        startKit(s);
        startTracker(false, 1);
    }
    // Computes the glasses pose the tracker should report for the latest simulated frame. The
    // model frame is turned half a turn about Y into the mount, then carried along the target's
    // path; mirroredPose finally flips y. The time is that of the last frame, so call it before
    // stepping again.
    std::array<float, 16> glassesTruth() const
    {
        const cv::Matx33d modelFrame(-1, 0, 0, 0, 1, 0, 0, 0, -1);
        const sc::Pose mount = sc::markerGroupGlassesMount();
        const sc::Target& g = scene.targets[sc::Scene::kGlassesTarget];
        const sc::Pose p = g.path(sim.lastFrameTime());
        return marlixtest::mirroredPose(p.R * mount.R * modelFrame, p.R * mount.t + p.t);
    }
    void expectGlassesAtTruth()
    {
        const PoseRecord pose = tracker->GetPoseRecord(kTrackableGlasses);
        const auto truth = glassesTruth();
        EXPECT_GT(pose.quality, 0.0f);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(pose.matrix[i], truth[static_cast<size_t>(i)], 1e-4) << i;
    }
};

TEST_F(FramePath, EveryFrameIsSolvedAndTheStylusPredictionLeavesTheKitOnlyTheStylus)
{
    start();
    for (int i = 0; i < 200; ++i) {
        step();
        // One worker call per step, each of which must solve its frame; a skipped frame stops the
        // test at its index.
        ASSERT_EQ(tracker->ThreadWorker(), 1) << i;
    }
    expectGlassesAtTruth();
    EXPECT_GE(tracker->GetStatistics().counters[kTrackableGlasses][0][1], 200);
    EXPECT_EQ(tracker->GetStatistics().cameraCount, 4);

    const sc::Target& pen = scene.targets[sc::Scene::kStylusTarget];
    // World positions of the stylus markers at time 0, used both as the prediction and as the
    // expected result.
    const cv::Vec3d a = pen.path(0).apply(pen.markers[0]), b = pen.path(0).apply(pen.markers[1]);
    mvr::StylusPrediction3DRecord prediction{};
    prediction.valid = 1;
    // The record holds the first point in elements 0 to 2 and the second in 3 to 5.
    for (int i = 0; i < 3; ++i) {
        prediction.points[i] = static_cast<float>(a[i]);
        prediction.points[3 + i] = static_cast<float>(b[i]);
    }
    tracker->SetStylusPrediction(prediction);
    for (int i = 0; i < 3; ++i) {
        step();
        ASSERT_EQ(tracker->ThreadWorker(), 1);
    }
    // With the prediction set, the kit gets two markers only. Their order is not assumed, so each
    // is compared with the nearer of the two points.
    ASSERT_EQ(kit::TT_FrameMarkerCount(), 2);
    for (int j = 0; j < 2; ++j) {
        const cv::Vec3d m(kit::TT_FrameMarkerX(j), kit::TT_FrameMarkerY(j), kit::TT_FrameMarkerZ(j));
        EXPECT_LT(std::min(cv::norm(m - a), cv::norm(m - b)), 1e-4) << j;
    }
    expectGlassesAtTruth();
    EXPECT_TRUE(kit::TT_IsTrackableTracked(0));
}

TEST_F(FramePath, ThreadExitWithFreeRunningCamerasLeavesNoCallbackRunning)
{
    start();
    kivora::Event* event = tracker->ThreadSetup();
    ASSERT_NE(event, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::thread worker([&] {
        while (!stop) {
            // The wait is bounded so that the loop looks at the stop flag even when no frame
            // arrives.
            if (!event->wait(20))
                continue;
            std::lock_guard<std::recursive_mutex> frame(tracker->frameLock());
            if (tracker->ThreadWorker() == 1)
                ++cycles;
        }
    });
    sim.setClock(CameraSimulator::Clock::FreeRunning, 1.0);
    const bool ran = kvtest::waitFor([&] { return cycles >= 5; });
    // Join before any assertion can return early: destroying a joinable std::thread terminates the
    // program.
    stop = true;
    worker.join();
    ASSERT_TRUE(ran);
    kvtest::LogCapture log;
    // The callbacks keep arriving while the engine goes down.
    EXPECT_EQ(tracker->ThreadExit(), 0);
    EXPECT_TRUE(log.contains("Marlix Shutdown performed successfully"));
    EXPECT_EQ(tracker->module(2), nullptr);
    EXPECT_EQ(tracker->solutionTest(), nullptr);
    // After the exit a late camera callback finds nothing to signal. The cameras are still running
    // free when the tracker is destroyed.
    EXPECT_FALSE(tracker->SignalNewFrame());
    tracker.reset();
}

} // namespace
