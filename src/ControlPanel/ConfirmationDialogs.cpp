/*
 * Runs the restart and firmware update screens. Each screen's checkReadiness loads its layout, and
 * its Confirm button hands an operation to the shared confirm, which turns the bool result into a
 * success or failure alert. The restart asks the model to do the work; the update releases the
 * model's connections, runs the console program and connects again. The register functions at the
 * end put both screens into the menu's registry.
 */
#include "ControlPanel/ConfirmationDialogs.h"

#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/ComponentTable.h"
#include "ControlPanel/ConsoleProgram.h"
#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/RuntimeLibrary.h"
#include "ControlPanel/ScreenDialogs.h"
#include "ControlPanel/SupportLinks.h"

#include "Internal/Reporting/Logger.h"

#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

using namespace kivora::controlpanel;

namespace {

constexpr const ComponentEntry& kRestart = components::kSystemRestartDialog;
constexpr const ComponentEntry& kFirmware = components::kFirmwareUpdate;
// The failed operations' support links.
constexpr int kFirmwareUpdateFailureLink = 1;
constexpr int kRestartFailureLink = 2;

} // namespace

void ConfirmationDialog::confirm(wxCommandEvent& event, const std::function<bool()>& operation,
                                 int failureLink)
{
    CommonAlertDialog alert(this);
    {
        // The busy cursor and the disabled windows last until the closing brace, so both are
        // undone before ShowModal waits for the user. The operation itself blocks this thread.
        wxBusyCursor busy;
        wxWindowDisabler disabled;
        if (operation())
            alert.configure(GenericSuccess, AlertConfirm, iconKind(), titleKind(), "");
        else
            alert.configure(GenericFailure, AlertCancel, iconKind(), titleKind(),
                            operationFailureHelpUrl(failureLink));
    }
    alert.ShowModal();
    // Closes the screen only after the alert has been dismissed; Skip then lets the button event
    // travel on.
    Close(false);
    event.Skip();
    if (wxWindow* parent = GetParent())
        parent->SetFocus();
}

// ---- restart ----------------------------------------------------------------

SystemRestartDialog::SystemRestartDialog(wxWindow* parent)
    : ConfirmationDialog(parent, kRestart.titleImageName, kRestart.kind, kRestart.kind)
{
}

bool SystemRestartDialog::checkReadiness()
{
    // The layout is loaded only if the readiness check passes. describeFailure later reads the
    // error from the same m_readiness, so the check must run on the member and not on a local
    // copy.
    return m_readiness.check(kRestart.readinessLevel) &&
           loadScreenLayout(*this, componentParent(), kRestart.layoutName, "SystemRestartCancelButton");
}

void SystemRestartDialog::describeFailure(CommonAlertDialog& alert)
{
    describeReadinessFailure(alert, m_readiness.error);
}

void SystemRestartDialog::onConfirm(wxCommandEvent& event)
{
    confirm(
        event, [] { return ControlPanelModel::getInstance().restartDevice(); }, kRestartFailureLink);
}

// ---- firmware update ----------------------------------------------------------

FirmwareUpdateDialog::FirmwareUpdateDialog(wxWindow* parent, std::string consoleFolder)
    : ConfirmationDialog(parent, kFirmware.titleImageName, kFirmware.kind, kFirmware.kind),
      m_consoleFolder(consoleFolder.empty() ? programFolder() : std::move(consoleFolder))
{
}

bool FirmwareUpdateDialog::checkReadiness()
{
    return loadScreenLayout(*this, componentParent(), kFirmware.layoutName, "FirmwareUpdateCancelButton");
}

bool FirmwareUpdateDialog::updateFirmware()
{
    ControlPanelModel& model = ControlPanelModel::getInstance();
    // The console refuses to work beside another client: let go of ours.
    model.shutdownSdk();
    // Whatever is released here must be restored at the end of the function, so no early return
    // may be added in between.
    model.connectTrackingServer(false);

    // Only the console of our own folder runs, by its absolute path; a
    // program of that name elsewhere on the search path never does.
    std::string why;
    const std::string console = consoleProgramPath(m_consoleFolder, &why);
    // Stays -1 when no usable console is found, so that case counts as a failure just like a
    // non-zero exit.
    int code = -1;
    if (console.empty()) {
        KV_WARN("The tracking console cannot be run: %s", why.c_str());
    } else {
        KV_STATUS("Updating the tracking board's firmware with %s.", console.c_str());
        // Blocks until the console exits. With exit code 0 the function returns true; with 3 it
        // logs a warning and returns false.
        code = runProgramAndWait(console, {kFirmwareUpdateCommand});
        if (code != 0)
            KV_WARN("The firmware update ended with %d.", code);
    }

    // Reached whether or not the console ran. The order mirrors the release: the server connection
    // first, then the SDK.
    model.connectTrackingServer(true);
    model.initializeSdk();
    return code == 0;
}

void FirmwareUpdateDialog::onConfirm(wxCommandEvent& event)
{
    // Capturing this is sound because confirm calls the operation before it returns and does not
    // store it.
    confirm(
        event, [this] { return updateFirmware(); }, kFirmwareUpdateFailureLink);
}

// registerControlPanelComponents declares this function through its macro, so a rename here shows
// up there only when linking.
void registerFirmwareUpdateScreen()
{
    registerScreenDialog<FirmwareUpdateDialog>(kFirmware.kind);
}

void registerSystemRestartScreen()
{
    registerScreenDialog<SystemRestartDialog>(kRestart.kind);
}

// clang-format off
wxBEGIN_EVENT_TABLE(SystemRestartDialog, wxDialog)
    EVT_SHOW(SystemRestartDialog::onShowTitle)
    EVT_BUTTON(XRCID("SystemRestartConfirmButton"), SystemRestartDialog::onConfirm)
    EVT_BUTTON(XRCID("SystemRestartCancelButton"), SystemRestartDialog::closeAndSkip)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(FirmwareUpdateDialog, wxDialog)
    EVT_SHOW(FirmwareUpdateDialog::onShowTitle)
    EVT_BUTTON(XRCID("FirmwareUpdateConfirmButton"), FirmwareUpdateDialog::onConfirm)
    EVT_BUTTON(XRCID("FirmwareUpdateCancelButton"), FirmwareUpdateDialog::closeAndSkip)
wxEND_EVENT_TABLE()
    // clang-format on
