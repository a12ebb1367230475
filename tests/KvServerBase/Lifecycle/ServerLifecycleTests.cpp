// Automatic shutdown with the clients' start-up mutex, and the power and
// session notifications: refusal texts, the grabber's hold on the mutex,
// aborted shutdowns, suspend and resume, the counters and the left/right
// request after an unlock.
#include "KvServerBase/VexalServer.h"

#include <chrono>
#include <gtest/gtest.h>

#include "Internal/Reporting/Logger.h"
#include "KvServerBase/VexalServerEvents.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/VexalEvents.h"
#include "Platform/Kernel/NamedObjects.h"
#include "Platform/Power/PowerEvents.h"
#include "ServerFakes.h"
#include "TestSupport.h"

namespace pf = kivora::platform;
using namespace std::chrono_literals;

namespace {

// Has to be the very name the server waits for: by holding this mutex the tests play a client
// program that is just starting up.
constexpr const char* kStartupMutex = "Global\\VexalIpcCreateMutex";

// Records the suspend and resume calls in the shared call log, so tests can count them beside the
// server's own calls.
class SuspendTracking : public fakes::FakeTracking {
public:
    explicit SuspendTracking(fakes::CallLog& log) : FakeTracking(log), m_log(log) {}
    void PrepareForSuspend() override { m_log.add("tracking.PrepareForSuspend"); }
    void ResumeFromSuspend() override { m_log.add("tracking.ResumeFromSuspend"); }

private:
    fakes::CallLog& m_log;
};

class LifecycleServer : public mvr::VexalServer {
public:
    LifecycleServer(mvr::VexalServerParts parts, fakes::CallLog& log)
        : VexalServer(nullptr, 0, nullptr, nullptr, "VexalIpc", "", 7772, false, std::move(parts)), m_log(log)
    {
    }
    // Stops the server while this class is still whole. Once this destructor has finished, a call
    // to shutdownHook() from another thread would no longer reach the override below, and the log
    // reference would be gone.
    ~LifecycleServer() override { quit(); }
    void shutdownHook() override { m_log.add("server.shutdownHook"); }

private:
    fakes::CallLog& m_log;
};

// Builds what the listener would deliver for one socket, so that clients can come and go without a
// network connection. The message is cleared before the id is set, as clearing afterwards would
// wipe it.
std::unique_ptr<mvr::IpcListenerEvent> listenerEvent(uint32_t messageId, int socket)
{
    auto message = std::make_unique<mvr::IpcMessage>();
    message->clear();
    message->messageId = messageId;
    return std::make_unique<mvr::IpcListenerEvent>(*message, socket);
}

class LifecycleTest : public ::testing::Test {
protected:
    // Starts a server without a listener; the tests post its events themselves. The handler
    // pointer kept in the fixture belongs to the server, so it is valid only while that server
    // lives and stays null when no handler is asked for.
    std::unique_ptr<LifecycleServer> start(bool withHandler = true, bool withTracking = false)
    {
        mvr::VexalServerParts p = parts.make();
        p.listener = nullptr;
        if (withHandler) {
            p.messageHandler = [this](const mvr::MessageHandlerContext&) {
                auto h = std::make_unique<fakes::FakeMessageHandler>(parts.log);
                handler = h.get();
                return h;
            };
        } else {
            p.messageHandler = nullptr;
        }
        if (withTracking) {
            p.startTracking = [this](const mvr::TrackingStartContext& c) {
                c.publish(std::make_unique<SuspendTracking>(parts.log));
            };
        }
        auto server = std::make_unique<LifecycleServer>(std::move(p), parts.log);
        if (withTracking) {
            // The tracking module is published separately from construction, so a test that
            // suspends at once could otherwise run before it is there. EXPECT is used because
            // ASSERT cannot return from a function with a result.
            EXPECT_TRUE(kvtest::waitFor([&] { return server->getTracking() != nullptr; }));
        }
        return server;
    }
    // Accepts at least the given number of calls, so it shows that something happened but not that
    // it happened once. Tests that care check the exact count afterwards.
    bool waitCall(const std::string& call, size_t count = 1)
    {
        return kvtest::waitFor([&] { return parts.log.count(call) >= count; });
    }
    // Registers one client through the event loop and waits until counted.
    void connectClient(LifecycleServer& server, int socket)
    {
        // The number is read before posting because the event is handled on another thread and may
        // be counted right away. A server started with a handler is required.
        const int before = handler->clientCount();
        server.postEvent(*listenerEvent(mvr::C2S_REGISTER, socket));
        ASSERT_TRUE(kvtest::waitFor([&] { return handler->clientCount() == before + 1; }));
    }

