// The numeric spin control with its buddy text box and the icon text
// button, on the Xvfb screen and driven through their events.
#include "GraphicsHelper/NumSpinCtrl.h"
#include "GraphicsHelper/XIcon.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/fontutil.h>
#include <wx/panel.h>
#include <wx/settings.h>

using namespace kivora::graphics;
using kvtest::pixelAt;
using kvtest::Rgb;

namespace {

// Fixture with one text box and two spin controls, of which only `spin` has the box as its buddy
// at first. Clicks are made as events, and the tests read the outcome from the box, the control
// and the count of events that reached the panel.
class SpinTest : public ::testing::Test, public gfxtest::FrameTest {
protected:
    void SetUp() override
    {
        // The panel owns its child windows and deletes them, so the fixture keeps plain pointers
        // and has no clean-up of its own.
        buddy = new wxTextCtrl(panel(), wxID_ANY, "", wxPoint(10, 300), wxSize(100, -1));
        spin = new CNumSpinCtrl(panel(), 4001, wxPoint(112, 300), wxDefaultSize,
                                wxSP_VERTICAL | wxSP_ARROW_KEYS);
        wrapping =
            new CNumSpinCtrl(panel(), 4002, wxPoint(150, 300), wxDefaultSize, wxSP_VERTICAL | wxSP_WRAP);
        spin->SetBuddy(buddy);
        // Bound on the parent without an id, so clicks of both controls are counted, and only if
        // the control lets the event travel on after handling it.
        panel()->Bind(wxEVT_SPIN_UP, [this](wxSpinEvent&) { ++parentHeard; });
        panel()->Bind(wxEVT_SPIN_DOWN, [this](wxSpinEvent&) { ++parentHeard; });
        ASSERT_TRUE(show());
    }
    std::string text() const { return buddy->GetValue().utf8_string(); }
    // Processes the event at once, without the event loop, so the buddy's text can be checked
    // right after the call.
    void click(CNumSpinCtrl* control, bool up)
    {
        wxSpinEvent event(up ? wxEVT_SPIN_UP : wxEVT_SPIN_DOWN, control->GetId());
        event.SetEventObject(control);
        control->ProcessWindowEvent(event);
    }

    wxTextCtrl* buddy = nullptr;
    CNumSpinCtrl* spin = nullptr;
    CNumSpinCtrl* wrapping = nullptr;
    int parentHeard = 0;
};

TEST_F(SpinTest, ValuesRangesAndStepsThroughTheBuddy)
{
    // The defaults: 0 to 100 in steps of 1, shortest form.
    double minimum, maximum, delta;
    spin->GetRangeAndDelta(minimum, maximum, delta);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 100);
    EXPECT_EQ(delta, 1);
    EXPECT_EQ(spin->GetIntRange(), 100);
    EXPECT_EQ(spin->GetDecimalPlaces(), -1);
    EXPECT_TRUE(spin->GetTrimTrailingZeros());
    EXPECT_EQ(spin->GetDecimalSeparator(), '.');

    // 1 / 0.01 gives 100 integer positions. GetMax and GetValue speak of these positions, GetPos
    // of the real value: 0.25 is position 25.
    spin->SetRangeAndDelta(0, 1, 0.01);
    EXPECT_EQ(spin->GetIntRange(), 100);
    EXPECT_EQ(spin->GetMax(), 100);
    spin->SetPos(0.25);
    EXPECT_EQ(text(), "0.25");
    EXPECT_EQ(spin->GetValue(), 25);
    EXPECT_DOUBLE_EQ(spin->GetPos(), 0.25);

    click(spin, true);
    EXPECT_EQ(text(), "0.26");
    click(spin, false);
    click(spin, false);
    EXPECT_EQ(text(), "0.24");
    // One click up and two down: the control's own handling must not keep them from the parent.
    EXPECT_EQ(parentHeard, 3);

    // At the limits: stays there without wrapping.
    spin->SetPos(1.0);
    click(spin, true);
    EXPECT_EQ(text(), "1");
    spin->SetPos(0.0);
    click(spin, false);
    EXPECT_EQ(text(), "0");

