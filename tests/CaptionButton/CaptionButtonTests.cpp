// The caption button's logic without a window: rectangles by frame style,
// states, borders, the activation rule and the notices it sends.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "CaptionButton/CaptionButton.h"

namespace {

CaptionMetrics metrics()
{
    CaptionMetrics m;
    m.frameThickness = 4;
    m.buttonWidth = 18;
    m.buttonHeight = 18;
    m.captionHeight = 19;
    m.smallButtonWidth = 12;
    m.smallButtonHeight = 15;
    m.smallCaptionHeight = 15;
    return m;
}

TEST(CaptionButtonTest, RectanglesFollowTheFrameStyle)
{
    struct Case {
        const char* what;
        CaptionFrameStyle style;
        int index;
        CaptionRect rect;
    };
    CaptionFrameStyle sizing;
    sizing.sizingBorder = true;
    CaptionFrameStyle menu;
    menu.systemMenu = true;
    CaptionFrameStyle caption;
    caption.caption = true;
    CaptionFrameStyle tool = sizing;
    tool.toolWindow = true;
    const Case cases[] = {
        // right = W - c(i+1) - 3, narrowed: right - c, left = right - c + 2
        {"sizing frame, button 1", sizing, 1, {640 - 39 - 18 - 18 + 2, 5, 640 - 39 - 18, 19}},
        {"sizing frame, button 2", sizing, 2, {640 - 57 - 36 + 2, 5, 640 - 57 - 18, 19}},
        {"system menu only", menu, 1, {640 - 20 - 36 + 2, 5, 640 - 20 - 18, 19}},
        {"caption only", caption, 1, {640 - 2 - 36 + 2, 5, 640 - 2 - 18, 19}},
        {"tool window", tool, 1, {640 - 27 - 12 - 12 + 2, 4, 640 - 27 - 12, 15}},
    };
    for (const Case& c : cases) {
        CCaptionButton b(c.index, 202, 201, false);
        EXPECT_EQ(b.CalcButtonRect(c.style, metrics(), 640), c.rect) << c.what;
        EXPECT_EQ(b.rect(), c.rect) << c.what;
    }
}

class CaptionSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set.AddButton(1, 202, 201, false, [this](int i, int p) { notices.emplace_back(i, p); });
        set.button(1)->setRect({10, 0, 26, 14});
    }
    CaptionButtonSet set;
    std::vector<std::pair<int, int>> notices;
};

TEST_F(CaptionSetTest, ClicksToggleAndNotifyOnlyWhileTheFrameIsActive)
{
    // -1 (never activated) counts as active.
    EXPECT_EQ(set.click(12, 5, false), 1);
    EXPECT_TRUE(set.button(1)->isPressed());
    EXPECT_EQ(set.button(1)->currentBitmap(), 201);
    set.button(1)->Toggle(); // the frame releases it
    EXPECT_EQ(notices, (std::vector<std::pair<int, int>>{{1, 1}, {1, 0}}));

    EXPECT_TRUE(set.OnNcActivate(false, false, false));
    EXPECT_EQ(set.click(12, 5, false), 0);               // inactive: nothing
    EXPECT_FALSE(set.OnNcActivate(false, false, false)); // unchanged
    EXPECT_TRUE(set.OnNcActivate(false, true, false));   // kept active
    EXPECT_EQ(set.activation(), 1);
    EXPECT_EQ(set.click(12, 5, false), 1);            // the first click after activation toggles
    EXPECT_TRUE(set.OnNcActivate(true, false, true)); // disabled frame: inactive
    EXPECT_EQ(set.activation(), 0);
    EXPECT_EQ(notices.size(), 3u);
}

TEST_F(CaptionSetTest, DisabledButtonsAndPointsOutsideHitNothingAndMenuShiftsThePoint)
{
    EXPECT_TRUE(set.button(1)->SetEnabled(false));
    EXPECT_EQ(set.click(12, 5, false), 0);
    EXPECT_FALSE(set.button(1)->SetEnabled(true));
    EXPECT_EQ(set.click(30, 5, false), 0);
    // With a menu bar the point tested lies 18 pixels lower.
    EXPECT_EQ(set.click(12, -15, true), 1);
    EXPECT_TRUE(notices.size() == 1);
}

TEST_F(CaptionSetTest, HoverStatesAndBorders)
{
    CCaptionButton& b = *set.button(1);
    EXPECT_EQ(b.border(true), (CaptionBorder{0xEBEBEB, 0}));
    EXPECT_EQ(b.border(false), (CaptionBorder{0xE6E6E6, 0xE9E9E9}));
    EXPECT_EQ(set.mouseMove(12, 5, false), 1);
    EXPECT_TRUE(b.isHot());
    EXPECT_EQ(set.mouseMove(13, 5, false), 0); // already hot
    EXPECT_EQ(b.border(true), (CaptionBorder{0xFFFFFF, 0x969B9B}));
    set.mouseLeave();
    EXPECT_FALSE(b.isHot());
    set.click(12, 5, false);
    EXPECT_EQ(b.border(true), (CaptionBorder{0, 0xFFFFFF}));
    CCaptionButton flat(2, 202, 201, true);
    EXPECT_EQ(flat.border(true), (CaptionBorder{0, 0}));
    EXPECT_FALSE(CaptionButtonSet::titleChangeNeedsRedraw("Kivora", "Kivora"));
    EXPECT_TRUE(CaptionButtonSet::titleChangeNeedsRedraw("Kivora", "Kivora Tracking Server"));
}

} // namespace

TEST_F(CaptionSetTest, APressTakenPutsTheButtonBackUp)
{
    // The click presses the button; its notice is taken and the button
    // goes back up, with the notice of that.
    ASSERT_EQ(set.click(12, 5, false), 1);
    ASSERT_TRUE(set.button(1)->isPressed());
    EXPECT_TRUE(set.takePress(1, 1));
    EXPECT_FALSE(set.button(1)->isPressed());
    EXPECT_EQ(notices, (std::vector<std::pair<int, int>>{{1, 1}, {1, 0}}));
    // The release notice, and another button's press, are not taken.
    EXPECT_FALSE(set.takePress(1, 0));
    EXPECT_FALSE(set.takePress(2, 1));
    EXPECT_FALSE(set.button(1)->isPressed());
    EXPECT_EQ(notices.size(), 2u);
}
