// View and projection matrices, bounds and eye positions of the stereo
// frustum against values worked out by hand.
#include "FrustumLayout.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

namespace {

using tidewelltest::Mat;
using tidewelltest::matrixNear;
using tidewelltest::projection;
using tidewelltest::Rect;
using tidewelltest::rotationX;
using tidewelltest::translation;

using Eyes = std::array<Mat, 3>;  // left, right, centre

// Depth elements of near 0.1 and far 1000.
constexpr float kM22 = -1.00020002f, kM32 = -0.20002000f;
constexpr float s60 = 0.8660254f;

// Turned 90 degrees about Y (the head looks along -X), at (0.1, 0.05, 0.6).
const Mat kHeadTurned = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0.1f, 0.05f, 0.6f, 1};
// Facing the maker's display along its normal, 0.6 m from its centre.
const Mat kHeadBeforeTilted = rotationX(-60, 0, 0.6f * s60, 0.3f);

struct MatrixCase {
    const char* name;
    Rect viewport;
    Mat head;
    std::vector<std::pair<int, float>> attributes;
    std::array<float, 3> cameraOffset;
    Eyes views;
    Eyes projections;
};

const MatrixCase kCases[] = {
    {"head 0.6 m before the centre",
     tidewelltest::kUpright,
     translation(0, 0, 0.6f),
     {},
     {0, 0, 0.5f},
     {translation(0.03f, 0, -0.11f), translation(-0.03f, 0, -0.11f), translation(0, 0, -0.11f)},
     {projection(2.44f, 4.88f, 0.12f, 0, kM22, kM32), projection(2.44f, 4.88f, -0.12f, 0, kM22, kM32),
      projection(2.44f, 4.88f, 0, 0, kM22, kM32)}},
    // The eyes lie 0.06 m apart in depth: near and far move with them.
    {"head turned to the side",
     tidewelltest::kUpright,
     kHeadTurned,
     {},
     {0, 0, 0.5f},
     {translation(-0.11f, -0.05f, -0.13f), translation(-0.11f, -0.05f, -0.07f),
      translation(-0.11f, -0.05f, -0.1f)},
     {projection(2.52f, 5.04f, -0.44f, -0.4f, -1.00026003f, -0.26003380f),
      projection(2.28f, 4.56f, -0.44f, -0.4f, -1.00014001f, -0.14000980f),
      projection(2.4f, 4.8f, -0.44f, -0.4f, kM22, kM32)}},
    // The top-left quarter: its centre is 0.125 m left of and 0.0625 m above the display's.
    {"quarter viewport",
     tidewelltest::kUprightQuarter,
     translation(0, 0, 0.6f),
     {},
     {0, 0, 0.5f},
     {translation(-0.095f, 0.0625f, -0.11f), translation(-0.155f, 0.0625f, -0.11f),
      translation(-0.125f, 0.0625f, -0.11f)},
     {projection(4.88f, 9.76f, -0.76f, 1, kM22, kM32), projection(4.88f, 9.76f, -1.24f, 1, kM22, kM32),
      projection(4.88f, 9.76f, -1, 1, kM22, kM32)}},
    {"head scale 2, wider eyes, other clip planes",
     tidewelltest::kUpright,
     translation(0, 0, 0.3f),
     {{KVTW_FRUSTUM_ATTRIBUTE_HEAD_SCALE, 2},
      {KVTW_FRUSTUM_ATTRIBUTE_EYE_SEPARATION, 0.065f},
      {KVTW_FRUSTUM_ATTRIBUTE_NEAR_CLIP, 0.2f},
      {KVTW_FRUSTUM_ATTRIBUTE_FAR_CLIP, 100}},
     {0, 0, 0.5f},
     {translation(0.065f, 0, -0.12f), translation(-0.065f, 0, -0.12f), translation(0, 0, -0.12f)},
     {projection(2.48f, 4.96f, 0.26f, 0, -1.00400802f, -0.40080160f),
      projection(2.48f, 4.96f, -0.26f, 0, -1.00400802f, -0.40080160f),
      projection(2.48f, 4.96f, 0, 0, -1.00400802f, -0.40080160f)}},
    // In display space the eyes are those of the first case; the upright
    // camera is turned into the display's frame.
    {"maker's display at 30 degrees",
     tidewelltest::kMaker,
     kHeadBeforeTilted,
     {},
     {0, 0, 0.5f},
     {rotationX(60, 0.03f, -0.5f * s60, -0.36f), rotationX(60, -0.03f, -0.5f * s60, -0.36f),
      rotationX(60, 0, -0.5f * s60, -0.36f)},
     {projection(2.44f, 4.88f, 0.12f, 0, kM22, kM32), projection(2.44f, 4.88f, -0.12f, 0, kM22, kM32),
      projection(2.44f, 4.88f, 0, 0, kM22, kM32)}},
    // The default head pose at the default camera offset: the camera looks
    // down at the display centre from above and in front.
    {"defaults",
     tidewelltest::kUpright,
     translation(0, 0.345f, 0.222f),
     {},
     {0, 0.345f, 0.222f},
     {rotationX(-57.2395998f, 0.03f, 0, -0.01f), rotationX(-57.2395998f, -0.03f, 0, -0.01f),
      rotationX(-57.2395998f, 0, 0, -0.01f)},
     {projection(0.928f, 1.856f, 0.12f, -2.76f, kM22, kM32),
      projection(0.928f, 1.856f, -0.12f, -2.76f, kM22, kM32),
      projection(0.928f, 1.856f, 0, -2.76f, kM22, kM32)}},
};

