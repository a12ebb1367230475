// The screens the main menu opens, by their ComponentKind: a factory per
// screen. registerControlPanelComponents (ComponentRegistration.cpp) puts
// every screen of the build in; start-up calls it before the main menu is
// made. A button whose screen has no factory does nothing but log.
#pragma once

#include "ControlPanel/AssetImages.h"

#include <functional>
#include <memory>

class wxWindow;
class ControlPanelComponentDialog;
class ControlPanelComponentFrame;

class ComponentRegistry {
public:
    // A dialog for the press of a button, destroyed when the press is handled.
    using DialogFactory = std::function<std::unique_ptr<ControlPanelComponentDialog>(wxWindow* parent)>;
    // A frame created on the heap; it destroys itself when closed.
    using FrameFactory = std::function<ControlPanelComponentFrame*(wxWindow* parent)>;

    static void setDialogFactory(ComponentKind kind, DialogFactory factory);
    static void setFrameFactory(ComponentKind kind, FrameFactory factory);
    // Removes every factory (tests).
    static void clear();

    // Null when no factory is registered for the kind.
    static std::unique_ptr<ControlPanelComponentDialog> makeDialog(ComponentKind kind, wxWindow* parent);
    static ControlPanelComponentFrame* makeFrame(ComponentKind kind, wxWindow* parent);
};

// Registers every screen of the build (the GUI library is static, so each
// screen is named there rather than registering itself from a static
// object the linker would drop).
void registerControlPanelComponents();
