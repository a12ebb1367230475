// The control panel's main menu under Xvfb, started by the application
// object in this process and driven through wx events: its layout, version
// and title pictures (and a picture of it), the buttons with and without
// their screens, ready and not-ready components, the language switch, the
// software updater's dialog over a local feed, Help, Exit and Escape, and a
// second instance of the program refused. The model connects to the product
// server in this process where a screen asks for readiness.
#include "ControlPanel/AssetImages.h"
#include "ControlPanel/Browser.h"
#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/ComponentRegistry.h"
#include "ControlPanel/ControlPanelApp.h"
#include "ControlPanel/ControlPanelComponent.h"
#include "ControlPanel/ControlPanelFrame.h"
#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/SupportLinks.h"
#include "Platform/Environment/Environment.h"

#include "ControlPanel/TrackingTest.h"

#include "ControlPanelGuiSupport.h"
#include "ControlPanelTestSupport.h"
#include "GuiTestKit.h"
#include "ProductServer.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <chrono>
#include <thread>

using namespace kvtest;
using namespace std::chrono_literals;

namespace {

ControlPanelApp* g_app = nullptr;

// The model's clock, the fake SDK core's folder and the loaders the model
// uses, for the life of the program.
kvtest::ManualClock& modelClock()
{
    // Built on first use and kept until the program ends, because the model's options hold its
    // address.
    static kvtest::ManualClock clock;
    return clock;
}

// A component dialog of the test's own: its readiness is given, and what it
// saw while asked is kept.
class TestDialog : public ControlPanelComponentDialog {
public:
    // The kind is passed on twice, for the icon and for the title. A readiness function, when
    // given, decides in place of the ready flag.
    TestDialog(wxWindow* parent, ComponentKind kind, bool ready, std::string name,
               std::function<bool()> readiness = nullptr)
        : ControlPanelComponentDialog(parent, nullptr, kind, kind), m_ready(ready), m_name(std::move(name)),
          m_readiness(std::move(readiness))
    {
    }

