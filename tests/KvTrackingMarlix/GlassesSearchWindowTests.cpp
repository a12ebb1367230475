// Glasses search windows: the fitted window with its predicted points
// (hand-computed, rounded to pixels) and the upkeep of unseen windows.
#include <cmath>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include "KvTrackingMarlix/GlassesSolver.h"
#include "MarlixTestScene.h"

using namespace mvr::marlix;
using namespace marlixtest;

namespace {

GlassesCandidates rolesAt(const std::array<std::vector<cv::Point2f>, kGlassesRoles>& positions)
{
    GlassesCandidates c;
    for (int r = 0; r < kGlassesRoles; ++r) {
        for (const auto& p : positions[static_cast<size_t>(r)]) {
            CameraMarker m;
            m.undistortedX = p.x;
            m.undistortedY = p.y;
            c.roles[static_cast<size_t>(r)].push_back(static_cast<int>(c.markers.size()));
            c.markers.push_back(m);
        }
    }
    return c;
}

// The window the fit must give for these integer points and extra margin.
SearchWindow expectedWindow(const std::vector<cv::Point>& points, float extra)
{
    const cv::RotatedRect r = cv::minAreaRect(points);
    return SearchWindow{r.center.x, r.center.y, r.size.width * 1.04f + 30.0f,
                        r.size.height * 1.04f + 20.0f + extra, r.angle};
}

void expectWindow(const SearchWindow& w, const SearchWindow& e)
{
    EXPECT_NEAR(w.centreX, e.centreX, 1e-4f);
    EXPECT_NEAR(w.centreY, e.centreY, 1e-4f);
    EXPECT_NEAR(w.width, e.width, 1e-3f);
    EXPECT_NEAR(w.height, e.height, 1e-3f);
    EXPECT_NEAR(w.angle, e.angle, 1e-4f);
}

const cv::Point2f p0(100, 260), p1(100, 200), c2(200, 200), p3(300, 200), p4(300, 260);

} // namespace

