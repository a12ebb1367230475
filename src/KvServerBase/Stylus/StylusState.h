// The server's model of the one stylus. It is fed by the board's sensor
// packets (buttons, accelerometer, gyroscope, touch strip), by the camera
// tracking module's stylus pose and markers and by the clients' requests. It
// owns the two pose algorithms (heuristic at index 0, Kalman at index 1) and
// runs the active one, keeps the stylus identity, watches the inertial
// stream, synchronises the board clock, turns buttons, taps and the touch
// strip into events for the server, emulates the desktop mouse wheel from
// the strip and drives the motor, LED and haptic outputs.
//
// One lock (recursive, like a critical section) serialises the samples, the
// algorithm, the input state machines, the outputs and the identity; the
// pose is only ever read under it.
#pragma once

#include "KvServerBase/Board/BfinPacket.h"
#include "KvServerBase/ServerNeighbours.h"
#include "KvServerBase/Stylus/StylusAlgorithmBase.h"
#include "KvServerBase/Stylus/StylusBoardLink.h"
#include "KvServerBase/Stylus/TouchStripLinAvg.h"
#include "KvVexalBase/TrackingRecords.h"
#include "KvVexalBase/VexalEvents.h"

#include <array>
#include <atomic>
#include <cfloat>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivora::platform {
class InputInjector;
}

namespace mvr {

class VexalEventHandler;

constexpr size_t kStylusEepromSize = 48;
constexpr size_t kStylusEepromExSize = 456;

// Motor, LED and haptic records of the client requests (24 bytes; the
// first field belongs to the server).
struct StylusOutputRecord {
    int32_t target = 0;
    int32_t known = 0;  // motor and LED gets
    int32_t on = 0;
    int32_t value[3] = {0, 0, 0};  // motor: duration, period, on-time; LED: red, green, blue;
                                   // haptics: raw flag, effect, parameter
};
static_assert(sizeof(StylusOutputRecord) == 24);

// The active algorithm's predicted marker positions (28 bytes).
struct StylusPredictedMarkers {
    uint8_t valid = 0;
    float first[3] = {0, 0, 0};
    float second[3] = {0, 0, 0};
};
static_assert(sizeof(StylusPredictedMarkers) == 28);

struct StylusStateOptions {
    // Host time in milliseconds (default: the performance clock).
    std::function<double()> hostClockMs;
    // Where the touch strip's wheel goes (default: the desktop's, see
    // Platform/Input).
    std::shared_ptr<kivora::platform::InputInjector> input;
    // User settings file read at construction; empty: the default files.
    std::string userSettingsPath;
    // Wait for the board's clock-synchronisation answer.
    int timeSyncWaitMs = 500;
};

class StylusState : public ServerStylusState {
public:
    static constexpr int32_t kUnknownType = 4;
    static constexpr double kDoubleClickTimeMs = 500.0;
    static constexpr double kTapHoldThresholdMs = 2500.0;

    explicit StylusState(VexalEventHandler& server, StylusStateOptions options = {});
    ~StylusState() override;
    StylusState(const StylusState&) = delete;
    StylusState& operator=(const StylusState&) = delete;

    // ---- sensor intake ----
    // One sensor packet; false when it is malformed (the station state then
    // does not see it).
    bool updateWithBfinData(const BfinPacketBuffer& packet);
    virtual void updateWithAccelSamp(int16_t x, int16_t y, int16_t z, uint64_t tick);
    virtual void updateWithGyroSamp(int16_t x, int16_t y, int16_t z, uint64_t tick);
    void updateWithCameraSample(const TrackingPoseRecord& poseRecord,
                                const TrackingMarkersRecord& markersRecord) override;

