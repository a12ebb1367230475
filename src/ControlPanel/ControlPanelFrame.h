// The control panel's main window: a menu of large buttons with localised
// title pictures, one per feature, plus Help and Exit. Each button opens
// its component only once the component has confirmed that the system is
// ready for it, else the component's alert.
#pragma once

#include "ControlPanel/AssetImages.h"

#include <wx/frame.h>

class ControlPanelComponentDialog;
class ControlPanelComponentFrame;

class ControlPanelFrame : public wxFrame {
public:
    static constexpr const char* kXrcName = "ControlPanelFrame";
    static constexpr const char* kIconPath = "./Media/Icons/Kivora.ico";

    explicit ControlPanelFrame(wxWindow* parent);

    // The twelve title pictures for the model's resident language.
    void refreshTitleImages();
    // The XRC name of the title picture of a kind.
    static const char* titleImageName(ComponentKind kind);

    // Shows a ready dialog modally (true unless its modal result is 0), or
    // its alert (false).
    bool presentComponentDialog(ControlPanelComponentDialog& dialog);
    // Shows a ready frame full screen, or its alert; the frame is destroyed
    // unless shown.
    bool presentComponentFrame(ControlPanelComponentFrame* frame);

    // Whether the layout was loaded.
    bool hasLayout() const { return m_hasLayout; }

private:
    void onFirmwareUpdater(wxCommandEvent& event);
    void onRestartKivoraDevice(wxCommandEvent& event);
    void onStylusConfiguration(wxCommandEvent& event);
    void onMouseStylusEmulation(wxCommandEvent& event);
    void onStereoImagingTest(wxCommandEvent& event);
    void onHeadTrackingTest(wxCommandEvent& event);
    void onStylusTrackingTest(wxCommandEvent& event);
    void onSoftwareUpdater(wxCommandEvent& event);
    void onTrackingDiagnostics(wxCommandEvent& event);
    void onHelp(wxCommandEvent& event);
    void onSystemInformation(wxCommandEvent& event);
    void onLanguageSelection(wxCommandEvent& event);
    void onExit(wxCommandEvent& event);
    void onCharHook(wxKeyEvent& event);

    // The dialog or frame of a kind from the registry, presented; false
    // when the build has none.
    bool presentDialogOf(ComponentKind kind);
    bool presentFrameOf(ComponentKind kind);
    void loadIcons();

    bool m_hasLayout = false;

    wxDECLARE_EVENT_TABLE();
};
