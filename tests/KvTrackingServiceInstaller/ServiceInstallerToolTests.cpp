// The service installer tool as a child process against a private service
// manager: help, the command letters, the codes of a service that is not
// installed, create with checked paths, start parameters, the state
// commands with a service program, and the tracking service host itself.
#include "KvTrackingServiceInstaller/ServiceInstallerTool.h"
#include "KvVexalBase/KivoraTrackingServiceInstaller.h"
#include "Platform/Service/Service.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace pf = kivora::platform;
namespace inst = mvr::installer;

namespace {

std::string program(const std::string& name) { return std::string(kvtest::binDir()) + "/" + name; }

// Set before main runs, so binDir must work without any setup by the test framework.
const std::string kTool = program(KV_INSTALLER_PROGRAM);

// Every text log line written under the log folder so far.
std::string textLogs()
{
    std::string all;
    const char* root = std::getenv("KIVORA_LOG_DIRECTORY");
    // Without a log folder the text is empty. Checks that a line is absent then pass, while checks
    // that a line is present fail.
    if (!root || !std::filesystem::exists(root))
        return all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".txt")
            all += kvtest::readFile(entry.path().string());
    }
    return all;
}

struct ToolRun {
    // An exit status lies between 0 and 255, so the initial -1 cannot be mistaken for one that a
    // test expects.
    int code = -1;
    std::string output;
};

ToolRun runTool(const std::vector<std::string>& args)
{
    kvtest::Child child(kTool, args);
    ToolRun run;
    // The output is collected after the wait, when the tool has written everything. The limit is
    // long because a single command may have to stop and start a service.
    run.code = child.wait(std::chrono::seconds(120));
    run.output = child.output();
    return run;
}

// The exit status a shell sees for a tool's result.
int status(int result) { return result & 0xFF; }

// Compared with the tool's output character for character, so any change to the tool's help must
// be made here too.
const char* const kUsageLines[] = {
    "KivoraTrackingServiceInstaller <cmd> <args...>\n",
    "Help   : <cmd>=? <arg>=N/A\n",
    "Create : <cmd>=c <arg>=full path to executable in quotes followed by optional optional list of Vexal "
    "command args\n",
    "Delete : <cmd>=d <arg>=N/A\n",
    "Start  : <cmd>=s <arg>=optional list of Vexal command args\n",
    "sTop   : <cmd>=t <arg>=N/A\n",
    "Restart: <cmd>=r <arg>=optional list of Vexal command args. Old args not reused\n",
    "Pause  : <cmd>=p <arg>=N/A\n",
    "resUme : <cmd>=u <arg>=N/A\n",
    "stAtus : <cmd>=a <arg>=N/A\n",
    "Exists : <cmd>=e <arg>=N/A Returns 0 if exists, -1 otherwise.\n",
};

std::string usageText()
{
    // The help ends with one empty line after the last entry, hence the extra newline.
    std::string text;
    for (const char* line : kUsageLines)
        text += line;
    return text + "\n";
}

// ---- the pieces of the command line ----

