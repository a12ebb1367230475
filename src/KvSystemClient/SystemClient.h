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

// Default visibility keeps a marked class in the library's dynamic symbol table even when the
// library is built with hidden visibility, so a type that callers link against needs this mark.
#define KV_SYSTEM_CLIENT_API __attribute__((visibility("default")))

namespace kivora::system {

// Readiness flags of isServerReady.
constexpr uint32_t kReadyStation = 0x1;
// Each flag has a bit of its own, so a caller can OR several together and ask about them in one
// call.
constexpr uint32_t kReadyStylus = 0x2;
constexpr uint32_t kReadyTracking = 0x4;
constexpr uint32_t kReadyVersion = 0x8;
// The OR of the four flags above: 1 + 2 + 4 + 8 = 15. A new flag has to be added here as well, or
// a check for everything would pass over it.
constexpr uint32_t kReadyAll = 0xF;

// The two ends of the exposure range, 1 and 480. Zero lies outside it.
constexpr int kMinSensorExposure = 1;
constexpr int kMaxSensorExposure = 480;

// The defaults make a usable set, so a caller overrides just the fields it cares about. The client
// keeps its own copy in m_options.
struct SystemClientOptions {
    mvr::VexalClientTiming client;
    // The readiness wait's limit and the period of its checks.
    int readyWaitCapMs = 60000;
    // With the defaults a wait spans at most about 60000 / 50 = 1200 periods. A shorter period
    // notices readiness sooner at the price of more checks.
    int readyWaitPeriodMs = 50;
    // null: the tracking service of the service manager.
    std::shared_ptr<mvr::ServerServiceControl> service;
    // null: the path of the user's settings file in use.
    const char* settingsPath = nullptr;
};

// The session pointer is the connection state: the object exists before connect and after
// disconnect, with m_connection null. Results come back through reference parameters, and the bool
// tells whether the call succeeded, except in the queries whose bool is itself the answer.
class KV_SYSTEM_CLIENT_API SystemClient {
public:
    // The constructor is explicit because the defaulted options make it callable with a single
    // argument, and a plain string should not turn into a client by conversion.
    explicit SystemClient(const char* name, const SystemClientOptions& options = SystemClientOptions{});
    virtual ~SystemClient();
    // A copy would own the same session twice.
    SystemClient(const SystemClient&) = delete;
    // Declaring the copy operations as deleted also suppresses the implicit moves, so a client
    // stays at one address. The flat entry depends on that, since it uses the address as the
    // handle.
    SystemClient& operator=(const SystemClient&) = delete;

    // The reference points into this object and ends with it, so a caller that outlives the client
    // needs a copy of the string.
    const std::string& getName() const { return m_name; }

    // ---- connection and readiness ----
    bool connect(const char* options);
    // The size comes before the buffer here, the reverse of getSerialNumber and
    // getSystemClientPath. Keep the order in mind when passing arguments through.
    bool connect(const char* options, uint32_t errorSize, char* errorText);
    bool connect(const char* options, uint32_t errorSize, char* errorText, bool imageChannel);
    void disconnect();
    // This tells only that a session object exists, not that the service behind it is ready. Use
    // isServerReady for that.
    bool isConnected() const { return m_connection != nullptr; }
    bool isServerReady(uint32_t flags);
    // There are two separate answers: the return value is the presence, and detectionFailed tells
    // whether the detection itself failed. Read both before taking false to mean absent.
    bool isHardwarePresent(bool& detectionFailed);
    // Being static, this can be asked before any client exists; the flat entry runs it without a
    // handle.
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
    // The glasses and the secondary target have a record type of their own here, while
    // getPoseState fills an SCStylusState whichever target is asked for.
    bool getGlassesState(SCGlassesState& state, int reserved = 0);
    bool getSecondaryState(SCGlassesState& state, int reserved = 0);
    bool getStylusState(SCStylusState& state, int reserved = 0);
    bool getStylusTapState(bool& down, int reserved = 0);
    bool getStylusSliderState(double& position, bool& pressed, double& third, int reserved = 0);
    // count and bits are pointers where pressed is a reference. The flat entry requires pressed
    // but hands these two on as they come, null included.
    bool isStylusButtonPressed(bool& pressed, uint32_t button, uint32_t* count, uint32_t* bits, int reserved = 0);
    // The trailing underscore is there because using is a C++ keyword.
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
    // The number is returned directly, with no bool beside it, so 0 has to stand for no number
    // found. The flat entry turns that 0 into SCTW_ERROR_NOT_FOUND.
    uint32_t getFirstKivoraSerialNumber();
    bool saveDebugData(SCDebuggingCriteria& criteria);

    // ---- handlers and listeners ----
    bool beginLeftRightDetection();
    bool endLeftRightDetection(bool& found, uint32_t& side, double& seconds);
    bool getLeftRightDetectionState(bool& found, uint32_t& side, double& seconds);

