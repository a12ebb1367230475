// The exported class API of the system client library: a thin facade over
// one client session (mvr::VexalClient) that connect makes and disconnect
// destroys. Calls on a disconnected client answer false (or 0, or zeros).
#pragma once

#include "KvClientBase/SystemClientEvents.h"
#include "KvClientBase/SystemClientListeners.h"
#include "KvClientBase/VexalClient.h"
#include "KvSystemClient/SystemClientRecords.h"

#include <cstdint>
#include <memory>
#include <string>

#define KV_SYSTEM_CLIENT_API __attribute__((visibility("default")))

namespace kivora::system {

// Readiness flags of isServerReady.
constexpr uint32_t kReadyStation = 0x1;
constexpr uint32_t kReadyStylus = 0x2;
constexpr uint32_t kReadyTracking = 0x4;
constexpr uint32_t kReadyVersion = 0x8;
constexpr uint32_t kReadyAll = 0xF;

constexpr int kMinSensorExposure = 1;
constexpr int kMaxSensorExposure = 480;

struct SystemClientOptions {
    mvr::VexalClientTiming client;
    // The readiness wait's limit and the period of its checks.
    int readyWaitCapMs = 60000;
    int readyWaitPeriodMs = 50;
    // null: the tracking service of the service manager.
    std::shared_ptr<mvr::ServerServiceControl> service;
    // null: the path of the user's settings file in use.
    const char* settingsPath = nullptr;
};

class KV_SYSTEM_CLIENT_API SystemClient {
public:
    explicit SystemClient(const char* name, const SystemClientOptions& options = SystemClientOptions{});
    virtual ~SystemClient();
    // A copy would own the same session twice.
    SystemClient(const SystemClient&) = delete;
    SystemClient& operator=(const SystemClient&) = delete;

    const std::string& getName() const { return m_name; }

    // ---- connection and readiness ----
    bool connect(const char* options);
    bool connect(const char* options, uint32_t errorSize, char* errorText);
    bool connect(const char* options, uint32_t errorSize, char* errorText, bool imageChannel);
    void disconnect();
    bool isConnected() const { return m_connection != nullptr; }
    bool isServerReady(uint32_t flags);
    bool isHardwarePresent(bool& detectionFailed);
    static bool isLocalHardwarePresent(bool& detectionFailed);
    bool restartService(bool wait);
    bool resetDisplay(bool wait);
    bool resetTracking(bool wait);
    bool resetDisplayAndService(bool wait);
    bool refreshXmlSettings();
    // Checks readiness (all four parts) every period until it holds or the
    // cap has passed; each call waits on its own, so waits may overlap.
    bool waitUntilServerReady();

    // ---- poses and stylus state (targets 0 stylus, 1 glasses, 2 secondary) ----
    bool getPoseState(int target, SCStylusState& state, int reserved = 0);
    bool getGlassesState(SCGlassesState& state, int reserved = 0);
    bool getSecondaryState(SCGlassesState& state, int reserved = 0);
    bool getStylusState(SCStylusState& state, int reserved = 0);
    bool getStylusTapState(bool& down, int reserved = 0);
    bool getStylusSliderState(double& position, bool& pressed, double& third, int reserved = 0);
    bool isStylusButtonPressed(bool& pressed, uint32_t button, uint32_t* count, uint32_t* bits, int reserved = 0);
    bool getUsingSecondaryInputDevice(bool& using_);
    bool getDisplayAngles(double& first, double& second, double& third);

    // ---- stylus devices and camera sensors ----
    bool getStylusMotorState(SCStylusMotorState& state, int reserved = 0);
    bool setStylusMotorState(const SCStylusMotorState& state, int reserved = 0);
    bool getStylusLedState(SCStylusLedState& state, int reserved = 0);
    bool setStylusLedState(const SCStylusLedState& state, int reserved = 0);
    bool startStylusMotorEffect(uint32_t effect, int reserved = 0);
    bool startStylusMotorRawEffect(uint32_t effect, int reserved = 0);
    bool getGlassesSensorExposure(int& exposure);
    bool setGlassesSensorExposure(const int& exposure);
    bool getStylusSensorExposure(int& exposure);
    bool setStylusSensorExposure(const int& exposure);
    bool getSerialNumberGlassesSensors(int& left, int& right);
    bool getSerialNumberStylusSensors(int& left, int& right);
    bool getStylusVersion(SCStylusHardwareVersionState& version);
    bool getSerialNumber(SCSerialNumberType type, char* buffer, uint32_t size);

    // ---- settings, versions and identification ----
    bool getStylusTapHoldThreshold(double& seconds, int reserved = 0);
    bool setStylusTapHoldThreshold(double seconds, int reserved = 0);
    bool getMoveEventThreshold(SCMoveEventThresholdState& state, int reserved = 0);
    bool setMoveEventThreshold(const SCMoveEventThresholdState& state, int reserved = 0);
    bool getStylusSliderMoveEventDistanceThreshold(double& distance, int reserved = 0);
    bool setStylusSliderMoveEventDistanceThreshold(double distance, int reserved = 0);
    bool getVersionCollectionState(SCVersionCollectionState& state);
    static bool getSystemClientVersion(int& major, int& minor, int& build, int& revision, int& buildNumber);
    static bool getSystemClientPath(char* buffer, uint64_t size);
    static uint64_t getNumKivoraEdidStrings();
    static const char* getKivoraEdidStringByIndex(uint64_t index);
    uint32_t getFirstKivoraSerialNumber();
    bool saveDebugData(SCDebuggingCriteria& criteria);

