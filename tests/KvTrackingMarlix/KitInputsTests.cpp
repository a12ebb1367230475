// The solvers fed by the marker-tracking kit over the simulated
// marker-group station: the adapters' frames, poses and blobs against the
// scene's truth.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvTrackingMarlix/CameraMarker.h"
#include "KvTrackingMarlix/CameraStores.h"
#include "KvTrackingMarlix/GlassesPatternFinder.h"
#include "KvTrackingMarlix/GlassesSolver.h"
#include "KvTrackingMarlix/KitInputs.h"
#include "KvTrackingMarlix/KitTrackableSolvers.h"
#include "MarlixTestScene.h"
#include "Platform/Camera/CameraSimulator.h"
#include "Platform/MarkerKit/Kit.h"
#include "Platform/MarkerKit/Trackables.h"
#include "TestSupport.h"

using namespace marlixtest;
namespace kit = kivora::platform::MarkerKit;
namespace sc = kivora::platform::scene;
using kivora::platform::CameraSimulator;

namespace {

// Runs the simulated cameras through the marker-tracking kit and compares what the adapters and
// solvers make of the result with the scene's known poses. A test calls start first, then adds
// trackables or attaches camera modules, steps the simulator and updates the kit, and only then
// reads frames or truth. The simulator is a shared instance and the kit is driven by free
// functions, so both are reset before and after a test to keep one scene from leaking into the
// next.
class KitInputs : public ::testing::Test {
protected:
    CameraSimulator& sim = CameraSimulator::instance();
    kvtest::TempDir dir;
    sc::Scene scene;
    MarkerKitCameraGeometry geometry;

    void start(const sc::Scene& s)
    {
        // The scene is kept as a member because addTrackable and truth read its targets long after
        // start has returned.
        scene = s;
        kit::simulation::resetKit();
        sim.reset();
        ASSERT_TRUE(sim.configure(scene));
        // With the stepped clock the tests advance time themselves through sim.step, so the frame
        // the kit processes and the time truth uses belong together.
        sim.setClock(CameraSimulator::Clock::Stepped);
        ASSERT_EQ(kit::TT_Initialize(), 0);
        const std::string path = dir.file("cameras.yml");
        // The calibration comes from the same rig the simulator was configured with. Rays from any
        // other rig would miss the simulated markers.
        ASSERT_TRUE(sc::writeCalibration(path, scene.rig));
        ASSERT_EQ(kit::TT_LoadCalibration(path.c_str()), 0);
    }
    void TearDown() override
    {
        kit::simulation::resetKit();
        sim.reset();
    }
    sc::Pose truth(int target) const
    {
        // The path is evaluated at the time of the last frame, so this is meaningful only after
        // sim.step, and a further step changes the answer.
        return scene.targets[static_cast<size_t>(target)].path(sim.lastFrameTime());
    }
    // Registers one scene target with the kit and returns its index in the kit's list, which is
    // what readKitFrame takes, not the id passed in. The markers are flattened to x, y, z triples,
    // so four markers become 12 floats and count is 4.
    int addTrackable(int target, int id)
    {
        std::vector<float> xyz;
        for (const cv::Vec3d& m : scene.targets[static_cast<size_t>(target)].markers)
            for (int i = 0; i < 3; ++i)
                xyz.push_back(static_cast<float>(m[i]));
        const int count = static_cast<int>(xyz.size() / 3);
        EXPECT_EQ(kit::TT_CreateTrackable("target", id, count, xyz.data()), 0);
        // The new trackable is taken to be the last in the list: after the first one is created
        // the count is 1 and the index 0.
        const int index = kit::TT_TrackableCount() - 1;
        kit::cTrackableSettings settings;
        EXPECT_EQ(kit::TT_TrackableSettings(index, settings), 0);
        // The minimum is the full marker count, so the kit is asked for the whole target and not a
        // part of it.
        settings.MinimumMarkerCount = count;
        settings.MaxMarkerDeflection = 0.002f;
        EXPECT_EQ(kit::TT_SetTrackableSettings(index, settings), 0);
        return index;
    }
};

// What the camera module of one kit camera makes of its frame: every blob
// as a camera marker, and the glasses roles among them.
struct GlassesCollector : CameraLibrary::cCameraModule {
    int kitCamera;
    // Borrowed, not owned: the geometry has to outlive the collector. In the test below it is a
    // member of the fixture.
    const KitCameraGeometry* geometry;
    GlassesCandidates candidates;
    GlassesCollector(int k, const KitCameraGeometry* g) : kitCamera(k), geometry(g) {}
    void PrePostFrame(CameraLibrary::Camera*, CameraLibrary::Frame* frame) override
    {
        // The collector is reused for each frame. Old markers left here would shift the indices of
        // the new ones against points, which starts empty.
        candidates.clear();
        std::vector<cv::Point2f> points;
        for (int i = 0; i < frame->ObjectCount(); ++i) {
            const CameraMarker m = makeCameraMarker(kitBlobOf(*frame->Object(i)), kitCamera, *geometry);
            points.emplace_back(m.undistortedX, m.undistortedY);
            candidates.markers.push_back(m);
        }
        // Point i and candidates.markers[i] come from the same blob, because both lists grow
        // together above. The roles are indices into that marker list, so no blob may be skipped
        // in one list alone.
        findGlassesPattern(points, candidates);
    }
};

} // namespace

