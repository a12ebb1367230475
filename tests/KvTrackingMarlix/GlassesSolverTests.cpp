// The glasses solver on synthetic scenes: glasses of a known pose seen by
// the four-camera rig, the three-marker poses after learning, the spacing
// checks on exact points, and the record changes of invalid frames.
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include <gtest/gtest.h>

#include "KvTrackingMarlix/GlassesPatternFinder.h"
#include "KvTrackingMarlix/GlassesSolver.h"
#include "KvTrackingMarlix/MarkerGeometry.h"
#include "MarlixTestScene.h"

using namespace mvr::marlix;
using namespace marlixtest;

namespace {

// Rotation of the glasses frame in the model's own coordinates: the frame of
// the four side markers (columns -v, q, -n) is the model frame turned 180
// degrees about y.
const cv::Matx33d kModelFrame(-1, 0, 0, 0, 1, 0, 0, 0, -1);

struct GlassesScene {
    PinholeCameras cams;
    std::array<int, kCameraSlots> kit{};
    TrackableMap map;
    std::recursive_mutex lock;
    CameraStores stores{lock, map};
    GlassesSolver solver;
    KitFrame frame;
    int motherboard = 1;
    int cameraCount = 4;

    GlassesScene()
    {
        kit = makeRig(cams);
        addSolution(map, kTrackableGlasses, 0);
    }
    SolverInputs inputs() const { return SolverInputs{cams, frame, kit, {}, cameraCount, motherboard}; }
    void see(const std::array<cv::Point3f, kGlassesRoles>& markers,
             const std::array<bool, kGlassesRoles>& visible = {true, true, true, true, true})
    {
        for (int s = 0; s < kCameraSlots; ++s)
            stores.SetCandidates(s, candidatesOf(cams, kit[static_cast<size_t>(s)], markers, visible));
    }
    bool solve(double t = 1.0) { return solver.SolveGlasses(map, stores, inputs(), t).at(0); }
    PoseRecord& pose() { return map[1][0].pose->pose; }
    MarkersRecord& markers() { return map[1][0].markers; }
};

void expectPose(const PoseRecord& pose, const cv::Matx33d& R, const cv::Vec3d& t, float rotTol = 2e-3f,
                float posTol = 2e-4f)
{
    const auto expected = mirroredPose(R * kModelFrame, t);
    for (int i = 0; i < 16; ++i) {
        const bool translation = i == 3 || i == 7 || i == 11;
        EXPECT_NEAR(pose.matrix[i], expected[static_cast<size_t>(i)], translation ? posTol : rotTol) << i;
    }
}

const cv::Matx33d kTurned = axisAngle({0.3, 1.0, 0.2}, 0.4);
const cv::Vec3d kAt(0.01, 0.31, 0.54);

} // namespace

TEST(GlassesSolver, FourMarkerPoseOfKnownGlasses)
{
    GlassesScene g;
    const auto markers = placeGlasses(kTurned, kAt);
    g.see(markers);
    ASSERT_TRUE(g.solve(12.5));
    expectPose(g.pose(), kTurned, kAt, 1e-4f, 1e-4f);
    EXPECT_DOUBLE_EQ(g.pose().time, 12.5);
    EXPECT_GT(g.pose().quality, 0.99f);
    EXPECT_LE(g.pose().quality, 1.0f);
    // From the identity pose of construction.
    EXPECT_NEAR(g.pose().displacementMm, cv::norm(cv::Vec3d(kAt[0], -kAt[1], kAt[2])) * 1000, 0.5);
    float angles[3];
    poseAnglesFromMatrix(g.pose().matrix, angles);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(g.pose().angles[i], angles[i] * 180 / M_PI, 1e-3);

    const MarkersRecord& m = g.markers();
    EXPECT_EQ(m.markerCount, 5);
    EXPECT_EQ(m.visibleCount, 5);
    for (int r = 0; r < kGlassesRoles; ++r) {
        EXPECT_EQ(m.entries[r].valid, 1);
        EXPECT_EQ(m.entries[r].markerIndex, r);
        EXPECT_NEAR(m.entries[r].position[0], markers[static_cast<size_t>(r)].x, 2e-4f);
        EXPECT_NEAR(m.entries[r].position[2], markers[static_cast<size_t>(r)].z, 2e-4f);
        for (int s = 0; s < kCameraSlots; ++s)
            EXPECT_EQ(m.entries[r].cameras[s].seen, 1);
    }
    for (int s = 0; s < kCameraSlots; ++s) {
        EXPECT_EQ(m.seen[s], 1);
        EXPECT_EQ(m.seenRun[s], 1);
        EXPECT_EQ(m.unseenRun[s], 0);
        SearchWindow w;
        ASSERT_TRUE(g.stores.GetSearchWindow(s, w));
        EXPECT_GT(w.width, 30.0f);
    }
    EXPECT_TRUE(g.stores.IsGlassesTracked());
    EXPECT_TRUE(g.solver.leftOffsets().learned);
    EXPECT_TRUE(g.solver.rightOffsets().learned);

    // The second frame at the same place: no displacement, runs go on.
    g.see(markers);
    ASSERT_TRUE(g.solve(12.6));
    EXPECT_LT(g.pose().displacementMm, 0.05f);
    EXPECT_EQ(g.markers().seenRun[0], 2);
}

