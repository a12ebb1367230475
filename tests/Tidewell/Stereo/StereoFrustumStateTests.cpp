// What the frustum stores and when it recomputes: attributes, mode flags,
// the display-angle cache, the fixed display angle, and the display under
// its viewport.
#include "FrustumLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using tidewelltest::Mat;
using tidewelltest::matrixNear;
using tidewelltest::translation;

// Puts a frustum through its setters and checks which inputs it keeps, when it turns dirty and
// which display angle ends up in its transforms. A setter leaves the frustum dirty and the next
// computed getter recomputes and cleans it; a change it cannot see, such as a new pitch in
// m_client, needs markDirty() before the next read. Two transforms serve as probes: camera to
// viewport shows the reference angle in use, tracker to display the angle reported now. The last
// tests bring their own display managers, with no display or a degenerate one.
constexpr int CAMERA = KVTW_COORDINATE_SPACE_CAMERA;
constexpr int VIEWPORT = KVTW_COORDINATE_SPACE_VIEWPORT;
constexpr int TRACKER = KVTW_COORDINATE_SPACE_TRACKER;
constexpr int DISPLAY = KVTW_COORDINATE_SPACE_DISPLAY;

// Camera to viewport for a camera 0.5 m out (viewer scale 1) when the
// transforms use `displayAngle`: the upright camera turned by 90 - angle.
Mat cameraToViewport(float displayAngle)
{
    // The offset turns with the camera: at 30 degrees the rotation is 60 and the camera ends at
    // about (0, -0.433, 0.25). At 90 degrees only the 0.5 m shift along Z is left.
    return tidewelltest::multiply(tidewelltest::rotationX(90 - displayAngle), translation(0, 0, 0.5f));
}

class FrustumState : public tidewelltest::FrustumTest {};

TEST_F(FrustumState, Defaults)
{
    // Built directly, because the fixture's viewport() helper leaves a camera offset of 0.5 m and
    // would hide the default one.
    kivora::StereoViewport vp(m_displays);
    kivora::StereoFrustum& f = *vp.getFrustum();
    const float expected[16] = {0.06f, 1,    1,   1,     0.1f,  1000, 0.01f, -100,
                                100,   -200, 250, 0.13f, -0.3f, 0,    0,     0};
    for (int a = 0; a < 16; ++a) {
        // A value that no attribute has by default, so a getter that writes nothing fails even
        // where 0 is expected.
        float value = -1234;
        f.getAttributeFloat(a, &value);
        EXPECT_EQ(value, expected[a]) << "attribute " << a;
    }
    EXPECT_EQ(f.getModeFlags(), 0);
    EXPECT_FALSE(f.isFixedDisplayAngleEnabled());
    float offset[3];
    f.getCameraOffset(offset);
    EXPECT_EQ(offset[0], 0.0f);
    EXPECT_EQ(offset[1], 0.345f);
    EXPECT_EQ(offset[2], 0.222f);
    Mat head{};
    f.getHeadPose(head.data());
    EXPECT_TRUE(matrixNear(head, translation(0, 0.345f, 0.222f), 0));
    // The getters above return stored values, so nothing has been computed yet and the new frustum
    // is still dirty.
    EXPECT_TRUE(f.isDirty());
}

TEST_F(FrustumState, AttributesOutsideTheRange)
{
    auto vp = viewport(tidewelltest::kUpright);
    kivora::StereoFrustum& f = *vp->getFrustum();
    // Reading a view first cleans the frustum; otherwise the checks in the loop could not tell
    // whether a rejected attribute marked it dirty.
    Mat before = view(f, KVTW_EYE_LEFT);
    ASSERT_FALSE(f.isDirty());
    // Valid indices run from 0 to 15, so 16 is the first one past the end.
    for (int a : {16, -1, 1000}) {
        f.setAttributeFloat(a, 5.0f);
        EXPECT_FALSE(f.isDirty()) << a;
        float value = 42.0f;
        f.getAttributeFloat(a, &value);
        EXPECT_EQ(value, 42.0f) << a;
    }
    EXPECT_TRUE(matrixNear(view(f, KVTW_EYE_LEFT), before, 0));
    f.getAttributeFloat(0, nullptr);
}

