// Triangulation of one glasses role: the camera pair of motherboard type 0
// and the four-camera ray intersection, on rays of known gaps and on the
// synthetic camera rig; and the marker entry written from the result.
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "KvTrackingMarlix/GlassesSolver.h"
#include "MarlixTestScene.h"

using namespace mvr::marlix;
using namespace marlixtest;

namespace {

// Rays set by hand per (kit camera, undistorted x, y).
class ScriptedRays : public KitCameraGeometry {
public:
    std::map<std::tuple<int, float, float>, std::pair<cv::Point3f, cv::Point3f>> rays;
    bool cameraRay(int k, float x, float y, cv::Point3f& s, cv::Point3f& e) const override
    {
        auto it = rays.find({k, x, y});
        if (it == rays.end())
            return false;
        s = it->second.first;
        e = it->second.second;
        return true;
    }
    void undistort(int, float&, float&) const override {}
    void distort(int, float&, float&) const override {}
};

CameraMarker marker(int k, float x, float y, float area = 10.0f)
{
    CameraMarker m;
    m.kitCamera = k;
    m.undistortedX = x;
    m.undistortedY = y;
    m.rawX = x + 0.5f;
    m.rawY = y + 0.5f;
    m.area = area;
    return m;
}

GlassesCandidates withRole(int role, const std::vector<CameraMarker>& markers)
{
    GlassesCandidates c;
    c.markers = markers;
    for (size_t i = 0; i < markers.size(); ++i)
        c.roles[static_cast<size_t>(role)].push_back(static_cast<int>(i));
    return c;
}

// Ray A along x through the origin from (-1, 0, 0); ray B along y from
// (0, -1, g): closest points 0 and (0, 0, g), dA = dB = 1, normalised gap g/2.
void scriptPair(ScriptedRays& geo, float xA, float xB, float g)
{
    geo.rays[{2, xA, 0.0f}] = {{-1, 0, 0}, {1, 0, 0}};
    geo.rays[{3, xB, 0.0f}] = {{0, -1, g}, {0, 1, g}};
}

cv::Point3f entryPosition(const MarkerEntry& e)
{
    return {e.position[0], e.position[1], e.position[2]};
}

} // namespace

TEST(GlassesTriangulationPair, GapDecidesTheCandidateAndQuality)
{
    struct Case {
        float gap; // normalised gap of the pair
        bool valid;
        float quality;
    };
    const Case cases[] = {
        {0.015f, false, 0.0f},
        {0.014f, true, 0.0f}, // on the limit: still a candidate
        {0.007f, true, 0.5f},
        {0.0f, true, 1.0f}, // rays that meet exactly
    };
    for (const Case& c : cases) {
        ScriptedRays geo;
        scriptPair(geo, 1.0f, 2.0f, 2 * c.gap);
        CameraMarker r0, r1;
        r0.kitCamera = 2;
        r1.kitCamera = 3;
        const TriangulatedMarker t = TriangulateMarkerPair(withRole(1, {marker(2, 1.0f, 0)}),
                                                           withRole(1, {marker(3, 2.0f, 0)}), 1, r0, r1, geo);
        EXPECT_EQ(t.valid, c.valid) << c.gap;
        EXPECT_NEAR(t.quality, c.quality, 1e-5f) << c.gap;
        if (c.valid) {
            EXPECT_NEAR(t.error, c.gap, 1e-7f);
            // Both closest points at distance 1 from their camera: the midpoint.
            EXPECT_NEAR(t.z, c.gap, 1e-6f);
            EXPECT_FALSE(std::isnan(t.x));
            EXPECT_FLOAT_EQ(r0.undistortedX, 1.0f);
            EXPECT_FLOAT_EQ(r1.undistortedX, 2.0f);
        } else {
            EXPECT_FLOAT_EQ(r0.undistortedX, 0.0f); // records unchanged
        }
    }
}

