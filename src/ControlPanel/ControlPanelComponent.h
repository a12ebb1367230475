// The bases of the screens the main menu opens. A component is asked once
// whether the system is ready for it (checkReadiness, which builds the
// screen when it is); a component that is not ready fills the common alert
// with the reason instead (describeFailure).
//
// The screens themselves and their staged readiness check of the tracking
// system come with their own components; the main menu only relies on
// what is here.
#pragma once

#include "ControlPanel/AssetImages.h"

#include <wx/dialog.h>
#include <wx/frame.h>

#include <string>

class CommonAlertDialog;

class ControlPanelComponent {
public:
    ControlPanelComponent(wxWindow* parent, ComponentKind iconKind, ComponentKind titleKind)
        : m_parent(parent), m_iconKind(iconKind), m_titleKind(titleKind)
    {
    }
    virtual ~ControlPanelComponent() = default;

    // The first call asks checkReadiness and keeps the answer; later calls
    // return it.
    bool isReady();
    // describeFailure with the alert, once the answer was "not ready".
    void reportNotReady(CommonAlertDialog& alert);

    bool checked() const { return m_checked; }
    wxWindow* componentParent() const { return m_parent; }
    ComponentKind iconKind() const { return m_iconKind; }
    ComponentKind titleKind() const { return m_titleKind; }

protected:
    virtual bool checkReadiness() = 0;
    virtual void describeFailure(CommonAlertDialog& alert) = 0;

private:
    wxWindow* m_parent;
    ComponentKind m_iconKind;
    ComponentKind m_titleKind;
    bool m_checked = false;
    bool m_notReady = false;
};

// A component shown as a modal dialog; the wxDialog is constructed empty
// and its layout loaded from XRC while the readiness is checked.
class ControlPanelComponentDialog : public ControlPanelComponent, public wxDialog {
public:
    ControlPanelComponentDialog(wxWindow* parent, const char* titleImageName, ComponentKind iconKind,
                                ComponentKind titleKind)
        : ControlPanelComponent(parent, iconKind, titleKind),
          m_titleImageName(titleImageName ? titleImageName : "")
    {
    }

    // Puts the title label of the resident language into the static bitmap
    // named titleImageName, when the layout has one.
    void showTitleImage();

private:
    std::string m_titleImageName;
};

// A component shown full screen; the wxFrame is constructed empty.
class ControlPanelComponentFrame : public ControlPanelComponent, public wxFrame {
public:
    ControlPanelComponentFrame(wxWindow* parent, ComponentKind iconKind, ComponentKind titleKind)
        : ControlPanelComponent(parent, iconKind, titleKind)
    {
    }
};
