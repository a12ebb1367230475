// Real processes: a client that finds no server starts the server program
// from KIVORA_VEXAL_SERVER_DIRECTORY, two clients starting at once end with
// one server, a killed server is found lost once and relaunched, and a
// program of the wrong version is never started.
#include "KvClientBase/VexalClient.h"

#include "FakeServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace mvr;
using clienttest::LogCapture;

std::vector<pid_t> readPids(const std::string& path)
{
    std::vector<pid_t> pids;
    std::istringstream in(kvtest::readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty())
            pids.push_back(static_cast<pid_t>(std::stoi(line)));
    }
    return pids;
}

// The environment members are initialised from paths inside m_dir and m_serverDir, so both folders
// must stay declared ahead of them.
class ServerLaunchProcesses : public ::testing::Test {
protected:
    ServerLaunchProcesses()
        : m_serverDir(),
          m_directory("KIVORA_VEXAL_SERVER_DIRECTORY", m_serverDir.path()),
          m_pidFile("KV_FAKE_SERVER_PID_FILE", m_dir.file("pids")),
          m_lifetime("KV_FAKE_SERVER_LIFETIME_MS", "90000")
    {
    }
    // The body runs before any member is destroyed, so the pid file can still be read here. A pid
    // that the test has already killed is signalled again, and the result of kill is ignored.
    ~ServerLaunchProcesses() override
    {
        for (pid_t pid : pids())
            ::kill(pid, SIGTERM);
    }
    // Tests ask for "KVTrackingServer.exe", which the name mapping turns into
    // "KvTrackingServer64", so the link carries the mapped name. It must exist before Start. Call
    // it once per test, since create_symlink throws when the name is taken.
    void installFakeServer()
    {
        std::filesystem::create_symlink(std::string(kvtest::binDir()) + "/KvFakeTrackingServer",
                                        m_serverDir.file("KvTrackingServer64"));
    }
    std::vector<pid_t> pids() { return readPids(m_dir.file("pids")); }

    kvtest::TempDir m_dir;
    kvtest::TempDir m_serverDir;
    kvtest::ScopedEnv m_directory;
    kvtest::ScopedEnv m_pidFile;
    kvtest::ScopedEnv m_lifetime;
};

// Sends a token and compares it with the payload read back from the same message. A caller that
// asks twice passes a different token each time, so an answer to the earlier request does not
// count.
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

// Only the two ping times are shortened, so that a dead server is noticed within the waits of the
// tests. All other times keep their defaults.
VexalClientTiming timing()
{
    VexalClientTiming t;
    t.pingSilenceMs = 500;
    t.pingEnabledPeriodMs = 200;
    return t;
}

TEST_F(ServerLaunchProcesses, ClientStartsTheServerRegistersAndReconnectsAfterItIsKilled)
{
    installFakeServer();
    LogCapture log;
    auto client = std::make_unique<VexalClient>("LaunchTest", "", "", "launch", "-SERVER=127.0.0.1",
                                                "KVTrackingServer.exe", "VexalIpc", false, timing());
    VersionEntry server{};
    VersionEntry version{};
    std::string text;
    ASSERT_TRUE(client->Start(server, version, text)) << text << log.text();
    EXPECT_GT(client->getSenderId(), 0);
    EXPECT_EQ(server.major, 4u);
    EXPECT_EQ(server.minor, 3u);
    // Each launched server adds one line to the pid file, so the number of pids is the number of
    // launches.
    ASSERT_EQ(pids().size(), 1u);
    // The server ran with the client's options as its arguments.
    EXPECT_NE(kvtest::readFile(m_dir.file("pids")).find(" -SERVER=127.0.0.1"), std::string::npos);
    EXPECT_TRUE(clientCountRequest(*client, 1));

    ::kill(pids()[0], SIGKILL);
    // SIGKILL gives the server no chance to say goodbye, so the client has to notice the silence
    // by itself. A second pid proves the relaunch, but not yet that the client has registered
    // again.
    ASSERT_TRUE(kvtest::waitFor([&] { return pids().size() == 2; }, std::chrono::seconds(30))) << log.text();
    // The new process shows up before the reconnect is finished. Waiting for the end of the reset
    // and for an answered request avoids testing a half-open connection.
    ASSERT_TRUE(kvtest::waitFor([&] { return !client->isResetting() && clientCountRequest(*client, 2); },
                                std::chrono::seconds(20)));
    EXPECT_EQ(log.countOf("Detected a loss of communication with the Kivora Tracking Server"), 1);
    EXPECT_EQ(log.countOf("Attempting to reconnect with the Kivora Tracking Server"), 1);
}

