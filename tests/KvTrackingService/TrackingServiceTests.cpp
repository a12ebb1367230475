// The tracking service host under a private service manager: console start,
// the reported status, pause and continue, stop, a second server instance,
// a restart whose stop outlasts the wait hint, and a suspend that stops it.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "ClientTestSupport.h"
#include "KvServerBase/VexalServer.h"
#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/KivoraTrackingServiceInstaller.h"
#include "Platform/Kernel/NamedObjects.h"
#include "Platform/Power/PowerEvents.h"
#include "Platform/Service/Service.h"
#include "TestSupport.h"

namespace pf = kivora::platform;
using Installer = mvr::KivoraTrackingServiceInstaller;

namespace {

// The programs these tests start are looked up in the test binary folder, so they must be built
// into it.
std::string program(const char* name) { return std::string(kvtest::binDir()) + "/" + name; }

// Every text log line written under the log folder so far.
std::string textLogs()
{
    std::string all;
    const char* root = std::getenv("KIVORA_LOG_DIRECTORY");
    // An unset variable or a folder not made yet gives empty text instead of an error, so callers
    // can poll before the first line is logged.
    if (!root || !std::filesystem::exists(root))
        return all;
    // The files are joined in whatever order the folder walk yields, so callers may search for
    // single lines but must not rely on the order of lines from different files.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".txt")
            all += kvtest::readFile(entry.path().string());
    }
    return all;
}

// Each test gets its own root folder, manager process and handles. A test first calls install,
// then drives the service through Installer or through the service handle, and reads the result
// with status, reaches or the logs.
class TrackingServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The wait timing belongs to the Installer class and not to an object, so it would carry
        // over into later tests if TearDown did not put the default back.
        Installer::setWaitTiming({20, 200});
        manager = std::make_unique<kvtest::Child>(program("KvServiceManager"), std::vector<std::string>{"--root", dir.path()});
        // The manager starts in its own process; its socket file shows that it has come up.
        // Without this wait the first Installer call could run too early.
        ASSERT_TRUE(kvtest::waitFor([&] { return std::filesystem::exists(dir.file("manager.sock")); }))
            << manager->output();
    }
    void TearDown() override
    {
        // The service handle goes first, then the manager handle, and only then is the manager
        // process ended, so both are released while the manager they belong to still runs.
        service.reset();
        scm.reset();
        if (manager) {
            manager->kill(SIGTERM);
            manager->wait();
        }
        Installer::setWaitTiming({});
    }
    void install(const char* name)
    {
        // The first Initialize succeeds with no service installed and supplies the manager handle
        // that Create needs. The second one is needed to open the service that Create has just
        // added.
        ASSERT_EQ(Installer::Initialize(scm, service, nullptr), 0);
        ASSERT_EQ(Installer::Create(scm.get(), nullptr, program(name).c_str(), ""), 0);
        ASSERT_EQ(Installer::Initialize(scm, service, nullptr), 0);
        ASSERT_TRUE(service);
    }
    pf::ServiceStatusProcess status()
    {
        // A failed query is recorded with EXPECT because ASSERT cannot be used in a function that
        // returns a value; the caller then gets the status as it was initialised.
        pf::ServiceStatusProcess s;
        EXPECT_TRUE(service->queryStatus(&s));
        return s;
    }
    bool reaches(uint32_t state)
    {
        // Polls for up to 40 s and returns false if the state never shows. Each round goes through
        // status, so a query that fails while waiting also fails the test.
        return kvtest::waitFor([&] { return status().currentState == state; }, std::chrono::seconds(40));
    }
    std::string serviceOutput() { return kvtest::readFile(dir.file(std::string(mvr::kTrackingServiceName) + ".log")); }

    // The folder must be declared before the two environment members, whose initialisers use its
    // path, and it is destroyed after them and after the manager.
    kvtest::TempDir dir;
    kvtest::ScopedEnv rootEnv{"KIVORA_SERVICE_ROOT", dir.path()};
    kvtest::ScopedEnv powerEnv{"KIVORA_POWER_SOCKET", dir.file("power.sock")};
    std::unique_ptr<kvtest::Child> manager;
    mvr::ScManagerHandle scm;
    mvr::ScServiceHandle service;
};

