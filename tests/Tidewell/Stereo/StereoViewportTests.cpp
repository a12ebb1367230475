// Viewports: their rectangle and the frustum they own.
#include "FrustumLayout.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Checks that a viewport stores its rectangle unchecked, owns one lasting frustum and marks it
// dirty only when the rectangle really changes. The frustum's computed getters clean it again,
// which lets the tests see the effect of each change on its own.
class StereoViewportTest : public tidewelltest::FrustumTest {};

TEST_F(StereoViewportTest, StartsAtTheOriginOnePixelLarge)
{
    kivora::StereoViewport vp(m_displays);
    EXPECT_EQ(vp.getX(), 0);
    EXPECT_EQ(vp.getY(), 0);
    EXPECT_EQ(vp.getWidth(), 1);
    EXPECT_EQ(vp.getHeight(), 1);
    ASSERT_NE(vp.getFrustum(), nullptr);
    // Asking twice must give the same object, since callers keep a reference to it across changes
    // of the rectangle.
    EXPECT_EQ(vp.getFrustum(), vp.getFrustum());
}

TEST_F(StereoViewportTest, OnlyAChangedRectangleMarksTheFrustumDirty)
{
    kivora::StereoViewport vp(m_displays);
    kivora::StereoFrustum& f = *vp.getFrustum();
    float bounds[6];
    // The rows run in order on one viewport and each dirty flag is relative to the row before, so
    // moving or removing a row can change what its successor expects.
    const struct {
        const char* name;
        int x, y, width, height;
        bool dirty;
    } steps[] = {
        {"same as the start", 0, 0, 1, 1, false},
        {"moved", 10, 20, 1, 1, true},
        {"same again", 10, 20, 1, 1, false},
        {"only y", 10, 21, 1, 1, true},
        {"resized", 10, 21, 640, 480, true},
        {"same size", 10, 21, 640, 480, false},
        {"only height", 10, 21, 640, 481, true},
        // Values are not checked.
        {"empty", 10, 21, 0, 0, true},
        {"negative", -5, 21, -100, -1, true},
        {"extremes", INT_MIN, INT_MAX, INT_MAX, INT_MIN, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // Cleans the frustum, so that the flag checked below comes from this step alone.
        f.getBounds(0, bounds);
        ASSERT_FALSE(f.isDirty());
        vp.setPosition(s.x, s.y);
        vp.setSize(s.width, s.height);
        EXPECT_EQ(f.isDirty(), s.dirty);
        EXPECT_EQ(vp.getX(), s.x);
        EXPECT_EQ(vp.getY(), s.y);
        EXPECT_EQ(vp.getWidth(), s.width);
        EXPECT_EQ(vp.getHeight(), s.height);
    }
}

TEST_F(StereoViewportTest, EachViewportHasItsOwnFrustum)
{
    auto left = viewport(tidewelltest::kUpright);
    auto right = viewport(tidewelltest::kSecond);
    EXPECT_NE(left->getFrustum(), right->getFrustum());
    const tidewelltest::Mat head = tidewelltest::translation(0, 0, 0.6f);
    left->getFrustum()->setHeadPose(head.data());
    right->getFrustum()->setHeadPose(head.data());
    // The same head gives 0.61 / 0.25 and 0.61 / 0.2: each frustum uses its own display's width.
    EXPECT_NEAR(projectionOf(*left->getFrustum(), 0)[0], 2.44f, 1e-5f);
    EXPECT_NEAR(projectionOf(*right->getFrustum(), 0)[0], 3.05f, 1e-5f);
}

}  // namespace
