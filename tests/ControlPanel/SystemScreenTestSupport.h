// The fixture of the main menu's screens without GL (system information,
// firmware update, restart, language, mouse emulation): the control panel
// started by its application object in this process, over the SDK core
// stand-in (the maker's display and an office monitor), the real system
// client, the PC of tests/ControlPanel/data and a manual clock; the screens
// open from their main-menu buttons and run their modal loops with a test
// script inside, and every alert is recorded and answered.
#pragma once

#include "ControlPanel/AssetImages.h"
#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/ControlPanelApp.h"
#include "ControlPanel/ControlPanelFrame.h"

#include "ControlPanelTestSupport.h"
#include "FakeServer.h"
#include "GuiTestKit.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sstest {

// The process-wide pieces the model was made with.
kvtest::ManualClock& clock();
cptest::Loaders& loaders();
cptest::FakeSdkControls& fakeSdk();
ControlPanelApp& app();
// Makes the application object (the kit runs the tests in it).
ControlPanelApp* makeApp();

// What an alert showed when it was answered.
struct AlertSeen {
    int kind = -1;                    // the alert kind whose picture it showed; -1 none
    std::vector<std::string> buttons; // the shown buttons' XRC names (Help among them)
    std::string help;
    wxWindow* parent = nullptr;
};

// The shown bitmap of a static bitmap control's pixels (empty: none).
std::vector<unsigned char> pixels(const wxBitmap& bitmap);
std::vector<unsigned char> shownPicture(wxWindow* parent, const char* name);

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the control panel as the program does; its main menu.
    ControlPanelFrame* start();
    // Presses a main-menu button; the screen it opens (and every alert) is
    // handled by the recorder while the press runs.
    void press(const char* button);
    // The next dialog named `name` runs its modal loop with `script` inside.
    void onScreen(const std::string& name, std::function<void(wxDialog&)> script);
    // A fake tracking server on 127.0.0.1 that reports itself ready to the
    // ready query (`script` sees every request first).
    clienttest::FakeServer& startFakeServer(clienttest::FakeServer::Script script = {});

    // The names of the dialogs shown modally, in order, and the alerts.
    std::vector<std::string> shown;
    std::vector<AlertSeen> alerts;
    ControlPanelFrame* frame = nullptr;
    std::unique_ptr<clienttest::FakeServer> fake;

private:
    std::map<std::string, std::function<void(wxDialog&)>> m_scripts;
    kvtest::ModalRecorder m_recorder{
        [this](wxDialog& dialog, const kvtest::ModalRecorder::Shown& s) { return answer(dialog, s); }};
    int answer(wxDialog& dialog, const kvtest::ModalRecorder::Shown& s);
    kvtest::TempDir m_feed;
    wxString m_cwdBefore;
    bool m_started = false;
};

} // namespace sstest
