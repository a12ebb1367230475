// Client table, registration, ping and dispatch over real loopback TCP
// connections, and the peer-user check of the listener.
#include "ClientTestSupport.h"
#include "TestSupport.h"

#include "KvVexalBase/PeerUser.h"
#include "KvVexalBase/VersionCollection.h"

#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace clients;
using mvr::IpcMessage;

namespace {

// Returns once the server has handled everything the client sent before:
// the answer to a request comes after them on the same connection.
bool synced(TestClient& client, uint32_t senderId)
{
    return client.sendSimple(mvr::C2S_GET_PING_ENABLE, senderId) &&
           client.nextWithId(mvr::S2C_PING_ENABLE_STATE);
}

TEST(ClientTable, ThreeClientsTwoAcceptedOneRefusedAndPingedOut)
{
    LogCapture log;
    Harness server;
    TestClient first, second, old;
    ASSERT_TRUE(first.connected() && second.connected() && old.connected());

    auto a = registerClient(first, "first_S2CMailbox");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->clientId, 1);
    EXPECT_STREQ(a->refusalText, "");
    EXPECT_STREQ(a->serverComputerName, "testhost-with-a"); // 15 characters
    EXPECT_EQ(a->serverVersion.major, 4u);
    EXPECT_EQ(a->serverVersion.minor, 3u);
    EXPECT_EQ(a->serverVersion.build, 0u);
    EXPECT_EQ(a->serverVersion.revision, 38822u);
    EXPECT_EQ(a->imageListener, 1);
    auto b = registerClient(second, "second_S2CMailbox");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->clientId, 2);

    auto refused = registerClient(old, "old_S2CMailbox", 4, 2);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->clientId, -1);
    EXPECT_STREQ(refused->refusalText, "Version: S(4.3)!=C(4.2)");
    EXPECT_STREQ(refused->serverComputerName, "testhost-with-a");
    EXPECT_EQ(refused->serverVersion.revision, 38822u);
    EXPECT_TRUE(log.contains(
        "Version Mismatch from Client[\\\\127.0.0.1__#-NA-\\old_S2CMailbox]! Server(4.3) != Client(4.2)"));
    EXPECT_EQ(server.handler().clientIds(), (std::vector<int32_t>{1, 2, -1}));
    // Each registration posts its settings event after the handler has
    // answered, so the last one may still be queued when the answer arrives.
    EXPECT_TRUE(kvtest::waitFor([&] { return server.countEvents("xml()") >= 3u; }));
    EXPECT_EQ(server.countEvents("xml()"), 3u);
    // Only the first registration switches the stylus tracking on.
    EXPECT_EQ(server.countEvents("led(1)"), 1u);

    // Two ticks: everyone is pinged; the accepted clients answer.
    for (int tick = 1; tick <= 2; ++tick) {
        server.handler().pingAllClients();
        ASSERT_TRUE(first.nextWithId(mvr::S2C_PING));
        ASSERT_TRUE(second.nextWithId(mvr::S2C_PING));
        ASSERT_TRUE(old.nextWithId(mvr::S2C_PING));
        first.sendSimple(mvr::C2S_PING_REPLY, 1);
        second.sendSimple(mvr::C2S_PING_REPLY, 2);
        // A reply with the refused id (-1) names nobody.
        old.sendSimple(mvr::C2S_PING_REPLY, 0xFFFFFFFFu);
        ASSERT_TRUE(synced(first, 1) && synced(second, 2));
        ASSERT_TRUE(
            kvtest::waitFor([&] { return log.count("Illegal senderId=-1.") == static_cast<size_t>(tick); }));
    }
    EXPECT_EQ(server.handler().clientCount(), 3);
    // The third silent tick removes the refused client and closes it.
    server.handler().pingAllClients();
    EXPECT_EQ(server.handler().clientIds(), (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(log.contains("Client old_S2CMailbox (id -1) ping failure."));
    EXPECT_TRUE(old.closedByServer());
    EXPECT_TRUE(first.nextWithId(mvr::S2C_PING));
}

TEST(ClientTable, ClientThatClosesBeforeRegisteringLeavesNothing)
{
    LogCapture log;
    Harness server;
    {
        TestClient quiet;
        ASSERT_TRUE(quiet.connected());
    }
    {
        TestClient hasty;
        ASSERT_TRUE(hasty.sendRegister("hasty_S2CMailbox", 4, 3));
    }
    TestClient later;
    auto ack = registerClient(later, "later_S2CMailbox");
    ASSERT_TRUE(ack);
    // Ids are handed out in order: the hasty client may have had one.
    ASSERT_TRUE(kvtest::waitFor([&] { return server.handler().clientCount() == 1; }));
    EXPECT_EQ(server.handler().clientNames(), (std::vector<std::string>{"later_S2CMailbox"}));
}

TEST(ClientTable, ConnectionCloseRemovesItsClientOnly)
{
    Harness server;
    TestClient a, b;
    ASSERT_TRUE(registerClient(a, "a_S2CMailbox"));
    ASSERT_TRUE(registerClient(b, "b_S2CMailbox"));
    a.close();
    ASSERT_TRUE(kvtest::waitFor([&] { return server.handler().clientCount() == 1; }));
    EXPECT_EQ(server.handler().clientIds(), (std::vector<int32_t>{2}));
    EXPECT_EQ(server.countEvents("led(0)"), 0u);
    b.close();
    ASSERT_TRUE(kvtest::waitFor([&] { return server.handler().clientCount() == 0; }));
    EXPECT_TRUE(kvtest::waitFor([&] { return server.countEvents("led(0)") == 1; }));
}

TEST(ClientTable, ReRegistrationMovesToTheNewConnection)
{
    LogCapture log;
    Harness server;
    TestClient before;
    ASSERT_EQ(registerClient(before, "same_S2CMailbox")->clientId, 1);
    TestClient after;
    auto again = registerClient(after, "same_S2CMailbox");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->clientId, 1);
    EXPECT_TRUE(log.contains("Re-using existing client with name: same_S2CMailbox"));
    // The old connection is let go, and its end removes nobody.
    EXPECT_TRUE(before.closedByServer());
    EXPECT_TRUE(kvtest::waitFor([&] { return log.contains("doesn't map to client idx"); }));
    EXPECT_EQ(server.handler().clientIds(), (std::vector<int32_t>{1}));
    // Replies and events go to the new connection.
    after.sendSimple(mvr::C2S_GET_PING_ENABLE, 1, nullptr, 0, 42);
    auto reply = after.nextWithId(mvr::S2C_PING_ENABLE_STATE);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->sequenceNumber, 42u);
}

