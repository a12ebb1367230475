// The coupled zone, the fit of a world box, on-screen disparity, the
// field-of-view scale, and transforms applied to the caller's matrices.
#include "FrustumLayout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using tidewelltest::Mat;
using tidewelltest::matrixNear;
using tidewelltest::translation;

class FrustumCalculations : public tidewelltest::FrustumTest {
protected:
    // The head 0.6 m before the centre of the upright display, camera 0.5 m out.
    std::unique_ptr<kivora::StereoViewport> centred(const tidewelltest::Rect& rect = tidewelltest::kUpright)
    {
        auto vp = viewport(rect);
        const Mat head = translation(0, 0, 0.6f);
        vp->getFrustum()->setHeadPose(head.data());
        return vp;
    }
};

TEST_F(FrustumCalculations, CoupledZoneAroundTheDisplayCentre)
{
    const struct {
        const char* name;
        tidewelltest::Rect viewport;
        float extentScale;
        std::array<float, 6> box;
    } cases[] = {
        {"whole display", tidewelltest::kUpright, 1, {-0.25f, -0.125f, -0.8f, 0.25f, 0.125f, -0.37f}},
        {"extent scale 2", tidewelltest::kUpright, 2, {-0.5f, -0.25f, -0.8f, 0.5f, 0.25f, -0.37f}},
        // The quarter's extent, centred on the display's centre, seen from the
        // camera before the quarter's centre.
        {"quarter", tidewelltest::kUprightQuarter, 1, {0, -0.125f, -0.8f, 0.25f, 0, -0.37f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto vp = centred(c.viewport);
        kivora::StereoFrustum& f = *vp->getFrustum();
        f.setAttributeFloat(KVTW_FRUSTUM_ATTRIBUTE_VIEWPORT_EXTENT_SCALE, c.extentScale);
        std::array<float, 6> box{};
        f.getCoupledBoundingBox(box.data());
        EXPECT_TRUE(tidewelltest::near(box.data(), c.box.data(), 6, 1e-6f));
    }
}

TEST_F(FrustumCalculations, CoupledZoneFaces)
{
    auto vp = centred();
    kivora::StereoFrustum& f = *vp->getFrustum();
    f.setAttributeFloat(KVTW_FRUSTUM_ATTRIBUTE_COUPLED_ZONE_FRONT, 0.2f);
    f.setAttributeFloat(KVTW_FRUSTUM_ATTRIBUTE_COUPLED_ZONE_BACK, -0.1f);
    float box[6];
    f.getCoupledBoundingBox(box);
    EXPECT_NEAR(box[2], -0.6f, 1e-6f);
    EXPECT_NEAR(box[5], -0.3f, 1e-6f);
}

TEST_F(FrustumCalculations, FitAWorldBoxIntoTheCoupledZone)
{
    const struct {
        const char* name;
        std::array<float, 6> box;
        float scale;
        Mat camera;
    } cases[] = {
        // Extents 2 over the zone's 0.5 x 0.25 x 0.43: the height decides.
        {"cube", {-1, -1, -1, 1, 1, 1}, 8, translation(0, 0, -4)},
        {"the zone's own shape twice", {0, 0, 0, 1, 0.5f, 0.43f}, 2, translation(-0.5f, -0.25f, -1.215f)},
        // Depth decides.
        {"deep", {0, 0, -5, 0.1f, 0.1f, 3.6f}, 20, translation(-0.05f, -0.05f, 0.7f - 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto vp = centred();
        kivora::StereoFrustum& f = *vp->getFrustum();
        float scale = -1;
        Mat camera{};
        f.calculateFit(c.box.data(), &scale, camera.data());
        EXPECT_NEAR(scale, c.scale, 1e-4f);
        EXPECT_TRUE(matrixNear(camera, c.camera, 2e-5f));
    }
}

// With the default camera offset the fitted camera looks at the box centre
// from the offset's direction, at the offset's length times the scale.
TEST_F(FrustumCalculations, FitLooksAtTheBoxFromTheCameraOffset)
{
    auto vp = centred();
    kivora::StereoFrustum& f = *vp->getFrustum();
    const float offset[3] = {0, 0.345f, 0.222f};
    f.setCameraOffset(offset);
    const float box[6] = {1, 2, 3, 2, 3, 4};
    float scale = 0;
    Mat camera{};
    f.calculateFit(box, &scale, camera.data());
    EXPECT_NEAR(scale, 1 / 0.25f, 1e-5f);
    const float length = std::sqrt(0.345f * 0.345f + 0.222f * 0.222f);
    // The box centre lies straight ahead.
    const float cx = 1.5f, cy = 2.5f, cz = 3.5f;
    const float ex = camera[0] * cx + camera[4] * cy + camera[8] * cz + camera[12];
    const float ey = camera[1] * cx + camera[5] * cy + camera[9] * cz + camera[13];
    const float ez = camera[2] * cx + camera[6] * cy + camera[10] * cz + camera[14];
    EXPECT_NEAR(ex, 0, 1e-5f);
    EXPECT_NEAR(ey, 0, 1e-5f);
    EXPECT_NEAR(ez, -length * scale, 1e-5f);
    // The camera's X axis stays the world's.
    EXPECT_NEAR(camera[0], 1, 1e-6f);
    EXPECT_NEAR(camera[4], 0, 1e-6f);
    EXPECT_NEAR(camera[8], 0, 1e-6f);

    // Only the scale is written when there is no matrix to write.
    float scaleOnly = 0;
    f.calculateFit(box, &scaleOnly, nullptr);
    EXPECT_EQ(scaleOnly, scale);
}

TEST_F(FrustumCalculations, DisparityInPixels)
{
    const struct {
        const char* name;
        std::array<float, 3> point;  // camera space
        float disparity;
    } cases[] = {
        // 0.2 m in front of the display: crossed, negative.
        {"in front", {0, 0, -0.3f}, -112.390244f},
        {"on the surface", {0, 0, -0.5f}, 0},
        // 0.3 m behind: uncrossed, positive.
        {"behind", {0, 0, -0.8f}, 75.956044f},
        {"behind, off centre", {0.1f, 0.05f, -0.8f}, 75.956044f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto vp = centred();
        float disparity = 1e9f;
        vp->getFrustum()->calculateDisparity(c.point.data(), &disparity);
        EXPECT_NEAR(disparity, c.disparity, 2e-3f);
    }
}

TEST_F(FrustumCalculations, FieldOfViewScale)
{
    const struct {
        const char* name;
        tidewelltest::Rect viewport;
        float fov;
        float extentScale;
        float scale;
    } cases[] = {
        {"90 degrees", tidewelltest::kUpright, 90, 1, 2.0f},
        {"60 degrees", tidewelltest::kUpright, 60, 1, 1.1547005f},
        {"extent scale takes no part", tidewelltest::kUpright, 90, 3, 2.0f},
        {"half the width", tidewelltest::kUprightQuarter, 90, 1, 4.0f},
        {"none", tidewelltest::kUpright, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto vp = centred(c.viewport);
        kivora::StereoFrustum& f = *vp->getFrustum();
        f.setAttributeFloat(KVTW_FRUSTUM_ATTRIBUTE_VIEWPORT_EXTENT_SCALE, c.extentScale);
        float scale = -1;
        f.calculateFovScale(c.fov, &scale);
        EXPECT_NEAR(scale, c.scale, 1e-5f);
    }
}

TEST_F(FrustumCalculations, TransformMatrixMultipliesInPlace)
{
    auto vp = centred(tidewelltest::kUprightQuarter);
    kivora::StereoFrustum& f = *vp->getFrustum();
    const struct {
        int from, to;
        Mat expected;  // T(from -> to) x translation(1, 2, 3)
    } cases[] = {
        {KVTW_COORDINATE_SPACE_TRACKER, KVTW_COORDINATE_SPACE_CAMERA, translation(1.125f, 1.9375f, 2.5f)},
        {KVTW_COORDINATE_SPACE_VIEWPORT, KVTW_COORDINATE_SPACE_DISPLAY, translation(0.875f, 2.0625f, 3)},
        {KVTW_COORDINATE_SPACE_CAMERA, KVTW_COORDINATE_SPACE_TRACKER, translation(0.875f, 2.0625f, 3.5f)},
        {KVTW_COORDINATE_SPACE_DISPLAY, KVTW_COORDINATE_SPACE_DISPLAY, translation(1, 2, 3)},
        {4, 0, translation(1, 2, 3)},  // unknown space: left as it was
        {0, -1, translation(1, 2, 3)},
    };
    for (const auto& c : cases) {
        Mat m = translation(1, 2, 3);
        f.transformMatrix(c.from, c.to, m.data());
        EXPECT_TRUE(matrixNear(m, c.expected)) << c.from << " -> " << c.to;
        // The same as reading the transform and multiplying.
        if (c.from >= 0 && c.from < 4 && c.to >= 0 && c.to < 4) {
            EXPECT_TRUE(
                matrixNear(tidewelltest::multiply(transform(f, c.from, c.to), translation(1, 2, 3)), m));
        }
    }
}

}  // namespace