TEST(GlassesSolver, RolesFromThePatternFinderGiveThePose)
{
    // End to end: each camera's candidates in scrambled order, roles from
    // the pattern finder on their image positions. Every role the finder
    // assigns is the right marker; a camera that sees the glasses at a
    // steep angle may give one side only.
    const cv::Matx33d poses[] = {cv::Matx33d::eye(), axisAngle({0, 1, 0}, 0.35), axisAngle({1, 0.2, 0}, -0.3),
                                 axisAngle({0, 0, 1}, 0.2)};
    const std::array<int, 5> scramble = {3, 0, 4, 2, 1}; // candidate i is the marker of role scramble[i]
    for (const cv::Matx33d& R : poses) {
        GlassesScene g;
        const auto markers = placeGlasses(R, kAt);
        int complete = 0;
        for (int s = 0; s < kCameraSlots; ++s) {
            GlassesCandidates c;
            std::vector<cv::Point2f> points;
            for (int r : scramble) {
                c.markers.push_back(
                    markerOf(g.cams, g.kit[static_cast<size_t>(s)], markers[static_cast<size_t>(r)]));
                points.emplace_back(c.markers.back().undistortedX, c.markers.back().undistortedY);
            }
            ASSERT_TRUE(findGlassesPattern(points, c));
            int assigned = 0;
            for (int r = 0; r < kGlassesRoles; ++r) {
                const auto& list = c.roles[static_cast<size_t>(r)];
                ASSERT_LE(list.size(), 1u);
                if (list.empty())
                    continue;
                ++assigned;
                EXPECT_EQ(scramble[static_cast<size_t>(list[0])], r)
                    << "slot " << s << " role " << r << " points " << cv::Mat(points).reshape(1);
            }
            EXPECT_GE(assigned, 3) << "slot " << s;
            complete += assigned == kGlassesRoles ? 1 : 0;
            g.stores.SetCandidates(s, c);
        }
        EXPECT_GE(complete, 3);
        ASSERT_TRUE(g.solve());
        expectPose(g.pose(), R, kAt);
    }
}

TEST(GlassesSolver, ThreeMarkerPosesOnceTheOffsetsAreLearned)
{
    GlassesScene g;
    g.see(placeGlasses(kTurned, kAt));
    ASSERT_TRUE(g.solve());

    struct Case {
        std::array<bool, kGlassesRoles> visible;
    };
    const Case cases[] = {
        {{true, true, true, false, false}}, // left side and centre
        {{false, false, true, true, true}}, // right side and centre
    };
    const cv::Matx33d R2 = axisAngle({0.1, 1, -0.3}, -0.25);
    const cv::Vec3d t2(-0.02, 0.29, 0.58);
    // The four-marker pose at the new place.
    GlassesScene four;
    four.see(placeGlasses(R2, t2));
    ASSERT_TRUE(four.solve());
    for (const Case& c : cases) {
        g.see(placeGlasses(R2, t2), c.visible);
        ASSERT_TRUE(g.solve());
        expectPose(g.pose(), R2, t2, 3e-3f, 5e-4f);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(g.pose().matrix[i], four.pose().matrix[i], 1e-4f) << i;
        EXPECT_EQ(g.markers().visibleCount, 3);
        float product = 1;
        for (int r = 0; r < kGlassesRoles; ++r) {
            EXPECT_EQ(g.markers().entries[r].valid, c.visible[static_cast<size_t>(r)] ? 1 : 0);
            if (c.visible[static_cast<size_t>(r)])
                product *= g.markers().entries[r].quality;
        }
        EXPECT_FLOAT_EQ(g.pose().quality, product);
        for (int s = 0; s < kCameraSlots; ++s)
            EXPECT_EQ(g.markers().seen[s], 1);
    }
}

