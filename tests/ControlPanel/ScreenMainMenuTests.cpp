// The screens opened from their main-menu buttons: with the server ready
// each shows modally; with no server each shows the server-connection
// alert instead.
#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/ComponentRegistry.h"
#include "ControlPanel/ControlPanelFrame.h"
#include "ControlPanel/SupportLinks.h"

#include "ScreenTestSupport.h"

#include <wx/xrc/xmlres.h>

using namespace screentest;

namespace {

// Pairs a main-menu button's resource name with the name under which its dialog is recorded when
// shown.
struct ScreenButton {
    const char* button;
    const char* dialog;
};

const ScreenButton kScreens[] = {
    {"MainMenuStylusConfigurationButton", "StylusConfigurationDialog"},
    {"MainMenuTrackingDiagnosticsButton", "TrackingDiagnosticsDialog"},
    {"MainMenuStereoImagingTestButton", "StereoImagingTestDialog"},
};

class ScreenMainMenu : public ScreenTest {
protected:
    void SetUp() override
    {
        // The base goes first: it writes the settings, starts the fake server and creates the
        // model before the main menu exists.
        ScreenTest::SetUp();
        registerControlPanelComponents();
        mainMenu = new ControlPanelFrame(nullptr);
        mainMenu->Show();
        ASSERT_TRUE(kvtest::pumpUntil([&] { return mainMenu->IsShownOnScreen(); }));
    }
    void TearDown() override
    {
        ComponentRegistry::clear();
        // The base destroys all top-level windows, the main menu among them, so it is not deleted
        // here.
        ScreenTest::TearDown();
    }

    // Presses the button; the dialogs shown meanwhile, by name, with the
    // help link of an alert.
    std::vector<std::pair<std::string, std::string>> press(const char* button)
    {
        std::vector<std::pair<std::string, std::string>> shown;
        // Answers each dialog with Cancel as it appears; otherwise the click below would stay in
        // the dialog's modal loop. Dialogs other than the alert are recorded with an empty help
        // link.
        kvtest::ModalRecorder recorder([&](wxDialog& dialog, const kvtest::ModalRecorder::Shown& s) {
            auto* alert = dynamic_cast<CommonAlertDialog*>(&dialog);
            shown.emplace_back(s.name, alert ? alert->helpUrl() : "");
            return wxID_CANCEL;
        });
        EXPECT_TRUE(kvtest::click(mainMenu->FindWindow(XRCID(button)))) << button;
        // One more round of events, so that a dialog opened just after the click is still
        // recorded.
        kvtest::pumpOnce();
        return shown;
    }

    ControlPanelFrame* mainMenu = nullptr;
};

TEST_F(ScreenMainMenu, EachScreenOpensModallyFromItsButton)
{
    waitForImageChannel();
    for (const ScreenButton& screen : kScreens) {
        const auto shown = press(screen.button);
        // Exactly one: an alert shown before or after the screen would make it two.
        ASSERT_EQ(shown.size(), 1u) << screen.button;
        EXPECT_EQ(shown[0].first, screen.dialog);
    }
}

class ScreenMainMenuWithoutServer : public ScreenMainMenu {
protected:
    void SetUp() override
    {
        ScreenMainMenu::SetUp();
        // Stopped only after the full set-up, so the loss of the server is met when a button is
        // pressed, not while the main menu is built.
        server.stop();
    }
};

TEST_F(ScreenMainMenuWithoutServer, EachScreenShowsTheServerConnectionAlert)
{
    for (const ScreenButton& screen : kScreens) {
        const auto shown = press(screen.button);
        ASSERT_EQ(shown.size(), 1u) << screen.button;
        EXPECT_EQ(shown[0].first, CommonAlertDialog::kXrcName) << screen.button;
        // The help link tells the cause, since the dialog's name only shows that it is an alert.
        EXPECT_EQ(shown[0].second, kivora::controlpanel::readinessFailureHelpUrl(ServerConnectionFailure))
            << screen.button;
    }
}

} // namespace
