// The tracking server's single point of contact with the tracking board. It
// owns the board connection, a task mailbox and two threads: the task thread
// ("BfinMessenger"), which takes tasks out of the mailbox one by one and
// carries them out by sending requests and waiting for answers, and the event
// thread ("BfinMessengerProcess"), which handles the packets the board sends.
// Everyone else asks the board for something by posting a task. The
// messenger also keeps the board session state: whether the board answered
// enough to be used, its identity and versions, the ping watchdog and the
// reboot and tracking-reset flags.
#pragma once

#include "Internal/Common/KernelGuards.h"
#include "KvServerBase/Board/BfinConnection.h"
#include "KvServerBase/Board/BfinFileTransfer.h"
#include "KvServerBase/Board/BfinMessengerNeighbours.h"
#include "KvServerBase/Board/BfinMessengerTask.h"
#include "KvServerBase/Board/BfinPacket.h"
#include "KvServerBase/Mailbox/CMclMailbox.h"
#include "KvVexalBase/VersionCollection.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mvr {

// Board id -> board class handed to the tracking module (-1, 0 or 1) and the
// board model code of file transfers (0 for unknown ids).
int32_t bfinBoardClass(int32_t boardId);
uint8_t bfinBoardModelCode(int32_t boardId);

// Version quad (first, second, third, svn) of a board version text; starts
// from (1, 0, 0, 0).
void ExtractVersionInfo(const char* text, uint32_t (&quad)[4]);
// Board id 2 .. 8 from the DFPGA version text, or -1.
int32_t ExtractBfinBoardId(const char* text);
// Fills the board entries of the collection from the board's six version
// texts (identification, boot loader, OS, firmware, display ROM, DFPGA) and
// returns the board id of the DFPGA text (-1 when it has none).
int32_t fillBoardVersionEntries(const BfinVersionResponse& answer, VersionCollection& collection);

class BfinMessenger : public VexalEventHandler, public VexalThread, public BfinMessengerLink {
public:
    // How long the tasks wait for the board's answers (milliseconds).
    struct Timing {
        int versionAnswerWaitMs = 3000; // per version attempt
        int versionRetryPauseMs = 3000; // after a failed version send
        int leftRightWaitMs = 5000;
        int capabilitiesWaitMs = 5000;
        int accelWaitMs = 1000;
        int motorStateWaitMs = 1000;
    };
    struct Options {
        Timing timing;
        BfinConnectionSocket::Options connection;
        BfinFileTransferOptions fileTransfer;
    };

    static constexpr uint32_t kLedTimingDefault = 625;
    static constexpr uint32_t kLedTimingFast = 833; // stylus types 6 and 9
    static constexpr int kMaxMissedPings = 10;

    // The port is not used: the connection takes its port from the options
    // (the board's 7772 by default). `connected` is the server's
    // board-connected flag (may be null). Starts the connection, the task
    // thread under `threadName` and the event thread.
    BfinMessenger(const char* hostName, int port, BfinMessengerServer* server, BfinStylusLink* stylus,
                  BfinStationLink* station, std::atomic<bool>* connected, const char* threadName);
    BfinMessenger(const char* hostName, int port, BfinMessengerServer* server, BfinStylusLink* stylus,
                  BfinStationLink* station, std::atomic<bool>* connected, const char* threadName,
                  const Options& options);
    ~BfinMessenger() override;

    // Posting operations: each queues one task without waiting; true when
    // queued. Those marked "session" return false unless the board session
    // is ready.
    bool enableStylusTracking(bool on);
    bool requestTrackingReset();
    bool requestReboot();
    // The answer goes to the client of this id (-1: none) as the reply to
    // the request `sequence` (-1: none).
    bool requestLeftRightDetect(bool enable, int32_t clientId, int32_t sequence);
    bool setStylusTrackingLeds(bool on);                                           // session
    bool requestVelmoraReboot();                                                   // session
    bool setDisplayGamma(int32_t preset);                                          // session
    bool setDisplayOverdrive(int32_t preset);                                      // session
    bool setMotorState(bool on, int32_t duration, int32_t period, int32_t onTime); // session
    bool setLedState(bool on, int32_t red, int32_t green, int32_t blue);           // session
    bool setHapticLraState(bool on, int32_t effect, int32_t parameter);            // session
    bool setStylusAccel(int32_t rangeG, int32_t lowPassHz = 400);
    bool restartStylusTracking();
    // Sends the clock synchronisation request; the caller waits for the
    // answer on getTimeSyncEvent and reads getTimeSyncExchange.
    bool requestTimeSync();
    // Sends the clock synchronisation request straight through the
    // connection (usable from any thread, the task thread included), with
    // the host time it carries in `hostSendMs`.
    bool sendTimeSyncRequest(double* hostSendMs);
    // Called on every tick of the server's one-second timer: posts a ping
    // and closes the connection after ten unanswered ones in a row.
    bool Ping();

