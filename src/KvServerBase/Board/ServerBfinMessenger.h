// The board messenger as the server object holds it: owns one BfinMessenger
// and gives it the server, the stylus state and the station state; the
// stylus state reaches the board through it (outputs, clock
// synchronisation). The server's default parts build it when a board
// address is configured.
#pragma once

#include "KvServerBase/Board/BfinMessenger.h"
#include "KvServerBase/ServerNeighbours.h"
#include "KvServerBase/Stylus/StylusBoardLink.h"

#include <memory>
#include <string>

namespace mvr {

class StylusState;
class FennaState;

// The public bases are the views used by the server and by the stylus state; BfinMessengerServer
// is a private base, so outside code cannot call the messenger's callbacks through this class.
// Nearly every method forwards to m_messenger without a null check, relying on the constructor
// having built it and on nobody calling once destruction has begun.
class ServerBfinMessenger : public ServerBoardMessenger, public StylusBoardLink, private BfinMessengerServer {
public:
    // `stylus` and `fenna` are the server's (the real classes are used when
    // they are StylusState and FennaState, others are left out);
    // `boardLinkUp` is the server's byte that follows the board link.
    ServerBfinMessenger(const std::string& address, VexalServer& owner, ServerStylusState* stylus,
                        ServerFennaState* fenna, unsigned char* boardLinkUp,
                        const BfinMessenger::Options& options = {});
    // Defined in the .cpp file because the unique_ptr members can delete the link classes only
    // where their definitions are known.
    ~ServerBfinMessenger() override;

    // The reference is valid as long as this object; ownership stays here.
    BfinMessenger& messenger() { return *m_messenger; }

    // ServerBoardMessenger.
    void onEvent(const VexalEvent& event) override { m_messenger->onEvent(event); }
    void quit() override { m_messenger->quit(); }
    bool isConnected() const override { return m_messenger->isConnectionReady(); }
    bool isBoardReady() const override { return m_messenger->isBoardReady(); }
    // Stricter than isConnected(): the connection must be ready, the board versions known and no
    // reboot pending. A connected board that has not yet answered the version query is therefore
    // not session-ready, nor is one that is about to reboot.
    bool isBoardSessionReady() const override
    {
        return !m_messenger->isRebootPending() && m_messenger->isConnectionReady() && m_messenger->hasBoardVersions();
    }
    void enableStylusTracking(bool on) override { m_messenger->enableStylusTracking(on); }
    bool requestTrackingReset() override { return m_messenger->requestTrackingReset(); }
    void requestReboot() override { m_messenger->requestReboot(); }
    void Ping() override { m_messenger->Ping(); }
    // A null client is allowed and selects the messenger's overload without an identity, so the
    // pointer is never dereferenced when absent.
    bool FileTransfer(BfinFileTransferRecord& record, const LocalIdentity* client) override
    {
        return client ? m_messenger->FileTransfer(record, *client) : m_messenger->FileTransfer(record);
    }

    bool isRunning() const override { return m_messenger->isRunning(); }
    bool isRebootPending() const override { return m_messenger->isRebootPending(); }
    bool versionsReceived() const override { return m_messenger->hasBoardVersions(); }
    void setDisplayGamma(int32_t preset) override { m_messenger->setDisplayGamma(preset); }
    void setDisplayOverdrive(int32_t preset) override { m_messenger->setDisplayOverdrive(preset); }
    bool requestLeftRightDetect(bool begin, int32_t clientId, int32_t sequence) override
    {
        return m_messenger->requestLeftRightDetect(begin, clientId, sequence);
    }
    bool setStylusTrackingLeds(bool on) override { return m_messenger->setStylusTrackingLeds(on); }
    bool setStylusAccel(int32_t rangeG, int32_t rateHz) override { return m_messenger->setStylusAccel(rangeG, rateHz); }
    bool requestVelmoraReboot() override { return m_messenger->requestVelmoraReboot(); }
    bool copyBoardVersions(VersionCollection* collection) const override
    {
        return m_messenger->copyBoardVersions(collection);
    }
    void setCamerasInitialized(bool available) override { m_messenger->setCamerasInitialized(available); }

    // StylusBoardLink.
    bool setMotorState(bool on, int32_t duration, int32_t period, int32_t onTime) override
    {
        return m_messenger->setMotorState(on, duration, period, onTime);
    }
    bool setLedState(bool on, int32_t red, int32_t green, int32_t blue) override
    {
        return m_messenger->setLedState(on, red, green, blue);
    }
    bool setHapticLraState(bool on, int32_t effect, int32_t parameter) override
    {
        return m_messenger->setHapticLraState(on, effect, parameter);
    }
    bool isStylusTrackingLedsOn() const override { return m_messenger->isStylusTrackingLedsOn(); }
    // First step of a clock exchange: reset the event, send the request, wait for the answer, then
    // read the exchange. A signal left over from an earlier answer could otherwise end the new
    // wait at once, and a reset after sending could lose a quick answer.
    void resetTimeSyncAnswer() override { m_messenger->getTimeSyncEvent().reset(); }
    bool sendTimeSync(double* hostSendMs) override { return m_messenger->sendTimeSyncRequest(hostSendMs); }
    // Waits on the same event that resetTimeSyncAnswer() clears. Read getTimeSyncExchange() as a
    // new result only after this returned true.
    bool waitTimeSyncAnswer(int timeoutMs) override
    {
        return m_messenger->waitForResponse(timeoutMs, &m_messenger->getTimeSyncEvent());
    }
    BfinTimeSyncPayload getTimeSyncExchange() const override { return m_messenger->getTimeSyncExchange(); }

private:
    // Only declared here; the definitions, and with them the full StylusState and FennaState
    // types, are needed in the .cpp file alone.
    class StylusLink;
    class StationLink;

    // BfinMessengerServer.
    VexalEventHandler& boardEventSink() override;
    bool hasRegisteredClients() override;
    void SendLrDetectRequestIfNeeded() override;
    void postPowerButtonEvent(double time, int32_t state) override;
    bool postMessageToClient(int32_t clientId, IpcMessage& message) override;

    // Not owned: the server must outlive this object, since the callbacks use it without a check.
    VexalServer& m_owner;
    // The links must stay declared before m_messenger. Members are destroyed in reverse order, so
    // the messenger, which was given plain pointers to the links, goes before them. Either link
    // may be empty when the server's state object is of another class.
    std::unique_ptr<StylusLink> m_stylus;
    std::unique_ptr<StationLink> m_station;
    std::unique_ptr<BfinMessenger> m_messenger;
};

} // namespace mvr
