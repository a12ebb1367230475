// The client core against the scripted fake server: options, start-up with
// its mutex, registration, monitors, reconnect after the server went away,
// teardown during a reconnect.
#include "KvClientBase/VexalClient.h"

#include "FakeServer.h"
#include "Platform/Environment/Environment.h"
#include "Platform/Kernel/NamedObjects.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using namespace mvr;
using clienttest::FakeServer;
using clienttest::LogCapture;

// Reports that no service is installed, which sends the client to the direct launch of the
// program. It also keeps the tests independent of any service on the machine they run on.
class NoService : public ServerServiceControl {
public:
    bool exists(const char*) override { return false; }
    void version(VersionEntry& entry, const char*) override { entry = VersionEntry{}; }
    int restart(int, const std::vector<std::string>&, const char*) override { return -1; }
};

// Times short enough for tests but in a workable order: the ping-enabled period of 100 is below
// the silence limit of 400, so the state of pinging is looked at several times before silence
// counts. Tests change single fields of the result where they need other values.
VexalClientTiming fastTiming()
{
    VexalClientTiming timing;
    timing.startupMutexWaitMs = 2000;
    timing.startupRetryPauseMs = 10;
    timing.startupEventWaitMs = 200;
    timing.pollPeriodMs = 20;
    timing.pingSilenceMs = 400;
    timing.pingEnabledPeriodMs = 100;
    return timing;
}

std::unique_ptr<VexalClient> makeClient(const VexalClientTiming& timing = fastTiming(), const std::string& options = "")
{
    return std::make_unique<VexalClient>("ClientTest", "", "/tmp/client.kvl", "client", options,
                                         "KVTrackingServer.exe", "VexalIpc", false, timing,
                                         std::make_shared<NoService>());
}

// The version checks apply to a successful start only, while text is handed back in both cases.
// The values 4, 3 and 38822 are the client's own version, which the log prints as 4.3.0.38822.
bool start(VexalClient& client, std::string& text)
{
    VersionEntry server{};
    VersionEntry version{};
    const bool ok = client.Start(server, version, text);
    if (!ok)
        return false;
    EXPECT_EQ(version.major, 4u);
    EXPECT_EQ(version.minor, 3u);
    EXPECT_EQ(version.revision, 38822u);
    return ok;
}

// True only if the request was answered and the payload still carries the token, so it tests the
// whole way to the server and back rather than just the client's state.
bool clientCountRequest(VexalClient& client, uint32_t token)
{
    auto m = std::make_unique<IpcMessage>();
    m->clear();
    m->messageId = C2S_GET_CLIENT_COUNT;
    std::memcpy(m->payload, &token, sizeof token);
    if (!client.sendIpcMessageWait(*m, 1000))
        return false;
    uint32_t echoed = 0;
    std::memcpy(&echoed, m->payload, sizeof echoed);
    return echoed == token;
}