class FrustumMatrices : public tidewelltest::FrustumTest {};

TEST_F(FrustumMatrices, ViewAndProjectionPerEye)
{
    const char* eyeNames[] = {"left", "right", "centre"};
    for (const MatrixCase& c : kCases) {
        SCOPED_TRACE(c.name);
        auto vp = viewport(c.viewport);
        kivora::StereoFrustum& f = *vp->getFrustum();
        f.setCameraOffset(c.cameraOffset.data());
        for (const auto& [attribute, value] : c.attributes)
            f.setAttributeFloat(attribute, value);
        f.setHeadPose(c.head.data());
        for (int eye = 0; eye < 3; ++eye) {
            SCOPED_TRACE(eyeNames[eye]);
            EXPECT_TRUE(matrixNear(view(f, eye), c.views[size_t(eye)]));
            EXPECT_TRUE(matrixNear(projectionOf(f, eye), c.projections[size_t(eye)], 5e-5f));
        }
    }
}

TEST_F(FrustumMatrices, BoundsOfEyesAtDifferentDepths)
{
    auto vp = viewport(tidewelltest::kUpright);
    kivora::StereoFrustum& f = *vp->getFrustum();
    f.setHeadPose(kHeadTurned.data());
    const struct {
        int eye;
        std::array<float, 6> bounds;
        float eyeZ;
    } cases[] = {
        {KVTW_EYE_LEFT, {-0.07428571f, 0.02888889f, -0.03611111f, 0.01547619f, 0.13f, 1000.03f}, 0.63f},
        {KVTW_EYE_RIGHT, {-0.04421053f, 0.01719298f, -0.02149123f, 0.00921053f, 0.07f, 999.97f}, 0.57f},
        {KVTW_EYE_CENTER, {-0.06f, 0.02333333f, -0.02916667f, 0.0125f, 0.1f, 1000.0f}, 0.6f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eye);
        std::array<float, 6> bounds{};
        f.getBounds(c.eye, bounds.data());
        EXPECT_TRUE(tidewelltest::near(bounds.data(), c.bounds.data(), 4, 1e-6f));
        EXPECT_NEAR(bounds[4], c.bounds[4], 1e-6f);
        EXPECT_NEAR(bounds[5], c.bounds[5], 1e-3f);
        // Near and far planes of every eye at the centre eye's depth.
        EXPECT_NEAR(c.eyeZ - bounds[4], 0.5f, 1e-6f);
        EXPECT_NEAR(c.eyeZ - bounds[5], -999.4f, 1e-3f);
    }
}

