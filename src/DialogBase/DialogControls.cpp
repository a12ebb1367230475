#include "DialogBase/DialogControls.h"

#include <wx/checkbox.h>
#include <wx/textentry.h>
#include <wx/toplevel.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace kivora {

wxDEFINE_EVENT(EVT_DIALOG_PRIVATE_MESSAGE, wxThreadEvent);

void postPrivateMessage(wxEvtHandler* window, int message, int control, long value)
{
    if (!window)
        return;
    auto* event = new wxThreadEvent(EVT_DIALOG_PRIVATE_MESSAGE, message);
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
    if (auto* edit = dynamic_cast<wxTextEntry*>(control))
        return edit->GetValue();
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(control))
        return top->GetTitle();
    return control ? control->GetLabel() : wxString();
}

namespace {

wxWindow* child(wxWindow* dialog, int id)
{
    return dialog ? dialog->FindWindow(id) : nullptr;
}

void writeText(wxWindow* control, const wxString& text)
{
    if (auto* edit = dynamic_cast<wxTextEntry*>(control))
        edit->ChangeValue(text);
    else if (auto* top = dynamic_cast<wxTopLevelWindow*>(control))
        top->SetTitle(text);
    else
        control->SetLabel(text);
}

}  // namespace

bool setWindowTextIfChanged(wxWindow* window, const wxString& text)
{
    if (!window || sameTextNoCase(shownText(window), text))
        return false;
    writeText(window, text);
    return true;
}

bool setTextIfChanged(wxWindow* dialog, int id, const wxString& text)
{
    return setWindowTextIfChanged(child(dialog, id), text);
}

bool setNumberIfChanged(wxWindow* dialog, int id, long long value)
{
    wxWindow* control = child(dialog, id);
    if (!control)
        return false;
    long long shown = 0;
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
    if (!box || box->GetValue() == checked)
        return false;
    box->SetValue(checked);
    return true;
}

bool applyPrivateMessage(wxWindow* dialog, int message, int control, long value)
{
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
        if (!child(dialog, control))
            return false;
        setNumberIfChanged(dialog, control, value);
        return true;
    default:
        return false;
    }
}

bool isPointInRect(const wxRect* rect, const wxPoint* point)
{
    if (!rect || !point)
        return false;
    return point->x > rect->x && point->x < rect->x + rect->width && point->y > rect->y &&
           point->y < rect->y + rect->height;
}

std::string formatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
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

}  // namespace kivora
