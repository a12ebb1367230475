// The product server with its default parts and a board address: the real
// board messenger feeds the real stylus and station state from the board
// simulator. Button events reach the message handler, and the clock
// synchronisation that a stylus reset runs on the messenger's own task
// thread gets its answer.
#include "../Server/ServerFakes.h"
#include "StylusStateTestSupport.h"

#include "KvServerBase/ServerDefaultParts.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>

using namespace std::chrono_literals;

namespace {

class BoardStatesServer : public fakes::TestServer {
public:
    using TestServer::TestServer;
    using VexalServer::boardMessenger;
    using VexalServer::fennaState;
    using VexalServer::stylusState;
};

double trueOffsetMs(const kvsim::BoardSimulator& sim)
{
    const auto now = kvsim::Clock::now();
    const double hostMs = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
    return hostMs - double(sim.tickAt(now)) * 2e-6;
}

TEST(ServerBoardStates, TheRealMessengerFeedsTheStatesAndSynchronisesTheClockFromItsTaskThread)
{
    kvsim::BoardSimulator sim;  // 127.0.0.1:7772 in the test's own network namespace
    ASSERT_TRUE(sim.start()) << sim.lastError();
    sim.setClockBase(123456789012345ull);
    kvtest::TempDir dir;
    fakes::FakeParts parts;
    parts.withListener = false;
    mvr::VexalServerParts made = parts.make();
    const auto real = mvr::defaultServerParts();
    made.boardMessenger = real.boardMessenger;
    made.stylusState = real.stylusState;
    made.fennaState = real.fennaState;
    made.settingsPath = dir.file("kvtracker_settings.xml");
    kvtest::writeFile(made.settingsPath, "<KVTRACKER_PARAMETERS></KVTRACKER_PARAMETERS>");
    BoardStatesServer server("127.0.0.1", std::move(made), parts.log);
    auto* stylus = dynamic_cast<mvr::StylusState*>(server.stylusState());
    ASSERT_NE(stylus, nullptr);
    ASSERT_NE(server.boardMessenger(), nullptr);

    // The connect sequence ends with stylus tracking off (no client), whose
    // reset synchronises the clock on the task thread. That reset also
    // forgets the stylus type, which the board may have answered before or
    // after it; tracking on, queued behind the sequence, asks again.
    ASSERT_TRUE(sim.waitForRequest(kvsim::req::Ping, 1, 15s));
    server.boardMessenger()->enableStylusTracking(true);
    ASSERT_TRUE(kvtest::waitFor([&] { return stylus->isStylusKnown(); }));
    auto offset = [&] {
        uint8_t r[mvr::kStylusStateRecordSize] = {};
        stylus->getPoseRecord(r);  // takes the state's lock, so the read below is settled
        return stylus->getActiveAlgorithm()->getClockOffset();
    };
    // A busy machine may miss the answer's deadline; each reset tries anew.
    bool synchronised = false;
    for (int attempt = 0; attempt < 5 && !synchronised; ++attempt) {
        stylus->getActiveAlgorithm()->setClockOffset(-DBL_MAX);
        const size_t syncs = sim.requestCount(kvsim::req::TimeSync);
        server.boardMessenger()->enableStylusTracking(false);
        ASSERT_TRUE(sim.waitForRequest(kvsim::req::TimeSync, syncs + 1, 10s));
        synchronised = kvtest::waitFor([&] { return offset() != -DBL_MAX; }, 2s);
    }
    ASSERT_TRUE(synchronised);
    EXPECT_NEAR(offset(), trueOffsetMs(sim), 5.0);  // one exchange, on a machine that may be busy

    // A button press and release on the stream reach the message handler.
    sim.sendSensorPacket(kvsim::SensorPacket{6, {}, 0});
    sim.sendSensorPacket(kvsim::SensorPacket{7, {}, 0});
    EXPECT_TRUE(kvtest::waitFor([&] { return parts.log.count("handler.button(1)") == 3; }));  // press, release, click
    server.quit();
}

}  // namespace
