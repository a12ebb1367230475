/*
 * Runs the main menu: it loads the window from its layout, fills in icons, version and title
 * pictures, and routes button presses. Presses that open a screen go through presentDialogOf or
 * presentFrameOf, which get it from ComponentRegistry and pass it on to be checked for readiness
 * and shown, or replaced by its alert. A dialog lives only as long as the press that opened it,
 * while a shown frame outlives it. The software updater, help and exit buttons bypass that path.
 */
#include "ControlPanel/ControlPanelFrame.h"

#include "ControlPanel/Browser.h"
#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/ComponentRegistry.h"
#include "ControlPanel/ControlPanelComponent.h"
#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/QcAutoUpdate.h"
#include "ControlPanel/SupportLinks.h"

#include "Internal/Reporting/Logger.h"

#include <wx/filefn.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/log.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

using kivora::controlpanel::QcAutoUpdate;

namespace {

// Indexed by ComponentKind, so the order must follow the enum's values: refreshTitleImages casts
// the position straight back to a kind.
constexpr const char* kTitleImages[kComponentKindCount] = {
    "MainMenuFirmwareUpdaterTitleImage",      "MainMenuStylusConfigurationTitleImage",
    "MainMenuMouseStylusEmulationTitleImage", "MainMenuStereoImagingTestTitleImage",
    "MainMenuHeadTrackingTestTitleImage",     "MainMenuStylusTrackingTestTitleImage",
    "MainMenuSoftwareUpdaterTitleImage",      "MainMenuRestartKivoraDeviceTitleImage",
    "MainMenuTrackingDiagnosticsTitleImage",  "MainMenuHelpAndSupportTitleImage",
    "MainMenuSystemInformationTitleImage",    "MainMenuLanguageSelectionTitleImage",
};

constexpr int kIconSizes[] = {16, 32, 48, 256};

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(ControlPanelFrame, wxFrame)
    EVT_BUTTON(XRCID("MainMenuFirmwareUpdaterButton"), ControlPanelFrame::onFirmwareUpdater)
    EVT_BUTTON(XRCID("MainMenuRestartKivoraDeviceButton"), ControlPanelFrame::onRestartKivoraDevice)
    EVT_BUTTON(XRCID("MainMenuStylusConfigurationButton"), ControlPanelFrame::onStylusConfiguration)
    EVT_BUTTON(XRCID("MainMenuMouseStylusEmulationButton"), ControlPanelFrame::onMouseStylusEmulation)
    EVT_BUTTON(XRCID("MainMenuStereoImagingTestButton"), ControlPanelFrame::onStereoImagingTest)
    EVT_BUTTON(XRCID("MainMenuHeadTrackingTestButton"), ControlPanelFrame::onHeadTrackingTest)
    EVT_BUTTON(XRCID("MainMenuStylusTrackingTestButton"), ControlPanelFrame::onStylusTrackingTest)
    EVT_BUTTON(XRCID("MainMenuSoftwareUpdaterButton"), ControlPanelFrame::onSoftwareUpdater)
    EVT_BUTTON(XRCID("MainMenuTrackingDiagnosticsButton"), ControlPanelFrame::onTrackingDiagnostics)
    EVT_BUTTON(XRCID("MainMenuHelpAndSupportButton"), ControlPanelFrame::onHelp)
    EVT_BUTTON(XRCID("MainMenuHelpButton"), ControlPanelFrame::onHelp)
    EVT_BUTTON(XRCID("MainMenuSystemInformationButton"), ControlPanelFrame::onSystemInformation)
    EVT_BUTTON(XRCID("MainMenuLanguageSelectionButton"), ControlPanelFrame::onLanguageSelection)
    EVT_BUTTON(XRCID("MainMenuExitButton"), ControlPanelFrame::onExit)
    EVT_CHAR_HOOK(ControlPanelFrame::onCharHook)
wxEND_EVENT_TABLE()
    // clang-format on

