// The C program that loads the library by its Windows name (through the
// program-name table) and drives scTidewellEntry against a server on
// loopback.
#include "SystemClientTestSupport.h"
#include "TestSupport.h"

#include "ProductServer.h"
#include "Platform/Module/ProgramNames.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace mvr;

// The loadable library as a caller names it; debug builds carry "_D".
std::string libraryPath()
{
    for (const char* name : {"KVSystemClient_Win32_D.dll", "KVSystemClient_Win32.dll"}) {
        const std::string path =
            kivora::platform::findFileIgnoringCase(kvtest::binDir(), kivora::platform::moduleFileName(name));
        if (!path.empty())
            return path;
    }
    return {};
}

TEST(CEntryProgram, LoadsTheLibraryAndGetsAPoseFromTheServer)
{
    const std::string library = libraryPath();
    ASSERT_FALSE(library.empty());

    clienttest::FakeServer server;
    sctest::RequestLog log;
    server.setScript([&](clienttest::FakeServer& s, const IpcMessage& request, int socket) {
        log.record(request);
        if (request.messageId != C2S_GET_GLASSES_POSE && request.messageId != C2S_GET_SERVER_READY)
            return false;
        if (request.messageId == C2S_GET_SERVER_READY) {
            const uint8_t ready[4] = {1, 0, 1, 1};
            s.reply(socket, request, S2C_SERVER_READY, ready, sizeof ready);
            return true;
        }
        uint8_t pose[104] = {};
        float matrix[16] = {1, 0, 0, 0.25f, 0, 1, 0, -0.5f, 0, 0, 1, 0.75f, 0, 0, 0, 1};
        std::memcpy(pose + 4, matrix, sizeof matrix);
        const double time = 12.5;
        std::memcpy(pose + 88, &time, sizeof time);
        s.reply(socket, request, S2C_GLASSES_POSE, pose, sizeof pose);
        return true;
    });
    ASSERT_TRUE(server.start());

    kvtest::Child child(std::string(kvtest::binDir()) + "/KvSystemClientCProgram", {library});
    const int code = child.wait(std::chrono::seconds(60));
    const std::string output = child.output();
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("server ready: 1"), std::string::npos) << output;
    EXPECT_NE(output.find("position: 0.250 -0.500 0.750 time: 12.500"), std::string::npos) << output;
    EXPECT_EQ(log.count(C2S_REGISTER), 1);
    auto pose = log.last(C2S_GET_GLASSES_POSE);
    ASSERT_TRUE(pose);
    int32_t target;
    std::memcpy(&target, pose->payload, 4);
    EXPECT_EQ(target, 1);  // requests name the glasses 1
    // Destroying the client ends its session: it unregisters or at least
    // closes its connection.
    EXPECT_TRUE(kvtest::waitFor(
        [&] { return server.count(C2S_UNREGISTER) == 1 || server.clientCount() == 0; }));
}

// The product server registers the C program and drops it again when it
// destroys its client; it does not serve poses yet, so the pose call fails
// with the call-failed status and leaves a zeroed record.
TEST(CEntryProgram, RegistersWithTheProductServer)
{
    const std::string library = libraryPath();
    ASSERT_FALSE(library.empty());
    kvtest::TempDir dir;
    sctest::ProductServer server(dir);
    ASSERT_NE(server.getMessageHandler(), nullptr);

    kvtest::Child child(std::string(kvtest::binDir()) + "/KvSystemClientCProgram", {library, "--no-pose"});
    ASSERT_TRUE(kvtest::waitFor([&] { return server.getMessageHandler()->clientCount() == 1 || !child.running(); },
                                std::chrono::seconds(30)));
    const int code = child.wait(std::chrono::seconds(60));
    const std::string output = child.output();
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("connect: 0"), std::string::npos) << output;
    EXPECT_NE(output.find("position: 0.000 0.000 0.000 time: 0.000"), std::string::npos) << output;
    EXPECT_TRUE(kvtest::waitFor([&] { return server.getMessageHandler()->clientCount() == 0; }));
    server.quit();
}

}  // namespace
