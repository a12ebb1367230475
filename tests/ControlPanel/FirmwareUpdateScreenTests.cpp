// The firmware update screen from the main menu: a stub console in the
// screen's console folder that records its arguments and exits as told (or
// none there, with another one first on the search path), over a ready fake
// server; and end to end, the real console beside its firmware files
// against the station (server, board simulator, FTP).
#include "ControlPanel/ComponentRegistry.h"
#include "ControlPanel/ConfirmationDialogs.h"
#include "ControlPanel/ConsoleProgram.h"
#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/SupportLinks.h"
#include "ControlPanel/SystemReadiness.h"

#include "Platform/Module/ProgramNames.h"
#include "StationFixture.h"
#include "SystemScreenTestSupport.h"

#include <wx/xrc/xmlres.h>

#include <filesystem>
#include <sys/stat.h>

namespace sstest {
namespace {

using namespace std::chrono_literals;
using kivora::controlpanel::KVTW_INITIALIZE;
using kivora::controlpanel::KVTW_SHUTDOWN;

std::string consoleFileName()
{
    return kivora::platform::mapProgramName(kivora::controlpanel::kConsoleProgramName);
}

// A console in `folder` that writes its arguments, one a line, to "args"
// beside itself and exits with `code`.
void writeStubConsole(const std::string& folder, int code)
{
    const std::string path = folder + "/" + consoleFileName();
    kvtest::writeFile(path,
                      "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args\"\nexit " +
                          std::to_string(code) + "\n");
    ::chmod(path.c_str(), 0755);
}

bool focusedWithin(wxWindow* window)
{
    for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent()) {
        if (w == window)
            return true;
    }
    return false;
}

class FirmwareUpdateScreen : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        startFakeServer();
        ASSERT_TRUE(start());
        // The screen runs the console of the test's folder.
        ComponentRegistry::setDialogFactory(kFirmwareUpdater, [this](wxWindow* parent) {
            return std::make_unique<FirmwareUpdateDialog>(parent, consoleFolder.path());
        });
    }

    // Opens the screen and runs `script` in it; true when it closed.
    bool open(const std::function<void(wxDialog&)>& script)
    {
        bool closed = false;
        onScreen("FirmwareUpdateDialog", [&](wxDialog& dialog) {
            script(dialog);
            closed = kvtest::pumpUntil([&] { return !dialog.IsModal(); }, 10s);
        });
        press("MainMenuFirmwareUpdaterButton");
        return closed;
    }

    kvtest::TempDir consoleFolder;
};

TEST_F(FirmwareUpdateScreen, TheConsolesExitCodeIsTheOutcomeAndTheClientAndCoreAreBackEitherWay)
{
    const std::string failureLink =
        kivora::controlpanel::supportSearchPrefix() + "control+panel+firmware+update+failure";
    struct Case {
        const char* name;
        int exitCode; // -1: no console in the folder
        int alert;
        std::vector<std::string> buttons;
        std::string help;
    };
    const Case cases[] = {
        {"exit 0", 0, GenericSuccess, {"CommonAlertConfirmButton"}, ""},
        {"exit 3", 3, GenericFailure, {"CommonAlertCancelButton", "CommonAlertHelpButton"}, failureLink},
        {"no console", -1, GenericFailure, {"CommonAlertCancelButton", "CommonAlertHelpButton"}, failureLink},
    };
    // A console of that name first on the search path must never run.
    kvtest::TempDir elsewhere;
    writeStubConsole(elsewhere.path(), 0);
    kvtest::ScopedEnv path("PATH", elsewhere.path() + ":" + std::getenv("PATH"));
    ControlPanelModel& model = ControlPanelModel::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(consoleFolder.path());
        std::filesystem::create_directories(consoleFolder.path());
        if (c.exitCode >= 0)
            writeStubConsole(consoleFolder.path(), c.exitCode);
        alerts.clear();

        // The panel is connected before the update.
        ASSERT_TRUE(model.isSystemClientReady());
        ASSERT_TRUE(kvtest::waitFor([&] { return fake->clientCount() == 1; }));
        const int client = fake->lastClientId();
        const int shutdowns = fakeSdk().calls(KVTW_SHUTDOWN);
        const int initialises = fakeSdk().calls(KVTW_INITIALIZE);

        wxDialog* screen = nullptr;
        EXPECT_TRUE(open([&](wxDialog& dialog) {
            screen = &dialog;
            kvtest::click(&dialog, XRCID("FirmwareUpdateConfirmButton"));
        }));
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].kind, c.alert);
        EXPECT_EQ(alerts[0].buttons, c.buttons);
        EXPECT_EQ(alerts[0].help, c.help);
        EXPECT_EQ(alerts[0].parent, screen);
        EXPECT_TRUE(kvtest::pumpUntil([&] { return focusedWithin(frame); }, 5s))
            << "the main menu has the focus";

        if (c.exitCode >= 0)
            EXPECT_EQ(kvtest::readFile(consoleFolder.file("args")), "u\n");
        else
            EXPECT_FALSE(std::filesystem::exists(consoleFolder.file("args")));
        EXPECT_FALSE(std::filesystem::exists(elsewhere.file("args"))) << "the search path's console ran";

        EXPECT_EQ(fakeSdk().calls(KVTW_SHUTDOWN), shutdowns + 1);
        EXPECT_EQ(fakeSdk().calls(KVTW_INITIALIZE), initialises + 1);
        EXPECT_NE(model.getSdkContext(), nullptr);
        EXPECT_TRUE(kvtest::waitFor([&] { return fake->clientCount() == 0; }))
            << "the panel let go of its client";
        EXPECT_EQ(fake->lastClientId(), client);
        // The next readiness check connects the new client.
        SystemReadiness readiness;
        EXPECT_TRUE(readiness.check(1));
        EXPECT_TRUE(kvtest::waitFor([&] { return fake->clientCount() == 1; }));
        EXPECT_EQ(fake->lastClientId(), client + 1);
    }
}

