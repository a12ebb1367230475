// The server's client message handler: the table of registered clients,
// registration and the keep-alive ping, the dispatch of every client
// message, the pose store with its move-event monitor thread, the
// broadcasts to every client, the server status and the display power.
//
// Every client message is handled on the server's event thread under the
// handler's lock (recursive); only that thread changes the client table.
// The monitor thread ("thread_monitorMoveEvent") only tries the lock and
// skips a round when it is busy.
//
// Request handlers that live elsewhere plug in with setRequestHandler; they
// run under the lock, reply with replyToSender and may keep a client's id
// (never a pointer to its record) to send later with sendToClientId.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Internal/Common/KernelGuards.h"
#include "KvServerBase/ServerNeighbours.h"
#include "KvVexalBase/CameraNumbering.h"
#include "KvVexalBase/IpcClient.h"
#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/MvQueue.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VersionCollection.h"
#include "KvVexalBase/VexalThread.h"

namespace mvr {

class BfinLrDetectDoneEvent;
class IpcListener;
class TargetMoveEvent;

// Targets of the pose store, the requests and the tracking records.
enum StoreTarget : int { kStoreStylus = 0, kStoreGlasses = 1, kStoreSecondary = 2 };
// Targets of move events.
enum MoveTarget : int { kMoveGlasses = 0, kMoveStylus = 1, kMoveSecondary = 2 };

// The connection a message came on: its socket number and its id, which
// names it for the whole run.
struct ClientConnection {
    int socket = -1;
    uint64_t id = 0;
};

struct ClientRecord {
    int32_t id = -1; // -1: refused
    std::string name;
    std::string listenerName;
    std::string logFilePath;
    std::string logName;
    std::unique_ptr<IpcClient> sender;
    ClientConnection connection;
    int32_t missedPings = 0;
    bool pingEnabled = true;
    int32_t leftRightListener = 0;
    uint32_t sessionId = 0;
};

// The stylus serial text of a model code and serial value ("S15CF123").
std::string formatStylusSerialText(uint16_t model, uint32_t serial);

class IpcMsgHandlerServer : public ServerMessageHandler, public VexalThread {
public:
    struct Options {
        VexalThread::Timing thread;
        IpcClient::Timing sender;
        // The computer name of the registration reply; empty: the host name.
        std::string computerName;
        // The active console session of this process's user.
        std::function<uint32_t()> consoleSession;
        // False: no monitor thread; monitorRound is called from outside.
        bool runMonitorThread = true;
    };

    using RequestHandler =
        std::function<bool(IpcMsgHandlerServer& handler, const IpcMessage& request, IpcMessage& reply)>;

    // The server is the event sink for the handler's own events; board
    // messenger, station state and listener may be null; the stylus state
    // goes under stylus id 0 (null: none). boardLinkUp is the readiness flag
    // the server shares with the board messenger (may be null).
    IpcMsgHandlerServer(VexalEventHandler& server, ServerBoardMessenger* boardMessenger,
                        ServerStylusState* stylus, ServerFennaState* fenna, const unsigned char* boardLinkUp,
                        std::string imageChannelName, IpcListener* listener, Options options);
    IpcMsgHandlerServer(VexalEventHandler& server, ServerBoardMessenger* boardMessenger,
                        ServerStylusState* stylus, ServerFennaState* fenna, const unsigned char* boardLinkUp,
                        std::string imageChannelName, IpcListener* listener)
        : IpcMsgHandlerServer(server, boardMessenger, stylus, fenna, boardLinkUp, std::move(imageChannelName),
                              listener, Options{})
    {
    }
    ~IpcMsgHandlerServer() override;

    // ---- dispatch ----
    // The single entry of every received message; true when it was handled
    // for a known client (registration: the reply was sent; unregistration
    // and connection close: a client was removed).
    bool processMessage(const IpcMessage& message, const ClientConnection& from);
    void processMessage(const IpcMessage& message, size_t length, int socket) override;
    void processMessage(const IpcListenerEvent& event) override;
    // Routes a request id of the client-to-server table to a handler.
    void setRequestHandler(uint32_t messageId, RequestHandler handler);

    // ---- client table ----
    int clientCount() const override;
    std::vector<std::string> clientNames() const override;
    std::vector<int32_t> clientIds() const;
    bool getClientIdxFromSenderId(uint32_t senderId, size_t& index);
    bool getClientIdxFromConnection(uint64_t connectionId, size_t& index) const;
    // Removes one record; returns the position before it (0 for the first).
    size_t deleteClientByIdx(size_t index);
    void deleteAllClients() override;
    void pingAllClients() override;
    bool resetMissedPings(uint32_t senderId);
    // The handler's lock, for request handlers that read the stores.
    std::recursive_mutex& lock() const { return m_lock; }
    // Reads one record under the lock; false for an unknown sender (logged).
    bool withClient(uint32_t senderId, const std::function<void(ClientRecord&)>& use);