    ControlPanelFrame::ControlPanelFrame(wxWindow* parent)
{
    // The wxFrame base is default-constructed, so there is no window until LoadFrame or, failing
    // that, Create has run; the rest of the constructor needs one.
    m_hasLayout = wxXmlResource::Get()->LoadFrame(this, parent, kXrcName);
    if (!m_hasLayout) {
        ControlPanelModel::reportError("Error loading Main Menu frame from XRC.");
        // The frame comes up without its layout.
        Create(parent, wxID_ANY, "Kivora Control Panel");
    }
    loadIcons();
    if (auto* version = dynamic_cast<wxStaticText*>(FindWindow(XRCID("SoftwareVersionStaticText"))))
        version->SetLabel(wxString::FromUTF8(ControlPanelModel::getSoftwareVersion()));
    // Comes after the version label is set, so that its text counts in the window's size.
    Layout();
    Fit();
    refreshTitleImages();
}

void ControlPanelFrame::loadIcons()
{
    if (!wxFileExists(kIconPath))
        return; // the default icon, without a message
    // Keeps wxWidgets from reporting a failed LoadFile until this function returns; a size that
    // cannot be loaded is just left out of the bundle.
    wxLogNull quiet;
    wxIconBundle icons;
    for (int size : kIconSizes) {
        wxIcon icon;
        if (icon.LoadFile(kIconPath, wxBITMAP_TYPE_ICO, size, size) && icon.IsOk())
            icons.AddIcon(icon);
    }
    if (!icons.IsEmpty())
        SetIcons(icons);
}

const char* ControlPanelFrame::titleImageName(ComponentKind kind)
{
    // An out-of-range kind gives an empty string rather than null, so the result can be used as a
    // C string unchecked.
    return kind >= 0 && kind < kComponentKindCount ? kTitleImages[kind] : "";
}

void ControlPanelFrame::refreshTitleImages()
{
    const std::string code = ControlPanelModel::languageCode(ControlPanelModel::getInstance().getLanguage());
    for (int kind = 0; kind < kComponentKindCount; ++kind) {
        // A control the layout lacks comes back null and is passed over, which also covers the
        // bare window made when the layout failed to load.
        auto* image = dynamic_cast<wxStaticBitmap*>(FindWindow(XRCID(kTitleImages[kind])));
        if (image)
            image->SetBitmap(AssetImages::loadLabelImage(code, static_cast<ComponentKind>(kind)));
    }
    // The pictures of another language can differ in size, so the controls are arranged again.
    Layout();
}

bool ControlPanelFrame::presentComponentDialog(ControlPanelComponentDialog& dialog)
{
    bool ready;
    {
        // Blocks the program's other windows during the check, so a second button press cannot
        // start another screen meanwhile. The block ends before the dialog or the alert opens.
        wxBusyCursor busy;
        wxWindowDisabler disabled;
        ready = dialog.isReady();
    }
    if (ready) {
        dialog.Centre(wxBOTH);
        // A modal result of 0 counts as a failure to show, so a screen has to end its loop with a
        // nonzero code; the shared close handlers use wxID_CANCEL.
        if (dialog.ShowModal() == 0) {
            ControlPanelModel::reportError("Error presenting component dialog.");
            return false;
        }
        return true;
    }
    CommonAlertDialog alert(this);
    dialog.reportNotReady(alert);
    // The alert is filled by the screen's describeFailure; if that leaves it empty, the press ends
    // without a message.
    if (alert.isFilled()) {
        alert.Centre(wxBOTH);
        alert.ShowModal();
    }
    return false;
}

// Takes over the frame. When this returns true the frame stays open and no pointer to it is kept
// here; after false it has been destroyed or deleted, so the caller must not touch it again.
bool ControlPanelFrame::presentComponentFrame(ControlPanelComponentFrame* frame)
{
    if (!frame)
        return false;
    bool ready;
    {
        wxBusyCursor busy;
        wxWindowDisabler disabled;
        ready = frame->isReady();
    }
    if (ready) {
        if (frame->ShowFullScreen(true, wxFULLSCREEN_ALL))
            return true;
        ControlPanelModel::reportError("Error presenting component frame.");
        // Destroy defers the deletion of a top-level window to idle time, so events still queued
        // for the frame find it alive.
        frame->Destroy();
        return false;
    }
    CommonAlertDialog alert(this);
    // The reason has to be taken from the frame before the frame is disposed of below.
    frame->reportNotReady(alert);
    // A frame that never built its screen has no window to wait for: it
    // goes at once; one that did goes the way top-level windows go.
    if (frame->GetHandle())
        frame->Destroy();
    else
        delete frame;
    if (alert.isFilled())
        alert.ShowModal();
    return false;
}

// False covers three outcomes: the registry has no such dialog, the screen is not ready, or its
// modal result was 0.
bool ControlPanelFrame::presentDialogOf(ComponentKind kind)
{
    std::unique_ptr<ControlPanelComponentDialog> dialog = ComponentRegistry::makeDialog(kind, this);
    if (!dialog) {
        KV_DEV_STATUS("The screen %s is not part of this build.", AssetImages::labelImageFile(kind).c_str());
        return false;
    }
    // Destroyed when the press is handled, as a dialog on the handler's stack.
    return presentComponentDialog(*dialog);
}

bool ControlPanelFrame::presentFrameOf(ComponentKind kind)
{
    ControlPanelComponentFrame* frame = ComponentRegistry::makeFrame(kind, this);
    if (!frame) {
        KV_DEV_STATUS("The screen %s is not part of this build.", AssetImages::labelImageFile(kind).c_str());
        return false;
    }
    return presentComponentFrame(frame);
}

void ControlPanelFrame::onFirmwareUpdater(wxCommandEvent&)
{
    presentDialogOf(kFirmwareUpdater);
}

void ControlPanelFrame::onRestartKivoraDevice(wxCommandEvent&)
{
    presentDialogOf(kRestartKivoraDevice);
}

void ControlPanelFrame::onStylusConfiguration(wxCommandEvent&)
{
    presentDialogOf(kStylusConfiguration);
}

void ControlPanelFrame::onMouseStylusEmulation(wxCommandEvent&)
{
    presentDialogOf(kMouseStylusEmulation);
}

void ControlPanelFrame::onStereoImagingTest(wxCommandEvent&)
{
    presentDialogOf(kStereoImagingTest);
}

void ControlPanelFrame::onHeadTrackingTest(wxCommandEvent&)
{
    presentFrameOf(kHeadTrackingTest);
}

void ControlPanelFrame::onStylusTrackingTest(wxCommandEvent&)
{
    presentFrameOf(kStylusTrackingTest);
}

void ControlPanelFrame::onSoftwareUpdater(wxCommandEvent&)
{
    // Goes straight to the updater, with no component and no readiness check in between.
    QcAutoUpdate::win_sparkle_check_update_with_ui();
}

void ControlPanelFrame::onTrackingDiagnostics(wxCommandEvent&)
{
    presentDialogOf(kTrackingDiagnostics);
}

void ControlPanelFrame::onHelp(wxCommandEvent&)
{
    // Serves both MainMenuHelpAndSupportButton and MainMenuHelpButton.
    openInDefaultBrowser(kivora::controlpanel::screenHelpUrl(0));
}

void ControlPanelFrame::onSystemInformation(wxCommandEvent&)
{
    presentDialogOf(kSystemInformation);
}

void ControlPanelFrame::onLanguageSelection(wxCommandEvent&)
{
    // True says only that the dialog ran, not that the language changed; if it did not, the same
    // pictures are loaded again.
    if (presentDialogOf(kLanguageSelection))
        refreshTitleImages();
}

void ControlPanelFrame::onExit(wxCommandEvent&)
{
    // The unforced close can still be vetoed by a close handler.
    Close(false);
}

void ControlPanelFrame::onCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_ESCAPE)
        Close(false);
    // A char hook sees keys before the focused control does; without Skip, ordinary typing and
    // keyboard navigation would stop here.
    event.Skip();
}
