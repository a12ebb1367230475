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
#include "KvClientBase/SystemClientListeners.h"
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

namespace mvr {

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
    void quit() override;
    void destroyChannels();

    bool isResetting() const { return m_resetting.load(); }
    void setResetting(bool resetting) { m_resetting.store(resetting); }
    bool hasCamShmClient() const { return false; }
    uint8_t getImageListenerFlag() const { return getRegistration().imageListener; }
    bool getConnectionStatistics(ClientConnectionStatistics& statistics);

    // Requests the monitors use.
    bool getServerStatus(ServerStatusRecord& status);
    bool getServerInfo(ServerInfoRecord& info);
    bool getPingEnable(bool& enabled);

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
    struct MonitorSlot {
        std::shared_ptr<kivora::Event> stop;
        std::thread thread;
    };

    static void threadResetManager(VexalClient* client);
    void threadPollForServerReady(std::shared_ptr<kivora::Event> stop);
    void threadPingCheckMonitor(std::shared_ptr<kivora::Event> stop);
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
    // Set when the client is destroyed: ends the waits of a running start.
    kivora::Event m_cancel{true};
};

}  // namespace mvr
