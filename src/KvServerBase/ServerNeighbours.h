// What the server object uses of its neighbours: the board messenger, the
// stylus and station state, the client message handler, the client listener
// and the tracking object. The server holds each through one of these small
// interfaces and builds them through VexalServerParts, so that each
// neighbour plugs in from its own library and tests can stand in for the
// hardware ones. A part left empty in VexalServerParts is absent, and the
// server works without it as it does without a configured board.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/VexalEvent.h"
#include "KvVexalBase/XmlSettings/GlimraSettings.h"

namespace mvr {

class VexalServer;
class IpcMessage;
class IpcListener;
class IpcListenerEvent;
class StylusButtonEvent;
class StylusTapEvent;
class StylusSliderEvent;
class FennaMoveEvent;
class BfinPowerButtonEvent;
struct BfinFileTransferRecord;
struct LocalIdentity;
struct VersionCollection;
class ITracking;

// The timing fields of the server status record (milliseconds; zero where
// the object is missing).
struct ServerStatusTimes {
    double trackingAveragePeriod = 0.0;
    double trackingAverageWorkTime = 0.0;
    double listenerAveragePeriod = 0.0;
    double listenerAverageWorkTime = 0.0;
    double listenerAverageTime = 0.0;
    double serverAveragePeriod = 0.0;
    double serverAverageWorkTime = 0.0;
};

// The link to the tracking board (created only when a board is configured).
class ServerBoardMessenger {
public:
    virtual ~ServerBoardMessenger() = default;
    // Board packets and connection changes, on the server's event thread.
    virtual void onEvent(const VexalEvent& event) = 0;
    // Stops the messenger's threads; called before it is destroyed.
    virtual void quit() = 0;
    virtual bool isConnected() const = 0;
    virtual bool isBoardReady() const = 0;
    // The board link is up, no reboot is pending and the board's versions
    // have arrived: what the tracking start-up needs. Unlike isBoardReady it
    // does not need the stylus, which the server switches off (forgetting
    // its type) while no client is connected.
    virtual bool isBoardSessionReady() const { return isBoardReady(); }
    virtual void enableStylusTracking(bool on) = 0;
    virtual bool requestTrackingReset() = 0;
    virtual void requestReboot() = 0;
    virtual void Ping() = 0;
    // Used by the client message handler (ready flags, display presets).
    virtual bool isRebootPending() const { return false; }
    virtual bool versionsReceived() const { return false; }
    virtual void setDisplayGamma(int32_t /*preset*/) {}
    virtual void setDisplayOverdrive(int32_t /*preset*/) {}
    // Moves a file between the PC and the board; `client` (may be null)
    // gives the file-system rights of the client the transfer is for.
    virtual bool FileTransfer(BfinFileTransferRecord& /*record*/, const LocalIdentity* /*client*/) { return false; }
    // The messenger's thread has finished its set-up and still runs.
    virtual bool isRunning() const { return true; }
    // Used by the request handlers and the tracking start-up.
    virtual bool requestLeftRightDetect(bool /*begin*/, int32_t /*clientId*/, int32_t /*sequence*/) { return false; }
    virtual bool setStylusTrackingLeds(bool /*on*/) { return false; }
    virtual bool setStylusAccel(int32_t /*rangeG*/, int32_t /*rateHz*/) { return false; }
    virtual bool requestVelmoraReboot() { return false; }
    // Fills the board's entries; false while its versions are not known.
    virtual bool copyBoardVersions(VersionCollection* /*collection*/) const { return false; }
    virtual void setCamerasInitialized(bool /*available*/) {}
    // 0 the default address, 1 another address, 2 an address that does not resolve.
    virtual int addressKind() const { return 2; }
};

class ServerStylusState {
public:
    virtual ~ServerStylusState() = default;
    // Null detaches the messenger (the server does so before stopping it).
    virtual void setBoardMessenger(ServerBoardMessenger* messenger) = 0;
    virtual void setPreventSleep(bool on) = 0;
    virtual void setStylusDimensions(float overall, float gyroToFrontLed) = 0;
    // Used by the client message handler: the pose record of the active
    // algorithm (zeros without one), one camera sample of the stylus, the
    // algorithm's 3-D prediction (valid 0 without one), the default outputs,
    // and the tracking source of the active algorithm.
    // The record is a StylusPoseRecord.
    virtual void getPoseRecord(uint8_t (&record)[kPoseBlockSize]) { std::fill(record, record + kPoseBlockSize, 0); }
    virtual void updateWithCameraSample(const TrackingPoseRecord& /*pose*/, const TrackingMarkersRecord& /*markers*/) {}
    virtual StylusPredictionRecord getAlgorithmState() { return StylusPredictionRecord{}; }
    virtual void setDefaultOutputStates() {}
    virtual void setTrackingProvider(int /*providerId*/) {}
};

class ServerFennaState {
public:
    virtual ~ServerFennaState() = default;
    virtual void setPitchDegrees(double degrees) = 0;
    virtual void setPitchTracking(bool on) = 0;
    virtual double getPitchDegrees() const { return 0.0; }
    virtual bool getPitchTracking() const { return false; }
};

// The client listener; it posts every message and connection close of its
// clients to the server as an IpcListenerEvent.
class ServerClientListener {
public:
    virtual ~ServerClientListener() = default;
    virtual void quit() = 0;
    // The transport behind it, for the message handler; null in stand-ins.
    virtual IpcListener* ipcListener() { return nullptr; }
    virtual double getAveragePeriod() const = 0;
    virtual double getAverageWorkTime() const = 0;
    virtual double getAverageTime() const = 0;
};

// The tracking object of the loaded tracking module.
class ServerTracking {
public:
    virtual ~ServerTracking() = default;
    // Before a system suspend and after the resume.
    virtual void PrepareForSuspend() {}
    virtual void ResumeFromSuspend() {}
    virtual void quit() = 0;
    virtual double getAveragePeriod() const = 0;
    virtual double getAverageWorkTime() const = 0;
    virtual void SetEnabled(bool on) = 0;
    virtual void setCalibrationFileValid(bool valid, const char* path) = 0;
    virtual void SetMotherboardType(int boardType) = 0;
    virtual void AttemptRecovery() = 0;
    virtual void SetStylusLengthMeters(const float* lengths) = 0;
    virtual bool ExportCustomValues(const char* path) = 0;
    virtual bool ImportCustomValues(const char* path) = 0;
    // Used by the client message handler (pose monitor, display power).
    virtual bool IsTrackingReady() const { return false; }
    virtual int32_t GetTrackingProviderId() const { return 1; }
    virtual void GetCameraImager(bool /*stylusCamera*/, bool /*leftCamera*/, CameraImagerRecord& /*record*/) {}
    virtual void SetCameraImager(bool /*stylusCamera*/, bool /*leftCamera*/, const CameraImagerRecord& /*record*/) {}
    virtual void SetStylusPrediction3D(const StylusPredictionRecord& /*prediction*/) {}
    // The module's tracking object behind this one, for the requests that
    // reach it directly; null for stand-ins without a module.
    virtual ITracking* module() const { return nullptr; }
};

// The client table and message handler.
class ServerMessageHandler {
public:
    virtual ~ServerMessageHandler() = default;
    // The names of the registered clients, read under the client table's lock.
    virtual std::vector<std::string> clientNames() const { return {}; }
    virtual int clientCount() const = 0;
    virtual void processMessage(const IpcMessage& message, size_t length, int socket) = 0;
    // The same with the connection the message came on (its id, which names
    // one connection for the whole run, unlike the socket number).
    virtual void processMessage(const IpcListenerEvent& event);
    // The loaded tracking object, or null before it is destroyed.
    virtual void setTracking(ServerTracking* /*tracking*/) {}
    // Completes the record (the server filled its timing fields) and tells
    // the clients about changes of the ready flags.
    virtual void updateServerStatus(const ServerStatusTimes& times) = 0;
    virtual void setDefaults() = 0;
    virtual void deleteAllClients() = 0;
    virtual void pingAllClients() = 0;
    virtual void onPowerButtonEvent(const BfinPowerButtonEvent& event) = 0;
    virtual bool displayOn() const = 0;
    virtual void PreventSleep(bool on) = 0;
    virtual void FireStylusButtonEvent(const StylusButtonEvent& event) = 0;
    virtual void FireStylusTapEvent(const StylusTapEvent& event) = 0;
    virtual void FireStylusSliderEvent(const StylusSliderEvent& event) = 0;
    virtual void FireMarlixMotionEvent(const FennaMoveEvent& event) = 0;
    virtual void postFennaStateUpdateEventAllClients(const void* stationState) = 0;
    virtual void storeTrackingDataItem(const IpcMessage& record) = 0;
    virtual void refreshManufacturingData() = 0;
    virtual void postHardwareRemovalDetectedAllClients() = 0;
    virtual void postHardwareInsertionDetectedAllClients() = 0;
    virtual void RefreshVersionCollection() = 0;
    virtual void storeProcessArguments(const std::vector<std::string>& arguments) = 0;
    // Switches input-data recording; while on, recordDataFileName names the
    // ".tid" file in the log folder that the server appends to.
    virtual void startRecordData(bool on) = 0;
    virtual std::string recordDataFileName() const = 0;
    // The server's custom values as a file (kind 9 transfers): export when
    // `exporting`, else import; `client` (may be null) gives the rights the
    // file is opened with.
    using ServerCustomValues = std::function<bool(bool exporting, const std::string& path, const LocalIdentity* client)>;
    virtual void setServerCustomValues(ServerCustomValues /*custom*/) {}
    virtual void buildServerInfo(bool /*trackingRequired*/) {}
    virtual std::string cameraName(int /*index*/) const { return {}; }
    virtual bool lrDetectRequestAllClients() { return false; }
    // Number of registered clients with a left/right listener.
    virtual int leftRightListenerCount() const { return 0; }
    virtual bool isRecording() const { return false; }
    virtual void setLogBundlePassword(const std::string& /*password*/) {}
    // A board message for one client by its id; false when it has gone.
    virtual bool postMessageToClient(int32_t /*clientId*/, IpcMessage& /*message*/) { return false; }
};

// Everything the message handler is built with.
struct MessageHandlerContext {
    VexalServer* server = nullptr;
    ServerBoardMessenger* boardMessenger = nullptr;
    ServerStylusState* stylusState = nullptr;
    ServerFennaState* fennaState = nullptr;
    const unsigned char* boardLinkUp = nullptr;
    std::string sessionGuid;
    ServerClientListener* listener = nullptr;
};

// The tracking start-up: runs on its own thread after construction, loads
// the tracking module and hands the tracking object to publish (the server
// keeps it). It must return soon after `stopping` turns true.
struct TrackingStartContext {
    VexalServer* server = nullptr;
    ServerBoardMessenger* boardMessenger = nullptr;
    bool useCameras = true;
    bool preventSleep = true;
    float stylusLengthMeters = -1.0f;
    bool recordInputData = false;
    // The marker-tracking overrides for the module (GLIMRA_PARAMETERS of the
    // server settings, else nothing present); a present CALFILE replaces the
    // download of the calibration from the board.
    settings::Glimra trackingSettings;
    std::function<bool()> stopping;
    std::function<void(std::unique_ptr<ServerTracking>)> publish;
};

struct VexalServerParts {
    std::function<std::unique_ptr<ServerBoardMessenger>(const std::string& address, int port, VexalServer& owner,
                                                        ServerStylusState* stylus, ServerFennaState* fenna,
                                                        unsigned char* boardLinkUp)>
        boardMessenger;
    std::function<std::unique_ptr<ServerStylusState>(VexalServer& owner)> stylusState;
    std::function<std::unique_ptr<ServerFennaState>(VexalServer& owner)> fennaState;
    // Listens on the client-to-server mailbox (TCP port 50010).
    std::function<std::unique_ptr<ServerClientListener>(const std::string& mailbox, VexalServer& owner)> listener;
    std::function<std::unique_ptr<ServerMessageHandler>(const MessageHandlerContext& context)> messageHandler;
    std::function<void(const TrackingStartContext& context)> startTracking;
    // Server settings file; empty: "XML/kvtracker_settings.xml" beside the program.
    std::string settingsPath;
    // Period of the heartbeat timer.
    int timerPeriodMs = 1000;
};

}  // namespace mvr
