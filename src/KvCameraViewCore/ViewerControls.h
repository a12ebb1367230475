// What the viewer dialogs share about their controls: the change-only
// setters (a control is written only when what it shows differs, text
// compared without regard to case) and the three private messages that
// other threads post to a dialog to change its controls on the dialog's own
// thread.
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/window.h>

#include <cstdint>
#include <string>

namespace kivora::viewers {

enum PrivateMessage : int {
    WMU_SET_CHECK = 0x8065,     // check box wParam gets the state lParam
    WMU_TOGGLE_CHECK = 0x8066,  // check box wParam is inverted
    WMU_SET_NUMBER = 0x8067,    // control wParam shows the signed number lParam when it differs
};

// A private message as it travels through the dialog's event queue: the
// event id is the message, the int its wParam, the extra long its lParam.
wxDECLARE_EVENT(EVT_VIEWER_PRIVATE_MESSAGE, wxThreadEvent);

// Queues a private message to the window (any thread).
void postPrivateMessage(wxEvtHandler* window, int message, int control, long value);

// Carries out a private message on the children of dialog; false for an
// unknown message or a control that is not there.
bool applyPrivateMessage(wxWindow* dialog, int message, int control, long value);

// Whether two shown texts are the same for the change-only rule.
bool sameTextNoCase(const wxString& shown, const wxString& text);

// What a control shows: the value of an edit, the label of anything else.
wxString shownText(wxWindow* control);

// Writes the text when it differs from what is shown (case ignored);
// true when the control was written.
bool setTextIfChanged(wxWindow* dialog, int id, const wxString& text);
// Writes the number when the shown text is not that number.
bool setNumberIfChanged(wxWindow* dialog, int id, long long value);
bool setUnsignedIfChanged(wxWindow* dialog, int id, unsigned long long value);
// Sets a check box when its state differs.
bool setCheckIfChanged(wxWindow* dialog, int id, bool checked);

// printf into a std::string.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kivora::viewers
