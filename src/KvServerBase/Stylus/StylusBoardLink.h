// What the stylus state uses of the board messenger: the three stylus
// outputs, whether stylus tracking is switched on, and the clock
// synchronisation exchange. The messenger (or its adapter) implements it;
// the stylus state skips every board output while it has none.
#pragma once

#include "KvServerBase/Board/BfinPacket.h"

#include <cstdint>

namespace mvr {

class StylusBoardLink {
public:
    virtual ~StylusBoardLink() = default;
    // Each true when the board request was queued.
    virtual bool setMotorState(bool on, int32_t duration, int32_t period, int32_t onTime) = 0;
    virtual bool setLedState(bool on, int32_t red, int32_t green, int32_t blue) = 0;
    virtual bool setHapticLraState(bool on, int32_t effect, int32_t parameter) = 0;
    // The stylus tracking LEDs are on, so sensor samples are expected.
    virtual bool isStylusTrackingLedsOn() const = 0;

    // Clock synchronisation, in this order: forget any earlier answer, send
    // the request on the board connection at once (not through the task
    // queue, so it works from the messenger's own task thread) with the host
    // time (ms) stamped into it, wait for the answer, read the exchange.
    virtual void resetTimeSyncAnswer() = 0;
    virtual bool sendTimeSync(double* hostSendMs) = 0;
    virtual bool waitTimeSyncAnswer(int timeoutMs) = 0;
    virtual BfinTimeSyncPayload getTimeSyncExchange() const = 0;
};

}  // namespace mvr