TEST_F(ServerLaunchProcesses, TwoClientsStartingAtOnceEndWithOneServer)
{
    installFakeServer();
    const std::string program = std::string(kvtest::binDir()) + "/KvTestClientChild";
    kvtest::Child first(program, {"First"});
    // Both children are started before either is waited for, so that their start-ups overlap.
    // Waiting for the first one here would let the second simply find a running server.
    kvtest::Child second(program, {"Second"});
    EXPECT_EQ(first.wait(std::chrono::seconds(60)), 0) << first.output();
    EXPECT_EQ(second.wait(std::chrono::seconds(60)), 0) << second.output();
    // Either child may register first, so the two outputs are joined before the numbers are looked
    // for.
    const std::string outputs = first.output() + second.output();
    EXPECT_NE(outputs.find("registered 1"), std::string::npos) << outputs;
    EXPECT_NE(outputs.find("registered 2"), std::string::npos) << outputs;
    EXPECT_EQ(pids().size(), 1u);
}

TEST_F(ServerLaunchProcesses, ServerThatNeverSignalsIsLaunchedSixTimes)
{
    installFakeServer();
    kvtest::ScopedEnv silent("KV_FAKE_SERVER_SILENT", "1");
    LogCapture log;
    VexalClientTiming t = timing();
    // The client waits this long for the start-up signal in each round. With a silent server every
    // round uses the full time, so a short wait keeps the six rounds quick.
    t.startupEventWaitMs = 100;
    auto client = std::make_unique<VexalClient>("LaunchTest", "", "", "launch", "", "KVTrackingServer.exe",
                                                "VexalIpc", false, t);
    VersionEntry server{};
    VersionEntry version{};
    std::string text;
    EXPECT_FALSE(client->Start(server, version, text));
    EXPECT_EQ(text, "Couldn't connect to server \\\\127.0.0.1\\VexalIpc");
    // One first launch and five retries make six. The pids are waited for because a launched
    // process may write its line only after Start has returned.
    ASSERT_TRUE(kvtest::waitFor([&] { return pids().size() == 6; }));
    for (int round = 1; round <= 5; ++round)
        EXPECT_EQ(log.countOf("Did not hear from server after startup. Retry Count: " + std::to_string(round)), 1);
    EXPECT_FALSE(log.contains("Retry Count: 6"));
}

TEST_F(ServerLaunchProcesses, ProgramOfAnotherVersionIsNotStarted)
{
    const std::string program = m_serverDir.file("KvTrackingServer64");
    // The script leaves a file named "ran" if it is ever executed, so the missing file at the end
    // proves that it was not started.
    kvtest::writeFile(program, "#!/bin/sh\ntouch \"" + m_dir.file("ran") + "\"\n");
    chmod(program.c_str(), 0755);
    LogCapture log;
    auto client = std::make_unique<VexalClient>("LaunchTest", "", "", "launch", "", "KVTrackingServer.exe",
                                                "VexalIpc", false, timing());
    VersionEntry server{};
    VersionEntry version{};
    std::string text;
    EXPECT_FALSE(client->Start(server, version, text));
    EXPECT_EQ(text, "Couldn't connect to server \\\\127.0.0.1\\VexalIpc");
    // A shell script carries no version, so it reads as 0.0.0.0. The text from Start tells only
    // that no connection was made; the reason is in the log.
    EXPECT_TRUE(log.contains("ERROR Service Version (0.0.0.0) is not compatible with Client Version (4.3.0.38822)"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("ran")));
}

}  // namespace
