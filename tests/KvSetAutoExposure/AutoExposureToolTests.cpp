// The auto-exposure tool as a child process against the tracking server in
// this process (its listener, message handler and board link to the board
// simulator on 127.0.0.1:7772). The cameras' imager settings are kept by a
// tracking stand-in that reports every set back to the server as the
// tracking module does, so the tool's reads see what its writes did. The
// ready waits run the tool in this process with a shorter wait.
#include "BoardSimulator/BoardSimulator.h"
#include "FakeTracking.h"
#include "KvClientBase/ServerServiceControl.h"
#include "KvClientBase/VexalClient.h"
#include "KvServerBase/ServerDefaultParts.h"
#include "KvServerBase/Tracking/ModuleTracking.h"
#include "KvServerBase/VexalServer.h"
#include "KvSetAutoExposure/AutoExposureTool.h"
#include "KvVexalBase/CameraNumbering.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/TrackingRecords.h"
#include "KvVexalBase/VexalEvents.h"
#include "TestSupport.h"
#include "ToolChild.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ae = mvr::autoexposure;
using namespace std::chrono_literals;

namespace {

std::string toolPath() { return std::string(kvtest::binDir()) + "/" + KV_AUTO_EXPOSURE_PROGRAM; }

int status(int result) { return result & 0xFF; }

// ---- the argument table ----

TEST(AutoExposureArguments, OneArgumentWithoutRegardToCase)
{
    struct Case {
        std::vector<const char*> args;
        ae::Action action;
        int error;
    };
    const Case cases[] = {
        {{}, ae::Action::Toggle, 0},
        {{""}, ae::Action::Toggle, 0},
        {{"t"}, ae::Action::Toggle, 0},
        {{"T"}, ae::Action::Toggle, 0},
        {{"0"}, ae::Action::Disable, 0},
        {{"1"}, ae::Action::Enable, 0},
        {{"p"}, ae::Action::Print, 0},
        {{"P"}, ae::Action::Print, 0},
        {{"?"}, ae::Action::Help, 0},
        {{"2"}, ae::Action::Toggle, ae::kUnknownArgument},
        {{"TT"}, ae::Action::Toggle, ae::kUnknownArgument},
        {{"-1"}, ae::Action::Toggle, ae::kUnknownArgument},
        {{"01"}, ae::Action::Toggle, ae::kUnknownArgument},
        {{" "}, ae::Action::Toggle, ae::kUnknownArgument},
        {{"1", "0"}, ae::Action::Toggle, ae::kTooManyArguments},
        {{"", ""}, ae::Action::Toggle, ae::kTooManyArguments},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv = {const_cast<char*>("KvSetAutoExposure64")};
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        const ae::ParsedArguments parsed = ae::parseArguments(int(argv.size()), argv.data());
        const std::string name = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(parsed.error, c.error) << name;
        if (c.error == 0) {
            EXPECT_EQ(parsed.action, c.action) << name;
        }
    }
}

const char* const kUsage =
    "Usage: kvAutoExposure <0, 1, T, P, ?, Default=T>\n"
    "   Arg= 0: AutoExposure will be disabled on the server until the\n"
    "next time the service restarts when it will revert to the default behavior.\n"
    "   Arg= 1: AutoExposure will be enabled on the server until the next time the\n"
    "service restarts when it will revert to the default behavior.\n"
    "   Arg= T: The current state of AutoExposure will be toggled.\n"
    "If AutoExposure was previously enabled, it will now be disabled.\n"
    "If AutoExposure was previously disnabled, it will now be enabled.\n"
    "   Arg= P: The current state of AutoExposure will be printed.\n"
    "   Arg= ?: Prints this help message\n"
    "\n";

struct ToolRun {
    int code = -1;
    std::string output;
};

// The tool with standard input from `input` (RETURN already typed unless
// it is a FIFO the test holds).
ToolRun runTool(const std::vector<std::string>& args, const std::string& input = "/dev/null",
            std::vector<std::pair<std::string, std::string>> env = {})
{
    auto child = kvtest::childWithInput(toolPath(), args, input, "", std::move(env));
    ToolRun run;
    run.code = child->wait(120s);
    run.output = child->output();
    return run;
}

// The tool in this process with a shorter ready wait (a full wait is the
// product's 30 s); RETURN is typed already.
ToolRun runHere(const std::vector<std::string>& args, int readyWaitMs)
{
    ae::AutoExposureOptions options;
    options.readyWaitMs = readyWaitMs;
    options.readyPollMs = 20;
    std::istringstream input("\n");
    options.input = &input;
    std::vector<char*> argv = {const_cast<char*>("KvSetAutoExposure64")};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    const ae::SingleInstance instance;
    ToolRun run;
    testing::internal::CaptureStdout();
    run.code = ae::runAutoExposureTool(instance, int(argv.size()), argv.data(), options);
    run.output = testing::internal::GetCapturedStdout();
    return run;
}

TEST(AutoExposureTool, UsageForHelpUnknownAndTooManyArgumentsThenItWaitsForReturn)
{
    struct Case {
        std::vector<std::string> args;
        int result;
    };
    const Case cases[] = {
        {{"?"}, 0},
        {{"2"}, ae::kUnknownArgument},
        {{"x"}, ae::kUnknownArgument},
        {{"toggle"}, ae::kUnknownArgument},
        {{"1", "0"}, ae::kTooManyArguments},
        {{"P", "P", "P"}, ae::kTooManyArguments},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.code, status(c.result)) << c.args[0] << ": " << run.output;
        EXPECT_EQ(run.output, std::string(kUsage) + "\nPress RETURN to exit...\n") << c.args[0];
    }
}

