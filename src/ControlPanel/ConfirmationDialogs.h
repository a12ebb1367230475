// Two confirmation screens of the main menu that start a long operation and
// report its outcome with the common alert: the restart of the tracking
// service and the display, and the update of the tracking board's firmware
// through the tracking-board console.
#pragma once

#include "ControlPanel/ControlPanelComponent.h"
#include "ControlPanel/SystemReadiness.h"

#include <functional>
#include <string>

// The confirmation both screens share: the operation runs under the busy
// cursor with every window disabled, its alert is shown, then the screen
// closes and the main menu gets the focus.
class ConfirmationDialog : public ControlPanelComponentDialog {
public:
    using ControlPanelComponentDialog::ControlPanelComponentDialog;

protected:
    // `failureLink`: the failed operation's support link (its index).
    void confirm(wxCommandEvent& event, const std::function<bool()>& operation, int failureLink);
};

// Restarts the tracking service and resets the display through the system
// client; needs the tracking server.
class SystemRestartDialog : public ConfirmationDialog {
public:
    explicit SystemRestartDialog(wxWindow* parent);

    const SystemReadiness& readiness() const { return m_readiness; }

protected:
    bool checkReadiness() override;
    void describeFailure(CommonAlertDialog& alert) override;

private:
    void onConfirm(wxCommandEvent& event);

    SystemReadiness m_readiness;

    wxDECLARE_EVENT_TABLE();
};

// Lets go of the system client and the SDK core, runs the console's
// firmware update and waits for it, then connects again. Always ready.
class FirmwareUpdateDialog : public ConfirmationDialog {
public:
    // consoleFolder: where the console is run from (empty: the control
    // panel's own folder).
    explicit FirmwareUpdateDialog(wxWindow* parent, std::string consoleFolder = {});

    // The update: true exactly when the console ran and exited with 0. The
    // client and the SDK core are connected again whatever the outcome.
    bool updateFirmware();

protected:
    bool checkReadiness() override;
    void describeFailure(CommonAlertDialog&) override {}

private:
    void onConfirm(wxCommandEvent& event);

    std::string m_consoleFolder;

    wxDECLARE_EVENT_TABLE();
};

// Put the screens into the main menu's registry.
void registerFirmwareUpdateScreen();
void registerSystemRestartScreen();