TEST_F(FirmwareUpdateScreen, CancelOrEscapeRunsNothing)
{
    writeStubConsole(consoleFolder.path(), 0);
    const int shutdowns = fakeSdk().calls(KVTW_SHUTDOWN);
    EXPECT_TRUE(open([](wxDialog& dialog) { kvtest::click(&dialog, XRCID("FirmwareUpdateCancelButton")); }));
    EXPECT_TRUE(open([](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetEscapeId(), XRCID("FirmwareUpdateCancelButton"));
        kvtest::key(&dialog, WXK_ESCAPE);
    }));
    EXPECT_EQ(shown, (std::vector<std::string>{"FirmwareUpdateDialog", "FirmwareUpdateDialog"}));
    EXPECT_FALSE(std::filesystem::exists(consoleFolder.file("args")));
    EXPECT_EQ(fakeSdk().calls(KVTW_SHUTDOWN), shutdowns);
}

TEST_F(FirmwareUpdateScreen, TheRegisteredScreenShowsItsTitleAndRunsTheConsoleOfTheProgramsFolder)
{
    ComponentRegistry::clear();
    registerControlPanelComponents();
    std::unique_ptr<ControlPanelComponentDialog> made =
        ComponentRegistry::makeDialog(kFirmwareUpdater, frame);
    ASSERT_NE(dynamic_cast<FirmwareUpdateDialog*>(made.get()), nullptr);
    made.reset();
    std::vector<unsigned char> title;
    EXPECT_TRUE(open([&](wxDialog& dialog) {
        title = shownPicture(&dialog, "FirmwareUpdateTitleImage");
        kvtest::click(&dialog, XRCID("FirmwareUpdateCancelButton"));
    }));
    EXPECT_FALSE(title.empty());
    EXPECT_EQ(title, pixels(AssetImages::loadLabelImage("en", kFirmwareUpdater)));
    // The program's folder holds the console the build made.
    EXPECT_EQ(kivora::controlpanel::consoleProgramPath(kvtest::binDir()),
              std::string(kvtest::binDir()) + "/" + consoleFileName());
}

// The real console, copied with its firmware files into a folder of its own,
// against the station: it refuses to work beside another client, so the
// update also shows that the panel let go of its own.
class FirmwareUpdateEndToEnd : public ScreenTest, protected stationtest::Station {
protected:
    void TearDown() override
    {
        ScreenTest::TearDown();
        stopStation();
    }
};

TEST_F(FirmwareUpdateEndToEnd, TheConsoleUpdatesTheBoardAndRebootsIt)
{
    ASSERT_NO_FATAL_FAILURE(startStation());
    kvtest::TempDir folder;
    const std::string console = folder.file(consoleFileName());
    std::filesystem::copy_file(KV_CONSOLE_PROGRAM, console);
    ::chmod(console.c_str(), 0755);
    std::filesystem::create_directories(folder.file("Firmware"));
    int seed = 0;
    for (const char* name : {"fenna-v4.dfpga", "fenna-v4.ubo", "fenna-v4.ker", "fenna-v4.ombrix"})
        kvtest::writeFile(folder.file("Firmware/") + name,
                          stationtest::pattern(3000 + size_t(seed) * 17, seed++));

    ASSERT_TRUE(start());
    ComponentRegistry::setDialogFactory(kFirmwareUpdater, [&](wxWindow* parent) {
        return std::make_unique<FirmwareUpdateDialog>(parent, folder.path());
    });
    ASSERT_TRUE(ControlPanelModel::getInstance().isSystemClientReady());
    ASSERT_TRUE(kvtest::waitFor([&] { return clientCount() == 1; })) << "the panel is connected";

    bool closed = false;
    onScreen("FirmwareUpdateDialog", [&](wxDialog& dialog) {
        kvtest::click(&dialog, XRCID("FirmwareUpdateConfirmButton"));
        closed = !dialog.IsModal() || kvtest::pumpUntil([&] { return !dialog.IsModal(); }, 10s);
    });
    press("MainMenuFirmwareUpdaterButton");
    EXPECT_TRUE(closed);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, GenericSuccess);
    EXPECT_TRUE(boardFile(1) == kvtest::readFile(folder.file("Firmware/fenna-v4.ker"))) << "kernel";
    EXPECT_TRUE(boardFile(2) == kvtest::readFile(folder.file("Firmware/fenna-v4.ombrix"))) << "application";
    EXPECT_EQ(reboots(), 1u);
}

} // namespace
} // namespace sstest