TEST(GlassesTriangulationPair, FirstOfEqualPairsWins)
{
    ScriptedRays geo;
    // Slot 0 markers at x 1 and 2 (rays at heights 0 and 1/32), slot 1
    // markers at x 3 and 4 (heights 3/128 and 1/128). Pairs (1,4) and (2,3)
    // have the same gap, 1/128 (normalised 1/256), the other two 3/128.
    geo.rays[{2, 1.0f, 0.0f}] = {{-1, 0, 0}, {1, 0, 0}};
    geo.rays[{2, 2.0f, 0.0f}] = {{-1, 0, 0.03125f}, {1, 0, 0.03125f}};
    geo.rays[{3, 3.0f, 0.0f}] = {{0, -1, 0.0234375f}, {0, 1, 0.0234375f}};
    geo.rays[{3, 4.0f, 0.0f}] = {{0, -1, 0.0078125f}, {0, 1, 0.0078125f}};
    CameraMarker r0, r1;
    const TriangulatedMarker t =
        TriangulateMarkerPair(withRole(0, {marker(2, 1.0f, 0), marker(2, 2.0f, 0)}),
                              withRole(0, {marker(3, 3.0f, 0), marker(3, 4.0f, 0)}), 0, r0, r1, geo);
    ASSERT_TRUE(t.valid);
    EXPECT_EQ(t.error, 0.00390625f);
    EXPECT_FLOAT_EQ(r0.undistortedX, 1.0f);
    EXPECT_FLOAT_EQ(r1.undistortedX, 4.0f);
}

TEST(GlassesTriangulationPair, EmptyListsOrMissingRaysGiveNoPoint)
{
    ScriptedRays geo;
    scriptPair(geo, 1.0f, 2.0f, 0.0f);
    CameraMarker r0, r1;
    EXPECT_FALSE(
        TriangulateMarkerPair(GlassesCandidates{}, withRole(2, {marker(3, 2.0f, 0)}), 2, r0, r1, geo).valid);
    EXPECT_FALSE(
        TriangulateMarkerPair(withRole(2, {marker(2, 1.0f, 0)}), GlassesCandidates{}, 2, r0, r1, geo).valid);
    // A camera without a ray for the marker.
    EXPECT_FALSE(TriangulateMarkerPair(withRole(2, {marker(2, 9.0f, 0)}), withRole(2, {marker(3, 2.0f, 0)}),
                                       2, r0, r1, geo)
                     .valid);
    // A role index outside the marker list is passed over.
    GlassesCandidates bad = withRole(2, {marker(2, 1.0f, 0)});
    bad.roles[2].insert(bad.roles[2].begin(), 7);
    EXPECT_TRUE(TriangulateMarkerPair(bad, withRole(2, {marker(3, 2.0f, 0)}), 2, r0, r1, geo).valid);
}

TEST(GlassesTriangulationPair, InnerCamerasOfTheRigMeetAtTheMarker)
{
    PinholeCameras cams;
    makeRig(cams);
    const cv::Point3f X(0.01f, 0.31f, 0.52f);
    CameraMarker r0, r1;
    const TriangulatedMarker t = TriangulateMarkerPair(withRole(3, {markerOf(cams, 2, X)}),
                                                       withRole(3, {markerOf(cams, 3, X)}), 3, r0, r1, cams);
    ASSERT_TRUE(t.valid);
    EXPECT_NEAR(t.x, X.x, 1e-4f);
    EXPECT_NEAR(t.y, X.y, 1e-4f);
    EXPECT_NEAR(t.z, X.z, 1e-4f);
    EXPECT_GT(t.quality, 0.99f);
    EXPECT_EQ(r0.kitCamera, 2);
    EXPECT_EQ(r1.kitCamera, 3);
}

namespace {

struct RaysFixture {
    PinholeCameras cams;
    std::array<int, kCameraSlots> kit{};
    cv::Point3f X{-0.02f, 0.29f, 0.57f};
    std::array<GlassesCandidates, kCameraSlots> slots;
    std::array<CameraMarker, kCameraSlots> records{};

    RaysFixture()
    {
        kit = makeRig(cams);
        for (int s = 0; s < kCameraSlots; ++s)
            slots[static_cast<size_t>(s)] = withRole(2, {markerOf(cams, kit[static_cast<size_t>(s)], X)});
    }
    // Moves the slot's ray 5 cm sideways, parallel to itself.
    void shift(int slot, cv::Point3f by)
    {
        CameraMarker& m = slots[static_cast<size_t>(slot)].markers[0];
        for (int i = 0; i < 3; ++i) {
            m.rayStart[i] += (&by.x)[i];
            m.rayEnd[i] += (&by.x)[i];
        }
    }
    TriangulatedMarker run() { return TriangulateMarkerRays(slots, 2, records, kit); }
};

} // namespace