TEST(ServiceInstallerArguments, RestartCommandWordGivesTheAdapterPause)
{
    // The number is read from the text behind the first letter and ends at the first character
    // that does not fit: "r12x" gives 12 and "r 7" gives 7. With "restart" or "Restart9" that text
    // begins with "e", so the result is 0. Only the bare letter gives -1, and values out of range
    // stop at INT_MAX or INT_MIN.
    struct Case {
        const char* word;
        int pause;
    };
    const Case cases[] = {
        {"r", -1},    {"R", -1},         {"r0", 0},           {"r2000", 2000},           {"restart", 0},
        {"r12x", 12}, {"r-5", -5},       {"r 7", 7},          {"r99999999999", INT_MAX}, {"r-99999999999", INT_MIN},
        {"rx", 0},    {"Restart9", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inst::restartAdapterPause(c.word), c.pause) << c.word;
}

TEST(ServiceInstallerArguments, HelpWordsServerArgumentsAndTheInstalledPath)
{
    // The words match in upper and lower case but only as a whole. The empty word is no help word,
    // although a call without arguments does print the help.
    for (const char* word : {"?", "/?", "-h", "-H", "--help", "--HELP"})
        EXPECT_TRUE(inst::isHelpArgument(word)) << word;
    for (const char* word : {"", "h", "help", "-?", "??"})
        EXPECT_FALSE(inst::isHelpArgument(word)) << word;

    EXPECT_EQ(inst::joinServerArguments({}), "");
    // Every argument is followed by a blank, the last one too. The same trailing blank turns up in
    // the installed command line.
    EXPECT_EQ(inst::joinServerArguments({"-A", "-LOGDIR=/tmp/x"}), "-A -LOGDIR=/tmp/x ");

    struct Case {
        const char* given;
        const char* installed;
    };
    // Backslashes become slashes, repeated separators shrink to one, and "bin/.." cancels out by
    // text alone, as none of these paths needs to exist. A relative path stays relative and is
    // left for isUsableExecutable to refuse.
    const Case paths[] = {
        {"/opt/kivora/KvTrackingService64", "/opt/kivora/KvTrackingService64"},
        {"//opt//kivora///KvTrackingService64", "/opt/kivora/KvTrackingService64"},
        {"\\opt\\\\kivora\\KvTrackingService64", "/opt/kivora/KvTrackingService64"},
        {"/opt/kivora/./bin/../KvTrackingService64", "/opt/kivora/KvTrackingService64"},
        {"kivora/KvTrackingService64", "kivora/KvTrackingService64"},
    };
    for (const Case& c : paths)
        EXPECT_EQ(inst::canonicalExecutablePath(c.given), c.installed) << c.given;

    // Filled in with the reason when the check fails; the tool prints the same words in brackets
    // behind the path.
    std::string why;
    EXPECT_TRUE(inst::isUsableExecutable(kTool, why)) << why;
    EXPECT_FALSE(inst::isUsableExecutable("kivora/KvTrackingService64", why));
    EXPECT_EQ(why, "not an absolute path");
    // The folder exists and its path is absolute, so this reaches the check for a regular file.
    EXPECT_FALSE(inst::isUsableExecutable(kvtest::binDir(), why));
    EXPECT_EQ(why, "not a regular file");
    EXPECT_FALSE(inst::isUsableExecutable("/nonexistent/KvTrackingService64", why));
}

// ---- without a service manager ----

TEST(ServiceInstallerTool, HelpPrintsTheUsageAndReturnsZero)
{
    // The first list is empty, meaning no arguments at all, and the last shows that words after a
    // help word are ignored.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"?"}, {"/?"}, {"-h"}, {"-H"}, {"--help"}, {"--Help", "extra"}}) {
        // No service manager runs in this test, so the help has to be answered before the tool
        // tries to open one.
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_EQ(run.output, usageText()) << (args.empty() ? "(none)" : args[0]);
    }
    // The usage lines are public messages: the text log has them.
    EXPECT_NE(textLogs().find("Exists : <cmd>=e <arg>=N/A Returns 0 if exists, -1 otherwise."), std::string::npos);
}

TEST(ServiceInstallerTool, WithoutAServiceManagerEveryCommandFailsToOpenIt)
{
    // Even "x", which is no command, and "c" without a path end with the same error, because the
    // manager is opened before the command word or its arguments are judged.
    for (const char* command : {"a", "c", "e", "s", "x"}) {
        const ToolRun run = runTool({command});
        EXPECT_EQ(run.code, status(-1)) << command << ": " << run.output;
        EXPECT_NE(run.output.find("OpenSCManager failed ("), std::string::npos) << run.output;
    }
}

// ---- against a private service manager ----

class ServiceInstallerToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = std::make_unique<kvtest::Child>(program("KvServiceManager"),
                                                  std::vector<std::string>{"--root", dir.path()});
        // Waits until the manager can really be opened, as the tool will do, and drops that handle
        // at once.
        ASSERT_TRUE(kvtest::waitFor([&] { return bool(pf::ServiceManager::open(pf::kManagerAllAccess)); }))
            << manager->output();
    }
    void TearDown() override
    {
        // No handle has to be released first, since the helpers below open what they need on each
        // call and keep nothing.
        if (manager) {
            manager->kill(SIGTERM);
            manager->wait();
        }
    }

    std::unique_ptr<pf::Service> openService()
    {
        // Opens the manager anew each time; its handle closes on return while the service handle
        // lives on with the caller. Null means that either step failed, which the tests read as
        // not installed.
        auto scm = pf::ServiceManager::open(pf::kManagerAllAccess);
        return scm ? scm->openService(mvr::kTrackingServiceName, pf::kServiceAllAccess) : nullptr;
    }
    pf::ServiceConfig installedConfig()
    {
        pf::ServiceConfig config;
        auto service = openService();
        // When the service is missing or the query fails, the failure is recorded and the
        // untouched config is returned.
        EXPECT_TRUE(service && service->queryConfig(&config));
        return config;
    }
    uint32_t state()
    {
        pf::ServiceStatusProcess s;
        auto service = openService();
        // Returns 0 when there is no service or its status cannot be read.
        return service && service->queryStatus(&s) ? s.currentState : 0;
    }
    // What the service program wrote (its start parameters, the controls).
    std::string serviceOutput() { return kvtest::readFile(dir.file(std::string(mvr::kTrackingServiceName) + ".log")); }
    void expectRun(const std::vector<std::string>& args, int result, const std::string& text = "")
    {
        // Needs at least one argument, because the messages below name args[0]; a list holding one
        // empty word is enough.
        const ToolRun run = runTool(args);
        // The result is cut to its low byte before comparing: -1 is seen as 255, -10 as 246, -11
        // as 245 and -999 as 25.
        EXPECT_EQ(run.code, status(result)) << args[0] << ": " << run.output << serviceOutput();
        // An empty text means that only the exit status matters.
        if (!text.empty()) {
            EXPECT_NE(run.output.find(text), std::string::npos) << args[0] << ": " << run.output;
        }
    }

    kvtest::TempDir dir;
    // Points the tool and this process at the private manager's folder. It has to follow dir,
    // whose path it uses, and is in place before SetUp starts the manager.
    kvtest::ScopedEnv rootEnv{"KIVORA_SERVICE_ROOT", dir.path()};
    std::unique_ptr<kvtest::Child> manager;
    const std::string dummy = program("KvDummyService");
};

TEST_F(ServiceInstallerToolTest, CommandsOfAServiceThatIsNotInstalled)
{
    struct Case {
        std::vector<std::string> args;
        int result;
        const char* text;
    };
    // The service is opened before the command word is looked at, so "x" and the empty word give
    // -10 here and -999 only once the service is installed. "create" also fails, while "c" and "C"
    // skip that step and get as far as checking the path.
    const Case cases[] = {
        // Every command but the single letter c needs the service.
        {{"e"}, -10, "OpenService [e] failed (No such file or directory)"},
        {{"create", dummy}, -10, "OpenService [create] failed ("},
        {{"a"}, -10, "OpenService [a] failed ("},
        {{"s", "-A"}, -10, "OpenService [s] failed ("},
        {{"t"}, -10, "OpenService [t] failed ("},
        {{"d"}, -10, "OpenService [d] failed ("},
        {{"x"}, -10, "OpenService [x] failed ("},
        {{""}, -10, "OpenService [] failed ("},
        // c without a usable executable.
        {{"c"}, -11, "Create needs the full path of the service executable."},
        {{"C"}, -11, "Create needs the full path of the service executable."},
        {{"c", "KvDummyService"}, -11, "The service executable [KvDummyService] cannot be used (not an absolute path)"},
        {{"c", "/nonexistent/KvDummyService"}, -11, "cannot be used (No such file or directory)"},
        {{"c", kvtest::binDir()}, -11, "cannot be used (not a regular file)"},
    };
    for (const Case& c : cases)
        expectRun(c.args, c.result, c.text);
    // None of the failed create commands may leave a service behind.
    EXPECT_FALSE(openService());
    // The tool's own errors are developer messages: not in the text log.
    EXPECT_EQ(textLogs().find("OpenService ["), std::string::npos);
}

