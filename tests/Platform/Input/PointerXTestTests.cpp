// Pointer moves, cursor reads and buttons through the X test extension of
// the test's X server.
#include "Platform/Input/Pointer.h"

#include <gtest/gtest.h>

namespace {

using kivora::platform::PointerButton;
using kivora::platform::PointerInput;

TEST(PointerXTest, AbsoluteMovesLandOnTheScaledPixel)
{
    auto pointer = kivora::platform::openXTestPointer();
    ASSERT_NE(pointer, nullptr) << "no X display or X test library";
    EXPECT_STREQ(pointer->kind(), "xtest");
    EXPECT_STREQ(kivora::platform::createPointerInjector()->kind(), "xtest");

    // Learn the screen's size from the far corner (the server keeps the
    // cursor on the screen, also for coordinates past 16 bits).
    ASSERT_TRUE(pointer->setCursorPosition(100000, 100000));
    int right = 0, bottom = 0;
    ASSERT_TRUE(pointer->getCursorPosition(&right, &bottom));
    const int width = right + 1, height = bottom + 1;
    ASSERT_GT(width, 1);

    const struct {
        int x, y;
    } cases[] = {{0, 0}, {32768, 32768}, {65535, 65535}, {16384, 49152}, {-5, 70000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        ASSERT_TRUE(pointer->injectPointer({true, c.x, c.y, PointerButton::None, false}));
        const auto scaled = [](int v, int size) {
            const long long clamped = v < 0 ? 0 : (v > 65535 ? 65535 : v);
            return int(clamped * size / 65536);
        };
        int x = -1, y = -1;
        ASSERT_TRUE(pointer->getCursorPosition(&x, &y));
        EXPECT_EQ(x, scaled(c.x, width));
        EXPECT_EQ(y, scaled(c.y, height));
    }

    ASSERT_TRUE(pointer->setCursorPosition(10, 20));
    int x = -1, y = -1;
    ASSERT_TRUE(pointer->getCursorPosition(&x, &y));
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);

    // Presses and releases of each button, with and without a move.
    for (PointerButton b : {PointerButton::Left, PointerButton::Right, PointerButton::Middle}) {
        EXPECT_TRUE(pointer->injectPointer({true, 32768, 32768, b, true}));
        EXPECT_TRUE(pointer->injectPointer({false, 0, 0, b, false}));
    }
}

} // namespace
