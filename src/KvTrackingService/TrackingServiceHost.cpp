#include "KvTrackingService/TrackingServiceHost.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/BoardAddresses.h"
#include "KvServerBase/VexalServer.h"
#include "Platform/Kernel/Event.h"
#include "Platform/Power/PowerEvents.h"
#include "Platform/Service/Service.h"

namespace pf = kivora::platform;

namespace mvr {
namespace {

// The service's server: no window, automatic shutdown only on a suspend.
class VexalServerWithHook : public VexalServer {
public:
    VexalServerWithHook(int argc, char** argv, VexalServerParts parts);
    ~VexalServerWithHook() override { quit(); }
    void shutdownHook() override;
};

}  // namespace
}  // namespace mvr

// Process-wide state of the service, as the service manager sees one
// service per process.
namespace {

mvr::TrackingServiceOptions g_options;
int g_argc = 0;
std::vector<char*> g_argv;  // heap copies; null for empty arguments

std::mutex g_statusMutex;
pf::ServiceStatus g_status;
std::atomic<uint32_t> g_currentState{pf::kServiceStopped};
pf::ServiceStatusHandle* g_statusHandle = nullptr;

// The shutdown-complete event: made by the service main, signalled as its
// last act; shared so that it stays valid until both sides are done.
std::mutex g_eventMutex;
std::shared_ptr<pf::Event> g_shutdownComplete;

// The server; the control thread and the power source use it under the
// lock, the service main builds and destroys it.
std::mutex g_serverMutex;
mvr::VexalServerWithHook* g_server = nullptr;

std::atomic<bool> g_stopStarted{false};
std::mutex g_stopThreadMutex;
std::thread g_stopThread;
std::atomic<bool> g_mainEnded{true};

void reportStatus(uint32_t state, uint32_t exitCode = 0, uint32_t checkPoint = 0)
{
    std::lock_guard lock(g_statusMutex);
    g_status.currentState = state;
    g_status.win32ExitCode = exitCode;
    g_status.checkPoint = checkPoint;
    g_currentState.store(state);
    if (g_statusHandle)
        pf::setServiceStatus(g_statusHandle, g_status);
}

void reportUnchanged()
{
    std::lock_guard lock(g_statusMutex);
    if (g_statusHandle)
        pf::setServiceStatus(g_statusHandle, g_status);
}

void freeArguments()
{
    for (char* a : g_argv)
        delete[] a;
    g_argv.clear();
}

// Waits for the service main to finish its teardown, advancing the check
// point meanwhile, and reports STOPPED, at the latest after the stop wait.
// The shutdown-complete event stays valid until the service main is done.
void waitForTeardown(uint32_t checkPoint)
{
    std::shared_ptr<pf::Event> done;
    {
        std::lock_guard lock(g_eventMutex);
        done = g_shutdownComplete;
    }
    if (done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_options.stopWaitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || done->wait(static_cast<int>(std::min<long long>(left, g_options.checkPointIntervalMs))))
                break;
            reportStatus(pf::kServiceStopPending, 0, ++checkPoint);
        }
    }
    reportStatus(pf::kServiceStopped, 0);
}

// The stop sequence, from the control handler or the server's shutdown
// hook: reports STOP_PENDING at once and hands the wait for the teardown to
// a thread of its own, so that neither the control thread nor the server
// thread waits for it. Runs once per process.
void serviceControlStop()
{
    if (g_currentState.load() == pf::kServiceStopped)
        return;
    if (g_stopStarted.exchange(true))
        return;
    KV_STATUS("Stopping");
    reportStatus(pf::kServiceStopPending, 0, 1);
    std::lock_guard lock(g_stopThreadMutex);
    g_stopThread = std::thread(waitForTeardown, 1u);
}

void serviceControlContinue()
{
    std::lock_guard lock(g_serverMutex);
    if (!g_server)
        return;
    reportStatus(pf::kServiceContinuePending);
    while (g_server->resume() != 0)
        std::this_thread::yield();
    reportStatus(pf::kServiceRunning);
}

uint32_t serviceControlHandler(uint32_t control, uint32_t eventType, void* eventData, void* /*context*/)
{
    switch (control) {
    case pf::kControlStop:
    case pf::kControlShutdown:
    case pf::kControlPreshutdown:
        serviceControlStop();
        return 0;
    case pf::kControlPause: {
        std::lock_guard lock(g_serverMutex);
        if (!g_server)
            return 0;
        reportStatus(pf::kServicePausePending);
        // The event loop stops before its next pass; no thread is suspended.
        g_server->suspend();
        reportStatus(pf::kServicePaused);
        return 0;
    }
    case pf::kControlContinue:
        serviceControlContinue();
        reportUnchanged();
        return 0;
    case pf::kControlPowerEvent: {
        std::lock_guard lock(g_serverMutex);
        if (g_server)
            g_server->OnPowerBroadcast(eventType, 0);
        reportUnchanged();
        return 0;
    }
    case pf::kControlSessionChange: {
        const uint32_t session =
            eventData ? static_cast<const pf::ServiceSessionNotification*>(eventData)->sessionId : 0;
        std::lock_guard lock(g_serverMutex);
        if (g_server)
            g_server->OnSessionChange(eventType, session);
        reportUnchanged();
        return 0;
    }
    default:
        reportUnchanged();
        return 0;
    }
}

void onPowerNotification(const pf::PowerNotification& n)
{
    std::lock_guard lock(g_serverMutex);
    if (g_server)
        g_server->OnPowerNotification(n);
}

void signalShutdownComplete()
{
    std::lock_guard lock(g_eventMutex);
    if (g_shutdownComplete)
        g_shutdownComplete->set();
}