TEST(ClientTable, RegistrationWithoutTheMarkerGetsNoReply)
{
    LogCapture log;
    Harness server;
    TestClient client;
    const struct {
        const char* listenerName;
    } cases[] = {{"127.0.0.1"}, {"__#-NA-127.0.0.1"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(client.sendRegister("nomarker_S2CMailbox", 4, 3, false, c.listenerName));
        ASSERT_TRUE(kvtest::waitFor([&] {
            return log.contains(std::string("!! unable to determine remote addr from name : ") +
                                c.listenerName);
        })) << c.listenerName;
    }
    EXPECT_EQ(server.handler().clientCount(), 0);
    // The connection still works, and nothing was sent on it.
    auto ack = registerClient(client, "nomarker_S2CMailbox");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->clientId, 1);
}

TEST(ClientTable, DebuggedClientIsNotPingedAndPingSwitchWorks)
{
    LogCapture log;
    Harness server;
    TestClient client;
    ASSERT_EQ(registerClient(client, "debugged_S2CMailbox", 4, 3, true)->clientId, 1);
    for (int tick = 0; tick < 4; ++tick)
        server.handler().pingAllClients();
    EXPECT_EQ(server.handler().clientCount(), 1);

    client.sendSimple(mvr::C2S_GET_PING_ENABLE, 1);
    auto state = client.nextWithId(mvr::S2C_PING_ENABLE_STATE);
    ASSERT_TRUE(state);
    int32_t value = -1;
    std::memcpy(&value, state->payload, sizeof value);
    EXPECT_EQ(value, 0);

    const int32_t on = 1;
    client.sendSimple(mvr::C2S_SET_PING_ENABLE, 1, &on, sizeof on);
    ASSERT_TRUE(
        kvtest::waitFor([&] { return log.contains("Enabled pings for debugged_S2CMailbox (id 1)."); }));
    for (int tick = 0; tick < 3; ++tick)
        server.handler().pingAllClients();
    EXPECT_EQ(server.handler().clientCount(), 0);
}