    // ---- sending ----
    // Posts through the sender and adds the time to the send average.
    bool sendToClient(IpcClient* sender, IpcMessage& message);
    // Sends to the record of the reply's request sender; false when unknown.
    bool replyToSender(uint32_t senderId, IpcMessage& reply);
    // Sends to the client that has this id now; false when it is gone.
    bool sendToClientId(int32_t clientId, IpcMessage& message);
    double averageSendTimeMs() const { return m_averageSendTime.load(); }

    // ---- pose store and move events ----
    bool storeTrackingDataItemChecked(const IpcMessage& record);
    void storeTrackingDataItem(const IpcMessage& record) override { storeTrackingDataItemChecked(record); }
    // Copies of stored records (zeros when missing); store target numbering.
    PoseRecord storedPose(int storeTarget, int32_t key = 0) const;
    TrackableRecord storedTrackable(int storeTarget, int32_t key = 0) const;
    TrackableRecord storedFrameMarkers() const;
    CameraLocationRecord storedCameraLocation(int recordNumber) const;
    CameraInfoRecord storedCameraInfo(int recordNumber) const;
    CameraImagerRecord storedCameraImager(int recordNumber) const;
    TrackingStatisticsRecord storedStatistics() const;
    TrackingBlobsRecord storedBlobs() const;
    void FireMoveEvent(const TargetMoveEvent& event);
    void setDefaults() override;
    MoveEventThresholdRecord moveEventThresholds() const;
    double sliderThreshold() const;
    // Monitor period in milliseconds.
    int monitorPeriodMs() const { return m_periodMs.load(); }
    int32_t monitorRounds() const { return m_rounds.load(); }
    // One monitor round: skipped when the lock is busy.
    void monitorRound();

    // Station pitch forwarders.
    void setPitchDegrees(double degrees);
    double getPitchDegrees() const;
    void setPitchTracking(bool on);
    bool getPitchTracking() const;

    void setTracking(ServerTracking* tracking) override;
    ServerTracking* tracking() const { return m_tracking.load(); }
    // The stylus states by stylus id.
    ServerStylusState* stylusState(uint32_t stylusId) const;

    // ---- broadcasts ----
    void FireStylusButtonEvent(const StylusButtonEvent& event) override;
    void FireStylusTapEvent(const StylusTapEvent& event) override;
    void FireStylusSliderEvent(const StylusSliderEvent& event) override;
    void FireMarlixMotionEvent(const FennaMoveEvent& event) override;
    void postFennaStateUpdateEventAllClients(const void* stationState) override;
    void postHardwareInsertionDetectedAllClients() override;
    void postHardwareRemovalDetectedAllClients() override;
    void postTrackingReadyChangedEvent(const ReadyFlags& flags);
    void PreventSleep(bool on) override;
    bool lrDetectRequestAllClients() override;
    // The board's detection result to every client; nothing without one.
    virtual void lrDetectDoneAllClients(const BfinLrDetectDoneEvent* event);
    void lrDetectDoneAllClients(uint32_t side, double value, bool found);
    void updateServerStatus(const ServerStatusTimes& times) override;
    ServerStatusRecord serverStatus() const;
    void onPowerButtonEvent(const BfinPowerButtonEvent& event) override;
    // The display-power handling with a power-button type.
    void displayPower(int type);
    bool displayOn() const override { return m_displayOn.load(); }
    bool isDisplayOn() const { return displayOn(); }
    void setTrackingRequired(bool required) { m_trackingRequired = required; }
    void setVersionReady(bool ready) { m_versionReady = ready; }

    // ---- records of the request handlers ----
    void refreshManufacturingData() override;
    // Waits for the file-transfer and manufacturing-data workers (tests).
    void waitForWorkers();
    bool parseManufacturingDataFile(const std::string& path);
    void RefreshVersionCollection() override;
    VersionCollection versionCollection() const;
    void storeProcessArguments(const std::vector<std::string>& arguments) override;
    const ServerProcessRecord& processRecord() const { return m_processRecord; }
    void startRecordData(bool on) override;
    std::string recordDataFileName() const override;
    bool isRecording() const override;
    // The server information record with the camera names of the module.
    void buildServerInfo(bool trackingRequired) override;
    ServerInfoRecord serverInfo() const;
    std::string cameraName(int index) const override;
    // The folder of the ".tid" recordings; empty: the logger's log folder.
    void setRecordFolder(const std::string& folder) { m_recordFolder = folder; }
    // The bundle password of request 42 (never logged).
    void setLogBundlePassword(const std::string& password) override;
    void setServerCustomValues(ServerCustomValues custom) override;
    int leftRightListenerCount() const override;
    bool postMessageToClient(int32_t clientId, IpcMessage& message) override { return sendToClientId(clientId, message); }
    // Serial texts sent with a hardware insertion.
    void setSerialNumbers(const SerialNumberRecord& system, const SerialNumberRecord& lcd,
                          const SerialNumberRecord& stylus);
    std::string formatStylusSerial() const;
    const std::string& imageChannelName() const { return m_imageChannelName; }