TEST(GlassesSolver, ThreeMarkersBeforeLearningAreNoPose)
{
    GlassesScene g;
    g.see(placeGlasses(kTurned, kAt), {true, true, true, false, false});
    EXPECT_FALSE(g.solve());
    EXPECT_EQ(g.pose().quality, 0.0f);
    EXPECT_FALSE(g.stores.IsGlassesTracked());
    for (int s = 0; s < kCameraSlots; ++s) {
        EXPECT_EQ(g.markers().seen[s], 0);
        EXPECT_EQ(g.markers().unseenRun[s], 1);
        EXPECT_EQ(g.markers().seenRun[s], 0);
    }
    EXPECT_EQ(g.markers().visibleCount, 0);
    for (int r = 0; r < kGlassesRoles; ++r)
        EXPECT_EQ(g.markers().entries[r].valid, 0);
}

TEST(GlassesSolver, FourSideMarkersWithoutCentreLearnNothing)
{
    GlassesScene g;
    g.see(placeGlasses(kTurned, kAt), {true, true, false, true, true});
    ASSERT_TRUE(g.solve());
    expectPose(g.pose(), kTurned, kAt);
    EXPECT_EQ(g.markers().visibleCount, 4);
    EXPECT_FALSE(g.solver.leftOffsets().learned);
    EXPECT_FALSE(g.solver.rightOffsets().learned);
}

TEST(GlassesSolver, CentreOutOfPlaceVoidsTheFourMarkerPose)
{
    // Centre moved to d12 = 0.09, d23 = 0.07: U holds but the left check
    // fails, so no four-marker pose; without learned offsets no pose at all,
    // with them the right three-marker pose. The outer left marker is lifted
    // 5 mm off the glasses plane, which would tilt a four-marker frame by
    // about 7 degrees; the right three-marker frame does not use it.
    const cv::Vec3d movedCentre(0.0114286, -0.0383326, 0.0);
    const cv::Vec3d liftedOuterLeft(-0.07, 0.02, 0.005);
    auto moved = [&](const cv::Matx33d& R, const cv::Vec3d& t) {
        auto m = placeGlasses(R, t);
        const cv::Vec3d c = R * movedCentre + t;
        const cv::Vec3d o = R * liftedOuterLeft + t;
        m[2] = cv::Point3f(float(c[0]), float(c[1]), float(c[2]));
        m[0] = cv::Point3f(float(o[0]), float(o[1]), float(o[2]));
        return m;
    };
    {
        GlassesScene g;
        g.see(moved(kTurned, kAt));
        EXPECT_FALSE(g.solve());
    }
    {
        GlassesScene g;
        g.see(placeGlasses(kTurned, kAt));
        ASSERT_TRUE(g.solve());
        const cv::Matx33d R2 = axisAngle({0, 1, 0.2}, 0.15);
        const cv::Vec3d t2(0.015, 0.3, 0.56);
        g.see(moved(R2, t2));
        ASSERT_TRUE(g.solve());
        EXPECT_EQ(g.markers().visibleCount, 5);
        expectPose(g.pose(), R2, t2, 3e-3f, 5e-4f);
    }
}

TEST(GlassesSolver, MaximumDisplacementZeroZeroesTheQualityOnly)
{
    GlassesScene g;
    g.solver.setMaxDisplacementMm(0);
    g.see(placeGlasses(kTurned, kAt));
    ASSERT_TRUE(g.solve());
    EXPECT_GT(g.pose().displacementMm, 0.0f);
    EXPECT_EQ(g.pose().quality, 0.0f);
    EXPECT_EQ(g.markers().seenRun[0], 1);
    EXPECT_TRUE(g.stores.IsGlassesTracked());

    // A limit above the displacement keeps the quality.
    g.solver.setMaxDisplacementMm(100);
    g.see(placeGlasses(kTurned, kAt + cv::Vec3d(0.01, 0, 0)));
    ASSERT_TRUE(g.solve());
    EXPECT_NEAR(g.pose().displacementMm, 10.0f, 0.5f);
    EXPECT_GT(g.pose().quality, 0.9f);
    g.solver.setMaxDisplacementMm(5);
    g.see(placeGlasses(kTurned, kAt));
    ASSERT_TRUE(g.solve());
    EXPECT_EQ(g.pose().quality, 0.0f);
}

