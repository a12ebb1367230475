// Stylus and secondary-target solvers over synthetic kit frames: frame
// markers seen by the rig, kit poses and point clouds.
#include <cmath>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "KvTrackingMarlix/KitTrackableSolvers.h"
#include "KvTrackingMarlix/RotationConversions.h"
#include "MarlixTestScene.h"

using namespace mvr::marlix;
using namespace marlixtest;

namespace {

// Feeds the stylus and secondary-target solvers with kit frames built by hand and checks the
// records they write. A test adds frame markers, sets the kit's result for a trackable, solves,
// and reads the poses and marker entries back from the map. One solver object lives as long as the
// scene and carries state from call to call: the remembered secondary markers, and the frame
// markers claimed by secondary targets, which the stylus must leave alone. Tests of such claims
// therefore solve the secondary targets first.
struct KitScene {
    PinholeCameras cams;
    std::array<int, kCameraSlots> kit{};
    TrackableMap map;
    KitFrame frame;
    KitTrackableSolvers solvers;
    // Maps a solver key to an index in frame.trackables. Key 0 is the stylus and key n + 2 is
    // secondary solution n.
    std::map<int, int> kitIndex{{0, 0}};

    KitScene()
    {
        kit = makeRig(cams, 0.03);
        addSolution(map, kTrackableStylus, 0);
    }
    // Built anew for each solve, so a test may change the frame or kitIndex between two calls.
    SolverInputs inputs() const { return SolverInputs{cams, frame, kit, kitIndex, 4, 1}; }
    // A frame marker seen by every camera except those listed.
    int addFrameMarker(const cv::Point3f& p, std::set<int> unseenBy = {})
    {
        // frameMarkers and centroids grow together: row j of the centroids belongs to frame marker
        // j, and the returned index is that j.
        frame.frameMarkers.push_back(p);
        std::vector<std::optional<cv::Point2f>> perCamera(4);
        for (int k = 0; k < 4; ++k)
            if (!unseenBy.count(k))
                perCamera[static_cast<size_t>(k)] = cams.project(k, p);
        frame.centroids.push_back(perCamera);
        return frame.frameMarkerCount() - 1;
    }
    // Indexing creates the result if there is none yet, so merely calling this makes the frame
    // report a stylus trackable.
    KitTrackableResult& stylus() { return frame.trackables[0]; }
    std::vector<bool> solveStylus(double t = 2.0) { return solvers.SolveStylus(map, inputs(), t); }
    std::vector<bool> solveSecondary(double t = 2.0)
    {
        return solvers.SolveSecondaryTargets(map, inputs(), t);
    }
    MarkersRecord& stylusMarkers() { return map[0][0].markers; }
    // Needs the pose record to be there. The test that resets the pose must not call this.
    PoseRecord& stylusPose() { return map[0][0].pose->pose; }
};

// Builds a kit result in which every given point counts as tracked; a test that wants a lost
// marker clears the flag afterwards. Position and rotation are independent of the points, so
// marker matching and pose handling can be tested apart.
KitTrackableResult trackable(bool tracked, const std::vector<cv::Point3f>& points,
                             cv::Point3f position = {0.01f, 0.3f, 0.5f}, QuaternionF q = {1, 0, 0, 0})
{
    KitTrackableResult r;
    r.tracked = tracked;
    r.position = position;
    r.qw = q.w;
    r.qx = q.x;
    r.qy = q.y;
    r.qz = q.z;
    for (const auto& p : points)
        r.pointCloud.push_back({true, p});
    return r;
}

QuaternionF fromEuler(float x, float y, float z)
{
    // q = qz * qy * qx
    const float cx = std::cos(x / 2), sx = std::sin(x / 2), cy = std::cos(y / 2), sy = std::sin(y / 2),
                cz = std::cos(z / 2), sz = std::sin(z / 2);
    return {cz * cy * cx + sz * sy * sx, cz * cy * sx - sz * sy * cx, cz * sy * cx + sz * cy * sx,
            sz * cy * cx - cz * sy * sx};
}

cv::Point3f position(const MarkerEntry& e)
{
    return {e.position[0], e.position[1], e.position[2]};
}

// The three points are more than 7 cm apart, while the tests displace markers by 3 mm at most, so
// a match can't fall on the wrong point.
const cv::Point3f kTip(0.0f, 0.28f, 0.5f), kTail(0.02f, 0.31f, 0.62f), kThird(-0.03f, 0.33f, 0.55f);

} // namespace

