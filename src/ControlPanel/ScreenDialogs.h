// What the screens' dialogs share: loading the XRC layout into the (empty)
// component dialog, and the registration of a dialog for its main-menu
// entry.
#pragma once

#include "ControlPanel/ComponentRegistry.h"

#include <memory>

class wxDialog;
class wxWindow;

// Loads the XRC dialog `layoutName` into `dialog` with `parent` as layout
// parent, makes `escapeButton` the button Escape presses and fits it; false
// (logged) when the layout cannot be loaded, so that a screen without one
// is never shown. A screen that adds controls to the layout fits again.
bool loadScreenLayout(wxDialog& dialog, wxWindow* parent, const char* layoutName, const char* escapeButton);

// Makes the main-menu entry `kind` open a `Dialog` (constructed with the
// main menu as its parent).
template <typename Dialog> void registerScreenDialog(ComponentKind kind)
{
    ComponentRegistry::setDialogFactory(kind,
                                        [](wxWindow* parent) { return std::make_unique<Dialog>(parent); });
}
