// The base of the calibration program's windows and what they write their
// controls with: a field is written only when what it shows differs (text
// compared without regard to case), and the window's own writes send no
// change notification.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

namespace kivora::calibration {

using CalibrationDialogBase = wxDialog;

// Writes the edit or label `id` of `window` when its text differs; no
// change event follows. True when it was written.
bool setFieldText(wxWindow* window, int id, const wxString& text);
// Enables, shows or makes read-only only when the state differs.
void setEnabled(wxWindow* window, int id, bool enabled);
void setReadOnly(wxWindow* window, int id, bool readOnly);

} // namespace kivora::calibration
