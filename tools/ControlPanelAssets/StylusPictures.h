// The stylus configuration screen's pictures, drawn below an Assets folder.
#pragma once

#include <wx/string.h>

bool drawStylusConfigurationPictures(const wxString& assets);
