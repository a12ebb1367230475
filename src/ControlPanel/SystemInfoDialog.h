// The system information screen: the model's system-information tree in a
// two-column view (name, value), built afresh each time the screen opens,
// and its export for support into a folder the user picks.
#pragma once

#include "ControlPanel/ControlPanelComponent.h"
#include "ControlPanel/SystemReadiness.h"

class wxDataViewCtrl;
class SystemInfoDataViewModel;

class SystemInfoDialog : public ControlPanelComponentDialog {
public:
    explicit SystemInfoDialog(wxWindow* parent);

    const SystemReadiness& readiness() const { return m_readiness; }
    // The view and its model, once the screen is built.
    wxDataViewCtrl* view() const { return m_view; }
    SystemInfoDataViewModel* viewModel() const { return m_viewModel; }

protected:
    bool checkReadiness() override;
    void describeFailure(CommonAlertDialog& alert) override;

private:
    bool buildScreen();
    void onExport(wxCommandEvent& event);
    void closeOnButtonClick(wxCommandEvent& event);

    SystemReadiness m_readiness;
    wxDataViewCtrl* m_view = nullptr;
    SystemInfoDataViewModel* m_viewModel = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// Puts the screen into the main menu's registry.
void registerSystemInfoScreen();
