// The rules of the numeric spin control and the icon text button without
// their windows: integer range and position, value texts, steps past the
// limits, and the icon button's width.
#include "GraphicsHelper/NumSpinCtrl.h"
#include "GraphicsHelper/XIcon.h"

#include <gtest/gtest.h>

using namespace kivora::graphics;

namespace {

TEST(NumSpinRules, IntegerRangeAndPosition)
{
    // The range is the number of steps between the limits, and the position is the value's place
    // on that scale.
    struct Case {
        double minimum, maximum, step;
        int range;
        double value;
        int position;
    };
    // 100000 steps are capped at 32767, so 50000 lies at 16383.5 and rounds to 16384. The sign of
    // the step is dropped: 10 / 0.5 gives 20. Values outside the limits go to the nearer end, and
    // equal limits give position -1.
    const Case cases[] = {
        {0, 1, 0.01, 100, 0.25, 25}, {0, 100000, 1, 32767, 50000, 16384},
        {0, 100, 1, 100, -5, 0},     {0, 100, 1, 100, 250, 100},
        {10, 20, -0.5, 20, 15, 10},  {100, 0, 1, 100, 50, 0}, // a reversed range: below the minimum
        {5, 5, 1, 0, 5, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spin::integerRange(c.minimum, c.maximum, c.step), c.range)
            << c.minimum << ".." << c.maximum;
        EXPECT_EQ(spin::integerPosition(c.value, c.minimum, c.maximum, c.range), c.position) << c.value;
    }
    // A step of 0 yields range 0 instead of a division by zero.
    EXPECT_EQ(spin::integerRange(0, 10, 0), 0);
}

TEST(NumSpinRules, ValuesAreShownWithTheirDecimalPlaces)
{
    struct Case {
        double value;
        int places;
        bool trim;
        const char* text;
    };
    // Trimming removes zeros only after the decimal point, so 100 stays "100". In exponent form
    // the places apply to the mantissa: 1500000 with two places is "1.50e+06", trimmed "1.5e+06".
    // With -1 places the shortest form is used.
    const Case cases[] = {
        {2.5, 3, true, "2.5"},         {2.0, 3, true, "2"},
        {0.125, 3, true, "0.125"},     {2.5, 3, false, "2.500"},
        {2.0, 3, false, "2.000"},      {0.125, 3, false, "0.125"},
        {1500000, 2, true, "1.5e+06"}, {1500000, 2, false, "1.50e+06"},
        {0.25, -1, true, "0.25"},      {100, 2, true, "100"},
        {100, -1, true, "100"},        {100, 0, true, "100"},
        {-0.5, 2, true, "-0.5"},       {1e-7, 1, true, "1e-07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spin::formatValue(c.value, c.places, c.trim, '.'), c.text) << c.value << " " << c.places;
}

TEST(NumSpinRules, StepsPastALimitStopThereOrWrap)
{
    struct Case {
        double pos;
        int steps;
        double step;
        bool wrap;
        double result;
    };
    // Wrapping lands exactly on the opposite limit and drops the excess: 0.05 - 0.1 = -0.05
    // becomes 100, not 99.95.
    const Case cases[] = {
        {99.95, 1, 0.1, false, 100.0}, // 100.05: beyond the maximum
        {99.95, 1, 0.1, true, 0.0},
        {100.0, 1, 1e-12, false, 100.0 + 1e-12}, // within the tolerance: unchanged
        {0.05, -1, 0.1, false, 0.0},
        {0.05, -1, 0.1, true, 100.0},
        {50, 1, 0.1, false, 50.1},
        {50, -1, 0.1, false, 49.9},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(spin::stepValue(c.pos, c.steps, c.step, 0.0, 100.0, c.wrap), c.result, 1e-12)
            << c.pos << " " << c.steps;
}

TEST(XIconRules, TheWantedWidthFitsMarginsTextSpacingAndIcon)
{
    struct Case {
        int margin, text;
        bool hasText, hasIcon;
        int icon, spacing;
        int width;
    };
    // Both margins always count, each part present adds 2 pixels to its own width, and the spacing
    // counts only between text and icon. So 2 + 2 + (10 + 2) + (16 + 2) + 5 = 39, and with the
    // text alone 2 + 2 + 12 = 16.
    const Case cases[] = {
        {2, 10, true, true, 16, 5, 39}, {2, 10, true, false, 16, 5, 16}, {2, 0, false, true, 16, 5, 22},
        {2, 0, false, false, 16, 5, 4}, {0, 30, true, true, 32, 8, 74},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xicon::wantedWidth(c.margin, c.text, c.hasText, c.hasIcon, c.icon, c.spacing), c.width);
    // A control wider by up to 5 pixels stays; narrower or wider by more
    // is resized.
    EXPECT_FALSE(xicon::needsResize(39 + 3, 39));
    // Exactly 5 pixels too wide is still accepted. The first argument is the present width, the
    // second the wanted one.
    EXPECT_FALSE(xicon::needsResize(39 + 5, 39));
    EXPECT_TRUE(xicon::needsResize(39 + 6, 39));
    // There is no tolerance downwards, since a single missing pixel would already cut off content.
    EXPECT_TRUE(xicon::needsResize(38, 39));
    EXPECT_FALSE(xicon::needsResize(39, 39));
}

} // namespace
