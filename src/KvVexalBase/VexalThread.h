// Base of every long-lived worker object: one thread running a fixed loop.
// The loop calls threadSetup until it hands back an object to wait on, then
// waits on the quit event and that object, calls threadWorker whenever the
// object is signalled, keeps averages of the worker's period and duration,
// and finally calls threadExit. Threads stop cooperatively: quit sets the
// quit event and waits for the thread; no thread is ever killed.
#pragma once

#include "Internal/Common/KernelGuards.h"
#include "KvVexalBase/MvQueue.h"
#include "Platform/Kernel/Wait.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace mvr {

// Names a thread for debuggers and tools (the kernel keeps 15 characters).
void setThreadName(std::thread::native_handle_type thread, const char* name);

class VexalThread {
public:
    struct Timing {
        int setupRetryMs = 10000; // pause between failed setups
        int quitWaitMs = 10000;   // wait in quit before the "failed to quit" message
    };

    VexalThread() : VexalThread(Timing{}) {}
    explicit VexalThread(const Timing& timing);
    // Signals the events; the thread itself is joined here at the latest, so a
    // derived class must call quit in its own destructor.
    virtual ~VexalThread();
    VexalThread(const VexalThread&) = delete;
    VexalThread& operator=(const VexalThread&) = delete;

    // Starts the thread; false (logged) when no thread could be started or
    // one is still running.
    virtual bool create(const char* name);
    // Sets the quit event and waits until the thread has ended. A thread that
    // takes longer than the quit wait is logged and still waited for.
    virtual void quit();
    // The object the loop waits on, or nothing for "not ready" (retried).
    virtual std::optional<kivora::platform::WaitItem> threadSetup(uint64_t attempt) = 0;
    // True when setup succeeded within the time; a set quit event wins.
    virtual bool waitUntilSetUp(int milliseconds);
    // False starts the next pass at once, without waiting.
    virtual bool threadPreWait() = 0;
    virtual int threadWorker() = 0;
    // Runs once on the thread after the loop; its result is the exit code.
    virtual int threadExit() = 0;
    virtual void threadTimeoutHandler() {}
    virtual double getAveragePeriod() const { return m_averagePeriod.load(); }
    virtual double getAverageWorkTime() const { return m_averageWorkTime.load(); }

    bool isThreadAlive() const { return m_alive.load(); }
    bool isSetUp() const { return m_setupDone.isSignalled(); }
    bool isRunning() const { return isSetUp() && isThreadAlive(); }

    // Cooperative pause: the loop stops before its next pass until resume.
    // suspend returns the previous pause count; resume undoes every suspend
    // and returns the count it cleared.
    int suspend();
    int resume();
    bool isSuspended() const { return m_suspendCount.load() > 0; }

    int32_t getWorkerCount() const { return m_workerCount.load(); }
    int32_t getWaitTimeout() const { return m_waitTimeoutMs; }
    double getLastSetupTime() const { return m_lastSetupTime.load(); }
    double getLastWorkTime() const { return m_lastWorkTime.load(); }
    int getExitCode() const { return m_exitCode.load(); }
    const std::string& getName() const { return m_name; }

    // Decides once per process whether caught exceptions dump the stack:
    // "KIVORA_VEXAL_STACKWALKER_ENABLED" set to "TRUE" or "1" (any case).
    static void initStackWalkerEnabled();
    static bool isStackWalkerEnabled();
    // Appends the SDK runtime folder to the process's PATH unless PATH
    // already holds it; false when PATH is empty or cannot be set.
    static bool AppendSdkRuntimePath();

protected:
    kivora::Event m_quitEvent{true};
    // Set by derived classes: the loop's wait time-out (kInfinite: none) and
    // whether a time-out runs a worker cycle instead of threadTimeoutHandler.
    int32_t m_waitTimeoutMs = kivora::platform::kInfinite;
    bool m_workOnTimeout = false;

    const kivora::Event& quitEvent() const { return m_quitEvent; }

private:
    void threadProc();
    int runWorkerCycle();
    int threadWorkerGuarded();
    void threadTimeoutHandlerGuarded();
    bool waitWhileSuspended(); // false when quit was set while paused

    Timing m_timing;
    kivora::Event m_setupDone{true};
    kivora::Event m_runGate{true, true}; // signalled while not suspended
    kivora::Event m_pauseRequest{true};  // signalled while suspended
    std::atomic<int> m_suspendCount{0};
    std::mutex m_suspendMutex;

    std::mutex m_threadMutex; // create and quit
    std::thread m_thread;
    kivora::Event m_threadDone{true};
    std::atomic<bool> m_alive{false};
    std::atomic<int> m_threadId{0};
    std::atomic<int> m_exitCode{0};

    std::string m_name;
    std::optional<kivora::platform::WaitItem> m_waitItem;
    double m_lastCycleTime = 0.0;
    bool m_firstCycle = true;
    mvQueue<double> m_periods;
    mvQueue<double> m_workTimes;
    std::atomic<double> m_averagePeriod{0.0};
    std::atomic<double> m_averageWorkTime{0.0};
    std::atomic<int32_t> m_workerCount{0};
    std::atomic<double> m_lastSetupTime{-1.0};
    std::atomic<double> m_lastWorkTime{-1.0};
};

} // namespace mvr
