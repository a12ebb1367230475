// Helpers shared by the stylus and station state tests: an event sink that
// keeps what the states post, camera records that place
// the stylus tip, sensor packets from the simulator's encoder, and a board
// link double that carries the simulator's stream into the states over a
// real board connection.
#pragma once

#include "BoardSimulator/BoardSimulator.h"
#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "LogCapture.h"
#include "KvServerBase/Board/BfinConnection.h"
#include "KvServerBase/Station/FennaState.h"
#include "KvServerBase/Stylus/StylusState.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalEvents.h"
#include "ManualClock.h"
#include "Platform/Input/Input.h"
#include "TestSupport.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvtest {

// Keeps a clone of every event posted to it.
class EventSink : public mvr::VexalEventHandler {
public:
    void onEvent(const mvr::VexalEvent&) override {}
    void postEvent(const mvr::VexalEvent& event) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event.clone());
    }
    template <typename E>
    std::vector<E> of() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<E> out;
        for (const auto& e : m_events)
            if (auto* t = dynamic_cast<const E*>(e.get()))
                out.push_back(*t);
        return out;
    }
    template <typename E>
    size_t count() const
    {
        return of<E>().size();
    }
    // Kinds of the events of one class with a getKind().
    template <typename E>
    std::vector<int> kinds() const
    {
        std::vector<int> out;
        for (const auto& e : of<E>())
            out.push_back(e.getKind());
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<mvr::VexalEvent>> m_events;
};

// Camera records of the stylus with its tip at (x, y, z) metres and the
// second marker 10 cm above it.
struct CameraSample {
    std::unique_ptr<mvr::TrackingPoseRecord> pose = std::make_unique<mvr::TrackingPoseRecord>();
    std::unique_ptr<mvr::TrackingMarkersRecord> markers = std::make_unique<mvr::TrackingMarkersRecord>();

    CameraSample(float x, float y, float z, float confidence)
    {
        std::memset(pose.get(), 0, sizeof *pose);
        std::memset(markers.get(), 0, sizeof *markers);
        const float p[2][3] = {{x, y, z}, {x, y + 0.1f, z}};
        for (int i = 0; i < 4; ++i)
            pose->pose[5 * i] = 1.0f;
        pose->pose[3] = x;
        pose->pose[7] = y;
        pose->pose[11] = z;
        pose->confidence = confidence;
        for (int i = 0; i < 2; ++i) {
            auto& e = markers->entries[i];
            e.found = 1;
            e.index = e.index2 = i;
            std::memcpy(e.position, p[i], sizeof e.position);
            e.foundValue = 1.0f;
            e.cameraCount = 2;
        }
        markers->entriesWritten = markers->entriesFound = 2;
    }
    void feed(mvr::StylusState& s) const { s.updateWithCameraSample(*pose, *markers); }
};

// A packet buffer holding a sensor payload.
inline mvr::BfinPacketBuffer sensorPacket(const kvsim::Bytes& payload)
{
    mvr::BfinPacketBuffer p{};
    p.header.signature = 0x2D4D562D;
    p.header.messageId = mvr::RespIdBoardData;
    p.header.payloadLength = static_cast<uint32_t>(payload.size());
    std::memcpy(p.payload, payload.data(), payload.size() < sizeof p.payload ? payload.size() : sizeof p.payload);
    return p;
}

inline mvr::BfinPacketBuffer sensorPacket(const kvsim::SensorPacket& packet, uint64_t tick = 1000)
{
    return sensorPacket(kvsim::encodeSensorPayload(packet, tick));
}

// Stands in for the board messenger between a board connection and the
// two states: sensor packets go to the stylus state and, when it takes
// them, to the station state (whose pitch is then copied to the stylus);
// time-sync answers wake the stylus state's clock synchronisation.
class SimBoardLink : public mvr::BfinMessengerLink, public mvr::StylusBoardLink {
public:
    SimBoardLink(mvr::StylusState* stylus, mvr::FennaState* fenna) : m_stylus(stylus), m_fenna(fenna) {}

    void attach(mvr::BfinConnectionBase* connection) { m_connection = connection; }

