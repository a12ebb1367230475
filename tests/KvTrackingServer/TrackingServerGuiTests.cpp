// The tracking server's window under Xvfb, driven in this process with the
// real server object (its client table stood in for): title and public log
// lines, a picture of the window, the close refused while a client is
// connected, Force Exit, the About box from the caption button, a suspend
// and an unlock from the power socket, and a second instance refused.
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/image.h>

#include "KvServerBase/VexalServer.h"
#include "KvTrackingServer/ServerShell.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/VexalEvents.h"
#include "Platform/Power/PowerEvents.h"
#include "GuiTestKit.h"
#include "ServerFakes.h"
#include "TestSupport.h"

using namespace kivora::shell;
using namespace kvtest;
using namespace std::chrono_literals;

namespace {

// Set by the factory at the end of the file when the application is made, before the tests use it.
kivoraVexalServerApp* g_app = nullptr;

// Each test starts the server window through InitInstance and pumps the event loop itself while it
// waits. The server's parts and its power source come from this fixture, so they must be in place
// before start is called.
class ServerWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shellOptions().parts = [this] {
            mvr::VexalServerParts p = parts.make();
            p.listener = nullptr;
            // The server owns the handler and the fixture keeps a plain pointer to it. That
            // pointer is null until the window has started and must not be used once the server
            // has ended.
            p.messageHandler = [this](const mvr::MessageHandlerContext&) {
                auto h = std::make_unique<fakes::FakeMessageHandler>(parts.log);
                handler = h.get();
                return h;
            };
            return p;
        };
        // The socket lies in the test's own temporary folder, so power commands reach this server
        // only.
        shellOptions().powerSource = [this] {
            return std::make_unique<kivora::platform::ControlSocketPowerSource>(powerPath);
        };
    }
    void TearDown() override
    {
        // A test may leave clients connected, and an ordinary close would then be refused, so the
        // window is ended by Force Exit. The wait lets it go completely before the next test
        // starts another.
        if (CMainFrame* frame = mainFrame()) {
            wxCommandEvent forceExit(wxEVT_MENU, ID_FORCE_EXIT);
            frame->ProcessWindowEvent(forceExit);
            pumpUntil([] { return mainFrame() == nullptr; });
        }
    }

    // Returns the new main frame. The checks in here are EXPECTs because an ASSERT cannot be used
    // in a function that returns a value, so callers assert the pointer themselves.
    CMainFrame* start(std::vector<std::string> extra = {})
    {
        args = {"KvTrackingServer64"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The strings and their pointers are members, so the arguments stay valid after this
        // function returns.
        argv.clear();
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_TRUE(g_app->InitInstance(static_cast<int>(args.size()), argv.data()));
        CMainFrame* frame = mainFrame();
        EXPECT_TRUE(frame && frame->server());
        pumpUntil([frame] { return frame->IsShownOnScreen(); }, 3s);
        return frame;
    }
    std::string pane(CMainFrame* frame) { return frame->view()->GetValue().utf8_string(); }
    bool paneShows(CMainFrame* frame, const std::string& text)
    {
        // The event loop runs while this waits, so lines that reach the pane through it have a
        // chance to appear.
        return pumpUntil([&] { return pane(frame).find(text) != std::string::npos; });
    }

    kvtest::TempDir dir;
    // Built from dir, which therefore has to be declared before it.
    std::string powerPath = dir.file("power.sock");
    fakes::FakeParts parts;
    fakes::FakeMessageHandler* handler = nullptr;
    // Each modal dialog is recorded and answered without being shown: file
    // choosers are cancelled, the rest get OK; the About box's texts are kept.
    std::vector<std::string> aboutTexts;
    // Without an answer from here a modal dialog would hold the test in its own loop. The file
    // chooser is told apart by its type, since OK without a chosen file would make no sense for
    // it.
    ModalRecorder recorder{[this](wxDialog& dialog, const ModalRecorder::Shown&) {
        if (dynamic_cast<wxFileDialog*>(&dialog))
            return int(wxID_CANCEL);
        if (auto* about = dynamic_cast<CAboutDlg*>(&dialog)) {
            // The order matters, as the About test reads the texts by position: 0 is the
            // description, 1 the version, 2 the company, 4 the date.
            for (int id : {CAboutDlg::IDC_DESCRIPTION, CAboutDlg::IDC_VERSION, CAboutDlg::IDC_COMPANY,
                           CAboutDlg::IDC_COPYRIGHT, CAboutDlg::IDC_DATE})
                aboutTexts.push_back(about->text(id).utf8_string());
        }
        return int(wxID_OK);
    }};
    std::vector<std::string> args;
    std::vector<char*> argv;
};

