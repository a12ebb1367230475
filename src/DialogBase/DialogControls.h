// What every dialog shares about its controls: the change-only setters (a
// control is written only when what it shows differs, text compared without
// regard to case; they write with ChangeValue, SetLabel and SetTitle, so
// filling a control raises no change event), the private messages other
// threads post to a dialog to change its controls on the dialog's own
// thread, and the strict point-in-rectangle test of the wheel routing.
#pragma once

#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/string.h>
#include <wx/window.h>

#include <string>

namespace kivora {

enum PrivateMessage : int {
    WMU_SET_CHECK = 0x8065,     // check box wParam gets the state lParam
    WMU_TOGGLE_CHECK = 0x8066,  // check box wParam is inverted
    WMU_SET_NUMBER = 0x8067,    // control wParam shows the signed number lParam when it differs
};

// A private message as it travels through the dialog's event queue: the
// event id is the message, the int its wParam, the extra long its lParam.
wxDECLARE_EVENT(EVT_DIALOG_PRIVATE_MESSAGE, wxThreadEvent);

// Queues a private message to the window (any thread).
void postPrivateMessage(wxEvtHandler* window, int message, int control, long value);

// Carries out a private message on the children of dialog; false for an
// unknown message or a control that is not there.
bool applyPrivateMessage(wxWindow* dialog, int message, int control, long value);

// Whether two shown texts are the same for the change-only rule.
bool sameTextNoCase(const wxString& shown, const wxString& text);

// What a control shows: the value of an edit, the title of a top-level
// window, the label of anything else.
wxString shownText(wxWindow* control);

// Writes the text when it differs from what the window shows (case
// ignored); true when it was written.
bool setWindowTextIfChanged(wxWindow* window, const wxString& text);
// The same for the dialog's child `id`.
bool setTextIfChanged(wxWindow* dialog, int id, const wxString& text);
// Writes the number when the shown text is not that number.
bool setNumberIfChanged(wxWindow* dialog, int id, long long value);
bool setUnsignedIfChanged(wxWindow* dialog, int id, unsigned long long value);
// Sets a check box when its state differs.
bool setCheckIfChanged(wxWindow* dialog, int id, bool checked);
// The same three on the control itself (false for a null one).
bool setWindowNumberIfChanged(wxWindow* control, long long value);
bool setWindowUnsignedIfChanged(wxWindow* control, unsigned long long value);
bool setWindowCheckIfChanged(wxWindow* control, bool checked);

// Whether the point lies inside the rectangle, all four sides strict: left
// < x < x + width and top < y < y + height. False for a null argument.
bool isPointInRect(const wxRect* rect, const wxPoint* point);

// printf into a std::string.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kivora