TEST(TrackingServiceConsoleTest, StartedFromAConsoleItExitsWithZeroAndRunsNoServer)
{
    kvtest::Child child(program(KV_SERVICE_PROGRAM), {});
    EXPECT_EQ(child.wait(), 0) << child.output();
    // The search covers the whole log folder, so it holds only while no start of a service has
    // been logged there before; this test stands first for that reason.
    EXPECT_EQ(textLogs().find("Started"), std::string::npos);
}

TEST_F(TrackingServiceTest, RunsPausesContinuesAndStopsWithItsStatus)
{
    install(KV_SERVICE_PROGRAM);
    ASSERT_EQ(Installer::Start(scm.get(), service.get(), 0, nullptr), 0) << serviceOutput();
    pf::ServiceStatusProcess s = status();
    EXPECT_EQ(s.currentState, pf::kServiceRunning);
    EXPECT_EQ(s.serviceType, 0x30u);
    EXPECT_EQ(s.controlsAccepted, 0x1FFu);
    EXPECT_EQ(s.waitHint, 5000u);
    EXPECT_EQ(s.win32ExitCode, 0u);

    // The service's server is the one instance of the machine.
    EXPECT_THROW(
        {
            struct Second : mvr::VexalServer {
                // The exception has to leave this constructor as a const char*; EXPECT_THROW does
                // not accept another type. The service started above is still running, which makes
                // this process the second one.
                Second() : VexalServer(nullptr, 0, nullptr, nullptr, "VexalIpc", "", 7772, false, {}) {}
                void shutdownHook() override {}
            } second;
        },
        const char*);

    // The state is read once after each Installer command, without polling, so these calls must
    // not return 0 before the service has reached the state asked for.
    ASSERT_EQ(Installer::Pause(scm.get(), service.get()), 0);
    EXPECT_EQ(status().currentState, pf::kServicePaused);
    ASSERT_EQ(Installer::Resume(scm.get(), service.get()), 0);
    EXPECT_EQ(status().currentState, pf::kServiceRunning);
    // Continue on a running service changes nothing.
    pf::ServiceStatusProcess after;
    // Sent through the handle instead of Installer::Resume, the control only has to be accepted,
    // so the state is polled afterwards.
    ASSERT_TRUE(service->control(pf::kControlContinue, &after));
    EXPECT_TRUE(reaches(pf::kServiceRunning));

    ASSERT_EQ(Installer::Stop(scm.get(), service.get()), 0);
    EXPECT_EQ(status().currentState, pf::kServiceStopped);
    EXPECT_EQ(status().win32ExitCode, 0u);
    const std::string logs = textLogs();
    for (const char* line : {"Started", "Stopping", "Shutdown Complete"})
        EXPECT_NE(logs.find(line), std::string::npos) << line;
}

// Asks for the client's ping state; true when the answer came in time.
bool pingStateAnswered(clients::TestClient& client, uint32_t clientId, std::chrono::milliseconds limit)
{
    // Each call takes a new number, starting at 101, and accepts only the reply that carries it. A
    // late reply to an earlier request therefore counts as no answer.
    static uint32_t sequence = 100;
    if (!client.sendSimple(mvr::C2S_GET_PING_ENABLE, clientId, nullptr, 0, ++sequence))
        return false;
    auto reply = client.nextWithId(mvr::S2C_PING_ENABLE_STATE, limit);
    return reply && reply->sequenceNumber == sequence;
}

