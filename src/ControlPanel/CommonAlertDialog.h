// The one alert every screen uses to report success, failure or a component
// that is not ready. It is constructed with its parent only and stays an
// empty, uncreated dialog until the raising component fills it (which
// loads its layout into it, with the parent as layout parent).
#pragma once

#include <wx/dialog.h>

class CommonAlertDialog : public wxDialog {
public:
    explicit CommonAlertDialog(wxWindow* parent) : m_alertParent(parent) {}

    wxWindow* alertParent() const { return m_alertParent; }
    // Whether a component filled it, so that there is something to show.
    bool isFilled() const { return GetHandle() != nullptr; }

private:
    wxWindow* m_alertParent;
};