TEST(GlassesTriangulationRays, FourAgreeingRaysMeetAtTheMarker)
{
    RaysFixture f;
    const TriangulatedMarker t = f.run();
    ASSERT_TRUE(t.valid);
    EXPECT_NEAR(t.x, f.X.x, 1e-4f);
    EXPECT_NEAR(t.y, f.X.y, 1e-4f);
    EXPECT_NEAR(t.z, f.X.z, 1e-4f);
    EXPECT_FLOAT_EQ(t.error, 1e-6f);
    EXPECT_GT(t.quality, 0.999f);
    EXPECT_LE(t.quality, 1.0f);
    for (int s = 0; s < kCameraSlots; ++s) {
        EXPECT_EQ(f.records[static_cast<size_t>(s)].kitCamera, f.kit[static_cast<size_t>(s)]);
        EXPECT_FALSE(f.slots[static_cast<size_t>(s)].roles[2].empty());
    }
}

TEST(GlassesTriangulationRays, OneDeviatingRayIsThrownOut)
{
    for (int bad = 0; bad < kCameraSlots; ++bad) {
        RaysFixture f;
        f.shift(bad, {0.0f, 0.05f, 0.0f});
        const TriangulatedMarker t = f.run();
        ASSERT_TRUE(t.valid);
        for (int s = 0; s < kCameraSlots; ++s)
            EXPECT_EQ(f.slots[static_cast<size_t>(s)].roles[2].empty(), s == bad) << bad << " " << s;
        EXPECT_NEAR(t.x, f.X.x, 1e-4f);
        EXPECT_NEAR(t.y, f.X.y, 1e-4f);
        EXPECT_NEAR(t.z, f.X.z, 1e-4f);
        EXPECT_GT(t.quality, 0.999f);
        // The record keeps the marker that was looked at.
        EXPECT_TRUE(f.records[static_cast<size_t>(bad)].rayValid);
    }
}

TEST(GlassesTriangulationRays, TwoDeviatingRaysEmptyEverySlot)
{
    // Every ray counts two disagreements and leaves: no point is found, and
    // the emptied role lists stay empty.
    RaysFixture f;
    f.shift(0, {0.0f, 0.05f, 0.0f});
    f.shift(1, {0.0f, -0.05f, 0.0f});
    const TriangulatedMarker t = f.run();
    EXPECT_FALSE(t.valid);
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(t.y, 0.0f);
    EXPECT_EQ(t.z, 0.0f);
    EXPECT_EQ(t.quality, 0.0f);
    EXPECT_FLOAT_EQ(t.error, 1e-6f);
    for (const auto& slot : f.slots)
        EXPECT_TRUE(slot.roles[2].empty());
}

TEST(GlassesTriangulationRays, TwoDisagreeingRaysBothStay)
{
    RaysFixture f;
    f.slots[0].clear();
    f.slots[1].clear();
    f.shift(2, {0.0f, 0.05f, 0.0f});
    const TriangulatedMarker t = f.run();
    EXPECT_TRUE(t.valid);
    EXPECT_FALSE(f.slots[2].roles[2].empty());
    EXPECT_FALSE(f.slots[3].roles[2].empty());
    // The point lies between the two rays, about 2.5 cm from each.
    EXPECT_GT(t.quality, 0.9f);
    EXPECT_LT(t.quality, 0.99f);
}