TEST_F(KitInputs, SecondaryTargetPoseIsTheMirroredTruth)
{
    start(sc::Scene::markerGroupStation(0.1468, true));
    const int index = addTrackable(sc::Scene::kSecondaryTarget, kTrackableSecondary);
    // The simulator has to produce a frame before the kit is updated, and the kit has to be
    // updated before readKitFrame can report it.
    sim.step();
    ASSERT_EQ(kit::TT_UpdateSingleFrame(), 0);

    const KitFrame frame = readKitFrame({index});
    ASSERT_EQ(frame.frameMarkerCount(), kit::TT_FrameMarkerCount());
    const KitTrackableResult* result = frame.trackable(index);
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(result->tracked);
    ASSERT_EQ(result->pointCloud.size(), 4u);

    PoseRecord pose{};
    writeMirroredKitPose(*result, pose);
    const sc::Pose p = truth(sc::Scene::kSecondaryTarget);
    const auto expected = mirroredPose(p.R, p.t);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(pose.matrix[i], expected[static_cast<size_t>(i)], 1e-5) << i;

    // The frame's centroids are the kit's, and the adapter's rays are the kit's.
    for (int j = 0; j < frame.frameMarkerCount(); ++j)
        for (int k = 0; k < 4; ++k) {
            float x = 0, y = 0;
            const bool seen = kit::TT_FrameCameraCentroid(j, k, x, y);
            ASSERT_EQ(frame.centroid(j, k).has_value(), seen);
            if (seen) {
                EXPECT_EQ(frame.centroid(j, k)->x, x);
                cv::Point3f s, e;
                ASSERT_TRUE(geometry.cameraRay(k, x, y, s, e));
                // The marker lies on the ray.
                const cv::Point3f X = frame.frameMarkers[static_cast<size_t>(j)];
                // With u as the unit direction of the ray, w - u * w.dot(u) is the part of w
                // across the ray, and its length is the marker's distance from it. For u = (0, 0,
                // 1) and w = (0.1, 0, 2) the rest is (0.1, 0, 0), a distance of 0.1.
                const cv::Point3f u = (e - s) * (1.0f / static_cast<float>(cv::norm(e - s)));
                const cv::Point3f w = X - s;
                EXPECT_LT(cv::norm(w - u * w.dot(u)), 1e-4);
            }
        }
    cv::Point3f s, e;
    // There are only four cameras, so index 7 has to be refused with false.
    EXPECT_FALSE(geometry.cameraRay(7, 1, 1, s, e));
}

