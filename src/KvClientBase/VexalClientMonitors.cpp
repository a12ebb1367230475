// The monitor threads of the client: readiness poll, ping-check and
// ping-enabled monitors. Their slots (stop event and thread) are changed
// only under the monitor lock; threads are joined outside it.
#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "KvClientBase/VexalClient.h"
#include "Platform/Kernel/Clock.h"

namespace mvr {

// Must be called without the monitor lock: the ping-check thread takes that lock as its last step,
// so joining it with the lock held would deadlock. An empty thread object is accepted and ignored.
void VexalClient::joinMonitor(std::thread& thread, const char* name)
{
    if (!thread.joinable())
        return;
    // A thread that joins itself gets an exception, and destroying a std::thread that is still
    // joinable calls std::terminate, so detaching is what remains.
    if (thread.get_id() == std::this_thread::get_id()) {
        // A monitor never stops itself; if it did, it ends on its own.
        thread.detach();
        return;
    }
    const double start = kivora::getPerformanceTimeMs();
    thread.join();
    const double took = kivora::getPerformanceTimeMs() - start;
    // The limit decides just about the warning. The join above waits until the thread has ended,
    // however long that takes.
    if (took > m_timing.monitorStopWaitMs)
        KV_DEV_WARN("%s took %.0f ms to stop", name, took);
}

// ---- readiness poll -----------------------------------------------------

void VexalClient::createPollForServerReady()
{
    // Ends an earlier poll first. This comes before the lock because the stop method takes the
    // same mutex and joins.
    stopPollForServerReady();
    std::lock_guard lock(m_monitorMutex);
    if (m_destroying)
        return;
    if (!m_pollSlot.stop)
        m_pollSlot.stop = std::make_shared<kivora::Event>(false, false);
    try {
        // The thread gets its own reference to the stop event, so the event survives after the
        // slot has been emptied. The client is passed as a plain pointer and has to outlive the
        // thread.
        m_pollSlot.thread = std::thread(&VexalClient::threadPollForServerReady, this, m_pollSlot.stop);
        setThreadName(m_pollSlot.thread.native_handle(), "threadPollForServerReady");
    } catch (...) {
        KV_DEV_ERROR("Could not create poll for server ready thread.");
    }
}

// Takes event and thread out of the slot under the lock, then signals and joins outside it. A
// second call finds the slot empty and does nothing.
void VexalClient::stopPollForServerReady()
{
    std::shared_ptr<kivora::Event> stop;
    std::thread thread;
    {
        std::lock_guard lock(m_monitorMutex);
        stop = std::move(m_pollSlot.stop);
        thread = std::move(m_pollSlot.thread);
    }
    if (stop)
        stop->set();
    joinMonitor(thread, "threadPollForServerReady");
}

// Asks for the server status at once and then every poll period, until the server is ready or the
// stop event is set.
void VexalClient::threadPollForServerReady(std::shared_ptr<kivora::Event> stop)
{
    const double start = kivora::getPerformanceTimeMs();
    int reportedMinutes = 0;
    bool ready = false;
    while (true) {
        ServerStatusRecord status{};
        const bool answered = getServerStatus(status);
        // The stylus state is not required for readiness; it appears only in the log message
        // below.
        if (answered && status.ready.stationReady && status.ready.trackingReady && status.ready.versionReady) {
            ready = true;
            m_serverReady.store(true);
            if (m_imageChannel) {
                ServerInfoRecord info{};
                if (getServerInfo(info)) {
                    // strnlen stops at the end of the field, so a name that fills it without a
                    // terminator is still read correctly.
                    const std::string name(info.channelName, strnlen(info.channelName, sizeof info.channelName));
                    createCameraImageChannel(getImageListenerFlag(), name);
                }
            }
        }
        const double elapsed = kivora::getPerformanceTimeMs() - start;
        if (!ready && elapsed > m_timing.pollWarningMs) {
            // Counts whole warning periods so that each is logged once. With a period of 60000 ms,
            // 150000 ms gives 2, and rounds before 180000 ms stay quiet.
            const int minutes = static_cast<int>(elapsed / m_timing.pollWarningMs);
            if (minutes > reportedMinutes) {
                reportedMinutes = minutes;
                KV_DEV_ERROR("After %d minute%s, the server failed to report that all core objects are ready. "
                             "Stats=%d, Fenna=%d, Tracking=%d, Version=%d",
                             minutes, minutes >= 2 ? "s" : "", status.ready.stationReady ? 1 : 0,
                             status.ready.stylusReady ? 1 : 0, status.ready.trackingReady ? 1 : 0,
                             status.ready.versionReady ? 1 : 0);
            }
        }
        // The wait doubles as the pause between rounds, so a stop request ends it early.
        if (ready || stop->wait(m_timing.pollPeriodMs))
            break;
    }
}

// ---- ping-check monitor -------------------------------------------------

bool VexalClient::isPingCheckMonitorRunning()
{
    std::lock_guard lock(m_monitorMutex);
    // Both parts are needed: a thread that has ended by itself stays joinable, and its dropped
    // stop event is what shows that it is gone.
    return m_pingCheckSlot.stop && m_pingCheckSlot.thread.joinable();
}

void VexalClient::createPingCheckMonitor()
{
    if (kivora::isDebuggerAttached())
        return;
    // The old thread object is moved out before a new one is assigned, since assigning over a
    // joinable std::thread calls std::terminate. It is joined after the lock is released.
    std::thread finished;
    {
        std::lock_guard lock(m_monitorMutex);
        if (m_destroying || (m_pingCheckSlot.stop && m_pingCheckSlot.thread.joinable()))
            return;
        // A monitor that ended by itself has dropped its stop event.
        finished = std::move(m_pingCheckSlot.thread);
        m_pingCheckSlot.stop = std::make_shared<kivora::Event>(false, false);
        if (!m_pingCheckSlot.stop->valid()) {
            KV_DEV_ERROR("Could not create ping check monitor quit event");
            m_pingCheckSlot.stop.reset();
        } else {
            try {
                m_pingCheckSlot.thread = std::thread(&VexalClient::threadPingCheckMonitor, this, m_pingCheckSlot.stop);
                setThreadName(m_pingCheckSlot.thread.native_handle(), "threadPingCheckMonitor");
            } catch (...) {
                KV_DEV_ERROR("Could not create ping check monitor thread");
                m_pingCheckSlot.stop.reset();
            }
        }
    }
    joinMonitor(finished, "threadPingCheckMonitor");
}

void VexalClient::stopPingCheckMonitor()
{
    std::shared_ptr<kivora::Event> stop;
    std::thread thread;
    {
        std::lock_guard lock(m_monitorMutex);
        // The event is copied, not moved as in the other two stop methods, because the ping-check
        // thread clears the slot itself when it ends.
        stop = m_pingCheckSlot.stop;
        thread = std::move(m_pingCheckSlot.thread);
    }
    if (stop)
        stop->set();
    joinMonitor(thread, "threadPingCheckMonitor");
}

// Returns the same codes as the wait in threadPingCheckMonitor: 0 for stop, 1 for a recent
// message, kWaitTimeout for silence.
int VexalClient::sleepWhileMessagesArrive(kivora::Event& stop, int silenceMs)
{
    for (;;) {
        // With a silence limit of 5000 ms and the last message 2000 ms ago, it sleeps 3000 ms. A
        // message during that sleep moves the stamp, and the next round sleeps for the new
        // remainder.
        const int64_t left = lastMessageMs() + silenceMs - kivora::platform::monotonicMs();
        if (left <= 0)
            break;
        if (stop.wait(static_cast<int>(left)))
            return 0;
    }
    // The signals of the messages slept through are stale; one set after
    // the look at the stamp belongs to a message of now.
    getPingReceivedEvent().reset();
    // Looks at the stamp once more, because the reset may have erased the signal of a message that
    // arrived after the loop.
    return kivora::platform::monotonicMs() - lastMessageMs() < silenceMs ? 1 : kivora::platform::kWaitTimeout;
}

void VexalClient::threadPingCheckMonitor(std::shared_ptr<kivora::Event> stop)
{
    kivora::Event& pingReceived = getPingReceivedEvent();
    const int silenceMs = m_timing.pingSilenceMs;
    bool received = false;
    while (true) {
        // The order of the items gives the results their meaning: 0 is the stop event, 1 a
        // received message.
        int result = kivora::platform::waitForAny({stop->waitItem(), pingReceived.waitItem()}, silenceMs);
        if (result == 1) {
            received = true;
            // Messages that follow are seen by their stamp: the monitor
            // sleeps until the silence would be over instead of waking for
            // every event the server pushes.
            result = sleepWhileMessagesArrive(*stop, silenceMs);
            if (result == 1)
                continue;
        }
        if (result == 0)
            break;
        if (result != kivora::platform::kWaitTimeout) {
            KV_DEV_ERROR("Wait function in the Ping Monitor failed - exiting thread");
            break;
        }
        // Silence counts only after a first message has been received, and not while a reset is
        // already running.
        if (kivora::isDebuggerAttached() || !received || isResetting())
            continue;
        bool enabled = false;
        // Silence alone is no proof of a loss, so the server is asked directly. Any answer counts
        // as contact; the value of enabled is not used.
        if (getPingEnable(enabled)) {
            KV_DEV_STATUS("Server communications recovered after timeout.");
            continue;
        }
        KV_DEV_ERROR("Detected a loss of communication with the %s", kServerProductName);
        // Set before the reset starts, so that timeouts during it are ignored. If the start fails
        // it is cleared, and the next timeout can try again.
        setResetting(true);
        if (!startResetManager())
            setResetting(false);
    }
    // The monitor drops its own stop event; a new one may then be made.
    std::lock_guard lock(m_monitorMutex);
    // The comparison protects a newer monitor: after a stop, another one may already have put its
    // own event in the slot.
    if (m_pingCheckSlot.stop == stop)
        m_pingCheckSlot.stop.reset();
}

// ---- ping-enabled monitor -----------------------------------------------

void VexalClient::createPingEnabledMonitor()
{
    // Same order as for the readiness poll: stop and join the old thread first, then take the
    // lock.
    stopPingEnabledMonitor();
    std::lock_guard lock(m_monitorMutex);
    if (m_destroying)
        return;
    if (!m_pingEnabledSlot.stop)
        m_pingEnabledSlot.stop = std::make_shared<kivora::Event>(false, false);
    try {
        m_pingEnabledSlot.thread = std::thread(&VexalClient::threadPingEnabledMonitor, this, m_pingEnabledSlot.stop);
        setThreadName(m_pingEnabledSlot.thread.native_handle(), "threadPingEnabledMonitor");
    } catch (...) {
        KV_DEV_ERROR("Could not create ping enabled monitor thread.");
    }
}

void VexalClient::stopPingEnabledMonitor()
{
    std::shared_ptr<kivora::Event> stop;
    std::thread thread;
    {
        std::lock_guard lock(m_monitorMutex);
        stop = std::move(m_pingEnabledSlot.stop);
        thread = std::move(m_pingEnabledSlot.thread);
    }
    if (stop)
        stop->set();
    joinMonitor(thread, "threadPingEnabledMonitor");
}

// Starts and stops the ping-check monitor to match the server's setting. While it runs it can
// start that monitor again, so a lasting stop has to end this thread first or set m_destroying.
void VexalClient::threadPingEnabledMonitor(std::shared_ptr<kivora::Event> stop)
{
    while (!stop->wait(m_timing.pingEnabledPeriodMs)) {
        bool enabled = false;
        // A failed query says nothing about the setting, so the ping-check monitor is left as it
        // is.
        if (!getPingEnable(enabled))
            continue;
        if (enabled) {
            if (!isPingCheckMonitorRunning()) {
                KV_DEV_STATUS("Ping Enabled monitor sensed the server has turned on pinging for this client.");
                createPingCheckMonitor();
            }
        } else {
            KV_DEV_STATUS("Ping Enabled monitor sensed the server has turned off pinging for this client.");
            // Joins the ping-check thread, so this loop pauses until that has ended. With none
            // running, the call has no effect.
            stopPingCheckMonitor();
        }
    }
}

}  // namespace mvr