// Turns about one axis at a time show which sign the conversion flips. A combined rotation could
// hide two errors that cancel.
TEST(KitTrackableSolvers, MirroredKitPose)
{
    struct Case {
        QuaternionF q;        // as the kit gives it
        cv::Matx33d rotation; // expected, row-major
    };
    const float t = 0.6f, c = std::cos(t / 2), s = std::sin(t / 2);
    const Case cases[] = {
        {{1, 0, 0, 0}, cv::Matx33d::eye()},
        // (qw, qx, -qy, qz): about z unchanged, about y reversed, about x unchanged.
        {{c, 0, 0, s}, axisAngle({0, 0, 1}, t)},
        {{c, 0, s, 0}, axisAngle({0, 1, 0}, -t)},
        {{c, s, 0, 0}, axisAngle({1, 0, 0}, t)},
    };
    for (const Case& k : cases) {
        KitTrackableResult kit = trackable(true, {}, {0.1f, 0.2f, 0.3f}, k.q);
        PoseRecord pose{};
        writeMirroredKitPose(kit, pose);
        // The matrix is row-major with four columns, so rotation element (1, 2) is at index 6 and
        // the translation takes indices 3, 7 and 11.
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                EXPECT_NEAR(pose.matrix[4 * r + col], k.rotation(r, col), 1e-6);
        EXPECT_FLOAT_EQ(pose.matrix[3], 0.1f);
        EXPECT_FLOAT_EQ(pose.matrix[7], -0.2f);
        EXPECT_FLOAT_EQ(pose.matrix[11], 0.3f);
        EXPECT_EQ(pose.matrix[12], 0.0f);
        EXPECT_EQ(pose.matrix[15], 1.0f);
        // The angles are in degrees and come from the quaternion with qy negated, so they describe
        // the written matrix and not the kit's own rotation.
        const EulerAnglesF e = QuaternionToEulerF({k.q.w, k.q.x, -k.q.y, k.q.z});
        EXPECT_NEAR(pose.angles[0], e.aboutX * 180 / 3.1415927f, 1e-4f);
        EXPECT_NEAR(pose.angles[1], e.aboutY * 180 / 3.1415927f, 1e-4f);
        EXPECT_NEAR(pose.angles[2], e.aboutZ * 180 / 3.1415927f, 1e-4f);
    }
}