TEST_F(FrustumState, ReservedAttributesAreOnlyKept)
{
    auto vp = viewport(tidewelltest::kUpright);
    kivora::StereoFrustum& f = *vp->getFrustum();
    const Mat head = translation(0.02f, 0.01f, 0.55f);
    f.setHeadPose(head.data());
    const Mat view0 = view(f, KVTW_EYE_RIGHT), projection0 = projectionOf(f, KVTW_EYE_RIGHT);
    for (int a = KVTW_FRUSTUM_ATTRIBUTE_RESERVED_7; a <= KVTW_FRUSTUM_ATTRIBUTE_RESERVED_10; ++a) {
        f.setAttributeFloat(a, 3.5f * float(a));
        float value = 0;
        f.getAttributeFloat(a, &value);
        EXPECT_EQ(value, 3.5f * float(a));
    }
    // The setter marks the frustum dirty even for attributes that no result depends on. This has
    // to be checked before the reads below, which recompute and clean it.
    EXPECT_TRUE(f.isDirty());
    // Zero tolerance: the recomputed matrices must equal the earlier ones exactly, not just
    // closely.
    EXPECT_TRUE(matrixNear(view(f, KVTW_EYE_RIGHT), view0, 0));
    EXPECT_TRUE(matrixNear(projectionOf(f, KVTW_EYE_RIGHT), projection0, 0));
}

TEST_F(FrustumState, SettersMarkDirtyComputedGettersClean)
{
    auto vp = viewport(tidewelltest::kUpright);
    kivora::StereoFrustum& f = *vp->getFrustum();
    const float three[3] = {0, 0, 0.4f};
    const Mat head = translation(0, 0, 0.7f);
    // Most of these store the value already held, for example the default near clip of 0.1. They
    // must still mark the frustum dirty, as the setters do not compare old and new values.
    const struct {
        const char* name;
        std::function<void()> set;
    } setters[] = {
        {"attribute", [&] { f.setAttributeFloat(KVTW_FRUSTUM_ATTRIBUTE_NEAR_CLIP, 0.1f); }},
        {"mode flags", [&] { f.setModeFlags(f.getModeFlags()); }},
        {"camera offset", [&] { f.setCameraOffset(three); }},
        {"head pose", [&] { f.setHeadPose(head.data()); }},
        {"fixed display angle", [&] { f.setFixedDisplayAngleEnabled(false); }},
    };
    // Shared scratch output, sized for a 4x4 matrix, the largest result written here.
    float out[16] = {};
    float scale = 0;
    const struct {
        const char* name;
        std::function<void()> get;
    } getters[] = {
        {"view", [&] { f.getViewMatrix(0, out); }},
        {"projection", [&] { f.getProjectionMatrix(1, out); }},
        {"bounds", [&] { f.getBounds(2, out); }},
        {"eye position", [&] { f.getEyePosition(0, 3, out); }},
        {"coupled box", [&] { f.getCoupledBoundingBox(out); }},
        {"transform", [&] { f.getCoordinateSpaceTransform(0, 3, out); }},
        {"transform matrix", [&] { f.transformMatrix(0, 3, out); }},
        {"fit",
         [&] {
             const float box[6] = {-1, -1, -1, 1, 1, 1};
             f.calculateFit(box, &scale, out);
         }},
        {"disparity",
         [&] {
             const float point[3] = {0, 0, -0.3f};
             f.calculateDisparity(point, out);
         }},
        {"field of view scale", [&] { f.calculateFovScale(60, out); }},
    };
    // Each getter leaves the frustum clean, so from the second pair on the first check proves that
    // the setter itself made it dirty. Every setter meets every getter: 5 x 10 pairs.
    for (const auto& setter : setters)
        for (const auto& getter : getters) {
            SCOPED_TRACE(std::string(setter.name) + " then " + getter.name);
            setter.set();
            EXPECT_TRUE(f.isDirty());
            getter.get();
            EXPECT_FALSE(f.isDirty());
        }
    // Stored values need no recomputation.
    f.setHeadPose(head.data());
    f.getHeadPose(out);
    f.getCameraOffset(out);
    f.getAttributeFloat(0, out);
    EXPECT_TRUE(f.isDirty());
}

