// The gradient static on both of its drawing paths, read back from a
// bitmap, and the next-unit page's "Hardware Ready:" indicator as the
// station's cameras come and go.
#include "WizardFixture.h"

#include <gtest/gtest.h>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

namespace {

using namespace wizard;
using cal::CGradientStatic;

// What the control paints over a client of the size.
wxImage painted(const CGradientStatic& control, int width, int height)
{
    // Alpha-free 24-bit pixels, so what is read back is just the colour drawn.
    wxBitmap bitmap(width, height, 24);
    {
        // The inner scope ends the DC before the conversion: a bitmap has to be deselected from
        // its memory DC before its pixels are read.
        wxMemoryDC dc(bitmap);
        // Blue marks whatever the control leaves unpainted, so a gap between bands shows up as a
        // wrong colour.
        dc.SetBackground(*wxBLUE_BRUSH);
        dc.Clear();
        control.paint(dc, wxRect(0, 0, width, height));
    }
    return bitmap.ConvertToImage();
}

// Each control is a local of the test body, so it is destroyed and leaves the frame's child list
// before TearDown destroys the frame. A control that outlived the body would be deleted by its
// parent as well.
class GradientStatic : public ::testing::Test {
protected:
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "gradient");
    void TearDown() override { frame->Destroy(); }
};

TEST_F(GradientStatic, EqualColoursPaintOneSolidColourOnBothPaths)
{
    for (bool gradient : {true, false}) {
        CGradientStatic control(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 40), gradient);
        EXPECT_EQ(control.gradientAvailable(), gradient);
        EXPECT_EQ(control.textIndent(), 10);
        // The value reads the same in either byte order, so this test says nothing about channel
        // order; the red to blue test below does.
        control.SetColor(0x32CD32);
        control.SetGradientColor(0x32CD32);
        const wxImage image = painted(control, 300, 40);
        int other = 0;
        // 300 columns do not divide evenly into 255 bands, so every pixel is checked for rounding
        // gaps, which would count as blue.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 300; ++x)
                other += !(kvtest::pixelAt(image, x, y) == kvtest::Rgb{0x32, 0xCD, 0x32});
        EXPECT_EQ(other, 0) << (gradient ? "gradient" : "bands");
    }
}

TEST_F(GradientStatic, TheFallbackPaints255BandsFromStartTowardsEnd)
{
    CGradientStatic control(frame, wxID_ANY, wxDefaultPosition, wxSize(510, 20), false);
    control.SetColor(0x000000);
    control.SetGradientColor(0xFFFFFF);
    const wxImage image = painted(control, 510, 20);
    // Band i covers columns 2i and 2i + 1 in the colour i of each channel.
    for (int i = 0; i < 255; ++i)
        for (int x : {2 * i, 2 * i + 1})
            ASSERT_EQ(kvtest::pixelAt(image, x, 10), (kvtest::Rgb{i, i, i}))
                << "band " << i << " column " << x;
    // Column 508 starts the last band, 508 / 2 = 254 = 0xFE: the fallback stops one step short of
    // the end colour 0xFF. Row 0 shows that the bands reach the top edge.
    EXPECT_EQ(kvtest::pixelAt(image, 508, 0), (kvtest::Rgb{0xFE, 0xFE, 0xFE}));

    // Top to bottom when vertical.
    control.SetVerticalGradient(true);
    const wxImage vertical = painted(control, 20, 510);
    EXPECT_EQ(kvtest::pixelAt(vertical, 10, 0), (kvtest::Rgb{0, 0, 0}));
    // Row 201 = 2 * 100 + 1 is the second row of band 100.
    EXPECT_EQ(kvtest::pixelAt(vertical, 10, 201), (kvtest::Rgb{100, 100, 100}));
}

TEST_F(GradientStatic, TheGradientRunsFromTheStartColourToTheEndColour)
{
    CGradientStatic control(frame, wxID_ANY, wxDefaultPosition, wxSize(256, 10), true);
    // Colours hold red in the low byte and blue in the high one.
    control.SetColor(0x0000FF);         // red
    control.SetGradientColor(0xFF0000); // blue
    const wxImage image = painted(control, 256, 10);
    EXPECT_TRUE(kvtest::dominated(kvtest::pixelAt(image, 1, 5), 0));
    EXPECT_TRUE(kvtest::dominated(kvtest::pixelAt(image, 254, 5), 2));
}

// ---- the indicator -----------------------------------------------------------

class NextUnitIndicator : public WizardPage {};

TEST_F(NextUnitIndicator, ThreeCamerasKeepItRedAndFourTurnItGreenWithOneRepaint)
{
    startProcessing();
    // Read while all four cameras are present, since the same serial number brings the camera back
    // later.
    const int missing = acquisition().GetCameraSerialNumber(3);
    sim.removeCamera(missing);
    ASSERT_TRUE(kvtest::waitFor([&] { return acquisition().GetNumAvailableCameras() == 3; }));
    auto* p = show<cal::PageNextUnit>(scratch);
    CGradientStatic* indicator = p->indicator();
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->GetCaption(), "");
    EXPECT_FALSE(p->slowTimer().IsRunning());
    // What the indicator paints now, in its middle.
    auto shows = [&](const kvtest::Rgb& colour) {
        // Paints into a fresh bitmap with the current colours, so it does not depend on the screen
        // having been refreshed.
        const wxSize size = indicator->GetClientSize();
        const wxImage image = painted(*indicator, size.GetWidth(), size.GetHeight());
        return kvtest::pixelAt(image, size.GetWidth() / 2, size.GetHeight() / 2) == colour;
    };
    for (int i = 0; i < 10; ++i)
        fast();
    EXPECT_EQ(indicator->GetColor(), cal::PageNextUnit::kNotReady);
    EXPECT_EQ(indicator->GetGradientColor(), cal::PageNextUnit::kNotReady);
    EXPECT_TRUE(shows({0xFF, 0, 0}));

    sim.restoreCamera(missing);
    ASSERT_TRUE(kvtest::waitFor([&] { return acquisition().GetNumAvailableCameras() == 4; }));
    // Taken before the first tick with four cameras. The page's timers are stopped, so the change
    // of colour falls within the ten ticks below.
    const int before = indicator->redraws();
    for (int i = 0; i < 10; ++i)
        fast();
    // One repaint covers both colours, and the ticks that find the state unchanged add none.
    EXPECT_EQ(indicator->redraws() - before, 1);
    EXPECT_EQ(indicator->GetColor(), cal::PageNextUnit::kReady);
    EXPECT_EQ(indicator->GetGradientColor(), cal::PageNextUnit::kReady);
    EXPECT_TRUE(shows({0x32, 0xCD, 0x32}));

    ASSERT_TRUE(kvtest::click(p, cal::IDC_NEXT));
    // The wizard's driver goes from this page back to page 0 on end code 1.
    EXPECT_EQ(p->endCode(), 1);
}

} // namespace