TEST_F(KitInputs, GlassesFromTheKitsBlobsGiveTheMountedPose)
{
    sc::Scene s = sc::Scene::markerGroupStation();
    s.targets[sc::Scene::kStylusTarget].visible = false;
    s.targets.back().visible = false; // the clutter
    start(s);

    std::vector<std::unique_ptr<GlassesCollector>> collectors;
    for (int k = 0; k < 4; ++k) {
        // The kit is handed a raw pointer while the vector owns the object. Since each collector
        // is allocated separately, its address stays the same when the vector grows.
        collectors.push_back(std::make_unique<GlassesCollector>(k, &geometry));
        ASSERT_EQ(kit::TT_AttachCameraModule(k, collectors.back().get()), 0);
    }
    sim.step();
    ASSERT_EQ(kit::TT_UpdateSingleFrame(), 0);
    // Detached while the collectors still exist. Their candidates stay readable afterwards and
    // feed the stores below.
    for (int k = 0; k < 4; ++k)
        kit::TT_DetachCameraModule(k, collectors[static_cast<size_t>(k)].get());

    // Slot of kit camera k: the position code of its camera library id.
    std::array<int, kCameraSlots> kitOfSlot{-1, -1, -1, -1};
    for (int k = 0; k < 4; ++k) {
        // Kit order and slot order need not agree, so the slot is looked up from each camera's
        // library id. A slot that no camera claims would stay at -1.
        const auto numbering = mvr::cameraByCameraLibraryId(kit::TT_GetCamera(k)->CameraID());
        ASSERT_TRUE(numbering);
        kitOfSlot[static_cast<size_t>(numbering->positionCode)] = k;
    }
    // The outer pair sees all five roles, one marker each.
    for (int k : {0, 1})
        for (int r = 0; r < kGlassesRoles; ++r)
            EXPECT_EQ(collectors[static_cast<size_t>(k)]->candidates.roles[static_cast<size_t>(r)].size(), 1u)
                << k << " " << r;

    TrackableMap map;
    addSolution(map, kTrackableGlasses, 0);
    std::recursive_mutex lock;
    CameraStores stores(lock, map);
    // The stores are indexed by slot and the collectors by kit camera, hence the detour through
    // kitOfSlot.
    for (int slot = 0; slot < kCameraSlots; ++slot)
        stores.SetCandidates(
            slot, collectors[static_cast<size_t>(kitOfSlot[static_cast<size_t>(slot)])]->candidates);
    // No trackable is requested: the glasses pose has to come from the stored candidates, not from
    // a pose of the kit.
    const KitFrame frame = readKitFrame({});
    GlassesSolver solver;
    const SolverInputs in{geometry, frame, kitOfSlot, {}, 4, 1};
    ASSERT_TRUE(solver.SolveGlasses(map, stores, in, 1.0).at(0));

    // The solver's frame: the model frame turned half about y, on its mount.
    const cv::Matx33d modelFrame(-1, 0, 0, 0, 1, 0, 0, 0, -1);
    const sc::Pose mount = sc::markerGroupGlassesMount();
    const sc::Pose p = truth(sc::Scene::kGlassesTarget);
    // A model point x lands at p.R * (mount.R * modelFrame * x + mount.t) + p.t. Multiplied out,
    // this gives the rotation and the translation passed here, which are then mirrored as for the
    // secondary target.
    const auto expected = mirroredPose(p.R * mount.R * modelFrame, p.R * mount.t + p.t);
    const PoseRecord& pose = map[kTrackableGlasses][0].pose->pose;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(pose.matrix[i], expected[static_cast<size_t>(i)], 1e-4) << i;
}

TEST(MarkerGroupStation, GlassesModelLiesInsideTheSpacingBounds)
{
    const auto m = sc::markerGroupGlassesModel();
    // Distance between two model markers by index. Neighbours 0-1 and 3-4 are the sides, 1-2 and
    // 2-3 the centre spacings, and 1-3 the span across the centre marker.
    const auto d = [&](int a, int b) {
        return static_cast<float>(cv::norm(m[static_cast<size_t>(a)] - m[static_cast<size_t>(b)]));
    };
    // The comparisons are strict, so a model spacing exactly on a limit fails as well.
    for (float side : {d(0, 1), d(3, 4)}) {
        EXPECT_GT(side, GlassesSpacing::kSideMin);
        EXPECT_LT(side, GlassesSpacing::kSideMax);
    }
    for (float centre : {d(1, 2), d(2, 3)}) {
        EXPECT_GT(centre, GlassesSpacing::kCentreMin);
        EXPECT_LT(centre, GlassesSpacing::kCentreMax);
    }
    EXPECT_GT(d(1, 3), GlassesSpacing::kCornerMin);
    EXPECT_LT(d(1, 3), GlassesSpacing::kCornerMax);
    // The stylus markers are L apart on the stylus axis.
    const sc::Scene s = sc::Scene::markerGroupStation(0.2);
    const auto& pen = s.targets[sc::Scene::kStylusTarget].markers;
    ASSERT_EQ(pen.size(), 2u);
    // For L = 0.2 the markers sit at -0.1 and +0.1 on z, the negative end first. The order matters
    // to code that addresses stylus markers by index.
    EXPECT_EQ(pen[0], cv::Vec3d(0, 0, -0.1));
    EXPECT_EQ(pen[1], cv::Vec3d(0, 0, 0.1));
}