// One recomputation per change, however many values are read: a maker's
// display is asked for its angle once per recomputation.
TEST_F(FrustumState, OneRecomputationPerFrame)
{
    auto vp = viewport(tidewelltest::kMaker);
    kivora::StereoFrustum& f = *vp->getFrustum();
    for (int frame = 0; frame < 3; ++frame) {
        const Mat head = translation(0.01f * float(frame), 0.2f, 0.4f);
        // Counted from just before the change, so that angle queries made while the viewport was
        // set up or in earlier frames are left out.
        const int before = m_client.angleCalls;
        f.setHeadPose(head.data());
        for (int eye = 0; eye < 3; ++eye) {
            view(f, eye);
            projectionOf(f, eye);
        }
        float box[6];
        f.getCoupledBoundingBox(box);
        // Seven reads, three views, three projections and one box, share the single recomputation
        // that the new head pose calls for.
        EXPECT_EQ(m_client.angleCalls - before, 1) << "frame " << frame;
    }
}

// The cache holds each display's angle from when it was filled; clearing the
// tracking bit refills it, other flag changes do not.
TEST_F(FrustumState, DisplayAngleCacheAndTracking)
{
    auto vp = viewport(tidewelltest::kMaker);  // cache filled at 30 degrees
    kivora::StereoFrustum& f = *vp->getFrustum();
    m_client.pitch = 45;
    // The frustum does not notice that the client reports another pitch; without this the next
    // read would return the transforms computed before.
    f.markDirty();
    EXPECT_TRUE(matrixNear(transform(f, CAMERA, VIEWPORT), cameraToViewport(30)));
    // The reported angle still turns the tracker frame.
    EXPECT_TRUE(matrixNear(transform(f, TRACKER, DISPLAY), tidewelltest::rotationX(90 - 45)));

    // With the tracking bit set the reported angle replaces the cached one, so the result moves
    // from 30 to 45 degrees and then follows the pitch to 50.
    f.setModeFlags(KVTW_FRUSTUM_MODE_TRACK_DISPLAY_ANGLE);
    EXPECT_TRUE(matrixNear(transform(f, CAMERA, VIEWPORT), cameraToViewport(45)));
    m_client.pitch = 50;
    f.markDirty();
    EXPECT_TRUE(matrixNear(transform(f, CAMERA, VIEWPORT), cameraToViewport(50)));

    m_client.pitch = 52;
    // The pitch has to change before this call, since the refill takes the angle reported at that
    // time. The cache still held 30, so a result of 52 can only come from a refill.
    f.setModeFlags(0);  // clears the bit: refill at 52
    EXPECT_TRUE(matrixNear(transform(f, CAMERA, VIEWPORT), cameraToViewport(52)));
    m_client.pitch = 55;
    f.setModeFlags(0x100);  // the bit was already clear: no refill
    EXPECT_EQ(f.getModeFlags(), 0x100);
    EXPECT_TRUE(matrixNear(transform(f, CAMERA, VIEWPORT), cameraToViewport(52)));
    // The two angles part again: the tracker frame turns by 90 - 55 = 35 degrees while the camera
    // still uses the cached 52.
    EXPECT_TRUE(matrixNear(transform(f, TRACKER, DISPLAY), tidewelltest::rotationX(90 - 55)));
}

// After the display list is rebuilt the cache knows none of the new
// displays: the reference angle stays what it was.
TEST_F(FrustumState, RebuiltDisplayListKeepsThePreviousReferenceAngle)
{
    auto vp = viewport(tidewelltest::kMaker);
    kivora::StereoFrustum& f = *vp->getFrustum();
    // More than a check: this read computes the transforms at 30 degrees, and that is the
    // reference angle which must outlive the refresh below.
    EXPECT_TRUE(matrixNear(transform(f, CAMERA, VIEWPORT), cameraToViewport(30)));
    m_client.pitch = 40;
    m_displays.refresh();
    f.markDirty();
    EXPECT_TRUE(matrixNear(transform(f, CAMERA, VIEWPORT), cameraToViewport(30)));
    EXPECT_TRUE(matrixNear(transform(f, TRACKER, DISPLAY), tidewelltest::rotationX(90 - 40)));
}

