// The server's life cycle beyond construction and stop: the automatic
// shutdown with the clients' start-up mutex, the power and session
// notifications of the system, and the left/right request after an unlock.
#include "KvServerBase/VexalServer.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "Internal/Reporting/Logger.h"
#include "KvServerBase/ShutdownMutexGrabber.h"
#include "KvServerBase/VexalServerEvents.h"
#include "Platform/Kernel/NamedObjects.h"
#include "Platform/Kernel/TimerQueue.h"
#include "Platform/Power/PowerEvents.h"
#include "Platform/Power/PowerStatus.h"

// Logs past the logger's hooks (the window's log pane among them).
#define KV_LOG_NO_HOOKS(logger, developer, level, ...)                                                \
    do {                                                                                              \
        static constexpr auto kvFunctionName_ = ::kivora::detail::makeFunctionName(__PRETTY_FUNCTION__); \
        (logger)->logMessage(__FILE__, __LINE__, kvFunctionName_.text, (developer), (level), true,      \
                             __VA_ARGS__);                                                            \
    } while (0)

namespace mvr {

namespace pf = kivora::platform;

namespace {

// One counter per counted power event code, and one for unknown codes.
enum PowerCounter {
    // These values index g_powerCounters, so they must run from 0 without gaps. kCounterCount has
    // to stay last: its value, 9 here, is the size of the array.
    kQuerySuspendCount,
    kQueryStandbyCount,
    kSuspendCount,
    kStandbyCount,
    kResumeCriticalCount,
    kResumeSuspendCount,
    kResumeStandbyCount,
    kResumeAutomaticCount,
    kUnknownCount,
    kCounterCount
};
// Shared by the whole process and zero at start. The counters are atomic because powerEventCount
// may read them on one thread while a notification is being counted on another.
std::array<std::atomic<long>, kCounterCount> g_powerCounters{};

// Maps a power event code to its counter index. The result -1 marks codes that are known but not
// counted, so a caller must test for it before indexing or pass only counted codes. Codes not
// listed here share kUnknownCount.
int counterOf(uint32_t code)
{
    switch (code) {
    case pf::kPowerQuerySuspend: return kQuerySuspendCount;
    case pf::kPowerQueryStandby: return kQueryStandbyCount;
    case pf::kPowerSuspend: return kSuspendCount;
    case pf::kPowerStandby: return kStandbyCount;
    case pf::kPowerResumeCritical: return kResumeCriticalCount;
    case pf::kPowerResumeSuspend: return kResumeSuspendCount;
    case pf::kPowerResumeStandby: return kResumeStandbyCount;
    case pf::kPowerResumeAutomatic: return kResumeAutomaticCount;
    case pf::kPowerQuerySuspendFailed:
    case pf::kPowerQueryStandbyFailed:
    case pf::kPowerBatteryLow:
    case pf::kPowerStatusChange:
    case pf::kPowerOemEvent:
    case pf::kPowerSettingChange: return -1;
    default: return kUnknownCount;
    }
}

// The increment returns the new value, so the first event of a kind is logged as 1. The counter
// must not be -1, which the cast would turn into a huge index.
long countEvent(int counter) { return ++g_powerCounters[static_cast<size_t>(counter)]; }

}  // namespace

long VexalServer::powerEventCount(uint32_t powerEvent)
{
    const int counter = counterOf(powerEvent);
    // Known codes without a counter, such as kPowerBatteryLow, report 0 however many of them
    // arrived.
    return counter < 0 ? 0 : g_powerCounters[static_cast<size_t>(counter)].load();
}

bool VexalServer::holdsShutdownMutex() const
{
    // The lock keeps another thread from taking the grabber away between the null test and the
    // call. A grabber that exists but does not yet own the mutex gives false.
    std::lock_guard lock(m_lifecycleMutex);
    return m_shutdownMutexGrabber && m_shutdownMutexGrabber->ownsMutex();
}

void VexalServer::thread_attemptShutdown(VexalServer* server)
{
    KV_LOG_TO(server->m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "%s attempting shutdown...",
              kServerProductName);
    // True means only that nothing blocks the shutdown. The hook that closes the host runs later,
    // from onShutdownMutexEvent on the server thread.
    if (server->attemptShutdown())
        KV_LOG_NO_HOOKS(server->m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "%s has exited - bye.",
                        kServerProductName);
}

void VexalServer::startAutomaticShutdown()
{
    std::thread previous;
    {
        // The old thread is moved out under the lock but joined after it is released, because
        // attemptShutdown takes the same mutex and a join under the lock would deadlock.
        std::lock_guard lock(m_lifecycleMutex);
        if (m_stopping.load())
            return;
        previous = std::move(m_shutdownAttemptThread);
    }
    // An earlier attempt only checks the client table; it ends quickly.
    if (previous.joinable())
        previous.join();
    // The lock was free during the join, so a stop or another caller may have come in between and
    // both conditions are tested again. Assigning to a thread that is still joinable would
    // terminate the process; a second request is dropped instead, as the attempt already stored
    // does the same work.
    std::lock_guard lock(m_lifecycleMutex);
    if (m_stopping.load() || m_shutdownAttemptThread.joinable())
        return;
    m_shutdownAttemptThread = std::thread([this] { thread_attemptShutdown(this); });
}

// Takes the attempt thread out of the member under the lock, so that only one caller ever gets to
// join it, and waits for it without the lock that attemptShutdown needs.
void VexalServer::joinShutdownAttempt()
{
    std::thread attempt;
    {
        std::lock_guard lock(m_lifecycleMutex);
        attempt = std::move(m_shutdownAttemptThread);
    }
    // A thread cannot join itself. When the attempt thread is the caller it is detached instead,
    // since destroying a joinable std::thread would terminate the process.
    if (attempt.joinable() && attempt.get_id() != std::this_thread::get_id())
        attempt.join();
    else if (attempt.joinable())
        attempt.detach();
}

// Decides on the client count, then leaves the rest to a grabber that waits for the start-up
// mutex, so the caller is not held up. With "VexalIpc" as the IPC name the mutex is
// "Global\VexalIpcCreateMutex". A client can still register after the count is read, which is why
// onShutdownMutexEvent counts again.
bool VexalServer::attemptShutdown()
{
    const int count = m_messageHandler ? m_messageHandler->clientCount() : 0;
    if (!m_messageHandler)
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "No message handler, assuming OK to shutdown.");
    if (count > 0) {
        const std::vector<std::string> names = m_messageHandler->clientNames();
        // Two clients A and B give "Clients (A, B) still connected, can't shutdown"; a single one
        // gives "Client (A) still connected, can't shutdown".
        std::string text = count > 1 ? "Clients (" : "Client (";
        for (size_t i = 0; i < names.size(); ++i)
            text += (i ? ", " : "") + names[i];
        text += ") still connected, can't shutdown";
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "%s", text.c_str());
        // A client came while the start-up mutex was held for a shutdown:
        // that shutdown is over, and clients may start servers again.
        std::unique_ptr<ShutdownMutexGrabber> grabber;
        {
            std::lock_guard lock(m_lifecycleMutex);
            grabber = std::move(m_shutdownMutexGrabber);
        }
        // Destroyed after the lock is released, so that holdsShutdownMutex and other users of the
        // lock do not wait while the grabber stops.
        grabber.reset();
        return false;
    }
    // The shutdown goes on once the start-up mutex is held (also without a
    // message handler, so that an automatic shutdown completes).
    std::lock_guard lock(m_lifecycleMutex);
    // One grabber at a time; none once the server stops.
    if (!m_shutdownMutexGrabber && !m_stopping.load())
        m_shutdownMutexGrabber = std::make_unique<ShutdownMutexGrabber>("Global\\" + m_ipcName + "CreateMutex", this);
    // Also true when no grabber was created, because one is already at work or the server is
    // stopping anyway.
    return true;
}

