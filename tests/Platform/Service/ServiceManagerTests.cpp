// The service manager with real programs: table, start with parameters,
// controls relayed to the program's handler, status, failures and access.
#include "Platform/Service/Service.h"
#include "Platform/Service/ServiceManagerServer.h"
#include "Platform/Service/ServiceTable.h"
#include "Platform/Service/ServiceWire.h"

#include "TestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kivora::platform;

namespace {

// Path of this test executable, filled in by main before anything else runs. The access test
// starts it again with --client-as, so the change of user happens in a child and the test process
// keeps its root rights.
std::string selfPath;

std::string dummyService() { return std::string(kvtest::binDir()) + "/KvDummyService"; }

// Quotes the program path so that blanks in the build folder stay inside one argument, and puts
// the options after the quotes: options "-x" give "<bin>/KvDummyService" -x. The account stays
// unset for the manager to choose. Automatic start matters to the life test, where a new manager
// must start the service unasked.
ServiceConfig dummyConfig(const std::string& name, const std::string& options = "")
{
    ServiceConfig c;
    c.name = name;
    c.displayName = "Kivora Tracking Service";
    c.serviceType = kServiceOwnProcess;
    c.startType = kServiceAutoStart;
    c.binaryPath = "\"" + dummyService() + "\"" + (options.empty() ? "" : " " + options);
    // None of these tests installs a service of this name, so each start that succeeds also shows
    // that a missing dependency does not block it.
    c.dependencies = {"Dhcp"};
    return c;
}

// A manager for a private folder, running in this process.
class ServiceManagerTest : public ::testing::Test {
protected:
    // GoogleTest skips the test body after a fatal failure in SetUp, so the ASSERT inside
    // startManager is enough to keep a test from running without a manager.
    void SetUp() override { startManager(); }
    void TearDown() override { manager.reset(); }

    // Drops the old manager before making the new one, because two managers cannot serve one
    // folder at once. The folder and its table stay, so services installed earlier in the test are
    // known to the new manager too.
    void startManager(int connectTimeoutMs = 30000)
    {
        manager.reset();
        ServiceManagerServer::Options o;
        o.root = dir.path();
        o.connectTimeoutMs = connectTimeoutMs;
        o.controlTimeoutMs = 10000;
        manager = std::make_unique<ServiceManagerServer>(o);
        ASSERT_TRUE(manager->start()) << std::strerror(errno);
    }

    // Uses EXPECT instead of ASSERT because a fatal assertion can only return from a void
    // function. Callers must therefore check the result for null. The manager object is gone on
    // return, and the service handle goes on working without it.
    std::unique_ptr<Service> install(const ServiceConfig& config)
    {
        auto scm = ServiceManager::open(kManagerAllAccess);
        EXPECT_TRUE(scm) << std::strerror(errno);
        if (!scm)
            return nullptr;
        auto s = scm->createService(config, kServiceAllAccess);
        EXPECT_TRUE(s) << std::strerror(errno);
        return s;
    }

    // Failures on the way are recorded but do not end the caller's test. The handle can be null,
    // or belong to a service that is not running, so callers assert it before use.
    std::unique_ptr<Service> installRunning(const ServiceConfig& config)
    {
        auto s = install(config);
        EXPECT_TRUE(s && s->start({})) << std::strerror(errno);
        EXPECT_TRUE(s && reaches(*s, kServiceRunning));
        return s;
    }

    // A failed query marks the test as failed and still returns the record, so a caller's
    // comparison after it may fail as well.
    ServiceStatusProcess status(Service& s)
    {
        ServiceStatusProcess st;
        EXPECT_TRUE(s.queryStatus(&st)) << std::strerror(errno);
        return st;
    }

    // Polls because a start returns once the program has connected, which can be before it reports
    // that it runs. Each round is a full status query, so a query that fails in between fails the
    // test even if the state is reached later.
    bool reaches(Service& s, uint32_t state)
    {
        return kvtest::waitFor([&] { return status(s).currentState == state; });
    }

