// The client half of the client/server protocol: registration, requests
// that wait for the reply carrying their sequence number (the response
// map), posts, and the dispatch of every server-to-client message that
// arrives on the client's connection. Also keeps the server's version
// collection, the last station state and the first maker display's serial.
#pragma once

#include "Internal/Common/KernelGuards.h"
#include "KvClientBase/SystemClientListeners.h"
#include "KvVexalBase/IpcClient.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/MvQueue.h"
#include "KvVexalBase/VersionCollection.h"
#include "Platform/Kernel/CriticalSection.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mvr {

// One waiting request: the waiter's event and the reply buffer, which knows
// how much of its record the reply wrote (the rest is zero). The event is
// shared: the event thread holds it while it sets it.
class ClientMapElement {
public:
    ClientMapElement() = default;
    ClientMapElement(const ClientMapElement&) = default;
    ClientMapElement& operator=(const ClientMapElement&) = default;
    virtual ~ClientMapElement() = default;

    std::shared_ptr<kivora::Event> m_event;
    IpcMessageBuffer m_reply;
};

class IpcMsgHandlerClient {
public:
    // Time-out of registration and of the cached requests.
    static constexpr int kDefaultWaitMs = 1000;

    IpcMsgHandlerClient(IpcClient* connection, const std::string& clientName);
    virtual ~IpcMsgHandlerClient();
    IpcMsgHandlerClient(const IpcMsgHandlerClient&) = delete;
    IpcMsgHandlerClient& operator=(const IpcMsgHandlerClient&) = delete;

    // Sends and, unless milliseconds is 0, waits for the reply, which then
    // replaces the message whole. False when not connected, not registered
    // (sender id -1), on a failed post or without a reply in time.
    virtual bool sendIpcMessageWait(IpcMessage& message, uint32_t milliseconds);
    // Posts without waiting; the header's sequence number stays as set.
    virtual bool postIpcMessage(IpcMessage& message);

    // Hooks for pushed events, called on the event thread. The base ones do
    // nothing and return true.
    virtual bool onGlassesMoveEvent(const IpcMessage&) { return true; }
    virtual bool onStylusMoveEvent(const IpcMessage&) { return true; }
    virtual bool onSecondaryMoveEvent(const IpcMessage&) { return true; }
    virtual bool onStylusButtonEvent(const IpcMessage&) { return true; }
    virtual bool onStylusTapEvent(const IpcMessage&) { return true; }
    virtual bool onStylusSliderEvent(const IpcMessage&) { return true; }
    virtual bool onVelmoraMotionEvent(const IpcMessage&) { return true; }
    virtual bool onReservedEvent(const IpcMessage&) { return true; }

    // Registers with the server (waits 1000 ms). True when a reply arrived;
    // accepted tells whether the server gave an id; text is the server's
    // refusal text (empty when accepted) or the failure.
    bool sendRegister(const std::string& mailboxName, const std::string& hostName, const std::string& logFilePath,
                      const std::string& logName, const std::string& settingsPath, bool& accepted,
                      std::string& text);
    bool sendUnRegister();

    // One received message whose first `length` bytes are its own; the rest
    // of the record reads as zero (the transport passes the header and
    // payload, an image message may be shorter than a whole record). Runs on
    // the event thread.
    bool processMessage(const IpcMessage& message, size_t length = sizeof(IpcMessage));

    uint32_t addEventToResponseMap(const std::shared_ptr<kivora::Event>& event);
    bool removeItemFromResponseMap(uint32_t sequenceNumber);
    bool copyMsgFromResponseMap(uint32_t sequenceNumber, IpcMessage& message);
    bool setEventFromResponseMap(const IpcMessage& reply, size_t length = sizeof(IpcMessage));

    bool getVersionCollection(VersionCollection& collection);
    bool getVelmoraState(uint8_t (&record)[kStationStateRecordSize], bool force);
    uint32_t getFirstDisplaySerialNumber();
    bool isConnectedToServer() const;