    // Static because a dialog is gone by the time its press returns, so the test could not ask the
    // object. The next two start at the opposite of what the test expects, so a check that never
    // ran cannot pass for a good one.
    static inline int checks = 0;
    static inline bool parentEnabledWhileChecked = true;
    static inline bool busyWhileChecked = false;

protected:
    // Records the state first, then creates the window only on success. A dialog that is not ready
    // therefore never becomes a real window, and just its alert is seen.
    bool checkReadiness() override
    {
        ++checks;
        parentEnabledWhileChecked = componentParent()->IsEnabled();
        busyWhileChecked = wxIsBusy();
        // The function can have side effects: one test connects the model here, another switches
        // the language.
        const bool ready = m_readiness ? m_readiness() : m_ready;
        // The name serves as title and as window name. The window name is what the tests find in
        // the list of seen dialogs and what the answer function compares.
        if (ready)
            Create(componentParent(), wxID_ANY, wxString::FromUTF8(m_name), wxDefaultPosition,
                   wxSize(200, 100), wxDEFAULT_DIALOG_STYLE, wxString::FromUTF8(m_name));
        return ready;
    }
    void describeFailure(CommonAlertDialog& alert) override
    {
        // The last argument carries the marker text, which the tests read back as the alert's help
        // address to tell whose failure was described.
        alert.configure(GenericFailure, AlertCancel, iconKind(), titleKind(), "not ready: " + m_name);
    }

private:
    bool m_ready;
    std::string m_name;
    std::function<bool()> m_readiness;
};

// The frame counterpart of the test dialog. Its factory hands over a plain pointer, not a
// unique_ptr, since frames stay open after the press and end by being destroyed as windows.
class TestFrame : public ControlPanelComponentFrame {
public:
    TestFrame(wxWindow* parent, ComponentKind kind, bool ready)
        : ControlPanelComponentFrame(parent, kind, kind), m_ready(ready)
    {
    }

protected:
    bool checkReadiness() override
    {
        // As with the dialog, the window exists only when ready. Its fixed window name lets a test
        // pick it out among the top-level windows.
        if (m_ready)
            Create(componentParent(), wxID_ANY, "Tracking test", wxDefaultPosition, wxSize(320, 200),
                   wxDEFAULT_FRAME_STYLE, "TrackingTestFrame");
        return m_ready;
    }
    void describeFailure(CommonAlertDialog& alert) override
    {
        alert.configure(GenericFailure, AlertCancel, iconKind(), titleKind(), "not ready: tracking test");
    }

private:
    bool m_ready;
};

// Returns the picture as red, green and blue bytes, row by row: a 2 x 1 bitmap gives 6 bytes.
// Transparency and dimensions are not part of the result. An invalid bitmap gives an empty vector,
// so two missing pictures compare equal and a caller has to rule that out first.
std::vector<unsigned char> pixels(const wxBitmap& bitmap)
{
    if (!bitmap.IsOk())
        return {};
    const wxImage image = bitmap.ConvertToImage();
    return std::vector<unsigned char>(image.GetData(),
                                      image.GetData() + image.GetWidth() * image.GetHeight() * 3);
}

// The buttons of the screens, by their kind.
const std::pair<const char*, ComponentKind> kScreenButtons[] = {
    {"MainMenuFirmwareUpdaterButton", kFirmwareUpdater},
    {"MainMenuRestartKivoraDeviceButton", kRestartKivoraDevice},
    {"MainMenuStylusConfigurationButton", kStylusConfiguration},
    {"MainMenuMouseStylusEmulationButton", kMouseStylusEmulation},
    {"MainMenuStereoImagingTestButton", kStereoImagingTest},
    {"MainMenuHeadTrackingTestButton", kHeadTrackingTest},
    {"MainMenuStylusTrackingTestButton", kStylusTrackingTest},
    {"MainMenuTrackingDiagnosticsButton", kTrackingDiagnostics},
    {"MainMenuSystemInformationButton", kSystemInformation},
    {"MainMenuLanguageSelectionButton", kLanguageSelection},
};

class MainMenu : public cpgui::PanelTest {
protected:
    void SetUp() override
    {
        cpgui::PanelTest::SetUp();
        // The counter is static and would otherwise carry the checks of an earlier test into this
        // one.
        TestDialog::checks = 0;
    }

    // A screen registered at start-up, pressed with no server to reach: its
    // readiness alert, raised once the frame that never built its screen
    // is gone.
    void expectNotReachableAlert(ControlPanelFrame* frame, const char* button)
    {
        // -1 means that no dialog was ever answered, which keeps a missing alert from looking like
        // zero frames.
        int framesWhenShown = -1;
        // Runs while the alert is up, the one moment at which the order of frame and alert can be
        // observed. It refers to a local variable, so it is valid only for presses made within
        // this call.
        answer = [&](wxDialog*) {
            framesWhenShown = TrackingTestFrame::instances();
            return int(wxID_CANCEL);
        };
        press(frame, button);
        // A failed assertion leaves this helper but not the calling test. It guards the reads of
        // the first entry below.
        ASSERT_EQ(seen.size(), 1u) << button;
        EXPECT_TRUE(seen[0].isAlert);
        EXPECT_EQ(seen[0].name, "CommonAlertDialog");
        EXPECT_EQ(seen[0].parent, frame);
        EXPECT_EQ(seen[0].alert.buttons, std::vector<std::string>({CommonAlertDialog::kHelpButton,
                                                                   CommonAlertDialog::kCancelButton}));
        EXPECT_EQ(seen[0].alert.escapeId, XRCID(CommonAlertDialog::kCancelButton));
        EXPECT_EQ(seen[0].alert.help,
                  kivora::controlpanel::supportSearchPrefix() + "control+panel+server+connection+failure");
        // The alert's message is a picture, so it is compared through the colour worked out from
        // the expected image file.
        EXPECT_EQ(seen[0].alert.message, cpgui::fileColour(cpgui::alertImagePath(ServerConnectionFailure)));
        EXPECT_EQ(framesWhenShown, 0) << "the frame went before its alert";
        // The one window left is the main menu: neither the alert nor the unbuilt frame lingers.
        EXPECT_EQ(wxTopLevelWindows.size(), 1u);
        EXPECT_TRUE(frame->IsEnabled());
    }

