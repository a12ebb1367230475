/*
 * Runs a derived class's hooks on one thread and keeps that thread going when a hook throws.
 * create starts threadProc, which repeats threadSetup until it gives a wait item, then alternates
 * between waiting and worker cycles, and calls threadExit at the end. quit, suspend and resume
 * reach the loop through events, so they take effect between hooks and do not interrupt one. The
 * process-wide switch for stack dumps and a helper for PATH are here too.
 */
#include "KvVexalBase/VexalThread.h"

#include "Internal/Common/FeatureFlags.h"
#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/VexalStackWalker.h"
#include "Platform/Environment/Environment.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

namespace mvr {

using kivora::getPerformanceTimeMs;
namespace platform = kivora::platform;

namespace {

std::once_flag g_stackWalkerDecided;
std::atomic<bool> g_stackWalkerEnabled{false};

// Logs what a hook threw, under the name of the operation that caught it,
// with the stack of the catching thread when dumps are on. Called from inside
// a catch block.
void logCaughtException(const char* function, const std::string& name)
{
    kivora::Logger* logger = kivora::Logger::getInstance();
#define log(...)                                                                                             \
    logger->logMessage(__FILE__, __LINE__, function, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, false,        \
                       __VA_ARGS__)
    try {
        // Rethrows the exception being handled to sort it by type. With none in flight this would
        // terminate the process, hence the need for a catch block around the call.
        throw;
    } catch (const std::exception& e) {
        log("Caught exception: \"%s\" in: %s", e.what(), name.c_str());
    } catch (const char* text) {
        log("Caught exception: \"%s\" in: %s", text ? text : "", name.c_str());
    } catch (unsigned long code) {
        log("Caught exception code: 0x%08X in: %s", static_cast<unsigned>(code), name.c_str());
    } catch (...) {
        log("Caught unknown exception in: %s", name.c_str());
    }
#undef log
    // The hook's frames are already unwound here, so the dump shows where the exception was
    // caught, not where it was thrown.
    if (g_stackWalkerEnabled.load())
        VexalStackWalker::instance().walkStack();
}

constexpr const char* kThreadProc = "mvr::ThreadProc";

} // namespace

void setThreadName(std::thread::native_handle_type thread, const char* name)
{
    // Linux rejects a name longer than 15 characters plus the terminator, so it is cut instead:
    // "abcdefghijklmnopqrst" becomes "abcdefghijklmno".
    char shortName[16] = {};
    if (name)
        std::snprintf(shortName, sizeof shortName, "%s", name);
    pthread_setname_np(thread, shortName);
}

VexalThread::VexalThread(const Timing& timing) : m_timing(timing)
{
    // Matches the 100 samples that runWorkerCycle wants before it publishes an average; a smaller
    // capacity would keep the averages at 0.
    m_periods.setCapacity(100);
    m_workTimes.setCapacity(100);
}

VexalThread::~VexalThread()
{
    m_setupDone.set();
    m_quitEvent.set();
    m_runGate.set();
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread.joinable()) {
        // A thread cannot join itself, and destroying a std::thread that is still joinable would
        // terminate the process.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void VexalThread::initStackWalkerEnabled()
{
    // The first call decides; later changes to the environment variable have no effect.
    std::call_once(g_stackWalkerDecided, [] {
#ifndef NDEBUG
        if (kivora::isDebuggerAttached())
            g_stackWalkerEnabled = true;
#endif
        const std::string value = kivora::platform::getEnvOr("KIVORA_VEXAL_STACKWALKER_ENABLED", "");
        if (strcasecmp(value.c_str(), "TRUE") == 0 || value == "1")
            g_stackWalkerEnabled = true;
    });
}

bool VexalThread::isStackWalkerEnabled()
{
    return g_stackWalkerEnabled.load();
}

bool VexalThread::AppendSdkRuntimePath()
{
    const char* runtime = kivora::getSdkRuntimePath();
    const std::string folder = runtime ? runtime : "";
    const std::string path = kivora::platform::getEnvOr("PATH", "");
    if (path.empty())
        return false;
    // A plain substring test, as the folder may sit anywhere in the list.
    if (path.find(folder) != std::string::npos)
        return true;
    // The folder goes last, so existing entries keep precedence: "/usr/bin" becomes
    // "/usr/bin:/opt/sdk" for a folder "/opt/sdk".
    if (!kivora::platform::setEnv("PATH", path + ":" + folder)) {
        KV_DEV_ERROR("Failed to update current process path with SDK runtime path.");
        return false;
    }
    return true;
}

bool VexalThread::create(const char* name)
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_alive.load()) {
        KV_DEV_ERROR("Could not create thread: %s", name ? name : "");
        return false;
    }
    // The last thread has ended its loop but is not joined yet, and assigning over a joinable
    // std::thread would terminate the process.
    if (m_thread.joinable())
        m_thread.join();
    // Events left set by an earlier run are cleared before the thread starts. An old quit event
    // would end the new loop before its first cycle, and an old setup event would satisfy
    // waitUntilSetUp too early.
    m_setupDone.reset();
    m_name = name ? name : "";
    m_quitEvent.reset();
    m_threadDone.reset();
    // Set before the start, so that it cannot overwrite the false a short-lived thread stores at
    // its end.
    m_alive = true;
    try {
        m_thread = std::thread([this] {
            threadProc();
            m_alive = false;
            m_threadDone.set();
        });
    } catch (const std::exception&) {
        m_alive = false;
        KV_DEV_ERROR("Could not create thread: %s", m_name.c_str());
        return false;
    }
    setThreadName(m_thread.native_handle(), m_name.c_str());
    return true;
}

