/*
 * Places a tester window's controls, reads them back, connects its events and turns stylus events
 * into control changes. The parts meet in the ids of a StylusEventControls: addStylusEventRows
 * creates controls under them, and StylusEventCounters posts messages addressed to them. The
 * private message handler set up by bindTesterWindow then applies those messages on the window's
 * thread. Both sides therefore need the same id table, and the window has to be bound before
 * posted changes can show.
 */
#include "SystemClientTest/TesterControls.h"

#include "DialogBase/DialogControls.h"
#include "GraphicsHelper/Drawables2D.h"
#include "GraphicsHelper/OpenGlCtrl.h"

#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

namespace kivora::testers {

// Right and bottom lie one past the last pixel: a wxRect at (10, 20) sized 60 by 24 becomes {10,
// 20, 70, 44}. wxRect::GetRight() would give 69.
graphics::RECT rectOf(const wxRect& r)
{
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

wxTextCtrl* addEdit(wxWindow* parent, int id, int x, int y, int width, bool readOnly)
{
    return new wxTextCtrl(parent, id, wxEmptyString, wxPoint(x, y), wxSize(width, 24),
                          readOnly ? wxTE_READONLY : 0);
}

wxCheckBox* addCheck(wxWindow* parent, int id, const char* text, int x, int y, bool enabled)
{
    auto* box = new wxCheckBox(parent, id, text, wxPoint(x, y + 2));
    box->Enable(enabled);
    return box;
}

// Callers pass one y for a whole row; text goes 4 pixels lower and check boxes 2, to sit level
// with the 24-pixel edits. The pointer isn't kept because the parent window owns its children.
void addLabel(wxWindow* parent, const char* text, int x, int y)
{
    new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(text), wxPoint(x, y + 4));
}

void addPlaceholder(wxWindow* parent, int id, const char* text, int x, int y, int width, int height)
{
    (new wxStaticText(parent, id, text, wxPoint(x, y), wxSize(width, height)))->Hide();
}

// The buddy must already have its final place. GetRight() is the last pixel inside it, so an edit
// at x 100 with width 60 gives 159 and the spin starts at 160.
CNumSpinCtrl* addSpin(wxWindow* parent, int id, wxTextCtrl* buddy)
{
    const wxRect r = buddy->GetRect();
    auto* spin = new CNumSpinCtrl(parent, id, wxPoint(r.GetRight() + 1, r.y - 4));
    spin->SetBuddy(buddy);
    return spin;
}

// A missing control, or one of another kind, gives an empty string, which a caller can't tell from
// an empty edit. isChecked answers false in the same cases.
wxString editValue(wxWindow* dialog, int id)
{
    auto* edit = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(id));
    return edit ? edit->GetValue() : wxString();
}

bool isChecked(wxWindow* dialog, int id)
{
    auto* box = dynamic_cast<wxCheckBox*>(dialog->FindWindow(id));
    return box && box->GetValue();
}

// The placeholder has to be created first, since its rectangle is read at once. Being hidden
// doesn't matter: a hidden window keeps its position and size.
void createColourView(graphics::OpenGlCtrl& view, wxWindow* dialog, int placeholder)
{
    const wxRect r = dialog->FindWindow(placeholder)->GetRect();
    view.Create(rectOf(r), dialog);
    view.ChangeImageParams(r.width, r.height, false, graphics::OpenGlCtrl::Grey8);
}

// Call createColourView first; it sets the image size that the rectangle is built from.
void fillView(graphics::OpenGlCtrl& view, graphics::COLORREF colour)
{
    view.Draw(
        new graphics::Rect(graphics::PointD{0, 0}, view.GetImageWidth(), view.GetImageHeight(), colour, -1));
}

// Each hook is copied into its lambda, so the struct need not outlive this call. All four must be
// set, because calling an empty std::function throws std::bad_function_call.
void bindTesterWindow(wxWindow* dialog, int timerId, TesterWindowHooks hooks)
{
    dialog->Bind(wxEVT_INIT_DIALOG, [init = hooks.init](wxInitDialogEvent& event) {
        // Skip only marks the event, so the default dialog initialisation still runs after init()
        // returns.
        event.Skip();
        init();
    });
    dialog->Bind(
        wxEVT_TIMER, [tick = hooks.tick](wxTimerEvent&) { tick(); }, timerId);
    dialog->Bind(EVT_DIALOG_PRIVATE_MESSAGE, [dialog](wxThreadEvent& e) {
        applyPrivateMessage(dialog, e.GetId(), e.GetInt(), e.GetExtraLong());
    });
    dialog->Bind(wxEVT_MOUSEWHEEL, [wheel = hooks.wheel](wxMouseEvent& e) {
        // The hook wants screen coordinates, while the event carries its position relative to the
        // window. A wheel turn that no view took is passed on to the normal handling.
        if (!wheel(wxGetMousePosition(), e.GetWheelRotation()))
            e.Skip();
    });
    dialog->Bind(wxEVT_CLOSE_WINDOW, [teardown = hooks.teardown](wxCloseEvent& e) {
        // Teardown runs while the window is still whole; the skipped event then lets the default
        // handler close it.
        teardown();
        e.Skip();
    });
}