    // VexalThread
    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t attempt) override;
    bool threadPreWait() override { return true; }
    int threadWorker() override;
    int threadExit() override { return 0; }

private:
    struct FileJob;
    void installRequestHandlers();
    void runFileTransferJob(FileJob& job);
    void startWorker(std::function<void()> work);
    bool processFileTransferRequest(const IpcMessage& request, IpcMessage& reply);
    bool processSerialNumberRequest(const IpcMessage& request, IpcMessage& reply);
    bool processRecordData(const IpcMessage& request, IpcMessage& reply);
    bool processSaveLogFiles(const IpcMessage& request, IpcMessage& reply);
    SerialNumberRecord stylusSerialRecord() const;
    // The file-system rights of the client at this index (its connection's
    // peer user); nothing when they cannot be found.
    std::optional<LocalIdentity> clientIdentity(size_t index) const;
    void closeBundleLink();

    struct PoseEntry {
        std::array<uint8_t, kPoseBlockSize> pose{};
        TrackableRecord trackable{};
    };

    bool processRegister(const IpcMessage& request, IpcMessage& reply, const ClientConnection& from);
    bool processUnRegister(const IpcMessage& request);
    bool processConnectionClosed(const ClientConnection& from);
    bool processPingEnable(const IpcMessage& request, IpcMessage& reply);
    bool processMoveEventThreshold(const IpcMessage& request, IpcMessage& reply);
    bool processSliderMoveEventThreshold(const IpcMessage& request, IpcMessage& reply);
    bool processDisplayPreset(const IpcMessage& request);
    std::unique_ptr<IpcClient> attachSender(const ClientConnection& from, const std::string& name,
                                            const std::string& host);
    void firstClientArrived();
    bool moveCheck(int moveTarget, uint8_t* last, const uint8_t* current, size_t size);
    void stylusCameraSample();
    void storeMarkers(const IpcMessage& record, TrackableRecord& into);
    template <typename Record, typename Build>
    void sendAll(uint32_t messageId, const char* failure, bool timed, Build build);

    VexalEventHandler& m_server;
    ServerBoardMessenger* m_boardMessenger;
    ServerFennaState* m_fenna;
    const unsigned char* m_boardLinkUp;
    std::string m_imageChannelName;
    IpcListener* m_listener;
    Options m_options;

    mutable std::recursive_mutex m_lock;
    std::vector<ClientRecord> m_clients;
    int32_t m_nextClientId = 1;
    std::map<uint32_t, ServerStylusState*> m_stylusStates;
    std::atomic<ServerTracking*> m_tracking{nullptr};
    std::map<uint32_t, RequestHandler> m_requestHandlers;

    // Pose store (store target numbering) and camera records by record
    // camera number 1..4 (index n - 1).
    std::array<std::map<int32_t, PoseEntry>, 3> m_poseStore;
    std::unique_ptr<TrackableRecord> m_frameMarkers;
    std::unique_ptr<TrackingBlobsRecord> m_blobs;
    TrackingStatisticsRecord m_statistics{};
    std::array<CameraLocationRecord, kCameraCount> m_cameraLocations{};
    std::array<CameraInfoRecord, kCameraCount> m_cameraInfos{};
    std::array<CameraImagerRecord, kCameraCount> m_cameraImagers{};

    // Move-event settings; the monitor's references by slot (0 stylus,
    // 1 glasses, 2 secondary) belong to the monitor thread.
    float m_distanceThreshold = 0.01f;
    float m_angleThreshold = 2.5f;
    float m_timeThreshold = 0.1f;
    double m_sliderThreshold = static_cast<double>(0.05f);
    std::atomic<int> m_periodMs{100};
    std::atomic<bool> m_periodChanged{false};
    kivora::Event m_periodEvent{false};
    std::array<std::array<uint8_t, kPoseBlockSize>, 3> m_references{};
    // The move-event message, made once: a round sends without allocating
    // and clears only the bytes a move event uses. Used under the lock.
    std::unique_ptr<IpcMessage> m_moveMessage;
    std::atomic<int32_t> m_rounds{0};

    // Status, display power and saved illumination by record camera number.
    ServerStatusRecord m_status{};
    std::atomic<bool> m_displayOn{true};
    bool m_trackingRequired = true;
    bool m_versionReady = false;
    bool m_recording = false;
    std::array<double, kCameraCount> m_savedIllumination{-1.0, -1.0, -1.0, -1.0};
    std::array<bool, kCameraCount> m_savedIlluminationEnabled{};

    ServerProcessRecord m_processRecord{};
    SerialNumberRecord m_systemSerial{};
    SerialNumberRecord m_lcdSerial{};
    SerialNumberRecord m_stylusSerial{};

    // Request handlers' records (the serial texts are written whole by the
    // manufacturing-data worker under the lock).
    std::unique_ptr<VersionCollection> m_versions;
    ServerInfoRecord m_serverInfo{};
    std::string m_recordPath;
    std::string m_recordFolder;
    std::string m_bundlePassword;
    ServerCustomValues m_serverCustomValues;
    std::shared_ptr<void> m_bundleLink;
    std::mutex m_workersMutex;
    std::vector<std::thread> m_workers;

    mvQueue<double> m_sendTimes;
    std::atomic<double> m_averageSendTime{0.0};
};

} // namespace mvr
