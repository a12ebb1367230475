// Wheel input through the X test extension of the test's X server.
#include "Platform/Input/Input.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(InputXTest, WheelNotchesReachTheDisplay)
{
    auto injector = kivora::platform::openXTestInjector();
    ASSERT_NE(injector, nullptr) << "no X display or X test library";
    EXPECT_STREQ(injector->kind(), "xtest");
    EXPECT_TRUE(injector->injectMouseWheel(120));
    EXPECT_TRUE(injector->injectMouseWheel(-240));
    EXPECT_TRUE(injector->injectMouseWheel(60));  // half a notch waits for the next
    if (access("/dev/uinput", W_OK) != 0) {
        const auto chosen = kivora::platform::createInputInjector();
        EXPECT_STREQ(chosen->kind(), "xtest");
    }
}

}  // namespace
