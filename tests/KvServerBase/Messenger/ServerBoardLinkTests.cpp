// The product server built with its default parts and a board address: the
// real messenger, stylus state and station state against the simulated
// board. The server's own one-second timer drives the pings.
#include "BoardSimulator/BoardSimulator.h"
#include "KvServerBase/Board/ServerBfinMessenger.h"
#include "KvServerBase/ServerDefaultParts.h"
#include "KvServerBase/VexalServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

namespace req = kvsim::req;

class BoardServer : public mvr::VexalServer {
public:
    explicit BoardServer(mvr::VexalServerParts parts)
        : mvr::VexalServer(nullptr, 0, nullptr, nullptr, "VexalIpc", "127.0.0.1", 7772, false,
                           std::move(parts))
    {
    }
    ~BoardServer() override { quit(); }
    void shutdownHook() override {}
};

std::vector<kvsim::Request> without(const std::vector<kvsim::Request>& all,
                                    std::initializer_list<uint32_t> ids)
{
    std::vector<kvsim::Request> out;
    for (const auto& r : all)
        if (std::find(ids.begin(), ids.end(), r.id) == ids.end())
            out.push_back(r);
    return out;
}

TEST(ServerBoardLink, TheServerConnectsRunsTheSequenceAndPingsOnItsTimerOnceTheBoardAnswered)
{
    kvsim::BoardSimulator sim;
    ASSERT_TRUE(sim.start()) << sim.lastError();
    kvtest::TempDir dir;
    auto parts = mvr::defaultServerParts();
    parts.listener = {};
    parts.startTracking = {};  // the connection sequence alone
    parts.settingsPath = dir.file("kvtracker_settings.xml");
    kvtest::writeFile(parts.settingsPath, "<KVTRACKER_PARAMETERS></KVTRACKER_PARAMETERS>");
    BoardServer server(std::move(parts));
    ASSERT_TRUE(server.hasBoardMessenger());

    ASSERT_TRUE(sim.waitForRequest(req::Ping, 2, 15s));
    EXPECT_TRUE(server.isBoardLinkUp());

    // No client is registered: tracking off closes the sequence. The stylus
    // state's clock synchronisation goes straight to the board beside it.
    // The board's connection also fetches its manufacturing data (a transfer).
    auto got = without(sim.requests(), {req::Ping, req::TimeSync, req::Xfer});
    EXPECT_TRUE(sim.waitForRequest(req::Xfer, 1, 15s));
    const uint32_t want[] = {req::SetRtc,        req::StartupQueryA, req::GetCapabilities, req::Version,
                             req::StartupQueryB, req::StartupQueryD, req::StartupQueryC,   req::PwrBtn,
                             req::StylusLeds,    req::StylusPower};
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].id, want[i]) << i;
    EXPECT_GE(sim.requestCount(req::TimeSync), 1u);

    auto queryC = sim.requests(req::StartupQueryC).front();
    auto pings = sim.requests(req::Ping);
    EXPECT_GT(pings.front().arrival, queryC.arrival) << "pings start after the EEPROM answer";
    for (size_t i = 1; i < pings.size(); ++i) {
        double gapMs =
            std::chrono::duration<double, std::milli>(pings[i].arrival - pings[i - 1].arrival).count();
        EXPECT_GE(gapMs, 900.0) << "one ping per timer tick";
    }

    sim.setRefuseConnections(true);
    sim.closeConnection();
    EXPECT_TRUE(kvtest::waitFor([&] { return !server.isBoardLinkUp(); }));
}

} // namespace
