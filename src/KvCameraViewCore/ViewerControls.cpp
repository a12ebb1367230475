/*
 * Reads and writes the controls of a dialog by id, and carries changes requested elsewhere through
 * the dialog's event queue. postPrivateMessage packs a message, a control id and a value into one
 * event; applyPrivateMessage takes the same three values and changes the control. The change-only
 * setters share one path: find the child, compare what it shows, write on a difference and report
 * whether they wrote.
 */
#include "KvCameraViewCore/ViewerControls.h"

#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace kivora::viewers {

wxDEFINE_EVENT(EVT_VIEWER_PRIVATE_MESSAGE, wxThreadEvent);

void postPrivateMessage(wxEvtHandler* window, int message, int control, long value)
{
    if (!window)
        return;
    // wxQueueEvent takes ownership of the event, so it is not deleted here.
    auto* event = new wxThreadEvent(EVT_VIEWER_PRIVATE_MESSAGE, message);
    event->SetInt(control);
    event->SetExtraLong(value);
    wxQueueEvent(window, event);
}

bool sameTextNoCase(const wxString& shown, const wxString& text)
{
    return shown.IsSameAs(text, false);
}

wxString shownText(wxWindow* control)
{
    // The cast of a null control gives null as well, so null falls through to the empty string.
    if (auto* edit = dynamic_cast<wxTextCtrl*>(control))
        return edit->GetValue();
    return control ? control->GetLabel() : wxString();
}

namespace {

wxWindow* child(wxWindow* dialog, int id)
{
    return dialog ? dialog->FindWindow(id) : nullptr;
}

void writeText(wxWindow* control, const wxString& text)
{
    // ChangeValue, unlike SetValue, sends no text event, so a write from here does not look like
    // typing to the dialog.
    if (auto* edit = dynamic_cast<wxTextCtrl*>(control))
        edit->ChangeValue(text);
    else
        control->SetLabel(text);
}

}  // namespace

bool setTextIfChanged(wxWindow* dialog, int id, const wxString& text)
{
    wxWindow* control = child(dialog, id);
    // A change of case alone, such as "on" to "ON", is not written and returns false.
    if (!control || sameTextNoCase(shownText(control), text))
        return false;
    writeText(control, text);
    return true;
}

bool setNumberIfChanged(wxWindow* dialog, int id, long long value)
{
    wxWindow* control = child(dialog, id);
    if (!control)
        return false;
    long long shown = 0;
    // The comparison is by number, not by text: a shown "007" stays for the value 7, while text
    // that does not parse, such as an empty field, is overwritten.
    if (shownText(control).ToLongLong(&shown) && shown == value)
        return false;
    writeText(control, wxString::Format("%lld", value));
    return true;
}

bool setUnsignedIfChanged(wxWindow* dialog, int id, unsigned long long value)
{
    wxWindow* control = child(dialog, id);
    if (!control)
        return false;
    unsigned long long shown = 0;
    if (shownText(control).ToULongLong(&shown) && shown == value)
        return false;
    writeText(control, wxString::Format("%llu", value));
    return true;
}

bool setCheckIfChanged(wxWindow* dialog, int id, bool checked)
{
    auto* box = dynamic_cast<wxCheckBox*>(child(dialog, id));
    // The cast also gives null for a control that is not a check box, which is then left alone.
    if (!box || box->GetValue() == checked)
        return false;
    box->SetValue(checked);
    return true;
}

bool applyPrivateMessage(wxWindow* dialog, int message, int control, long value)
{
    // A queued message can be delivered after the dialog's destruction has begun.
    if (!dialog || dialog->IsBeingDeleted())
        return false;
    switch (message) {
    case WMU_SET_CHECK: {
        auto* box = dynamic_cast<wxCheckBox*>(child(dialog, control));
        if (!box)
            return false;
        box->SetValue(value != 0);
        return true;
    }
    case WMU_TOGGLE_CHECK: {
        auto* box = dynamic_cast<wxCheckBox*>(child(dialog, control));
        if (!box)
            return false;
        box->SetValue(!box->GetValue());
        return true;
    }
    case WMU_SET_NUMBER:
        // Success here means that the control exists; a number that is already shown counts as
        // carried out.
        if (!child(dialog, control))
            return false;
        setNumberIfChanged(dialog, control, value);
        return true;
    default:
        return false;
    }
}

std::string formatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures. It uses up its argument list, so it gets a copy and the
    // original is kept for the second pass.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(size_t(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), size_t(length));
    }
    va_end(args);
    return text;
}

}  // namespace kivora::viewers