void VexalThread::quit()
{
    m_quitEvent.set();
    // Held until the join is done, so a create from another thread waits for the old thread to be
    // gone.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (!m_thread.joinable())
        return;
    // A thread asking itself to stop cannot wait for itself; its loop ends
    // at the quit test and a later create or the destructor joins it.
    if (m_thread.get_id() == std::this_thread::get_id())
        return;
    if (!m_threadDone.wait(m_timing.quitWaitMs)) {
        KV_DEV_ERROR("Thread %s[%d] failed to quit gracefully.  Using TerminateThread.", m_name.c_str(),
                     m_threadId.load());
    }
    m_thread.join();
}

bool VexalThread::waitUntilSetUp(int milliseconds)
{
    // Index 1 is the setup event; quit at index 0 and a time-out both give false.
    return platform::waitForAny({m_quitEvent.waitItem(), m_setupDone.waitItem()}, milliseconds) == 1;
}

int VexalThread::suspend()
{
    // Keeps the count and the two events in step when suspend and resume overlap. suspend does not
    // wait, so a worker cycle already running goes on to its end.
    std::lock_guard<std::mutex> lock(m_suspendMutex);
    const int previous = m_suspendCount.fetch_add(1);
    m_runGate.reset();
    m_pauseRequest.set();
    return previous;
}

int VexalThread::resume()
{
    std::lock_guard<std::mutex> lock(m_suspendMutex);
    // One call clears every suspend: after three of them it returns 3 and the loop runs again.
    const int previous = m_suspendCount.exchange(0);
    m_pauseRequest.reset();
    m_runGate.set();
    return previous;
}

bool VexalThread::waitWhileSuspended()
{
    if (m_suspendCount.load() == 0)
        return true;
    return platform::waitForAny({m_quitEvent.waitItem(), m_runGate.waitItem()}, platform::kInfinite) == 1;
}

