// The transforms between tracker, display, viewport and camera spaces.
#include "MatrixExpect.h"
#include "Tidewell/Stereo/CoordinateSpaceTransforms.h"
#include "Tidewell/Stereo/StereoTypes.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using kivora::CoordinateSpaceTransforms;
using tidewelltest::Mat;
using tidewelltest::matrixNear;

// Plain int copies of the space constants, so they go through get the same way as the loop
// counters 0 to 3 and the out-of-range spaces used further down.
constexpr int TRACKER = KVTW_COORDINATE_SPACE_TRACKER;
constexpr int DISPLAY = KVTW_COORDINATE_SPACE_DISPLAY;
constexpr int VIEWPORT = KVTW_COORDINATE_SPACE_VIEWPORT;
constexpr int CAMERA = KVTW_COORDINATE_SPACE_CAMERA;

// Reads one transform by value. The matrix is filled with -7 first, so a call that writes nothing
// leaves a visible mark; UnknownTablesAndSpacesWriteNothing relies on exactly that value.
Mat get(CoordinateSpaceTransforms& t, int table, int from, int to)
{
    Mat m{};
    m.fill(-7.0f);
    t.getTransform(table, from, to, m.data());
    return m;
}

// One complete set of inputs for the transforms. Positions and pixel sizes are in desktop
// coordinates, sizeWidth and sizeHeight in metres, angles in degrees. The viewport position is
// absolute, not relative to the display.
struct Config {
    const char* name;
    int displayX, displayY, width, height;
    float sizeWidth, sizeHeight;
    glm::vec3 trackerAngle, displayAngle;
    float viewerScale;
    glm::vec3 cameraOffset;
    int viewportX, viewportY, viewportWidth, viewportHeight;
};

// Sets every input the Config holds and reads nothing back, so the object stays dirty after a real
// change. Applying the same Config twice must count as no change, which
// UnchangedInputsDoNotRecompute checks.
void apply(CoordinateSpaceTransforms& t, const Config& c)
{
    t.setDisplayPosition(c.displayX, c.displayY);
    t.setDisplayResolution(c.width, c.height);
    t.setDisplaySize(c.sizeWidth, c.sizeHeight);
    t.setTrackerAngle(c.trackerAngle);
    t.setDisplayAngle(c.displayAngle);
    t.setViewerScale(c.viewerScale);
    t.setCameraOffset(c.cameraOffset);
    t.setViewportPosition(c.viewportX, c.viewportY);
    t.setViewportSize(c.viewportWidth, c.viewportHeight);
}

// Tests pick entries by index: the hand-computed values belong to entry 1, and the single-input
// changes are measured against entry 3. Add new configurations at the end.
const Config kConfigs[] = {
    {"upright, full viewport",
     0,
     0,
     1920,
     1080,
     0.5f,
     0.25f,
     {90, 0, 0},
     {90, 0, 0},
     1,
     {0, 0, 0.5f},
     0,
     0,
     1920,
     1080},
    {"tilted quarter, scaled",
     0,
     0,
     1920,
     1080,
     0.5f,
     0.25f,
     {30, 0, 0},
     {30, 0, 0},
     2,
     {0, 0, 0.5f},
     0,
     0,
     960,
     540},
    {"default camera, second display",
     1920,
     0,
     1280,
     1024,
     0.4f,
     0.32f,
     {90, 0, 0},
     {90, 0, 0},
     1,
     {0, 0.345f, 0.222f},
     2000,
     100,
     640,
     480},
    {"angles apart, yawed, offset camera",
     -1280,
     56,
     1280,
     1024,
     0.4f,
     0.32f,
     {35, 10, 0},
     {30, -5, 3},
     0.5f,
     {0.1f, 0.2f, 0.4f},
     -1000,
     300,
     300,
     200},
};