TEST_F(FrustumState, FixedDisplayAngle)
{
    auto vp = viewport(tidewelltest::kMaker);
    kivora::StereoFrustum& f = *vp->getFrustum();
    f.setModeFlags(KVTW_FRUSTUM_MODE_TRACK_DISPLAY_ANGLE);
    // Tracking stays on and the display reports 30 degrees, so the results below also show that
    // the fixed angle takes precedence over the tracked one.
    f.setFixedDisplayAngleEnabled(true);
    EXPECT_TRUE(f.isFixedDisplayAngleEnabled());
    // Attributes 13 to 15 left at 0: the reference angle is (0, 0, 0).
    EXPECT_TRUE(matrixNear(transform(f, CAMERA, VIEWPORT), cameraToViewport(0)));
    f.setAttributeFloat(KVTW_FRUSTUM_ATTRIBUTE_FIXED_DISPLAY_ANGLE_X, 20);
    EXPECT_TRUE(matrixNear(transform(f, CAMERA, VIEWPORT), cameraToViewport(20)));
    // Yaw turns the frame about the vertical axis.
    f.setAttributeFloat(KVTW_FRUSTUM_ATTRIBUTE_FIXED_DISPLAY_ANGLE_X, 90);
    // With X at 90 the pitch part is 90 - 90 = 0, which leaves a pure yaw to compare with.
    f.setAttributeFloat(KVTW_FRUSTUM_ATTRIBUTE_FIXED_DISPLAY_ANGLE_Y, 90);
    m_client.pitch = 90;
    f.markDirty();
    // Camera +X ends along viewport -Z, and the camera sits 0.5 m out along +X.
    const Mat yawed = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0.5f, 0, 0, 1};
    EXPECT_TRUE(matrixNear(transform(f, CAMERA, VIEWPORT), yawed));
    // The tracking bit is still set, so the reported 90 degrees apply at once, not the cached 30,
    // and the fixed yaw is gone as well.
    f.setFixedDisplayAngleEnabled(false);
    EXPECT_TRUE(matrixNear(transform(f, CAMERA, VIEWPORT), cameraToViewport(90)));
}

TEST_F(FrustumState, ViewportMovedToAnotherDisplay)
{
    auto vp = viewport(tidewelltest::kUpright);
    kivora::StereoFrustum& f = *vp->getFrustum();
    const Mat head = translation(0, 0, 0.6f);
    f.setHeadPose(head.data());
    // The eye is 0.6 + 0.01 m from the display and half the display's width is 0.25 m: 0.61 / 0.25
    // = 2.44.
    EXPECT_NEAR(projectionOf(f, KVTW_EYE_LEFT)[0], 2.44f, 1e-5f);
    EXPECT_TRUE(matrixNear(transform(f, CAMERA, VIEWPORT), cameraToViewport(90)));

    vp->setPosition(tidewelltest::kSecond.x, tidewelltest::kSecond.y);
    vp->setSize(tidewelltest::kSecond.width, tidewelltest::kSecond.height);
    EXPECT_TRUE(f.isDirty());
    const Mat second = projectionOf(f, KVTW_EYE_LEFT);
    EXPECT_NEAR(second[0], 3.05f, 1e-5f);    // 0.61 / 0.2
    EXPECT_NEAR(second[5], 3.8125f, 1e-5f);  // 0.61 / 0.16
    EXPECT_NEAR(second[8], 0.15f, 1e-5f);    // 0.03 / 0.2

    vp->setPosition(tidewelltest::kMaker.x, tidewelltest::kMaker.y);
    vp->setSize(tidewelltest::kMaker.width, tidewelltest::kMaker.height);
    // The cache has an angle for each display, so moving the viewport is enough to pick up this
    // display's 30 degrees; no refill is needed.
    EXPECT_TRUE(matrixNear(transform(f, CAMERA, VIEWPORT), cameraToViewport(30)));
    EXPECT_TRUE(matrixNear(transform(f, TRACKER, DISPLAY), tidewelltest::rotationX(60)));
}