TEST_F(TrackingServiceTest, AnswersClientsExceptWhilePausedAndKeepsRunningWhenTheLastLeaves)
{
    install(KV_SERVICE_PROGRAM);
    ASSERT_EQ(Installer::Start(scm.get(), service.get(), 0, nullptr), 0) << serviceOutput();
    std::unique_ptr<clients::TestClient> client;
    // A client that failed to connect is dropped and a new one made for each try, as the service
    // can report running before a connection succeeds.
    ASSERT_TRUE(kvtest::waitFor([&] {
        client = std::make_unique<clients::TestClient>();
        return client->connected();
    }));
    auto ack = clients::registerClient(*client, "servicetest_S2CMailbox");
    ASSERT_TRUE(ack);
    const uint32_t id = static_cast<uint32_t>(ack->clientId);
    // This client does not answer pings; it asks not to be pinged.
    const int32_t off = 0;
    ASSERT_TRUE(client->sendSimple(mvr::C2S_SET_PING_ENABLE, id, &off, sizeof off));
    // Shows that requests are answered before the pause; without it the time-out below would prove
    // nothing.
    EXPECT_TRUE(pingStateAnswered(*client, id, std::chrono::seconds(5)));

    ASSERT_EQ(Installer::Pause(scm.get(), service.get()), 0);
    // The event loop waits at its gate: the request times out...
    EXPECT_FALSE(pingStateAnswered(*client, id, std::chrono::milliseconds(1500)));
    ASSERT_EQ(Installer::Resume(scm.get(), service.get()), 0);
    // ...and is answered once the service continues, as later ones are.
    EXPECT_TRUE(client->nextWithId(mvr::S2C_PING_ENABLE_STATE, std::chrono::seconds(5)));
    // The line above has taken the late reply to the paused request. Left in the queue, it would
    // be read here first and fail the comparison of sequence numbers.
    EXPECT_TRUE(pingStateAnswered(*client, id, std::chrono::seconds(5)));

    // A suspend while the client is connected is refused...
    ASSERT_TRUE(pf::sendPowerCommand(pf::defaultPowerControlPath(), "suspend"));
    EXPECT_TRUE(kvtest::waitFor([] {
        return textLogs().find("Client (servicetest_S2CMailbox) still connected, can't shutdown") != std::string::npos;
    }));
    // ...and the last client leaving does not stop the service.
    client->close();
    // Waiting for this line first makes the state check below look at a service that has already
    // noticed the client leaving.
    EXPECT_TRUE(kvtest::waitFor([] { return textLogs().find("All clients disconnected...") != std::string::npos; }));
    EXPECT_EQ(status().currentState, pf::kServiceRunning);
    ASSERT_EQ(Installer::Stop(scm.get(), service.get()), 0);
}

TEST_F(TrackingServiceTest, SecondInstanceStopsAtStartUpWithAnErrorCode)
{
    // Another server of the machine holds the single-instance mutex.
    auto other = pf::Mutex::create(mvr::kServerInstanceMutexName);
    ASSERT_TRUE(other);
    install(KV_SERVICE_PROGRAM);
    pf::ServiceStatusProcess s;
    // The start request only has to be accepted; the failure shows later, in the stopped state and
    // the exit code, which is -1 as an unsigned 32-bit value.
    ASSERT_TRUE(service->start({}));
    ASSERT_TRUE(reaches(pf::kServiceStopped));
    EXPECT_EQ(status().win32ExitCode, 0xFFFFFFFFu);
    EXPECT_TRUE(kvtest::waitFor([] { return textLogs().find("Failed start up") != std::string::npos; }));
}

TEST_F(TrackingServiceTest, RestartSucceedsAlthoughTheStopOutlastsTheWaitHint)
{
    install("KvTrackingServiceSlowStop");
    ASSERT_EQ(Installer::Start(scm.get(), service.get(), 0, nullptr), 0) << serviceOutput();
    const pf::ServiceStatusProcess before = status();
    ASSERT_EQ(Installer::Restart(scm.get(), service.get(), 0, nullptr, -1), 0) << serviceOutput();
    const pf::ServiceStatusProcess after = status();
    EXPECT_EQ(after.currentState, pf::kServiceRunning);
    // A new process id proves that the old process was replaced, since a service that had never
    // stopped would also report running.
    EXPECT_NE(after.processId, before.processId);
    ASSERT_EQ(Installer::Stop(scm.get(), service.get()), 0);
}

TEST_F(TrackingServiceTest, SuspendWithoutClientsStopsTheService)
{
    struct Case {
        const char* how;
        bool throughManager;
    };
    const Case cases[] = {{"power event control", true}, {"power control socket", false}};
    install(KV_SERVICE_PROGRAM);
    // The second round starts the service again after the first suspend stopped it, so it also
    // shows that such a stop leaves the service startable.
    for (const Case& c : cases) {
        ASSERT_EQ(Installer::Start(scm.get(), service.get(), 0, nullptr), 0) << c.how << serviceOutput();
        if (c.throughManager) {
            pf::ServiceStatusProcess s;
            ASSERT_TRUE(service->notify(pf::kControlPowerEvent, pf::kPowerSuspend, 0, &s)) << std::strerror(errno);
        } else {
            // The command is repeated until it is delivered, whereas the control through the
            // manager above must succeed at the first try.
            ASSERT_TRUE(kvtest::waitFor([] { return pf::sendPowerCommand(pf::defaultPowerControlPath(), "suspend"); }))
                << c.how;
        }
        EXPECT_TRUE(reaches(pf::kServiceStopped)) << c.how;
        EXPECT_EQ(status().win32ExitCode, 0u) << c.how;
    }
}

}  // namespace