TEST(CoordinateSpaceTransforms, IdentitiesRightAfterConstruction)
{
    CoordinateSpaceTransforms t;
    // Checked before the first get, because reading a transform clears the dirty flag.
    EXPECT_FALSE(t.isDirty());
    for (int table : {0, 1})
        for (int from = 0; from < 4; ++from)
            for (int to = 0; to < 4; ++to)
                EXPECT_TRUE(matrixNear(get(t, table, from, to), tidewelltest::identity()))
                    << table << ": " << from << " -> " << to;
}

// For each pair of spaces, a to b followed by b to a must give the identity, in both tables. With
// a equal to b this also covers the diagonal entries.
TEST(CoordinateSpaceTransforms, EveryPairInvertsItsReverse)
{
    for (const Config& c : kConfigs) {
        SCOPED_TRACE(c.name);
        CoordinateSpaceTransforms t;
        apply(t, c);
        // The setters only mark the object dirty; the matrices are worked out on the first read.
        // This check therefore has to come before the loops.
        EXPECT_TRUE(t.isDirty());
        for (int table : {0, 1})
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    EXPECT_TRUE(matrixNear(tidewelltest::multiply(get(t, table, a, b), get(t, table, b, a)),
                                           tidewelltest::identity(), 2e-5f))
                        << "table " << table << ": " << a << " <-> " << b;
        EXPECT_FALSE(t.isDirty());
    }
}

// Going through intermediate spaces gives the direct transform.
TEST(CoordinateSpaceTransforms, ChainsAgreeWithDirectTransforms)
{
    for (const Config& c : kConfigs) {
        SCOPED_TRACE(c.name);
        CoordinateSpaceTransforms t;
        apply(t, c);
        for (int table : {0, 1}) {
            // Goes from a to b, then from b to d. The matrices act on column vectors, so the step
            // taken first is the right-hand factor.
            const auto chain = [&](int a, int b, int d) {
                return tidewelltest::multiply(get(t, table, b, d), get(t, table, a, b));
            };
            EXPECT_TRUE(
                matrixNear(chain(TRACKER, DISPLAY, VIEWPORT), get(t, table, TRACKER, VIEWPORT), 2e-5f));
            EXPECT_TRUE(matrixNear(chain(TRACKER, VIEWPORT, CAMERA), get(t, table, TRACKER, CAMERA), 2e-5f));
            EXPECT_TRUE(matrixNear(chain(DISPLAY, VIEWPORT, CAMERA), get(t, table, DISPLAY, CAMERA), 2e-5f));
            // The other three chains run from tracker towards camera; this one runs back, so the
            // inverse matrices are checked for composition too.
            EXPECT_TRUE(matrixNear(chain(CAMERA, DISPLAY, TRACKER), get(t, table, CAMERA, TRACKER), 2e-5f));
        }
    }
}

