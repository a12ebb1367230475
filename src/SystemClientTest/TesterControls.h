// What the two client testers share about their windows: the few kinds of
// control they place (edits, check boxes, labels, hidden placeholders, spin
// buttons beside their edits), reading them back, and the stylus event
// counters whose handlers only count and post private messages.
#pragma once

#include "GraphicsHelper/GraphicsTypes.h"
#include "GraphicsHelper/NumSpinCtrl.h"

#include <wx/checkbox.h>
#include <wx/gdicmn.h>
#include <wx/string.h>
#include <wx/textctrl.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace kivora::graphics {
class OpenGlCtrl;
}

namespace kivora::testers {

graphics::RECT rectOf(const wxRect& r);
wxTextCtrl* addEdit(wxWindow* parent, int id, int x, int y, int width, bool readOnly = false);
// Disabled unless `enabled`: the testers' state boxes only show.
wxCheckBox* addCheck(wxWindow* parent, int id, const char* text, int x, int y, bool enabled = false);
void addLabel(wxWindow* parent, const char* text, int x, int y);
// A hidden static whose rectangle the window uses.
void addPlaceholder(wxWindow* parent, int id, const char* text, int x, int y, int width, int height);
// A spin button right of its buddy edit.
CNumSpinCtrl* addSpin(wxWindow* parent, int id, wxTextCtrl* buddy);
wxString editValue(wxWindow* dialog, int id);
bool isChecked(wxWindow* dialog, int id);
// A colour view on the placeholder's rectangle, its image that size.
void createColourView(graphics::OpenGlCtrl& view, wxWindow* dialog, int placeholder);
// One filled rectangle over the view's whole image.
void fillView(graphics::OpenGlCtrl& view, graphics::COLORREF colour);

// What a tester's window does with its events: start-up on the dialog's
// init event, the tick on its timer, the private messages, the mouse wheel
// (true when a view took it) and the teardown when it closes.
struct TesterWindowHooks {
    std::function<void()> init;
    std::function<void()> tick;
    std::function<bool(const wxPoint& screen, int rotation)> wheel;
    std::function<void()> teardown;
};
void bindTesterWindow(wxWindow* dialog, int timerId, TesterWindowHooks hooks);

// The controls the stylus events change; both testers number the counts
// and the tap and slider boxes alike, the held-button boxes differently.
struct StylusEventControls {
    int pressed[3];
    int clicks[3] = {1140, 1142, 1144};
    int doubleClicks[3] = {1141, 1143, 1145};
    int tapPress = 1139, tapHold = 1148, tapSingle = 1146, tapDouble = 1147;
    int sliderPress = 1265, sliderHold = 1266, sliderSingle = 1267, sliderDouble = 1268;
};

// The "Buttons", "Taps" and "Slider" rows at (x, y): the held-button boxes
// and click counts (rows captioned clickRow and doubleRow), the tap and
// slider boxes and counts, and the slider position edit. Returns the y
// below them.
int addStylusEventRows(wxWindow* parent, const StylusEventControls& controls, int sliderPosition, int x,
                       int y, const char* clickRow, const char* doubleRow);

// Called on the event threads: counts and posts the private messages that
// change the window's controls on its own thread.
class StylusEventCounters {
public:
    StylusEventCounters(wxEvtHandler* window, const StylusEventControls& controls)
        : m_window(window), m_controls(controls)
    {
    }
    // For each of the bits 1, 2, 4.
    void buttonRelease(uint32_t bits);
    void buttonClick(uint32_t bits);
    void buttonDoubleClick(uint32_t bits);
    void tapSingle();
    void tapDouble();
    void tapPress();
    void tapRelease();
    void tapHold();
    void sliderPress();
    void sliderRelease();
    void sliderHold();
    void sliderSingle();
    void sliderDouble();

    int clicks(int button) const { return m_clicks[button].load(); }

private:
    void post(int message, int control, long value);

    wxEvtHandler* m_window;
    StylusEventControls m_controls;
    std::atomic<int> m_clicks[3]{0, 0, 0};
    std::atomic<int> m_doubleClicks[3]{0, 0, 0};
    std::atomic<int> m_tapSingles{0}, m_tapDoubles{0}, m_sliderSingles{0}, m_sliderDoubles{0};
};

} // namespace kivora::testers
