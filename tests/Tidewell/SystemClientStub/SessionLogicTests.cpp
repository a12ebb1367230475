// The shared session's steps, observed through the recording stand-in of
// the system client library: which commands it sends, when it connects,
// and how it counts its holders. (The same session against the real
// library and server is in SessionServerTests.cpp.)
#include "StubTestSupport.h"

#include "Tidewell/SystemClientStub/SystemClientSession.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using kivora::SystemClientSession;
using kivora::platform::RegistryHive;
using namespace stubtest;

// Drives the session against the recording library and judges it by the commands that arrive there
// as well as by its use count. Each fixture test installs the library, configures its answers and
// works on a session of its own, so counts start from zero. Acquire is followed through create,
// connection check, connect and second check, release through to the destroy command. The last
// tests use the process-wide shared session instead, and expect to find it without holders.
const SystemClientHandle kClient = reinterpret_cast<SystemClientHandle>(0x5eed0001);

// Sets the folder and registry up before a session exists, since acquiring is what sends the first
// command to the library. The temporary folder is declared first and so outlives the control.
class SessionSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearRuntimeFolder(RegistryHive::LocalMachine);
        const std::string folder = m_dir.file("runtime");
        const std::string path = installLibrary(recordingLibraryFile(), folder, firstFileName());
        setRuntimeFolder(RegistryHive::CurrentUser, folder);
        m_recording = std::make_unique<RecordingControl>(path);
        ASSERT_TRUE(m_recording->valid());
        m_recording->configure(defaultBehaviour());
    }
    RecordingControl& recording() { return *m_recording; }

    kvtest::TempDir m_dir;
    std::unique_ptr<RecordingControl> m_recording;
};

TEST_F(SessionSteps, TheFirstAcquireCreatesAndConnectsTheNamedClient)
{
    SystemClientSession session;
    EXPECT_EQ(session.acquire(), kClient);
    EXPECT_EQ(session.useCount(), 1);
    // Has to be fatal: the loop below dereferences the recorded calls, and with fewer than four
    // there would be an empty one.
    ASSERT_EQ(recording().count(), 4);
    // The client is asked first whether it is connected; the answer is no, so it is connected and
    // then asked again. The second answer, not the connect's status alone, confirms the
    // connection.
    const unsigned expected[] = {SCTW_CMD_CREATE_SYSTEM_CLIENT, SCTW_CMD_IS_CONNECTED,
                                 SCTW_CMD_CONNECT_WITH_ERROR, SCTW_CMD_IS_CONNECTED};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(recording().call(i)->command, expected[i]) << "call " << i;

    // The record holds only the address of the name, which is read here after the call. That works
    // because the session is still alive.
    const RecordedCall create = *recording().call(0);
    EXPECT_STREQ(reinterpret_cast<const char*>(slot(create, 1)), "KivoraSdk");
    const RecordedCall connect = *recording().call(2);
    EXPECT_EQ(slot(connect, 0), reinterpret_cast<uint64_t>(kClient));
    EXPECT_EQ(slot(connect, 1), 0u) << "no options: the local server";
    EXPECT_EQ(slot(connect, 2), 1024u);
    EXPECT_NE(slot(connect, 3), 0u) << "an error-text buffer";

    // Held: a second acquire only counts.
    EXPECT_EQ(session.acquire(), kClient);
    EXPECT_EQ(session.useCount(), 2);
    EXPECT_EQ(recording().count(), 4);
}

TEST_F(SessionSteps, AClientThatReportsConnectedAtOnceIsNotConnectedAgain)
{
    RecordingBehaviour behaviour = defaultBehaviour();
    // Makes the first connection check answer true, which leaves no reason for a connect or for a
    // second check.
    behaviour.connectedWhenCreated = 1;
    recording().configure(behaviour);
    SystemClientSession session;
    EXPECT_EQ(session.acquire(), kClient);
    EXPECT_EQ(recording().count(SCTW_CMD_CONNECT_WITH_ERROR), 0);
    EXPECT_EQ(recording().count(SCTW_CMD_IS_CONNECTED), 1);
}

