/*
 * Changes a control's state only when it differs, and does nothing for a null window or an unknown
 * id.
 */
#include "Calibration/CalibrationDialogBase.h"

#include <wx/textctrl.h>

namespace kivora::calibration {

void setEnabled(wxWindow* window, int id, bool enabled)
{
    wxWindow* control = window ? window->FindWindow(id) : nullptr;
    if (control && control->IsThisEnabled() != enabled)
        control->Enable(enabled);
}

void setReadOnly(wxWindow* window, int id, bool readOnly)
{
    // The cast gives null for a control that is no text field, which is then left alone.
    auto* edit = window ? dynamic_cast<wxTextCtrl*>(window->FindWindow(id)) : nullptr;
    if (edit && edit->IsEditable() == readOnly)
        edit->SetEditable(!readOnly);
}

} // namespace kivora::calibration
