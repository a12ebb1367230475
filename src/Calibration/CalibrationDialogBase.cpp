#include "Calibration/CalibrationDialogBase.h"

#include <wx/textctrl.h>

namespace kivora::calibration {

bool setFieldText(wxWindow* window, int id, const wxString& text)
{
    wxWindow* control = window ? window->FindWindow(id) : nullptr;
    if (!control)
        return false;
    if (auto* edit = dynamic_cast<wxTextCtrl*>(control)) {
        if (edit->GetValue().IsSameAs(text, false))
            return false;
        edit->ChangeValue(text);
        return true;
    }
    if (control->GetLabel().IsSameAs(text, false))
        return false;
    control->SetLabel(text);
    return true;
}

void setEnabled(wxWindow* window, int id, bool enabled)
{
    wxWindow* control = window ? window->FindWindow(id) : nullptr;
    if (control && control->IsThisEnabled() != enabled)
        control->Enable(enabled);
}

void setReadOnly(wxWindow* window, int id, bool readOnly)
{
    auto* edit = window ? dynamic_cast<wxTextCtrl*>(window->FindWindow(id)) : nullptr;
    if (edit && edit->IsEditable() == readOnly)
        edit->SetEditable(!readOnly);
}

} // namespace kivora::calibration