TEST(GlassesSolver, InnerCamerasOnlyNeedBothInnerSlots)
{
    GlassesScene g;
    g.motherboard = 0;
    const auto markers = placeGlasses(kTurned, kAt);
    g.stores.SetCandidates(0, candidatesOf(g.cams, g.kit[0], markers));
    g.markers().unseenRun[0] = 7;
    g.stores.SetSearchWindow(0, SearchWindow{1, 2, 3, 4, 5});
    g.pose().quality = 0.5f;
    EXPECT_FALSE(g.solve());
    EXPECT_FALSE(g.stores.IsGlassesTracked());
    EXPECT_EQ(g.markers().markerCount, 5);
    EXPECT_EQ(g.markers().visibleCount, 0);
    EXPECT_EQ(g.pose().quality, 0.0f);
    EXPECT_EQ(g.markers().unseenRun[0], 7);
    SearchWindow w;
    ASSERT_TRUE(g.stores.GetSearchWindow(0, w));
    EXPECT_EQ(w.centreX, 1.0f);
    EXPECT_FALSE(g.stores.HasCandidates(1));

    // With both inner slots the pair triangulation gives the pose; the outer
    // slots take no part and keep no window.
    g.stores.SetCandidates(1, candidatesOf(g.cams, g.kit[1], markers));
    ASSERT_TRUE(g.solve());
    expectPose(g.pose(), kTurned, kAt);
    EXPECT_EQ(g.markers().seen[0], 1);
    EXPECT_EQ(g.markers().seen[1], 1);
    EXPECT_EQ(g.markers().seen[2], 0);
    EXPECT_FALSE(g.stores.GetSearchWindow(2, w));
    for (int r = 0; r < kGlassesRoles; ++r)
        EXPECT_EQ(g.markers().entries[r].cameras[2].seen, 0);
}

TEST(GlassesSolver, MissingFrameRecordReportsNotTracked)
{
    GlassesScene g;
    g.stores.SetGlassesTracked(true);
    g.map[1][0].pose.reset();
    g.see(placeGlasses(kTurned, kAt));
    EXPECT_FALSE(g.solve());
    EXPECT_FALSE(g.map[1][0].tracked);
    g.map.clear();
    EXPECT_FALSE(g.solve());
}

TEST(GlassesSolver, UnseenRunsGrowWhileTheGlassesAreAway)
{
    GlassesScene g;
    g.see(placeGlasses(kTurned, kAt));
    ASSERT_TRUE(g.solve());
    SearchWindow fitted;
    ASSERT_TRUE(g.stores.GetSearchWindow(2, fitted));
    for (int frame = 1; frame <= 3; ++frame) {
        g.see(placeGlasses(kTurned, kAt), {false, false, false, false, false});
        EXPECT_FALSE(g.solve());
        EXPECT_EQ(g.markers().unseenRun[2], frame);
        EXPECT_EQ(g.markers().seenRun[2], 0);
    }
    SearchWindow grown;
    ASSERT_TRUE(g.stores.GetSearchWindow(2, grown));
    EXPECT_FLOAT_EQ(grown.width, fitted.width + 3);
    EXPECT_FLOAT_EQ(grown.height, fitted.height + 3);
    EXPECT_FLOAT_EQ(grown.centreX, fitted.centreX);
}

TEST(GlassesSolver, OneCameraWithoutTheSideMarkersIsNotSeen)
{
    // Slot 3 sees only the centre: it does not count as seeing the glasses,
    // while the others do.
    GlassesScene g;
    const auto markers = placeGlasses(kTurned, kAt);
    g.see(markers);
    g.stores.SetCandidates(3, candidatesOf(g.cams, g.kit[3], markers, {false, false, true, false, false}));
    ASSERT_TRUE(g.solve());
    EXPECT_EQ(g.markers().seen[3], 0);
    EXPECT_EQ(g.markers().unseenRun[3], 1);
    EXPECT_EQ(g.markers().seen[0], 1);
}

