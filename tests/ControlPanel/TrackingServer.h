// A scripted tracking server for the control panel's screens: FakeServer
// answering the ready query with the given readiness bytes and the
// snapshot requests (glasses and stylus poses, stylus motor and LED, the
// station's display angles) with values the test sets. A kind of request
// can be left unanswered.
#pragma once

#include "FakeServer.h"

#include "KvClientBase/VexalClient.h"
#include "KvVexalBase/IpcRecords.h"

#include <cstring>
#include <mutex>

namespace cptest {

class TrackingServer {
public:
    // A pose: a row-major matrix (translation in the fourth column) and the
    // tracking value, above 0 while tracked.
    struct Pose {
        float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        float tracked = 0;
    };

    explicit TrackingServer(mvr::ReadyFlags ready = {1, 1, 1, 1},
                            const clienttest::FakeServer::Options& options = {})
        : server(options), m_ready(ready)
    {
        server.setScript([this](clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket) {
            return answer(s, m, socket);
        });
    }

    bool start() { return server.start(); }

    void setReady(mvr::ReadyFlags ready)
    {
        std::lock_guard lock(m_mutex);
        m_ready = ready;
    }
    void setGlasses(const Pose& pose)
    {
        std::lock_guard lock(m_mutex);
        m_glasses = pose;
    }
    void setStylus(const Pose& pose)
    {
        std::lock_guard lock(m_mutex);
        m_stylus = pose;
    }
    // The station's angles: its answer from now on, and an update event to
    // the clients (which keep the station state they were last sent).
    void setDisplayAngles(double first, double second, double third)
    {
        uint8_t record[mvr::kStationStateRecordSize] = {};
        {
            std::lock_guard lock(m_mutex);
            m_angles[0] = first;
            m_angles[1] = second;
            m_angles[2] = third;
            std::memcpy(record, m_angles, sizeof m_angles);
        }
        server.broadcast(mvr::S2C_VELMORA_STATE_UPDATE, record, sizeof record);
    }
    void setMotor(const uint32_t (&values)[4])
    {
        std::lock_guard lock(m_mutex);
        std::memcpy(m_motor, values, sizeof m_motor);
    }
    void setLed(const uint32_t (&values)[4])
    {
        std::lock_guard lock(m_mutex);
        std::memcpy(m_led, values, sizeof m_led);
    }
    // Requests of this id go unanswered (the client's wait runs out).
    void setUnanswered(uint32_t id)
    {
        std::lock_guard lock(m_mutex);
        m_unanswered = id;
    }

    clienttest::FakeServer server;

private:
    bool answer(clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket)
    {
        std::lock_guard lock(m_mutex);
        if (m.messageId == m_unanswered)
            return true;
        switch (m.messageId) {
        case mvr::C2S_GET_SERVER_READY:
            s.reply(socket, m, mvr::S2C_SERVER_READY, &m_ready, sizeof m_ready);
            return true;
        case mvr::C2S_GET_GLASSES_POSE: {
            uint8_t record[mvr::kPoseRecordSize] = {};
            putPose(record, m_glasses);
            s.reply(socket, m, mvr::S2C_GLASSES_POSE, record, sizeof record);
            return true;
        }
        case mvr::C2S_GET_STYLUS_POSE: {
            uint8_t record[mvr::kStylusStateRecordSize] = {};
            putPose(record, m_stylus);
            const int32_t valid = 1;
            std::memcpy(record + mvr::kStylusStateValidOffset, &valid, sizeof valid);
            s.reply(socket, m, mvr::S2C_STYLUS_POSE, record, sizeof record);
            return true;
        }
        case mvr::C2S_GET_STYLUS_MOTOR:
            replyDevice(s, m, socket, mvr::S2C_STYLUS_MOTOR, m_motor, mvr::kStylusMotorRecordSize);
            return true;
        case mvr::C2S_GET_STYLUS_LED:
            replyDevice(s, m, socket, mvr::S2C_STYLUS_LED, m_led, mvr::kStylusLedRecordSize);
            return true;
        case mvr::C2S_GET_VELMORA_STATE: {
            uint8_t record[mvr::kStationStateRecordSize] = {};
            std::memcpy(record, m_angles, sizeof m_angles);
            s.reply(socket, m, mvr::S2C_VELMORA_STATE, record, sizeof record);
            return true;
        }
        default:
            return false;
        }
    }

    static void putPose(uint8_t* record, const Pose& pose)
    {
        std::memcpy(record + 4, pose.matrix, sizeof pose.matrix);
        std::memcpy(record + 80, &pose.tracked, sizeof pose.tracked);
    }

    static void replyDevice(clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket, uint32_t id,
                            const uint32_t (&values)[4], size_t size)
    {
        uint8_t record[32] = {};
        const int32_t valid = 1;
        std::memcpy(record + 4, &valid, sizeof valid);
        std::memcpy(record + 8, values, sizeof(uint32_t) * 4);
        s.reply(socket, m, id, record, size);
    }

    std::mutex m_mutex;
    mvr::ReadyFlags m_ready;
    Pose m_glasses, m_stylus;
    double m_angles[3] = {0, 30, 0};
    uint32_t m_motor[4] = {};
    uint32_t m_led[4] = {};
    uint32_t m_unanswered = kNone;
    static constexpr uint32_t kNone = 0xFFFFFFFFu; // 0 is the registration
};

} // namespace cptest
