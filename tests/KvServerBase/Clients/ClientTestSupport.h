// Test harness of the client message handler: the handler with a real
// listener on loopback and an event loop that hands it every message, the
// stand-ins for the stylus state, the station and the tracking object, and
// a raw TCP client that speaks the message format byte for byte.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvVexalBase/IpcListener.h"
#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "LogCapture.h"

namespace clients {

constexpr int kTestPort = 50010;

// The shared capture of the process logger; text matches anywhere in a message.
class LogCapture : public kvtest::LogCapture {
public:
    bool contains(const std::string& text) const { return countContaining(text) > 0; }
    size_t count(const std::string& text) const { return size_t(countContaining(text)); }
};

class StylusDouble : public mvr::ServerStylusState {
public:
    void setBoardMessenger(mvr::ServerBoardMessenger*) override {}
    void setPreventSleep(bool) override {}
    void setStylusDimensions(float, float) override {}
    void getPoseRecord(uint8_t (&record)[mvr::kPoseBlockSize]) override;
    void updateWithCameraSample(const mvr::TrackingPoseRecord&, const mvr::TrackableRecord&) override
    {
        ++samples;
    }
    mvr::StylusPredictionRecord getAlgorithmState() override { return prediction; }
    void setDefaultOutputStates() override { ++defaults; }
    void setTrackingProvider(int32_t id) override { provider = id; }

    void setPose(const mvr::StylusPoseRecord& record);
    mvr::StylusPredictionRecord prediction{};
    std::atomic<int> samples{0};
    std::atomic<int> defaults{0};
    std::atomic<int> provider{-1};

private:
    mutable std::mutex m_mutex;
    mvr::StylusPoseRecord m_pose{};
};

class FennaDouble : public mvr::ServerFennaState {
public:
    void setPitchDegrees(double degrees) override { pitch = degrees; }
    void setPitchTracking(bool on) override { tracking = on; }
    double getPitchDegrees() const override { return pitch.load(); }
    bool getPitchTracking() const override { return tracking.load(); }
    std::atomic<double> pitch{0.0};
    std::atomic<bool> tracking{false};
};

// A tracking object that reports itself ready and records its calls.
class TrackingDouble : public mvr::ServerTracking {
public:
    void quit() override {}
    double getAveragePeriod() const override { return 0.0; }
    double getAverageWorkTime() const override { return 0.0; }
    void SetEnabled(bool on) override;
    void setCalibrationFileValid(bool, const char*) override {}
    void SetMotherboardType(int) override {}
    void AttemptRecovery() override {}
    void SetStylusLengthMeters(const float*) override {}
    bool ExportCustomValues(const char*) override { return true; }
    bool ImportCustomValues(const char*) override { return true; }
    bool IsTrackingReady() const override { return ready.load(); }
    void GetCameraImager(bool stylusCamera, bool leftCamera, mvr::CameraImagerRecord& record) override;
    void SetCameraImager(bool stylusCamera, bool leftCamera, const mvr::CameraImagerRecord& record) override;
    void SetStylusPrediction3D(const mvr::StylusPredictionRecord& p) override { predictions.push_back(p); }

    std::atomic<bool> ready{true};
    std::vector<bool> enabled;
    // By position code: what GetCameraImager answers and SetCameraImager got.
    mvr::CameraImagerRecord module[4]{};
    std::vector<std::pair<int, mvr::CameraImagerRecord>> set;
    std::vector<mvr::StylusPredictionRecord> predictions;
};

// The server's side: a listener on the port, the handler, and an event
// thread that hands the handler each message and keeps the other events.
class Harness : public mvr::VexalEventHandler {
public:
    struct Config {
        bool stylus = true;
        bool tracking = true;
        bool monitorThread = false;
    };
    explicit Harness(Config config);
    Harness() : Harness(Config{}) {}
    ~Harness() override;

    void onEvent(const mvr::VexalEvent& event) override;
    mvr::IpcMsgHandlerServer& handler() { return *m_handler; }
    std::vector<std::string> events() const;
    size_t countEvents(const std::string& name) const;

    StylusDouble stylus;
    FennaDouble fenna;
    TrackingDouble tracking;

private:
    void loop();
    std::unique_ptr<mvr::IpcListener> m_listener;
    std::unique_ptr<mvr::IpcMsgHandlerServer> m_handler;
    mutable std::mutex m_eventsMutex;
    std::vector<std::string> m_events;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One client connection made of a raw socket.
class TestClient {
public:
    explicit TestClient(int port = kTestPort);
    ~TestClient();
    bool connected() const { return m_fd >= 0; }
    // Sends header and payload with the table's payload size.
    bool send(mvr::IpcMessage& message);
    bool sendRegister(const std::string& name, uint32_t major, uint32_t minor, bool debugger = false,
                      const std::string& listenerName = "127.0.0.1__#-NA-", uint32_t sequence = 1);
    bool sendSimple(uint32_t messageId, uint32_t senderId, const void* payload = nullptr, size_t size = 0,
                    uint32_t sequence = 7);
    // The next message within the time, or nothing (also when the server
    // closed the connection).
    std::unique_ptr<mvr::IpcMessage> next(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // The next message with this id; others are dropped.
    std::unique_ptr<mvr::IpcMessage> nextWithId(uint32_t id,
                                                std::chrono::milliseconds limit = std::chrono::seconds(5));
    // True once the server has closed the connection.
    bool closedByServer(std::chrono::milliseconds limit = std::chrono::seconds(5));
    void close();

private:
    bool readExactly(void* into, size_t size, std::chrono::steady_clock::time_point deadline);
    int m_fd = -1;
    bool m_peerClosed = false;
};

// Registers and returns the acknowledgement.
std::optional<mvr::RegisterAckRecord> registerClient(TestClient& client, const std::string& name,
                                                     uint32_t major = 4, uint32_t minor = 3,
                                                     bool debugger = false);

mvr::IpcMessage* newMessage(uint32_t id);

} // namespace clients
