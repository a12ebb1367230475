// The stub and the shared session against the real system client library
// and the product server, run in this process on loopback.
#include "StubTestSupport.h"

#include "Tidewell/SystemClientStub/SystemClientSession.h"
#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include "ProductServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using kivora::SystemClientSession;

// Runs the wrappers and the shared session against a live server and checks both ends: the status
// the client sees and the number of clients the server counts. The fixture starts a server before
// each test and quits it afterwards. What the server knows may lag behind a wrapper's return, so
// such checks poll with waitFor. Tests on the shared session must release each use they acquire,
// because the same session serves the next test.
class WithServer : public ::testing::Test {
protected:
    void SetUp() override { startServer(); }
    // Runs even when SetUp failed, so the server pointer may still be null here.
    void TearDown() override
    {
        if (m_server)
            m_server->quit();
    }
    void startServer()
    {
        m_server = std::make_unique<sctest::ProductServer>(m_dir);
        ASSERT_NE(m_server->getMessageHandler(), nullptr);
    }
    int clients() { return m_server->getMessageHandler()->clientCount(); }

    // Declared before the server that is given it, so the folder is removed only after the server
    // object is gone.
    kvtest::TempDir m_dir;
    std::unique_ptr<sctest::ProductServer> m_server;
};

// Empty on purpose: the tests look at the statuses of adding and removing handlers, not at
// delivered events.
void ignoreMove(const SystemClientEvents::MoveEventArgs&) {}
void ignoreButton(const SystemClientEvents::ButtonEventArgs&) {}

// A failed call counts as not connected, so the helper can also be used on a handle that the
// library refuses.
bool connected(SystemClientHandle client)
{
    bool answer = false;
    return scIsConnected(client, &answer) == SCTW_OK && answer;
}

TEST_F(WithServer, WrappersConnectSetAndReadTheServersThresholds)
{
    const SystemClientHandle client = scCreateSystemClient("StubWithServer");
    ASSERT_TRUE(scIsValidHandle(client));
    EXPECT_FALSE(connected(client));
    char error[256] = "";
    // Tried again until it succeeds or the wait gives up; the text of the last failure is then
    // shown with the assertion.
    ASSERT_TRUE(kvtest::waitFor([&] {
        return scConnectWithError(client, nullptr, sizeof error, error) == SCTW_OK;
    })) << error;
    EXPECT_TRUE(connected(client));
    ASSERT_TRUE(kvtest::waitFor([&] { return clients() == 1; }));

    // The slider's move-event distance comes back in the argument.
    ASSERT_EQ(scSetStylusSliderMoveEventDistanceThreshold(client, 0.125), SCTW_OK);
    double slider = 0;
    // Waits for the value, not just for a good status, since the set call may return before the
    // new threshold can be read back. 0.125 is exact in binary, so equality is a fair test.
    ASSERT_TRUE(kvtest::waitFor([&] {
        return scGetStylusSliderMoveEventDistanceThreshold(client, &slider) == SCTW_OK && slider == 0.125;
    })) << slider;

    const SCMoveEventThresholdState thresholds{0.004f, 2.5f, 0.02f};
    ASSERT_EQ(scSetMoveEventThreshold(client, &thresholds), SCTW_OK);
    SCMoveEventThresholdState back{};
    // The distance serves as the sign that the new state has arrived; the other two fields come
    // from the same read and are compared after the wait.
    ASSERT_TRUE(kvtest::waitFor([&] {
        return scGetMoveEventThreshold(client, &back) == SCTW_OK && back.distance == thresholds.distance;
    }));
    EXPECT_FLOAT_EQ(back.angleDegrees, 2.5f);
    EXPECT_FLOAT_EQ(back.timeSeconds, 0.02f);

    // Handlers subscribe on the connection while there is one.
    const auto move = SystemClientEvents::MoveEventHandler::from<&ignoreMove>();
    const auto button = SystemClientEvents::ButtonEventHandler::from<&ignoreButton>();
    EXPECT_EQ(scAddGlassesMoveHandler(client, &move), SCTW_OK);
    EXPECT_EQ(scAddGlassesMoveHandler(client, &move), SCTW_OK) << "listed once, accepted again";
    EXPECT_EQ(scAddButtonPressHandler(client, &button), SCTW_OK);
    EXPECT_EQ(scRemoveButtonPressHandler(client, &button), SCTW_OK);
    EXPECT_EQ(scRemoveGlassesMoveHandler(client, &move), SCTW_OK);

    // Disconnecting leaves the handle valid, so adding a handler afterwards fails with
    // SCTW_ERROR_CALL_FAILED. Only after the destroy below does the same handle give
    // SCTW_ERROR_INVALID_HANDLE.
    EXPECT_EQ(scDisconnect(client), SCTW_OK);
    EXPECT_FALSE(connected(client));
    EXPECT_EQ(scAddGlassesMoveHandler(client, &move), SCTW_ERROR_CALL_FAILED);
    EXPECT_TRUE(kvtest::waitFor([&] { return clients() == 0; }));

    EXPECT_EQ(scDestroySystemClient(client), SCTW_OK);
    EXPECT_EQ(scDisconnect(client), SCTW_ERROR_INVALID_HANDLE);
}

