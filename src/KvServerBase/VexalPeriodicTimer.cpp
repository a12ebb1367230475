/*
 * Turns the expiries of a periodic kernel timer into numbered events on the owner's queue. The
 * constructor arms the timer and then starts the thread, whose wait on that timer leads to one
 * post per wake.
 */
#include "KvServerBase/VexalPeriodicTimer.h"

#include <cerrno>
#include <cstring>

#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/VexalServerEvents.h"
#include "KvVexalBase/VexalEventHandler.h"

namespace mvr {

VexalPeriodicTimer::VexalPeriodicTimer(VexalEventHandler* owner, const char* name, int periodMs) : m_owner(owner)
{
    if (!m_timer.valid()) {
        // errno is saved before anything else, since the logging call could overwrite it.
        const int err = errno;
        KV_DEV_ERROR("Create timer failed (err=%ld - \"%s\").", static_cast<long>(err), kivora::win32ErrorText(err).c_str());
        return;
    }
    if (!m_timer.start(periodMs, periodMs)) {
        const int err = errno;
        KV_DEV_ERROR("Set timer failed (err=%ld - \"%s\").", static_cast<long>(err), kivora::win32ErrorText(err).c_str());
        return;
    }
    m_armed = true;
    // The thread starts last: after a failed create or arm there is nothing to wait on.
    create(name);
}

VexalPeriodicTimer::~VexalPeriodicTimer() { quit(); }

std::optional<kivora::platform::WaitItem> VexalPeriodicTimer::threadSetup(uint64_t)
{
    return kivora::platform::WaitItem::of(m_timer);
}

int VexalPeriodicTimer::threadWorker()
{
    ++m_tickCount;
    // With a null owner the tick is still counted.
    if (m_owner)
        m_owner->postEvent(VexalTimerEvent(m_tickCount));
    return 0;
}

int VexalPeriodicTimer::threadExit()
{
    m_timer.cancel();
    KV_DEV_STATUS("Vexal Periodic Timer terminated.");
    return 0;
}

}  // namespace mvr