    kvtest::TempDir dir;
    // Clients open the manager without naming a folder, so this variable leads them to the right
    // one. It must be declared after dir: members are initialised in order of declaration, and
    // this initialiser calls dir.path().
    kvtest::ScopedEnv rootEnv{"KIVORA_SERVICE_ROOT", dir.path()};
    std::unique_ptr<ServiceManagerServer> manager;
};

TEST(ServiceText, SplitsCommandLinesAndReadsSecurityTexts)
{
    struct Split {
        const char* line;
        std::vector<std::string> parts;
    };
    // Blanks and tabs both separate, and a run of them adds no empty part. Quotes keep blanks and
    // can also make an empty part: prog, two blanks, a, a tab, "b c" and "" give exactly four
    // parts. An empty line gives no parts, not one empty part.
    const Split splits[] = {
        {"\"/opt/kivora/bin/KvTrackingService64\" -A -B",
         {"/opt/kivora/bin/KvTrackingService64", "-A", "-B"}},
        {"\"/path with blanks/prog\"", {"/path with blanks/prog"}},
        {"prog  a\t\"b c\" \"\"", {"prog", "a", "b c", ""}},
        {"", {}},
    };
    for (const auto& c : splits)
        EXPECT_EQ(splitCommandLine(c.line), c.parts) << c.line;

    struct Security {
        const char* text;
        bool ok;
        const char* group;
    };
    // The text root is valid and means no controlling group, while group: with nothing after it is
    // refused instead of being read as the same thing.
    const Security securities[] = {
        {"group:kivora", true, "kivora"}, {"root", true, ""},     {"group:", false, ""},
        {"group:a b", false, ""},         {"everyone", false, ""}, {"", false, ""},
    };
    for (const auto& c : securities) {
        // Starts from a value that no case expects, so the root case passes only if the parser
        // really clears the group.
        ServiceSecurity s{"unchanged"};
        EXPECT_EQ(parseServiceSecurity(c.text, &s), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s.controlGroup, c.group);
        }
    }
}

TEST(ServiceTable, RoundTripsAndRefusesDamagedFiles)
{
    kvtest::TempDir dir;
    std::string path = serviceTablePath(dir.path());
    std::vector<ServiceConfig> table;
    int error = 0;
    ASSERT_TRUE(loadServiceTable(path, &table, &error));  // no file: empty
    EXPECT_TRUE(table.empty());

    table = {dummyConfig("One", "-x"), dummyConfig("Two")};
    table[1].dependencies = {"LanmanServer", "Netman", "PlugPlay", "Dhcp", "hidserv"};
    // An empty group is a setting of its own, which the access test uses to take control away from
    // group members. It has to come back from the file as empty.
    table[1].security.controlGroup = "";
    ASSERT_TRUE(saveServiceTable(path, table, &error));
    std::vector<ServiceConfig> back;
    ASSERT_TRUE(loadServiceTable(path, &back, &error));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].binaryPath, table[0].binaryPath);
    EXPECT_EQ(back[1].dependencies, table[1].dependencies);
    EXPECT_EQ(back[1].security.controlGroup, "");

    // Cuts a valid file near its start, a little later and one byte before its end, then adds one
    // byte too many. Together they show that a table is accepted only when it is complete and
    // nothing follows it.
    std::string whole = kvtest::readFile(path);
    for (size_t cut : {size_t(3), size_t(12), whole.size() - 1}) {
        kvtest::writeFile(path, whole.substr(0, cut));
        EXPECT_FALSE(loadServiceTable(path, &back, &error)) << cut;
        EXPECT_EQ(error, EPROTO);
        // On the first cut, back still holds the two entries loaded above, so this shows that a
        // failed load empties the caller's list and leaves no old entries in it.
        EXPECT_TRUE(back.empty());
    }
    kvtest::writeFile(path, whole + "x");
    EXPECT_FALSE(loadServiceTable(path, &back, &error));
}

