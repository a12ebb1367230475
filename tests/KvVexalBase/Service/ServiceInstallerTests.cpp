// The tracking service installer over the service manager, with a dummy
// service program: result codes and printed lines of every operation, the
// state waits, and the installer mutex shared by processes.
#include "Internal/Reporting/BinaryLog.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/KivoraTrackingServiceInstaller.h"
#include "KvVexalBase/VersionCollection.h"
#include "KvVexalBase/VexalHardwareConnection.h"
#include "Platform/Kernel/NamedObjects.h"
#include "Platform/Service/ServiceManagerServer.h"

#include "TestSupport.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using mvr::KivoraTrackingServiceInstaller;
using Installer = mvr::KivoraTrackingServiceInstaller;
namespace pf = kivora::platform;

namespace {

// Path of this test program. main fills it before any test runs, and the two-process test starts
// the same program again through it.
std::string selfPath;

std::string dummyService() { return std::string(kvtest::binDir()) + "/KvDummyService"; }

// Splits at newlines and keeps blank lines. A final newline adds no entry, so "a\nb\n" gives two
// lines and empty output gives none.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

using Lines = std::vector<std::string>;

// Gives each test a service manager of its own on a temporary root. Installer calls open scm and
// service against it, and the tests compare both the result codes and the printed lines.
class ServiceInstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The timing belongs to the whole process, so TearDown puts the default back. A child
        // process does not share it, which is why runRestartChild sets the same pair again.
        Installer::setWaitTiming({10, 50});
        pf::ServiceManagerServer::Options o;
        o.root = dir.path();
        o.controlTimeoutMs = 10000;
        manager = std::make_unique<pf::ServiceManagerServer>(o);
        // A fatal failure here makes gtest skip the test body, but TearDown still runs and must
        // cope with empty handles.
        ASSERT_TRUE(manager->start());
    }
    void TearDown() override
    {
        // Released from the inside out: the service handle, the connection it was opened through,
        // then the server behind both.
        service.reset();
        scm.reset();
        manager.reset();
        Installer::setWaitTiming({});
    }

    // Runs an operation and returns its result with the lines it printed.
    template <typename F>
    int run(F operation, Lines* printed)
    {
        ::testing::internal::CaptureStdout();
        // gtest allows one stdout capture at a time, so an operation must not call run() itself.
        // All it prints until the capture is collected counts as its output.
        int result = operation();
        *printed = lines(::testing::internal::GetCapturedStdout());
        return result;
    }

    // Registers the dummy service and leaves scm and service open. The first Initialize succeeds
    // with an empty service handle, since nothing is installed yet. Create does not fill that
    // handle, so a second Initialize has to open the new service.
    void install(const std::string& arguments)
    {
        ASSERT_EQ(Installer::Initialize(scm, service, nullptr), 0);
        ASSERT_FALSE(service);
        ASSERT_EQ(Installer::Create(scm.get(), nullptr, dummyService().c_str(), arguments.c_str()), 0);
        ASSERT_EQ(Installer::Initialize(scm, service, nullptr), 0);
        ASSERT_TRUE(service);
    }

    kvtest::TempDir dir;
    // Must stay below dir, whose path it reads: members are initialised in the order of
    // declaration, and destroyed in reverse.
    kvtest::ScopedEnv rootEnv{"KIVORA_SERVICE_ROOT", dir.path()};
    kvtest::TempDir sysfs;  // no adapters
    std::unique_ptr<pf::ServiceManagerServer> manager;
    mvr::ScManagerHandle scm;
    mvr::ScServiceHandle service;
};