void VexalServer::onShutdownMutexEvent(const ShutdownMutexEvent& event)
{
    // Stored before any check, so an event without a mutex also clears a handle kept from an
    // earlier attempt.
    m_shutdownMutex = event.getMutex();
    if (!m_shutdownMutex) {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "Could not get shutdown mutex.");
        return;
    }
    // This second count is the decisive one: the mutex is now held, whereas the count in
    // attemptShutdown was taken before the wait for it.
    if (!m_messageHandler || m_messageHandler->clientCount() == 0) {
        // The grabber keeps holding the mutex until the server is gone.
        shutdownHook();
        return;
    }
    // The grabber goes first, because it owns the mutex and has to release it; only then is the
    // server's own reference dropped. A later attemptShutdown finds no grabber and can create a
    // new one.
    stopShutdownMutexGrabber();
    m_shutdownMutex.reset();
    KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_WARN, "Clients still connected, aborting shutdown...");
}

void VexalServer::stopShutdownMutexGrabber()
{
    // Moving the pointer out empties the member, so a repeated call finds null and does nothing.
    std::unique_ptr<ShutdownMutexGrabber> grabber;
    {
        std::lock_guard lock(m_lifecycleMutex);
        grabber = std::move(m_shutdownMutexGrabber);
    }
    grabber.reset();  // releases an owned mutex on its own thread
}