// Read low byte first, the first body claims 65535 bytes and holds three, and the second claims 16
// and holds none. The third is too short even for the four-byte number. The explicit sizes are
// needed because a zero byte would otherwise end the literal.
TEST(ServiceWire, ReaderStopsAtTheEndOfWhatArrived)
{
    // A string length larger than the body, a count larger than the body.
    const std::string bodies[] = {std::string("\xff\xff\x00\x00", 4) + "abc",
                                  std::string("\x10\x00\x00\x00", 4), std::string("\x01", 1)};
    for (const auto& body : bodies) {
        wire::Reader in(body);
        std::string s;
        std::vector<std::string> v;
        ServiceConfig c;
        // The reads get separate readers over the same body, so none of them can fail merely
        // because an earlier one had already consumed the bytes.
        EXPECT_FALSE(wire::Reader(body).str(&s));
        EXPECT_FALSE(wire::Reader(body).strings(&v));
        EXPECT_FALSE(in.config(&c));
    }
}

TEST_F(ServiceManagerTest, ServiceGoesThroughItsLifeWithTheProgramsOwnReports)
{
    auto s = install(dummyConfig("KivoraTrackingService", "--stop-delay-ms 100"));
    ASSERT_TRUE(s);
    EXPECT_EQ(status(*s).currentState, kServiceStopped);

    ASSERT_TRUE(s->start({"-A", "-B"})) << std::strerror(errno);
    ASSERT_TRUE(reaches(*s, kServiceRunning));
    ServiceStatusProcess st = status(*s);
    // Compares the whole mask, so the dummy must accept these two groups of controls and no
    // others. The system notices need the option --accept-notices.
    EXPECT_EQ(st.controlsAccepted, kAcceptStop | kAcceptPauseContinue);
    EXPECT_GT(st.processId, 0u);
    EXPECT_EQ(st.serviceType, kServiceOwnProcess);

    // A second start is refused while it runs.
    EXPECT_FALSE(s->start({}));
    EXPECT_EQ(errno, EALREADY);

    // A control returns with the status the program has after handling it, so pause, continue and
    // interrogate can follow each other here without polling in between.
    ASSERT_TRUE(s->control(kControlPause, &st)) << std::strerror(errno);
    EXPECT_EQ(st.currentState, kServicePaused);
    ASSERT_TRUE(s->control(kControlContinue, &st));
    EXPECT_EQ(st.currentState, kServiceRunning);
    ASSERT_TRUE(s->control(kControlInterrogate, &st));
    EXPECT_EQ(st.currentState, kServiceRunning);

    // The stop handler runs the whole stop sequence before it returns.
    ASSERT_TRUE(s->control(kControlStop, &st)) << std::strerror(errno);
    EXPECT_EQ(st.currentState, kServiceStopped);
    // Stopped is what the program reported, and its process may still be on its way out. A process
    // id of zero tells that the manager has seen it end, and only then is the final status read.
    ASSERT_TRUE(kvtest::waitFor([&] { return status(*s).processId == 0; }));
    st = status(*s);
    EXPECT_EQ(st.win32ExitCode, 0u);
    EXPECT_EQ(st.controlsAccepted, 0u);

    // The program received the installed name, then the start parameters.
    std::string out = kvtest::readFile(dir.file("KivoraTrackingService.log"));
    // The parameter -A comes directly after the name, so the option --stop-delay-ms from the
    // installed command line is not among the arguments that the service function gets.
    EXPECT_NE(out.find("arg[0]=KivoraTrackingService\narg[1]=-A\narg[2]=-B\n"), std::string::npos)
        << out;

    // Controls need a running program.
    EXPECT_FALSE(s->control(kControlStop, &st));
    EXPECT_EQ(errno, ESRCH);

    // It can be started again, and the table survives a new manager, which
    // starts the automatic service by itself.
    ASSERT_TRUE(s->start({}));
    ASSERT_TRUE(reaches(*s, kServiceRunning));
    ASSERT_TRUE(s->control(kControlStop, &st));
    // Lets go of the handle before startManager destroys the manager it belongs to.
    s.reset();
    startManager();
    auto scm = ServiceManager::open(kManagerAllAccess);
    ASSERT_TRUE(scm);
    auto again = scm->openService("KivoraTrackingService", kServiceAllAccess);
    ASSERT_TRUE(again);
    // Nothing in the test calls start on the new manager, so reaching this state proves the
    // automatic start from the saved table.
    ASSERT_TRUE(reaches(*again, kServiceRunning));
    ServiceConfig config;
    ASSERT_TRUE(again->queryConfig(&config));
    EXPECT_EQ(config.displayName, "Kivora Tracking Service");
    EXPECT_EQ(config.startType, kServiceAutoStart);
    EXPECT_FALSE(config.account.empty());  // the installing user

    // Removed while running: gone for new opens, still controllable through
    // the open handle until the program ends.
    ASSERT_TRUE(again->remove());
    EXPECT_FALSE(scm->openService("KivoraTrackingService", kServiceAllAccess));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(again->start({}));
    EXPECT_EQ(errno, EIDRM);
    EXPECT_TRUE(again->control(kControlStop, &st));
    ASSERT_TRUE(kvtest::waitFor([&] { return status(*again).processId == 0; }));
    EXPECT_FALSE(again->remove());
    EXPECT_EQ(errno, EIDRM);
}

