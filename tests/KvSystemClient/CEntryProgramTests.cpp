// The C program that loads the library by its Windows name (through the
// program-name table) and drives scTidewellEntry against a server on
// loopback.
#include "SystemClientTestSupport.h"
#include "TestSupport.h"

#include "ProductServer.h"
#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvVexalBase/TrackingRecords.h"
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

    sctest::RequestLog log;
    clienttest::FakeServer server;  // after what its script uses, so it stops first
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
    int32_t key = -1;
    std::memcpy(&key, pose->payload, 4);
    EXPECT_EQ(key, 0);  // the record key of the server's pose store
    // Destroying the client ends its session: it unregisters or at least
    // closes its connection.
    EXPECT_TRUE(kvtest::waitFor(
        [&] { return server.count(C2S_UNREGISTER) == 1 || server.clientCount() == 0; }));
}

// The product server registers the C program, answers its glasses pose
// request with the pose it holds (filed the way the tracking module files
// its results) and drops the program again when it destroys its client.
TEST(CEntryProgram, RegistersWithTheProductServerAndGetsItsGlassesPose)
{
    const std::string library = libraryPath();
    ASSERT_FALSE(library.empty());
    kvtest::TempDir dir;
    sctest::ProductServer server(dir);
    auto* handler = dynamic_cast<IpcMsgHandlerServer*>(server.getMessageHandler());
    ASSERT_NE(handler, nullptr);

    const float matrix[16] = {0.8f, 0.6f, 0, 0.25f, -0.6f, 0.8f, 0, -0.5f, 0, 0, 1, 0.75f, 0, 0, 0, 1};
    const uint32_t values[3] = {7, 8, 9};
    const float value = 0.875f;
    const double time = 12.5;
    auto record = std::make_unique<IpcMessage>();
    record->clear();
    record->messageId = trackingPoseRecordId(kStoreGlasses);
    std::memcpy(record->payload + 4, matrix, sizeof matrix);
    std::memcpy(record->payload + 68, values, sizeof values);
    std::memcpy(record->payload + 80, &value, sizeof value);
    std::memcpy(record->payload + 88, &time, sizeof time);
    handler->setPitchDegrees(0.0);  // stored as given, not turned
    ASSERT_TRUE(handler->storeTrackingDataItemChecked(*record));
    const PoseRecord stored = handler->storedPose(kStoreGlasses);
    ASSERT_EQ(std::memcmp(&stored, record->payload, sizeof stored), 0);

    kvtest::Child child(std::string(kvtest::binDir()) + "/KvSystemClientCProgram", {library});
    ASSERT_TRUE(kvtest::waitFor([&] { return handler->clientCount() == 1 || !child.running(); },
                                std::chrono::seconds(30)));
    const int code = child.wait(std::chrono::seconds(60));
    const std::string output = child.output();
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("connect: 0"), std::string::npos) << output;
    // Without board and tracking module nothing is ready yet.
    EXPECT_NE(output.find("server ready: 0"), std::string::npos) << output;
    EXPECT_NE(output.find("pose: 0\n"), std::string::npos) << output;
    std::string expected = "matrix:";
    char text[64];
    for (float m : matrix) {
        std::snprintf(text, sizeof text, " %.9g", m);
        expected += text;
    }
    std::snprintf(text, sizeof text, "\nvalues: 7 8 9 %.9g time: %.17g\n", value, time);
    expected += text;
    EXPECT_NE(output.find(expected), std::string::npos) << output << "expected:\n" << expected;
    EXPECT_NE(output.find("position: 0.250 -0.500 0.750 time: 12.500"), std::string::npos) << output;
    EXPECT_TRUE(kvtest::waitFor([&] { return handler->clientCount() == 0; }));
    server.quit();
}

}  // namespace