// A tilted display, a quarter viewport and a viewer scale of 2, by hand.
TEST(CoordinateSpaceTransforms, HandComputedTiltedQuarterViewport)
{
    // Entry 1 has both angles at 30 degrees. Upright is 90, so the display is turned by 90 - 30 =
    // 60 degrees against the tracker's frame.
    CoordinateSpaceTransforms t;
    apply(t, kConfigs[1]);
    const float s = 0.8660254f;  // sin 60
    // Display to tracker: turned back 60 degrees about X.
    EXPECT_TRUE(matrixNear(get(t, 0, DISPLAY, TRACKER), tidewelltest::rotationX(-60)));
    EXPECT_TRUE(matrixNear(get(t, 0, TRACKER, DISPLAY), tidewelltest::rotationX(60)));
    // The quarter's centre lies 0.125 m left of and 0.0625 m above the display centre.
    EXPECT_TRUE(matrixNear(get(t, 0, VIEWPORT, DISPLAY), tidewelltest::translation(-0.125f, 0.0625f, 0)));
    // The rotation comes first, then the viewport centre is subtracted, which flips the signs of
    // the shift above. The centre is (480 - 960) * 0.5 / 1920 = -0.125 across and (540 - 270) *
    // 0.25 / 1080 = 0.0625 up.
    EXPECT_TRUE(matrixNear(get(t, 0, TRACKER, VIEWPORT), tidewelltest::rotationX(60, 0.125f, -0.0625f, 0)));
    // Camera: 0.5 m out along the upright (gravity) frame, scaled by 1 / 2.
    const Mat cameraToViewport = {0.5f, 0,         0,     0, 0, 0.25f,     0.5f * s, 0,
                                  0,    -0.5f * s, 0.25f, 0, 0, -0.5f * s, 0.25f,    1};
    // The last column is the camera's place seen from the tilted viewport: (0, 0, 0.5) turned by
    // 60 degrees gives (0, -0.5 sin 60, 0.25). The viewer scale halves the axes but not this
    // offset.
    EXPECT_TRUE(matrixNear(get(t, 0, CAMERA, VIEWPORT), cameraToViewport));
    // The camera hangs off the viewport's centre, so moving that centre does not change this
    // transform, and both tables agree.
    EXPECT_TRUE(matrixNear(get(t, 1, CAMERA, VIEWPORT), cameraToViewport));
    // Tracker to camera: back to upright, 0.5 m back from the viewport centre
    // (turned upright too), doubled.
    EXPECT_TRUE(matrixNear(get(t, 0, TRACKER, CAMERA), {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0.25f, -0.0625f,
                                                        2 * (0.0625f * s - 0.5f), 1}));
    // With no viewport shift only the camera distance is left: -0.5 m doubled by the viewer scale
    // gives -1.
    EXPECT_TRUE(matrixNear(get(t, 1, TRACKER, CAMERA), {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, -1, 1}));
    // The display-centred table has no viewport shift.
    EXPECT_TRUE(matrixNear(get(t, 1, VIEWPORT, DISPLAY), tidewelltest::identity()));
    EXPECT_TRUE(matrixNear(get(t, 1, TRACKER, VIEWPORT), tidewelltest::rotationX(60)));
}

// Checks the shift from viewport centre to display centre for several viewports, not just the top
// left quarter. Angles, scale and camera offset keep their defaults, since this transform does not
// depend on them.
TEST(CoordinateSpaceTransforms, ViewportShiftOfTheTopLeftQuarter)
{
    // Each shift is the distance between the centres in pixels times metres per pixel: for the
    // first case (480 - 960) * 0.52128 / 1920 = -0.13032. Pixel rows count downwards while Y
    // points up, so a viewport higher on the screen has a positive shiftY. The last case runs 100
    // pixels past the right edge and is not clipped: 100 * 0.52128 / 1920 = 0.02715.
    const struct {
        int viewportX, viewportY, viewportWidth, viewportHeight;
        float shiftX, shiftY;
    } cases[] = {
        {0, 0, 960, 540, -0.13032f, 0.073305f},
        {960, 540, 960, 540, 0.13032f, -0.073305f},
        {0, 0, 1920, 1080, 0, 0},
        {480, 270, 960, 540, 0, 0},
        {100, 0, 1920, 1080, 0.02715f, 0},
    };
    for (const auto& c : cases) {
        CoordinateSpaceTransforms t;
        t.setDisplayResolution(1920, 1080);
        t.setDisplaySize(0.52128f, 0.29322f);
        t.setViewportPosition(c.viewportX, c.viewportY);
        t.setViewportSize(c.viewportWidth, c.viewportHeight);
        EXPECT_TRUE(
            matrixNear(get(t, 0, VIEWPORT, DISPLAY), tidewelltest::translation(c.shiftX, c.shiftY, 0)))
            << c.viewportX << ", " << c.viewportY;
    }
}

// The tables differ only by the shift of the viewport centre. With a viewport that covers the
// display the shift is zero, so all 16 pairs must match.
TEST(CoordinateSpaceTransforms, ViewportCoveringItsDisplayMakesBothTablesEqual)
{
    for (const Config& base : kConfigs) {
        SCOPED_TRACE(base.name);
        Config c = base;
        // The viewport takes the display's own desktop position, not 0, 0; on the display at x =
        // 1920 a viewport at 0 would be shifted by a whole screen.
        c.viewportX = c.displayX;
        c.viewportY = c.displayY;
        c.viewportWidth = c.width;
        c.viewportHeight = c.height;
        CoordinateSpaceTransforms t;
        apply(t, c);
        EXPECT_TRUE(matrixNear(get(t, 0, VIEWPORT, DISPLAY), tidewelltest::identity()));
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                EXPECT_TRUE(matrixNear(get(t, 0, a, b), get(t, 1, a, b))) << a << " -> " << b;
    }
}

