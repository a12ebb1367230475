// The console's overlays as built from fixture records: the tracking data
// overlay (region, stationary locations, markers), the verification
// overlay, the rays, the scene cameras and display outline, the gutter;
// the image rule shared with the viewers; the page table; the About date.
#include "KvCameraViewCore/ViewToggle.h"
#include "KvSorvine/Pages/SorvineParamBase.h"
#include "KvSorvine/SorvineOverlay.h"
#include "KvVexalBase/FileVersionInfo.h"
#include "ViewerServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace kivora;
using namespace kivora::sorvine;
using graphics::Point3D;
using viewertest::Bytes;
using viewertest::put;

namespace {

// Fills raw byte records at the layout's own offsets, hands them to the overlay builders and
// inspects what comes back, with no window or server running. Most builders append to a
// ConsoleDrawables, whose views hold 2D shapes by camera and whose scene holds 3D ones. Several
// tests look shapes up by index, so the order in which a builder adds them is part of what is
// checked. The last tests leave drawing aside and pin plain functions: image routing, page
// lookups, the cycle average and the date text.
constexpr size_t kCamera = viewers::kCameraRecordSize;

// Borrows the shape from its owner and gives null when it is of another type, so callers assert on
// the result before they read through it.
template <typename T> const T* as(const std::unique_ptr<graphics::DrawableObject2D>& d)
{
    return dynamic_cast<const T*>(d.get());
}

void expectPoint(const Point3D& p, double x, double y, double z, const std::string& what)
{
    EXPECT_NEAR(p.x, x, 1e-6) << what;
    EXPECT_NEAR(p.y, y, 1e-6) << what;
    EXPECT_NEAR(p.z, z, 1e-6) << what;
}

// A marker item with its number, quality in camera c and image point.
void setConsoleMarker(Bytes& record, int item, int number, int camera, float x, float y, float quality,
                      bool seen)
{
    // An item's per-camera fields share one stride, so the same camera step c is added to the
    // seen, image x, image y and quality offsets. The number belongs to the whole item and takes
    // no camera step.
    const size_t base = viewers::kMarkerItemOffset + viewers::kMarkerItemSize * size_t(item);
    const size_t c = viewers::kMarkerCameraStride * size_t(camera);
    record[base] = 1;
    put(record, base + kMarkerNumberOffset, int32_t(number));
    record[base + viewers::kMarkerSeenOffset + c] = seen ? 1 : 0;
    put(record, base + viewers::kMarkerImageXOffset + c, x);
    put(record, base + viewers::kMarkerImageYOffset + c, y);
    put(record, base + kMarkerQualityOffset + c, quality);
}

// Puts the record into slot 0 of the given target and leaves the other targets as the reset made
// them. The reset has to come first because the copy writes through the slot's trackables pointer.
// The copy takes its length from the source, so the record must not be larger than the slot's
// buffer.
viewers::TargetSlots slotsWith(int target, const Bytes& trackables)
{
    viewers::TargetSlots slots;
    viewers::resetTargetSlots(slots, 3);
    std::memcpy(slots[target][0].trackables->bytes, trackables.data(), trackables.size());
    return slots;
}

} // namespace

