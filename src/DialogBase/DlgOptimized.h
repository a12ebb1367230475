// The base of the console's and the calibration programs' dialogs: a
// wxDialog that carries the program's icons and writes its controls only
// where what they show changes (see DialogControls.h). On X11 the window
// manager draws a minimised window's icon; the dialog only hands it over.
#pragma once

#include "DialogBase/DialogControls.h"

#include <wx/dialog.h>
#include <wx/iconbndl.h>

namespace kivora {

class DlgOptimized : public wxDialog {
public:
    DlgOptimized() = default;
    DlgOptimized(wxWindow* parent, wxWindowID id, const wxString& title, const wxIconBundle& icons = wxIconBundle(),
                 const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 long style = wxDEFAULT_DIALOG_STYLE);
    bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxIconBundle& icons = wxIconBundle(),
                const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxDEFAULT_DIALOG_STYLE);

    // The icon shown for the minimised window.
    virtual wxIcon OnQueryDragIcon() const;
    virtual bool SetWindowTextIfChanged(const wxString& text);
    // Writes the number unless the control shows it already, read back
    // with the same signedness; unsigned writes show the value as a 32-bit
    // unsigned number.
    virtual bool SetDlgItemIntIfChanged(int id, int value, bool isSigned);
    virtual bool SetDlgItemTextIfChanged(int id, const wxString& text);
    virtual bool IsPointInRect(const wxRect* rect, const wxPoint* point) const;

    const wxIconBundle& icons() const { return m_icons; }

private:
    wxIconBundle m_icons;
};

}  // namespace kivora
