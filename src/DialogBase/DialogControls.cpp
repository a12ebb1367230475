#include "DialogBase/DialogControls.h"

#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <wx/textentry.h>
#include <wx/toplevel.h>

#ifdef __WXGTK__
#include <dlfcn.h>
#endif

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

#ifdef __WXGTK__
// GTK's own setter of a one-line entry's text. wx's ChangeValue removes the
// text, inserts the new one, moves the cursor to its end and back to the
// start: four layouts of the text, which make up most of a refresh that
// rewrites a few fields. GTK's setter removes and inserts once and leaves
// the cursor at the start, where ChangeValue leaves it. Looked up at run
// time (wx already loaded GTK); without it ChangeValue is used.
class EntryTextSetter {
public:
    EntryTextSetter()
    {
        m_setText = reinterpret_cast<SetText>(::dlsym(RTLD_DEFAULT, "gtk_entry_set_text"));
        m_entryType = reinterpret_cast<TypeOf>(::dlsym(RTLD_DEFAULT, "gtk_entry_get_type"));
        m_isA = reinterpret_cast<IsA>(::dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
    }
    // False when the control is not a one-line GTK entry (nothing written).
    bool write(wxTextCtrl& edit, const wxString& text) const
    {
        if (!m_setText || !m_entryType || !m_isA || edit.IsMultiLine())
            return false;
        void* widget = edit.GetHandle();
        if (!widget || !m_isA(widget, m_entryType()))
            return false;
        // As ChangeValue: no text event.
        edit.ForwardEnableTextChangedEvents(false);
        m_setText(widget, text.utf8_str());
        edit.ForwardEnableTextChangedEvents(true);
        return true;
    }

private:
    using SetText = void (*)(void*, const char*);
    using TypeOf = size_t (*)();
    using IsA = int (*)(void*, size_t);
    SetText m_setText = nullptr;
    TypeOf m_entryType = nullptr;
    IsA m_isA = nullptr;
};
#endif

void writeText(wxWindow* control, const wxString& text)
{
#ifdef __WXGTK__
    if (auto* edit = dynamic_cast<wxTextCtrl*>(control)) {
        static const EntryTextSetter setter;
        if (setter.write(*edit, text))
            return;
    }
#endif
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

bool setWindowNumberIfChanged(wxWindow* control, long long value)
{
    if (!control)
        return false;
    long long shown = 0;
    if (shownText(control).ToLongLong(&shown) && shown == value)
        return false;
    writeText(control, wxString::Format("%lld", value));
    return true;
}

bool setWindowUnsignedIfChanged(wxWindow* control, unsigned long long value)
{
    if (!control)
        return false;
    unsigned long long shown = 0;
    if (shownText(control).ToULongLong(&shown) && shown == value)
        return false;
    writeText(control, wxString::Format("%llu", value));
    return true;
}

bool setWindowCheckIfChanged(wxWindow* control, bool checked)
{
    auto* box = dynamic_cast<wxCheckBox*>(control);
    if (!box || box->GetValue() == checked)
        return false;
    box->SetValue(checked);
    return true;
}

bool setNumberIfChanged(wxWindow* dialog, int id, long long value)
{
    return setWindowNumberIfChanged(child(dialog, id), value);
}

bool setUnsignedIfChanged(wxWindow* dialog, int id, unsigned long long value)
{
    return setWindowUnsignedIfChanged(child(dialog, id), value);
}

bool setCheckIfChanged(wxWindow* dialog, int id, bool checked)
{
    return setWindowCheckIfChanged(child(dialog, id), checked);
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
    // The refreshes format a few hundred short numbers a tick: one pass
    // into a stack buffer, a second only for a longer text.
    char small[64];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0 && size_t(length) < sizeof small) {
        text.assign(small, size_t(length));
    } else if (length > 0) {
        std::vector<char> buffer(size_t(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), size_t(length));
    }
    va_end(args);
    return text;
}

}  // namespace kivora