// Takes one installation through its whole life. The steps cannot be reordered or run singly,
// because each starts in the state the one before it left.
TEST_F(ServiceInstallerTest, DummyServiceGoesFromCreateToDeleteWithTheResultsAndLines)
{
    Lines out;
    ASSERT_EQ(Installer::Initialize(scm, service, nullptr), 0);
    EXPECT_FALSE(service);
    EXPECT_EQ(run([&] { return Installer::Create(scm.get(), nullptr, dummyService().c_str(),
                                                 "--start-delay-ms 100"); },
                  &out),
              0);
    EXPECT_EQ(out, Lines{"Request to CREATE service."});
    ASSERT_EQ(Installer::Initialize(scm, service, nullptr), 0);
    ASSERT_TRUE(service);
    EXPECT_EQ(run([&] { return int(Installer::Exists(nullptr)); }, &out), 1);
    EXPECT_EQ(out, Lines{"Checking for the existence of the tracking service..."});

    // The result and the printed lines are compared exactly, so a changed wording or an extra line
    // fails the step. stateAfter is what Status must report once the operation has returned.
    struct Step {
        const char* name;
        std::function<int()> operation;
        int result;
        Lines printed;
        uint32_t stateAfter;
    };
    char a[] = "-A";
    char b[] = "-B";
    char* argv[] = {a, b};
    pf::Service* s = service.get();
    pf::ServiceManager* m = scm.get();
    // Result 0 covers both work done and nothing to do: starting a running service prints that it
    // is running and still gives 0. Pausing or resuming a stopped service gives -1 with the
    // system's error text, and Create on an existing service gives 1.
    const Step steps[] = {
        {"start", [&] { return Installer::Start(m, s, 2, argv); }, 0,
         {"Request to START service.", "attempting to Start service.", "Waiting for START.",
          "Reached desired state."},
         pf::kServiceRunning},
        {"start again", [&] { return Installer::Start(m, s, 0, nullptr); }, 0,
         {"Request to START service.", "Service is already running."}, pf::kServiceRunning},
        {"pause", [&] { return Installer::Pause(m, s); }, 0,
         {"Request to PAUSE service.", "Waiting for PAUSE.",
          "Service is already paused or in process of pausing."},
         pf::kServicePaused},
        {"resume", [&] { return Installer::Resume(m, s); }, 0,
         {"Request to RESUME service.", "Waiting for START.",
          "Service is already running or in process of starting."},
         pf::kServiceRunning},
        {"resume again", [&] { return Installer::Resume(m, s); }, 0,
         {"Request to RESUME service.", "Service is already running or in process of starting."},
         pf::kServiceRunning},
        {"pause while paused sends the control again", [&] {
             // Both calls print into one capture, so the three pause lines are expected twice.
             // Resume on a running service returns without a waiting line, while a second Pause
             // goes through the wait again.
             Installer::Pause(m, s);
             return Installer::Pause(m, s);
         },
         0,
         {"Request to PAUSE service.", "Waiting for PAUSE.",
          "Service is already paused or in process of pausing.", "Request to PAUSE service.",
          "Waiting for PAUSE.", "Service is already paused or in process of pausing."},
         pf::kServicePaused},
        {"resume", [&] { return Installer::Resume(m, s); }, 0,
         {"Request to RESUME service.", "Waiting for START.",
          "Service is already running or in process of starting."},
         pf::kServiceRunning},
        {"stop", [&] { return Installer::Stop(m, s); }, 0,
         {"Request to STOP service.", "Waiting for STOP.",
          "Service has already stopped or in process of stopping."},
         pf::kServiceStopped},
        {"stop again", [&] { return Installer::Stop(m, s); }, 0,
         {"Request to STOP service.", "Service is already stopped."}, pf::kServiceStopped},
        {"pause while stopped", [&] { return Installer::Pause(m, s); }, -1,
         {"Request to PAUSE service.", "ControlService(SERVICE_CONTROL_PAUSE) failed: (No such process)"},
         pf::kServiceStopped},
        {"resume while stopped", [&] { return Installer::Resume(m, s); }, -1,
         {"Request to RESUME service.",
          "ControlService(SERVICE_CONTROL_CONTINUE) failed: (No such process)"},
         pf::kServiceStopped},
        {"create again refreshes the access rules", [&] {
             // Passing the open service handle, where a first installation passes nullptr, is what
             // leads to result 1.
             return Installer::Create(m, s, dummyService().c_str(), "");
         },
         1, {"Request to CREATE service."}, pf::kServiceStopped},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(run(step.operation, &out), step.result);
        EXPECT_EQ(out, step.printed);
        mvr::ServiceStatusProcess status;
        // The program may still be ending after it reported STOPPED.
        EXPECT_TRUE(kvtest::waitFor([&] {
            // Status returns the state itself as its result, so it can be compared with the
            // expected state directly.
            return Installer::Status(m, s, &status) == int(step.stateAfter);
        }));
    }
    // The arguments given to the first start reach the program as numbers 1 and 2, in order and on
    // adjacent lines.
    EXPECT_NE(kvtest::readFile(dir.file("KivoraTrackingService.log")).find("arg[1]=-A\narg[2]=-B"),
              std::string::npos);

    EXPECT_EQ(run([&] { return Installer::Delete(m, s); }, &out), 0);
    EXPECT_EQ(out, Lines{"Request to DELETE service."});
    // The handle is still open, but the service behind it is already deleted, so the second
    // attempt fails with the text of EIDRM.
    EXPECT_EQ(run([&] { return Installer::Delete(m, s); }, &out), -1);
    EXPECT_EQ(out, (Lines{"Request to DELETE service.",
                          "DeleteService failed: (Identifier removed)"}));
    EXPECT_FALSE(Installer::Exists(nullptr));

    // Every printed line is also a developer record of the operation.
    struct Logged {
        const char* message;
        int level;
        const char* function;
    };
    // Samples a line from the operation itself, one from the wait inside it and one error. The
    // record names the function that printed the line: "Reached desired state." came out during
    // Start but is logged under WaitToEnterState.
    const Logged logged[] = {
        {"Request to CREATE service.", kivora::LOG_STATUS, "mvr::KivoraTrackingServiceInstaller::Create"},
        {"Reached desired state.", kivora::LOG_STATUS,
         "mvr::KivoraTrackingServiceInstaller::WaitToEnterState"},
        {"ControlService(SERVICE_CONTROL_PAUSE) failed: (No such process)", kivora::LOG_ERROR,
         "mvr::KivoraTrackingServiceInstaller::Pause"},
    };
    kivora::LogLine** records = nullptr;
    int count = 0;
    ASSERT_TRUE(kivora::Logger::readLogFile(kivora::Logger::getInstance()->getLogFilePath().c_str(),
                                            &records, &count));
    for (const auto& l : logged) {
        bool found = false;
        // The log holds other records too, so this looks for one that agrees in message, developer
        // flag, level and function together.
        for (int i = 0; i < count && !found; ++i)
            found = std::string(records[i]->message) == l.message && records[i]->developer == 1 &&
                    records[i]->level == l.level && std::string(records[i]->function) == l.function;
        EXPECT_TRUE(found) << l.message;
    }
    // The records come from readLogFile and have to be handed back. The loop above uses EXPECT and
    // not ASSERT, so a missing record does not skip this call.
    kivora::Logger::freeLogLines(&records, count);
}