    // ---- handlers and listeners ----
    bool beginLeftRightDetection();
    bool endLeftRightDetection(bool& found, uint32_t& side, double& seconds);
    bool getLeftRightDetectionState(bool& found, uint32_t& side, double& seconds);
    bool addLeftRightAutoDetectionListener(LeftRightAutoDetectionListener* listener);
    bool removeLeftRightAutoDetectionListener(LeftRightAutoDetectionListener* listener);
    bool addVelmoraMoveHandler(SystemVelmoraMoveDetection* listener);
    bool removeVelmoraMoveHandler(SystemVelmoraMoveDetection* listener);
    bool addVelmoraConnectedHandler(SystemVelmoraConnected* listener);
    bool removeVelmoraConnectedHandler(SystemVelmoraConnected* listener);
    bool addTrackingReadyHandler(SystemTrackingReadyChanged* listener);
    bool removeTrackingReadyHandler(SystemTrackingReadyChanged* listener);

    // target 0 stylus, 1 glasses, 2 secondary (the request numbering).
    bool addMoveHandler(int target, const SystemClientEvents::MoveEventHandler& handler);
    bool removeMoveHandler(int target, const SystemClientEvents::MoveEventHandler& handler);
#define KV_SYSTEM_CLIENT_PAIR(Name, Type)    \
    bool add##Name(const Type& handler);     \
    bool remove##Name(const Type& handler);
    KV_SYSTEM_CLIENT_PAIR(StylusMoveHandler, SystemClientEvents::MoveEventHandler)
    KV_SYSTEM_CLIENT_PAIR(GlassesMoveHandler, SystemClientEvents::MoveEventHandler)
    KV_SYSTEM_CLIENT_PAIR(SecondaryMoveHandler, SystemClientEvents::MoveEventHandler)
    KV_SYSTEM_CLIENT_PAIR(ButtonPressHandler, SystemClientEvents::ButtonEventHandler)
    KV_SYSTEM_CLIENT_PAIR(ButtonReleaseHandler, SystemClientEvents::ButtonEventHandler)
    KV_SYSTEM_CLIENT_PAIR(ButtonClickHandler, SystemClientEvents::ButtonEventHandler)
    KV_SYSTEM_CLIENT_PAIR(ButtonDoubleClickHandler, SystemClientEvents::ButtonEventHandler)
    KV_SYSTEM_CLIENT_PAIR(StylusPressHandler, SystemClientEvents::TapEventHandler)
    KV_SYSTEM_CLIENT_PAIR(StylusReleaseHandler, SystemClientEvents::TapEventHandler)
    KV_SYSTEM_CLIENT_PAIR(StylusHoldHandler, SystemClientEvents::TapEventHandler)
    KV_SYSTEM_CLIENT_PAIR(StylusSingleTapHandler, SystemClientEvents::TapEventHandler)
    KV_SYSTEM_CLIENT_PAIR(StylusDoubleTapHandler, SystemClientEvents::TapEventHandler)
    KV_SYSTEM_CLIENT_PAIR(StylusSliderPressHandler, SystemClientEvents::SliderEventHandler)
    KV_SYSTEM_CLIENT_PAIR(StylusSliderReleaseHandler, SystemClientEvents::SliderEventHandler)
    KV_SYSTEM_CLIENT_PAIR(StylusSliderHoldHandler, SystemClientEvents::SliderEventHandler)
    KV_SYSTEM_CLIENT_PAIR(StylusSliderSingleTapHandler, SystemClientEvents::SliderEventHandler)
    KV_SYSTEM_CLIENT_PAIR(StylusSliderDoubleTapHandler, SystemClientEvents::SliderEventHandler)
    KV_SYSTEM_CLIENT_PAIR(StylusSliderMoveHandler, SystemClientEvents::SliderEventHandler)
    KV_SYSTEM_CLIENT_PAIR(AcquiredImageHandler, SystemClientEvents::AcquiredImageEventHandler)
#undef KV_SYSTEM_CLIENT_PAIR

    // The session, for tools and tests; null while disconnected.
    mvr::VexalClient* getConnection() { return m_connection.get(); }

private:
    bool sensorExposure(bool glasses, int& exposure);
    bool setSensorExposure(bool glasses, int exposure);
    bool sensorSerials(bool glasses, int& left, int& right);

    std::unique_ptr<mvr::VexalClient> m_connection;
    std::string m_name;
    SystemClientOptions m_options;
};

class KV_SYSTEM_CLIENT_API SystemClientFactory {
public:
    static SystemClient* createSystemClientInternal(const char* name);
    static void destroySystemClientInternal(SystemClient*& client);
};

}  // namespace kivora::system