TEST_F(ServerWindowTest, ShowsTheTitleAndPublicLogLinesAndIsPictured)
{
    // With the variable unset the pane shows public lines only, whatever the environment of the
    // test run says.
    kvtest::ScopedEnv display("KIVORA_VEXAL_DISPLAY_LOG", std::nullopt);
    CMainFrame* frame = start({"-LOGDIR=" + dir.file("logs"), "-VISIBLE=0"});
    ASSERT_TRUE(frame);
    EXPECT_EQ(std::string(std::getenv("KIVORA_LOG_DIRECTORY")), dir.file("logs"));
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Kivora Tracking Server: svn-38822-build-28");
    EXPECT_TRUE(paneShows(frame, "[S] Kivora Tracking Server (64bit): Starting Version svn-38822-build-28"));

    std::istringstream lines(pane(frame));
    // Lines are split at the newline, so the carriage return before it may remain at the end.
    const std::regex prefix(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} \[[SWE]\] .*\r?)");
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line == "\r")  // a message that ends in its own newline
            continue;
        ++count;
        EXPECT_TRUE(std::regex_match(line, prefix)) << line;
    }
    // An empty pane would pass the loop without a single check.
    EXPECT_GT(count, 0);
    // Developer messages stay out of the pane.
    EXPECT_EQ(pane(frame).find("Detected no Fenna startup configuration"), std::string::npos);

    // The picture is taken once the pane has drawn its lines; the window
    // gets time to draw between two tries.
    bool drawn = false;
    // At most 20 tries with 250 ms each, about five seconds, and the loop ends as soon as enough
    // dark pixels show.
    for (int attempt = 0; attempt < 20 && !drawn; ++attempt) {
        pumpFor(250ms);
        drawn = countPixels(picture(frame, "KvTrackingServer64"), isDark, 45) > 40;
    }
    EXPECT_TRUE(drawn) << "the pane's text does not show in " << pictureFile("KvTrackingServer64");
}

TEST_F(ServerWindowTest, DevDisplayLevelShowsDeveloperLinesToo)
{
    // The mixed case is deliberate, and the line looked for is the one that must be absent at the
    // public level.
    kvtest::ScopedEnv display("KIVORA_VEXAL_DISPLAY_LOG", "dEv");
    CMainFrame* frame = start();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(paneShows(frame, "Detected no Fenna startup configuration"));
}

TEST_F(ServerWindowTest, SaveWithoutAFileAsksForOneAndTheSavedFileHoldsThePaneText)
{
    CMainFrame* frame = start();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(paneShows(frame, "Starting Version"));
    // No file chosen yet: Save asks for a name (cancelled here).
    wxCommandEvent save(wxEVT_MENU, wxID_SAVE);
    frame->ProcessWindowEvent(save);
    // The one recorded dialog is the file chooser, which the recorder cancels.
    EXPECT_EQ(recorder.titles().size(), 1u);

    frame->AppendLogText("one more line\r\n");
    ASSERT_TRUE(frame->saveText(wxString::FromUTF8(dir.file("pane.log"))));
    const std::string saved = kvtest::readFile(dir.file("pane.log"));
    // The loop is not pumped between the save and this comparison, so no line can arrive through
    // it in between. The texts must match in full, line ends included.
    EXPECT_EQ(saved, pane(frame));
    EXPECT_NE(saved.find("one more line\r\n"), std::string::npos);
}

// Whatever a handler throws, the window catches it, logs it as an error and stays open with its
// server running.
TEST_F(ServerWindowTest, AnExceptionInAWindowHandlerIsLoggedAndTheWindowGoesOn)
{
    fakes::LogCapture logs;
    CMainFrame* frame = start();
    ASSERT_TRUE(frame);
    struct Case {
        int id;
        std::function<void()> raise;
        const char* line;
    };
    // A standard exception and a thrown text are logged with their words, any other type only as
    // unknown. The ids lie above wxID_HIGHEST, clear of the library's own.
    const Case cases[] = {
        {wxID_HIGHEST + 900, [] { throw std::runtime_error("boom"); },
         "Caught exception: \"boom\" in: Server Main Window"},
        {wxID_HIGHEST + 901, [] { throw "text"; }, "Caught exception: \"text\" in: Server Main Window"},
        {wxID_HIGHEST + 902, [] { throw 42; }, "Caught unknown exception in: Server Main Window"},
    };
    for (const Case& c : cases) {
        // The handler holds a reference to the case, which is valid because the array lives until
        // the end of the test.
        frame->Bind(wxEVT_MENU, [&c](wxCommandEvent&) { c.raise(); }, c.id);
        wxCommandEvent event(wxEVT_MENU, c.id);
        frame->ProcessWindowEvent(event);
        EXPECT_TRUE(logs.containsAtLevel(c.line, kivora::LOG_ERROR)) << c.line;
    }
    EXPECT_EQ(mainFrame(), frame);
    EXPECT_TRUE(frame->server()->isRunning());
}