TEST(ClientTable, ReplyCopiesSequenceAndClientTimes)
{
    Harness server;
    TestClient client;
    ASSERT_TRUE(registerClient(client, "times_S2CMailbox"));
    std::unique_ptr<IpcMessage> request(newMessage(mvr::C2S_GET_MOVE_EVENT_THRESHOLD));
    request->senderId = 1;
    request->sequenceNumber = 99;
    request->c2sSendTime = 3.25;
    ASSERT_TRUE(client.send(*request));
    auto reply = client.nextWithId(mvr::S2C_MOVE_EVENT_THRESHOLD);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->sequenceNumber, 99u);
    EXPECT_EQ(reply->senderId, 0u);
    EXPECT_EQ(reply->c2sSendTime, 3.25);
    EXPECT_GT(reply->c2sReceiveTime, 0.0); // stamped by the server's listener, copied back
}

TEST(ClientTable, DispatchRefusesIdsOutsideTheTable)
{
    LogCapture log;
    Harness server;
    TestClient client;
    ASSERT_TRUE(registerClient(client, "ids_S2CMailbox"));
    mvr::IpcMsgHandlerServer& handler = server.handler();

    const struct Case {
        uint32_t id;
        const char* line;
    } cases[] = {
        {0x80000005u, "Got Server-to-Client Message when expecting Client-To-Server: Found Id=0x80000005."},
        {50, "Encountered illegal messageId=0x00000032."},
        {51, "Encountered illegal messageId=0x00000033."},
        {73, "Encountered illegal messageId=0x00000049."},
        {0xF0000001u, "Encountered illegal messageId=0xF0000001."},
    };
    for (const Case& c : cases) {
        std::unique_ptr<IpcMessage> message(newMessage(c.id));
        message->senderId = 1;
        EXPECT_FALSE(handler.processMessage(*message, mvr::ClientConnection{}));
        EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
    // A close notice that names no connection of a client removes nothing.
    std::unique_ptr<IpcMessage> closed(newMessage(mvr::IPC_CONNECTION_CLOSED));
    EXPECT_FALSE(handler.processMessage(*closed, mvr::ClientConnection{5, 12345}));
    EXPECT_EQ(handler.clientCount(), 1);

    // The listener refuses the local close id from the wire and drops the
    // connection that sent it.
    TestClient forger;
    ASSERT_TRUE(registerClient(forger, "forger_S2CMailbox"));
    const int64_t socket = 3;
    forger.sendSimple(mvr::IPC_CONNECTION_CLOSED, 2, &socket, sizeof socket);
    EXPECT_TRUE(forger.closedByServer());
    ASSERT_TRUE(kvtest::waitFor([&] { return handler.clientCount() == 1; }));
    EXPECT_EQ(handler.clientNames(), (std::vector<std::string>{"ids_S2CMailbox"}));
}

TEST(ClientTable, PingRoundSkipsNoRecordWhenRemoving)
{
    LogCapture log;
    Harness server;
    TestClient a, b, c;
    ASSERT_TRUE(registerClient(a, "a_S2CMailbox"));
    ASSERT_TRUE(registerClient(b, "b_S2CMailbox"));
    ASSERT_TRUE(registerClient(c, "c_S2CMailbox"));
    // Only b and c answer; at the third tick a goes and b is still pinged.
    for (int tick = 1; tick <= 2; ++tick) {
        server.handler().pingAllClients();
        ASSERT_TRUE(b.nextWithId(mvr::S2C_PING));
        ASSERT_TRUE(c.nextWithId(mvr::S2C_PING));
        b.sendSimple(mvr::C2S_PING_REPLY, 2);
        c.sendSimple(mvr::C2S_PING_REPLY, 3);
        ASSERT_TRUE(synced(b, 2) && synced(c, 3));
    }
    server.handler().pingAllClients();
    EXPECT_EQ(server.handler().clientIds(), (std::vector<int32_t>{2, 3}));
    EXPECT_TRUE(b.nextWithId(mvr::S2C_PING));
    EXPECT_TRUE(c.nextWithId(mvr::S2C_PING));
    server.handler().deleteAllClients();
    EXPECT_EQ(server.handler().clientCount(), 0);
    EXPECT_TRUE(kvtest::waitFor([&] { return server.countEvents("led(0)") == 1; }));
}

// The version collection's entry of the server program is the one read
// when the handler was made (its file checksum covers the whole program and
// is not read again while the handler's lock is held), the same entry the
// registration reply carries.
TEST(ClientTable, VersionRefreshKeepsTheProgramsOwnEntry)
{
    Harness server;
    server.handler().RefreshVersionCollection();
    const mvr::VersionEntry entry = server.handler().versionCollection().entries[mvr::kVersionTrackingServer];
    const mvr::VersionEntry& own = mvr::ownProgramVersionEntry();
    EXPECT_NE(own.fileLength, 0u);
    EXPECT_EQ(entry.checksum, own.checksum);
    EXPECT_EQ(entry.fileLength, own.fileLength);
    EXPECT_EQ(entry.fileTime, own.fileTime);
    EXPECT_EQ(entry.major, own.major);
    EXPECT_EQ(entry.revision, own.revision);
    TestClient client;
    auto ack = registerClient(client, "version_S2CMailbox");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->serverVersion.checksum, own.checksum);
    EXPECT_EQ(ack->serverVersion.fileLength, own.fileLength);
}

