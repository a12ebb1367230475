// The process checks of the calibration programs: the camera-images flag,
// the tracking service stopped through the service manager, and the refusal
// to run beside a tracking server, in process and as a child process.
#include "Calibration/CalibrationStartup.h"

#include "KvVexalBase/KivoraTrackingServiceInstaller.h"
#include "Platform/Kernel/NamedObjects.h"
#include "Platform/Service/ServiceManagerServer.h"

#include "LogCapture.h"
#include "RecordingPrompts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

using Installer = mvr::KivoraTrackingServiceInstaller;
using kivora::calibration::CalibrationProgram;
using kivora::calibration::prepareCalibrationProcess;
using kivora::calibration::PromptIcon;
namespace pf = kivora::platform;

namespace {

// These tests call prepareCalibrationProcess and watch what it leaves behind: its return value,
// KIVORA_ACQUISITION_IMAGES, the recorded prompts, the log, the printed text and the named server
// mutex. A server is played by a test that holds that mutex itself, or by a child process. The
// service tests add a private service manager, so that the call first meets an installed service
// and then makes its mutex check. The last tests run the checks in a child and judge them by exit
// code and output. The mutex and the environment are shared by the whole process, so each test has
// to give back what it takes.
const char* const kCameraText = "An instance of the KvTRackingServer has been detected.\nTrevane Calibration "
                                "cannot coexist and must exit.";
const char* const kWizardText =
    "An instance of the KvTrackingServer has been detected.\nTrevane Manufacturing "
    "Calibration cannot coexist and must exit.";

// Opens the mutex and does not create it, so asking cannot bring the name into being. The handle
// is dropped on return and does not keep the name alive for the next check.
bool serverMutexExists()
{
    errno = 0;
    auto m = pf::Mutex::open(kivora::calibration::kServerInstanceMutexName);
    return m != nullptr;
}

TEST(ProcessChecks, WithoutAServerTheProgramMayRunAndTheProbeIsLetGo)
{
    // The variable starts unset, so the "1" read back after the first call comes from that call
    // and not from the surroundings.
    kvtest::ScopedEnv flag("KIVORA_ACQUISITION_IMAGES", std::nullopt);
    kvtest::RecordingPrompts prompts;
    for (CalibrationProgram program :
         {CalibrationProgram::CameraCalibration, CalibrationProgram::ManufacturingWizard}) {
        ::testing::internal::CaptureStdout();
        // The call prints, so its output is captured. GoogleTest allows one stdout capture at a
        // time, so every capture has to be fetched before the next one begins.
        EXPECT_TRUE(prepareCalibrationProcess(program));
        ::testing::internal::GetCapturedStdout();
        const char* images = std::getenv("KIVORA_ACQUISITION_IMAGES");
        ASSERT_NE(images, nullptr);
        EXPECT_STREQ(images, "1");
        // If the call kept the mutex after returning, a server started later would take itself for
        // a second instance.
        EXPECT_FALSE(serverMutexExists());
    }
    EXPECT_TRUE(prompts.shown().empty());
    EXPECT_TRUE(prompts.beeps().empty());
}

TEST(ProcessChecks, ARunningServerIsRefusedWithTheToneAndTheFatalMessage)
{
    struct Case {
        CalibrationProgram program;
        const char* text;
    };
    const Case cases[] = {{CalibrationProgram::CameraCalibration, kCameraText},
                          {CalibrationProgram::ManufacturingWizard, kWizardText}};
    // Holding the mutex under the server's name is enough to pass for a running server; no server
    // process is needed here.
    auto server = pf::Mutex::create(kivora::calibration::kServerInstanceMutexName, true);
    ASSERT_NE(server, nullptr);
    for (const Case& c : cases) {
        // New recorders for each case make the exact comparisons below mean one tone and one
        // message per call, with nothing left over from the previous program.
        kvtest::RecordingPrompts prompts;
        kvtest::LogCapture log;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(prepareCalibrationProcess(c.program));
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(prompts.beeps(), (std::vector<std::pair<int, int>>{{750, 250}}));
        EXPECT_EQ(prompts.shown(), (std::vector<kvtest::RecordingPrompts::Shown>{
                                       {c.text, "Fatal Startup Error", PromptIcon::Error}}));
        EXPECT_TRUE(log.contains(c.text)) << log.text();
        // The shown text, the logged text and the text from serverRunningText must agree, so a
        // change of wording has to reach all three.
        EXPECT_STREQ(kivora::calibration::serverRunningText(c.program), c.text);
    }
    // The server's mutex is still there, and goes with the server.
    EXPECT_TRUE(serverMutexExists());
    // This is the last handle on the name, so dropping it must remove the mutex. Otherwise the
    // tests that follow would be refused.
    server.reset();
    EXPECT_FALSE(serverMutexExists());
}

// A server that starts while the probe looks: the probe's hook starts it at
// that moment. It must find no instance mutex but its own.
std::string g_serverStartedDuringProbe;

// Runs in the middle of the probe and waits for the child to end, so the child's output is
// complete before the probe goes on. The hook has no parameters or result, hence the global
// string.
void startServerDuringProbe()
{
    kvtest::Child server(std::string(kvtest::binDir()) + "/KvTestCalibrationStartup", {"server"});
    server.wait();
    g_serverStartedDuringProbe = server.output();
}

TEST(ProcessChecks, AServerStartingDuringTheProbeIsTheFirstInstance)
{
    kvtest::RecordingPrompts prompts;
    g_serverStartedDuringProbe.clear();
    kivora::calibration::setServerProbeHook(startServerDuringProbe);
    ::testing::internal::CaptureStdout();
    // The program may still run: the child has ended by the time the hook returns, and its mutex
    // has gone with it.
    EXPECT_TRUE(prepareCalibrationProcess(CalibrationProgram::CameraCalibration));
    ::testing::internal::GetCapturedStdout();
    // The hook is a process-wide setting. Left in place, it would start a child in every later
    // probe.
    kivora::calibration::setServerProbeHook(nullptr);
    EXPECT_NE(g_serverStartedDuringProbe.find("server instance mutex created"), std::string::npos)
        << g_serverStartedDuringProbe;
    EXPECT_TRUE(prompts.shown().empty());
    EXPECT_FALSE(serverMutexExists());
}

// The installed tracking service, run by a private service manager.
class ServiceStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        Installer::setWaitTiming({10, 50});
        pf::ServiceManagerServer::Options o;
        o.root = dir.path();
        o.controlTimeoutMs = 10000;
        manager = std::make_unique<pf::ServiceManagerServer>(o);
        ASSERT_TRUE(manager->start());
        ::testing::internal::CaptureStdout();
        // The first Initialize gets the manager handle that Create needs. The service does not
        // exist yet, so Initialize is called again after Create to obtain the service handle.
        ASSERT_EQ(Installer::Initialize(scm, service, nullptr), 0);
        const std::string program = std::string(kvtest::binDir()) + "/KvDummyService";
        // serviceArguments is virtual and is called from SetUp, when the object is fully built, so
        // a derived fixture's override is the one used.
        ASSERT_EQ(Installer::Create(scm.get(), nullptr, program.c_str(), serviceArguments()), 0);
        ASSERT_EQ(Installer::Initialize(scm, service, nullptr), 0);
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(service);
    }
    virtual const char* serviceArguments() const { return ""; }
    void TearDown() override
    {
        // Both handles are closed while the manager that serves them is still there. The wait
        // timing is static, so it is put back for the other tests.
        service.reset();
        scm.reset();
        manager.reset();
        Installer::setWaitTiming({});
    }
    // Returns what Status returns, which the tests compare with the service state constants. The
    // filled status structure is not looked at.
    int state()
    {
        mvr::ServiceStatusProcess status{};
        ::testing::internal::CaptureStdout();
        const int s = Installer::Status(scm.get(), service.get(), &status);
        ::testing::internal::GetCapturedStdout();
        return s;
    }
    // Returns the printed text, because a stop request can be recognised by its message there.
    std::string prepare()
    {
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(prepareCalibrationProcess(CalibrationProgram::ManufacturingWizard));
        return ::testing::internal::GetCapturedStdout();
    }

    kvtest::TempDir dir;
    // Members are initialised in the order of declaration, so dir must stay above this line. The
    // variable names the same folder that SetUp gives the manager as its root, which is how the
    // code under test reaches this manager.
    kvtest::ScopedEnv rootEnv{"KIVORA_SERVICE_ROOT", dir.path()};
    kvtest::ScopedEnv flag{"KIVORA_ACQUISITION_IMAGES", std::nullopt};
    std::unique_ptr<pf::ServiceManagerServer> manager;
    mvr::ScManagerHandle scm;
    mvr::ScServiceHandle service;
};

