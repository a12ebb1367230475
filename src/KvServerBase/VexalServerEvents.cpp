/*
 * Builds the server's small event objects: the constructors stamp the base event with the
 * performance clock, converted from milliseconds to seconds (1500 ms becomes 1.5), and store one
 * payload that can only be read afterwards.
 */
#include "KvServerBase/VexalServerEvents.h"

#include "Internal/Common/KernelGuards.h"

namespace mvr {

BfinPowerButtonEvent::BfinPowerButtonEvent(int value) : VexalEvent(0.001 * kivora::getPerformanceTimeMs()), m_value(value) {}

VexalTimerEvent::VexalTimerEvent(int tick) : VexalEvent(0.001 * kivora::getPerformanceTimeMs()), m_tick(tick) {}

ShutdownMutexEvent::ShutdownMutexEvent(std::shared_ptr<kivora::platform::Mutex> mutex)
    : VexalEvent(0.001 * kivora::getPerformanceTimeMs()), m_mutex(std::move(mutex))
{
}

BfinLedRequestEvent::BfinLedRequestEvent(bool on) : VexalEvent(0.001 * kivora::getPerformanceTimeMs()), m_on(on) {}

}  // namespace mvr