    // What the user typed is what the next click starts from.
    buddy->ChangeValue("0.5 volts");
    // GetPos reads the number at the start of the box's text and ignores what follows. ChangeValue
    // sends no text event, so the control has to read the box when asked.
    EXPECT_DOUBLE_EQ(spin->GetPos(), 0.5);
    click(spin, true);
    EXPECT_EQ(text(), "0.51");
    buddy->ChangeValue("none");
    // Text without a leading number counts as 0.
    EXPECT_EQ(spin->GetPos(), 0.0);

    // A wide range is capped at 32,767 positions.
    spin->SetRangeAndDelta(0, 100000, 1);
    EXPECT_EQ(spin->GetIntRange(), 32767);
    spin->SetPos(50000);
    // Half of 32767 is 16383.5, rounded up.
    EXPECT_EQ(spin->GetValue(), 16384);
    // A step of 0 only stores the values.
    spin->SetRangeAndDelta(0, 10, 0);
    // Still the range of the previous call: with a step of 0 the integer range is not recomputed,
    // though the new maximum is stored.
    EXPECT_EQ(spin->GetIntRange(), 32767);
    spin->GetRangeAndDelta(minimum, maximum, delta);
    EXPECT_EQ(maximum, 10);
    EXPECT_EQ(delta, 0);
}

TEST_F(SpinTest, DecimalPlacesTrimmingAndFormats)
{
    // Each row sets places, trimming and format anew, so no setting leaks from the row before.
    struct Case {
        int places;
        bool trim;
        const char* format;
        double value;
        const char* text;
    };
    const Case cases[] = {
        {3, true, nullptr, 2.5, "2.5"},
        {3, true, nullptr, 2.0, "2"},
        {3, false, nullptr, 2.0, "2.000"},
        {3, false, nullptr, 0.125, "0.125"},
        {2, true, nullptr, 1500000, "1.5e+06"},
        {3, true, "%.1f V", 3.14159, "3.1 V"}, // the format wins over the places
        {3, true, "%s", 2.5, "2.5"},           // not a format of a number: the places rule
        {-1, true, "", 0.1, "0.1"},
    };
    spin->SetRangeAndDelta(-1e9, 1e9, 1);
    for (const Case& c : cases) {
        spin->SetDecimalPlaces(c.places);
        spin->SetTrimTrailingZeros(c.trim);
        spin->SetFormatString(c.format);
        // SetPos comes last because the text is checked as it stands after this call, with the
        // three settings in force.
        spin->SetPos(c.value);
        EXPECT_EQ(text(), c.text) << c.value;
    }
    spin->SetFormatString("%.2f mm");
    spin->SetPos(1.0);
    // The box now ends in a unit, and reading it back must still find the number in front.
    EXPECT_DOUBLE_EQ(spin->GetPos(), 1.0);
}

TEST_F(SpinTest, AWrappingControlGoesRoundAndAControlWithoutBuddyIsQuiet)
{
    // The box is now the buddy of both controls, so this test must not read `spin` through it
    // while `wrapping` writes.
    wrapping->SetBuddy(buddy);
    wrapping->SetRangeAndDelta(0, 100, 0.1);
    wrapping->SetPos(99.95);
    // 99.95 + 0.1 = 100.05 passes the maximum and wraps to 0; the step down from there goes to
    // -0.1 and wraps to 100.
    click(wrapping, true);
    EXPECT_EQ(text(), "0");
    click(wrapping, false);
    EXPECT_EQ(text(), "100");
    wrapping->SetPos(100);
    click(wrapping, true);
    EXPECT_EQ(text(), "0");

    CNumSpinCtrl* lonely = new CNumSpinCtrl(panel(), wxID_ANY, wxPoint(200, 300));
    EXPECT_EQ(lonely->GetBuddy(), nullptr);
    lonely->SetPos(5);
    // The real value is read from the buddy, so without one it is 0 even after SetPos(5). The
    // integer position is kept by the control itself and does become 5.
    EXPECT_EQ(lonely->GetPos(), 0.0);
    EXPECT_EQ(lonely->GetValue(), 5);
    // Nothing to compare: the click must simply pass without a buddy.
    click(lonely, true);
    // A buddy that goes away is forgotten.
    spin->SetPos(3);
    // A child window is deleted at once, so `buddy` dangles from here on and neither it nor text()
    // may be used again in this test.
    buddy->Destroy();
    EXPECT_EQ(spin->GetBuddy(), nullptr);
    EXPECT_EQ(spin->GetPos(), 0.0);
    // Must not write to the deleted box.
    spin->SetPos(4);
}