void VexalServer::NotifyPowerSuspend(bool suspend)
{
    // Loaded once, so that the null test and the call use the same pointer. It is null while no
    // tracking object is published.
    ServerTracking* tracking = m_tracking.load();
    if (suspend) {
        if (tracking)
            tracking->PrepareForSuspend();
        // The flag is cleared for the time of the suspend and put back on resume. A second resume
        // notification for the same suspend just copies the same saved value again.
        m_savedNoClientPing = m_noClientPing;
        m_noClientPing = false;
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "System Suspend: Attempting automatic shutdown...");
        // Does not wait for the outcome of the new attempt. With clients registered,
        // attemptShutdown refuses and the server keeps running through the suspend.
        startAutomaticShutdown();
    } else {
        if (tracking)
            tracking->ResumeFromSuspend();
        m_noClientPing = m_savedNoClientPing;
    }
}

int VexalServer::OnPowerBroadcast(uint32_t powerEvent, uintptr_t /*eventData*/)
{
    // suspend: 1 suspend, 0 resume, -1 neither.
    auto counted = [&](const char* text, int suspend) {
        // Only codes that have a counter may reach this helper, since counterOf gives -1 for the
        // others. The event is counted and logged before the suspend or resume work starts.
        const long n = countEvent(counterOf(powerEvent));
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, text, n);
        if (suspend >= 0)
            NotifyPowerSuspend(suspend == 1);
    };
    // Only kPowerSuspend starts the suspend work, and the four resume codes undo it. The queries
    // and kPowerStandby are counted and logged without touching the tracking object.
    switch (powerEvent) {
    case pf::kPowerQuerySuspend: counted("Query Suspend Event Occured: %ld", -1); break;
    case pf::kPowerQueryStandby: counted("Query Standby Event Occured: %ld", -1); break;
    case pf::kPowerQuerySuspendFailed:
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "Suspend Query Failed Event.");
        break;
    case pf::kPowerQueryStandbyFailed:
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "Query Standby Failed Event");
        break;
    case pf::kPowerSuspend: counted("Suspend Event Occured: %ld", 1); break;
    case pf::kPowerStandby: counted("Computer About to Suspend: %ld", -1); break;
    case pf::kPowerResumeCritical: counted("Critical Resume Event Occured: %ld", 0); break;
    case pf::kPowerResumeSuspend: counted("System has resumed operation after being suspended: %ld", 0); break;
    case pf::kPowerResumeStandby: counted("Resume Event Occured: %ld", 0); break;
    case pf::kPowerBatteryLow:
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "Low Battery Event Occured.");
        break;
    case pf::kPowerStatusChange:
    case pf::kPowerSettingChange: UpdatePowerSettings(); break;
    case pf::kPowerOemEvent:
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "APM BIOS has signaled an APM OEM event (0x%08X)",
                  11u);
        break;
    case pf::kPowerResumeAutomatic: counted("Automatic Resume Event Occured: %ld", 0); break;
    default: {
        // Two different unknown codes log 1 and then 2, as they share one counter; the logged code
        // tells them apart.
        const long n = countEvent(kUnknownCount);
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "Unknown Event (0x%08X) Occured: %ld", powerEvent, n);
        break;
    }
    }
    return 1;
}