    double getAverageSendTime();
    double getAverageReceiveTime();
    double getAverageRoundTripTime();

    // Listener lists, changed under the listener lock.
    kivora::platform::CriticalSection* getListenerLock() { return m_listenerLock.get(); }
    std::list<kivora::system::SystemVelmoraConnected*>& connectedListeners() { return m_connectedListeners; }
    std::list<kivora::system::SystemTrackingReadyChanged*>& readyListeners() { return m_readyListeners; }

    int32_t getSenderId() const { return m_senderId.load(); }
    // The stored acknowledgement (zeros before registration).
    RegisterAckRecord getRegistration() const;
    // Zeroes the stored acknowledgement and sets the sender id (-1 blocks
    // every request but registration).
    void clearRegistration(int32_t senderId);

    kivora::Event& getPingReceivedEvent() { return m_pingReceived; }
    // When the last message that was not illegal arrived (monotonic ms, 0
    // before the first); stamped just before the ping-received event is set.
    int64_t lastMessageMs() const { return m_lastMessageMs.load(std::memory_order_acquire); }
    // The last keep-awake request of the server: 3 system and display, 0 none.
    uint32_t getExecutionState() const { return m_executionState.load(); }
    double getStatisticsValue1() const { return m_statistics1; }
    double getStatisticsValue2() const { return m_statistics2; }
    size_t getResponseMapSize();

protected:
    IpcClient* getConnection() const { return m_connection; }
    const std::string& getClientName() const { return m_clientName; }

private:
    bool processRegisterAck(const IpcMessage& message);
    bool processLRDetect(const IpcMessage& message);
    bool processHardwareInsertionDetected(const IpcMessage& message);
    bool processHardwareRemovalDetected(const IpcMessage& message);
    bool processTrackingReadyChangedEvent(const IpcMessage& message);
    bool sendIpcMessageWaitCore(IpcMessage& message, uint32_t milliseconds);

    // Manual-reset events for waiting requests. A request takes one and lets
    // go of it when it ends; the event thread holds it as well while it sets
    // it, after leaving the response mutex. The last holder clears it and
    // puts it back, so a request neither creates nor closes an event, and a
    // set that comes after its request ended never reaches another request.
    struct WaitEventPool {
        std::mutex mutex;
        std::vector<std::unique_ptr<kivora::Event>> events;
    };
    std::shared_ptr<kivora::Event> takeWaitEvent();
    static constexpr size_t kKeptWaitEvents = 8;

    kivora::Event m_pingReceived{false};
    std::atomic<int64_t> m_lastMessageMs{0};
    std::string m_clientName;
    mutable std::mutex m_registrationMutex;
    RegisterAckRecord m_registration{};
    std::atomic<int32_t> m_senderId{0};
    std::unique_ptr<kivora::platform::CriticalSection> m_listenerLock;
    std::list<kivora::system::SystemVelmoraConnected*> m_connectedListeners;
    std::list<kivora::system::SystemTrackingReadyChanged*> m_readyListeners;
    std::shared_ptr<WaitEventPool> m_waitEvents = std::make_shared<WaitEventPool>();
    std::map<uint32_t, ClientMapElement> m_responseMap;
    std::mutex m_responseMutex;
    std::atomic<uint32_t> m_nextSequenceNumber{1};
    IpcClient* m_connection;
    VersionCollection m_versionCollection{};
    std::atomic<bool> m_versionCollectionCached{false};
    std::atomic<uint32_t> m_firstDisplaySerial{0};
    std::atomic<bool> m_firstDisplaySerialCached{false};
    uint8_t m_velmoraState[kStationStateRecordSize] = {};
    bool m_velmoraStateCached = false;
    std::mutex m_stateMutex;
    double m_statistics1 = 0.0;
    double m_statistics2 = 0.0;
    std::mutex m_statisticsMutex;
    mvQueue<double> m_sendTimes;
    mvQueue<double> m_receiveTimes;
    mvQueue<double> m_roundTripTimes;
    std::atomic<uint32_t> m_executionState{0};
};

}  // namespace mvr
