// A client program's session with the tracking server. Start serialises the
// start-up of all clients of the machine on a global mutex, connects to the
// server's request port (starting the server when nothing answers), attaches
// a receiver to its own connection so that the server's replies and events
// arrive on the client's event thread, registers and starts the monitor
// threads: readiness poll, ping-enabled and ping-check monitors. A lost
// server is reconnected on a reset thread.
#pragma once

#include "Internal/Common/KernelGuards.h"
#include "KvClientBase/IpcMsgHandlerClient.h"
#include "KvClientBase/ServerServiceControl.h"
#include "KvClientBase/SystemClientEvents.h"
#include "KvClientBase/SystemClientListeners.h"
#include "KvClientBase/VexalCamShmClient.h"
#include "KvVexalBase/IpcClient.h"
#include "KvVexalBase/IpcListener.h"
#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/VersionCollection.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalThread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mvr {

// Targets are numbered two ways: requests name 0 stylus, 1 glasses, 2
// secondary; pushed move events name 0 glasses, 1 stylus, 2 secondary.
enum RequestTarget : int32_t {
    kRequestTargetStylus = 0,
    kRequestTargetGlasses = 1,
    kRequestTargetSecondary = 2,
};
enum class MoveEventTarget : int32_t {
    Glasses = 0,
    Stylus = 1,
    Secondary = 2,
};

// Sizes of the request and reply records that the client passes through.
constexpr size_t kPoseRecordSize = 104;
constexpr size_t kStylusStateRecordSize = 352;
constexpr size_t kCameraTrackablesRecordSize = 10608;
constexpr size_t kStylusMotorRecordSize = 24;
constexpr size_t kStylusHapticRecordSize = 24;
constexpr size_t kStylusAlgorithmRecordSize = 8;
constexpr size_t kStylusLedRecordSize = 24;
constexpr size_t kTrackingDataRecordSize = 34372;
constexpr size_t kCameraLocationRecordSize = 112;
constexpr size_t kCameraInfoRecordSize = 208;
constexpr size_t kCameraImagerRecordSize = 56;
constexpr size_t kLeftRightStateRecordSize = 24;
constexpr size_t kTrackingStatisticsRecordSize = 400;
constexpr size_t kTrackingFlagsRecordSize = 16;
constexpr size_t kSerialNumberRecordSize = 80;
constexpr size_t kBlobCriteriaRecordSize = 12;
constexpr size_t kMaxDeltaPositionRecordSize = 12;
constexpr size_t kMoveEventThresholdRecordSize = 12;
constexpr size_t kBlobGutterRecordSize = 20;
constexpr size_t kRecordDataRecordSize = 268;
constexpr size_t kVerificationDataRecordSize = kIpcMaxPayloadSize;
constexpr size_t kFileTransferRecordSize = 312;
constexpr size_t kSaveLogfilesRecordSize = 6808;
constexpr size_t kTrackableConvertRecordSize = 269;
constexpr size_t kSaveDebugImagesRecordSize = 536;
constexpr size_t kServerProcessInfoRecordSize = 6532;

// Offsets in the stylus state record (S2C_STYLUS_POSE).
constexpr size_t kStylusStateValidOffset = 108;
constexpr size_t kStylusSliderPositionOffset = 112;
constexpr size_t kStylusSliderPressedOffset = 116;
constexpr size_t kStylusSliderThirdOffset = 120;
constexpr size_t kStylusTapStateOffset = 324;
constexpr size_t kStylusButtonCountOffset = 328;
constexpr size_t kStylusButtonBitsOffset = 332;

template <size_t N> using ByteRecord = uint8_t[N];

// The thirteen values of the client's connection statistics.
struct ClientConnectionStatistics {
    double values[13];
};

// Waits and periods of a client; the defaults are the product's.
struct VexalClientTiming {
    int startupMutexWaitMs = 10000;
    int startupRetryPauseMs = 1000;
    int startupAttempts = 26;  // the first and 25 retries
    int startupEventWaitMs = 5000;
    int requestWaitMs = 1000;
    int pollPeriodMs = 100;
    int pollWarningMs = 60000;  // one "minute" of the readiness warning
    int pingSilenceMs = 2500;
    int pingEnabledPeriodMs = 1000;
    int monitorStopWaitMs = 2500;
    int leftRightDetectWaitMs = 2500;
    int longRequestWaitMs = 90000;  // file transfers and log bundles
    VexalCamShmClient::Options imageChannel;
    IpcClient::Timing connection;
    VexalThread::Timing thread;
};