    // Looks the picture up by its resource id. A control that is missing or of another type gives
    // an empty vector, the same result as an invalid bitmap.
    std::vector<unsigned char> titleImage(ControlPanelFrame* frame, ComponentKind kind)
    {
        auto* image =
            dynamic_cast<wxStaticBitmap*>(frame->FindWindow(XRCID(ControlPanelFrame::titleImageName(kind))));
        return image ? pixels(image->GetBitmap()) : std::vector<unsigned char>{};
    }
};

TEST_F(MainMenu, StartsWithItsLayoutVersionAndEnglishTitlesAndIsPictured)
{
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->hasLayout());
    // The streamed text is evaluated only when the expectation fails, and then the list has a
    // first entry to read.
    EXPECT_TRUE(seen.empty()) << "no message at start: " << seen[0].text;
    // Media lies beside the program: the working directory moved there.
    EXPECT_EQ(wxGetCwd().utf8_string(), std::filesystem::canonical(kvtest::binDir()).string());
    auto* version = dynamic_cast<wxStaticText*>(frame->FindWindow(XRCID("SoftwareVersionStaticText")));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->GetLabel().utf8_string(), KV_CP_PROJECT_VERSION);
    EXPECT_GE(frame->GetIcons().GetIconCount(), 1u);
    for (int kind = 0; kind < kComponentKindCount; ++kind) {
        const std::vector<unsigned char> shown = titleImage(frame, static_cast<ComponentKind>(kind));
        // Checked before the comparison, since a control and an asset that are both missing would
        // give two equal empty vectors.
        EXPECT_FALSE(shown.empty()) << kind;
        EXPECT_EQ(shown, pixels(AssetImages::loadLabelImage("en", static_cast<ComponentKind>(kind)))) << kind;
    }

    // The picture is taken once the window has drawn its title pictures
    // (white text): the window gets time to draw between two tries.
    const auto bright = [](const Rgb& c) { return c.r > 200 && c.g > 200 && c.b > 200; };
    bool drawn = false;
    // At most 20 tries of 250 ms each, so about 5 seconds of waiting plus the time to take the
    // pictures. The loop stops at the first picture with more than 2000 bright pixels.
    for (int attempt = 0; attempt < 20 && !drawn; ++attempt) {
        pumpFor(250ms);
        drawn = countPixels(picture(frame, "KivoraControlPanel"), bright) > 2000;
    }
    EXPECT_TRUE(drawn) << "the main menu does not show in " << pictureFile("KivoraControlPanel");
}

TEST_F(MainMenu, HeadTrackingTest)
{
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    // No test server runs here and the folder a server would be started from is empty, so the
    // screen registered at start-up fails its readiness check.
    expectNotReachableAlert(frame, "MainMenuHeadTrackingTestButton");
}

TEST_F(MainMenu, StylusTrackingTest)
{
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    expectNotReachableAlert(frame, "MainMenuStylusTrackingTestButton");
}

TEST_F(MainMenu, HelpButtonsOpenTheMainMenusSupportSearch)
{
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    press(frame, "MainMenuHelpAndSupportButton");
    press(frame, "MainMenuHelpButton");
    const std::string search = kivora::controlpanel::supportSearchPrefix() + "control+panel+main+menu";
    // Comparing the whole list also proves that each press opened exactly one address.
    EXPECT_EQ(urls, (std::vector<std::string>{search, search}));
}

