// The server's heartbeat: a thread that posts a VexalTimerEvent to its owner
// once a period (one second in the product). The first tick comes one period
// after construction; the timer resets itself when a wait takes the expiry,
// so a slow owner gets at most one pending tick and the numbers never skip.
#pragma once

#include <optional>

#include "KvVexalBase/VexalThread.h"
#include "Platform/Kernel/Timer.h"

namespace mvr {

class VexalEventHandler;

class VexalPeriodicTimer : public VexalThread {
public:
    VexalPeriodicTimer(VexalEventHandler* owner, const char* name, int periodMs = 1000);
    ~VexalPeriodicTimer() override;

    // False when the timer could not be created or armed (logged); such a
    // timer has no thread and never ticks.
    bool isArmed() const { return m_armed; }

    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t attempt) override;
    bool threadPreWait() override { return true; }
    int threadWorker() override;
    int threadExit() override;

private:
    kivora::platform::Timer m_timer;
    bool m_armed = false;
    VexalEventHandler* m_owner;
    int m_tickCount = 0;
};

}  // namespace mvr
