// The system client against the product server (its default listener and
// message handler) on loopback: registration, ping enable, and the
// server-wide thresholds through the class API and the flat entry.
#include "KvSystemClient/SystemClient.h"
#include "KvSystemClient/SystemClientEntry.h"

#include "SystemClientTestSupport.h"
#include "TestSupport.h"

#include "ProductServer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each test gets its own server on a fresh temporary directory. SetUp starts the server and fills
// the client options, the test drives it through one of the two client interfaces, and TearDown
// tells it to quit. The tests watch the message handler's client count to see that a client has
// registered and has left again. The directory is declared before the server, so it is destroyed
// after it.
class RealServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server = std::make_unique<sctest::ProductServer>(m_dir);
        // A fatal failure here skips the test body, which uses the message handler without
        // checking it.
        ASSERT_NE(m_server->getMessageHandler(), nullptr);
        m_options.client = sctest::fastTiming();
        m_options.service = std::make_shared<sctest::NoService>();
        m_options.settingsPath = "";
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that failed, when the pointer may still be null.
        if (m_server)
            m_server->quit();
    }

    kvtest::TempDir m_dir;
    std::unique_ptr<sctest::ProductServer> m_server;
    kivora::system::SystemClientOptions m_options;
};

TEST_F(RealServer, ClassApiRegistersAndRoundTripsTheThresholds)
{
    kivora::system::SystemClient client("RealServer", m_options);
    char error[256] = "";
    // The connect is retried until it succeeds or the wait runs out; the text shown on failure is
    // from the last attempt.
    ASSERT_TRUE(kvtest::waitFor([&] { return client.connect("", sizeof error, error); })) << error;
    ASSERT_TRUE(kvtest::waitFor([&] { return m_server->getMessageHandler()->clientCount() == 1; }));
    bool ping = false;
    EXPECT_TRUE(client.getConnection()->getPingEnable(ping));

    SCMoveEventThresholdState thresholds{0.004f, 2.5f, 0.02f};
    ASSERT_TRUE(client.setMoveEventThreshold(thresholds));
    SCMoveEventThresholdState back{};
    // The set call returning true does not show that the server has applied the values, so the
    // read is repeated until the new distance comes back.
    ASSERT_TRUE(kvtest::waitFor([&] {
        return client.getMoveEventThreshold(back) && back.distance == thresholds.distance;
    }));
    EXPECT_FLOAT_EQ(back.angleDegrees, 2.5f);
    EXPECT_FLOAT_EQ(back.timeSeconds, 0.02f);

    ASSERT_TRUE(client.setStylusSliderMoveEventDistanceThreshold(0.125));
    double slider = 0;
    // 0.125 is a power of two and exact in binary, so comparing with == holds.
    ASSERT_TRUE(kvtest::waitFor(
        [&] { return client.getStylusSliderMoveEventDistanceThreshold(slider) && slider == 0.125; }));
    client.disconnect();
    EXPECT_TRUE(kvtest::waitFor([&] { return m_server->getMessageHandler()->clientCount() == 0; }));
}

TEST_F(RealServer, FlatEntryCreatesConnectsAndReadsTheSliderThresholdInTheRecord)
{
    // The record is made of 8-byte slots: slot 0 receives the new handle, slot 1 carries the
    // address of the name.
    uint64_t create[2] = {0, reinterpret_cast<uint64_t>("RealServerEntry")};
    ASSERT_EQ(scTidewellEntry(1, SCTW_CMD_CREATE_SYSTEM_CLIENT, create, sizeof create), SCTW_OK);
    const uint64_t handle = create[0];
    uint64_t connect[5] = {handle, reinterpret_cast<uint64_t>(""), 0, 0, 0};
    ASSERT_TRUE(kvtest::waitFor(
        [&] { return scTidewellEntry(1, SCTW_CMD_CONNECT, connect, sizeof connect) == SCTW_OK; }));
    uint64_t set[2] = {handle, 0};
    const double value = 0.375;
    // The bits of the double are copied into the integer slot. An ordinary conversion would turn
    // 0.375 into 0.
    std::memcpy(&set[1], &value, 8);
    EXPECT_EQ(scTidewellEntry(1, SCTW_CMD_SET_STYLUS_SLIDER_MOVE_EVENT_DISTANCE_THRESHOLD, set, sizeof set), SCTW_OK);
    uint64_t get[2] = {handle, 0};
    ASSERT_TRUE(kvtest::waitFor([&] {
        double read = 0;
        const int status =
            scTidewellEntry(1, SCTW_CMD_GET_STYLUS_SLIDER_MOVE_EVENT_DISTANCE_THRESHOLD, get, sizeof get);
        std::memcpy(&read, &get[1], 8);
        return status == SCTW_OK && read == value;
    }));
    // There is no separate disconnect before this: destroying the client must also make the
    // server's count fall to 0.
    uint64_t destroy[1] = {handle};
    EXPECT_EQ(scTidewellEntry(1, SCTW_CMD_DESTROY_SYSTEM_CLIENT, destroy, sizeof destroy), SCTW_OK);
    EXPECT_TRUE(kvtest::waitFor([&] { return m_server->getMessageHandler()->clientCount() == 0; }));
}

}  // namespace
