// The server built with the real stylus and station state from its default
// parts: events the states post travel through the server's queue to the
// message handler and back into the stylus state.
#include "../Server/ServerFakes.h"
#include "StylusStateTestSupport.h"

#include "KvServerBase/ServerDefaultParts.h"

#include <gtest/gtest.h>

namespace {

class StatesServer : public fakes::TestServer {
public:
    using TestServer::TestServer;
    using VexalServer::fennaState;
    using VexalServer::stylusState;
};

TEST(ServerStates, TheDefaultPartsPlugTheRealStatesIntoTheServer)
{
    fakes::FakeParts parts;
    parts.withListener = false;
    mvr::VexalServerParts made = parts.make();
    made.stylusState = mvr::defaultServerParts().stylusState;
    made.fennaState = mvr::defaultServerParts().fennaState;
    StatesServer server("", std::move(made), parts.log);

    auto* stylus = dynamic_cast<mvr::StylusState*>(server.stylusState());
    auto* station = dynamic_cast<mvr::FennaState*>(server.fennaState());
    ASSERT_NE(stylus, nullptr);
    ASSERT_NE(station, nullptr);

    // The type's dimensions come back through the server's event thread.
    stylus->setStylusType(9);
    ASSERT_TRUE(kvtest::waitFor([&] {
        float length = 0, offset = 0;
        stylus->getStylusDimensions(&length, &offset);
        return std::fabs(length - 0.1675f) < 1e-6f;
    }));

    // A button press goes to the message handler.
    ASSERT_TRUE(stylus->updateWithBfinData(kvtest::sensorPacket(kvsim::SensorPacket{6, {}, 0})));
    EXPECT_TRUE(kvtest::waitFor([&] { return parts.log.count("handler.button(1)") == 1; }));
    server.quit();
}

}  // namespace