TEST_F(ServiceInstallerTest, PrintStatusListsTheRecord)
{
    install("");
    ASSERT_EQ(Installer::Start(scm.get(), service.get(), 0, nullptr), 0);
    mvr::ServiceStatusProcess status;
    ASSERT_EQ(Installer::Status(scm.get(), service.get(), &status), int(pf::kServiceRunning));
    Lines out;
    EXPECT_EQ(run([&] { return Installer::PrintStatus(scm.get(), service.get()); }, &out), 0);
    // The process number comes from the Status call just before, so the printed one must belong to
    // the same running program. Each accepted control has an indented line of its own below the
    // heading.
    const Lines expected = {
        "Service Type: The service runs in its own process.",
        "Current State: The service is running.",
        "Current Controls Accepted State:",
        "  The service can be paused and continued.",
        "  The service can be stopped.",
        "Exit Code: 0",
        "Service Specific Exit Code: 0",
        "Check Point: 0",
        "Wait Hint: 0",
        "Process Identifier: " + std::to_string(status.processId),
        "Service Flags: The service is running in a process that is not a system process, or it is "
        "not running.",
    };
    EXPECT_EQ(out, expected);
    ASSERT_EQ(Installer::Stop(scm.get(), service.get()), 0);
    // STOPPED can be reported while the program is still ending, so the wait also asks for process
    // number 0 before the status is printed again.
    ASSERT_TRUE(kvtest::waitFor([&] {
        return Installer::Status(scm.get(), service.get(), &status) == int(pf::kServiceStopped) &&
               status.processId == 0;
    }));
    EXPECT_EQ(run([&] { return Installer::PrintStatus(scm.get(), service.get()); }, &out), 0);
    // Guards the indexing below. Once stopped, the heading at index 2 is followed by "  Unknown."
    // where the running service listed its controls.
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[1], "Current State: The service has stopped.");
    EXPECT_EQ(out[3], "  Unknown.");
}