TEST_F(ServiceStop, ARunningServiceIsStopped)
{
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(Installer::Start(scm.get(), service.get(), 0, nullptr), 0);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(state(), int(pf::kServiceRunning));
    const std::string printed = prepare();
    EXPECT_NE(printed.find("Request to STOP service."), std::string::npos) << printed;
    // The state is read straight after the call without waiting, so prepare must not return before
    // the service has stopped.
    EXPECT_EQ(state(), int(pf::kServiceStopped));
}

TEST_F(ServiceStop, AStoppedServiceIsLeftAlone)
{
    // Create does not start the service, so it is still stopped here.
    ASSERT_EQ(state(), int(pf::kServiceStopped));
    const std::string printed = prepare();
    EXPECT_EQ(printed.find("Request to STOP service."), std::string::npos) << printed;
    EXPECT_EQ(state(), int(pf::kServiceStopped));
}

// A service that does not accept the stop.
class RefusedStop : public ServiceStop {
protected:
    const char* serviceArguments() const override { return "--no-stop"; }
};

TEST_F(RefusedStop, TheRefusalIsLoggedAndTheProbeDecides)
{
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(Installer::Start(scm.get(), service.get(), 0, nullptr), 0);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(state(), int(pf::kServiceRunning));
    // The service refuses the stop in both passes, and only the mutex differs. Without it the call
    // returns true and shows nothing; with it the call returns false and shows one message.
    for (bool server : {false, true}) {
        std::unique_ptr<pf::Mutex> instance;
        if (server) {
            instance = pf::Mutex::create(kivora::calibration::kServerInstanceMutexName, true);
            ASSERT_NE(instance, nullptr);
        }
        kvtest::RecordingPrompts prompts;
        kvtest::LogCapture log;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(prepareCalibrationProcess(CalibrationProgram::CameraCalibration), !server);
        ::testing::internal::GetCapturedStdout();
        // The text ends at the opening bracket, so the error that follows it is not fixed by this
        // test.
        EXPECT_TRUE(log.contains("ControlService(SERVICE_CONTROL_STOP) failed: (")) << log.text();
        EXPECT_EQ(prompts.shown().size(), server ? 1u : 0u);
        EXPECT_EQ(state(), int(pf::kServiceRunning));
    }
}