TEST_F(MainMenu, TheSoftwareUpdaterShowsTheNewVersionOfTheFeedModally)
{
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    answer = [](wxDialog*) { return wxID_CANCEL; }; // remind me later
    press(frame, "MainMenuSoftwareUpdaterButton");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "WinSparkleDialog");
    EXPECT_EQ(seen[0].title, "Software Update");
    EXPECT_EQ(seen[0].parent, frame);
    // The version is joined to the text by the preprocessor, so the macro has to be a string
    // literal.
    EXPECT_NE(seen[0].text.find("9.1 is now available; you have " KV_CP_PROJECT_VERSION), std::string::npos)
        << seen[0].text;
}

TEST_F(MainMenu, AReadyDialogIsShownModallyAndANotReadyOneOnlyAsItsAlert)
{
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    // Set after start-up, which registers the build's own screens.
    ComponentRegistry::setDialogFactory(kFirmwareUpdater, [](wxWindow* parent) {
        return std::make_unique<TestDialog>(parent, kFirmwareUpdater, true, "FirmwareUpdateDialog");
    });
    ComponentRegistry::setDialogFactory(kStylusConfiguration, [](wxWindow* parent) {
        return std::make_unique<TestDialog>(parent, kStylusConfiguration, false, "StylusConfigurationDialog");
    });
    ComponentRegistry::setDialogFactory(kMouseStylusEmulation, [](wxWindow* parent) {
        return std::make_unique<TestDialog>(parent, kMouseStylusEmulation, true, "ZeroResultDialog");
    });
    // Gives 0 to the one dialog meant to fail and OK to whatever else appears, including the alert
    // and the error message.
    answer = [](wxDialog* d) { return d->GetName() == "ZeroResultDialog" ? 0 : wxID_OK; };

    press(frame, "MainMenuFirmwareUpdaterButton");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "FirmwareUpdateDialog");
    // The static flags hold the values of the latest check, so they are read before the next
    // button is pressed.
    EXPECT_FALSE(TestDialog::parentEnabledWhileChecked) << "every window is disabled while the check runs";
    EXPECT_TRUE(TestDialog::busyWhileChecked);
    EXPECT_TRUE(frame->IsEnabled()) << "and enabled again";

    press(frame, "MainMenuStylusConfigurationButton");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].name, "CommonAlertDialog");
    EXPECT_EQ(seen[1].alert.help, "not ready: StylusConfigurationDialog");
    EXPECT_EQ(seen[1].parent, frame);

    // A modal result of 0 is an error of the presentation.
    press(frame, "MainMenuMouseStylusEmulationButton");
    // The count goes from 2 to 4 because this press shows two windows: the dialog itself, then the
    // error message about its result.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].name, "ZeroResultDialog");
    EXPECT_EQ(seen[3].title, "KV Error");
    EXPECT_EQ(seen[3].text, "Error presenting component dialog.");
    // Four windows were seen but only three checks ran, as the alert and the error message belong
    // to no component of their own.
    EXPECT_EQ(TestDialog::checks, 3) << "each press asks its own component once";
    // Lets deletions that wait for the event loop happen before the windows are counted.
    pumpOnce();
    EXPECT_EQ(wxTopLevelWindows.size(), 1u) << "the dialogs went with their presses";
}

TEST_F(MainMenu, AScreenAskingTheModelIsNotReadyWhileTheServerHasNoBoard)
{
    kvtest::TempDir serverDir;
    // Declared after its folder, so the server is destroyed first and the folder outlasts it.
    sctest::ProductServer server(serverDir);
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    // Set after start-up, which registers the build's own screens.
    ComponentRegistry::setDialogFactory(kSystemInformation, [](wxWindow* parent) {
        // The false flag has no effect here, since the function that follows decides the
        // readiness.
        return std::make_unique<TestDialog>(parent, kSystemInformation, false, "SystemInfoDialog", [] {
            ControlPanelModel::SystemClientHandle handle = nullptr;
            return ControlPanelModel::getInstance().getSystemClient(handle);
        });
    });
    press(frame, "MainMenuSystemInformationButton");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].alert.help, "not ready: SystemInfoDialog");
    // Separates a server that was reached but has no board from one that was not reached, which
    // would also give the alert. The count is waited for because it may rise after the press has
    // returned.
    EXPECT_TRUE(kvtest::waitFor([&] { return server.getMessageHandler()->clientCount() == 1; }))
        << "the model's client connected to the server";
}