TEST(GlassesSearchWindow, FittedWindowWithPredictedPoints)
{
    struct Case {
        const char* name;
        int slot;
        std::array<std::vector<cv::Point2f>, kGlassesRoles> roles;
        std::vector<cv::Point> points; // hand-computed, rounded
        float extra;
    };
    const Case cases[] = {
        // Slot 0, left side: 13 degrees with 1.25 scaling, then -16 degrees.
        {"slot 0 left",
         0,
         {{{p0}, {p1}, {c2}, {}, {}}},
         {{100, 260}, {100, 200}, {322, 228}, {338, 286}, {200, 200}},
         15},
        // Slot 1, left side: 1 degree unscaled, then 1 degree.
        {"slot 1 left",
         1,
         {{{p0}, {p1}, {c2}, {}, {}}},
         {{100, 260}, {100, 200}, {300, 202}, {299, 262}, {200, 200}},
         15},
        // Slot 0, right side: -6 degrees unscaled, then -1 degree.
        {"slot 0 right",
         0,
         {{{}, {}, {c2}, {p3}, {p4}}},
         {{300, 200}, {300, 260}, {101, 210}, {102, 270}, {200, 200}},
         15},
        // Slot 2, right side: -13 degrees with 1.25 scaling, then 20 degrees.
        {"slot 2 right",
         2,
         {{{}, {}, {c2}, {p3}, {p4}}},
         {{300, 200}, {300, 260}, {78, 228}, {58, 285}, {200, 200}},
         15},
        // All five: no predicted points, no extra.
        {"all five",
         3,
         {{{p0}, {p1}, {c2}, {p3}, {p4}}},
         {{100, 260}, {100, 200}, {300, 200}, {300, 260}, {200, 200}},
         0},
        // Both sides without the centre: no prediction, both outer markers present.
        {"no centre", 1, {{{p0}, {p1}, {}, {p3}, {p4}}}, {{100, 260}, {100, 200}, {300, 200}, {300, 260}}, 0},
        // A corner pair without its outer marker on one side: extra margin.
        {"one outer", 1, {{{}, {p1}, {}, {p3}, {p4}}}, {{100, 200}, {300, 200}, {300, 260}}, 15},
        // Both outer markers missing: no extra margin.
        {"corners only", 1, {{{}, {p1}, {}, {p3}, {}}}, {{100, 200}, {300, 200}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectWindow(ComputeSearchWindow(rolesAt(c.roles), c.slot), expectedWindow(c.points, c.extra));
    }
}

TEST(GlassesSearchWindow, FewerThanTwoSideMarkersGiveTheZeroWindow)
{
    const std::array<std::vector<cv::Point2f>, kGlassesRoles> cases[] = {
        {{{}, {p1}, {c2}, {}, {}}},
        {{{}, {}, {c2}, {}, {}}},
        {{{}, {}, {}, {}, {}}},
    };
    for (const auto& roles : cases) {
        const SearchWindow w = ComputeSearchWindow(rolesAt(roles), 0);
        EXPECT_EQ(w.centreX, 0.0f);
        EXPECT_EQ(w.width, 0.0f);
        EXPECT_EQ(w.height, 0.0f);
        EXPECT_EQ(w.angle, 0.0f);
    }
    // Role indices outside the marker list count for nothing.
    GlassesCandidates bad = rolesAt({{{p0}, {}, {}, {}, {}}});
    bad.roles[4].push_back(9);
    EXPECT_EQ(ComputeSearchWindow(bad, 0).width, 0.0f);
}

namespace {

struct UpkeepFixture {
    PinholeCameras cams;
    std::array<int, kCameraSlots> kit{};
    TrackableMap map;
    std::recursive_mutex lock;
    CameraStores stores{lock, map};
    KitFrame frame;
    MarkersRecord glasses{};

    UpkeepFixture() { kit = makeRig(cams, 0.05); }
    SolverInputs inputs() const { return SolverInputs{cams, frame, kit, {}, 4, 1}; }
    SearchWindow window(int slot)
    {
        SearchWindow w;
        EXPECT_TRUE(stores.GetSearchWindow(slot, w));
        return w;
    }
};

} // namespace

TEST(GlassesSearchWindow, UnseenWindowGrowsFasterTheLongerItIsUnseen)
{
    struct Case {
        int unseen;
        float growth;
    };
    const Case cases[] = {{1, 1}, {1000, 1}, {1001, 2}, {2500, 3}, {0, 0}};
    for (const Case& c : cases) {
        UpkeepFixture f;
        f.stores.SetSearchWindow(2, SearchWindow{300, 200, 50, 40, 10});
        f.glasses.unseenRun[2] = c.unseen;
        UpdateSearchWindow(f.stores, 2, true, f.glasses, GlassesCandidates{}, f.inputs());
        const SearchWindow w = f.window(2);
        EXPECT_FLOAT_EQ(w.width, 50 + c.growth) << c.unseen;
        EXPECT_FLOAT_EQ(w.height, 40 + c.growth) << c.unseen;
        EXPECT_FLOAT_EQ(w.centreX, 300);
        EXPECT_FLOAT_EQ(w.angle, 10);
    }
    // Without a stored window the zero window grows.
    UpkeepFixture f;
    f.glasses.unseenRun[1] = 5;
    UpdateSearchWindow(f.stores, 1, false, f.glasses, GlassesCandidates{}, f.inputs());
    const SearchWindow w = f.window(1);
    EXPECT_FLOAT_EQ(w.width, 1);
    EXPECT_FLOAT_EQ(w.centreX, 0);
}

TEST(GlassesSearchWindow, WindowCoveringTheImageIsResetToTheFullImage)
{
    UpkeepFixture f;
    const int slot = 0;
    const int k = f.kit[slot];
    float x0 = 0, y0 = 0, x1 = 640, y1 = 480;
    f.cams.undistort(k, x0, y0);
    f.cams.undistort(k, x1, y1);
    ASSERT_GT(x0, 0.0f); // the distortion moves the corners inward
    f.stores.SetSearchWindow(slot, SearchWindow{320, 240, 700, 540, 0});
    f.glasses.unseenRun[slot] = 1;
    UpdateSearchWindow(f.stores, slot, false, f.glasses, GlassesCandidates{}, f.inputs());
    const SearchWindow w = f.window(slot);
    EXPECT_FLOAT_EQ(w.centreX, 320);
    EXPECT_FLOAT_EQ(w.centreY, 240);
    EXPECT_FLOAT_EQ(w.width, x1 - x0);
    EXPECT_FLOAT_EQ(w.height, y1 - y0);
    EXPECT_FLOAT_EQ(w.angle, 0);

    // A window that misses one image corner only grows.
    f.stores.SetSearchWindow(slot, SearchWindow{330, 240, 640, 540, 0});
    UpdateSearchWindow(f.stores, slot, false, f.glasses, GlassesCandidates{}, f.inputs());
    EXPECT_FLOAT_EQ(f.window(slot).width, 641);
}

TEST(GlassesSearchWindow, SeenSlotOfAValidPoseIsFitted)
{
    UpkeepFixture f;
    const GlassesCandidates c = rolesAt({{{p0}, {p1}, {c2}, {p3}, {p4}}});
    f.glasses.seen[3] = 1;
    f.glasses.unseenRun[3] = 0;
    UpdateSearchWindow(f.stores, 3, true, f.glasses, c, f.inputs());
    expectWindow(f.window(3), ComputeSearchWindow(c, 3));
    // Seen but the pose not valid: grown, not fitted.
    f.stores.SetSearchWindow(3, SearchWindow{1, 1, 1, 1, 0});
    f.glasses.unseenRun[3] = 1;
    UpdateSearchWindow(f.stores, 3, false, f.glasses, c, f.inputs());
    EXPECT_FLOAT_EQ(f.window(3).width, 2);
}

TEST(GlassesSearchWindow, FittedWindowPinnedByValue)
{
    // The four side markers span a 200 x 60 rectangle about (200, 230); the
    // window adds 4 % and 30 (along the first side) and 20 (along the
    // second). Axis-aligned, the fitted rectangle reports its sides as 60
    // and 200 at 90 degrees; turned by atan(3/4) (corners on integer
    // pixels) as 200 and 60 at 36.8699 degrees.
    const struct Case {
        const char* name;
        std::array<std::vector<cv::Point2f>, kGlassesRoles> roles;
        SearchWindow expected;
    } cases[] = {
        {"axis-aligned", {{{p0}, {p1}, {c2}, {p3}, {p4}}}, {200.0f, 230.0f, 92.4f, 228.0f, 90.0f}},
        {"turned",
         {{{{102, 194}}, {{138, 146}}, {{218, 206}}, {{298, 266}}, {{262, 314}}}},
         {200.0f, 230.0f, 238.0f, 82.4f, 36.8699f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectWindow(ComputeSearchWindow(rolesAt(c.roles), 3), c.expected);
    }
}
