// Loading a screen's XRC layout into its (empty) component dialog.
#pragma once

class wxDialog;
class wxWindow;

// Loads the XRC dialog `layoutName` into `dialog` with `parent` as layout
// parent and makes `escapeButton` the button Escape presses; false (logged)
// when the layout cannot be loaded, so that a screen without one is never
// shown. The caller creates what the layout leaves to code, then fits.
bool loadScreenLayout(wxDialog& dialog, wxWindow* parent, const char* layoutName, const char* escapeButton);