void VexalServer::OnSessionChange(uint32_t sessionEvent, uint32_t sessionId)
{
    const int id = static_cast<int>(sessionId);
    // Console connect and unlock also arm the delayed left/right request. The other listed changes
    // are only logged, and unlisted codes are ignored.
    switch (sessionEvent) {
    case pf::kSessionConsoleConnect:
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "A user has remotely logged on to the session: %d.", id);
        EnableTimerIDLRAfterUnlock();
        break;
    case pf::kSessionConsoleDisconnect:
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "A user has remotely logged off from the session: %d.",
                  id);
        break;
    case pf::kSessionRemoteConnect:
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS,
                  "The session(%d) was connected to the remote terminal.", id);
        break;
    case pf::kSessionRemoteDisconnect:
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS,
                  "The session(%d) was disconnected from the remote terminal.", id);
        break;
    case pf::kSessionLogoff:
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "A user has logged off the session: %d.", id);
        break;
    case pf::kSessionLock:
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS,
                  "User has locked the Windows Desktop for session: %d.", id);
        break;
    case pf::kSessionUnlock:
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS,
                  "User has unlocked the Windows Desktop for session: %d.", id);
        EnableTimerIDLRAfterUnlock();
        break;
    default: break;
    }
}

void VexalServer::OnPowerNotification(const pf::PowerNotification& notification)
{
    // Every kind other than Power is treated as a session change, and its data field then carries
    // the session id.
    if (notification.kind == pf::PowerNotification::Power)
        OnPowerBroadcast(notification.code, notification.data);
    else
        OnSessionChange(notification.code, notification.data);
}

void VexalServer::EnableTimerIDLRAfterUnlock()
{
    // Without clients nobody could answer the request. A missing message handler does not stop the
    // timer from being armed.
    if (m_messageHandler && m_messageHandler->clientCount() == 0)
        return;
    std::lock_guard lock(m_lifecycleMutex);
    // Tested under the lock, so that no timer queue is created once the server has begun to stop.
    if (m_stopping.load())
        return;
    if (!m_timerQueue)
        m_timerQueue = std::make_unique<pf::TimerQueue>();
    // The context points into the server object, so it is valid only as long as the server lives.
    // The callback finds the server itself through instance().
    int* context = &m_lrTimerId;
    m_timerQueue->schedule(m_lrAfterUnlockDelayMs, [context] { TimerRoutine(context, true); });
}

void VexalServer::TimerRoutine(void* context, bool /*fired*/)
{
    VexalServer* server = instance();
    // The order of the tests matters: the context may be read only after instance() has shown that
    // the server still exists.
    if (!server || !context || *static_cast<int*>(context) != server->m_lrTimerId)
        return;
    KV_LOG_TO(server->m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "Timer Event to perform L-R Detect");
    // Value 4 means the station is on and asks for a left/right detection. This runs outside the
    // event thread, so the request goes through the queue, which takes a clone of this temporary.
    server->postEvent(BfinPowerButtonEvent(4));
}

void VexalServer::UpdatePowerSettings()
{
    pf::PowerStatus status;
    // When the status cannot be read, nothing is logged.
    if (!pf::readPowerStatus(&status))
        return;
    // 0 is battery and 1 is mains; any other value is logged as "unknown".
    const char* line = status.acLineStatus == 0 ? "battery" : status.acLineStatus == 1 ? "AC" : "unknown";
    const char* battery = "unknown";
    // Whole values are compared, and a value not listed keeps the text "unknown".
    switch (status.batteryFlag) {
    case 1: battery = "high"; break;
    case 2: battery = "low"; break;
    case 4: battery = "critical"; break;
    case 8: battery = "charging"; break;
    case 128: battery = "no battery"; break;
    default: break;
    }
    // Battery state, charge and remaining time are logged only when mains power is not confirmed,
    // which includes an unknown supply.
    if (status.acLineStatus == 1) {
        KV_LOG(kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "System is on %s power.", line);
    } else {
        KV_LOG(kivora::LOG_DEVELOPER, kivora::LOG_STATUS,
               "System is on %s power, battery state is %s with %d remaining - estimated at %d sec", line, battery,
               static_cast<int>(status.batteryLifePercent), static_cast<int>(status.batteryLifeTime));
    }
}

}  // namespace mvr