TEST_F(WithServer, TheSessionStaysWhileAHolderRemainsAndGoesWithTheLast)
{
    SystemClientSession& session = SystemClientSession::shared();
    SystemClientHandle first = nullptr;
    // Retrying is harmless to the count, because a failed acquire adds no use. However many
    // attempts it takes, exactly one use is held afterwards, which the later count of 2 relies on.
    ASSERT_TRUE(kvtest::waitFor([&] { return scIsValidHandle(first = session.acquire()); }));
    EXPECT_TRUE(connected(first));
    ASSERT_TRUE(kvtest::waitFor([&] { return clients() == 1; }));

    const SystemClientHandle second = session.acquire();
    EXPECT_EQ(second, first) << "one shared client";
    EXPECT_EQ(session.useCount(), 2);
    EXPECT_EQ(clients(), 1);

    // A client of someone else's is not the session's to release.
    const SystemClientHandle foreign = scCreateSystemClient("NotTheSession");
    ASSERT_TRUE(scIsValidHandle(foreign));
    // Neither this handle nor null is the session's client, so the count stays at 2. The foreign
    // client also survives the release, as its own destroy still succeeds.
    session.release(foreign);
    session.release(nullptr);
    EXPECT_EQ(session.useCount(), 2);
    EXPECT_EQ(scDestroySystemClient(foreign), SCTW_OK);

    session.release(first);
    EXPECT_EQ(session.useCount(), 1);
    EXPECT_TRUE(connected(second)) << "the other holder's client stays connected";
    EXPECT_EQ(clients(), 1);

    // The last use goes here, and with it the client. The old handle value is kept only to show
    // that the library now refuses it.
    session.release(second);
    EXPECT_EQ(session.useCount(), 0);
    EXPECT_EQ(session.client(), nullptr);
    bool answer = false;
    EXPECT_EQ(scIsConnected(second, &answer), SCTW_ERROR_INVALID_HANDLE) << "the client was destroyed";
    EXPECT_TRUE(kvtest::waitFor([&] { return clients() == 0; }));

    // The next holder gets a new connected client.
    SystemClientHandle again = nullptr;
    ASSERT_TRUE(kvtest::waitFor([&] { return scIsValidHandle(again = session.acquire()); }));
    EXPECT_TRUE(connected(again));
    session.release(again);
}

TEST(WithoutServer, AcquireFailsWithoutCountingAndSucceedsOnceTheServerRuns)
{
    // No server program to start: the connect fails at once.
    kvtest::TempDir empty;
    // Stays in force until the test ends, so the server started below is reached as one that
    // already runs, not as one the library launches from this folder.
    kvtest::ScopedEnv noProgram("KIVORA_VEXAL_SERVER_DIRECTORY", empty.path());
    SystemClientSession& session = SystemClientSession::shared();
    EXPECT_EQ(session.acquire(), nullptr);
    EXPECT_EQ(session.useCount(), 0);
    EXPECT_EQ(session.client(), nullptr);

    kvtest::TempDir dir;
    sctest::ProductServer server(dir);
    ASSERT_NE(server.getMessageHandler(), nullptr);
    SystemClientHandle client = nullptr;
    // The same session object that failed above now succeeds, so a failed acquire must leave
    // nothing behind that blocks a later one.
    ASSERT_TRUE(kvtest::waitFor([&] { return scIsValidHandle(client = session.acquire()); }));
    EXPECT_EQ(session.useCount(), 1);
    EXPECT_TRUE(connected(client));
    session.release(client);
    EXPECT_EQ(session.useCount(), 0);
    // The server is asked to quit only after it has seen the client leave, which keeps the
    // disconnect separate from the shutdown.
    EXPECT_TRUE(kvtest::waitFor([&] { return server.getMessageHandler()->clientCount() == 0; }));
    server.quit();
}

} // namespace