TEST(PeerUser, ServedUsers)
{
    EXPECT_TRUE(mvr::isServedUser(0));
    EXPECT_TRUE(mvr::isServedUser(::geteuid()));
    EXPECT_FALSE(mvr::isServedUser(65534, "kivora-group-that-does-not-exist"));
}

TEST(PeerUser, LoopbackPeerIsThisProcess)
{
    Harness server;
    TestClient client;
    ASSERT_TRUE(registerClient(client, "self_S2CMailbox"));
    EXPECT_EQ(server.handler().clientCount(), 1);
}

TEST(PeerUser, ClientOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        KV_SKIP_ABSENT("root, to start a client as another user");
    LogCapture log;
    Harness server;
    // The child of a threaded process may only make system calls: a lock that
    // another thread held at the fork (allocator, logger) stays taken in it.
    // So the register message is built here, and the child sends it and reads
    // until the server closes, without allocating.
    std::unique_ptr<mvr::IpcMessage> message(newMessage(mvr::C2S_REGISTER));
    message->sequenceNumber = 1;
    auto& record = *reinterpret_cast<mvr::RegisterRequestRecord*>(message->payload);
    record.clientVersion.major = 4;
    record.clientVersion.minor = 3;
    std::snprintf(record.name, sizeof record.name, "%s", "nobody_S2CMailbox");
    std::snprintf(record.listenerName, sizeof record.listenerName, "%s", "127.0.0.1__#-NA-");
    message->payloadSize = mvr::ipcPayloadSizeFor(*message);
    const size_t size = mvr::kIpcHeaderSize + message->payloadSize;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(kTestPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        const auto* bytes = reinterpret_cast<const char*>(message.get());
        for (size_t sent = 0; sent < size;) {
            const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                ::_exit(4);
            sent += static_cast<size_t>(n);
        }
        // Refused: the server closes without a single reply byte.
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        if (::poll(&p, 1, 5000) != 1)
            ::_exit(5);
        ::_exit(::recv(fd, &byte, 1, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(log.contains("refused connection from 127.0.0.1"));
    EXPECT_TRUE(log.contains("of user 65534"));
    EXPECT_EQ(server.handler().clientCount(), 0);
}

} // namespace
