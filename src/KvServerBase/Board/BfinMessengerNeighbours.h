// What the board messenger uses of its neighbours: the server that owns it
// (event sink, client table), the stylus state and the station state. The
// messenger holds each through one of these small interfaces so that the
// server's own objects plug in and tests can stand in for them.
#pragma once

#include "KvServerBase/Board/BfinPacket.h"
#include "KvVexalBase/VexalEvent.h"

#include <cstddef>
#include <cstdint>

namespace mvr {

class VexalEventHandler;
struct IpcMessage;

// The server that owns the messenger.
class BfinMessengerServer {
public:
    virtual ~BfinMessengerServer() = default;
    // The server's event queue: board packets without payload and connection
    // events (handed back to the messenger's onEvent on the server's event
    // thread), and every event the messenger posts.
    virtual VexalEventHandler& boardEventSink() = 0;
    // At least one client is registered with the server.
    virtual bool hasRegisteredClients() = 0;
    // Sends a cached left/right detection request to the clients, if any.
    virtual void SendLrDetectRequestIfNeeded() = 0;
    // Posts the server's power-button event with the board's state.
    virtual void postPowerButtonEvent(double time, int32_t state) = 0;
    // Hands a message to the client with this id, looked up when called;
    // false when no such client is registered or the send fails.
    virtual bool postMessageToClient(int32_t clientId, IpcMessage& message) = 0;
};

// The stylus state: fed with the board's sensor stream and its answers.
class BfinStylusLink {
public:
    virtual ~BfinStylusLink() = default;
    virtual void reset() = 0;
    // Takes one sensor packet; false when the packet is rejected.
    virtual bool updateWithBfinData(const BfinPacketBuffer& packet) = 0;
    virtual void setStylusType(int32_t type) = 0;
    virtual int32_t getStylusType() const = 0;
    virtual void setEepromData(const uint8_t (&data)[48]) = 0;
    // The extended record as the board sends it (present word first).
    virtual bool setEepromExData(const uint8_t* record, size_t length) = 0;
    virtual bool isMotorEnabledByUser() const = 0;
    virtual void setMotorState(bool on, int32_t duration, int32_t period, int32_t onTime) = 0;
    virtual void setMotorOn(bool on) = 0;
    virtual void setAccelerometerConfig(int32_t rangeG, int32_t rateHz) = 0;
    virtual void getAccelerometerConfig(int32_t* rangeG, int32_t* rateHz) const = 0;
    virtual void setDisplayPitch(double degrees) = 0;
    // True while sensor samples keep arriving as they should.
    virtual bool checkStreamAlive() = 0;
    // The stylus type is known.
    virtual bool isStylusKnown() const = 0;
    // Starts the board clock synchronisation of a new connection.
    virtual void synchronizeBoardClock() = 0;
};

// The display-station state.
class BfinStationLink {
public:
    virtual ~BfinStationLink() = default;
    virtual void reset() = 0;
    virtual bool updateWithBfinData(const BfinPacketBuffer& packet) = 0;
    virtual void setAccelCalPresent(bool present) = 0;
    // A left/right detection was asked of the board.
    virtual bool getLeftRightRequested() const = 0;
    virtual void setLeftRightRequested(bool on) = 0;
    // The detector has flipped since the flag was cleared.
    virtual bool isLeftRightSeen() const = 0;
    virtual void clearLeftRightSeen() = 0;
    // Seconds since the last flip and the side it showed; true when seen.
    virtual bool getLeftRightState(double* seconds, int32_t* side) const = 0;
    virtual double getPitchDegrees() const = 0;
};

// The board's left/right detector finished after a request.
class BfinLrDetectDoneEvent : public VexalEvent {
public:
    BfinLrDetectDoneEvent(double time, bool found, int32_t side, double seconds)
        : VexalEvent(time), m_found(found), m_side(side), m_seconds(seconds)
    {
    }
    MVR_VEXAL_EVENT_CLONE(BfinLrDetectDoneEvent)
    bool getFound() const { return m_found; }
    int32_t getSide() const { return m_side; }
    double getSeconds() const { return m_seconds; }

private:
    bool m_found;
    int32_t m_side;
    double m_seconds;
};

} // namespace mvr