    fakes::FakeParts parts;
    fakes::LogCapture logs;
    fakes::FakeMessageHandler* handler = nullptr;
};

TEST_F(LifecycleTest, ShutdownIsRefusedWhileClientsAreRegisteredAndNamesThem)
{
    struct Case {
        std::vector<std::string> names;
        const char* text;
    };
    const Case cases[] = {
        {{"KvSorvine64"}, "Client (KvSorvine64) still connected, can't shutdown"},
        {{"Control Panel", "KvPelko64"}, "Clients (Control Panel, KvPelko64) still connected, can't shutdown"},
    };
    auto server = start();
    for (const Case& c : cases) {
        // Sets the names directly in the handler, which is enough for the decision and the
        // message. One name gives the singular text, two give the plural with a comma between
        // them.
        handler->setClients(c.names);
        EXPECT_FALSE(server->attemptShutdown());
        EXPECT_TRUE(logs.containsAtLevel(c.text, kivora::LOG_STATUS)) << c.text;
        EXPECT_FALSE(server->holdsShutdownMutex());
    }
    EXPECT_EQ(parts.log.count("server.shutdownHook"), 0u);
}

TEST_F(LifecycleTest, WithoutMessageHandlerEveryShutdownIsAllowed)
{
    // With no handler there is nobody to ask about clients, so the attempt is allowed and runs
    // through to the hook.
    auto server = start(false);
    EXPECT_TRUE(server->attemptShutdown());
    EXPECT_TRUE(logs.contains("No message handler, assuming OK to shutdown."));
    // The automatic shutdown still completes through the start-up mutex.
    EXPECT_TRUE(waitCall("server.shutdownHook"));
}

TEST_F(LifecycleTest, LastClientLeavingShutsDownAndTheStartupMutexStaysHeldUntilTheServerIsGone)
{
    // The event must exist before the server is built: its presence marks a server started by a
    // client program, which may shut itself down. Without it automatic shutdown is disabled, as
    // the test of a start by hand shows.
    auto startup = pf::NamedEvent::create(mvr::kServerStartupEventName, true, false);
    auto server = start();
    ASSERT_FALSE(server->isAutoShutdownDisabled());
    connectClient(*server, 5);
    server->postEvent(*listenerEvent(mvr::IPC_CONNECTION_CLOSED, 5));
    ASSERT_TRUE(waitCall("server.shutdownHook"));
    EXPECT_TRUE(logs.contains("Kivora Tracking Server attempting shutdown..."));
    EXPECT_TRUE(server->holdsShutdownMutex());

    // A client program that wants to start a server waits: the mutex is
    // held by a live thread, not left abandoned.
    auto mutex = pf::Mutex::create(kStartupMutex);
    ASSERT_TRUE(mutex);
    // A timeout means that a running thread owns the mutex. Had its thread ended without releasing
    // it, the wait would have returned at once as abandoned.
    EXPECT_EQ(mutex->acquire(50), pf::WaitStatus::Timeout);
    // A second attempt while the shutdown runs makes no second grabber.
    EXPECT_TRUE(server->attemptShutdown());
    server.reset();
    // Destroying the server releases the mutex properly, so the wait ends as signalled and a
    // waiting client program may start its own server.
    EXPECT_EQ(mutex->acquire(5000), pf::WaitStatus::Signalled);
    mutex->release();
    EXPECT_EQ(parts.log.count("server.shutdownHook"), 1u);
}

TEST_F(LifecycleTest, ClientRegisteringWhileTheMutexIsAwaitedAbortsTheShutdown)
{
    auto startup = pf::NamedEvent::create(mvr::kServerStartupEventName, true, false);
    auto server = start();
    // A client program holds the start-up mutex while it connects.
    auto mutex = pf::Mutex::create(kStartupMutex);
    // The test thread owns the mutex from here on, so the grabber started by the shutdown attempt
    // has to wait and the test decides when it continues.
    ASSERT_EQ(mutex->acquire(0), pf::WaitStatus::Signalled);
    handler->setClients({});
    EXPECT_TRUE(server->attemptShutdown());
    // The second attempt finds the first still waiting and also reports true; it has no effect of
    // its own on what follows.
    EXPECT_TRUE(server->attemptShutdown());
    // The order matters: the client must be counted before the mutex is released, because the
    // grabber looks at the clients again once it owns the mutex and only then decides to abort.
    connectClient(*server, 7);
    mutex->release();
    ASSERT_TRUE(kvtest::waitFor([&] { return logs.containsAtLevel("Clients still connected, aborting shutdown...",
                                                                   kivora::LOG_WARN); }));
    EXPECT_EQ(parts.log.count("server.shutdownHook"), 0u);
    EXPECT_FALSE(server->holdsShutdownMutex());
    // Given back cleanly: the next client owns it, not abandoned.
    EXPECT_EQ(mutex->acquire(5000), pf::WaitStatus::Signalled);
    mutex->release();
}

TEST_F(LifecycleTest, QuitEndsAGrabberStillWaiting)
{
    auto server = start();
    auto mutex = pf::Mutex::create(kStartupMutex);
    ASSERT_EQ(mutex->acquire(0), pf::WaitStatus::Signalled);
    EXPECT_TRUE(server->attemptShutdown());
    // Called while the test still holds the mutex, so the grabber can only end by being told to
    // stop, not by getting its turn.
    server->quit();
    mutex->release();
    // Nobody else waits for it any more.
    EXPECT_EQ(mutex->acquire(0), pf::WaitStatus::Signalled);
    mutex->release();
    server.reset();
    EXPECT_EQ(parts.log.count("server.shutdownHook"), 0u);
}

TEST_F(LifecycleTest, SuspendWithAClientIsRefusedAndTheLastClientLeavingThenShutsDown)
{
    auto startup = pf::NamedEvent::create(mvr::kServerStartupEventName, true, false);
    auto server = start(true, true);
    connectClient(*server, 9);
    // Replaces the names after the connection was counted, so that the refusal message has a known
    // text to look for.
    handler->setClients({"KvSystemClientTest64"});
    EXPECT_EQ(server->OnPowerBroadcast(pf::kPowerSuspend, 0), 1);
    ASSERT_TRUE(kvtest::waitFor([&] {
        return logs.contains("Client (KvSystemClientTest64) still connected, can't shutdown");
    }));
    EXPECT_TRUE(logs.contains("System Suspend: Attempting automatic shutdown..."));
    EXPECT_EQ(parts.log.count("tracking.PrepareForSuspend"), 1u);
    EXPECT_EQ(parts.log.count("server.shutdownHook"), 0u);

    // The refused attempt at suspend must not block later ones: the same client leaving now leads
    // to the normal automatic shutdown.
    server->postEvent(*listenerEvent(mvr::IPC_CONNECTION_CLOSED, 9));
    ASSERT_TRUE(waitCall("server.shutdownHook"));
}

TEST_F(LifecycleTest, SuspendWithoutClientsShutsDownEvenWhenStartedByHand)
{
    auto server = start(true, true);
    // No start-up event was created, so this server would not shut down when its last client
    // leaves. A suspend shuts it down all the same.
    ASSERT_TRUE(server->isAutoShutdownDisabled());
    server->OnPowerBroadcast(pf::kPowerSuspend, 0);
    ASSERT_TRUE(waitCall("server.shutdownHook"));
}

TEST_F(LifecycleTest, ResumeRestoresTheModuleAndTheClientPingFlag)
{
    auto server = start(true, true);
    const bool ping = server->isNoClientPing();
    server->NotifyPowerSuspend(true);
    // Suspending clears the flag for the time being, and the server has to remember the earlier
    // value to put it back.
    EXPECT_FALSE(server->isNoClientPing());
    // Several resumes after one suspend each resume the module.
    server->OnPowerBroadcast(pf::kPowerResumeAutomatic, 0);
    // The second resume follows no suspend of its own. It must resume the module again, and the
    // flag must still hold the restored value afterwards.
    server->OnPowerBroadcast(pf::kPowerResumeSuspend, 0);
    EXPECT_EQ(server->isNoClientPing(), ping);
    EXPECT_EQ(parts.log.count("tracking.ResumeFromSuspend"), 2u);
}

TEST_F(LifecycleTest, PowerEventsAreCountedAndLogged)
{
    struct Case {
        uint32_t code;
        const char* text;  // with the count that follows, when counted
        bool counted;
    };
    // Code 4, the suspend itself on Windows, is not in the table because it also attempts a
    // shutdown, which the last check of this test rules out.
    const Case cases[] = {
        {0, "Query Suspend Event Occured: ", true},
        {1, "Query Standby Event Occured: ", true},
        {2, "Suspend Query Failed Event.", false},
        {3, "Query Standby Failed Event", false},
        {5, "Computer About to Suspend: ", true},
        {6, "Critical Resume Event Occured: ", true},
        {7, "System has resumed operation after being suspended: ", true},
        {8, "Resume Event Occured: ", true},
        {9, "Low Battery Event Occured.", false},
        {11, "APM BIOS has signaled an APM OEM event (0x0000000B)", false},
        {18, "Automatic Resume Event Occured: ", true},
    };
    auto server = start();
    for (const Case& c : cases) {
        // The counters are static and so keep counting across servers and tests in the same
        // process. Each expectation is therefore relative: if the count was 2, the message must
        // end in 3.
        const long before = mvr::VexalServer::powerEventCount(c.code);
        EXPECT_EQ(server->OnPowerBroadcast(c.code, 0), 1);
        const std::string expected = c.counted ? c.text + std::to_string(before + 1) : c.text;
        EXPECT_TRUE(logs.containsAtLevel(expected, kivora::LOG_STATUS)) << expected;
        // A code that is logged without a number has no counter, and asking for it gives 0.
        EXPECT_EQ(mvr::VexalServer::powerEventCount(c.code), c.counted ? before + 1 : 0) << c.code;
    }
    // Unknown codes share one counter.
    const long unknown = mvr::VexalServer::powerEventCount(0x99);
    server->OnPowerBroadcast(0x99, 0);
    server->OnPowerBroadcast(0x1234, 0);
    EXPECT_TRUE(logs.contains("Unknown Event (0x00000099) Occured: " + std::to_string(unknown + 1)));
    EXPECT_TRUE(logs.contains("Unknown Event (0x00001234) Occured: " + std::to_string(unknown + 2)));
    EXPECT_EQ(parts.log.count("server.shutdownHook"), 0u);
}

TEST_F(LifecycleTest, SessionChangesAreLoggedWithTheSessionId)
{
    struct Case {
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {1, "A user has remotely logged on to the session: 4."},
        {2, "A user has remotely logged off from the session: 4."},
        {3, "The session(4) was connected to the remote terminal."},
        {4, "The session(4) was disconnected from the remote terminal."},
        {6, "A user has logged off the session: 4."},
        {7, "User has locked the Windows Desktop for session: 4."},
        {8, "User has unlocked the Windows Desktop for session: 4."},
    };
    auto server = start();
    for (const Case& c : cases) {
        server->OnSessionChange(c.code, 4);
        EXPECT_TRUE(logs.containsAtLevel(c.text, kivora::LOG_STATUS)) << c.text;
    }
    // Codes without a text must add no line at all, so the total is compared instead of searching
    // for a message.
    const size_t before = logs.lines().size();
    server->OnSessionChange(5, 4);
    server->OnSessionChange(99, 4);
    EXPECT_EQ(logs.lines().size(), before);
}

TEST_F(LifecycleTest, UnlockAsksTheClientsForLeftRightAboutTwoSecondsLater)
{
    auto server = start();
    connectClient(*server, 3);
    server->OnSessionChange(pf::kSessionLock, 1);
    // Taken before the unlock, so the measured time includes the whole delay and cannot come out
    // shorter than the timer.
    const auto unlocked = std::chrono::steady_clock::now();
    server->OnSessionChange(pf::kSessionUnlock, 1);
    ASSERT_TRUE(waitCall("handler.power(4)"));
    // The limit sits slightly under two seconds to allow for timer rounding. There is no upper
    // limit, as a busy machine may deliver the call later.
    EXPECT_GE(std::chrono::steady_clock::now() - unlocked, 1900ms);
    EXPECT_TRUE(logs.contains("Timer Event to perform L-R Detect"));
}

TEST_F(LifecycleTest, UnlockWithoutClientsStartsNoTimerAndPendingTimersDieWithTheServer)
{
    auto server = start();
    server->setLrAfterUnlockDelayMs(20);
    server->OnSessionChange(pf::kSessionUnlock, 1);
    server->OnSessionChange(pf::kSessionConsoleConnect, 1);
    // Waiting 300 ms gives a 20 ms timer ample time to fire, so silence means that none was
    // started for a server without clients.
    EXPECT_FALSE(kvtest::waitFor([&] { return parts.log.count("handler.power(4)") > 0; }, 300ms));

    connectClient(*server, 4);
    // Connecting to the console starts the same timer as an unlock once a client is there; the
    // earlier call did nothing only because there was none.
    server->OnSessionChange(pf::kSessionConsoleConnect, 1);
    ASSERT_TRUE(waitCall("handler.power(4)"));
    // A timer still pending when the server goes is dropped with it.
    server->setLrAfterUnlockDelayMs(60000);
    server->EnableTimerIDLRAfterUnlock();
    server.reset();
    // The one call comes from the short timer above. With a delay of 60 seconds the second timer
    // was certainly still pending when the server was destroyed.
    EXPECT_EQ(parts.log.count("handler.power(4)"), 1u);
}

}  // namespace