// The manager's own stop, not a client, ends the service here, and the program's log serves as the
// record of what its handler received.
TEST_F(ServiceManagerTest, SystemNoticesReachTheHandlerAndStopTellsOfTheShutdown)
{
    auto s = installRunning(dummyConfig("Svc", "--accept-notices"));
    ASSERT_TRUE(s);
    ServiceStatusProcess st;
    EXPECT_TRUE(s->notify(kControlSessionChange, 7, 3, &st)) << std::strerror(errno);
    EXPECT_FALSE(s->notify(kControlPowerEvent, 4, 0, &st));  // not asked for
    EXPECT_EQ(errno, EOPNOTSUPP);
    // The process id has to be fetched now, because no manager is left to ask after the stop.
    pid_t pid = pid_t(status(*s).processId);
    manager->stop();
    // Signal 0 sends nothing and only probes for the process. A process that has ended but was not
    // yet waited for would still be found, so a failure here means that it was reaped.
    EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped before stop returned
    std::string out = kvtest::readFile(dir.file("Svc.log"));
    // The log holds the control numbers: 14 is the session change with the event and session
    // passed above, and 5 is the shutdown told by the manager's stop. Number 13, the power event,
    // must be absent, since a refused notice may not reach the handler.
    EXPECT_NE(out.find("control=14 event=7 session=3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("control=5 event=0 session=0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("control=13"), std::string::npos) << out;
}

TEST_F(ServiceManagerTest, ServiceIsFoundByItsInstalledNameOnly)
{
    // The returned handle is dropped at once. The service stays installed, which the refused
    // second creation below depends on.
    ASSERT_TRUE(install(dummyConfig("KivoraTrackingService")));
    auto scm = ServiceManager::open(kManagerAllAccess);
    ASSERT_TRUE(scm);
    EXPECT_FALSE(scm->openService("Kivora Tracking Service", kServiceAllAccess));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(scm->createService(dummyConfig("KivoraTrackingService"), kServiceAllAccess));
    EXPECT_EQ(errno, EEXIST);
    // Service names also turn up in file names, as in the Svc.log of other tests. A name that
    // climbs out of the folder is refused as invalid.
    ServiceConfig bad = dummyConfig("../escape");
    EXPECT_FALSE(scm->createService(bad, kServiceAllAccess));
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(ServiceManagerTest, ControlsTheProgramDoesNotAcceptAreRefused)
{
    auto s = installRunning(dummyConfig("Svc", "--no-pause"));
    ASSERT_TRUE(s);
    ServiceStatusProcess st;
    // The refusals differ by cause: a known control that this program does not take gives
    // EOPNOTSUPP, while a number that is no control at all gives EINVAL.
    EXPECT_FALSE(s->control(kControlPause, &st));
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(st.currentState, kServiceRunning);  // the status comes back with the refusal
    EXPECT_FALSE(s->control(kControlShutdown, &st));  // a notice it did not ask for
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_FALSE(s->control(42, &st));  // neither a control nor user-defined
    EXPECT_EQ(errno, EINVAL);
    // The stop comes last to show that the refusals before it left the service controllable.
    EXPECT_TRUE(s->control(kControlStop, &st));
}

TEST_F(ServiceManagerTest, ProgramsThatFailAreReportedStopped)
{
    struct Case {
        const char* name;
        std::string binaryPath;
        int startError;  // 0: starts, then fails later
    };
    // The first two cases must fail in the start call itself: ENOENT for a program that does not
    // exist, ECONNABORTED for one that runs without a dispatcher. A program that stays alive
    // without connecting gets ETIMEDOUT instead, in a test further down. The last case starts
    // normally and dies on a later control.
    const Case cases[] = {
        {"Missing", "\"/nonexistent/prog\"", ENOENT},
        {"NoDispatcher", "\"" + dummyService() + "\" --no-dispatcher", ECONNABORTED},
        {"Crashes", "\"" + dummyService() + "\" --crash-on-pause", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceConfig config = dummyConfig(c.name);
        config.binaryPath = c.binaryPath;
        auto s = install(config);
        ASSERT_TRUE(s);
        if (c.startError) {
            EXPECT_FALSE(s->start({}));
            EXPECT_EQ(errno, c.startError);
            EXPECT_EQ(status(*s).currentState, kServiceStopped);
            continue;
        }
        ASSERT_TRUE(s->start({}));
        ASSERT_TRUE(reaches(*s, kServiceRunning));
        ServiceStatusProcess st;
        // The result is ignored on purpose, since the program may die before any answer is sent.
        // What counts is the status after its end.
        s->control(kControlPause, &st);  // the program dies inside its handler
        ASSERT_TRUE(kvtest::waitFor([&] { return status(*s).processId == 0; }));
        st = status(*s);
        EXPECT_EQ(st.currentState, kServiceStopped);
        // The manager supplies this exit code in place of a report that the program could no
        // longer make.
        EXPECT_EQ(st.win32ExitCode, kExitProcessAborted);
    }
}

TEST_F(ServiceManagerTest, ProgramThatBreaksTheProtocolIsEnded)
{
    auto s = install(dummyConfig("Garbage", "--send-garbage"));
    ASSERT_TRUE(s);
    s->start({});  // it may be ended before or after its hello counts
    ASSERT_TRUE(kvtest::waitFor([&] { return status(*s).processId == 0; }));
    EXPECT_EQ(status(*s).currentState, kServiceStopped);
    // A program ended for breaking the protocol is reported with the same exit code as one that
    // crashed by itself.
    EXPECT_EQ(status(*s).win32ExitCode, kExitProcessAborted);
}

TEST_F(ServiceManagerTest, ProgramThatNeverConnectsTimesOut)
{
    // Replaces the fixture's manager by one with a limit of 300 ms. With the usual 30000 ms the
    // start could wait as long as the sleep itself lasts.
    startManager(300);
    ServiceConfig config = dummyConfig("Sleeper");
    config.binaryPath = "/bin/sleep 30";
    auto s = install(config);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->start({}));
    EXPECT_EQ(errno, ETIMEDOUT);
    ASSERT_TRUE(kvtest::waitFor([&] { return status(*s).processId == 0; }));
    EXPECT_EQ(status(*s).currentState, kServiceStopped);
}

TEST_F(ServiceManagerTest, ProgramRunsAsTheServiceAccount)
{
    // Only root can start programs under another account, so without these conditions the test is
    // skipped instead of failed.
    if (geteuid() != 0 || !getpwnam("nobody"))
        KV_SKIP_ABSENT("root and the nobody user");
    // A folder the program can write as either user.
    char pattern[] = "/tmp/kvsvc-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string folder = pattern;
    // The folder made by mkdtemp is open to its owner alone, and the shell runs as another user
    // who has to create its file there.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    struct Case {
        const char* name;
        std::string account;  // empty: the default account chosen at creation
        uid_t uid;
    };
    const uid_t nobody = getpwnam("nobody")->pw_uid;
    const passwd* fallback = getpwnam(defaultServiceAccount().c_str());
    ASSERT_TRUE(fallback) << "the default account is a user of this machine";
    const Case cases[] = {
        {"Nobody", "nobody", nobody},
        {"Default", "", fallback->pw_uid},
    };
    // No program will report to the manager in this test, so a shorter limit bounds each start.
    startManager(2000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder + "/" + c.name;
        ServiceConfig config = dummyConfig(c.name);
        // The inner quotes keep the whole script in one argument, so the command splits into
        // /bin/sh, -c and the id command with its redirection.
        config.binaryPath = "/bin/sh -c \"id -u > " + out + "\"";
        config.account = c.account;
        auto s = install(config);
        ASSERT_TRUE(s);
        (void)s->start({});  // the shell never reports to the manager
        // Waits for the line end instead of the file, because the shell creates the file empty
        // before id writes into it.
        ASSERT_TRUE(kvtest::waitFor([&] { return kvtest::readFile(out).find('\n') != std::string::npos; }));
        EXPECT_EQ(kvtest::readFile(out), std::to_string(c.uid) + "\n");
    }
    std::filesystem::remove_all(folder);
}

TEST_F(ServiceManagerTest, GarbageOnTheSocketIsRefusedAndTheManagerServesOn)
{
    const std::string garbage[] = {
        std::string("\xff\xff\xff\xff\x01\x00\x00\x00", 8),  // length far too large
        std::string("\x08\x00\x00\x00\x02\x00\x00\x00\xff\xff", 10),  // open with a cut name
        std::string("\x04\x00\x00\x00\x63\x00\x00\x00", 8),  // unknown type
    };
    for (const auto& g : garbage) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = dir.file("manager.sock");
        std::strcpy(a.sun_path, path.c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The write side is closed right after the bytes are sent, so the manager sees the end of
        // a cut message and does not wait for the rest.
        ASSERT_TRUE(wire::send(fd, g));
        ::shutdown(fd, SHUT_WR);
        uint32_t type = 0;
        std::string body;
        // Either a refusing reply or the end of the connection, never a hang.
        while (wire::receive(fd, &type, &body, 5000)) {
        }
        // The loop ends when a receive fails, and errno tells why. A timeout would mean that the
        // manager kept the connection open for 5 seconds without a word. It is checked before
        // close, which could overwrite it.
        EXPECT_NE(errno, ETIMEDOUT);
        ::close(fd);
    }
    // An ordinary client must still get through after all the bad connections.
    EXPECT_TRUE(ServiceManager::open(kManagerAllAccess));
}

TEST(ServiceManagerProgram, ServesItsFolderUntilTerminatedAndRefusesASecondManager)
{
    kvtest::TempDir dir;
    kvtest::ScopedEnv root("KIVORA_SERVICE_ROOT", dir.path());
    std::string program = std::string(kvtest::binDir()) + "/KvServiceManager";
    // Gets no folder on its command line and finds it through the variable set above, which the
    // child inherits. The second manager below names the same folder with --root, so both ways are
    // covered.
    kvtest::Child manager(program, {});
    // Until the child listens, opening fails, so the first success marks it as ready.
    ASSERT_TRUE(kvtest::waitFor([] { return bool(ServiceManager::open(kManagerAllAccess)); }));
    {
        auto scm = ServiceManager::open(kManagerAllAccess);
        ASSERT_TRUE(scm);
        auto s = scm->createService(dummyConfig("Svc"), kServiceAllAccess);
        ASSERT_TRUE(s && s->start({}));
    }
    // The start returns once the program has connected; its service
    // function prints its arguments to its log after that.
    EXPECT_TRUE(kvtest::waitFor(
        [&] { return kvtest::readFile(dir.file("Svc.log")).find("arg[0]=Svc") != std::string::npos; }));
    kvtest::Child second(program, {"--root", dir.path()});
    // Exit codes tell the failures apart: 1 when the folder is already served, 2 for an option the
    // program does not know.
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.output().find("Address already in use"), std::string::npos) << second.output();
    kvtest::Child bad(program, {"--bogus"});
    EXPECT_EQ(bad.wait(), 2);

    // An exit code of 0 after SIGTERM shows an orderly end, after which the folder has no manager
    // to open.
    manager.kill(SIGTERM);
    EXPECT_EQ(manager.wait(), 0);
    EXPECT_FALSE(ServiceManager::open(kManagerAllAccess));
}