namespace {

// Rays that meet exactly at given points: inner camera 10 looks along x,
// inner camera 11 along y, marker r at image (r, 0).
class ExactRays : public KitCameraGeometry {
public:
    std::array<cv::Point3f, kGlassesRoles> points{};
    bool cameraRay(int k, float x, float y, cv::Point3f& s, cv::Point3f& e) const override
    {
        const int r = static_cast<int>(x);
        if (y != 0 || r < 0 || r >= kGlassesRoles || (k != 10 && k != 11))
            return false;
        // A step of 2^-10 keeps every coordinate of these points exact, so
        // the rays meet exactly at the point in float.
        const cv::Point3f p = points[static_cast<size_t>(r)];
        const float step = 0.0009765625f;
        const cv::Point3f d = k == 10 ? cv::Point3f(step, 0, 0) : cv::Point3f(0, step, 0);
        s = p - d;
        e = p + d;
        return true;
    }
    void undistort(int, float&, float&) const override {}
    void distort(int, float&, float&) const override {}
};

GlassesCandidates exactCandidates(int k)
{
    GlassesCandidates c;
    for (int r = 0; r < kGlassesRoles; ++r) {
        CameraMarker m;
        m.kitCamera = k;
        m.undistortedX = static_cast<float>(r);
        m.area = 5;
        c.roles[static_cast<size_t>(r)].push_back(r);
        c.markers.push_back(m);
    }
    return c;
}

} // namespace

TEST(GlassesSolver, SpacingBoundsAreExclusive)
{
    struct Case {
        float d01; // P0 below P1
        float d13; // P3 to the right of P1
        bool valid;
    };
    const Case cases[] = {
        {0.03f, 0.14f, false}, // d01 on its bound
        {0.017f, 0.14f, false}, {0.0299f, 0.14f, true},
        {0.02f, 0.11f, false}, // d13 on its bound (left and right still pass; nothing learned)
        {0.02f, 0.17f, false},  {0.02f, 0.1101f, true},
    };
    for (const Case& c : cases) {
        ExactRays geo;
        geo.points = {cv::Point3f(0, -c.d01, 0), cv::Point3f(0, 0, 0), cv::Point3f(c.d13 / 2, 0.03f, 0),
                      cv::Point3f(c.d13, 0, 0), cv::Point3f(c.d13, -0.02f, 0)};
        TrackableMap map;
        addSolution(map, kTrackableGlasses, 0);
        std::recursive_mutex lock;
        CameraStores stores(lock, map);
        stores.SetCandidates(0, exactCandidates(10));
        stores.SetCandidates(1, exactCandidates(11));
        GlassesSolver solver;
        KitFrame frame;
        const SolverInputs in{geo, frame, {10, 11, -1, -1}, {}, 4, 0};
        EXPECT_EQ(solver.SolveGlasses(map, stores, in, 0.0)[0], c.valid) << c.d01 << " " << c.d13;
        // The triangulated points are the exact ones.
        if (c.valid) {
            EXPECT_EQ(map[1][0].markers.entries[3].position[0], c.d13);
        }
    }
}

TEST(GlassesSolver, StraightMarkersGiveNoPose)
{
    // All four side markers on one line: spacing passes, but the frame has no
    // orientation; the solver reports no pose rather than NaN.
    ExactRays geo;
    geo.points = {cv::Point3f(-0.02f, 0, 0), cv::Point3f(0, 0, 0), cv::Point3f(0.07f, 0.01f, 0),
                  cv::Point3f(0.14f, 0, 0), cv::Point3f(0.16f, 0, 0)};
    TrackableMap map;
    addSolution(map, kTrackableGlasses, 0);
    std::recursive_mutex lock;
    CameraStores stores(lock, map);
    stores.SetCandidates(0, exactCandidates(10));
    stores.SetCandidates(1, exactCandidates(11));
    GlassesSolver solver;
    KitFrame frame;
    const SolverInputs in{geo, frame, {10, 11, -1, -1}, {}, 4, 0};
    EXPECT_FALSE(solver.SolveGlasses(map, stores, in, 0.0)[0]);
    for (float v : map[1][0].pose->pose.matrix)
        EXPECT_FALSE(std::isnan(v));
}