TEST(AutoExposureTool, ASecondInstanceIsRefusedAndTheFirstGoesOn)
{
    kvtest::TempDir dir;
    kvtest::InputPipe input(dir.file("first.in"));
    ASSERT_TRUE(input.valid());
    auto first = kvtest::childWithInput(toolPath(), {"?"}, input.path());
    // The first holds the instance mutex while it waits for RETURN.
    ASSERT_TRUE(kvtest::waitFor([&] { return first->output().find("Press RETURN to exit...") != std::string::npos; }))
        << first->output();

    const ToolRun second = runTool({"P"});
    EXPECT_EQ(second.code, status(ae::kAnotherInstance)) << second.output;
    // On standard error and on standard output (both in this output).
    const std::string refusal = "Another instance of the KVSetAutoExposure detected. This instance will now exit.\n";
    const size_t at = second.output.find(refusal);
    ASSERT_NE(at, std::string::npos) << second.output;
    EXPECT_NE(second.output.find(refusal, at + 1), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("AutoExposure is"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("\nPress RETURN to exit...\n"), std::string::npos) << second.output;

    EXPECT_TRUE(first->running());
    ASSERT_TRUE(input.write("\n"));
    EXPECT_EQ(first->wait(30s), 0) << first->output();
    // With the first gone, the mutex is free again.
    const ToolRun third = runTool({"?"});
    EXPECT_EQ(third.code, 0) << third.output;
}

TEST(AutoExposureTool, WithoutAServerAndNoServerProgramTheClientDoesNotStart)
{
    kvtest::TempDir empty;
    const ToolRun run = runTool({"P"}, "/dev/null", {{"KIVORA_VEXAL_SERVER_DIRECTORY", empty.path()}});
    EXPECT_EQ(run.code, status(ae::kClientNotStarted)) << run.output;
    EXPECT_NE(run.output.find("Failed to start the core Tracker Client: Couldn't connect to server"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\nPress RETURN to exit...\n"), std::string::npos);
}

// ---- against the server ----

// The imager settings of the four cameras, as the tracking module keeps
// them; every set is reported to the server as the module's imager record.
class CameraTracking : public fake::FakeTracking {
public:
    explicit CameraTracking(bool automatic)
    {
        for (const mvr::CameraNumbering& camera : mvr::cameraNumberings()) {
            mvr::CameraImagerRecord& r = m_imagers[size_t(camera.positionCode)];
            r = mvr::CameraImagerRecord{};
            r.positionCode = camera.positionCode;
            r.illuminationEnabled = automatic ? 1 : 0;
            r.illumination = 8.0;
            r.exposure = 120.0;
            r.threshold = 150.0;
        }
    }
    // Reports every camera's record to the server.
    void attach(mvr::VexalEventHandler* server)
    {
        m_server = server;
        for (int code = 0; code < mvr::kCameraCount; ++code)
            report(code);
    }
    void SetCameraImager(bool stylusCamera, bool leftCamera, const mvr::CameraImagerRecord& record) override
    {
        FakeTracking::SetCameraImager(stylusCamera, leftCamera, record);
        const int code = mvr::cameraPositionCode(stylusCamera, leftCamera);
        {
            std::lock_guard lock(m_imagerMutex);
            m_imagers[size_t(code)] = record;
            m_imagers[size_t(code)].positionCode = code;
        }
        report(code);
    }
    void GetCameraImager(bool stylusCamera, bool leftCamera, mvr::CameraImagerRecord& record) override
    {
        std::lock_guard lock(m_imagerMutex);
        record = m_imagers[size_t(mvr::cameraPositionCode(stylusCamera, leftCamera))];
    }
private:
    void report(int code)
    {
        if (!m_server)
            return;
        auto message = std::make_unique<mvr::IpcMessage>();
        message->clear();
        message->messageId = uint32_t(mvr::cameraRecordId(mvr::cameraByPositionCode(code)->recordNumber,
                                                          mvr::TRACKING_RECORD_CAMERA_IMAGER));
        {
            std::lock_guard lock(m_imagerMutex);
            std::memcpy(message->payload, &m_imagers[size_t(code)], sizeof(mvr::CameraImagerRecord));
        }
        m_server->postEvent(mvr::GlimraOfMarlixesEvent(*message));
    }

    std::mutex m_imagerMutex;
    std::array<mvr::CameraImagerRecord, mvr::kCameraCount> m_imagers{};
    mvr::VexalEventHandler* m_server = nullptr;
};

class TestServer : public mvr::VexalServer {
public:
    TestServer(const std::string& boardAddress, mvr::VexalServerParts parts)
        : mvr::VexalServer(nullptr, 0, nullptr, nullptr, "VexalIpc", boardAddress, 7772, false, std::move(parts))
    {
    }
    ~TestServer() override { quit(); }
    void shutdownHook() override {}
};

class AutoExposureServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings file in use, which the tool asks the server to reload.
        const char* profile = std::getenv("UserProfile");
        ASSERT_NE(profile, nullptr);
        std::filesystem::create_directories(std::string(profile) + "/Kivora");
        kvtest::writeFile(std::string(profile) + "/Kivora/Settings.xml", "<Settings></Settings>");
    }
    void TearDown() override
    {
        server.reset();
        sim.stop();
    }

    // The server with (or without) the board; the tracking stand-in comes
    // up once the board is ready, as the tracking start-up does.
    void startServer(bool automatic, bool trackingReady, bool withBoard = true)
    {
        tracking = std::make_unique<CameraTracking>(automatic);
        tracking->ready = trackingReady;
        if (withBoard) {
            ASSERT_TRUE(sim.start()) << sim.lastError();
        }
        mvr::VexalServerParts parts = mvr::defaultServerParts();
        parts.settingsPath = dir.file("kvtracker_settings.xml");
        kvtest::writeFile(parts.settingsPath, "<KVTRACKER_PARAMETERS></KVTRACKER_PARAMETERS>");
        CameraTracking* module = tracking.get();
        std::atomic<bool>* done = &started;
        parts.startTracking = [module, done](const mvr::TrackingStartContext& context) {
            while (context.boardMessenger && !context.boardMessenger->isBoardReady()) {
                if (context.stopping())
                    return;
                std::this_thread::sleep_for(20ms);
            }
            context.publish(std::make_unique<mvr::ModuleTracking>(nullptr, module));
            mvr::ServerMessageHandler* handler = context.server->getMessageHandler();
            module->attach(context.server);
            handler->RefreshVersionCollection();
            handler->buildServerInfo(true);
            if (context.boardMessenger)
                context.boardMessenger->setCamerasInitialized(true);
            *done = true;
        };
        server = std::make_unique<TestServer>(withBoard ? "127.0.0.1" : "", std::move(parts));
        // The board becomes ready once a client has turned stylus tracking
        // on; the start-up then reads the versions, which holds the server
        // up for a while. A client of the test sees that through, so the
        // tool meets a settled server.
        std::unique_ptr<mvr::VexalClient> first;
        ASSERT_TRUE(kvtest::waitFor(
            [&] {
                first = std::make_unique<mvr::VexalClient>("ServerCheck", "", "", "ServerCheck", "",
                                                           "KVTrackingServer.exe", "VexalIpc", false,
                                                           mvr::VexalClientTiming{},
                                                           std::make_shared<mvr::NoServerService>());
                mvr::VersionEntry serverVersion{}, clientVersion{};
                std::string error;
                return first->Start(serverVersion, clientVersion, error);
            },
            60s));
        ASSERT_TRUE(kvtest::waitFor(
            [&] { return started.load() && (!withBoard || first->getVersionCollection(versions)); }, 60s));
        first.reset();
        ASSERT_TRUE(kvtest::waitFor([&] { return server->getMessageHandler()->clientCount() == 0; }, 30s));
    }

    size_t settingsReloads() { return tracking->count("ApplySettings(0)"); }

    kvtest::TempDir dir;
    kvsim::BoardSimulator sim;
    std::unique_ptr<CameraTracking> tracking;  // outlives the server
    std::atomic<bool> started{false};          // the tracking start-up is done
    mvr::VersionCollection versions{};
    std::unique_ptr<TestServer> server;
};

TEST_F(AutoExposureServerTest, PrintSetAndToggleTheStateOfCameraZero)
{
    ASSERT_NO_FATAL_FAILURE(startServer(false, true));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // in this order in the output
        bool reloads;  // the tool had the server reload its settings
    };
    const Case cases[] = {
        {{"P"}, {"AutoExposure is currently: Disabled\n"}, false},
        {{"1"}, {"AutoExposure is now: Enabled\n"}, false},
        {{"p"}, {"AutoExposure is currently: Enabled\n"}, false},
        {{"1"}, {"AutoExposure is now: Enabled\n"}, false},
        {{"t"},
         {"AutoExposure was: Enabled\n", "AutoExposure is now: Disabled\n",
          "Re-run this application to toggle AutoExposure back to: Enabled\n"},
         true},
        {{""},
         {"AutoExposure was: Disabled\n", "AutoExposure is now: Enabled\n",
          "Re-run this application to toggle AutoExposure back to: Disabled\n"},
         false},
        {{}, {"AutoExposure was: Enabled\n", "AutoExposure is now: Disabled\n"}, true},
        {{"T"}, {"AutoExposure was: Disabled\n", "AutoExposure is now: Enabled\n"}, false},
        {{"0"}, {"AutoExposure is now: Disabled\n"}, false},
        {{"P"}, {"AutoExposure is currently: Disabled\n"}, false},
    };
    for (const Case& c : cases) {
        const std::string name = c.args.empty() ? "(none)" : "'" + c.args[0] + "'";
        const size_t reloadsBefore = settingsReloads();
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.code, 0) << name << ": " << run.output;
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = run.output.find(line, at);
            EXPECT_NE(found, std::string::npos) << name << " lacks " << line << run.output;
            at = found == std::string::npos ? at : found;
        }
        EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << name << ": " << run.output;
        EXPECT_NE(run.output.find("\nPress RETURN to exit...\n"), std::string::npos) << name;
        // Every client's registration has the server reload its settings;
        // a toggle to disabled asks for one more reload.
        const size_t reloads = reloadsBefore + 1 + (c.reloads ? 1 : 0);
        EXPECT_TRUE(kvtest::waitFor([&] { return settingsReloads() >= reloads; })) << name;
        EXPECT_EQ(settingsReloads(), reloads) << name;
    }
    // The other fields of the record go back as they were read.
    mvr::CameraImagerRecord record{};
    tracking->GetCameraImager(false, true, record);
    EXPECT_EQ(record.exposure, 120.0);
    EXPECT_EQ(record.threshold, 150.0);
}

