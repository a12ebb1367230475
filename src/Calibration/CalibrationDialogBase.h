// The base of the calibration program's windows and what they write their
// controls with beside its change-only setters.
#pragma once

#include "DialogBase/DlgOptimized.h"

namespace kivora::calibration {

using CalibrationDialogBase = kivora::DlgOptimized;

// Enables or makes read-only only when the state differs.
void setEnabled(wxWindow* window, int id, bool enabled);
void setReadOnly(wxWindow* window, int id, bool readOnly);

} // namespace kivora::calibration