TEST(ClientOptions, OptionStringTable)
{
    struct Case {
        const char* options;
        const char* host;
        const char* stackWalk;  // null: left unset
    };
    // Option names match in any case and the last of two equal options wins. "1" and "true" give
    // TRUE, any other value shown gives FALSE. An unknown option is skipped, and a word without
    // the leading dash is no option, so the host stays at its default.
    const Case cases[] = {
        {"", "127.0.0.1", nullptr},
        {"-server=127.0.0.2 -StackWalk=1", "127.0.0.2", "TRUE"},
        {"-STACKWALK=true", "127.0.0.1", "TRUE"},
        {"-STACKWALK=yes", "127.0.0.1", "FALSE"},
        {"-SERVER=127.0.0.3 -SERVER=127.0.0.4", "127.0.0.4", nullptr},
        {"-SERVER=127.0.0.5  -unknown=1", "127.0.0.5", nullptr},
        {"SERVER=127.0.0.6", "127.0.0.1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // The constructor of the client writes this variable into the process environment.
        // Removing it for each case keeps the value of one case from showing up in the next.
        kvtest::ScopedEnv env("KIVORA_VEXAL_STACKWALKER_ENABLED", std::nullopt);
        auto client = makeClient(fastTiming(), c.options);
        EXPECT_EQ(client->getServerHost(), c.host);
        const std::optional<std::string> value = kivora::platform::getEnv("KIVORA_VEXAL_STACKWALKER_ENABLED");
        // The null case needs its own branch, because comparing a string with a null pointer is
        // undefined.
        if (c.stackWalk)
            EXPECT_EQ(value, c.stackWalk);
        else
            EXPECT_EQ(value, std::nullopt);
    }
}

TEST(ClientStart, RegistersWithARunningServerAndPollsItReady)
{
    LogCapture log;
    FakeServer server;
    ASSERT_TRUE(server.start());
    auto client = makeClient();
    std::string text;
    ASSERT_TRUE(start(*client, text)) << text;
    // Nothing follows the colon because the server sent no message with its acceptance; a refusal
    // puts its reason there.
    EXPECT_EQ(text, "Registration with server \\\\127.0.0.1\\VexalIpc succeeded: ");
    EXPECT_EQ(client->getSenderId(), server.lastClientId());
    EXPECT_TRUE(log.contains("ClientTest: Version = svn-38822-build-28"));
    EXPECT_TRUE(log.contains("Starting VexalClient (64bit) in Local Server mode"));
    // The server was already running, so the client must not have taken the path that launches a
    // program.
    EXPECT_FALSE(log.contains("Can't connect"));
    // Start returns once the client is registered. Readiness and the ping check follow from the
    // client's monitors, so both have to be waited for.
    ASSERT_TRUE(kvtest::waitFor([&] { return client->isServerReady(); }));
    ASSERT_TRUE(kvtest::waitFor([&] { return client->isPingCheckMonitorRunning(); }));
    EXPECT_TRUE(clientCountRequest(*client, 7));

    ClientConnectionStatistics statistics;
    EXPECT_TRUE(client->getConnectionStatistics(statistics));

    client.reset();  // unregisters
    // Either sign will do: the server counted the unregister message, or it has no client left.
    ASSERT_TRUE(kvtest::waitFor([&] { return server.count(C2S_UNREGISTER) == 1 || server.clientCount() == 0; }));
}

TEST(ClientStart, ServerWhoseStylusIsNotReadyCountsAsReady)
{
    FakeServer server;
    // The flags stand in the order the warning prints them: Stats, Fenna, Tracking, Version. Here
    // the second one is 0 and the server still counts as ready, whereas a 0 in the third holds
    // readiness back.
    server.setReady({1, 0, 1, 1});
    ASSERT_TRUE(server.start());
    auto client = makeClient();
    std::string text;
    ASSERT_TRUE(start(*client, text));
    ASSERT_TRUE(kvtest::waitFor([&] { return client->isServerReady(); }));
}

TEST(ClientStart, RefusedRegistrationFailsTheStart)
{
    LogCapture log;
    FakeServer::Options options;
    options.refuse = true;
    FakeServer server(options);
    ASSERT_TRUE(server.start());
    auto client = makeClient();
    std::string text;
    EXPECT_FALSE(start(*client, text));
    // The server was reached and gave a reason, so the text differs from the "Couldn't connect" of
    // a missing server and ends with the server's own words.
    EXPECT_EQ(text, "Registration with server \\\\127.0.0.1\\VexalIpc failed: Version: S(4.3)!=C(4.2)");
    EXPECT_TRUE(log.contains("ERROR Registration with server"));
    // A failed start must leave no monitor running, or it would go on watching a server that never
    // accepted the client.
    EXPECT_FALSE(client->isPingCheckMonitorRunning());
}

TEST(ClientStart, NoServerAndNoProgramFails)
{
    LogCapture log;
    kvtest::TempDir empty;
    // Points the search at an empty folder, so no installed server can be picked up by accident.
    kvtest::ScopedEnv directory("KIVORA_VEXAL_SERVER_DIRECTORY", empty.path());
    auto client = makeClient();
    std::string text;
    EXPECT_FALSE(start(*client, text));
    EXPECT_EQ(text, "Couldn't connect to server \\\\127.0.0.1\\VexalIpc");
    EXPECT_TRUE(log.contains("Can't connect to \\\\127.0.0.1\\VexalIpc; starting process " + empty.path() +
                             "/KVTrackingServer.exe"));
    // Error 2 is ENOENT: the path was resolved without a check, and only the attempt to start it
    // finds that the file is missing.
    EXPECT_TRUE(log.contains("Failed to create the Kivora Tracking Server Process: err=2"));
    EXPECT_EQ(client->getServerProgram(), empty.path() + "/KVTrackingServer.exe");
}

TEST(ClientStart, StartupMutexHeldElsewhereIsRetriedThenGivenUp)
{
    LogCapture log;
    std::atomic<bool> held{false};
    kivora::Event release{true};
    std::thread holder([&] {
        // The mutex is acquired and released in the same thread, which therefore has to stay alive
        // for as long as the mutex is to be held.
        auto mutex = kivora::platform::Mutex::create("Global\\VexalIpcCreateMutex");
        ASSERT_EQ(mutex->acquire(1000), kivora::platform::WaitStatus::Signalled);
        held = true;
        release.wait(kivora::platform::kInfinite);
        mutex->release();
    });
    // Without this wait the client could take the mutex before the holder does, and the start
    // would not be blocked.
    ASSERT_TRUE(kvtest::waitFor([&] { return held.load(); }));
    VexalClientTiming timing = fastTiming();
    timing.startupMutexWaitMs = 50;
    timing.startupAttempts = 3;
    auto client = makeClient(timing);
    std::string text = "untouched";
    EXPECT_FALSE(start(*client, text));
    // The text held "untouched" before the call, so an empty text shows that Start cleared it even
    // though no server was ever contacted.
    EXPECT_EQ(text, "");
    // Three attempts give three failure lines but just two retries, since the first attempt is not
    // counted as one. That is why "Retry #2" is in the log and "Retry #3" is not.
    EXPECT_EQ(log.countOf("VexalClient Critical Startup Failure: Failed to acquire "
                          "Mutex(name=\"Global\\VexalIpcCreateMutex\", ret=258, err=\"Wait Timeout\")"),
              3);
    EXPECT_TRUE(log.contains("Attempting to connect the Kivora Tracking Server: Retry #2..."));
    EXPECT_FALSE(log.contains("Retry #3"));
    // The holder waits without a limit, so the event must be set before the join or the test would
    // hang.
    release.set();
    holder.join();
}

TEST(ClientReconnect, LostServerGivesOneLossLineAndOneReconnect)
{
    LogCapture log;
    FakeServer::Options options;
    options.pingPeriodMs = 100;
    auto server = std::make_unique<FakeServer>(options);
    ASSERT_TRUE(server->start());
    auto client = makeClient();
    std::string text;
    ASSERT_TRUE(start(*client, text));
    // A ping reply shows that pinging is under way. Stopping the server earlier would test a
    // client that had not yet heard a ping.
    ASSERT_TRUE(kvtest::waitFor([&] { return server->count(C2S_PING_REPLY) > 0; }));

    server->stop();
    // A new object starts with its own counters, so a register count of 1 below belongs to the
    // reconnect and not to the first start.
    server = std::make_unique<FakeServer>(options);
    ASSERT_TRUE(server->start());

    ASSERT_TRUE(kvtest::waitFor([&] { return server->count(C2S_REGISTER) == 1; }, std::chrono::seconds(20)));
    // The server counts the registration before the client has finished handling the answer, so
    // the end of the reset and a valid id are waited for separately.
    ASSERT_TRUE(kvtest::waitFor([&] { return !client->isResetting() && client->getSenderId() > 0; }));
    EXPECT_TRUE(clientCountRequest(*client, 11));
    EXPECT_EQ(client->getSenderId(), server->lastClientId());
    // Pings flow again, and nothing more is declared lost.
    const int replies = server->count(C2S_PING_REPLY);
    // At least four more replies at a ping period of 100 take about 400 ms, as long as the silence
    // limit. A monitor still working with old times would have reported a second loss by then.
    ASSERT_TRUE(kvtest::waitFor([&] { return server->count(C2S_PING_REPLY) > replies + 3; }));
    EXPECT_EQ(log.countOf("Detected a loss of communication with the Kivora Tracking Server"), 1);
    EXPECT_EQ(log.countOf("Attempting to reconnect with the Kivora Tracking Server"), 1);
    EXPECT_EQ(log.countOf("Closing all connections with the Kivora Tracking Server..."), 1);
}

TEST(ClientMonitors, SilentServerThatStillAnswersIsNotReconnected)
{
    LogCapture log;
    FakeServer server;  // never pings
    ASSERT_TRUE(server.start());
    VexalClientTiming timing = fastTiming();
    // The silence limit of 150 passes many times within one ping-enabled period of 5000, so the
    // ping check has to deal with the silence itself before the other monitor steps in.
    timing.pingSilenceMs = 150;
    timing.pingEnabledPeriodMs = 5000;
    auto client = makeClient(timing);
    std::string text;
    ASSERT_TRUE(start(*client, text));
    // Two recoveries show that the ping check goes on after the first one. Each time the server
    // still answers, so silence alone is not taken as a loss.
    ASSERT_TRUE(kvtest::waitFor([&] { return log.countOf("Server communications recovered after timeout.") >= 2; }));
    EXPECT_FALSE(log.contains("Detected a loss"));
    // The one registration is that of Start; a reconnect would have added another.
    EXPECT_EQ(server.count(C2S_REGISTER), 1);
}

TEST(ClientMonitors, ServerThatStopsPingingStopsThePingCheck)
{
    LogCapture log;
    FakeServer server;
    ASSERT_TRUE(server.start());
    auto client = makeClient();
    std::string text;
    ASSERT_TRUE(start(*client, text));
    // The check must be seen running first. Otherwise the wait for it to stop could succeed before
    // it had ever started.
    ASSERT_TRUE(kvtest::waitFor([&] { return client->isPingCheckMonitorRunning(); }));
    server.setPingEnabled(false);
    ASSERT_TRUE(kvtest::waitFor([&] { return !client->isPingCheckMonitorRunning(); }));
    EXPECT_TRUE(log.contains("Ping Enabled monitor sensed the server has turned off pinging for this client."));
    server.setPingEnabled(true);
    // The ping-enabled monitor outlives the ping check it stops, which is how it can start the
    // check again when pinging returns.
    ASSERT_TRUE(kvtest::waitFor([&] { return client->isPingCheckMonitorRunning(); }));
    EXPECT_TRUE(log.contains("Ping Enabled monitor sensed the server has turned on pinging for this client."));
}

TEST(ClientTeardown, DestructionCancelsAndJoinsARunningReconnect)
{
    LogCapture log;
    FakeServer::Options options;
    options.pingPeriodMs = 100;
    FakeServer server(options);
    ASSERT_TRUE(server.start());
    VexalClientTiming timing = fastTiming();
    // Far longer than the 20 seconds allowed for the destruction below. The test can therefore
    // pass only if the destructor breaks off the wait for the mutex instead of sitting it out.
    timing.startupMutexWaitMs = 60000;  // the reconnect would wait this long for the mutex
    auto client = makeClient(timing);
    std::string text;
    ASSERT_TRUE(start(*client, text));
    ASSERT_TRUE(kvtest::waitFor([&] { return server.count(C2S_PING_REPLY) > 0; }));

    std::atomic<bool> held{false};
    kivora::Event release{true};
    // The mutex is taken only after Start has succeeded, so it is the reconnect that runs into it.
    std::thread holder([&] {
        auto mutex = kivora::platform::Mutex::create("Global\\VexalIpcCreateMutex");
        ASSERT_EQ(mutex->acquire(1000), kivora::platform::WaitStatus::Signalled);
        held = true;
        release.wait(kivora::platform::kInfinite);
        mutex->release();
    });
    ASSERT_TRUE(kvtest::waitFor([&] { return held.load(); }));
    server.stop();
    // The server is stopped while the mutex is held, so the reconnect begins and then cannot get
    // on. This line and the reset state confirm that it is in progress when the destruction
    // starts.
    ASSERT_TRUE(kvtest::waitFor([&] { return log.contains("Attempting to reconnect"); }));
    ASSERT_TRUE(client->isResetting());

    std::atomic<bool> destroyed{false};
    // Destroying the client in a thread of its own turns a hanging destructor into a failed
    // expectation after 20 seconds, instead of blocking the test thread.
    std::thread destroyer([&] {
        client.reset();
        destroyed = true;
    });
    EXPECT_TRUE(kvtest::waitFor([&] { return destroyed.load(); }, std::chrono::seconds(20)));
    // Set only after the check, since an earlier release would let the reconnect finish on its own
    // and prove nothing. If the destruction did hang, this also frees the mutex before the joins.
    release.set();
    destroyer.join();
    holder.join();
}

}  // namespace