TEST(ServiceDispatcher, FailsAtOnceOutsideTheManager)
{
    kvtest::ScopedEnv noChannel("KIVORA_SERVICE_FD", std::nullopt);
    EXPECT_FALSE(startServiceDispatcher([](int, char**) {}));
    EXPECT_EQ(errno, ENOTCONN);
    EXPECT_EQ(registerServiceControlHandler("x", [](uint32_t, uint32_t, void*, void*) -> uint32_t {
                  return 0;
              }, nullptr),
              nullptr);
    // A number with other characters after it must be refused, not read as descriptor 12.
    kvtest::ScopedEnv badChannel("KIVORA_SERVICE_FD", std::string("12x"));
    EXPECT_FALSE(startServiceDispatcher([](int, char**) {}));
}

TEST(ServiceManager, NoManagerMeansNoConnection)
{
    kvtest::TempDir dir;
    kvtest::ScopedEnv root("KIVORA_SERVICE_ROOT", dir.path());
    EXPECT_FALSE(ServiceManager::open(kManagerAllAccess));
    // Both errors are right: ENOENT when there is no socket file, ECONNREFUSED when there is one
    // that nobody listens on.
    EXPECT_TRUE(errno == ENOENT || errno == ECONNREFUSED) << std::strerror(errno);
}