// Fixture for the icon button. Expected widths are built from the text extent measured at run
// time, since that depends on the fonts installed.
class XIconTest : public ::testing::Test, public gfxtest::FrameTest {
protected:
    int textWidth(CXIcon* c, const wxString& s)
    {
        wxClientDC dc(c);
        // The control's own font, so that the measure matches the width the control works out for
        // itself.
        dc.SetFont(c->GetFont());
        return dc.GetTextExtent(s).GetWidth();
    }
};

TEST_F(XIconTest, ResizesToItsContentAndDrawsIconAndText)
{
    CXIcon* icon = new CXIcon(panel(), 5001, "", wxPoint(10, 400), wxSize(40, 24), wxBU_LEFT);
    ASSERT_TRUE(show());
    int mx = 0, my = 0;
    icon->GetMargins(mx, my);
    EXPECT_EQ(mx, 2);
    EXPECT_EQ(my, 0);
    EXPECT_EQ(icon->GetIconSpacing(), 5);
    EXPECT_TRUE(icon->GetAutoResize());
    EXPECT_EQ(icon->GetTextColor(), rgbColor(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT).Red(),
                                             wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT).Green(),
                                             wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT).Blue()));

    // The setters return the control, so the calls can be chained; each one that changes the
    // content may also change the width.
    icon->SetIcon(101, 16).SetWindowTextA("Tracking").SetTextColor(rgbColor(255, 0, 0));
    const int tw = textWidth(icon, "Tracking");
    EXPECT_GT(tw, 10);
    // Margin, text and its 2 pixels, spacing, icon and its 2 pixels, margin: the text's width plus
    // 29. Started at 40 pixels, the control had to be resized for this.
    EXPECT_EQ(icon->GetSize().GetWidth(), 2 + tw + 2 + 5 + 16 + 2 + 2);
    EXPECT_TRUE(icon->GetOwnsIcon());
    // Only the width follows the content.
    EXPECT_EQ(icon->GetSize().GetHeight(), 24);

    // Within 5 pixels of the wanted width the control keeps its width.
    const int width = icon->GetSize().GetWidth();
    // The wanted width shrinks by 3, which the tolerance swallows.
    icon->SetIcon(101, 13);
    EXPECT_EQ(icon->GetSize().GetWidth(), width);
    // Now 6 pixels too wide, one more than tolerated, so it shrinks to the exact width.
    icon->SetIcon(101, 10);
    EXPECT_EQ(icon->GetSize().GetWidth(), width - 6);
    // Growing has no tolerance: 6 pixels too narrow is corrected at once.
    icon->SetIcon(101, 16);
    EXPECT_EQ(icon->GetSize().GetWidth(), width);

    // Drawn: the icon first (blue disc), then the text in its colour.
    icon->Refresh();
    icon->Update();
    // What is painted may reach the screen later, so the picture is taken again until both colours
    // show or the wait ends.
    ASSERT_TRUE(kvtest::pumpUntil([&] {
        const wxImage shot = kvtest::screenPicture(icon);
        bool blue = false, red = false;
        for (int y = 0; y < shot.GetHeight(); ++y) {
            for (int x = 0; x < shot.GetWidth(); ++x) {
                const Rgb c = pixelAt(shot, x, y);
                // The 2-pixel margin puts the 16-pixel icon in columns 2 to 17; with the spacing
                // of 5 the text starts at 2 + 16 + 5 = 23. The ranges prove the order of the two.
                if (x >= 2 && x < 18 && kvtest::dominated(c, 2))
                    blue = true;
                if (x >= 23 && kvtest::dominated(c, 0))
                    red = true;
            }
        }
        return blue && red;
    }));

    // Text first without wxBU_LEFT: same width.
    CXIcon* right = new CXIcon(panel(), 5002, "Tracking", wxPoint(10, 440), wxSize(40, 24), 0);
    right->SetIcon(101, 16);
    EXPECT_EQ(right->GetSize().GetWidth(), width);
    // No text: margin, icon, margin.
    right->SetWindowTextA(nullptr);
    EXPECT_EQ(right->GetLabel(), "");
    // A null text counts as no text, so its width, its 2 pixels and the spacing all go, leaving
    // 22.
    EXPECT_EQ(right->GetSize().GetWidth(), 2 + 16 + 2 + 2);
    // Auto-resize off: the width stays.
    right->SetAutoResize(false).SetWindowTextA("A much longer text than before");
    EXPECT_EQ(right->GetSize().GetWidth(), 2 + 16 + 2 + 2);
    right->SetAutoResize(true);
    // Switching it on again resizes at once, without a further change of content.
    EXPECT_GT(right->GetSize().GetWidth(), 100);
}