// The y steps add up to 166, so rows started at y 100 return 266. The boxes are disabled and the
// edits read-only, since they only show state.
int addStylusEventRows(wxWindow* parent, const StylusEventControls& c, int sliderPosition, int x, int y,
                       const char* clickRow, const char* doubleRow)
{
    static const char* const kButtonNames[3] = {"0", "1", "2"};
    addLabel(parent, "Buttons", x, y);
    for (int b = 0; b < 3; ++b)
        addCheck(parent, c.pressed[b], kButtonNames[b], x + 80 + 80 * b, y);
    y += 26;
    addLabel(parent, clickRow, x, y);
    for (int b = 0; b < 3; ++b)
        addEdit(parent, c.clicks[b], x + 80 + 80 * b, y, 60, true);
    y += 26;
    addLabel(parent, doubleRow, x, y);
    for (int b = 0; b < 3; ++b)
        addEdit(parent, c.doubleClicks[b], x + 80 + 80 * b, y, 60, true);
    y += 30;
    addLabel(parent, "Taps", x, y);
    addCheck(parent, c.tapPress, "Press", x + 50, y);
    addCheck(parent, c.tapHold, "Hold", x + 120, y);
    addLabel(parent, "S:", x + 180, y);
    addEdit(parent, c.tapSingle, x + 196, y, 48, true);
    addLabel(parent, "D:", x + 250, y);
    addEdit(parent, c.tapDouble, x + 268, y, 48, true);
    y += 28;
    addLabel(parent, "Slider Pos", x, y);
    addEdit(parent, sliderPosition, x + 80, y, 60, true);
    addCheck(parent, c.sliderPress, "Press", x + 150, y);
    addCheck(parent, c.sliderHold, "Hold", x + 220, y);
    y += 26;
    addLabel(parent, "Single", x, y);
    addEdit(parent, c.sliderSingle, x + 80, y, 60, true);
    addLabel(parent, "Double", x + 150, y);
    addEdit(parent, c.sliderDouble, x + 210, y, 60, true);
    return y + 30;
}

// ---- stylus event counters ----

void StylusEventCounters::post(int message, int control, long value)
{
    postPrivateMessage(m_window, message, control, value);
}

// Bits above the lowest three are ignored, and 0 posts nothing.
void StylusEventCounters::buttonRelease(uint32_t bits)
{
    for (int b = 0; b < 3; ++b)
        if (bits & (1u << b))
            post(WMU_SET_CHECK, m_controls.pressed[b], 0);
}

// A mask of 6 counts one click each for buttons 1 and 2. The atomic increment returns the new
// total, so clicks arriving on two threads at once post different numbers. The message carries the
// total, not a step.
void StylusEventCounters::buttonClick(uint32_t bits)
{
    for (int b = 0; b < 3; ++b)
        if (bits & (1u << b))
            post(WMU_SET_NUMBER, m_controls.clicks[b], ++m_clicks[b]);
}

void StylusEventCounters::buttonDoubleClick(uint32_t bits)
{
    for (int b = 0; b < 3; ++b)
        if (bits & (1u << b))
            post(WMU_SET_NUMBER, m_controls.doubleClicks[b], ++m_doubleClicks[b]);
}

void StylusEventCounters::tapSingle()
{
    post(WMU_SET_NUMBER, m_controls.tapSingle, ++m_tapSingles);
}

void StylusEventCounters::tapDouble()
{
    post(WMU_SET_NUMBER, m_controls.tapDouble, ++m_tapDoubles);
}

void StylusEventCounters::tapPress()
{
    post(WMU_SET_CHECK, m_controls.tapPress, 1);
}

// No handler marks the end of a hold, so the release clears the Hold box as well; without that it
// would stay ticked. sliderRelease does the same.
void StylusEventCounters::tapRelease()
{
    post(WMU_SET_CHECK, m_controls.tapPress, 0);
    post(WMU_SET_CHECK, m_controls.tapHold, 0);
}

void StylusEventCounters::tapHold()
{
    post(WMU_SET_CHECK, m_controls.tapHold, 1);
}

void StylusEventCounters::sliderPress()
{
    post(WMU_SET_CHECK, m_controls.sliderPress, 1);
}

void StylusEventCounters::sliderRelease()
{
    post(WMU_SET_CHECK, m_controls.sliderPress, 0);
    post(WMU_SET_CHECK, m_controls.sliderHold, 0);
}

void StylusEventCounters::sliderHold()
{
    post(WMU_SET_CHECK, m_controls.sliderHold, 1);
}

void StylusEventCounters::sliderSingle()
{
    post(WMU_SET_NUMBER, m_controls.sliderSingle, ++m_sliderSingles);
}

void StylusEventCounters::sliderDouble()
{
    post(WMU_SET_NUMBER, m_controls.sliderDouble, ++m_sliderDoubles);
}

} // namespace kivora::testers