    // Moves one file between the PC and the board (one transfer at a
    // time); true when done. On success the record holds the board's CRC
    // and length (control-protocol kinds) or the SCP statistics.
    bool FileTransfer(BfinFileTransferRecord& record);
    // The same for a client: the PC file is opened, created and replaced
    // with that client's file-system rights.
    bool FileTransfer(BfinFileTransferRecord& record, const LocalIdentity& client);

    // Queues a task; with a time-out waits for the task thread to run it.
    bool sendMailWait(BfinMessengerTask task, int timeoutMs);
    // Waits for the task thread's quit signal or the event: true when the
    // event came first within the time-out. Without an event: a pause that
    // is true when it ran out without a quit signal.
    bool waitForResponse(int timeoutMs, kivora::Event* event);

    // Board versions known; copies entries 1 and 3 .. 7 into `collection`
    // when given.
    bool copyBoardVersions(VersionCollection* collection) const;
    bool hasBoardVersions() const { return m_versionsKnown.load(); }
    bool isBoardReady() const;
    bool isRebootPending() const;
    // 2 without a resolvable host, 0 for the board's default address, else 1.
    int32_t getBoardAddressIndex() const;
    void setCamerasInitialized(bool available);

    // Runs the connection's connect sequence for a new connection.
    void onConnect(bool ledsOn);

    // Board packets and connection events.
    void onEvent(const VexalEvent& event) override;
    bool processBfinResponse(const BfinPacketBuffer& packet);

    // Stops the task thread, after switching the stylus LEDs off directly.
    void quit() override;

    BfinConnectionBase* getConnection() const { return m_connection.get(); }
    bool isConnectionReady() const { return m_connection && m_connection->isReady(); }
    bool isBoardSessionReady() const { return m_sessionReady.load(); }
    int32_t getBoardId() const { return m_boardId.load(); }
    uint8_t getBoardModelCode() const { return bfinBoardModelCode(m_boardId.load()); }
    uint32_t getLedTimingValue() const { return m_ledTiming.load(); }
    bool isStylusTrackingLedsOn() const { return m_ledsOn.load(); }
    bool isStationOff() const { return m_stationOff.load(); }
    bool isTrackingResetPending() const;
    int32_t getMissedPings() const { return m_missedPings.load(); }
    kivora::Event& getTimeSyncEvent() { return m_timeSyncEvent; }
    BfinTimeSyncPayload getTimeSyncExchange() const;

    // BfinMessengerLink (called by the connection).
    void clearBoardSessionReady() override { m_sessionReady = false; }
    void setConnectionReady() override;
    void resetMissedPings() override { m_missedPings = 0; }
    void postMessengerEvent(const VexalEvent& event) override { postEvent(event); }
    bool postConnectTask(BfinMessengerTaskId id, bool flag) override;

    // Task thread.
    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t attempt) override;
    bool threadPreWait() override { return true; }
    int threadWorker() override;
    int threadExit() override { return 0; }