// Setting an input to the value it already has must leave the object clean, while changing any one
// input must make it dirty.
TEST(CoordinateSpaceTransforms, UnchangedInputsDoNotRecompute)
{
    CoordinateSpaceTransforms t;
    apply(t, kConfigs[3]);
    get(t, 0, TRACKER, CAMERA);
    // An object still dirty here would make the next check meaningless, so the test stops.
    ASSERT_FALSE(t.isDirty());
    apply(t, kConfigs[3]);
    EXPECT_FALSE(t.isDirty());

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each entry changes one input of kConfigs[3], mostly in a single component and by a small
    // step, such as display y from 56 to 57. A setter that compares only some of its components
    // would be caught.
    const struct {
        const char* name;
        std::function<void(CoordinateSpaceTransforms&)> change;
    } changes[] = {
        {"display position", [](auto& x) { x.setDisplayPosition(-1280, 57); }},
        {"resolution", [](auto& x) { x.setDisplayResolution(1280, 1000); }},
        {"size", [](auto& x) { x.setDisplaySize(0.4f, 0.33f); }},
        {"tracker angle",
         [](auto& x) {
             x.setTrackerAngle({35, 10, 1});
         }},
        {"display angle",
         [](auto& x) {
             x.setDisplayAngle({30, -5, 4});
         }},
        {"viewer scale", [](auto& x) { x.setViewerScale(0.25f); }},
        {"camera offset",
         [](auto& x) {
             x.setCameraOffset({0.1f, 0.2f, 0.41f});
         }},
        {"viewport position", [](auto& x) { x.setViewportPosition(-1000, 301); }},
        {"viewport size", [](auto& x) { x.setViewportSize(301, 200); }},
        {"NaN scale", [nan](auto& x) { x.setViewerScale(nan); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // A fresh object for each change, read once to clear the flag, so that a dirty state can
        // come only from the change under test.
        CoordinateSpaceTransforms u;
        apply(u, kConfigs[3]);
        get(u, 0, 0, 1);
        c.change(u);
        EXPECT_TRUE(u.isDirty());
    }
    // A NaN never equals itself: setting it again is a change again.
    CoordinateSpaceTransforms u;
    u.setViewerScale(nan);
    get(u, 0, 0, 1);
    u.setViewerScale(nan);
    EXPECT_TRUE(u.isDirty());
}

TEST(CoordinateSpaceTransforms, UnknownTablesAndSpacesWriteNothing)
{
    CoordinateSpaceTransforms t;
    apply(t, kConfigs[1]);
    // Two unknown tables, then two unknown source spaces, then two unknown target spaces, each
    // just outside the valid range or negative.
    const struct {
        int table, from, to;
    } cases[] = {{2, 0, 1}, {-1, 0, 1}, {0, 4, 1}, {0, -1, 1}, {1, 0, 4}, {1, 2, -1}};
    for (const auto& c : cases) {
        const Mat m = get(t, c.table, c.from, c.to);
        // Compared exactly, since the fill value must be untouched in all 16 elements.
        for (float v : m)
            EXPECT_EQ(v, -7.0f) << c.table << " " << c.from << " " << c.to;
    }
    // A null destination with valid indices must simply return; there is nothing to compare
    // afterwards.
    t.getTransform(0, 0, 1, static_cast<float*>(nullptr));
    // Diagonal entries are identities in both tables.
    for (int table : {0, 1})
        for (int s = 0; s < 4; ++s)
            EXPECT_TRUE(matrixNear(get(t, table, s, s), tidewelltest::identity()));
}

}  // namespace