TEST(ConsoleOverlay, RegionStationaryLocationsAndMarkersPerCamera)
{
    Bytes block = viewertest::trackingBlock();
    // Camera 0: a quad; camera 1: no quad, its rectangle.
    viewertest::setRegionQuad(block, 0, {10, 20, 30, 40, 50, 60, 70, 80});
    viewertest::setRegionRect(block, 1, 64, 48, 512, 384);
    // A first corner x of -10000 marks the quad as absent, which makes the builder fall back to
    // the rectangle set just above.
    put(block, kCamera * 1 + viewers::kRegionCornerXOffset, -10000.0f);
    for (int c = 2; c < 4; ++c)
        viewertest::setRegionQuad(block, c, {1, 1, 2, 2, 3, 3, 4, 4});
    // Camera 2: stationary locations end at the first x of 0; camera 3 has
    // 100 and a 101st that is not read.
    for (int k = 0; k < 3; ++k)
        put(block, kCamera * 2 + kStationaryOffset + kStationaryStride * k, float(k + 1));
    for (int k = 0; k < 150 - 50; ++k)
        put(block, kCamera * 3 + kStationaryOffset + kStationaryStride * k, float(k + 1));

    Bytes trackables = viewertest::trackables();
    setConsoleMarker(trackables, 0, 7, 0, 100, 200, 0.4f, true);  // low quality: red
    setConsoleMarker(trackables, 1, 8, 0, 0, 50, 0.9f, true);     // x = 0: not drawn
    setConsoleMarker(trackables, 2, 9, 0, 300, 100, 0.9f, false); // not seen: pale
    const viewers::TargetSlots slots = slotsWith(1, trackables);

    ConsoleDrawables out;
    OverlayState state;
    // The 1.0 makes the region lines white; the next test passes 0.0 and gets blue ones. The
    // assertion is fatal because the views are indexed straight afterwards.
    ASSERT_TRUE(buildTrackingDataOverlay(block.data(), slots, 1.0f, state, out));
    auto& v0 = out.views[0];
    // Four region lines, then the red circle and number, the pale pair.
    ASSERT_EQ(v0.size(), 8u);
    for (int k = 0; k < 4; ++k) {
        ASSERT_NE(as<graphics::Line>(v0[size_t(k)]), nullptr) << k;
        EXPECT_EQ(v0[size_t(k)]->GetColor(), kWhite);
    }
    const auto* circle = as<graphics::Circle>(v0[4]);
    ASSERT_NE(circle, nullptr);
    EXPECT_EQ(circle->GetColor(), kRed);
    EXPECT_EQ(circle->GetRadius(), 4.0);
    EXPECT_EQ(circle->GetLocation().first, 100.0);
    const auto* number = as<graphics::Annotation>(v0[5]);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->GetChars(), "7");
    EXPECT_EQ(number->GetColor(), kRed);
    // The number stands 10 right of the marker and 10 above it: the marker at (100, 200) gives
    // (110, 190).
    EXPECT_EQ(number->GetLocation().first, 110.0);
    EXPECT_EQ(number->GetLocation().second, 190.0);
    EXPECT_EQ(v0[6]->GetColor(), 0xFACE87u);
    // Finding number 9 directly after the first marker's pair also shows that the marker with x =
    // 0 left neither a circle nor a number.
    EXPECT_EQ(as<graphics::Annotation>(v0[7])->GetChars(), "9");

    ASSERT_EQ(out.views[1].size(), 1u);
    const auto* rect = as<graphics::Rect>(out.views[1][0]);
    ASSERT_NE(rect, nullptr);
    // The rectangle's third value is a width and not a right edge: 64 and 512 give a width of 512,
    // not 448.
    EXPECT_EQ(rect->GetWidth(), 512.0);

    // Counts only the crosses, since these views also hold the lines of their region quads. Colour
    // and angle are checked on the way.
    auto crosses = [](const std::vector<std::unique_ptr<graphics::DrawableObject2D>>& view) {
        int n = 0;
        for (const auto& d : view) {
            if (const auto* cross = dynamic_cast<const graphics::Cross*>(d.get())) {
                EXPECT_EQ(cross->GetColor(), kStationaryColour);
                EXPECT_EQ(cross->GetAngleDegrees(), 45.0);
                ++n;
            }
        }
        return n;
    };
    EXPECT_EQ(crosses(out.views[2]), 3);
    EXPECT_EQ(crosses(out.views[3]), 100);
}

TEST(ConsoleOverlay, WhatStopsTheTrackingDataOverlay)
{
    struct Case {
        const char* name;
        int cameras;
        bool drawGraphics;
        // The expected return value, which also says whether any shape may be drawn.
        bool built;
    };
    const Case cases[] = {{"four cameras", 4, true, true},
                          {"three cameras", 3, true, false},
                          {"graphics off", 4, false, false}};
    for (const Case& c : cases) {
        const Bytes block = viewertest::trackingBlock(c.cameras);
        ConsoleDrawables out;
        OverlayState state;
        state.drawGraphics = c.drawGraphics;
        EXPECT_EQ(buildTrackingDataOverlay(block.data(), viewers::TargetSlots{}, 0.0f, state, out), c.built)
            << c.name;
        // A refused build must leave the output empty as well as return false, so the shapes of
        // all views are summed and compared with the same flag.
        size_t drawn = 0;
        for (const auto& v : out.views)
            drawn += v.size();
        EXPECT_EQ(drawn > 0, c.built) << c.name;
        // Without a glasses pose the region is blue.
        if (c.built)
            EXPECT_EQ(out.views[0][0]->GetColor(), kBlue) << c.name;
    }
}