TEST_F(MainMenu, AReadyFrameGoesFullScreenAndANotReadyOneIsDestroyedBeforeItsAlert)
{
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    // Set after start-up, which registers the build's own screens.
    ComponentRegistry::setFrameFactory(
        kHeadTrackingTest, [](wxWindow* parent) { return new TestFrame(parent, kHeadTrackingTest, true); });
    ComponentRegistry::setFrameFactory(kStylusTrackingTest, [](wxWindow* parent) {
        return new TestFrame(parent, kStylusTrackingTest, false);
    });
    press(frame, "MainMenuHeadTrackingTestButton");
    wxTopLevelWindow* test = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (w->GetName() == "TrackingTestFrame")
            test = dynamic_cast<wxTopLevelWindow*>(w);
    ASSERT_NE(test, nullptr);
    EXPECT_TRUE(test->IsFullScreen());
    // A ready frame is not modal, so nothing is added to the list of seen dialogs.
    EXPECT_TRUE(seen.empty());

    press(frame, "MainMenuStylusTrackingTestButton");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].alert.help, "not ready: tracking test");
    pumpOnce();
    int trackingFrames = 0;
    // Adds 1 for each match, as the addition takes the whole condition. A frame already marked for
    // deletion can still be in the list and is left out.
    for (wxWindow* w : wxTopLevelWindows)
        trackingFrames += w->GetName() == "TrackingTestFrame" && !w->IsBeingDeleted();
    EXPECT_EQ(trackingFrames, 1) << "only the ready one stays";
}

TEST_F(MainMenu, ALanguageChosenInTheLanguageDialogSwitchesTheTitlesAtOnce)
{
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    // Set after start-up, which registers the build's own screens.
    ComponentRegistry::setDialogFactory(kLanguageSelection, [](wxWindow* parent) {
        // The readiness function serves as the hook for the language choice: it runs during the
        // press, so no real selection has to be made.
        return std::make_unique<TestDialog>(parent, kLanguageSelection, true, "LanguageSelectionDialog", [] {
            ControlPanelModel::getInstance().setLanguage(1);
            return true;
        });
    });
    // Fixes the starting point: without it, titles that were Spanish all along would pass.
    EXPECT_EQ(titleImage(frame, kHelpAndSupport), pixels(AssetImages::loadLabelImage("en", kHelpAndSupport)));
    press(frame, "MainMenuLanguageSelectionButton");
    ASSERT_EQ(seen.size(), 1u);
    for (int kind = 0; kind < kComponentKindCount; ++kind) {
        const auto k = static_cast<ComponentKind>(kind);
        EXPECT_EQ(titleImage(frame, k), pixels(AssetImages::loadLabelImage("es", k))) << kind;
        // The second comparison shows that the two languages' pictures really differ for this
        // kind, so the first one proves a switch.
        EXPECT_NE(titleImage(frame, k), pixels(AssetImages::loadLabelImage("en", k))) << kind;
    }
    // The model outlives this test, so the language chosen above is put back once the comparisons
    // are done.
    ControlPanelModel::getInstance().pullPersistentSettingsToResident();
}

TEST_F(MainMenu, TheExitButtonClosesTheMainMenu)
{
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    // Becomes null when the frame is destroyed. The plain pointer may not be used after the press,
    // so only this reference is asked.
    wxWeakRef<ControlPanelFrame> alive(frame);
    press(frame, "MainMenuExitButton");
    EXPECT_TRUE(pumpUntil([&] { return !alive; }));
}