TEST_F(ServerWindowTest, CloseIsRefusedWhileAClientIsConnectedAndForceExitEndsIt)
{
    CMainFrame* frame = start();
    ASSERT_TRUE(frame);
    // One connected client is enough to refuse both ways of closing, the window's own close and
    // the Exit command.
    handler->setClients({"KvSorvine64"});
    frame->Close();
    wxCommandEvent exit(wxEVT_MENU, wxID_EXIT);
    frame->ProcessWindowEvent(exit);
    EXPECT_TRUE(paneShows(frame, "Client (KvSorvine64) still connected, can't shutdown"));
    // A closed wx window is deleted later, from the event loop, so an accepted close would show
    // only after pumping.
    pumpOnce();
    EXPECT_EQ(mainFrame(), frame);
    EXPECT_TRUE(frame->server()->isRunning());
    // The refused attempt must not leave the frame marked as closing.
    EXPECT_FALSE(frame->isClosing());

    wxCommandEvent forceExit(wxEVT_MENU, ID_FORCE_EXIT);
    frame->ProcessWindowEvent(forceExit);
    EXPECT_TRUE(pumpUntil([] { return mainFrame() == nullptr; }));
    // Once the frame is gone, the server it held must be gone too.
    EXPECT_EQ(mvr::VexalServer::instance(), nullptr);
}

TEST_F(ServerWindowTest, CloseWithoutClientsEndsTheServer)
{
    CMainFrame* frame = start();
    ASSERT_TRUE(frame);
    // The same call that is refused with a client connected goes through here, and no forced exit
    // is needed.
    frame->Close();
    EXPECT_TRUE(pumpUntil([] { return mainFrame() == nullptr; }));
    EXPECT_EQ(mvr::VexalServer::instance(), nullptr);
}

