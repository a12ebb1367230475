/*
 * Joins one BfinMessenger to the server in both directions. Two small adapters pass the
 * messenger's calls on to the stylus and station states, while the private BfinMessengerServer
 * methods pass its events, client queries and client messages to the owning server. The
 * constructor builds the adapters before the messenger, which receives plain pointers to them, and
 * the destructor removes the messenger first.
 */
#include "KvServerBase/Board/ServerBfinMessenger.h"

#include "Internal/Reporting/Logger.h"
#include "KvServerBase/Station/FennaState.h"
#include "KvServerBase/Stylus/StylusState.h"
#include "KvServerBase/VexalServer.h"
#include "KvServerBase/VexalServerEvents.h"

namespace mvr {

// Gives the messenger a stylus interface without making StylusState derive from it. Holds a
// reference, so the StylusState must outlive the link; calls go straight through without added
// checks or locking.
class ServerBfinMessenger::StylusLink : public BfinStylusLink {
public:
    explicit StylusLink(StylusState& s) : m_s(s) {}
    void reset() override { m_s.reset(); }
    bool updateWithBfinData(const BfinPacketBuffer& packet) override
    {
        return m_s.updateWithBfinData(packet);
    }
    void setStylusType(int32_t type) override { m_s.setStylusType(type); }
    int32_t getStylusType() const override { return m_s.getStylusType(); }
    void setEepromData(const uint8_t (&data)[48]) override { m_s.setEepromData(data); }
    bool setEepromExData(const uint8_t* record, size_t length) override
    {
        return m_s.setEepromExData(record, length);
    }
    bool isMotorEnabledByUser() const override { return m_s.isMotorEnabledByUser(); }
    void setMotorState(bool on, int32_t duration, int32_t period, int32_t onTime) override
    {
        m_s.setMotorState(on, duration, period, onTime);
    }
    void setMotorOn(bool on) override { m_s.setMotorOn(on); }
    void setAccelerometerConfig(int32_t rangeG, int32_t rateHz) override
    {
        m_s.setAccelerometerConfig(rangeG, rateHz);
    }
    void getAccelerometerConfig(int32_t* rangeG, int32_t* rateHz) const override
    {
        m_s.getAccelerometerConfig(rangeG, rateHz);
    }
    void setDisplayPitch(double degrees) override { m_s.setDisplayPitch(degrees); }
    bool checkStreamAlive() override { return m_s.checkStreamAlive(); }
    bool isStylusKnown() const override { return m_s.isStylusKnown(); }
    void synchronizeBoardClock() override { m_s.synchronizeBoardClock(); }

private:
    StylusState& m_s;
};

// The same kind of adapter for the station state, with the same lifetime rule for the FennaState
// it refers to.
class ServerBfinMessenger::StationLink : public BfinStationLink {
public:
    explicit StationLink(FennaState& f) : m_f(f) {}
    void reset() override { m_f.reset(); }
    bool updateWithBfinData(const BfinPacketBuffer& packet) override
    {
        return m_f.updateWithBfinData(packet);
    }
    void setAccelCalPresent(bool present) override { m_f.setAccelCalPresent(present); }
    bool getLeftRightRequested() const override { return m_f.getLeftRightRequested(); }
    void setLeftRightRequested(bool on) override { m_f.setLeftRightRequested(on); }
    bool isLeftRightSeen() const override { return m_f.isLeftRightSeen(); }
    void clearLeftRightSeen() override { m_f.clearLeftRightSeen(); }
    bool getLeftRightState(double* seconds, int32_t* side) const override
    {
        return m_f.getLeftRightState(seconds, side);
    }
    double getPitchDegrees() const override { return m_f.getPitchDegrees(); }

private:
    FennaState& m_f;
};

ServerBfinMessenger::ServerBfinMessenger(const std::string& address, VexalServer& owner,
                                         ServerStylusState* stylus, ServerFennaState* fenna,
                                         unsigned char* boardLinkUp, const BfinMessenger::Options& options)
    : m_owner(owner)
{
    // A null pointer or another class makes the cast yield null; the link then stays empty and the
    // messenger is given a null pointer for it. The station cast below works the same way.
    if (auto* s = dynamic_cast<StylusState*>(stylus))
        m_stylus = std::make_unique<StylusLink>(*s);
    if (auto* f = dynamic_cast<FennaState*>(fenna))
        m_station = std::make_unique<StationLink>(*f);
    // The caller's options are const, so the link byte goes into a copy; it replaces any
    // linkUpByte the caller had set.
    BfinMessenger::Options o = options;
    o.connection.linkUpByte = boardLinkUp;
    // The port has the same value as kBoardPort in BoardAddresses.h, so a change must be made in
    // both places. The cast to the private base is possible here because this is a member
    // function.
    m_messenger =
        std::make_unique<BfinMessenger>(address.c_str(), 7772, static_cast<BfinMessengerServer*>(this),
                                        m_stylus.get(), m_station.get(), nullptr, "BfinMessenger", o);
}

ServerBfinMessenger::~ServerBfinMessenger()
{
    // Ends the messenger while this object is still whole, so calls it makes during its shutdown
    // still find the links and the server methods in place.
    m_messenger.reset();
}

VexalEventHandler& ServerBfinMessenger::boardEventSink()
{
    return m_owner;
}

// A server without a message handler counts as one without clients.
bool ServerBfinMessenger::hasRegisteredClients()
{
    ServerMessageHandler* handler = m_owner.getMessageHandler();
    return handler && handler->clientCount() > 0;
}

void ServerBfinMessenger::SendLrDetectRequestIfNeeded() { m_owner.SendLrDetectRequestIfNeeded(); }

// The time is dropped; the event carries just the state.
void ServerBfinMessenger::postPowerButtonEvent(double, int32_t state)
{
    m_owner.postEvent(BfinPowerButtonEvent(state));
}

// False means either that there is no message handler or that the handler did not take the
// message.
bool ServerBfinMessenger::postMessageToClient(int32_t clientId, IpcMessage& message)
{
    ServerMessageHandler* handler = m_owner.getMessageHandler();
    return handler && handler->postMessageToClient(clientId, message);
}

} // namespace mvr