TEST_F(MainMenu, EscapeClosesTheMainMenuLikeExit)
{
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    wxWeakRef<ControlPanelFrame> alive(frame);
    key(frame, 'A');
    pumpOnce();
    // Checked before Escape is sent, so that a menu closed by the first key is not credited to the
    // second.
    EXPECT_TRUE(alive) << "other keys pass";
    key(frame, WXK_ESCAPE);
    EXPECT_TRUE(pumpUntil([&] { return !alive; }));
}

TEST_F(MainMenu, ASecondInstanceLogsAndEndsWithoutAWindow)
{
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    kvtest::TempDir logs;
    // The leak check is off because a leak report would itself end the program with a non-zero
    // code, which could be mistaken for the refusal. The log goes to a folder of its own, so only
    // this instance's lines are read.
    kvtest::Child second(std::string(kvtest::binDir()) + "/" + KV_CONTROL_PANEL_PROGRAM, {},
                         {{"ASAN_OPTIONS", "detect_leaks=0"}, {"KIVORA_LOG_DIRECTORY", logs.path()}});
    int code = -1;
    // Each poll returns at once with -1 while the child still runs, which keeps this application's
    // events moving meanwhile. The code is stored within the condition, so the value that ended
    // the wait is the one checked next.
    ASSERT_TRUE(pumpUntil([&] { return (code = second.wait(0ms)) != -1; }, 60s)) << second.output();
    EXPECT_NE(code, 0);
    std::string logged;
    // Searches subfolders too and joins all text files, so the test does not depend on the log's
    // file name.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs.path()))
        if (entry.path().extension() == ".txt")
            logged += kvtest::readFile(entry.path().string());
    EXPECT_NE(logged.find("[  WARN] Another Kivora Control Panel instance is already running, aborting."),
              std::string::npos)
        << logged;
    // The refused start must leave the running instance untouched: same frame, still shown.
    EXPECT_EQ(g_app->frame(), frame);
    EXPECT_TRUE(frame->IsShown());
}

} // namespace

// The tests run inside the application's message loop, as the program's
// windows do. The model runs over the stand-in SDK core (its maker display
// at (0, 0), 1280 x 720), the real system client library and the hand-moved
// clock.
KVTEST_GUI_APP(
    []() -> wxApp* {
        // A client that finds no server would start one from this folder:
        // there is none in it (the tests that need a server run one).
        static kvtest::TempDir noServerProgram;
        kivora::platform::setEnv("KIVORA_VEXAL_SERVER_DIRECTORY", noServerProgram.path());
        // Records are parted by semicolons. The second puts its display at 0, 0 with 1280 x 720,
        // and the first begins at x 1280, so the two lie side by side without overlapping.
        kivora::platform::setEnv("KV_FAKE_SDK_DISPLAYS",
                                 "0|Office|Mesa|DEL|1111|G-1|HDMI|1280|0|1920|1080|60;"
                                 "1|Kivora 24|Mesa|KVR|2401|S-1|DisplayPort|0|0|1280|720|120");
        // Static because the options take plain pointers to the libraries it owns, and the model
        // uses them for as long as the program runs.
        static cptest::Loaders loaders(true, true);
        ControlPanelModel::Options options = loaders.options();
        options.clock = &modelClock();
        // Set before the application object exists, so nothing in it can ask for the model before
        // these options are in place.
        ControlPanelModel::setInstanceOptions(options);
        return g_app = new ControlPanelApp;
    },
    [] { wxLog::SetActiveTarget(new wxLogStderr); });

// Null until the factory above has run. Defined outside the unnamed namespace so that other
// sources can link to it.
ControlPanelApp* cpgui::app()
{
    return g_app;
}

// Hands out the very clock given to the model, so moving it moves the model's time.
kvtest::ManualClock& cpgui::clock()
{
    return modelClock();
}