// ---- Access: a child switches to another user and tries one operation ----

int runClientAs(int argc, char** argv)
{
    // --client-as UID GID GROUP|- OPERATION SERVICE
    uid_t uid = uid_t(std::atoi(argv[2]));
    gid_t gid = gid_t(std::atoi(argv[3]));
    std::string group = argv[4], op = argv[5], name = argv[6];
    std::vector<gid_t> groups;
    if (group != "-")
        groups.push_back(getgrnam(group.c_str())->gr_gid);
    // The order matters: setgroups and setgid need root rights, which setuid gives up for good.
    // For a group of "-" the empty list also drops the groups inherited from root. Exit code 100
    // keeps a failed switch apart from a refused operation, which ends with 1.
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
        return 100;
    (void)argc;
    errno = 0;
    bool ok = false;
    if (op == "open-manager") {
        ok = bool(ServiceManager::open(kManagerConnect | kManagerEnumerateService | kReadControl));
    } else if (op == "create") {
        auto scm = ServiceManager::open(kManagerAllAccess);
        ok = scm && scm->createService(dummyConfig("Another"), kServiceAllAccess);
    } else {
        auto scm = ServiceManager::open(0x20005);
        // Query, start, stop and notify open the service with the same mask. As a group member's
        // query succeeds with it, the refusal expected for notify comes from the call itself and
        // not from the open.
        auto s = scm ? scm->openService(name, op == "delete" ? kServiceAllAccess : 0x201FD)
                     : nullptr;
        ServiceStatusProcess st;
        if (s && op == "query")
            ok = s->queryStatus(&st);
        else if (s && op == "start")
            ok = s->start({});
        else if (s && op == "stop") {
            // The start was made by an earlier child, which may have ended before the program
            // reported that it runs. Stopping only then keeps the result independent of timing.
            kvtest::waitFor([&] { return s->queryStatus(&st) && st.currentState == kServiceRunning; });
            ok = s->control(kControlStop, &st);
        }
        else if (s && op == "delete")
            ok = s->remove();
        else if (s && op == "notify")
            ok = s->notify(kControlSessionChange, 1, 1, &st);
    }
    // The parent looks for this text in the child's output, so the wording has to match its table
    // of results.
    std::printf("%s\n", ok ? "ok" : std::strerror(errno));
    return ok ? 0 : 1;
}