TEST(KitTrackableSolvers, StylusTrackedWithEveryMarkerMatched)
{
    KitScene g;
    // The tail goes in first, so it is frame marker 0 and the tip is 1, the reverse of the kit's
    // point order. Mixing up the two numberings would then show. It also lies 0.5 mm off the kit's
    // point, which must still match.
    const int jTail = g.addFrameMarker(kTail + cv::Point3f(0.0005f, 0, 0));
    const int jTip = g.addFrameMarker(kTip);
    g.stylus() = trackable(true, {kTip, kTail}, {0.01f, 0.3f, 0.56f}, fromEuler(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(g.solveStylus(7.5), std::vector<bool>{true});
    EXPECT_TRUE(g.map[0][0].tracked);
    const PoseRecord& pose = g.stylusPose();
    EXPECT_FLOAT_EQ(pose.quality, 1.0f);
    EXPECT_DOUBLE_EQ(pose.time, 7.5);
    EXPECT_FLOAT_EQ(pose.matrix[7], -0.3f);
    // Displacement is measured from the previous position. The fresh record holds zeros, so here
    // it is the distance from the origin, about 635.4 mm.
    EXPECT_NEAR(pose.displacementMm, std::sqrt(0.01 * 0.01 + 0.3 * 0.3 + 0.56 * 0.56) * 1000, 0.01);
    const MarkersRecord& m = g.stylusMarkers();
    EXPECT_EQ(m.markerCount, 2);
    EXPECT_EQ(m.visibleCount, 2);
    const int expectedFrame[2] = {jTip, jTail};
    const cv::Point3f expectedPos[2] = {kTip, kTail};
    for (int e = 0; e < 2; ++e) {
        const MarkerEntry& entry = m.entries[e];
        EXPECT_EQ(entry.valid, 1);
        EXPECT_EQ(entry.markerIndex, e);
        EXPECT_EQ(entry.frameMarkerIndex, expectedFrame[e]);
        // The position is the kit's own point, 0.5 mm from the frame marker for the tail, while
        // the camera blocks below are derived from the frame marker.
        EXPECT_EQ(position(entry), expectedPos[e]);
        EXPECT_FLOAT_EQ(entry.quality, 1.0f);
        EXPECT_EQ(entry.cameraCount, 4);
        for (int s = 0; s < kCameraSlots; ++s) {
            const MarkerCameraBlock& b = entry.cameras[s];
            const int k = g.kit[static_cast<size_t>(s)];
            EXPECT_EQ(b.kitCamera, k);
            EXPECT_EQ(b.seen, 1);
            EXPECT_FLOAT_EQ(b.weight, 1.0f);
            const cv::Point2f u =
                g.cams.project(k, g.frame.frameMarkers[static_cast<size_t>(expectedFrame[e])]);
            EXPECT_FLOAT_EQ(b.undistortedX, u.x);
            // distort changes its arguments in place, so it works on copies and u stays
            // undistorted.
            float rx = u.x, ry = u.y;
            g.cams.distort(k, rx, ry);
            EXPECT_FLOAT_EQ(b.rawX, rx);
            EXPECT_FLOAT_EQ(b.rawY, ry);
            const cv::Point3f start(entry.rays[s][0], entry.rays[s][1], entry.rays[s][2]);
            const cv::Point3f end(entry.rays[s][3], entry.rays[s][4], entry.rays[s][5]);
            const cv::Point3f fm = g.frame.frameMarkers[static_cast<size_t>(expectedFrame[e])];
            // The cross product divided by the length of the ray is the distance of the frame
            // marker from the ray's line.
            EXPECT_LT(cv::norm((fm - start).cross(end - start)) / cv::norm(end - start), 1e-4);
        }
    }
    EXPECT_EQ(m.entries[2].valid, 0);
}

// The tail has no frame marker near it, so two of three points match. The entries then hold the
// matched points first, without a gap, followed by the unmatched frame marker as an extra.
TEST(KitTrackableSolvers, StylusPartlyMatchedGetsExtraEntries)
{
    KitScene g;
    g.addFrameMarker(kTip);
    const int jThird = g.addFrameMarker(kThird);
    g.addFrameMarker({0.1f, 0.4f, 0.6f}, {1, 2}); // elsewhere, unseen by kit cameras 1 and 2
    g.stylus() = trackable(true, {kTip, kTail, kThird});
    EXPECT_EQ(g.solveStylus(), std::vector<bool>{true});
    const MarkersRecord& m = g.stylusMarkers();
    EXPECT_EQ(m.markerCount, 3);
    EXPECT_EQ(m.visibleCount, 2);
    EXPECT_EQ(m.entries[0].markerIndex, 0);
    EXPECT_EQ(m.entries[1].markerIndex, 2);
    EXPECT_EQ(m.entries[1].frameMarkerIndex, jThird);
    const MarkerEntry& extra = m.entries[2];
    EXPECT_EQ(extra.valid, 1);
    // An extra takes its own entry number as marker index. Here that is 2, the same as the matched
    // entry before it, so markerIndex alone doesn't tell the two apart; the quality of 0.5 does.
    EXPECT_EQ(extra.markerIndex, 2);
    EXPECT_EQ(extra.frameMarkerIndex, 2);
    EXPECT_FLOAT_EQ(extra.quality, 0.5f);
    EXPECT_FLOAT_EQ(g.stylusPose().quality, 1.0f);
    for (int s = 0; s < kCameraSlots; ++s) {
        const int k = g.kit[static_cast<size_t>(s)];
        const bool sees = k != 1 && k != 2;
        EXPECT_EQ(extra.cameras[s].seen, 0); // extra entries are never marked seen
        EXPECT_EQ(extra.cameras[s].kitCamera, k);
        EXPECT_FLOAT_EQ(extra.cameras[s].weight, sees ? 0.5f : 0.0f);
        EXPECT_EQ(extra.cameras[s].undistortedX != 0.0f, sees);
    }
}

TEST(KitTrackableSolvers, StylusNotTrackedReportsTheUnclaimedFrameMarkers)
{
    KitScene g;
    g.kitIndex[2] = 5;
    addSolution(g.map, kTrackableSecondary, 0);
    g.map[2][0].expectedMarkers = 1;
    const cv::Point3f claimed(0.05f, 0.35f, 0.6f);
    for (const cv::Point3f& p : {cv::Point3f(-0.05f, 0.3f, 0.5f), claimed, cv::Point3f(0, 0.25f, 0.52f),
                                 cv::Point3f(0.03f, 0.27f, 0.58f)})
        g.addFrameMarker(p);
    g.frame.trackables[5] = trackable(true, {claimed});
    g.stylus() = trackable(false, {kTip, kTail});
    // Has to run before the stylus: this solve claims frame marker 1, and the stylus then lists 0,
    // 2 and 3 only.
    EXPECT_EQ(g.solveSecondary(), std::vector<bool>{true});
    EXPECT_EQ(g.map[2][0].markers.entries[0].frameMarkerIndex, 1);
    EXPECT_EQ(g.solveStylus(), std::vector<bool>{false});
    const MarkersRecord& m = g.stylusMarkers();
    EXPECT_EQ(m.markerCount, 3);
    EXPECT_EQ(m.visibleCount, 0);
    const int expected[3] = {0, 2, 3};
    for (int e = 0; e < 3; ++e) {
        EXPECT_EQ(m.entries[e].frameMarkerIndex, expected[e]);
        EXPECT_EQ(m.entries[e].markerIndex, e);
    }
    // Untracked, the stylus still reports a quality of 0.5 along with its extras, so quality above
    // 0 doesn't mean tracked.
    EXPECT_FLOAT_EQ(g.stylusPose().quality, 0.5f);
    EXPECT_FALSE(g.map[0][0].tracked);
}

// Of the 41 frame markers, number 0 is skipped and 1 to 30 fill the entries; 31 to 40 are dropped.
// The skipped one uses up no entry.
TEST(KitTrackableSolvers, StylusExtraEntriesLeaveOutTheOriginAndStopAtThirty)
{
    KitScene g;
    g.addFrameMarker({0, 0, 0});
    for (int i = 0; i < 40; ++i)
        g.addFrameMarker({0.001f * float(i + 1), 0.3f, 0.5f});
    g.stylus() = trackable(false, {kTip, kTail});
    g.solveStylus();
    const MarkersRecord& m = g.stylusMarkers();
    EXPECT_EQ(m.markerCount, 30);
    for (int e = 0; e < 30; ++e)
        EXPECT_EQ(m.entries[e].frameMarkerIndex, e + 1); // frame marker 0 at the origin is passed over
}

TEST(KitTrackableSolvers, StylusLeavesClaimedMarkersToTheSecondaryTargets)
{
    KitScene g;
    g.kitIndex[2] = 5;
    addSolution(g.map, kTrackableSecondary, 0);
    g.map[2][0].expectedMarkers = 1;
    g.addFrameMarker(kTip);
    g.addFrameMarker(kTail);
    g.frame.trackables[5] = trackable(true, {kTip});
    g.stylus() = trackable(true, {kTip, kTail});
    g.solveSecondary();
    // Losing a marker to another target doesn't cost the stylus its tracked state. Only the tail
    // is left, as entry 0 with marker index 1.
    EXPECT_EQ(g.solveStylus(), std::vector<bool>{true});
    const MarkersRecord& m = g.stylusMarkers();
    EXPECT_EQ(m.visibleCount, 1);
    EXPECT_EQ(m.entries[0].markerIndex, 1);
    EXPECT_EQ(m.entries[0].frameMarkerIndex, 1);
    EXPECT_EQ(m.markerCount, 1); // the claimed one is no extra either
}

TEST(KitTrackableSolvers, StylusWithoutItsRecordsOrKitTrackable)
{
    {
        KitScene g;
        g.kitIndex.clear();
        // Stale values are planted so that the checks prove the solver clears them, not merely
        // that they started at 0.
        g.stylusMarkers().markerCount = 9;
        g.stylusPose().quality = 1;
        EXPECT_EQ(g.solveStylus(), std::vector<bool>{false});
        EXPECT_EQ(g.stylusMarkers().markerCount, 0);
        EXPECT_EQ(g.stylusPose().quality, 0.0f);
    }
    {
        KitScene g;
        g.map[0][0].pose.reset();
        // Even without a pose record the marker counts have to be cleared.
        g.stylusMarkers().visibleCount = 4;
        EXPECT_EQ(g.solveStylus(), std::vector<bool>{false});
        EXPECT_EQ(g.stylusMarkers().visibleCount, 0);
    }
    {
        KitScene g;
        g.map.clear();
        EXPECT_EQ(g.solveStylus(), std::vector<bool>{false});
    }
    {
        // A kit index the frame has no result for: not tracked.
        KitScene g;
        // Unlike a trackable reported as untracked, one without a result gives no extras: the
        // count stays 0 although a frame marker is there.
        g.kitIndex[0] = 3;
        g.addFrameMarker(kTip);
        EXPECT_EQ(g.solveStylus(), std::vector<bool>{false});
        EXPECT_EQ(g.stylusMarkers().markerCount, 0);
    }
}

namespace {

// Adds secondary solutions to the stylus scene. Solution n expects three markers and reads kit
// trackable 10 + n through key n + 2, so slot, key and kit index all differ and can't be swapped
// unnoticed.
struct SecondaryScene : KitScene {
    SecondaryScene(int solutions = 1)
    {
        for (int n = 0; n < solutions; ++n) {
            addSolution(map, kTrackableSecondary, n);
            map[2][n].expectedMarkers = 3;
            kitIndex[n + 2] = 10 + n;
        }
    }
    SolutionFrame& solution(int n = 0) { return map[2][n]; }
};

} // namespace

TEST(KitTrackableSolvers, SecondaryTrackedEntriesUseTheSlotNumber)
{
    SecondaryScene g;
    for (const auto& p : {kTip, kTail, kThird})
        g.addFrameMarker(p);
    // The kit lists the points as third, tip, tail, so entries 0, 1 and 2 must refer to frame
    // markers 2, 0 and 1.
    g.frame.trackables[10] =
        trackable(true, {kThird, kTip, kTail}, {0.02f, 0.3f, 0.5f}, fromEuler(0.1f, -0.2f, 0.3f));
    EXPECT_EQ(g.solveSecondary(3.0), std::vector<bool>{true});
    SolutionFrame& f = g.solution();
    EXPECT_TRUE(f.tracked);
    EXPECT_FLOAT_EQ(f.pose->pose.quality, 1.0f);
    EXPECT_DOUBLE_EQ(f.pose->pose.time, 3.0);
    EXPECT_EQ(f.markers.markerCount, 3);
    EXPECT_EQ(f.markers.visibleCount, 3);
    const int frameOf[3] = {2, 0, 1};
    for (int i = 0; i < 3; ++i) {
        const MarkerEntry& e = f.markers.entries[i];
        EXPECT_EQ(e.valid, 1);
        EXPECT_EQ(e.markerIndex, i);
        EXPECT_EQ(e.frameMarkerIndex, frameOf[i]);
        for (int s = 0; s < kCameraSlots; ++s) {
            // Secondary entries carry the slot number itself, where stylus entries carry the rig's
            // kit camera for that slot.
            EXPECT_EQ(e.cameras[s].kitCamera, s);
            EXPECT_EQ(e.cameras[s].seen, 1);
            EXPECT_FLOAT_EQ(e.cameras[s].weight, 1.0f);
        }
    }
    // Memory slot i holds the last position of the kit's point i. The unused slot 3 stays at the
    // origin, which stands for empty.
    const SecondaryMarkerMemory* memory = g.solvers.memory(0);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->positions[0], kThird);
    EXPECT_EQ(memory->positions[2], kTail);
    EXPECT_EQ(memory->positions[3], cv::Point3f(0, 0, 0));
}

TEST(KitTrackableSolvers, SecondaryRotationJumpsAreRejectedThirtyTimes)
{
    SecondaryScene g;
    const QuaternionF before = fromEuler(0.2f, 0.1f, 0.3f);
    const QuaternionF after = fromEuler(0.2f + 0.6981317f, 0.1f, 0.3f); // 40 degrees about X
    // The point cloud is empty because only the pose matters here.
    g.frame.trackables[10] = trackable(true, {}, {0, 0.3f, 0.5f}, before);
    g.solveSecondary(1.0);
    PoseRecord& pose = g.solution().pose->pose;
    // A copy is needed since pose refers to the live record, which the following solves write to.
    PoseRecord settled = pose;
    ASSERT_NE(settled.angles[0], 0.0f);

    g.frame.trackables[10] = trackable(true, {}, {0, 0.3f, 0.51f}, after);
    for (int frame = 1; frame <= 30; ++frame) {
        g.solveSecondary(1.0 + frame);
        EXPECT_EQ(std::memcmp(pose.matrix, settled.matrix, sizeof(pose.matrix)), 0) << frame;
        EXPECT_EQ(std::memcmp(pose.angles, settled.angles, sizeof(pose.angles)), 0) << frame;
        EXPECT_DOUBLE_EQ(pose.time, 1.0 + frame); // the time is the new one
        EXPECT_EQ(g.solution().rejections, frame);
    }
    // The displacement is taken from the kit's new position to the one still held, 0.51 against
    // 0.50 in z. As the held pose doesn't move, it is still 10 mm after 30 rejections.
    EXPECT_NEAR(pose.displacementMm, 10.0f, 1e-3f);
    // The 31st frame with the same jump is accepted and the counter returns to 0, so a lasting
    // change of pose gets through in the end.
    g.solveSecondary(40.0);
    EXPECT_EQ(g.solution().rejections, 0);
    PoseRecord accepted{};
    writeMirroredKitPose(g.frame.trackables[10], accepted);
    EXPECT_EQ(std::memcmp(pose.matrix, accepted.matrix, sizeof(pose.matrix)), 0);
    EXPECT_EQ(std::memcmp(pose.angles, accepted.angles, sizeof(pose.angles)), 0);
    EXPECT_FLOAT_EQ(pose.matrix[11], 0.51f);
}

TEST(KitTrackableSolvers, SecondaryFirstPoseIsNeverAJump)
{
    // Angles still all 0 from construction: a large first pose is taken.
    SecondaryScene g;
    g.frame.trackables[10] = trackable(true, {}, {0, 0.3f, 0.5f}, fromEuler(1.0f, 0.5f, 1.2f));
    g.solveSecondary();
    EXPECT_EQ(g.solution().rejections, 0);
    PoseRecord expected{};
    writeMirroredKitPose(g.frame.trackables[10], expected);
    EXPECT_EQ(std::memcmp(g.solution().pose->pose.angles, expected.angles, sizeof(expected.angles)), 0);
    // Guards the test itself: with small angles the pose would be accepted anyway and prove
    // nothing.
    EXPECT_GT(std::fabs(expected.angles[2]), 30.0f);
}

// Three ways for a solution to lack its input, with different effects: index -1 clears the counts,
// while a missing key or a missing pose record leaves them alone. The result still has one value
// per solution.
TEST(KitTrackableSolvers, SecondaryKitIndexAndKeys)
{
    SecondaryScene g(3);
    g.kitIndex[2] = -1;  // solution 0: the kit has no such trackable
    g.kitIndex.erase(3); // solution 1: no key at all
    g.solution(0).markers.markerCount = 4;
    g.solution(0).markers.visibleCount = 4;
    g.solution(1).markers.markerCount = 4;
    g.map[2][2].pose.reset(); // solution 2: no pose record
    g.map[2][2].markers.markerCount = 6;
    // The kit does track this one, so the missing pose record is the only reason for the false.
    g.frame.trackables[12] = trackable(true, {kTip});
    EXPECT_EQ(g.solveSecondary(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(g.solution(0).markers.markerCount, 0);
    EXPECT_EQ(g.solution(0).markers.visibleCount, 0);
    EXPECT_EQ(g.solution(1).markers.markerCount, 4); // passed over
    EXPECT_EQ(g.map[2][2].markers.markerCount, 6);   // untouched
    EXPECT_EQ(g.solvers.memory(2), nullptr);
}

TEST(KitTrackableSolvers, SecondaryNotTrackedIsNotReportedTracked)
{
    SecondaryScene g;
    g.frame.trackables[10] = trackable(false, {kTip, kTail, kThird});
    EXPECT_EQ(g.solveSecondary(), std::vector<bool>{false});
    EXPECT_FALSE(g.solution().tracked);
    // An untracked secondary target gets quality 0, unlike the stylus with its 0.5.
    EXPECT_EQ(g.solution().pose->pose.quality, 0.0f);
}

TEST(KitTrackableSolvers, SecondaryRecoversAMarkerFromItsRememberedPosition)
{
    SecondaryScene g;
    const int j0 = g.addFrameMarker(kTip);
    const int j1 = g.addFrameMarker(kTail);
    g.addFrameMarker(kThird);
    g.frame.trackables[10] = trackable(true, {kTip, kTail, kThird});
    // The first solve fills the memory; without it there would be no position to recover marker 2
    // from.
    g.solveSecondary();
    ASSERT_EQ(g.solution().markers.visibleCount, 3);

    // Next frame: the kit no longer reports marker 2, but a frame marker is
    // still 1 mm from where it was.
    const cv::Point3f moved = kThird + cv::Point3f(0.001f, 0, 0);
    g.frame.frameMarkers[2] = moved;
    g.frame.trackables[10].pointCloud[2].tracked = false;
    EXPECT_EQ(g.solveSecondary(), std::vector<bool>{true});
    const MarkersRecord& m = g.solution().markers;
    EXPECT_EQ(m.visibleCount, 3);
    EXPECT_EQ(m.markerCount, 3);
    EXPECT_EQ(m.entries[0].frameMarkerIndex, j0);
    EXPECT_EQ(m.entries[1].frameMarkerIndex, j1);
    const MarkerEntry& recovered = m.entries[2];
    EXPECT_EQ(recovered.valid, 1);
    // A recovered marker has index -1 because no kit point stands behind it. It takes its position
    // from the frame marker and still counts as visible.
    EXPECT_EQ(recovered.markerIndex, -1);
    EXPECT_EQ(recovered.frameMarkerIndex, 2);
    EXPECT_EQ(position(recovered), moved);
    EXPECT_FLOAT_EQ(recovered.quality, 1.0f);
    EXPECT_EQ(recovered.cameras[1].kitCamera, 1);
    // The memory follows the marker, so the next search starts from the moved position and not
    // from where the kit last reported it.
    EXPECT_EQ(g.solvers.memory(0)->positions[2], moved);

    // Two millimetres further it is lost, and its memory slot is emptied.
    g.frame.frameMarkers[2] = moved + cv::Point3f(0.002f, 0, 0);
    g.solveSecondary();
    EXPECT_EQ(g.solution().markers.visibleCount, 2);
    EXPECT_EQ(g.solution().markers.entries[2].valid, 0);
    EXPECT_EQ(g.solvers.memory(0)->positions[2], cv::Point3f(0, 0, 0));
}

TEST(KitTrackableSolvers, SecondaryMarkersOnACoordinatePlaneKeepTheirOwnSlots)
{
    // Two new markers in one frame, the first with x exactly 0: each gets its
    // own memory slot.
    SecondaryScene g;
    g.solution().expectedMarkers = 2;
    const cv::Point3f onPlane(0.0f, 0.3f, 0.5f), other(0.05f, 0.3f, 0.5f);
    g.frame.trackables[10] = trackable(true, {onPlane, other});
    g.solveSecondary();
    const SecondaryMarkerMemory* memory = g.solvers.memory(0);
    ASSERT_NE(memory, nullptr);
    // A slot with a single coordinate at 0 has to count as taken. If it passed for empty, the
    // second marker would land in slot 0 as well. No frame markers were added, so the memory is
    // filled from the kit's points alone.
    EXPECT_EQ(memory->positions[0], onPlane);
    EXPECT_EQ(memory->positions[1], other);
}