    void clearBoardSessionReady() override {}
    void setConnectionReady() override {}
    void resetMissedPings() override {}
    bool postConnectTask(mvr::BfinMessengerTaskId, bool) override { return true; }
    void postMessengerEvent(const mvr::VexalEvent& event) override
    {
        auto* e = dynamic_cast<const mvr::BfinEvent*>(&event);
        if (!e)
            return;
        if (e->getMessageId() == mvr::RespIdBoardData) {
            const bool taken = m_stylus && m_stylus->updateWithBfinData(e->getPacket());
            if (taken && m_fenna) {
                m_fenna->updateWithBfinData(e->getPacket());
                m_stylus->setDisplayPitch(m_fenna->getPitchDegrees());
            }
            taken ? ++acceptedPackets : ++rejectedPackets;
        } else if (e->getMessageId() == mvr::RespIdTimeSync) {
            mvr::BfinTimeSyncPayload x{};
            if (mvr::readBfinPayload(e->getPacket(), x)) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_exchange = x;
                }
                m_answer.set();
            }
        }
    }

    bool setMotorState(bool, int32_t, int32_t, int32_t) override { return ++motorCalls, true; }
    bool setLedState(bool on, int32_t, int32_t, int32_t) override
    {
        ledOn = on;
        return ++ledCalls, true;
    }
    bool setHapticLraState(bool, int32_t effect, int32_t) override
    {
        lastEffect = effect;
        return ++hapticCalls, true;
    }
    bool isStylusTrackingLedsOn() const override { return trackingLedsOn.load(); }

    void resetTimeSyncAnswer() override { m_answer.reset(); }
    bool sendTimeSync(double* hostSendMs) override
    {
        if (!m_connection)
            return false;
        mvr::BfinPacketBuffer p{};
        *hostSendMs = kivora::getPerformanceTimeMs();
        mvr::buildBfinTimeSync(p, *hostSendMs);
        return m_connection->sendPacket(p);
    }
    bool waitTimeSyncAnswer(int timeoutMs) override { return m_answer.wait(timeoutMs); }
    mvr::BfinTimeSyncPayload getTimeSyncExchange() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_exchange;
    }

    std::atomic<int> acceptedPackets{0}, rejectedPackets{0};
    std::atomic<int> motorCalls{0}, ledCalls{0}, hapticCalls{0};
    std::atomic<bool> ledOn{false};
    std::atomic<int> lastEffect{-1};
    std::atomic<bool> trackingLedsOn{false};

private:
    mvr::StylusState* m_stylus;
    mvr::FennaState* m_fenna;
    mvr::BfinConnectionBase* m_connection = nullptr;
    mutable std::mutex m_mutex;
    mvr::BfinTimeSyncPayload m_exchange{};
    kivora::Event m_answer{true};
};

// A board simulator on a free loopback port and a real board connection
// to it that feeds the states through SimBoardLink.
class SimulatedBoard {
public:
    SimulatedBoard(mvr::StylusState* stylus, mvr::FennaState* fenna) : link(stylus, fenna)
    {
        kvsim::BoardSimulator::Options o;
        o.port = 0;
        sim = std::make_unique<kvsim::BoardSimulator>(o);
    }
    ~SimulatedBoard()
    {
        if (connection)
            connection->quit();
        connection.reset();
        if (sim)
            sim->stop();
    }
    bool connect()
    {
        if (!sim->start())
            return false;
        mvr::BfinConnectionSocket::Options o;
        o.port = sim->port();
        o.setupFailurePauseMs = 20;
        o.unreachablePauseMs = 20;
        o.refusedPauseMs = 20;
        o.connectTimeoutPauseMs = 20;
        connection = std::make_unique<mvr::BfinConnectionSocket>("127.0.0.1", &server, &connected, &link, o);
        link.attach(connection.get());
        if (!sim->waitForConnection() || !kvtest::waitFor([&] { return connected.load(); }))
            return false;
        connection->onConnect(false);  // what the messenger does on the connect event
        return kvtest::waitFor([&] { return connection->isReady(); });
    }
    // Sends the packets one after another, each once the previous one was
    // handled; `between` runs after each (e.g. to move the clock).
    bool play(const std::vector<kvsim::SensorPacket>& packets, const std::function<void(size_t)>& between = {})
    {
        for (size_t i = 0; i < packets.size(); ++i) {
            const int before = link.acceptedPackets + link.rejectedPackets;
            if (!sim->sendSensorPacket(packets[i]))
                return false;
            if (!kvtest::waitFor([&] { return link.acceptedPackets + link.rejectedPackets > before; }))
                return false;
            if (between)
                between(i);
        }
        return true;
    }
    // Streams the packets from the simulator's own stream thread and waits
    // until all were handled.
    bool stream(std::vector<kvsim::SensorPacket> packets, std::chrono::microseconds period)
    {
        const int before = link.acceptedPackets + link.rejectedPackets;
        const int n = static_cast<int>(packets.size());
        sim->startStream(kvsim::scriptedSource(std::move(packets), false), period);
        const bool done = kvtest::waitFor([&] { return link.acceptedPackets + link.rejectedPackets >= before + n; });
        sim->stopStream();
        return done;
    }

    EventSink server;  // the connection's own events
    std::atomic<bool> connected{false};
    SimBoardLink link;
    std::unique_ptr<kvsim::BoardSimulator> sim;
    std::unique_ptr<mvr::BfinConnectionSocket> connection;
};

}  // namespace kvtest