TEST(ConsoleOverlay, AnEnlargedViewGetsTheOnlyOverlay)
{
    const Bytes block = viewertest::trackingBlock();
    ConsoleDrawables out;
    OverlayState state;
    state.maximised = true;
    state.selectedCamera = 2;
    ASSERT_TRUE(buildTrackingDataOverlay(block.data(), viewers::TargetSlots{}, 1.0f, state, out));
    // The build still succeeds with a view enlarged; the three other views are merely left empty.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(out.views[size_t(c)].empty(), c != 2) << c;
}

// Every camera sees the one marker at (0, 0, 2). A ray takes its direction from its two points but
// its length from the distance between its start and the marker, so the end need not lie on the
// marker.
TEST(ConsoleOverlay, RaysEndAtTheMarkersDistanceInCameraOrderThreeOneZeroTwo)
{
    Bytes trackables = viewertest::trackables();
    put(trackables, kMarkerCountOffset, int32_t(1));
    const size_t item = viewers::kMarkerItemOffset;
    trackables[item] = 1;
    put(trackables, item + kMarkerPositionOffset, 0.0f);
    put(trackables, item + kMarkerPositionOffset + 4, 0.0f);
    put(trackables, item + kMarkerPositionOffset + 8, 2.0f);
    // Each camera c starts at (c, 0, 0) with its second point one unit
    // towards z; camera 0's second point equals its start.
    for (int c = 0; c < 4; ++c) {
        trackables[item + viewers::kMarkerSeenOffset + viewers::kMarkerCameraStride * size_t(c)] = 1;
        put(trackables, item + kRayStartOffset + kRayStride * size_t(c), float(c));
        put(trackables, item + kRaySecondOffset + kRayStride * size_t(c), float(c));
        // Only z differs between the two points, so the direction is straight along z. Camera 0
        // gets two equal points, which give no direction, and its ray is left out.
        put(trackables, item + kRaySecondOffset + kRayStride * size_t(c) + 8, c == 0 ? 0.0f : 1.0f);
    }
    ConsoleDrawables out;
    buildRayOverlay(slotsWith(0, trackables), out);
    // The drawing order 3, 1, 0, 2 without camera 0.
    const int order[] = {3, 1, 2};
    ASSERT_EQ(out.scene.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto* line = dynamic_cast<const graphics::Line3D*>(out.scene[i].get());
        ASSERT_NE(line, nullptr);
        const double x = order[i];
        expectPoint(line->GetLocation1(), x, 0, 0, "start");
        // For camera 3 the distance from (3, 0, 0) to (0, 0, 2) is the root of 13, so its ray ends
        // at about (3, 0, 3.606).
        expectPoint(line->GetLocation2(), x, 0, std::sqrt(x * x + 4.0), "end");
        EXPECT_EQ(line->GetColor(), kOrange);
        EXPECT_EQ(line->GetLineStipple(), kRayStipple);
    }
}

TEST(ConsoleOverlay, SceneCamerasAndTheDisplayOutlineAreTurned)
{
    std::array<Bytes, 4> records;
    std::array<const uint8_t*, 4> locations{};
    for (size_t i = 0; i < 4; ++i) {
        records[i].assign(112, 0);
        // Keeps a bare pointer into the record, so the records must not be resized after this.
        locations[i] = records[i].data();
    }
    // The position sits in three floats 16 bytes apart. The quarter turn about x maps (x, y, z) to
    // (x, z, -y), so (0.1, 0.2, 0.3) is expected as (0.1, 0.3, -0.2).
    put(records[0], 16, 0.1f);
    put(records[0], 32, 0.2f);
    put(records[0], 48, 0.3f);
    ConsoleDrawables out;
    buildSceneCameras(locations, 30.0, out);
    // The four cameras come first in index order; the outline starts at index 4.
    ASSERT_EQ(out.scene.size(), 8u);
    const graphics::COLORREF colours[] = {kBlue, kGreen, kGrey, kRed};
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_NE(dynamic_cast<const graphics::Camera*>(out.scene[i].get()), nullptr);
        EXPECT_EQ(out.scene[i]->GetColor(), colours[i]);
    }
    expectPoint(out.scene[0]->GetLocation(), 0.1, 0.3, -0.2, "camera 0");
    const auto* corner = dynamic_cast<const graphics::Line3D*>(out.scene[4].get());
    ASSERT_NE(corner, nullptr);
    // The corner lies 0.14661 from the x axis, tilted by the 30 degrees passed in: y is -0.14661
    // sin 30 = -0.073305 and z is 0.14661 cos 30 = 0.126968.
    EXPECT_NEAR(corner->GetLocation1().x, -0.26064, 1e-6);
    EXPECT_NEAR(corner->GetLocation1().y, -0.073305, 1e-6);
    EXPECT_NEAR(corner->GetLocation1().z, 0.126968, 1e-6);
    EXPECT_EQ(corner->GetColor(), kMagenta);
    EXPECT_EQ(corner->GetLineWeight(), 2.0);
}