TEST_F(ServiceInstallerTest, StalledCheckPointTimesOut)
{
    // The calls below share one stuck service and depend on their order: the first Stop brings it
    // to STOP_PENDING, and the others find it there.
    install("--stall-stop");
    ASSERT_EQ(Installer::Start(scm.get(), service.get(), 0, nullptr), 0);
    Lines out;
    // The stop reports STOP_PENDING with a wait hint of 300 ms and never
    // advances its check point.
    EXPECT_EQ(run([&] { return Installer::Stop(scm.get(), service.get()); }, &out), -3);
    EXPECT_EQ(out, (Lines{"Request to STOP service.", "Waiting for STOP.",
                          "Timed out waiting for service to stop."}));
    // Stopping again finds it stopping and does not wait.
    EXPECT_EQ(run([&] { return Installer::Stop(scm.get(), service.get()); }, &out), 0);
    EXPECT_EQ(out, (Lines{"Request to STOP service.", "Service is already in process of stopping."}));
    // The inner restart waits for STOPPED itself, with the same time-out text.
    EXPECT_EQ(run([&] { return Installer::Restart(scm.get(), service.get(), 0, nullptr, -1); }, &out),
              -3);
    EXPECT_EQ(out, (Lines{"Request to RESTART service [2].", "Request to STOP service.",
                          "Service is already in process of stopping.", "Waiting for STOP.",
                          "Timed out waiting for service to stop."}));
}

TEST_F(ServiceInstallerTest, WaitRefusesWrongTargetsStatesAndStatusFailures)
{
    install("");
    ASSERT_EQ(Installer::Start(scm.get(), service.get(), 0, nullptr), 0);
    struct Case {
        int target;
        int result;
        Lines printed;
    };
    // The targets are 0 for START, 1 for PAUSE and 2 for STOP, so -1 and 3 lie just outside on
    // either side. With the service running, target 0 is met at once, while target 1 gives -2
    // because nothing is pausing it.
    const Case cases[] = {
        {3, -1, {"Cannot wait for invalid state."}},
        {-1, -1, {"Cannot wait for invalid state."}},
        {1, -2, {"Waiting for PAUSE.", "Not trying to enter desired state."}},
        {0, 0, {"Waiting for START.", "Service is already running or in process of starting."}},
    };
    for (const auto& c : cases) {
        Lines out;
        EXPECT_EQ(run([&] { return Installer::WaitToEnterState(scm.get(), service.get(), c.target); },
                      &out),
                  c.result)
            << c.target;
        EXPECT_EQ(out, c.printed) << c.target;
    }
    // Stopped first, since stopping needs the manager that the next step takes away.
    ASSERT_EQ(Installer::Stop(scm.get(), service.get()), 0);
    // With the manager gone the status cannot be read: -999 and no line of its own.
    manager->stop();
    Lines out;
    EXPECT_EQ(run([&] { return Installer::WaitToEnterState(scm.get(), service.get(), 2); }, &out),
              -999);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "Waiting for STOP.");
    // rfind with position 0 tests for a prefix and leaves the error text inside the brackets open.
    EXPECT_EQ(out[1].rfind("QueryServiceStatusEx failed (", 0), 0u) << out[1];
    EXPECT_EQ(run([&] { return Installer::Initialize(scm, service, nullptr); }, &out), -1);
    EXPECT_EQ(out, Lines{"OpenSCManager failed (No such file or directory)"});
}

