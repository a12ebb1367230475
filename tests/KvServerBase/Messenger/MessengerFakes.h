// Stand-ins for the server, the stylus state and the station state around a
// real board messenger: the server runs its own event thread and hands board
// events back to the messenger as the real server does; every log line of
// the process is kept for the assertions.
#pragma once

#include "KvServerBase/Board/BfinMessenger.h"
#include "KvVexalBase/IpcMessage.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mvrtest {

// Process-wide log capture.
void startLogCapture();
void stopLogCapture();
void clearLog();
size_t logCount(const std::string& text);
bool logContains(const std::string& part);
std::vector<std::string> logLines();

class FakeServer : public mvr::VexalEventHandler, public mvr::BfinMessengerServer {
public:
    FakeServer();
    ~FakeServer() override;

    // Board events wait in the queue while no messenger is set, so a new
    // messenger gets its connection's first events; null returns once no
    // event is being handed over any more.
    void setMessenger(mvr::BfinMessenger* messenger);
    // Drops what an earlier messenger's connection left in the queue.
    void discardQueuedEvents();

    void onEvent(const mvr::VexalEvent& event) override;
    mvr::VexalEventHandler& boardEventSink() override { return *this; }
    bool hasRegisteredClients() override { return clients.load(); }
    void SendLrDetectRequestIfNeeded() override { ++lrRequestsSent; }
    void postPowerButtonEvent(double, int32_t state) override;
    bool postMessageToClient(int32_t clientId, mvr::IpcMessage& message) override;

    struct Reply {
        int32_t clientId;
        uint32_t sequence;
        uint32_t messageId;
        uint32_t payloadSize;
        uint32_t state;
    };
    std::vector<int32_t> glimraCodes();
    std::vector<Reply> replies();
    std::vector<int32_t> powerStates();
    size_t lrDoneCount();
    void clearRecords();

    std::atomic<bool> clients{true};
    std::atomic<int32_t> knownClient{7}; // the one registered client id
    std::atomic<int> lrRequestsSent{0};

private:
    void run();

    std::mutex m_forwardMutex;
    mvr::BfinMessenger* m_messenger = nullptr;
    kivora::Event m_stop{true};
    kivora::Event m_wake{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<int32_t> m_codes;
    std::vector<Reply> m_replies;
    std::vector<int32_t> m_power;
    size_t m_lrDone = 0;
};

class FakeStylus : public mvr::BfinStylusLink {
public:
    void reset() override
    {
        ++resets;
        if (throwOnReset.load())
            throw std::runtime_error("stylus gone");
    }
    bool updateWithBfinData(const mvr::BfinPacketBuffer&) override
    {
        ++samples;
        return acceptSamples.load();
    }
    void setStylusType(int32_t type) override { stylusType = type; }
    int32_t getStylusType() const override { return stylusType.load(); }
    void setEepromData(const uint8_t (&)[48]) override { ++eepromSets; }
    bool setEepromExData(const uint8_t*, size_t) override { return true; }
    bool isMotorEnabledByUser() const override { return true; }
    void setMotorState(bool, int32_t, int32_t, int32_t) override {}
    void setMotorOn(bool) override {}
    void setAccelerometerConfig(int32_t rangeG, int32_t rateHz) override
    {
        accelG = rangeG;
        accelHz = rateHz;
    }
    void getAccelerometerConfig(int32_t* rangeG, int32_t* rateHz) const override
    {
        *rangeG = accelG.load();
        *rateHz = accelHz.load();
    }
    void setDisplayPitch(double) override {}
    bool checkStreamAlive() override { return streamAlive.load(); }
    bool isStylusKnown() const override { return true; }
    void synchronizeBoardClock() override { ++clockSyncs; }

    std::atomic<int> resets{0}, samples{0}, eepromSets{0}, clockSyncs{0};
    std::atomic<int32_t> stylusType{0}, accelG{2}, accelHz{400};
    std::atomic<bool> streamAlive{true}, acceptSamples{true}, throwOnReset{false};
};

class FakeStation : public mvr::BfinStationLink {
public:
    void reset() override {}
    bool updateWithBfinData(const mvr::BfinPacketBuffer&) override
    {
        ++samples;
        return true;
    }
    void setAccelCalPresent(bool present) override { accelCal = present; }
    bool getLeftRightRequested() const override { return requested.load(); }
    void setLeftRightRequested(bool on) override { requested = on; }
    bool isLeftRightSeen() const override { return seen.load(); }
    void clearLeftRightSeen() override { seen = false; }
    bool getLeftRightState(double* seconds, int32_t* side) const override
    {
        *seconds = 0.25;
        *side = 1;
        return seen.load();
    }
    double getPitchDegrees() const override { return 0.0; }

    std::atomic<int> samples{0};
    std::atomic<bool> accelCal{false}, requested{false}, seen{false};
};

} // namespace mvrtest