TEST(ConsoleOverlay, VerificationDrawsWhateverGraphicsSay)
{
    Bytes data(kVerificationRecordSize, 0);
    // The leading integer switches the whole overlay on; the end of the test sets it to 0 and
    // expects an empty scene.
    put(data, 0, int32_t(1));
    put(data, kVerificationCameraCountOffset, int32_t(7)); // clamped to 4
    for (int c = 0; c < 4; ++c)
        put(data, kVerificationCameraOffset + kCamera * size_t(c) + kStationaryOffset, 5.0f);
    data[kVerificationPointOffsets[0]] = 1;
    data[kVerificationPointOffsets[1]] = 1;
    put(data, kVerificationPoseValidOffset, int32_t(1));
    // A step of five floats walks the diagonal of the 4x4 pose, which makes it the identity.
    for (int d = 0; d < 4; ++d)
        put(data, kVerificationPoseOffset + 4 * size_t(5 * d), 1.0f);

    struct Case {
        const char* name;
        bool maximised;
        int selected;
        // How many camera views hold anything at all, not how many shapes they hold; the scene
        // count below is of shapes.
        size_t views;
        size_t scene;
    };
    // Points 0 and 1 valid: sphere and line of 0-1, the sphere of 1-2
    // (2 is not valid), nothing of 2-0; the pose axis.
    const Case cases[] = {{"graphics off", false, -1, 4, 4},
                          {"camera view 1 enlarged", true, 1, 1, 0},
                          {"scene view enlarged", true, -1, 0, 4}};
    for (const Case& c : cases) {
        OverlayState state;
        // Off in every case: this flag stops the tracking data overlay but must not stop this one.
        state.drawGraphics = false;
        state.maximised = c.maximised;
        state.selectedCamera = c.selected;
        ConsoleDrawables out;
        buildVerificationOverlay(data.data(), state, out);
        size_t views = 0;
        for (const auto& v : out.views)
            views += v.empty() ? 0 : 1;
        EXPECT_EQ(views, c.views) << c.name;
        EXPECT_EQ(out.scene.size(), c.scene) << c.name;
    }
    put(data, 0, int32_t(0));
    ConsoleDrawables none;
    buildVerificationOverlay(data.data(), OverlayState{}, none);
    EXPECT_TRUE(none.scene.empty());
}

// Four consecutive floats form a row. At -90 degrees the cosine is nearly 0 and the sine is -1, so
// the second row becomes the old third and the third becomes the old second negated: in column 0,
// 4 and 8 turn into about 8 and -4.
TEST(ConsoleOverlay, TheVerificationPoseTurnsItsSecondAndThirdRows)
{
    std::array<float, 16> pose{};
    for (int i = 0; i < 16; ++i)
        pose[size_t(i)] = float(i);
    const std::array<float, 16> turned = turnPoseAboutX(pose, -90.0);
    // The comparisons below are exact, so sine and cosine are computed in double and narrowed to
    // float before multiplying. Rounding at another point could change the last bits.
    const float c = float(std::cos(-90.0 * 3.14159265358979323846 / 180.0));
    const float s = float(std::sin(-90.0 * 3.14159265358979323846 / 180.0));
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(turned[size_t(column)], pose[size_t(column)]);
        EXPECT_EQ(turned[size_t(4 + column)], c * pose[size_t(4 + column)] - s * pose[size_t(8 + column)]);
        EXPECT_EQ(turned[size_t(8 + column)], s * pose[size_t(4 + column)] + c * pose[size_t(8 + column)]);
        EXPECT_EQ(turned[size_t(12 + column)], pose[size_t(12 + column)]);
    }
}