// The service main. Start parameters are not used: the server gets the
// program's own command line.
void localMain(int /*argc*/, char** /*argv*/)
{
    g_mainEnded.store(false);
    struct MainEnded {
        ~MainEnded() { g_mainEnded.store(true); }
    } mainEnded;

    g_statusHandle = pf::registerServiceControlHandler(mvr::kTrackingServiceTableName, serviceControlHandler, nullptr);
    if (!g_statusHandle)
        return;
    {
        std::lock_guard lock(g_statusMutex);
        g_status.serviceType = pf::kServiceOwnProcess | pf::kServiceShareProcess;
        g_status.controlsAccepted = pf::kAcceptStop | pf::kAcceptPauseContinue | pf::kAcceptShutdown |
                                    pf::kAcceptParamChange | pf::kAcceptNetBindChange |
                                    pf::kAcceptHardwareProfileChange | pf::kAcceptPowerEvent |
                                    pf::kAcceptSessionChange | pf::kAcceptPreshutdown;
        g_status.serviceSpecificExitCode = 0;
        g_status.waitHint = static_cast<uint32_t>(g_options.waitHintMs);
    }
    reportStatus(pf::kServiceStartPending);

    {
        auto event = std::make_shared<pf::Event>(true);
        if (!event->valid()) {
            reportStatus(pf::kServiceStopped, 0xFFFFFFFFu);
            return;
        }
        std::lock_guard lock(g_eventMutex);
        g_shutdownComplete = std::move(event);
    }

    std::unique_ptr<pf::PowerEventSource> power;
    try {
        auto server = std::make_unique<mvr::VexalServerWithHook>(g_argc, g_argv.data(), g_options.parts());
        {
            std::lock_guard lock(g_serverMutex);
            g_server = server.release();
        }
        KV_STATUS("Started");
        // A stop that came during the start-up stays under way.
        if (g_currentState.load() == pf::kServiceStartPending)
            reportStatus(pf::kServiceRunning);
        mvr::VexalServer::UpdatePowerSettings();
        freeArguments();
        power = pf::createDefaultPowerSource([](const std::string& line) {
            KV_LOG(kivora::LOG_PUBLIC, kivora::LOG_WARN, "Unknown power notification \"%s\" ignored", line.c_str());
        });
        if (!power->start(onPowerNotification)) {
            KV_WARN("Power and session notifications are not received (%s)", std::strerror(errno));
            power.reset();
        }
    } catch (...) {
        KV_ERROR("Failed start up");
        freeArguments();
        if (!g_server) {
            KV_STATUS("Shutdown Complete");
            signalShutdownComplete();
            reportStatus(pf::kServiceStopped, 0xFFFFFFFFu);
            return;
        }
    }

    try {
        for (;;) {
            const uint32_t state = g_currentState.load();
            if (state == pf::kServiceStopped || state == pf::kServiceStopPending)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } catch (...) {
        KV_ERROR("Failed during operation");
    }

    try {
        if (power)
            power->stop();
        mvr::VexalServerWithHook* server = nullptr;
        {
            std::lock_guard lock(g_serverMutex);
            server = g_server;
        }
        if (server) {
            // A paused server thread is let go, so that it can end.
            server->resume();
            server->quit();
            const auto quitReturned = std::chrono::steady_clock::now();
            while (server->isRunning() && std::chrono::steady_clock::now() - quitReturned <
                                              std::chrono::milliseconds(g_options.serverThreadWaitMs))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (g_options.beforeServerDestroyed)
                g_options.beforeServerDestroyed();
            std::lock_guard lock(g_serverMutex);
            delete g_server;
            g_server = nullptr;
        }
    } catch (const std::exception& e) {
        KV_ERROR("Caught error, \"%s\" while trying to exit", e.what());
    } catch (...) {
        KV_ERROR("Caught unknown error while trying to exit");
    }
    KV_STATUS("Shutdown Complete");
    signalShutdownComplete();
}

std::string programFolder()
{
    char path[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0)
        return {};
    std::string text(path, static_cast<size_t>(n));
    const size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

}  // namespace

namespace mvr {
namespace {

VexalServerWithHook::VexalServerWithHook(int argc, char** argv, VexalServerParts parts)
    : VexalServer(kivora::Logger::getInstance(), argc, argv, nullptr, "VexalIpc", boardDefaultAddress(), 7772, false,
                  std::move(parts))
{
    setAutoShutdownDisabled(true);
}

void VexalServerWithHook::shutdownHook() { serviceControlStop(); }

}  // namespace

int runTrackingService(int argc, char** argv, const TrackingServiceOptions& options)
{
    g_options = options;
    g_argc = argc;
    g_argv.assign(static_cast<size_t>(argc) + 1, nullptr);
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && *argv[i]) {
            const size_t n = std::strlen(argv[i]) + 1;
            g_argv[static_cast<size_t>(i)] = new char[n];
            std::memcpy(g_argv[static_cast<size_t>(i)], argv[i], n);
        }
    }
    // The server finds its modules and relative files beside the program.
    const std::string folder = programFolder();
    if (!folder.empty() && ::chdir(folder.c_str()) != 0)
        std::perror("chdir");

    pf::startServiceDispatcher(localMain);
    {
        std::lock_guard lock(g_stopThreadMutex);
        if (g_stopThread.joinable())
            g_stopThread.join();
    }
    freeArguments();
    // A teardown that never ended keeps using the server: the process ends
    // around it instead of freeing what it uses.
    if (!g_mainEnded.load())
        std::_Exit(0);
    return 0;
}

}  // namespace mvr
