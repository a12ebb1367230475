// The desktop input stand-in without a desktop: the recorder keeps what
// would have been injected, and the choice falls back to it.
#include "Platform/Input/Input.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(InputRecorder, KeepsEveryWheelAmountInOrder)
{
    kivora::platform::InputRecorder r;
    EXPECT_TRUE(r.injectMouseWheel(60));
    EXPECT_TRUE(r.injectMouseWheel(0));
    EXPECT_TRUE(r.injectMouseWheel(-120));
    EXPECT_EQ(r.wheelAmounts(), (std::vector<int>{60, 0, -120}));
    r.clear();
    EXPECT_TRUE(r.wheelAmounts().empty());
}

TEST(InputChoice, WithoutUinputOrDisplayTheRecorderIsUsed)
{
    if (access("/dev/uinput", W_OK) == 0)
        KV_SKIP_ABSENT("a machine without uinput (this one offers it)");
    kvtest::ScopedEnv display("DISPLAY", std::nullopt);
    EXPECT_EQ(kivora::platform::openUinputInjector(), nullptr);
    EXPECT_EQ(kivora::platform::openXTestInjector(), nullptr);
    const auto injector = kivora::platform::createInputInjector();
    ASSERT_NE(injector, nullptr);
    EXPECT_STREQ(injector->kind(), "recorder");
}

}  // namespace