TEST_F(SessionSteps, AFailedAcquireCountsNoUseAndTheNextOneTriesAgain)
{
    // In the first case the connect itself returns SCTW_OK but the check afterwards still says no,
    // so the client is destroyed and acquire fails. In the second the connected answer is true but
    // the status is an error, and that counts as not connected. In the last two there is no usable
    // handle, hence nothing to connect or destroy.
    const struct Case {
        const char* what;
        RecordingBehaviour behaviour;
        int creates;
        int connects;
        int destroys;
    } cases[] = {
        {"no connection", {SCTW_OK, 0x5eed0001, SCTW_OK, 0, 0, 0.0}, 1, 1, 1},
        {"isConnected fails", {SCTW_ERROR_CALL_FAILED, 0x5eed0001, SCTW_OK, 1, 1, 0.0}, 1, 1, 1},
        {"creation fails", {SCTW_OK, 0, SCTW_ERROR_CREATE_FAILED, 0, 1, 0.0}, 1, 0, 0},
        {"creation gives all-ones", {SCTW_OK, UINT64_MAX, SCTW_OK, 0, 1, 0.0}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the recorded calls, so the expected numbers hold for each case by itself.
        recording().configure(c.behaviour);
        SystemClientSession session;
        EXPECT_EQ(session.acquire(), nullptr);
        EXPECT_EQ(session.useCount(), 0);
        EXPECT_EQ(session.client(), nullptr);
        EXPECT_EQ(recording().count(SCTW_CMD_CREATE_SYSTEM_CLIENT), c.creates);
        EXPECT_EQ(recording().count(SCTW_CMD_CONNECT_WITH_ERROR), c.connects);
        EXPECT_EQ(recording().count(SCTW_CMD_DESTROY_SYSTEM_CLIENT), c.destroys);
        // Null equals the session's own client() at this point. The release must still leave the
        // session able to try again, which the doubled number of creates shows.
        session.release(nullptr);
        EXPECT_EQ(session.acquire(), nullptr);
        EXPECT_EQ(recording().count(SCTW_CMD_CREATE_SYSTEM_CLIENT), 2 * c.creates) << "tried again";
    }
}

TEST_F(SessionSteps, TheLastReleaseDestroysTheClientAndOthersAreIgnored)
{
    SystemClientSession session;
    ASSERT_EQ(session.acquire(), kClient);
    ASSERT_EQ(session.acquire(), kClient);
    // Null, all-ones and a plausible handle of another client: none matches the client held, so
    // the count has to stay at 2.
    const SystemClientHandle others[] = {nullptr, reinterpret_cast<SystemClientHandle>(UINTPTR_MAX),
                                         reinterpret_cast<SystemClientHandle>(0x5eed0002)};
    for (SystemClientHandle other : others)
        session.release(other);
    EXPECT_EQ(session.useCount(), 2);

    session.release(kClient);
    EXPECT_EQ(session.useCount(), 1);
    EXPECT_EQ(recording().count(SCTW_CMD_DESTROY_SYSTEM_CLIENT), 0);

    session.release(kClient);
    EXPECT_EQ(session.useCount(), 0);
    EXPECT_EQ(session.client(), nullptr);
    ASSERT_EQ(recording().count(SCTW_CMD_DESTROY_SYSTEM_CLIENT), 1);
    // The handle is still in the recorded copy, although the entry clears that slot in the
    // caller's record when it destroys the client.
    EXPECT_EQ(slot(*recording().lastOf(SCTW_CMD_DESTROY_SYSTEM_CLIENT), 0),
              reinterpret_cast<uint64_t>(kClient));

    session.release(kClient); // one too many
    EXPECT_EQ(session.useCount(), 0);
    EXPECT_EQ(recording().count(SCTW_CMD_DESTROY_SYSTEM_CLIENT), 1);

    // A new holder brings a new client.
    EXPECT_EQ(session.acquire(), kClient);
    EXPECT_EQ(recording().count(SCTW_CMD_CREATE_SYSTEM_CLIENT), 2);
}

// How often the count falls to zero depends on how the threads interleave, so the 400 acquires may
// create anything from 1 to 400 clients. What must hold is that creates and destroys balance and
// that no use is left over.
TEST_F(SessionSteps, HoldersOnManyThreadsShareOneClient)
{
    SystemClientSession session;
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&session] {
            for (int i = 0; i < kRounds; ++i) {
                const SystemClientHandle handle = session.acquire();
                EXPECT_EQ(handle, kClient);
                session.release(handle);
            }
        });
    }
    // All threads must finish before the counts are read and before the session they refer to goes
    // out of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(session.useCount(), 0);
    EXPECT_EQ(recording().count(SCTW_CMD_CREATE_SYSTEM_CLIENT),
              recording().count(SCTW_CMD_DESTROY_SYSTEM_CLIENT));
}

TEST(SharedSession, IsOneSessionNamedKivoraSdk)
{
    EXPECT_EQ(&SystemClientSession::shared(), &SystemClientSession::shared());
    EXPECT_EQ(SystemClientSession::shared().clientName(), "KivoraSdk");
    // Holds only if whoever used the shared session earlier in this process released it as often
    // as they acquired it.
    EXPECT_EQ(SystemClientSession::shared().useCount(), 0);
}

TEST(SharedSession, WithoutTheLibraryAcquireFailsAndCountsNothing)
{
    // With both values cleared, no runtime folder leads to the library, so acquire has no client
    // to create.
    clearRuntimeFolder(RegistryHive::CurrentUser);
    clearRuntimeFolder(RegistryHive::LocalMachine);
    SystemClientSession& session = SystemClientSession::shared();
    EXPECT_EQ(session.acquire(), nullptr);
    EXPECT_EQ(session.useCount(), 0);
    session.release(nullptr);
    EXPECT_EQ(session.useCount(), 0);
}

} // namespace
