// The marker-group module loaded by name and created through its factory, as
// the server does, on the stepped station: the records of its start-up and
// of every frame, its board requests, and its slots.
#include <atomic>
#include <thread>

#include "KvTrackingMarlix/MarlixRecords.h"
#include "MarlixModuleHost.h"
#include "MarlixTestScene.h"

namespace {

using namespace marlixmodule;
using namespace mvr::marlix;

// The ids are compared as whole lists, so a missing record, an extra one or a changed order fails
// the test.
TEST_F(MarlixModule, StartUpPostsTheCameraRecordsAndEveryFrameItsBatch)
{
    start();
    EXPECT_TRUE(log.contains("Glimra Ready..."));
    const std::vector<uint32_t> setup = dataIds();
    // Three records for each of the four cameras, numbered by hundreds: the first camera posts 101
    // to 103, the fourth 401 to 403.
    EXPECT_EQ(setup, (std::vector<uint32_t>{101, 102, 103, 201, 202, 203, 301, 302, 303, 401, 402, 403}));
    EXPECT_TRUE(tracking->HasTracker());
    EXPECT_TRUE(tracking->HasSecondaryInputDevice());
    EXPECT_EQ(tracking->GetCameraCount(), 4);
    EXPECT_FALSE(tracking->IsTrackingReady()) << "before the first cycle";

    // Drops the start-up records, so the next list holds the batch of one frame only.
    sink.clear();
    step();
    EXPECT_EQ(dataIds(), (std::vector<uint32_t>{103, 203, 303, 403, 0, 10, 1, 11, 2, 12, 21, 1010, 1000}));
    EXPECT_TRUE(tracking->IsTrackingReady());

    // The glasses pose, within 1 mm and half a degree of the mirrored truth.
    for (int i = 0; i < 3; ++i)
        step();
    const auto events = sink.events();
    // Searches from the end to get the newest glasses pose, since every step since the clear has
    // posted one.
    const auto pose = std::find_if(events.rbegin(), events.rend(), [](const kvtest::Posted& p) {
        return p.code == mvr::GLIMRA_EVENT_TRACKING_DATA && p.id == 1;
    });
    ASSERT_NE(pose, events.rend());
    const PoseRecord glasses = pose->as<PoseRecord>();
    // A half turn about the y axis, applied before the mount and the target's own motion.
    const cv::Matx33d modelFrame(-1, 0, 0, 0, 1, 0, 0, 0, -1);
    const sc::Pose mount = sc::markerGroupGlassesMount();
    // The path is evaluated at the time of the last frame. The target's position at any other
    // moment would not be what the pose was solved from.
    const sc::Pose p = scene.targets[sc::Scene::kGlassesTarget].path(sim.lastFrameTime());
    const auto truth = marlixtest::mirroredPose(p.R * mount.R * modelFrame, p.R * mount.t + p.t);
    // The matrix is stored row by row, four values to a row, so 3, 7 and 11 are its translation.
    for (int i : {3, 7, 11})
        EXPECT_NEAR(glasses.matrix[i], truth[static_cast<size_t>(i)], 1e-3) << i;
    cv::Matx33d R, T;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            R(r, c) = glasses.matrix[4 * r + c];
            T(r, c) = truth[static_cast<size_t>(4 * r + c)];
        }
    const cv::Matx33d d = R.t() * T;
    // The angle of the rotation left between the two: equal rotations give a trace of 3, a cosine
    // of 1 and an angle of 0. Rounding can push the cosine just past 1, where acos would return
    // NaN, hence the clamp.
    const double angle = std::acos(std::clamp((d(0, 0) + d(1, 1) + d(2, 2) - 1.0) / 2.0, -1.0, 1.0));
    EXPECT_LT(angle * 180.0 / M_PI, 0.5);
}

TEST_F(MarlixModule, BoardRequestsAndSlotsWithTheirAnswers)
{
    start();
    EXPECT_EQ(tracking->GetTrackingProviderId(), 0);
    EXPECT_FLOAT_EQ(tracking->GetStylusLengthMeters(), 0.1468f);
    // The ready line is logged at each setup, so an unchanged count shows that no setup ran.
    const int setups = log.countContaining("Glimra Ready...");
    tracking->SetStylusLengthMeters(0.1468f);
    EXPECT_EQ(log.countContaining("Glimra Ready..."), setups) << "the same length restarts nothing";

    // The prediction arrives in the server's frame, y the other way.
    mvr::StylusPrediction3DRecord prediction{};
    prediction.valid = 1;
    prediction.points[1] = 0.25f;
    prediction.points[4] = -0.5f;
    tracking->SetStylusPrediction3D(prediction);
    mvr::StylusPrediction3DRecord back{};
    tracking->GetStylusPrediction3D(back);
    EXPECT_EQ(back.points[1], -0.25f);
    EXPECT_EQ(back.points[4], 0.5f);

    // The record names camera 0 but is stored for camera 1, and reads back as camera 1: the index
    // argument decides, not the field.
    mvr::BlobGutterRecord gutter{0, 10, 20, 110, 220};
    EXPECT_TRUE(tracking->SetBlobGutter(1, gutter));
    mvr::BlobGutterRecord read{};
    EXPECT_TRUE(tracking->GetBlobGutter(1, read));
    EXPECT_EQ(read.camera, 1);
    EXPECT_EQ(read.right, 110);
    // Index 7 lies beyond the four cameras and is refused.
    EXPECT_FALSE(tracking->SetBlobGutter(7, gutter));

    // A failing start-up asks for a board reset; a recovery reports itself.
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::CameraCount, 3);
    // The forced count is lifted right after this call, so the test relies on the recovery having
    // read it by the time the call returns.
    tracking->AttemptRecovery();
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::CameraCount, 0);
    EXPECT_TRUE(kvtest::waitFor([&] { return sink.count(mvr::GLIMRA_EVENT_HAMMER_LITTLE) == 1; }));
    tracking->AttemptRecovery();
    // The sink is not cleared in this test, so the 2 is the total since start-up.
    EXPECT_TRUE(kvtest::waitFor([&] { return sink.count(mvr::GLIMRA_EVENT_TRACKING_RECOVERED) == 2; }));
    step();
}

// Conversions on one thread and recoveries on another must not block each other for good. A
// deadlock would show as a join that does not return.
TEST_F(MarlixModule, ConversionsDuringRecoveriesComplete)
{
    start();
    const std::string xml = saveWand();
    mvr::TrackableConversionRecord request{};
    request.direction = 1;
    std::snprintf(request.path, sizeof request.path, "%s", xml.c_str());
    // This thread is busy with recoveries and cannot step frames, so the simulator has to produce
    // them by itself.
    sim.setClock(CameraSimulator::Clock::FreeRunning, 1.0);
    std::atomic<int> converted{0};
    std::thread converter([&] {
        for (int i = 0; i < 10; ++i)
            if (tracking->ConvertTrackable_XmlToMarlix(request) == 0)
                ++converted;
    });
    for (int i = 0; i < 10; ++i)
        tracking->AttemptRecovery();
    converter.join();
    // Read after the join, when the converter can add nothing more. Each of its ten calls must
    // have returned 0.
    EXPECT_EQ(converted, 10);
    sim.setClock(CameraSimulator::Clock::Stepped);
}

} // namespace
