// The tracking server object. It owns the board messenger (when a board is
// configured), the stylus and station state, the client listener and message
// handler, the one-second timer and the tracking object, and handles every
// event that reaches it, one at a time, on its own event thread. A host
// derives from it and supplies the shutdown hook.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "KvServerBase/ServerDefaultParts.h"
#include "KvServerBase/ServerNeighbours.h"
#include "KvServerBase/VexalServerSettings.h"
#include "KvVexalBase/VexalCamShmServer.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalThread.h"
#include "KvVexalBase/XmlSettings/GlimraSettings.h"

namespace kivora {
class Logger;
namespace platform {
class Mutex;
class TimerQueue;
struct PowerNotification;
}
}  // namespace kivora

namespace mvr {

class VexalPeriodicTimer;
class GlimraOfMarlixesEvent;
class RecordDataEvent;
class ShutdownMutexEvent;
class ShutdownMutexGrabber;
class VexalCamShmServer;

inline constexpr const char* kServerProductName = "Kivora Tracking Server";
inline constexpr const char* kServerPlatformName = "64bit";
inline constexpr const char* kServerVersionText = "svn-38822-build-28";
inline constexpr const char* kServerInstanceMutexName = "Global\\{02FA9CFE-1C7E-4cd7-954E-E72108F43B88}";
// Set by the server once it has started; a client that launched it waits on it.
inline constexpr const char* kServerStartupEventName = "Global\\VexalIpcCreateEvent";
inline constexpr const char* kClientToServerMailbox = "BF9F1445-1680-4937-8AA0-45750BD47671_C2SMailbox";

class VexalServer : public VexalEventHandler, public VexalThread {
public:
    // The hosts pass the process logger, the command line, their window
    // (null in the service), "VexalIpc", the board's default address, the
    // board port 7772 and false; the port and the flag are not used, since
    // the board connection always uses port 7772. An empty board address
    // runs without a board. Throws the unformatted another-instance message
    // (a C string) when another server runs.
    VexalServer(kivora::Logger* logger, int argc, char** argv, void* window, const std::string& ipcName,
                const std::string& boardAddress, int port, bool flag, VexalServerParts parts = defaultServerParts());
    ~VexalServer() override;

    // Queues a clone of the event for the event thread (any thread). A
    // connection-closed notice whose registration is still queued drops both.
    void postEvent(const VexalEvent& event) override;
    // One work pass of the event thread: drains the queue, updates the
    // status and notices the first and the last client.
    virtual void processEventQueue();
    // Handles one event by its exact class (event thread).
    void onEvent(const VexalEvent& event) override;

    // Stops everything that has a thread: the timer, the tracking object, the
    // board messenger, the listener, then the event thread. Safe to repeat.
    void quit() override;

    // Automatic shutdown. True when the shutdown may go on: no message
    // handler, or no registered client (the clients' start-up mutex is then
    // being taken). Refused, with the clients named in the log, while any
    // client is registered. Any thread.
    virtual bool attemptShutdown();
    // The start-up mutex is held (server thread): runs the shutdown hook, or
    // gives the mutex back when a client registered meanwhile.
    virtual void onShutdownMutexEvent(const ShutdownMutexEvent& event);
    // The host's shutdown hook: closes the window or stops the service.
    virtual void shutdownHook() = 0;
    // Power and session notifications of the system, called by the host
    // (window or service control thread), not through the event queue.
    virtual void NotifyPowerSuspend(bool suspend);
    // Always returns 1.
    virtual int OnPowerBroadcast(uint32_t powerEvent, uintptr_t eventData);
    virtual void OnSessionChange(uint32_t sessionEvent, uint32_t sessionId);
    // One notification of the system's power event source, handed to
    // OnPowerBroadcast or OnSessionChange.
    void OnPowerNotification(const kivora::platform::PowerNotification& notification);
    // Asks every client for a left/right detection, lrAfterUnlockDelayMs
    // from now, when a client is registered.
    virtual void EnableTimerIDLRAfterUnlock();
    // The timer callback: posts the left/right request to the server.
    static void TimerRoutine(void* context, bool fired);
    // Logs whether the machine runs on mains or battery power.
    static void UpdatePowerSettings();
    // Body of the automatic-shutdown thread.
    static void thread_attemptShutdown(VexalServer* server);
    // Number of power notifications seen of one event code (unknown codes
    // share one counter), process-wide.
    static long powerEventCount(uint32_t powerEvent);
    void setLrAfterUnlockDelayMs(int milliseconds) { m_lrAfterUnlockDelayMs = milliseconds; }
    // Whether the shutdown mutex is held for a shutdown under way.
    bool holdsShutdownMutex() const;