TEST(ServiceAccess, RootControlsAllMembersControlOthersAreRefused)
{
    if (geteuid() != 0 || !getgrnam("kivora") || !getpwnam("nobody"))
        KV_SKIP_ABSENT("root, the kivora group and the nobody user");
    // A folder the other user can reach (the test's own folders are private).
    char pattern[] = "/tmp/kvsvc-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    std::string root = pattern;
    // Others may enter the folder and reach the manager, but cannot write to it.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    kvtest::ScopedEnv rootEnv("KIVORA_SERVICE_ROOT", root);
    {
        ServiceManagerServer::Options o;
        o.root = root;
        ServiceManagerServer manager(o);
        ASSERT_TRUE(manager.start());
        auto scm = ServiceManager::open(kManagerAllAccess);
        ASSERT_TRUE(scm);
        ServiceConfig config = dummyConfig("Svc");
        config.account = "root";  // the test's dummy must read the build folder
        ASSERT_TRUE(scm->createService(config, kServiceAllAccess));

        passwd* nobody = getpwnam("nobody");
        struct Case {
            const char* group;
            const char* op;
            const char* result;
        };
        // The rows share one service, so their order counts: start has to come before stop, and
        // the refused delete must leave Svc in place for the rows after it.
        const Case cases[] = {
            {"-", "open-manager", "Permission denied"},
            {"-", "query", "Permission denied"},
            {"kivora", "open-manager", "ok"},
            {"kivora", "query", "ok"},
            {"kivora", "start", "ok"},
            {"kivora", "stop", "ok"},
            {"kivora", "delete", "Permission denied"},
            {"kivora", "notify", "Permission denied"},
            {"kivora", "create", "Permission denied"},
        };
        for (const auto& c : cases) {
            // Each row needs its own process, since a process that has given up root cannot return
            // to it for the next row.
            kvtest::Child child(selfPath, {"--client-as", std::to_string(nobody->pw_uid),
                                           std::to_string(nobody->pw_gid), c.group, c.op, "Svc"});
            EXPECT_GE(child.wait(), 0);
            std::string out = child.output();
            EXPECT_NE(out.find(c.result), std::string::npos)
                << c.group << " " << c.op << ": " << out;
        }
        // A group changed by root takes effect at once.
        auto s = scm->openService("Svc", kServiceAllAccess);
        // The same query by the same user was allowed above. Only the group has changed, and the
        // manager was not restarted.
        ASSERT_TRUE(s && s->setSecurity(ServiceSecurity{""}));
        kvtest::Child child(selfPath, {"--client-as", std::to_string(nobody->pw_uid),
                                       std::to_string(nobody->pw_gid), "kivora", "query", "Svc"});
        child.wait();
        EXPECT_NE(child.output().find("Permission denied"), std::string::npos);
    }
    std::filesystem::remove_all(root);
}

}  // namespace

int main(int argc, char** argv)
{
    // Resolved through /proc, so the path is right whatever argv[0] holds and whatever the working
    // directory is.
    selfPath = std::filesystem::read_symlink("/proc/self/exe").string();
    // Seven arguments are the program name, --client-as and its five values. The check stands
    // before GoogleTest starts, so that the child performs one operation and runs no tests.
    if (argc == 7 && std::string(argv[1]) == "--client-as")
        return runClientAs(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