TEST_F(FrustumMatrices, EyePositionsInEverySpace)
{
    struct Row {
        const char* name;
        Rect viewport;
        Mat head;
        // [eye][space], spaces tracker, display, viewport, camera
        std::array<std::array<std::array<float, 3>, 4>, 3> expected;
    };
    const float e = 0.5282755f;  // height of the eyes before the tilted display
    const Row rows[] = {
        {"centred",
         tidewelltest::kUpright,
         translation(0, 0, 0.6f),
         {{{{{-0.03f, 0, 0.61f}, {-0.03f, 0, 0.61f}, {-0.03f, 0, 0.61f}, {-0.03f, 0, 0.11f}}},
           {{{0.03f, 0, 0.61f}, {0.03f, 0, 0.61f}, {0.03f, 0, 0.61f}, {0.03f, 0, 0.11f}}},
           {{{0, 0, 0.61f}, {0, 0, 0.61f}, {0, 0, 0.61f}, {0, 0, 0.11f}}}}}},
        {"quarter",
         tidewelltest::kUprightQuarter,
         translation(0, 0, 0.6f),
         {{{{{-0.03f, 0, 0.61f}, {-0.03f, 0, 0.61f}, {0.095f, -0.0625f, 0.61f}, {0.095f, -0.0625f, 0.11f}}},
           {{{0.03f, 0, 0.61f}, {0.03f, 0, 0.61f}, {0.155f, -0.0625f, 0.61f}, {0.155f, -0.0625f, 0.11f}}},
           {{{0, 0, 0.61f}, {0, 0, 0.61f}, {0.125f, -0.0625f, 0.61f}, {0.125f, -0.0625f, 0.11f}}}}}},
        {"tilted",
         tidewelltest::kMaker,
         kHeadBeforeTilted,
         {{{{{-0.03f, e, 0.305f}, {-0.03f, 0, 0.61f}, {-0.03f, 0, 0.61f}, {-0.03f, e, -0.195f}}},
           {{{0.03f, e, 0.305f}, {0.03f, 0, 0.61f}, {0.03f, 0, 0.61f}, {0.03f, e, -0.195f}}},
           {{{0, e, 0.305f}, {0, 0, 0.61f}, {0, 0, 0.61f}, {0, e, -0.195f}}}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto vp = viewport(row.viewport);
        kivora::StereoFrustum& f = *vp->getFrustum();
        f.setHeadPose(row.head.data());
        for (int eye = 0; eye < 3; ++eye)
            for (int space = 0; space < 4; ++space) {
                float p[3] = {-9, -9, -9};
                f.getEyePosition(eye, space, p);
                EXPECT_TRUE(tidewelltest::near(p, row.expected[size_t(eye)][size_t(space)].data(), 3, 1e-5f))
                    << "eye " << eye << " space " << space;
            }
    }
}

// The default head pose and head scale put the eyes 3 cm either side of the
// head point and 1 cm along its Z axis.
TEST_F(FrustumMatrices, DefaultEyesAroundTheDefaultHead)
{
    auto vp = std::make_unique<kivora::StereoViewport>(m_displays);
    vp->setSize(1920, 1080);
    kivora::StereoFrustum& f = *vp->getFrustum();
    float left[3], right[3];
    f.getEyePosition(KVTW_EYE_LEFT, KVTW_COORDINATE_SPACE_TRACKER, left);
    f.getEyePosition(KVTW_EYE_RIGHT, KVTW_COORDINATE_SPACE_TRACKER, right);
    const float expectedLeft[3] = {-0.03f, 0.345f, 0.232f};
    const float expectedRight[3] = {0.03f, 0.345f, 0.232f};
    EXPECT_TRUE(tidewelltest::near(left, expectedLeft, 3, 1e-6f));
    EXPECT_TRUE(tidewelltest::near(right, expectedRight, 3, 1e-6f));
}

// Display-centred: the views start from the eyes in display space and the
// transforms come from the table without the viewport's shift; the
// projections still come from the eyes in viewport space.
TEST_F(FrustumMatrices, DisplayCenteredMode)
{
    auto vp = viewport(tidewelltest::kUprightQuarter);
    kivora::StereoFrustum& f = *vp->getFrustum();
    const Mat head = translation(0, 0, 0.6f);
    f.setHeadPose(head.data());
    EXPECT_TRUE(matrixNear(transform(f, KVTW_COORDINATE_SPACE_VIEWPORT, KVTW_COORDINATE_SPACE_DISPLAY),
                           translation(-0.125f, 0.0625f, 0)));
    f.setModeFlags(KVTW_FRUSTUM_MODE_DISPLAY_CENTERED);
    EXPECT_TRUE(matrixNear(view(f, KVTW_EYE_LEFT), translation(0.03f, 0, -0.11f)));
    EXPECT_TRUE(matrixNear(view(f, KVTW_EYE_CENTER), translation(0, 0, -0.11f)));
    EXPECT_TRUE(
        matrixNear(projectionOf(f, KVTW_EYE_LEFT), projection(4.88f, 9.76f, -0.76f, 1, kM22, kM32), 5e-5f));
    EXPECT_TRUE(matrixNear(transform(f, KVTW_COORDINATE_SPACE_VIEWPORT, KVTW_COORDINATE_SPACE_DISPLAY),
                           tidewelltest::identity()));
    EXPECT_TRUE(matrixNear(transform(f, KVTW_COORDINATE_SPACE_TRACKER, KVTW_COORDINATE_SPACE_CAMERA),
                           translation(0, 0, -0.5f)));
}

TEST_F(FrustumMatrices, EyesAndSpacesOutsideTheRangeWriteNothing)
{
    auto vp = viewport(tidewelltest::kUpright);
    kivora::StereoFrustum& f = *vp->getFrustum();
    for (int eye : {-1, 3, 100}) {
        Mat m;
        m.fill(-7);
        f.getViewMatrix(eye, m.data());
        f.getProjectionMatrix(eye, m.data());
        f.getBounds(eye, m.data());
        f.getEyePosition(eye, 0, m.data());
        for (float v : m)
            EXPECT_EQ(v, -7) << eye;
    }
    for (int space : {-1, 4}) {
        Mat m;
        m.fill(-7);
        f.getEyePosition(0, space, m.data());
        f.getCoordinateSpaceTransform(space, 0, m.data());
        f.getCoordinateSpaceTransform(0, space, m.data());
        for (float v : m)
            EXPECT_EQ(v, -7) << space;
    }
}

}  // namespace