class VexalClient : public VexalEventHandler,
                    public VexalThread,
                    public IpcClient,
                    public IpcMsgHandlerClient,
                    public kivora::system::LeftRightAutoDetection {
public:
    using Timing = VexalClientTiming;

    static constexpr const char* kServerProductName = "Kivora Tracking Server";
    static constexpr const char* kBuildTag = "svn-38822-build-28";
    static constexpr const char* kStartupEventName = "Global\\VexalIpcCreateEvent";

    // settingsPath null: the path of the user's settings file. service null:
    // the tracking service of the service manager.
    VexalClient(const std::string& name, const char* settingsPath, const std::string& logFilePath,
                const std::string& logName, const std::string& options, const std::string& serverProgram,
                const std::string& ipcName, bool imageChannel, const Timing& timing = Timing{},
                std::shared_ptr<ServerServiceControl> service = nullptr);
    ~VexalClient() override;

    bool Start(VersionEntry& serverVersion, VersionEntry& clientVersion, std::string& errorText,
               kivora::RaiiCriticalSection* heldLock = nullptr);
    bool connectToServer(const std::string& ipcName, const std::string& serverHost, const std::string& serverProgram,
                         const std::string& options, VersionEntry& serverVersion, VersionEntry& clientVersion);
    bool restart(VersionEntry& serverVersion, VersionEntry& clientVersion, std::string& errorText);

    void onEvent(const VexalEvent& event) override;
    // The receiver's events are queued as they come, without a clone.
    using VexalEventHandler::postEvent;
    void postEvent(std::unique_ptr<VexalEvent> event) override { queueEvent(std::move(event)); }
    void quit() override;
    void destroyChannels();

    bool isResetting() const { return m_resetting.load(); }
    void setResetting(bool resetting) { m_resetting.store(resetting); }
    bool hasCamShmClient();
    // The camera-image channel client, or null before the server was ready.
    std::shared_ptr<VexalCamShmClient> getCamShmClient();
    uint8_t getImageListenerFlag() const { return getRegistration().imageListener; }
    bool getConnectionStatistics(ClientConnectionStatistics& statistics);

    // ---- requests that wait for their reply ----
    // Records are the caller's; "zeroed" ones are filled with zeros when no
    // reply came, the others are left untouched then.
    bool getServerReady(uint32_t& flags);                          // zeroed
    bool getServerStatus(ServerStatusRecord& status);              // zeroed
    // index 0 stylus (352 bytes), 1 glasses, 2 secondary (104 bytes).
    bool getPoseState(int index, ByteRecord<kStylusStateRecordSize>& record, int32_t target);
    bool getStylusState(ByteRecord<kStylusStateRecordSize>& record, int32_t target);
    bool getGlassesState(ByteRecord<kStylusStateRecordSize>& record, int32_t target);
    bool getSecondaryState(ByteRecord<kStylusStateRecordSize>& record, int32_t target);
    bool getCameraTrackables(int index, ByteRecord<kCameraTrackablesRecordSize>& record, int32_t target);
    bool getStylusTrackable(ByteRecord<kCameraTrackablesRecordSize>& record, int32_t target);
    bool getGlassesTrackable(ByteRecord<kCameraTrackablesRecordSize>& record, int32_t target);
    bool getSecondaryTrackable(ByteRecord<kCameraTrackablesRecordSize>& record, int32_t target);
    bool getStylusMotorState(ByteRecord<kStylusMotorRecordSize>& record, int32_t target);    // zeroed
    bool getStylusAlgorithm(ByteRecord<kStylusAlgorithmRecordSize>& record, int32_t target);  // zeroed
    bool getStylusLedState(ByteRecord<kStylusLedRecordSize>& record, int32_t target);        // zeroed
    bool getTrackingData(ByteRecord<kTrackingDataRecordSize>& record);
    bool getCameraLocation(ByteRecord<kCameraLocationRecordSize>& record, int32_t camera);
    bool getCameraInfo(ByteRecord<kCameraInfoRecordSize>& record, int32_t camera);
    bool getCameraImager(ByteRecord<kCameraImagerRecordSize>& record, int32_t camera);
    bool getLeftRightDetectState(ByteRecord<kLeftRightStateRecordSize>& record);
    bool getTrackingStatistics(ByteRecord<kTrackingStatisticsRecordSize>& record);
    bool getTrackingFlags(ByteRecord<kTrackingFlagsRecordSize>& record);
    bool getServerInfo(ServerInfoRecord& info);
    bool getPingEnable(bool& enabled);
    bool getSystemSerialNumber(ByteRecord<kSerialNumberRecordSize>& record);  // zeroed
    bool getStylusSerialNumber(ByteRecord<kSerialNumberRecordSize>& record);  // zeroed
    // The u32 at 64 then holds this computer's first maker display serial,
    // reply or not.
    bool getLcdSerialNumber(ByteRecord<kSerialNumberRecordSize>& record);  // zeroed
    // index 0 stylus, 1 glasses; others send nothing.
    bool get2dBlobCriteria(int index, ByteRecord<kBlobCriteriaRecordSize>& record);  // zeroed
    bool getStylusBlobCriteria(ByteRecord<kBlobCriteriaRecordSize>& record) { return get2dBlobCriteria(0, record); }
    bool getGlassesBlobCriteria(ByteRecord<kBlobCriteriaRecordSize>& record) { return get2dBlobCriteria(1, record); }
    bool getMaxDeltaPosition(ByteRecord<kMaxDeltaPositionRecordSize>& record);  // zeroed
    bool getStylusTapHoldThreshold(double& seconds);                            // zeroed
    bool getMoveEventThreshold(ByteRecord<kMoveEventThresholdRecordSize>& record);  // zeroed
    bool getSliderMoveEventDistanceThreshold(double& distance);                 // zeroed
    bool getBlobGutter(int32_t camera, ByteRecord<kBlobGutterRecordSize>& record);  // zeroed
    bool getRecordData(ByteRecord<kRecordDataRecordSize>& record);                   // zeroed
    bool getReservedValue(uint32_t& value);
    bool getUsingSecondaryInputDevice(bool& using_);
    bool getVerificationMode(bool& on);
    bool getVerificationData(ByteRecord<kVerificationDataRecordSize>& record);
    bool getStylusDimensions(double& first, double& second, int32_t target);
    // True only when the reply's first field equals the request's.
    bool setLeftRightDetect(const ByteRecord<kLeftRightStateRecordSize>& record);
    // In and out; zeroed when no reply came.
    bool requestFileTransfer(ByteRecord<kFileTransferRecordSize>& record);
    bool saveLogfilesAndDebugImages(ByteRecord<kSaveLogfilesRecordSize>& record);
    // path null: the path of the settings file in use.
    bool refreshXmlSettings(const char* path);
    bool convertTrackableFile(const ByteRecord<kTrackableConvertRecordSize>& record);
    bool isStylusButtonPressed(bool& pressed, uint32_t button, uint32_t* buttonCount, uint32_t* buttonBits,
                               int32_t target);
    // Restarts the tracking service with the server's own arguments and
    // reconnects on the reset thread.
    bool restartService();

    // ---- requests that are only posted ----
    bool setStylusMotorState(const ByteRecord<kStylusMotorRecordSize>& record, int32_t target);
    bool startStylusHapticEffect(const ByteRecord<kStylusHapticRecordSize>& record, int32_t target);
    bool setStylusAlgorithm(const ByteRecord<kStylusAlgorithmRecordSize>& record, int32_t target);
    bool setStylusLedState(const ByteRecord<kStylusLedRecordSize>& record, int32_t target);
    bool setCameraImager(const ByteRecord<kCameraImagerRecordSize>& record, int32_t camera);
    bool setMarlixDisplayImagesInternal(bool on);
    bool setPingEnable(bool on);
    bool saveDebugImages(const ByteRecord<kSaveDebugImagesRecordSize>& record);
    bool set2dBlobCriteria(int index, const ByteRecord<kBlobCriteriaRecordSize>& record);
    bool setStylusBlobCriteria(const ByteRecord<kBlobCriteriaRecordSize>& record) { return set2dBlobCriteria(0, record); }
    bool setGlassesBlobCriteria(const ByteRecord<kBlobCriteriaRecordSize>& record) { return set2dBlobCriteria(1, record); }
    bool setMaxDeltaPosition(const ByteRecord<kMaxDeltaPositionRecordSize>& record);
    bool setStylusTapHoldThreshold(double seconds);
    bool setMoveEventThreshold(const ByteRecord<kMoveEventThresholdRecordSize>& record);
    bool setSliderMoveEventDistanceThreshold(double distance);
    bool setBlobGutter(int32_t camera, const ByteRecord<kBlobGutterRecordSize>& record);
    bool setRecordData(bool start);
    bool setVerificationMode(bool on);
    bool resetDisplay(int32_t value);
    bool resetTracking(int32_t value);
    bool setDisplayGamma(int32_t preset);
    bool setDisplayOverdrive(int32_t preset);
    bool setStylusAccelRange(int32_t range);

    // ---- handler lists ----
    // Add keeps one entry per handler and answers true; remove answers true
    // whether or not the handler was there. Both false during teardown.
#define MVR_CLIENT_HANDLER_PAIR(Name, Type, list)                              \
    bool add##Name(const Type& handler) { return addToList(list, handler); } \
    bool remove##Name(const Type& handler) { return removeFromList(list, handler); }
    MVR_CLIENT_HANDLER_PAIR(GlassesMoveHandler, SystemClientEvents::MoveEventHandler, m_glassesMoveHandlers)
    MVR_CLIENT_HANDLER_PAIR(StylusMoveHandler, SystemClientEvents::MoveEventHandler, m_stylusMoveHandlers)
    MVR_CLIENT_HANDLER_PAIR(SecondaryMoveHandler, SystemClientEvents::MoveEventHandler, m_secondaryMoveHandlers)
    MVR_CLIENT_HANDLER_PAIR(ButtonPressHandler, SystemClientEvents::ButtonEventHandler, m_buttonPressHandlers)
    MVR_CLIENT_HANDLER_PAIR(ButtonReleaseHandler, SystemClientEvents::ButtonEventHandler, m_buttonReleaseHandlers)
    MVR_CLIENT_HANDLER_PAIR(ButtonClickHandler, SystemClientEvents::ButtonEventHandler, m_buttonClickHandlers)
    MVR_CLIENT_HANDLER_PAIR(ButtonDoubleClickHandler, SystemClientEvents::ButtonEventHandler,
                            m_buttonDoubleClickHandlers)
    MVR_CLIENT_HANDLER_PAIR(StylusSingleTapHandler, SystemClientEvents::TapEventHandler, m_stylusSingleTapHandlers)
    MVR_CLIENT_HANDLER_PAIR(StylusDoubleTapHandler, SystemClientEvents::TapEventHandler, m_stylusDoubleTapHandlers)
    MVR_CLIENT_HANDLER_PAIR(StylusPressHandler, SystemClientEvents::TapEventHandler, m_stylusPressHandlers)
    MVR_CLIENT_HANDLER_PAIR(StylusReleaseHandler, SystemClientEvents::TapEventHandler, m_stylusReleaseHandlers)
    MVR_CLIENT_HANDLER_PAIR(StylusHoldHandler, SystemClientEvents::TapEventHandler, m_stylusHoldHandlers)
    MVR_CLIENT_HANDLER_PAIR(StylusSliderMoveHandler, SystemClientEvents::SliderEventHandler, m_sliderMoveHandlers)
    MVR_CLIENT_HANDLER_PAIR(StylusSliderPressHandler, SystemClientEvents::SliderEventHandler, m_sliderPressHandlers)
    MVR_CLIENT_HANDLER_PAIR(StylusSliderReleaseHandler, SystemClientEvents::SliderEventHandler,
                            m_sliderReleaseHandlers)
    MVR_CLIENT_HANDLER_PAIR(StylusSliderHoldHandler, SystemClientEvents::SliderEventHandler, m_sliderHoldHandlers)
    MVR_CLIENT_HANDLER_PAIR(StylusSliderSingleTapHandler, SystemClientEvents::SliderEventHandler,
                            m_sliderSingleTapHandlers)
    MVR_CLIENT_HANDLER_PAIR(StylusSliderDoubleTapHandler, SystemClientEvents::SliderEventHandler,
                            m_sliderDoubleTapHandlers)
#undef MVR_CLIENT_HANDLER_PAIR
    bool addVelmoraMoveHandler(kivora::system::SystemVelmoraMoveDetection* listener);
    bool removeVelmoraMoveHandler(kivora::system::SystemVelmoraMoveDetection* listener);
    bool addVelmoraConnectedHandler(kivora::system::SystemVelmoraConnected* listener);
    bool removeVelmoraConnectedHandler(kivora::system::SystemVelmoraConnected* listener);
    bool addTrackingReadyHandler(kivora::system::SystemTrackingReadyChanged* listener);
    bool removeTrackingReadyHandler(kivora::system::SystemTrackingReadyChanged* listener);
    // The first image handler turns the image stream on, the last one off.
    bool addAcquiredImageHandler(const SystemClientEvents::AcquiredImageEventHandler& handler);
    bool removeAcquiredImageHandler(const SystemClientEvents::AcquiredImageEventHandler& handler);

    // Hooks of the pushed events (event thread).
    bool onGlassesMoveEvent(const IpcMessage& message) override;
    bool onStylusMoveEvent(const IpcMessage& message) override;
    bool onSecondaryMoveEvent(const IpcMessage& message) override;
    bool onStylusButtonEvent(const IpcMessage& message) override;
    bool onStylusTapEvent(const IpcMessage& message) override;
    bool onStylusSliderEvent(const IpcMessage& message) override;
    bool onVelmoraMotionEvent(const IpcMessage& message) override;
    bool processFireMoveEvent(MoveEventTarget target, const IpcMessage& message);
    bool processFireStylusButtonEvent(const IpcMessage& message);
    bool processFireStylusTapEvent(const IpcMessage& message);
    bool processFireStylusSliderEvent(const IpcMessage& message);
    bool processFireMarlixMotionEvent(const IpcMessage& message);

    // ---- left/right auto-detection ----
    bool beginLeftRightDetection() override;
    bool endLeftRightDetection(bool& found, uint32_t& side, double& seconds) override;
    bool getLeftRightDetectionState(bool& found, uint32_t& side, double& seconds) override;
    bool addLeftRightAutoDetectionListener(kivora::system::LeftRightAutoDetectionListener* listener) override;
    bool removeLeftRightAutoDetectionListener(kivora::system::LeftRightAutoDetectionListener* listener) override;
    void requestAutoDetection() override;
    void autoDetectionResult(bool found, uint32_t side, double seconds) override;

    // Monitors.
    void createPollForServerReady();
    void createPingEnabledMonitor();
    void createPingCheckMonitor();
    void stopPollForServerReady();
    void stopPingEnabledMonitor();
    void stopPingCheckMonitor();
    bool isPingCheckMonitorRunning();
    // Starts the reconnect on its own thread (resetting must be set); false
    // while the client is being destroyed or the thread cannot start.
    bool startResetManager();

    const std::string& getServerHost() const { return m_serverHost; }
    const std::string& getServerProgram() const { return m_serverProgram; }
    const std::string& getSettingsPath() const { return m_settingsPath; }
    // Whether the readiness poll saw the server ready.
    bool isServerReady() const { return m_serverReady.load(); }

protected:
    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t attempt) override;
    bool threadPreWait() override { return true; }
    int threadWorker() override;
    int threadExit() override { return 0; }

    // Called by the readiness poll when images are wanted and the server
    // information arrived; the camera-image channel client is made here.
    virtual void createCameraImageChannel(uint8_t listenerFlag, const std::string& channelName);