    // ---- identity and session ----
    void reset();
    bool checkStreamAlive();
    void synchronizeBoardClock();
    void setStylusType(int32_t type);
    int32_t getStylusType() const;
    bool isStylusKnown() const;
    uint8_t getButtonCount() const;
    void setEepromData(const uint8_t (&data)[kStylusEepromSize]);
    void getEepromData(uint8_t (&data)[kStylusEepromSize]) const;
    // The extended record as the board sends it (456 bytes; shorter records
    // are refused).
    bool setEepromExData(const uint8_t* record, size_t length);
    bool hasEepromExData() const;
    // Copies the extended record; false when there is none.
    bool getEepromExData(uint8_t (&data)[kStylusEepromExSize]) const;
    bool hasTouchStrip() const;

    // ---- algorithms ----
    void setAlgorithmIndex(int32_t index);
    int32_t getAlgorithmIndex() const;
    // Null when the index selects none. Use under the state's lock only.
    StylusAlgorithmBase* getActiveAlgorithm() const;
    void setTrackingProvider(int id) override;
    void getPoseRecord(uint8_t (&record)[kStylusStateRecordSize]) override;
    void getPredictedMarkers(StylusPredictedMarkers& record);
    // The same prediction as the client record.
    StylusPredictionRecord getAlgorithmState() override
    {
        StylusPredictedMarkers markers;
        getPredictedMarkers(markers);
        StylusPredictionRecord record{};
        record.valid = markers.valid;
        std::copy(markers.first, markers.first + 3, record.first);
        std::copy(markers.second, markers.second + 3, record.second);
        return record;
    }
    void getStylusDimensions(float* length, float* offset);
    void setStylusDimensions(float length, float offset) override;

    // ---- plain fields ----
    void setDisplayPitch(double degrees);
    double getDisplayPitch() const;
    double getDoubleClickTime() const;
    void setDoubleClickTime(double ms);
    double getTapHoldThreshold() const;
    void setTapHoldThreshold(double ms);
    bool isRecordingInput() const { return m_recordingInput; }
    void setRecordingInput(bool on) { m_recordingInput = on; }
    bool getPreventSleepEnabled() const { return m_preventSleep; }
    void setPreventSleepEnabled(bool on) { m_preventSleep = on; }
    void getAccelerometerConfig(int32_t* rangeG, int32_t* rateHz) const;
    void setAccelerometerConfig(int32_t rangeG, int32_t rateHz);
    bool isGyroHealthy() const;
    uint32_t getWatchdogCounter() const;
    float getStylusSpeed() const;

    // ---- server neighbour ----
    // The messenger when it offers the stylus operations (StylusBoardLink).
    void setBoardMessenger(ServerBoardMessenger* messenger) override;
    void setBoardLink(StylusBoardLink* link);
    void setPreventSleep(bool on) override { setPreventSleepEnabled(on); }

    // ---- buttons, taps, slider ----
    void processButtonStateChange(uint32_t newBits);
    void updateHwTapDetectState(int16_t x, int16_t y, int16_t z, uint64_t tick);
    void processSliderState(TouchStripLinAvg& averager);
    void emulateMouseWheel(TouchStripLinAvg& averager);
    int32_t mapButtonBits(uint32_t bits) const;
    uint32_t getButtonBits() const;
    bool isTapDown() const;
    int32_t getHwTapState() const;
    int32_t getSliderState() const;
    std::array<int32_t, 3> getButtonMap() const;

    // ---- outputs and user settings ----
    void setMotorState(const StylusOutputRecord& record, bool push);
    void getMotorState(StylusOutputRecord& record) const;
    bool setLedState(const StylusOutputRecord& record);
    void getLedState(StylusOutputRecord& record) const;
    void setHapticLraState(const StylusOutputRecord& record);
    void setDefaultOutputStates() override;
    // Null path: the default settings files.
    void applyUserSettings(const char* settingsPath);
    // The server's name for re-reading the user settings when they change.
    void setMotorState(const char* settingsPath) { applyUserSettings(settingsPath); }
    // Library or raw effect number -> board effect, -1 when there is none.
    static int32_t remapHapticEffect(int32_t effect, bool raw);

