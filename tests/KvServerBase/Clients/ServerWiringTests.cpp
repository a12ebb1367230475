// The product server with its default listener and message handler: a
// client registers over loopback and, silent, is pinged out by the timer.
#include "ClientTestSupport.h"
#include "TestSupport.h"

#include "KvServerBase/ServerDefaultParts.h"
#include "KvServerBase/VexalServer.h"

#include <gtest/gtest.h>

using namespace clients;

namespace {

class WiredServer : public mvr::VexalServer {
public:
    explicit WiredServer(mvr::VexalServerParts parts)
        : mvr::VexalServer(nullptr, 0, nullptr, nullptr, "VexalIpc", "", 7772, false, std::move(parts))
    {
    }
    ~WiredServer() override { quit(); }
    void shutdownHook() override {}
};

TEST(ServerWiring, RegisteredClientIsServedAndPingedOut)
{
    LogCapture log;
    kvtest::TempDir dir;
    mvr::VexalServerParts parts = mvr::defaultServerParts();
    parts.settingsPath = dir.file("kvtracker_settings.xml");
    kvtest::writeFile(parts.settingsPath, "<KVTRACKER_PARAMETERS></KVTRACKER_PARAMETERS>");
    parts.timerPeriodMs = 20;
    WiredServer server(std::move(parts));
    ASSERT_NE(server.getMessageHandler(), nullptr);

    std::unique_ptr<TestClient> client;
    ASSERT_TRUE(kvtest::waitFor([&] {
        client = std::make_unique<TestClient>();
        return client->connected();
    }));
    auto ack = registerClient(*client, "wired_S2CMailbox");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->clientId, 1);
    EXPECT_TRUE(client->nextWithId(mvr::S2C_PING));
    // A client that never answers is removed at the third tick.
    EXPECT_TRUE(client->closedByServer());
    EXPECT_TRUE(kvtest::waitFor([&] { return server.getMessageHandler()->clientCount() == 0; }));
    EXPECT_TRUE(log.contains("Client wired_S2CMailbox (id 1) ping failure."));
    server.quit();
}

} // namespace