TEST_F(XIconTest, IconsFontsAndClicks)
{
    CXIcon* icon = new CXIcon(panel(), 5003, "Click", wxPoint(10, 400), wxSize(60, 24));
    int clicks = 0;
    // The click is heard on the parent, where button events of other children arrive as well,
    // hence the check of the id.
    panel()->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
        if (e.GetId() == 5003)
            ++clicks;
    });
    ASSERT_TRUE(show());

    // The caller's icon is shared, never taken over.
    const wxIcon mine = wxArtProvider::GetIcon(wxART_INFORMATION, wxART_OTHER, wxSize(16, 16));
    // A wxIcon given by the caller clears the ownership flag, an icon loaded by number sets it.
    // The caller's icon must still be valid after being replaced.
    icon->SetIcon(mine, 16);
    EXPECT_FALSE(icon->GetOwnsIcon());
    icon->SetIcon(101, 32);
    EXPECT_TRUE(icon->GetOwnsIcon());
    EXPECT_TRUE(mine.IsOk());
    icon->SetIcon(0u, 16);
    EXPECT_FALSE(icon->GetIcon().IsOk());
    icon->SetIcon(999, 16); // not one of the library's
    EXPECT_FALSE(icon->GetIcon().IsOk());

    // Fonts: bold on and off, a size with the current face, a new face.
    const wxString face = icon->GetFontFaceName();
    EXPECT_FALSE(face.empty());
    icon->SetBold(true);
    EXPECT_TRUE(icon->GetBold());
    icon->SetBold(false);
    EXPECT_FALSE(icon->GetBold());
    icon->SetFont("", 14);
    EXPECT_EQ(icon->GetFontFaceName(), face);
    EXPECT_EQ(icon->GetFontPointSize(), 14);
    icon->SetFont("DejaVu Sans", 9);
    EXPECT_EQ(icon->GetFontPointSize(), 9);
    EXPECT_EQ(icon->GetFontFaceName(), "DejaVu Sans");
    wxNativeFontInfo info;
    // Keeps the 9-point font for later: SetFont(&info) below must bring this size back after the
    // 20-point font.
    EXPECT_TRUE(icon->GetFont(&info));
    // The cast picks the wxNativeFontInfo overload, which a bare nullptr would not settle. A null
    // target is answered with false.
    EXPECT_FALSE(icon->GetFont(static_cast<wxNativeFontInfo*>(nullptr)));
    const wxFont big(wxFontInfo(20).FaceName(face));
    icon->SetFont(&big);
    EXPECT_EQ(icon->GetFontPointSize(), 20);
    icon->SetFont(static_cast<const wxFont*>(nullptr)); // the safe font again
    EXPECT_EQ(icon->GetFontPointSize(), 20);
    icon->SetFont(&info);
    EXPECT_EQ(icon->GetFontPointSize(), 9);
    icon->SetFont(static_cast<const wxNativeFontInfo*>(nullptr));
    EXPECT_EQ(icon->GetFontPointSize(), 9);

    // A press and release on the control is a click; a release alone is not.
    auto mouse = [&](wxEventType type, int x, int y) {
        wxMouseEvent event(type);
        event.SetEventObject(icon);
        event.SetPosition(wxPoint(x, y));
        icon->ProcessWindowEvent(event);
    };
    mouse(wxEVT_LEFT_DOWN, 5, 5);
    mouse(wxEVT_LEFT_UP, 6, 6);
    EXPECT_EQ(clicks, 1);
    // The first release ended the press, so this one has no press to complete.
    mouse(wxEVT_LEFT_UP, 6, 6);
    EXPECT_EQ(clicks, 1);
    mouse(wxEVT_LEFT_DOWN, 5, 5);
    // x = 500 lies outside the control, so the press is given up without a click.
    mouse(wxEVT_LEFT_UP, 500, 6); // released outside
    EXPECT_EQ(clicks, 1);
}

} // namespace