    // What the board link reports back of the motor.
    bool isMotorEnabledByUser() const;
    void setMotorState(bool on, int32_t duration, int32_t period, int32_t onTime);
    void setMotorOn(bool on);

private:
    struct PoseNow {
        Pose pose{};
        float euler[3] = {0, 0, 0};
        float confidence = 0.0f;
    };
    using Lock = std::lock_guard<std::recursive_mutex>;
    using HapticRemap = int32_t (*)(int32_t, bool);

    double now() const { return m_clock(); }
    bool currentPose(PoseNow& out);  // under the lock; false without an algorithm
    void tipPosition(const PoseNow& p, float* x, float* h, float* d) const;
    void resetLocked();
    void recordSensorSample(const BfinPacketBuffer& packet);
    void touchStripSample(const uint8_t* data);
    void monitorGyroHealth(int16_t x, int16_t y, int16_t z);
    void tapTipTest(uint64_t tick, int32_t& next);
    void postTapClick(const PoseNow& p);
    void postSliderClick(const PoseNow& p);
    void cameraTapChecks();
    void post(const VexalEvent& event);
    StylusBoardLink* link() const { return m_link.load(); }

    VexalEventHandler& m_server;
    std::function<double()> m_clock;
    std::shared_ptr<kivora::platform::InputInjector> m_input;
    int m_timeSyncWaitMs;
    mutable std::recursive_mutex m_lock;
    std::mutex m_syncMutex;
    std::atomic<StylusBoardLink*> m_link{nullptr};

    // Identity.
    int32_t m_stylusType = kUnknownType;
    bool m_stylusKnown = false;
    uint8_t m_buttonCount = 0;
    HapticRemap m_hapticRemap = nullptr;
    uint8_t m_eeprom[kStylusEepromSize] = {};
    uint8_t m_eepromEx[kStylusEepromExSize] = {};
    bool m_eepromExPresent = false;

    // Algorithms.
    std::vector<std::unique_ptr<StylusAlgorithmBase>> m_algorithms;
    int32_t m_algorithmIndex = 1;

    int32_t m_accelRange = 8;
    int32_t m_accelRate = 400;
    uint32_t m_watchdog = 0;
    bool m_gyroHealthy = true;
    std::array<std::vector<uint16_t>, 3> m_gyroWindow;
    int m_gyroWindowCount = 0;

    double m_displayPitch = -180.0;
    float m_lastPosition[3] = {0, 0, 0};
    float m_speed = 0.0f;
    std::atomic<bool> m_preventSleep{false};
    std::atomic<bool> m_recordingInput{false};
    std::unique_ptr<TouchStripLinAvg> m_touchStrip;

    // Buttons.
    uint32_t m_buttonBits = 0;
    std::array<int32_t, 3> m_buttonMap{0, 1, 2};
    std::array<double, 32> m_releaseTimes{};
    double m_doubleClickTime = kDoubleClickTimeMs;
    double m_tapHoldThreshold = kTapHoldThresholdMs;

    // Taps.
    bool m_tapDown = false;
    double m_tapDownTime = -DBL_MAX;
    float m_referenceHeight = 0.0f;
    double m_lastTapTime = -DBL_MAX;
    int32_t m_hwState = 0;
    uint64_t m_hwLastTick = 0;
    int16_t m_hwLast[3] = {0, 0, 0};
    uint64_t m_hwSpikeStart = 0;
    uint64_t m_hwHoldOffEnd = 0;

    // Slider and wheel.
    int32_t m_sliderState = -1;
    float m_sliderPosition = -1.0f;
    double m_lastSliderTapTime = -DBL_MAX;
    double m_sliderPressTime = -DBL_MAX;
    int32_t m_wheelTouched = -1;
    float m_wheelPosition = -1.0f;

    // Outputs.
    bool m_ledEnabled = false;
    bool m_ledOn = false;
    int32_t m_ledColour[3] = {255, 255, 255};
    bool m_motorEnabled = false;
    bool m_motorOn = false;
    int32_t m_motorTiming[3] = {32, 6, 3};
    bool m_hapticOn = false;
    int32_t m_hapticEffect = 0;
    int32_t m_hapticParameter = 0;
};

}  // namespace mvr
