// The bases of the screens the main menu opens. A component is asked once
// whether the system is ready for it (checkReadiness, which builds the
// screen when it is); a component that is not ready fills the common alert
// with the reason instead (describeFailure).
//
// The screens measure readiness with a SystemReadiness record and report a
// failed check through describeReadinessFailure; ComponentTable.h lists
// each screen's kinds, title control, level and layout.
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

    // The usual describeFailure of a screen that checks readiness: the
    // alert of the readiness error (1 ServerConnectionFailure ... 4
    // TrackingReadinessFailure) with Cancel, this component's kinds and the
    // readiness failure's help link. `kindWithoutError` is the alert of a
    // screen whose extra condition failed after a passed check (error 0);
    // without one, error 0 shows GenericFailure with the home page.
    void describeReadinessFailure(CommonAlertDialog& alert, int readinessError,
                                  int kindWithoutError = -1) const;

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

    // Handlers the screens bind in their own event tables:
    // on a SHOW event that shows the dialog, showTitleImage; always skips.
    void onShowTitle(wxShowEvent& event);
    // A non-forced Close of the dialog (ending its modal loop), then skip.
    void closeAndSkip(wxCommandEvent& event);
    // A non-forced Close, no skip; for buttons and for thread events.
    void closeOnly(wxCommandEvent& event);
    void closeOnly(wxThreadEvent& event);
    // Drops unsaved resident settings (busy cursor, other windows
    // disabled), then a non-forced Close and skip.
    void discardAndClose(wxCommandEvent& event);

private:
    void closeModal();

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