TEST(ProcessChecks, WithoutAServiceManagerTheProgramStillRuns)
{
    // No manager has been started on this folder, so the call finds none to talk to and must treat
    // that as no obstacle.
    kvtest::TempDir empty;
    kvtest::ScopedEnv root("KIVORA_SERVICE_ROOT", empty.path());
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(prepareCalibrationProcess(CalibrationProgram::CameraCalibration));
    ::testing::internal::GetCapturedStdout();
}

// The start of a program: a child that runs the checks and then reports.
TEST(ProcessChecks, AProgramBesideAServerEndsWithMinusOneAfterTheMessage)
{
    const std::string probe = std::string(kvtest::binDir()) + "/KvTestCalibrationStartup";
    struct Case {
        const char* program;
        bool server;
        // An exit status keeps eight bits, so a program ending with -1 is seen by its parent as
        // 255.
        int exitCode;
        std::string output; // a part of what it prints
    };
    const Case cases[] = {
        {"camera", false, 0, "running with KIVORA_ACQUISITION_IMAGES=1"},
        {"wizard", false, 0, "running with KIVORA_ACQUISITION_IMAGES=1"},
        {"camera", true, 255, std::string("Fatal Startup Error: ") + kCameraText},
        {"wizard", true, 255, std::string("Fatal Startup Error: ") + kWizardText},
    };
    for (const Case& c : cases) {
        std::unique_ptr<pf::Mutex> server;
        if (c.server) {
            // Held by the test and looked for by the child, so this also relies on the name being
            // visible across processes.
            server = pf::Mutex::create(kivora::calibration::kServerInstanceMutexName, true);
            ASSERT_NE(server, nullptr);
        }
        kvtest::Child child(probe, {c.program});
        EXPECT_EQ(child.wait(), c.exitCode) << c.program << " " << child.output();
        EXPECT_NE(child.output().find(c.output), std::string::npos) << child.output();
        if (!c.server) {
            EXPECT_NE(child.output().find("arguments: [" + std::string(c.program) + "]\n"), std::string::npos)
                << child.output();
        }
        if (c.server) {
            // The refused child must end inside the checks, before it reaches its own report.
            EXPECT_EQ(child.output().find("running with"), std::string::npos) << child.output();
        }
    }
}

} // namespace

namespace {

TEST(ProcessChecks, TheCommandLineIsReadFromTheProcessItself)
{
    const std::string probe = std::string(kvtest::binDir()) + "/KvTestCalibrationStartup";
    // Blanks and an empty argument would be lost if the line were joined and split again. The
    // brackets in the output show each argument's limits, so the empty one appears as [].
    kvtest::Child child(probe, {"camera", "-SRC=1", "a value with blanks", "", "-COMPLETE="});
    EXPECT_EQ(child.wait(), 0) << child.output();
    EXPECT_NE(child.output().find("arguments: [camera] [-SRC=1] [a value with blanks] [] [-COMPLETE=]\n"),
              std::string::npos)
        << child.output();
}

} // namespace