namespace {

using namespace mvr;
using clienttest::FakeServer;
using clienttest::LogCapture;

TEST(ClientMonitors, ServerNeverReadyIsReportedOncePerMinute)
{
    LogCapture log;
    FakeServer server;
    // Only the third flag, Tracking, is 0, and that is enough to keep the server from counting as
    // ready.
    server.setReady({1, 1, 0, 1});
    ASSERT_TRUE(server.start());
    VexalClientTiming timing = fastTiming();
    timing.pollWarningMs = 150;  // a short "minute"
    auto client = makeClient(timing);
    std::string text;
    ASSERT_TRUE(start(*client, text));
    // With 150 ms for a minute, the third warning comes after about 450 ms. Once it is there the
    // first two are already written, so their counts of exactly 1 are final.
    ASSERT_TRUE(kvtest::waitFor([&] { return log.contains("After 3 minutes"); }));
    EXPECT_EQ(log.countOf("After 1 minute, the server failed to report that all core objects are ready. "
                          "Stats=1, Fenna=1, Tracking=0, Version=1"),
              1);
    EXPECT_EQ(log.countOf("After 2 minutes, the server"), 1);
    EXPECT_FALSE(client->isServerReady());
}

// A tracking service that the test controls; its restart starts the server.
class ScriptedService : public ServerServiceControl {
public:
    // The minor number is the part that tests vary: 3 agrees with the client's 4.3, 2 does not.
    explicit ScriptedService(uint32_t minor) : m_minor(minor) {}
    bool exists(const char*) override { return true; }
    void version(VersionEntry& entry, const char*) override
    {
        entry = VersionEntry{};
        entry.major = 4;
        entry.minor = m_minor;
        entry.build = 1;
        entry.revision = 2;
    }
    // Records what the client passed and plays the part of the service by starting a fake server.
    // It returns -1 if that fails, in which case the event is not set.
    int restart(int toggle, const std::vector<std::string>& arguments, const char*) override
    {
        this->toggle = toggle;
        this->arguments = arguments;
        ++restarts;
        server = std::make_unique<FakeServer>();
        if (!server->start())
            return -1;
        // The event is set after the server runs, so a client woken by it finds something to
        // connect to. It is opened rather than created, and if it does not exist there is nobody
        // to wake.
        if (auto event = kivora::platform::NamedEvent::open(VexalClient::kStartupEventName))
            event->set();
        return 0;
    }
    uint32_t m_minor;
    int toggle = 0;
    std::vector<std::string> arguments;
    int restarts = 0;
    // Owned by the service, so the fake server runs for as long as the test holds its service
    // object.
    std::unique_ptr<FakeServer> server;
};

TEST(ClientService, InstalledServiceIsRestartedWithOnlyTheServersOptions)
{
    LogCapture log;
    auto service = std::make_shared<ScriptedService>(3);
    auto client = std::make_unique<VexalClient>("ServiceTest", "", "", "service",
                                                "-SERVER=127.0.0.1 -LOGDIR=\"/tmp/my logs\" --evil=1",
                                                "KVTrackingServer.exe", "VexalIpc", false, fastTiming(), service);
    VersionEntry server{};
    VersionEntry version{};
    std::string text;
    ASSERT_TRUE(client->Start(server, version, text)) << text;
    EXPECT_EQ(service->restarts, 1);
    EXPECT_EQ(service->toggle, -1);
    // The service's program name comes first, followed by the one option a service may have, now
    // without quotes. "-SERVER" is used by the client itself and "--evil=1" is dropped.
    EXPECT_EQ(service->arguments, (std::vector<std::string>{"KVTrackingService.exe", "-LOGDIR=/tmp/my logs"}));
    EXPECT_EQ(server.minor, 3u);
    client.reset();
}

TEST(ClientService, ServiceOfAnotherVersionIsNotRestarted)
{
    LogCapture log;
    auto service = std::make_shared<ScriptedService>(2);
    auto client = std::make_unique<VexalClient>("ServiceTest", "", "", "service", "", "KVTrackingServer.exe",
                                                "VexalIpc", false, fastTiming(), service);
    VersionEntry server{};
    VersionEntry version{};
    std::string text;
    EXPECT_FALSE(client->Start(server, version, text));
    // The version is compared before the restart, so a service that does not fit is left as it is
    // and the start fails.
    EXPECT_EQ(service->restarts, 0);
    EXPECT_TRUE(log.contains("Service Version (4.2.1.2) is not compatible with Client Version (4.3.0.38822)"));
}

}  // namespace
