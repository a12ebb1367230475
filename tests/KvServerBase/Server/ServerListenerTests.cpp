// The server with its real client listener on 127.0.0.1:50010: a client's
// messages and the close of its connection reach the message handler, in
// order, as events of the server thread.
#include <memory>

#include <gtest/gtest.h>

#include "KvServerBase/ServerDefaultParts.h"
#include "KvServerBase/VexalServer.h"
#include "KvVexalBase/IpcClient.h"
#include "KvVexalBase/IpcMessage.h"
#include "ServerFakes.h"
#include "TestSupport.h"

using fakes::FakeParts;
using fakes::TestServer;

// The handler and the other neighbours are fakes, but the listener is the real one, so
// registration and close travel over an actual loopback connection before the handler's call log
// shows them.
TEST(ServerListener, ClientMessagesAndCloseReachTheHandler)
{
    fakes::LogCapture logs;
    FakeParts parts;
    // The fake listener is left out so that the slot can take the factory from the default server
    // parts.
    parts.withListener = false;
    mvr::VexalServerParts made = parts.make();
    made.listener = mvr::defaultServerParts().listener;
    TestServer server("", std::move(made), parts.log);

    auto client = std::make_unique<mvr::IpcClient>();
    // Connecting is retried, because a first attempt may come before the listener accepts.
    ASSERT_TRUE(kvtest::waitFor([&] { return client->ipcConnect(mvr::kClientToServerMailbox, "127.0.0.1"); }));
    auto message = std::make_unique<mvr::IpcMessage>();
    message->clear();
    message->messageId = mvr::C2S_REGISTER;
    client->postMessage(*message);
    ASSERT_TRUE(kvtest::waitFor([&] { return parts.handler->clientCount() == 1; }));
    EXPECT_TRUE(kvtest::waitFor([&] { return logs.contains("First client connected..."); }));

    // Destroying the client ends its connection, and the client count returns to 0 once the
    // handler has seen the close.
    client.reset();
    ASSERT_TRUE(kvtest::waitFor([&] { return parts.handler->clientCount() == 0; }));
    EXPECT_TRUE(kvtest::waitFor([&] { return logs.contains("All clients disconnected..."); }));
    const auto calls = parts.log.calls();
    // Both positions start at -1, so a missing registration fails the first check below and a
    // missing close fails the second.
    int registered = -1;
    int closed = -1;
    for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
        if (calls[i].rfind("handler.message(0,", 0) == 0)
            registered = i;
        // 4026531840 is 0xF0000000, the id of the connection-closed message in decimal. The match
        // stops before the socket number, which the test does not know in advance.
        if (calls[i].rfind("handler.message(4026531840,", 0) == 0)
            closed = i;
    }
    EXPECT_GE(registered, 0);
    EXPECT_GT(closed, registered);
    server.quit();
}
