// The fixture of the messenger tests: a real messenger with its connection
// against the simulated board on 127.0.0.1:7772 (each test has its own
// network namespace), the server, stylus and station stand-ins, a ticker
// standing in for the server's one-second timer, and helpers that compare
// the requests the board received with an expected sequence.
#pragma once

#include "BoardSimulator/BoardSimulator.h"
#include "KvServerBase/Board/BfinMessenger.h"
#include "MessengerFakes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kvsim::Request;

namespace mvrtest {

namespace req = kvsim::req;

// One expected request: its id and, where given, the u32 at payload offset 0.
struct Step {
    uint32_t id;
    int64_t first = -1;
};

// Requests except pings, in arrival order.
inline std::vector<Request> withoutPings(const std::vector<Request>& all)
{
    std::vector<Request> out;
    for (const auto& r : all)
        if (r.id != req::Ping)
            out.push_back(r);
    return out;
}

inline std::string describe(const std::vector<Request>& got)
{
    std::string s;
    for (const auto& r : got)
        s += std::to_string(r.id) + (r.payload.empty() ? "" : "{" + std::to_string(r.u32(0)) + "}") + " ";
    return s;
}

inline void expectSequence(const std::vector<Request>& got, const std::vector<Step>& want)
{
    ASSERT_EQ(got.size(), want.size()) << describe(got);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << "request " << i << ": " << describe(got);
        if (want[i].first >= 0) {
            EXPECT_EQ(got[i].u32(0), uint32_t(want[i].first)) << "request " << i << ": " << describe(got);
        }
    }
}

inline double msBetween(const Request& a, const Request& b)
{
    return std::chrono::duration<double, std::milli>(b.arrival - a.arrival).count();
}

// The sim stamps a request with the time it reached its socket, which the
// host's send precedes by a little; clocks and timers add their rounding.
constexpr double kSlackMs = 10.0;

inline bool hasLedsOn(const std::vector<Request>& rs)
{
    for (const auto& r : rs)
        if (r.id == req::StylusLeds && r.u32(0) == 6)
            return true;
    return false;
}

inline bool has(const std::vector<Request>& rs, uint32_t id, size_t count = 1)
{
    size_t n = 0;
    for (const auto& r : rs)
        n += r.id == id;
    return n >= count;
}

inline const std::vector<Step> kConnectHead = {
    {req::SetRtc},        {req::StartupQueryA}, {req::GetCapabilities}, {req::Version},
    {req::StartupQueryB}, {req::StartupQueryD}, {req::StartupQueryC},   {req::PwrBtn, 1}};
inline const std::vector<Step> kTrackingOn = {
    {req::SetStylusAccel}, {req::StylusPower, 1},  {req::StartupQueryB}, {req::StartupQueryD},
    {req::StartupQueryC},  {req::SetBoolean11, 1}, {req::StylusLeds, 6}};
inline const std::vector<Step> kTrackingOff = {{req::StylusLeds, 0}, {req::StylusPower, 0}};

inline std::vector<Step> concat(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline mvr::BfinMessenger::Options fastOptions()
{
    mvr::BfinMessenger::Options o;
    o.connection.setupFailurePauseMs = 20;
    o.connection.unreachablePauseMs = 20;
    o.connection.refusedPauseMs = 20;
    o.connection.connectTimeoutPauseMs = 20;
    return o;
}

class MessengerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mvrtest::startLogCapture();
        ASSERT_TRUE(sim.start()) << sim.lastError();
    }
    void TearDown() override
    {
        stopTicker();
        server.setMessenger(nullptr);
        messenger.reset();
        mvrtest::stopLogCapture();
    }
    void open(const mvr::BfinMessenger::Options& options = fastOptions())
    {
        server.discardQueuedEvents();
        messenger = std::make_unique<mvr::BfinMessenger>("127.0.0.1", 7772, &server, &stylus, &station,
                                                         &connected, "BfinMessenger", options);
        server.setMessenger(messenger.get());
    }
    // Opens and waits until the connect sequence has run to its end.
    void openAndSettle(bool clients = true, const mvr::BfinMessenger::Options& options = fastOptions())
    {
        server.clients = clients;
        open(options);
        ASSERT_TRUE(sim.waitFor([&](const std::vector<Request>& rs) {
            return clients ? hasLedsOn(rs) : has(rs, req::StylusPower);
        })) << describe(sim.requests());
        ASSERT_TRUE(kvtest::waitFor([&] { return messenger->isBoardSessionReady(); }));
    }
    // The server's one-second timer.
    void startTicker()
    {
        m_tickerStop = false;
        m_ticker = std::thread([this] {
            while (!m_tickerStop.load()) {
                bool sent = messenger->Ping();
                tickResults.push_back(sent);
                for (int i = 0; i < 100 && !m_tickerStop.load(); ++i)
                    std::this_thread::sleep_for(10ms);
            }
        });
    }
    void stopTicker()
    {
        m_tickerStop = true;
        if (m_ticker.joinable())
            m_ticker.join();
    }

    kvsim::BoardSimulator sim; // 127.0.0.1:7772 in the test's own network namespace
    mvrtest::FakeServer server;
    mvrtest::FakeStylus stylus;
    mvrtest::FakeStation station;
    std::atomic<bool> connected{false};
    std::unique_ptr<mvr::BfinMessenger> messenger;
    std::vector<bool> tickResults;

private:
    std::thread m_ticker;
    std::atomic<bool> m_tickerStop{false};
};

} // namespace mvrtest
