// Small event classes declared with the server: the station's power state,
// the heartbeat tick, the taken shutdown mutex and the stylus LED request.
#pragma once

#include <memory>

#include "KvVexalBase/VexalEvent.h"

namespace kivora::platform {
class Mutex;
}

namespace mvr {

// Power state code of the display station: 0 and 3 off, other values on;
// 4 is on with a left/right detection request.
class BfinPowerButtonEvent : public VexalEvent {
public:
    explicit BfinPowerButtonEvent(int value);
    MVR_VEXAL_EVENT_CLONE(BfinPowerButtonEvent)
    int getValue() const { return m_value; }

private:
    int m_value;
};

// One heartbeat tick; numbers count from 1.
class VexalTimerEvent : public VexalEvent {
public:
    explicit VexalTimerEvent(int tick);
    MVR_VEXAL_EVENT_CLONE(VexalTimerEvent)
    int getTick() const { return m_tick; }

private:
    int m_tick;
};

// The clients' start-up mutex, taken for an automatic shutdown. The handle
// is shared by the clones; the server keeps it while the shutdown runs.
class ShutdownMutexEvent : public VexalEvent {
public:
    explicit ShutdownMutexEvent(std::shared_ptr<kivora::platform::Mutex> mutex);
    MVR_VEXAL_EVENT_CLONE(ShutdownMutexEvent)
    const std::shared_ptr<kivora::platform::Mutex>& getMutex() const { return m_mutex; }

private:
    std::shared_ptr<kivora::platform::Mutex> m_mutex;
};

// Stylus tracking and its LEDs on or off, for the board link.
class BfinLedRequestEvent : public VexalEvent {
public:
    explicit BfinLedRequestEvent(bool on);
    MVR_VEXAL_EVENT_CLONE(BfinLedRequestEvent)
    bool getValue() const { return m_on; }

private:
    bool m_on;
};

}  // namespace mvr