TEST_F(ServerWindowTest, CaptionButtonOpensTheAboutBoxAndIsReleasedAgain)
{
    CMainFrame* frame = start();
    ASSERT_TRUE(frame);
    CaptionButtonControl* button = frame->captionButton();
    ASSERT_TRUE(button->IsShownOnScreen());
    const CaptionRect r = button->logic()->rect();
    // The click lands in the middle of the button. The recorder answers the dialog during the
    // call, so its title and texts can be checked straight after it.
    EXPECT_TRUE(button->clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    ASSERT_EQ(recorder.titles(), std::vector<std::string>{"About Kivora Tracking Server"});
    ASSERT_EQ(aboutTexts.size(), 5u);
    EXPECT_EQ(aboutTexts[0], "Kivora Tracking Server");
    EXPECT_EQ(aboutTexts[1], "4.3.0.28");
    EXPECT_EQ(aboutTexts[2], "Kivora");
    // The date depends on the build, so only its form is checked: weekday, month name, two-digit
    // day, year and a time with AM or PM.
    EXPECT_TRUE(std::regex_match(aboutTexts[4],
                                 std::regex(R"([A-Z][a-z]+day, [A-Z][a-z]+ \d\d, \d{4} \d\d:\d\d:\d\d [AP]M)")))
        << aboutTexts[4];
    EXPECT_FALSE(button->logic()->isPressed());

    // An inactive frame's button does nothing.
    frame->captionButtons().OnNcActivate(false, false, false);
    EXPECT_FALSE(button->clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    EXPECT_EQ(recorder.titles().size(), 1u);
}

TEST_F(ServerWindowTest, UnlockAsksForLeftRightAndASuspendWithoutClientsClosesTheWindow)
{
    CMainFrame* frame = start();
    ASSERT_TRUE(frame);
    // A short delay keeps the wait for the request after the unlock small.
    frame->server()->setLrAfterUnlockDelayMs(100);
    handler->setClients({"KvSystemClientTest64"});
    // Sent again until it succeeds, as the socket may not be accepting commands yet. One message
    // carries two commands, separated by a newline.
    ASSERT_TRUE(pumpUntil([&] { return kivora::platform::sendPowerCommand(powerPath, "lock\nunlock"); }));
    EXPECT_TRUE(paneShows(frame, "User has unlocked the Windows Desktop for session: 1."));
    EXPECT_TRUE(pumpUntil([&] { return parts.log.count("handler.power(4)") == 1; }));

    ASSERT_TRUE(kivora::platform::sendPowerCommand(powerPath, "suspend"));
    EXPECT_TRUE(paneShows(frame, "Client (KvSystemClientTest64) still connected, can't shutdown"));
    EXPECT_EQ(mainFrame(), frame);
    handler->setClients({});
    // The first suspend was refused because of the client. With the clients gone, a resume and a
    // second suspend bring the window to close.
    ASSERT_TRUE(kivora::platform::sendPowerCommand(powerPath, "resume\nsuspend"));
    EXPECT_TRUE(pumpUntil([] { return mainFrame() == nullptr; }));
}

TEST_F(ServerWindowTest, NotificationMenuOffersHideOrShowByTheWindowState)
{
    CMainFrame* frame = start();
    ASSERT_TRUE(frame);
    // Builds a fresh menu for the present state of the window and hands it back, as the caller
    // needs it alive to send commands through it.
    auto check = [&](bool hideEnabled) {
        std::unique_ptr<wxMenu> menu(buildTrayMenu(frame));
        EXPECT_EQ(menu->IsEnabled(ID_HIDE_SERVER), hideEnabled);
        EXPECT_EQ(menu->IsEnabled(ID_SHOW_SERVER), !hideEnabled);
        return menu;
    };
    auto menu = check(true);
    wxCommandEvent hide(wxEVT_MENU, ID_HIDE_SERVER);
    // The event goes through the menu and not straight to the frame, so the path from the menu to
    // the window is tested as well.
    hide.SetEventObject(menu.get());
    menu->ProcessEvent(hide);
    EXPECT_TRUE(pumpUntil([&] { return !frame->IsShown(); }));
    menu = check(false);
    wxCommandEvent show(wxEVT_MENU, ID_SHOW_SERVER);
    show.SetEventObject(menu.get());
    menu->ProcessEvent(show);
    EXPECT_TRUE(pumpUntil([&] { return frame->IsShown(); }));
    check(true);
}

TEST_F(ServerWindowTest, MinimisingHidesTheWindowWhereTheDesktopHasANotificationArea)
{
    CMainFrame* frame = start();
    ASSERT_TRUE(frame);
    // What minimising does here depends on the tray icon, so a desktop that offers none skips the
    // rest.
    if (!frame->hasTrayIcon())
        KV_SKIP_ABSENT("a notification area on the desktop");
    frame->Iconize(true);
    EXPECT_TRUE(pumpUntil([&] { return !frame->IsShown(); }));
}

TEST_F(ServerWindowTest, SecondInstanceRefusesToStart)
{
    CMainFrame* frame = start();
    ASSERT_TRUE(frame);
    // The second instance is a real process, while the first is the window in this one. It gets a
    // log folder of its own so that the two logs cannot be mixed up.
    kvtest::Child second(std::string(kvtest::binDir()) + "/" + KV_SERVER_PROGRAM,
                         {"-LOGDIR=" + dir.file("second")}, {{"ASAN_OPTIONS", "detect_leaks=0"}});
    int code = -1;
    // A wait of 0 ms returns -1 while the child still runs. Asking again and again keeps this
    // window's loop going, where a blocking wait would stop it for up to 30 seconds.
    ASSERT_TRUE(pumpUntil([&] { return (code = second.wait(0ms)) != -1; }, 30s)) << second.output();
    EXPECT_NE(code, 0);
    EXPECT_NE(second.output().find("Another instance of the Kivora Tracking Server detected. This instance will now exit."),
              std::string::npos)
        << second.output();
    // Its log went to the folder of its "-LOGDIR=".
    std::string logged;
    if (std::filesystem::exists(dir.file("second"))) {
        // Searches all levels below the folder and joins the text files, so the test does not
        // depend on how the log files are named or nested.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("second"))) {
            if (entry.path().extension() == ".txt")
                logged += kvtest::readFile(entry.path().string());
        }
    }
    EXPECT_NE(logged.find("Another instance of the Kivora Tracking Server detected."), std::string::npos);
    // The refused start must leave the first window in place.
    EXPECT_EQ(mainFrame(), frame);
}

}  // namespace

// The tests run inside the application's own message loop, as the
// program's windows do.
KVTEST_GUI_APP([]() -> wxApp* { return g_app = new kivoraVexalServerApp; });