private:
    bool post(const BfinMessengerTask& task) { return sendMailWait(task, 0); }
    bool postSession(const BfinMessengerTask& task) { return m_sessionReady.load() && post(task); }
    void runTask(const BfinMessengerTask& task);
    static bool isMergedTask(int32_t id);
    void finishTask(const BfinMessengerTask& task, bool signal);
    void send(BfinPacketBuffer& packet);
    void sendRequest(uint32_t id);
    void checkThatStylusIsRunningProperly();

    // Tasks.
    bool stylusTrackingOff();
    bool stylusTrackingOn();
    void taskHammerLittle();
    void taskUsbTrackEn(bool on);
    void taskEnableLeftRightDetect(const BfinMessengerTask& task);
    void taskSetStylusAccel(kivora::Event* answer, int32_t rangeG, int32_t lowPassHz);
    void taskGetCapabilities(kivora::Event* answer);
    void taskGetMotorState(kivora::Event* answer);
    void taskSetRtc();
    void taskReboot();
    void taskPowerButtonEnable(bool enable);
    void taskStylusPower(bool on);
    void taskStylusLeds(bool on, uint32_t ledTiming);
    void taskVersion(const BfinMessengerTask& task);
    void taskFileTransfer(const BfinMessengerTask& task);
    bool runFileTransfer(BfinFileTransferRecord& record, const std::optional<LocalIdentity>& identity);

    // Answers.
    void processRespIdBoardData(const BfinPacketBuffer& packet);
    void processRespIdStylusType(const BfinPacketBuffer& packet);
    void processRespIdGetEepromData(const BfinPacketBuffer& packet);
    void processRespIdGetEepromExData(const BfinPacketBuffer& packet);
    void processRespIdCapabilities(const BfinPacketBuffer& packet);
    void processRespIdXfer(const BfinPacketBuffer& packet);
    void processRespIdVersion(const BfinPacketBuffer& packet);
    void processRespIdRtc(const BfinPacketBuffer& packet);
    void processRespIdPwrBtn(const BfinPacketBuffer& packet);
    void processRespIdReboot(const BfinPacketBuffer& packet);
    void processRespIdUsbTrackEn(const BfinPacketBuffer& packet);
    void processRespIdUpTime(const BfinPacketBuffer& packet);
    void processRespIdLrDet(const BfinPacketBuffer& packet);
    void processRespIdMotorState(const BfinPacketBuffer& packet);
    void processRespIdSetStylusAccel(const BfinPacketBuffer& packet);
    void processRespIdMotorStatus(const BfinPacketBuffer& packet);
    void processRespIdTimeSync(const BfinPacketBuffer& packet);

    // Event thread.
    void eventThreadProc();
    bool EventHandlerThreadWorker_CPP();

    BfinMessengerServer* m_server;
    std::unique_ptr<BfinConnectionSocket> m_connection;
    std::unique_ptr<CMclMailbox> m_mailbox;
    Timing m_timing;

    std::atomic<bool> m_versionsKnown{false};
    BfinVersionResponse m_versionAnswer{};
    mutable std::mutex m_versionMutex; // version answer and collection
    VersionCollection m_versions{};
    char m_previousBoardId[96] = {};

    kivora::Event m_xferEvent{false};
    kivora::Event m_versionEvent{false};
    std::mutex m_xferLock;
    std::atomic<bool> m_transferInProgress{false};
    BfinXferPayload m_lastXfer{};
    BfinFileTransferState m_fileTransfer;
    kivora::Event m_leftRightEvent{false};

    BfinStylusLink* m_stylus;
    BfinStationLink* m_station;

    kivora::Event m_motorStateEvent{false};
    kivora::Event m_accelEvent{false};
    kivora::Event m_capabilitiesEvent{false};
    kivora::Event m_taskPosted{false};

    std::atomic<int32_t> m_missedPings{0};
    std::atomic<bool> m_camerasAvailable{false};
    std::atomic<bool> m_stationOff{false};
    std::atomic<bool> m_ledsOn{false};
    std::atomic<bool> m_sessionReady{false};
    bool m_trackingResetPending = false;
    mutable std::mutex m_trackingResetMutex;
    bool m_rebootPending = false;
    mutable std::mutex m_rebootMutex;
    std::atomic<uint32_t> m_ledTiming{kLedTimingDefault};
    std::atomic<int32_t> m_boardId{-1};

    mutable std::mutex m_timeSyncMutex;
    BfinTimeSyncPayload m_timeSync{};
    kivora::Event m_timeSyncEvent{false};

    std::thread m_eventThread;
    std::atomic<bool> m_quitDone{false};
};

} // namespace mvr