TEST_F(ServiceInstallerToolTest, CreateInstallsTheCanonicalPathOnceAndDeleteRemovesIt)
{
    const std::filesystem::path folder = std::filesystem::path(kvtest::binDir());
    // Doubled separators and "." in the path given.
    const std::string given = "/" + folder.string() + "//./" + "KvDummyService";
    // The path given starts with two slashes and holds "//./", yet it must be stored in the plain
    // form that dummy has.
    expectRun({"c", given, "--no-pause", "-LOGDIR=/tmp/x"}, 0, "Request to CREATE service.");
    pf::ServiceConfig config = installedConfig();
    // The stored command line is the path in quotes, then the arguments, each with a blank behind
    // it. The quotes keep a path with blanks in one piece.
    EXPECT_EQ(config.binaryPath, "\"" + dummy + "\" --no-pause -LOGDIR=/tmp/x ");
    EXPECT_EQ(config.displayName, "Kivora Tracking Service");
    EXPECT_EQ(config.startType, pf::kServiceAutoStart);

    // Installed already: its access rules are applied again.
    expectRun({"c", dummy}, 1);
    // The second create gave no arguments, so an unchanged line proves that the first installation
    // was kept and not overwritten.
    EXPECT_EQ(installedConfig().binaryPath, config.binaryPath);

    struct Case {
        std::vector<std::string> args;
        int result;
        const char* text;
    };
    // The service has never been started at this point. Status and existence commands count only
    // the first letter, in either case, and stopping a stopped service is a success, while pausing
    // it is an error.
    const Case cases[] = {
        {{"e"}, 0, "Checking for the existence of the tracking service..."},
        {{"Exists"}, 0, ""},
        {{"x"}, -999, "Invalid arguments. Use KivoraTrackingServiceInstaller ? to printout the list of valid arguments."},
        {{""}, -999, "Invalid arguments."},
        {{"a"}, 0, "Current State: The service has stopped."},
        {{"A"}, 0, "Service Type: The service runs in its own process."},
        // A control the stopped program cannot take.
        {{"p"}, -1, "ControlService(SERVICE_CONTROL_PAUSE) failed: ("},
        {{"t"}, 0, "Service is already stopped."},
    };
    for (const Case& c : cases)
        expectRun(c.args, c.result, c.text);

    expectRun({"d"}, 0, "Request to DELETE service.");
    EXPECT_FALSE(openService());
    expectRun({"e"}, -10, "OpenService [e] failed");
}