    // Adds or replaces the handler of one exact event class, for the event
    // classes of the neighbouring libraries (board packets and connection
    // changes, for example).
    template <typename E>
    void setEventHandler(std::function<void(const E&)> handler)
    {
        std::lock_guard lock(m_dispatchMutex);
        m_dispatch[std::type_index(typeid(E))] = [h = std::move(handler)](const VexalEvent& e) {
            h(static_cast<const E&>(e));
        };
    }

    // The one server of the process (null before construction and after
    // destruction), for callbacks that run outside the event thread.
    static VexalServer* instance();

    void* getWindow() const { return m_window; }
    bool isAutoShutdownDisabled() const { return m_autoShutdownDisabled; }
    void setAutoShutdownDisabled(bool disabled) { m_autoShutdownDisabled = disabled; }
    bool isBoardLinkUp() const { return m_boardLinkUp != 0; }
    bool hasBoardMessenger() const { return m_boardMessenger != nullptr; }
    const std::string& getSessionGuid() const { return m_sessionGuid; }
    const std::string& getIpcName() const { return m_ipcName; }
    bool isDropClientsTestEnabled() const { return m_dropClientsTestEnabled; }
    bool isNoClientPing() const { return m_noClientPing; }
    const settings::Glimra& getTrackingSettings() const { return m_trackingSettings; }
    ServerTracking* getTracking() const { return m_tracking.load(); }
    ServerMessageHandler* getMessageHandler() const { return m_messageHandler.get(); }
    kivora::Logger* getLogger() const { return m_logger; }

    // VexalThread
    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t attempt) override;
    bool threadPreWait() override { return true; }
    int threadWorker() override;
    int threadExit() override;

protected:
public:
    // ---- settings application and custom values ----
    // The record and the user-settings file (null: the default locations).
    virtual void applySettings(const settings::Vexal& settings, const char* userSettingsPath);
    virtual bool ApplyCustomValues(const settings::Vexal& settings);
    // Empty path: the default custom-values file.
    virtual bool ExportCustomValues(const std::string& path);
    virtual bool ImportCustomValues(const std::string& path);
    virtual bool GetCustomValues(settings::Vexal& settings);
    // The default custom-values file; empty: "kvtracker_settings.xml" in the Xml folder.
    void setCustomValuesPath(const std::string& path) { m_customValuesPath = path; }

    // ---- left/right detection and background events (server thread) ----
    struct BackgroundEvent {
        int type = 0;  // 0: left/right detection request
        double created = 0.0;
        double expiry = 0.0;
        double retryInterval = 0.0;
        double lastAttempt = 0.0;
        bool expired(double now) const { return now > expiry; }
        bool due(double now) const { return now - lastAttempt > retryInterval; }
    };
    virtual bool lrDetectRequestAllClients();
    // Called by the board link when the board's EEPROM answer arrives.
    void SendLrDetectRequestIfNeeded();
    void enqueueBackgroundEvent(const BackgroundEvent& event);
    virtual bool handleBackgroundEvents();
    const std::vector<BackgroundEvent>& backgroundEvents() const { return m_backgroundEvents; }
    bool isLrDetectNeeded() const { return m_lrDetectNeeded; }
    // The millisecond clock of the background events (tests advance their own).
    void setClock(std::function<double()> clockMs) { m_clockMs = std::move(clockMs); }

    // ---- camera image senders (server thread) ----
    virtual void updateDisplayImagerServers(const std::string& listenerName, bool on, int port);
    // Ports of the senders by camera index.
    std::map<int, int> cameraImageServerPorts() const;
    // A copy of the sender map for the tracking module.
    std::map<int, VexalCamShmServer*> cameraImageServersCopy() const;