TEST_F(ServiceInstallerTest, CreateWritesTheCanonicalQuotedPathAndVersionReadsIt)
{
    std::string bin = kvtest::binDir();
    struct Case {
        std::string path;
        std::string arguments;
        std::string binaryPath;
    };
    // In the first path the doubled slash collapses, the backslashes count as separators and
    // "sub/.." cancels out, leaving bin/KvDummyService. The quotes enclose only the program, and
    // the arguments follow outside them unchanged.
    const Case cases[] = {
        {bin + "//sub/..\\\\KvDummyService", "", "\"" + bin + "/KvDummyService\""},
        {bin + "/./KvDummyService", "--no-pause -x", "\"" + bin + "/KvDummyService\" --no-pause -x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each pass begins with nothing installed, because the one before ended with Delete. The
        // handle is therefore opened again after Create.
        ASSERT_EQ(Installer::Initialize(scm, service, nullptr), 0);
        ASSERT_EQ(Installer::Create(scm.get(), nullptr, c.path.c_str(), c.arguments.c_str()), 0);
        ASSERT_EQ(Installer::Initialize(scm, service, nullptr), 0);
        ASSERT_TRUE(service);
        pf::ServiceConfig config;
        // Reads back what the manager stored, so the checks cover the registration itself and not
        // the values passed in.
        ASSERT_TRUE(service->queryConfig(&config));
        EXPECT_EQ(config.binaryPath, c.binaryPath);
        EXPECT_EQ(config.dependencies,
                  (std::vector<std::string>{"LanmanServer", "Netman", "PlugPlay", "Dhcp", "hidserv"}));
        EXPECT_EQ(config.startType, pf::kServiceAutoStart);
        EXPECT_EQ(config.security.controlGroup, "kivora");
        // The installing user (or the dedicated account), never chosen blindly.
        EXPECT_EQ(config.account, pf::defaultServiceAccount());

        mvr::VersionEntry entry;
        // Version is given no path, so it has to find the program through the installed service,
        // in the second case with arguments behind the quoted path.
        EXPECT_EQ(Installer::Version(&entry, nullptr), 0);
        EXPECT_EQ(entry.major, 4u);
        EXPECT_EQ(entry.minor, 3u);
        EXPECT_GT(entry.fileLength, 0u);
        ASSERT_EQ(Installer::Delete(scm.get(), service.get()), 0);
    }
    mvr::VersionEntry entry;
    // No entry to fill is an error, but a service that is not installed is not. A caller tells the
    // latter from the zero version and not from the result.
    EXPECT_EQ(Installer::Version(nullptr, nullptr), -1);
    EXPECT_EQ(Installer::Version(&entry, nullptr), 0);  // not installed: a zero entry
    EXPECT_EQ(entry.major, 0u);
}

TEST_F(ServiceInstallerTest, RestartStopsTogglesAndStartsWithTheNewArguments)
{
    install("");
    mvr::VexalHardwareConnection::Options options;
    // Points the adapter search at an empty directory, so the toggle inside Restart finds no
    // adapter and leaves the machine's own interfaces alone.
    options.sysfsRoot = sysfs.path();
    mvr::VexalHardwareConnection::setOptions(options);
    char a[] = "-C";
    char* argv[] = {a};
    ASSERT_EQ(Installer::Start(scm.get(), service.get(), 0, nullptr), 0);
    Lines out;
    // This form takes no handles and prints the line with [1]; the form that works on open handles
    // prints the one with [2].
    EXPECT_EQ(run([&] { return Installer::Restart(0, 1, argv, nullptr); }, &out), 0);
    // The stop is waited for twice, once inside Stop and once by the restart itself, which finds
    // the service already stopped. The list ends at "Waiting for START." because the lines after
    // it depend on how far the start has come.
    const Lines expected = {
        "Request to RESTART service [1].",
        "Request to RESTART service [2].",
        "Request to STOP service.",
        "Waiting for STOP.",
        "Service has already stopped or in process of stopping.",
        "Waiting for STOP.",
        "Service has already stopped or in process of stopping.",
        "Toggling the state of the RNDIS driver [3].",
        "Request to START service.",
        "attempting to Start service.",
        "Waiting for START.",
    };
    // The prefix is cut out by iterator arithmetic on the next line, so the output must be at
    // least that long.
    ASSERT_GE(out.size(), expected.size());
    EXPECT_EQ(Lines(out.begin(), out.begin() + expected.size()), expected);
    EXPECT_TRUE(Installer::IsRunning(nullptr));
    std::string log = kvtest::readFile(dir.file("KivoraTrackingService.log"));
    // The first start passed no arguments, so -C in the log can only come from the restart.
    EXPECT_NE(log.find("arg[1]=-C"), std::string::npos) << log;
    EXPECT_TRUE(Installer::StopService(nullptr));
    // The fixture's TearDown does not restore these options, so the test does it itself.
    mvr::VexalHardwareConnection::setOptions({});
}

TEST_F(ServiceInstallerTest, InstallerMutexIsForOwnerAndGroupOnly)
{
    // The mutex has to be created first so that there is a file for stat to examine.
    mvr::createInstallerMutex();
    struct stat st{};
    ASSERT_EQ(stat(pf::namedObjectPath(mvr::kInstallerMutexName).c_str(), &st), 0);
    // The mask 0007 picks out the permissions of others, and none may be set. The bits of owner
    // and group are not checked.
    EXPECT_EQ(st.st_mode & 0007, 0u);
}

// Child: one outer restart, its result printed.
int runRestartChild(int pause)
{
    Installer::setWaitTiming({10, 50});
    int result = Installer::Restart(pause, 0, nullptr, nullptr);
    // The result travels as text, since an exit status could not carry -1 unchanged. The exit
    // status 0 only says that the child ran to its end.
    std::printf("result=%d\n", result);
    return 0;
}

TEST_F(ServiceInstallerTest, TwoProcessesRestartAtOnceOneProceedsTheOtherReturnsAtOnce)
{
    // The stop takes 4 s, so the first restart holds the mutex a while; the
    // second restart starts only once the first holds it.
    install("--stop-delay-ms 4000");
    ASSERT_EQ(Installer::Start(scm.get(), service.get(), 0, nullptr), 0);
    kvtest::Child first(selfPath, {"--restart", "-1"});
    // The loser prints no line with [1], so seeing that line from the first child shows that it
    // got past the mutex. Starting the second earlier would leave open which of them wins.
    ASSERT_TRUE(kvtest::waitFor(
        [&] { return first.output().find("Request to RESTART service [1].") != std::string::npos; },
        std::chrono::seconds(30)))
        << first.output();
    kvtest::Child second(selfPath, {"--restart", "-1"});
    kvtest::Child* quick = &second;
    kvtest::Child* slow = &first;
    // The order matters: once the second child has ended, the first must still be inside its 4 s
    // stop, which shows that the loser did not queue up for the mutex.
    EXPECT_EQ(quick->wait(), 0);
    EXPECT_TRUE(slow->running()) << "the loser must not wait for the restart";
    EXPECT_EQ(quick->output(), "result=-1\n");  // nothing else printed or logged
    EXPECT_EQ(slow->wait(), 0);
    std::string out = slow->output();
    EXPECT_NE(out.find("Request to RESTART service [1]."), std::string::npos) << out;
    EXPECT_NE(out.find("result=0\n"), std::string::npos) << out;
    mvr::ServiceStatusProcess status;
    // The winner's restart finished with 0, so the service has to be running again although the
    // other request was turned away.
    EXPECT_EQ(Installer::Status(scm.get(), service.get(), &status), int(pf::kServiceRunning));
    // Ends the service the child started, while the manager is still there to carry out the stop.
    EXPECT_EQ(Installer::Stop(scm.get(), service.get()), 0);
}

}  // namespace

int main(int argc, char** argv)
{
    // /proc/self/exe names the program of whichever process reads it, so the path is resolved
    // here, in the test program itself, and not left for a child to look up.
    selfPath = std::filesystem::read_symlink("/proc/self/exe").string();
    // Handled before gtest is set up, so a child started with --restart and a pause value performs
    // one restart and never runs the tests.
    if (argc == 3 && std::string(argv[1]) == "--restart")
        return runRestartChild(std::atoi(argv[2]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