void VexalThread::threadProc()
{
    m_threadId = static_cast<int>(gettid());
    m_lastSetupTime = -1.0;
    m_lastWorkTime = -1.0;
    const std::string name = m_name;
    m_waitItem.reset();
    m_firstCycle = true;

    // A throw from threadSetup leaves the item empty and counts as not ready. The wait on the quit
    // event is also the retry pause, so with the default timing attempts 0, 1 and 2 start at least
    // 10 seconds apart, yet quit ends the pause at once.
    for (uint64_t attempt = 0;; ++attempt) {
        m_setupDone.reset();
        std::optional<platform::WaitItem> item;
        try {
            item = threadSetup(attempt);
        } catch (...) {
            logCaughtException(kThreadProc, name);
        }
        if (item) {
            m_waitItem = item;
            m_lastSetupTime = getPerformanceTimeMs();
            m_setupDone.set();
            break;
        }
        m_lastSetupTime = -1.0;
        if (m_quitEvent.wait(m_timing.setupRetryMs))
            break;
    }

    // Empty only when quit arrived before any setup succeeded.
    if (m_waitItem) {
        for (;;) {
            // Tested on every pass, because a false or throwing threadPreWait starts over without
            // reaching the wait below.
            if (m_quitEvent.isSignalled() || !waitWhileSuspended())
                break;
            bool ready = false;
            try {
                ready = threadPreWait();
            } catch (...) {
                logCaughtException(kThreadProc, name);
            }
            if (!ready)
                continue;
            // A pause request ends the wait too, so suspend takes effect
            // before the next worker cycle.
            const int result = platform::waitForAny(
                {m_quitEvent.waitItem(), m_pauseRequest.waitItem(), *m_waitItem}, m_waitTimeoutMs);
            // Index 1 is the pause request; the next pass then blocks in waitWhileSuspended.
            if (result == 1)
                continue;
            // Index 2 is the derived class's own object. Quit, at index 0, and any result not
            // handled here end the loop.
            if (result == 2 || (result == platform::kWaitTimeout && m_workOnTimeout)) {
                runWorkerCycle();
                m_lastWorkTime = getPerformanceTimeMs();
            } else if (result == platform::kWaitTimeout) {
                threadTimeoutHandlerGuarded();
            } else {
                break;
            }
        }
    } else {
        KV_DEV_ERROR("%s(): Error [%s] failed threadSetup()", "mvr::ThreadProc", name.c_str());
    }

    // Stays -1 when threadExit throws. threadExit also runs when setup never succeeded, so it must
    // not rely on what setup creates.
    int code = -1;
    try {
        code = threadExit();
    } catch (...) {
        logCaughtException(kThreadProc, name);
    }
    m_exitCode = code;
    m_waitItem.reset();
}

int VexalThread::runWorkerCycle()
{
    // Without this the first period would be measured from a time that belongs to no cycle; it
    // comes out near 0 instead.
    if (m_firstCycle) {
        m_lastCycleTime = getPerformanceTimeMs();
        m_firstCycle = false;
    }
    const double t0 = getPerformanceTimeMs();
    m_periods.push(t0 - m_lastCycleTime);
    m_lastCycleTime = t0;
    // Reads 0.0 until 100 samples are held. With a cycle every 10 ms, the 100th gives about 9.9
    // ms, as the first sample is near 0.
    const double period = m_periods.size() >= 100 ? m_periods.average() : 0.0;

    const double t1 = getPerformanceTimeMs();
    // Counted before the call, so a cycle whose worker throws is included.
    m_workerCount.fetch_add(1);
    const int result = threadWorkerGuarded();
    m_workTimes.push(getPerformanceTimeMs() - t1);
    const double workTime = m_workTimes.size() >= 100 ? m_workTimes.average() : 0.0;

    // Published only after the worker returns, so during a long cycle other threads still read the
    // averages of the cycle before.
    m_averagePeriod.exchange(period);
    m_averageWorkTime.exchange(workTime);
    return result;
}

// An exception leaving the thread's function would terminate the process, so it is logged here and
// becomes result 0; the loop carries on with the next pass.
int VexalThread::threadWorkerGuarded()
{
    try {
        return threadWorker();
    } catch (...) {
        logCaughtException("mvr::VexalThread::threadWorker_CPP", m_name);
    }
    return 0;
}

void VexalThread::threadTimeoutHandlerGuarded()
{
    try {
        threadTimeoutHandler();
    } catch (...) {
        logCaughtException("mvr::VexalThread::threadTimeoutHandler_CPP", m_name);
    }
}

} // namespace mvr