// Only the viewport's centre decides; off every display the last display's
// geometry and transforms stay.
TEST_F(FrustumState, ViewportOffEveryDisplayKeepsTheLastDisplay)
{
    auto vp = viewport(tidewelltest::kUpright);
    kivora::StereoFrustum& f = *vp->getFrustum();
    const Mat head = translation(0, 0, 0.6f);
    f.setHeadPose(head.data());
    const Mat onDisplay = projectionOf(f, KVTW_EYE_LEFT);
    vp->setPosition(-5000, -5000);
    // The viewport keeps its size and the last display's geometry, so the projection must come out
    // exactly the same.
    EXPECT_TRUE(matrixNear(projectionOf(f, KVTW_EYE_LEFT), onDisplay, 0));
    // The centre just inside the second display: its geometry.
    vp->setPosition(1920 - 960, 0);
    // The centre is at 960 + 960 = 1920. All 1920 pixels are then measured at the second display's
    // pitch, although half of them lie to its left: 1920 * 0.4 / 1280 = 0.6 m, half of it 0.3 m,
    // which gives 0.61 / 0.3 = 2.033.
    EXPECT_NEAR(projectionOf(f, KVTW_EYE_LEFT)[0], 0.61f / (1920 * 0.4f / 1280 * 0.5f), 1e-4f);
    // Extreme positions do not overflow the centre computation.
    vp->setPosition(std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    // The centre is now near 2147483647 + 1073741823, beyond the range of int. The bounds are read
    // only to make the frustum compute it; their values are not checked.
    vp->setSize(std::numeric_limits<int>::max(), 10);
    float bounds[6];
    f.getBounds(0, bounds);

    // A frustum that never saw a display works on the transform defaults.
    kivora::StereoViewport nowhere(m_displays);
    // Moved before the first read, because a read over a display would make the frustum keep that
    // display's geometry.
    nowhere.setPosition(-5000, -5000);
    Mat m{};
    nowhere.getFrustum()->getCoordinateSpaceTransform(TRACKER, CAMERA, m.data());
    // Identity even though the default camera offset is not zero: without a display the offset
    // does not enter the transforms.
    EXPECT_TRUE(matrixNear(m, tidewelltest::identity()));
}

TEST_F(FrustumState, HeadPoseRoundTripAndNullArguments)
{
    auto vp = viewport(tidewelltest::kUpright);
    kivora::StereoFrustum& f = *vp->getFrustum();
    // A quarter turn about Z is not symmetric, so a transposed copy would not pass the exact
    // comparison.
    const Mat head = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0.1f, 0.2f, 0.3f, 1};
    f.setHeadPose(head.data());
    Mat back{};
    f.getHeadPose(back.data());
    EXPECT_TRUE(matrixNear(back, head, 0));
    f.setHeadPose(nullptr);
    f.setCameraOffset(nullptr);
    f.getHeadPose(back.data());
    EXPECT_TRUE(matrixNear(back, head, 0));
    float offset[3];
    f.getCameraOffset(offset);
    // Still the offset that viewport() had set, so the null pointer was ignored and did not reset
    // it.
    EXPECT_EQ(offset[2], 0.5f);
    f.getHeadPose(nullptr);
    f.getCameraOffset(nullptr);
    // From here on the test passes if the calls return; offset and back merely serve as valid
    // memory for the other arguments.
    f.getViewMatrix(0, nullptr);
    f.getProjectionMatrix(0, nullptr);
    f.getBounds(0, nullptr);
    f.getEyePosition(0, 0, nullptr);
    f.getCoupledBoundingBox(nullptr);
    f.getCoordinateSpaceTransform(0, 1, nullptr);
    f.transformMatrix(0, 1, nullptr);
    f.calculateFit(nullptr, offset, back.data());
    f.calculateDisparity(nullptr, offset);
    f.calculateDisparity(offset, nullptr);
    f.calculateFovScale(60, nullptr);
}

}  // namespace