TEST(ConsoleOverlay, GutterRectangleFromItsCorners)
{
    Bytes gutter(20, 0);
    put(gutter, 4, int32_t(10));
    put(gutter, 8, int32_t(20));
    // The record holds the right and bottom edges, while the rectangle wants a size: 630 - 10 =
    // 620 wide and 470 - 20 = 450 high.
    put(gutter, 12, int32_t(630));
    put(gutter, 16, int32_t(470));
    const auto rect = gutterRect(gutter.data());
    EXPECT_EQ(rect->GetLocation().first, 10.0);
    EXPECT_EQ(rect->GetLocation().second, 20.0);
    EXPECT_EQ(rect->GetWidth(), 620.0);
    EXPECT_EQ(rect->GetHeight(), 450.0);
    EXPECT_EQ(rect->GetColor(), kGutterColour);
    EXPECT_EQ(rect->GetLineStipple(), kGutterStipple);
}

TEST(ConsoleOverlay, WhichImagesReachWhichView)
{
    static const uint8_t pixel = 0;
    struct Case {
        const char* name;
        const uint8_t* pixels;
        int camera;
        bool maximised;
        int selected;
        int target; // -2 dropped, -1 accepted unseen
    };
    // Cameras 4 and 5 are accepted although no view shows them; -1 and 6 lie just outside the
    // accepted range. With a view enlarged, images of the other cameras are dropped.
    const Case cases[] = {
        {"camera 0", &pixel, 0, false, -1, 0},
        {"camera 3", &pixel, 3, false, -1, 3},
        {"camera 4", &pixel, 4, false, -1, -1},
        {"camera 5", &pixel, 5, false, -1, -1},
        {"camera 6", &pixel, 6, false, -1, -2},
        {"camera -1", &pixel, -1, false, -1, -2},
        {"no pixels", nullptr, 0, false, -1, -2},
        {"view 2 enlarged, camera 2", &pixel, 2, true, 2, 2},
        {"view 2 enlarged, camera 0", &pixel, 0, true, 2, -2},
    };
    for (const Case& c : cases) {
        SystemClientEvents::AcquiredImageEventArgs image{};
        image.pixels = c.pixels;
        image.cameraIndex = c.camera;
        image.width = image.height = 1;
        EXPECT_EQ(viewers::imageTargetCamera(image, c.maximised, c.selected, 4), c.target) << c.name;
    }
}

TEST(ConsolePages, TableCamerasAndAveragePeriod)
{
    // Listed by page index, so reordering the pages means reordering this table. It must hold at
    // least kPageCount entries, or the loop reads past its end.
    const char* texts[] = {"Stats",       "Version",     "Timing", "Verification", "Outer Left", "Inner Left",
                           "Inner Right", "Outer Right", "Kalman", "Upload",       "Download",   "Debug"};
    for (int i = 0; i < kPageCount; ++i)
        EXPECT_STREQ(sorvineTabText(i), texts[i]) << i;
    EXPECT_STREQ(sorvineTabText(12), "Unknown");
    EXPECT_STREQ(sorvineTabText(-1), "Unknown");
    // Pages 3 to 8, looked up with i - 3. The four camera pages run from left to right and map to
    // cameras 2, 0, 1 and 3; the pages on either side of them have no camera and give -1.
    const int cameras[] = {-1, 2, 0, 1, 3, -1};
    for (int i = 3; i <= 8; ++i)
        EXPECT_EQ(cameraOfPage(i), cameras[i - 3]) << i;

    mvr::mvQueue<double> periods;
    periods.setCapacity(kPeriodSamples);
    // One sample short of the hundred needed, so the average is still 0.
    for (int i = 0; i < 99; ++i)
        periods.push(30.9);
    EXPECT_EQ(averageCyclePeriod(periods), 0);
    periods.push(30.9);
    // The average is cut to a whole number, not rounded: 30.9 gives 30.
    EXPECT_EQ(averageCyclePeriod(periods), 30);
}

// The last check compares local time with fixed text, so it needs UTC as the local zone.
TEST(ConsoleAbout, TheFileDateIsEmptyWhenItHasNoCalendarForm)
{
    // Zero counts as no date, although it is a valid moment in 1970.
    EXPECT_EQ(aboutFileDate(0), "");
    // With a 64-bit time_t this year is too large for the calendar breakdown, and the failed
    // conversion must end in empty text.
    EXPECT_EQ(aboutFileDate(std::numeric_limits<std::time_t>::max()), "");
    // 2 January 2024, 15:04:05 (the breakdown is the local time).
    EXPECT_EQ(aboutFileDate(1704207845), "Tuesday, January 02, 2024 03:04:05 PM");
}
