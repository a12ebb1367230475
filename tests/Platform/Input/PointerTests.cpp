// The pointer stand-in without a desktop: the recorder keeps what would have
// been injected and a cursor of its own, and the choice falls back to it.
#include "Platform/Input/Pointer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using kivora::platform::PointerButton;
using kivora::platform::PointerInput;

// Feeds the recorder pointer inputs and cursor moves and reads them back, then checks that the
// injector choice ends at the recorder when no real device can be opened.
TEST(PointerRecorder, KeepsEveryInputAndItsCursor)
{
    kivora::platform::PointerRecorder r;
    const PointerInput inputs[] = {
        {true, 100, 200, PointerButton::None, false},
        {true, 65535, 0, PointerButton::Left, true},
        {false, 0, 0, PointerButton::Right, false},
    };
    for (const PointerInput& input : inputs)
        EXPECT_TRUE(r.injectPointer(input));
    EXPECT_EQ(r.inputs(), std::vector<PointerInput>(std::begin(inputs), std::end(inputs)));

    int x = -1, y = -1;
    ASSERT_TRUE(r.getCursorPosition(&x, &y));
    // The absolute inputs above were recorded but did not move the recorder's cursor, which still
    // stands at the origin.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_TRUE(r.setCursorPosition(12, -3));
    ASSERT_TRUE(r.getCursorPosition(&x, &y));
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, -3);
    // Both output pointers are required; one null makes the read fail.
    EXPECT_FALSE(r.getCursorPosition(nullptr, &y));
    r.setCursorReadable(false);
    EXPECT_FALSE(r.getCursorPosition(&x, &y));
    // Only setCursorPosition counts as a move: neither the injected inputs nor the refused reads
    // appear here.
    EXPECT_EQ(r.cursorMoves(), (std::vector<std::pair<int, int>>{{12, -3}}));

    r.clear();
    EXPECT_TRUE(r.inputs().empty());
    EXPECT_TRUE(r.cursorMoves().empty());
}

TEST(PointerChoice, WithoutUinputOrDisplayTheRecorderIsUsed)
{
    if (access("/dev/uinput", W_OK) == 0)
        KV_SKIP_ABSENT("a machine without uinput (this one offers it)");
    // With DISPLAY unset, opening the X test pointer fails even on a machine that runs an X
    // server, so the fallback is reached.
    kvtest::ScopedEnv display("DISPLAY", std::nullopt);
    EXPECT_EQ(kivora::platform::openUinputPointer(), nullptr);
    EXPECT_EQ(kivora::platform::openXTestPointer(), nullptr);
    const auto injector = kivora::platform::createPointerInjector();
    ASSERT_NE(injector, nullptr);
    EXPECT_STREQ(injector->kind(), "recorder");
}

} // namespace