TEST(GlassesTriangulationRays, TooFewSlotsOrNoRays)
{
    // Fewer than two usable rays: not valid, at the origin, quality 0.
    const struct Case {
        const char* name;
        std::vector<int> clearedSlots;
        std::vector<int> slotsWithoutRay;
    } cases[] = {
        {"one slot with candidates", {1, 2, 3}, {}},
        {"two slots, no valid ray", {2, 3}, {0, 1}},
        {"one ray left", {}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RaysFixture f;
        for (int s : c.clearedSlots)
            f.slots[static_cast<size_t>(s)].clear();
        for (int s : c.slotsWithoutRay)
            f.slots[static_cast<size_t>(s)].markers[0].rayValid = false;
        const TriangulatedMarker t = f.run();
        EXPECT_FALSE(t.valid);
        EXPECT_FLOAT_EQ(t.error, 1e-6f);
        EXPECT_EQ(t.quality, 0.0f);
        EXPECT_EQ(t.x, 0.0f);
        EXPECT_EQ(t.y, 0.0f);
        EXPECT_EQ(t.z, 0.0f);
        // Every record carries its slot's kit camera.
        for (int s = 0; s < kCameraSlots; ++s)
            EXPECT_EQ(f.records[static_cast<size_t>(s)].kitCamera, f.kit[static_cast<size_t>(s)]);
    }
    {
        // A ray without length takes no part (it would make the point NaN);
        // three rays stay and give the marker.
        RaysFixture f;
        CameraMarker& m = f.slots[3].markers[0];
        std::copy(m.rayStart, m.rayStart + 3, m.rayEnd);
        const TriangulatedMarker t = f.run();
        EXPECT_TRUE(t.valid);
        EXPECT_FALSE(std::isnan(t.x));
        EXPECT_NEAR(t.x, f.X.x, 1e-4f);
        EXPECT_NEAR(t.y, f.X.y, 1e-4f);
        EXPECT_NEAR(t.z, f.X.z, 1e-4f);
    }
}

TEST(StoreGlassesMarker, WritesPositionAndCameraBlocks)
{
    PinholeCameras cams;
    const auto kit = makeRig(cams);
    TrackableMap map;
    addSolution(map, kTrackableGlasses, 0);
    KitFrame frame;
    SolverInputs in{cams, frame, kit, {}, 4, 1};
    const cv::Point3f X(0.0f, 0.3f, 0.55f);
    std::array<CameraMarker, kCameraSlots> records{};
    for (int s = 0; s < kCameraSlots; ++s)
        records[static_cast<size_t>(s)] = markerOf(cams, kit[static_cast<size_t>(s)], X, 10.0f + float(s));
    records[1].area = 0; // slot 1 saw nothing in this role
    TriangulatedMarker t{true, X.x, X.y, X.z, 1e-6f, 0.75f};
    StoreGlassesMarker(map, 3, t, records, in);
    const MarkerEntry& e = map[1][0].markers.entries[3];
    EXPECT_EQ(e.valid, 1);
    EXPECT_EQ(e.markerIndex, 3);
    EXPECT_EQ(e.cameraCount, 4);
    EXPECT_NEAR(cv::norm(entryPosition(e) - X), 0, 1e-7);
    EXPECT_FLOAT_EQ(e.quality, 0.75f);
    for (int s = 0; s < kCameraSlots; ++s) {
        const MarkerCameraBlock& b = e.cameras[s];
        EXPECT_EQ(b.kitCamera, kit[static_cast<size_t>(s)]);
        EXPECT_FLOAT_EQ(b.weight, 0.75f);
        EXPECT_EQ(b.seen, s == 1 ? 0 : 1) << s;
        EXPECT_FLOAT_EQ(b.rawX, records[static_cast<size_t>(s)].rawX);
        EXPECT_FLOAT_EQ(b.undistortedY, records[static_cast<size_t>(s)].undistortedY);
        // The ray through the undistorted point passes the marker.
        const cv::Point3f start(e.rays[s][0], e.rays[s][1], e.rays[s][2]);
        const cv::Point3f end(e.rays[s][3], e.rays[s][4], e.rays[s][5]);
        EXPECT_LT(cv::norm((X - start).cross(end - start)) / cv::norm(end - start), 1e-4);
    }

    // Not valid: position and quality 0, blocks unseen with weight 0.
    StoreGlassesMarker(map, 3, TriangulatedMarker{}, records, in);
    EXPECT_EQ(e.valid, 0);
    EXPECT_EQ(e.position[1], 0.0f);
    EXPECT_EQ(e.cameras[0].seen, 0);
    EXPECT_EQ(e.cameras[0].weight, 0.0f);
}

TEST(StoreGlassesMarker, MotherboardTypeZeroLeavesTheOuterBlocks)
{
    PinholeCameras cams;
    const auto kit = makeRig(cams);
    TrackableMap map;
    addSolution(map, kTrackableGlasses, 0);
    KitFrame frame;
    SolverInputs in{cams, frame, kit, {}, 4, 0};
    const cv::Point3f X(0.0f, 0.3f, 0.55f);
    std::array<CameraMarker, kCameraSlots> records{};
    for (int s = 0; s < kCameraSlots; ++s)
        records[static_cast<size_t>(s)] = markerOf(cams, kit[static_cast<size_t>(s)], X);
    StoreGlassesMarker(map, 0, TriangulatedMarker{true, X.x, X.y, X.z, 0.001f, 0.9f}, records, in);
    const MarkerEntry& e = map[1][0].markers.entries[0];
    for (int s : {2, 3}) {
        EXPECT_EQ(e.cameras[s].seen, 0);
        EXPECT_EQ(e.cameras[s].kitCamera, 0);
        EXPECT_EQ(e.cameras[s].weight, 0.0f);
    }
    EXPECT_EQ(e.cameras[0].seen, 1);
    EXPECT_EQ(e.cameras[0].kitCamera, kit[0]);

    // Without the glasses frame record nothing is written.
    TrackableMap empty;
    StoreGlassesMarker(empty, 0, TriangulatedMarker{true, 1, 2, 3, 0, 1}, records, in);
    EXPECT_TRUE(empty.empty());
}