TEST_F(ServiceInstallerToolTest, StartStopPauseResumeAndRestartWithStartParameters)
{
    expectRun({"c", dummy}, 0);
    // "stop" is the start command: only its first letter counts.
    expectRun({"stop", "-A", "-B"}, 0, "Request to START service.");
    EXPECT_EQ(state(), pf::kServiceRunning);
    // The program name first, then the arguments after the command word.
    EXPECT_TRUE(kvtest::waitFor([&] {
        // Polled because the service writes its parameters from its own process, possibly after
        // the start command has returned. This start passes the plain service name first, whereas
        // a restart passes it with ".exe", which tells the two apart in the same log.
        const std::string out = serviceOutput();
        return out.find("arg[1]=KVTrackingService\narg[2]=-A\narg[3]=-B\n") != std::string::npos;
    })) << serviceOutput();
    // A second start is a success with its own message.
    expectRun({"Start"}, 0, "Service is already running.");

    expectRun({"a"}, 0, "Current State: The service is running.");
    expectRun({"p"}, 0, "Request to PAUSE service.");
    EXPECT_EQ(state(), pf::kServicePaused);
    expectRun({"a"}, 0, "Current State: The service is paused.");
    expectRun({"U"}, 0, "Request to RESUME service.");
    EXPECT_EQ(state(), pf::kServiceRunning);
    // Resuming a running service is likewise a success, told apart only by its text.
    expectRun({"u"}, 0, "Service is already running or in process of starting.");

    // Restart: stop, then start with the new arguments; the bare letter
    // leaves the network adapter alone, a number after it toggles it.
    expectRun({"r", "-C"}, 0, "Request to RESTART service [2].");
    EXPECT_EQ(state(), pf::kServiceRunning);
    EXPECT_TRUE(kvtest::waitFor([&] {
        return serviceOutput().find("arg[1]=KVTrackingService.exe\narg[2]=-C\n") != std::string::npos;
    })) << serviceOutput();
    {
        // The bare letter gives a pause of -1, so the adapter step must not appear in the output.
        const ToolRun plain = runTool({"r"});
        EXPECT_EQ(plain.code, 0) << plain.output;
        EXPECT_EQ(plain.output.find("Toggling the state of the RNDIS driver [3]."), std::string::npos);
        // A pause of 0 still toggles the adapter; only the bare letter leaves the step out.
        const ToolRun toggled = runTool({"r0"});
        EXPECT_EQ(toggled.code, 0) << toggled.output;
        EXPECT_NE(toggled.output.find("Toggling the state of the RNDIS driver [3]."), std::string::npos);
        // The whole word reads as 0 and so toggles the adapter, unlike "r", although both ask for
        // a restart.
        const ToolRun word = runTool({"restart"});
        EXPECT_EQ(word.code, 0) << word.output;
        EXPECT_NE(word.output.find("Toggling the state of the RNDIS driver [3]."), std::string::npos);
    }
    EXPECT_EQ(state(), pf::kServiceRunning);

    expectRun({"t"}, 0, "Request to STOP service.");
    EXPECT_EQ(state(), pf::kServiceStopped);
    expectRun({"d"}, 0);
}

TEST_F(ServiceInstallerToolTest, AProgramThatCannotPauseFailsThePauseCommand)
{
    // The switch becomes part of the installed command line, so it applies at the start below
    // without being given again.
    expectRun({"c", dummy, "--no-pause"}, 0);
    expectRun({"s"}, 0);
    expectRun({"p"}, -1, "ControlService(SERVICE_CONTROL_PAUSE) failed: (");
    // A refused pause must leave the service running as before.
    EXPECT_EQ(state(), pf::kServiceRunning);
    expectRun({"a"}, 0, "  The service can be stopped.");
    expectRun({"t"}, 0);
    expectRun({"d"}, 0);
}

TEST_F(ServiceInstallerToolTest, TheTrackingServiceHostRunsPausesAndStops)
{
    // Installs the real host in place of the dummy program, so the tool's commands are tried on
    // the service they are meant for.
    expectRun({"c", program(KV_SERVICE_PROGRAM)}, 0);
    // Start parameters reach the service main; the host gives them no role.
    expectRun({"s", "-A", "-B"}, 0);
    EXPECT_EQ(state(), pf::kServiceRunning);
    expectRun({"a"}, 0, "  The service can be paused and continued.");
    expectRun({"p"}, 0);
    EXPECT_EQ(state(), pf::kServicePaused);
    expectRun({"u"}, 0);
    EXPECT_EQ(state(), pf::kServiceRunning);
    // The service runs again before this restart, so the restart begins from the running state and
    // not from a paused one.
    expectRun({"r"}, 0);
    EXPECT_EQ(state(), pf::kServiceRunning);
    expectRun({"t"}, 0);
    EXPECT_EQ(state(), pf::kServiceStopped);
    expectRun({"d"}, 0);
    EXPECT_FALSE(openService());
}

}  // namespace