    // target 0 stylus, 1 glasses, 2 secondary (the request numbering).
    bool addMoveHandler(int target, const SystemClientEvents::MoveEventHandler& handler);
    // Removal takes a delegate again, not a token handed out by the add call, so a caller must
    // keep what it needs to name the same handler later.
    bool removeMoveHandler(int target, const SystemClientEvents::MoveEventHandler& handler);

    // The add/remove pairs that forward to the session, by name and argument.
#define KV_SYSTEM_CLIENT_FORWARDED_PAIRS(X)                                                   \
    X(LeftRightAutoDetectionListener, LeftRightAutoDetectionListener*)                        \
    X(VelmoraMoveHandler, SystemVelmoraMoveDetection*)                                        \
    X(VelmoraConnectedHandler, SystemVelmoraConnected*)                                       \
    X(TrackingReadyHandler, SystemTrackingReadyChanged*)                                      \
    X(StylusMoveHandler, const SystemClientEvents::MoveEventHandler&)                         \
    X(GlassesMoveHandler, const SystemClientEvents::MoveEventHandler&)                        \
    X(SecondaryMoveHandler, const SystemClientEvents::MoveEventHandler&)                      \
    X(ButtonPressHandler, const SystemClientEvents::ButtonEventHandler&)                      \
    X(ButtonReleaseHandler, const SystemClientEvents::ButtonEventHandler&)                    \
    X(ButtonClickHandler, const SystemClientEvents::ButtonEventHandler&)                      \
    X(ButtonDoubleClickHandler, const SystemClientEvents::ButtonEventHandler&)                \
    X(StylusPressHandler, const SystemClientEvents::TapEventHandler&)                         \
    X(StylusReleaseHandler, const SystemClientEvents::TapEventHandler&)                       \
    X(StylusHoldHandler, const SystemClientEvents::TapEventHandler&)                          \
    X(StylusSingleTapHandler, const SystemClientEvents::TapEventHandler&)                     \
    X(StylusDoubleTapHandler, const SystemClientEvents::TapEventHandler&)                     \
    X(StylusSliderPressHandler, const SystemClientEvents::SliderEventHandler&)                \
    X(StylusSliderReleaseHandler, const SystemClientEvents::SliderEventHandler&)              \
    X(StylusSliderHoldHandler, const SystemClientEvents::SliderEventHandler&)                 \
    X(StylusSliderSingleTapHandler, const SystemClientEvents::SliderEventHandler&)            \
    X(StylusSliderDoubleTapHandler, const SystemClientEvents::SliderEventHandler&)            \
    X(StylusSliderMoveHandler, const SystemClientEvents::SliderEventHandler&)                 \
    X(AcquiredImageHandler, const SystemClientEvents::AcquiredImageEventHandler&)
// Turns one list entry into two declarations: X(ButtonPressHandler, ...) gives
// addButtonPressHandler and removeButtonPressHandler with the same argument type. An added entry
// therefore needs both definitions as well.
#define KV_SYSTEM_CLIENT_DECLARE_PAIR(Name, Argument) \
    bool add##Name(Argument handler);                \
    bool remove##Name(Argument handler);
    // The list has 23 entries, so this line declares 46 methods. Only the declaring macro is
    // undefined afterwards; the list stays defined, and a source that includes this header can
    // expand it again with another macro.
    KV_SYSTEM_CLIENT_FORWARDED_PAIRS(KV_SYSTEM_CLIENT_DECLARE_PAIR)
#undef KV_SYSTEM_CLIENT_DECLARE_PAIR

    // The session, for tools and tests; null while disconnected.
    mvr::VexalClient* getConnection() { return m_connection.get(); }

private:
    // The private helpers take a target or a glasses flag, where the public interface has a
    // separate method for each device.
    bool devicePose(int target, SCGlassesState& state);
    bool sensorExposure(bool glasses, int& exposure);
    bool setSensorExposure(bool glasses, int exposure);
    bool sensorSerials(bool glasses, int& left, int& right);

    // Members are destroyed in reverse order, so this one goes last, after m_options and m_name.
    // Whatever the session borrows from those two must not be needed once the destructor body has
    // finished.
    std::unique_ptr<mvr::VexalClient> m_connection;
    std::string m_name;
    // The copy shares ownership of the service but copies settingsPath as a bare pointer. The text
    // it points to must stay valid for as long as the client may read it.
    SystemClientOptions m_options;
};

// Clients made here are handed out as raw pointers, so each one has to go back through the destroy
// call.
class KV_SYSTEM_CLIENT_API SystemClientFactory {
public:
    static SystemClient* createSystemClientInternal(const char* name);
    // The pointer is taken by reference, so the function can change the caller's own variable and
    // not just the object behind it.
    static void destroySystemClientInternal(SystemClient*& client);
};

}  // namespace kivora::system