TEST_F(AutoExposureServerTest, TrackingThatNeverStartsFailsTheReadyWaitAfterItsTime)
{
    ASSERT_NO_FATAL_FAILURE(startServer(true, false));
    const ToolRun run = runHere({"P"}, 500);
    EXPECT_EQ(run.code, ae::kServerNotReady) << run.output;
    std::smatch m;
    const std::regex failure("\\.\nKivora Tracking Server failed to get into ready state after ([0-9]+\\.[0-9]{3}) sec\\.\n");
    ASSERT_TRUE(std::regex_search(run.output, m, failure)) << run.output;
    EXPECT_GE(std::stod(m[1].str()), 0.5);
    EXPECT_EQ(run.output.find("AutoExposure is currently"), std::string::npos);
    EXPECT_NE(run.output.find("\nPress RETURN to exit...\n"), std::string::npos);
}

TEST_F(AutoExposureServerTest, WithoutBoardAndVersionDataTheWaitEndsAndTheToolGoesOn)
{
    // No board: the board and version bytes stay 0 while tracking runs.
    ASSERT_NO_FATAL_FAILURE(startServer(true, true, false));
    const ToolRun run = runHere({"P"}, 500);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find(".\nAutoExposure is currently: Enabled\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("failed to get into ready state"), std::string::npos) << run.output;
}

}  // namespace