private:
    // A cleared message of this id with `bytes` of `payload` at `offset`.
    static std::unique_ptr<IpcMessage> makeRequest(uint32_t id, const void* payload = nullptr, size_t bytes = 0,
                                                   size_t offset = 0);
    // Sends and waits (ms 0: the request wait); the reply replaces *message.
    bool exchange(IpcMessage& message, int milliseconds = 0);
    // Sends and copies `bytes` of the reply's payload into out; zero says
    // whether out is zeroed when no reply came.
    bool requestInto(std::unique_ptr<IpcMessage> message, void* out, size_t bytes, bool zero, int milliseconds = 0);
    bool postRequest(std::unique_ptr<IpcMessage> message);
    bool postTargeted(uint32_t id, const void* record, size_t bytes, int32_t first);

    template <typename H> bool addToList(std::vector<H>& list, const H& handler);
    template <typename H> bool removeFromList(std::vector<H>& list, const H& handler);
    template <typename H, typename Fill>
    void fireList(const std::vector<H>& list, const char* eventName, const Fill& fill);

    struct MonitorSlot {
        std::shared_ptr<kivora::Event> stop;
        std::thread thread;
    };

    static void threadResetManager(VexalClient* client);
    void threadPollForServerReady(std::shared_ptr<kivora::Event> stop);
    void threadPingCheckMonitor(std::shared_ptr<kivora::Event> stop);
    // After a message: waits until silenceMs have passed since the last one.
    // 0 when stopped, 1 when a message came just now, else the time-out.
    int sleepWhileMessagesArrive(kivora::Event& stop, int silenceMs);
    void threadPingEnabledMonitor(std::shared_ptr<kivora::Event> stop);
    void joinMonitor(std::thread& thread, const char* name);
    bool startCore(VersionEntry& serverVersion, VersionEntry& clientVersion, std::string& errorText,
                   kivora::RaiiCriticalSection* heldLock);
    bool launchServerRound(int round, const std::string& serverHost, const std::string& serverProgram,
                           const std::string& options, VersionEntry& serverVersion);
    bool cancelled() const { return m_cancel.isSignalled(); }

    std::unique_ptr<IpcListener> m_listener;
    std::mutex m_channelMutex;  // m_listener
    std::string m_logFilePath;
    std::string m_logName;
    std::string m_settingsPath;
    std::string m_options;
    std::string m_serverProgram;
    std::string m_ipcName;
    std::string m_serverHost = "127.0.0.1";
    bool m_imageChannel;
    Timing m_timing;
    std::shared_ptr<ServerServiceControl> m_service;

    // Monitor threads and the reset thread, guarded by m_monitorMutex.
    std::mutex m_monitorMutex;
    MonitorSlot m_pollSlot;
    MonitorSlot m_pingCheckSlot;
    MonitorSlot m_pingEnabledSlot;
    std::thread m_resetThread;
    bool m_destroying = false;

    std::atomic<bool> m_resetting{false};
    std::atomic<bool> m_serverReady{false};
    std::vector<SystemClientEvents::MoveEventHandler> m_glassesMoveHandlers;
    std::vector<SystemClientEvents::MoveEventHandler> m_stylusMoveHandlers;
    std::vector<SystemClientEvents::MoveEventHandler> m_secondaryMoveHandlers;
    std::vector<SystemClientEvents::ButtonEventHandler> m_buttonPressHandlers;
    std::vector<SystemClientEvents::ButtonEventHandler> m_buttonReleaseHandlers;
    std::vector<SystemClientEvents::ButtonEventHandler> m_buttonClickHandlers;
    std::vector<SystemClientEvents::ButtonEventHandler> m_buttonDoubleClickHandlers;
    std::vector<SystemClientEvents::TapEventHandler> m_stylusSingleTapHandlers;
    std::vector<SystemClientEvents::TapEventHandler> m_stylusDoubleTapHandlers;
    std::vector<SystemClientEvents::TapEventHandler> m_stylusPressHandlers;
    std::vector<SystemClientEvents::TapEventHandler> m_stylusReleaseHandlers;
    std::vector<SystemClientEvents::TapEventHandler> m_stylusHoldHandlers;
    std::vector<SystemClientEvents::SliderEventHandler> m_sliderMoveHandlers;
    std::vector<SystemClientEvents::SliderEventHandler> m_sliderPressHandlers;
    std::vector<SystemClientEvents::SliderEventHandler> m_sliderReleaseHandlers;
    std::vector<SystemClientEvents::SliderEventHandler> m_sliderHoldHandlers;
    std::vector<SystemClientEvents::SliderEventHandler> m_sliderSingleTapHandlers;
    std::vector<SystemClientEvents::SliderEventHandler> m_sliderDoubleTapHandlers;
    // Guarded by the left/right lock.
    std::vector<kivora::system::SystemVelmoraMoveDetection*> m_velmoraMoveListeners;

    std::mutex m_camShmMutex;  // the pointer, not the object
    std::shared_ptr<VexalCamShmClient> m_pCamShm;

    // Set when the client is destroyed: ends the waits of a running start.
    kivora::Event m_cancel{true};
};

}  // namespace mvr