namespace {

bool allFinite(const Mat& m)
{
    return std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace

// Without any display the viewport is sized on the default screen
// (0.52128 x 0.29322 m over 1920 x 1080): bounds and projections are the
// hand-computed ones, never infinities.
TEST(FrustumWithoutDisplays, DefaultScreen)
{
    kivora::DisplayManager none(nullptr, [] { return std::vector<kivora::platform::DisplayAdapter>{}; });
    kivora::StereoViewport vp(none);
    vp.setSize(1920, 1080);
    kivora::StereoFrustum& f = *vp.getFrustum();
    const Mat head = translation(0, 0, 0.6f);
    f.setHeadPose(head.data());
    for (int eye = 0; eye < KVTW_NUM_EYES; ++eye) {
        Mat view{}, projection{};
        f.getViewMatrix(eye, view.data());
        f.getProjectionMatrix(eye, projection.data());
        EXPECT_TRUE(allFinite(view)) << eye;
        EXPECT_TRUE(allFinite(projection)) << eye;
    }
    // The transforms keep their defaults: the centre eye sits at (0, 0, 0.61).
    const float halfWidth = 0.52128f * 0.5f, halfHeight = 0.29322f * 0.5f, k = 0.1f / 0.61f;
    float bounds[6];
    f.getBounds(KVTW_EYE_CENTER, bounds);
    EXPECT_NEAR(bounds[0], -halfWidth * k, 1e-6f);
    EXPECT_NEAR(bounds[1], halfWidth * k, 1e-6f);
    EXPECT_NEAR(bounds[2], -halfHeight * k, 1e-6f);
    EXPECT_NEAR(bounds[3], halfHeight * k, 1e-6f);
    Mat projection{};
    f.getProjectionMatrix(KVTW_EYE_CENTER, projection.data());
    EXPECT_NEAR(projection[0], 0.61f / halfWidth, 1e-4f);
    EXPECT_NEAR(projection[5], 0.61f / halfHeight, 1e-4f);
    // The default clip planes 0.1 and 1000 give -(far + near) / (far - near) here and -2 * far *
    // near / (far - near) in element 14.
    EXPECT_NEAR(projection[10], -1000.1f / 999.9f, 1e-5f);
    EXPECT_NEAR(projection[14], -200.0f / 999.9f, 1e-5f);

    // NAN to start with, so a function that writes nothing fails the checks below.
    float scale = NAN, disparity = NAN;
    f.calculateFovScale(60.0f, &scale);
    // The camera is at its default offset, about 0.410 m from the origin, and 0.5236 is half of 60
    // degrees in radians: 0.410 * 0.577 / 0.2606 is about 0.909.
    EXPECT_NEAR(scale, std::sqrt(0.345f * 0.345f + 0.222f * 0.222f) * std::tan(0.5236f) / halfWidth, 1e-3f);
    const float point[3] = {0, 0, -1};
    f.calculateDisparity(point, &disparity);
    EXPECT_TRUE(std::isfinite(disparity));
}

// Degenerate input: a viewport of no size, and a display that reports no
// physical size (taken at the default screen's pixel pitch).
TEST(FrustumWithoutDisplays, DegenerateInputStaysFinite)
{
    kivora::DisplayManager displays(nullptr, [] {
        // The zero millimetres go into both the EDID block and the monitor's own size fields, so
        // neither source offers a size.
        return std::vector<kivora::platform::DisplayAdapter>{tidewelltest::makeAdapter(
            "a", {tidewelltest::makeMonitor("no size", tidewelltest::EdidSpec{"DEL", 0x7, 0, 0, 0}, 0, 0)})};
    });
    kivora::StereoViewport vp(displays);
    vp.setSize(1920, 1080);
    kivora::StereoFrustum& f = *vp.getFrustum();
    const Mat head = translation(0, 0, 0.6f);
    f.setHeadPose(head.data());
    Mat projection{};
    f.getProjectionMatrix(KVTW_EYE_CENTER, projection.data());
    EXPECT_TRUE(allFinite(projection));
    EXPECT_NEAR(projection[0], 0.61f / (0.52128f * 0.5f), 1e-3f);

    vp.setSize(0, 0);
    // Both half sizes are 0 now, and a plain division by them would give infinities.
    f.getProjectionMatrix(KVTW_EYE_LEFT, projection.data());
    EXPECT_TRUE(allFinite(projection));
    float scale = NAN;
    f.calculateFovScale(60.0f, &scale);
    EXPECT_EQ(scale, 0.0f);
    // An eye in the display plane.
    vp.setSize(1920, 1080);
    const Mat inPlane = translation(0, 0, 0);
    const float noOffset = 0.0f;
    // The default eye offset would hold the eye 1 cm off the plane. With 0 here and the head at
    // the origin its depth is exactly 0, the divisor when bounds are scaled to the near plane.
    f.setAttributeFloat(KVTW_FRUSTUM_ATTRIBUTE_EYE_OFFSET_Z, noOffset);
    f.setHeadPose(inPlane.data());
    f.getProjectionMatrix(KVTW_EYE_CENTER, projection.data());
    EXPECT_TRUE(allFinite(projection));
}