    // ---- tracking module and calibration ----
    // Remembers what the start-up found, for the downloads after a board reconnection.
    void setCalibrationSource(int moduleKind, int boardType);
    void setCalibrationFilePath(const std::string& path) { setCalibrationPath(path); }

protected:
    // Starts the automatic shutdown after the last client left.
    virtual void startAutomaticShutdown();
    // The board came back: fetch the camera calibration again.
    virtual void restartCalibrationDownload();
    // The calibration download finished after a board came up.
    virtual void onHardwareInserted();

    ServerBoardMessenger* boardMessenger() const { return m_boardMessenger.get(); }
    ServerStylusState* stylusState() const { return m_stylusState.get(); }
    ServerFennaState* fennaState() const { return m_fennaState.get(); }
    std::string calibrationPath() const;
    // Held during an automatic shutdown; quit releases and forgets it.
    std::shared_ptr<kivora::platform::Mutex> m_shutdownMutex;
    void setCalibrationPath(const std::string& path);

private:
    using Handler = std::function<void(const VexalEvent&)>;

    void buildDispatchTable();
    void onGlimraEvent(const GlimraOfMarlixesEvent& event);
    void recordInputData(const RecordDataEvent& event);
    void checkDropClientsTestFile();
    void logSlowHandler(const VexalEvent& event, double seconds);
    void fillStatusTimes(ServerStatusTimes& times) const;
    void startTrackingThread(const VexalServerParts& parts, bool useCameras, bool preventSleep,
                             float stylusLength, bool recordInputData);
    void publishTracking(std::unique_ptr<ServerTracking> tracking);
    std::string settingsPath() const;

    kivora::Logger* m_logger;
    void* m_window;
    bool m_autoShutdownDisabled = false;
    std::unique_ptr<ServerStylusState> m_stylusState;
    std::unique_ptr<ServerFennaState> m_fennaState;
    std::unique_ptr<ServerBoardMessenger> m_boardMessenger;
    std::unique_ptr<ServerTracking> m_trackingOwner;
    std::atomic<ServerTracking*> m_tracking{nullptr};
    std::mutex m_trackingMutex;  // publishing against quit
    std::unique_ptr<ServerClientListener> m_clientListener;
    std::unique_ptr<ServerMessageHandler> m_messageHandler;
    std::string m_ipcName;
    std::unique_ptr<VexalPeriodicTimer> m_periodicTimer;
    std::thread m_startTrackingThread;
    std::atomic<bool> m_stopping{false};
    std::ofstream m_recordDataFile;
    unsigned char m_boardLinkUp = 0;
    bool m_noClientPing = false;
    bool m_savedNoClientPing = false;
    bool m_lrDetectNeeded = false;
    bool m_noClientPingFromFile = false;
    bool m_stylusAlgorithmFromFile = false;
    int m_stylusAlgorithm = 1;
    float m_stylusOverallLength = 0.0f;
    float m_stylusGyroToFrontLed = 0.0f;
    bool m_stylusLengthsGiven = false;
    bool m_dropClientsTestEnabled = false;
    std::string m_sessionGuid;
    std::string m_settingsPath;
    settings::Glimra m_trackingSettings;
    mutable std::mutex m_calibrationMutex;
    std::string m_calibrationPath;
    std::mutex m_dispatchMutex;
    std::map<std::type_index, Handler> m_dispatch;
    bool m_quitDone = false;
    std::mutex m_quitMutex;

    // Services: background events, image senders, custom values, calibration.
    double nowMs() const;
    void installServiceHandlers();
    std::vector<BackgroundEvent> m_backgroundEvents;
    std::function<double()> m_clockMs;
    std::string m_customValuesPath;
    mutable std::mutex m_imageServersMutex;
    std::map<int, std::unique_ptr<VexalCamShmServer>> m_cameraImageServers;
    std::mutex m_calibrationSourceMutex;
    int m_moduleKind = -1;
    int m_boardType = -1;
    bool m_calibrationDownloaded = false;
    std::thread m_calibrationThread;

    // Automatic shutdown, power and session handling.
    void stopShutdownMutexGrabber();
    void joinShutdownAttempt();
    mutable std::mutex m_lifecycleMutex;
    std::unique_ptr<ShutdownMutexGrabber> m_shutdownMutexGrabber;
    std::thread m_shutdownAttemptThread;
    std::unique_ptr<kivora::platform::TimerQueue> m_timerQueue;
    int m_lrTimerId = 101;
    int m_lrAfterUnlockDelayMs = 2000;
};

}  // namespace mvr
