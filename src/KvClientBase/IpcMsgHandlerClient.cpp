/*
 * Client side of the message exchange with the server. A request that expects an answer is entered
 * in a response map under a sequence number and its caller waits on an event; processMessage,
 * which must run on another thread, stores the reply there and sets the event. Other incoming
 * messages refresh caches, call listeners or go to the event handlers. Registration has to come
 * first, because the remaining requests need the sender id that its acknowledgement brings.
 * Separate locks guard the registration, the response map, the cached state, the statistics and
 * the listeners.
 */
#include "KvClientBase/IpcMsgHandlerClient.h"

#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "KvClientBase/EdidDisplayInfo.h"
#include "Platform/Kernel/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace mvr {

namespace {

constexpr const char* kBuildTag = "svn-38822-build-28";

// Process-wide: consecutive "not connected" failures (-1 after a success)
// and the time of the last "No senderId" line.
std::atomic<int> g_notConnectedCount{-1};
// Starts far in the past so that the first missing sender id is logged at once.
std::atomic<double> g_lastNoSenderIdLogMs{-1.0e300};
constexpr double kNoSenderIdLogPeriodMs = 5000.0;

template <size_t N>
void copyField(char (&field)[N], const std::string& text)
{
    std::snprintf(field, N, "%s", text.c_str());
}

template <size_t N>
std::string fieldText(const char (&field)[N])
{
    // A field filled to its last byte has no terminator, so the search for one is limited to N.
    return std::string(field, strnlen(field, N));
}

std::string executablePath()
{
    char path[4096];
    // readlink writes no terminator; the returned count gives the length. A failure yields an
    // empty string.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

template <typename T>
T payloadAs(const IpcMessage& message)
{
    // Copying avoids reading the payload through a pointer of another type. T must be plain data
    // no larger than the payload.
    T value;
    std::memcpy(&value, message.payload, sizeof value);
    return value;
}

}  // namespace

IpcMsgHandlerClient::IpcMsgHandlerClient(IpcClient* connection, const std::string& clientName)
    : m_clientName(clientName),
      m_listenerLock(std::make_unique<kivora::platform::CriticalSection>()),
      m_connection(connection)
{
    // An invalid event is only logged, and the handler is still constructed.
    if (!m_pingReceived.valid())
        KV_DEV_ERROR("Could not create ping received Event.");
    m_sendTimes.setCapacity(100);
    m_receiveTimes.setCapacity(100);
    m_roundTripTimes.setCapacity(100);
}

IpcMsgHandlerClient::~IpcMsgHandlerClient()
{
    // The connection is not owned here, so the pointer is dropped without deleting anything.
    m_connection = nullptr;
}

RegisterAckRecord IpcMsgHandlerClient::getRegistration() const
{
    std::lock_guard lock(m_registrationMutex);
    return m_registration;
}

void IpcMsgHandlerClient::clearRegistration(int32_t senderId)
{
    std::lock_guard lock(m_registrationMutex);
    // The record and m_senderId change together under the mutex, while senders read the atomic id
    // without it. With -1, requests other than the registration are refused until an
    // acknowledgement stores a new id.
    std::memset(&m_registration, 0, sizeof m_registration);
    m_registration.clientId = senderId;
    m_senderId.store(senderId);
}

size_t IpcMsgHandlerClient::getResponseMapSize()
{
    std::lock_guard lock(m_responseMutex);
    return m_responseMap.size();
}

bool IpcMsgHandlerClient::isConnectedToServer() const
{
    // A null connection counts as not connected.
    return m_connection && m_connection->isSocketAlive();
}

// ---- response map -------------------------------------------------------

uint32_t IpcMsgHandlerClient::addEventToResponseMap(const std::shared_ptr<kivora::Event>& event)
{
    std::lock_guard lock(m_responseMutex);
    const uint32_t sequenceNumber = m_nextSequenceNumber.fetch_add(1);
    auto found = m_responseMap.find(sequenceNumber);
    // If the number is still in the map, its element is reused and the event and reply below
    // replace the old ones.
    if (found == m_responseMap.end()) {
        auto [inserted, ok] = m_responseMap.emplace(sequenceNumber, ClientMapElement{});
        if (!ok) {
            KV_DEV_ERROR("Couldn't add Event(0x%08X) to the response map.",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(event.get())));
            return 0xFFFFFFFFu;
        }
        found = inserted;
    }
    // The reply buffer is made when the reply arrives; until then the
    // element reads as an all-zero reply.
    found->second.m_event = event;
    found->second.m_reply = IpcMessageBuffer();
    return sequenceNumber;
}

bool IpcMsgHandlerClient::setEventFromResponseMap(const IpcMessage& reply, size_t length)
{
    // The copy is made before the mutex is taken and the event is set after
    // it is left: the woken waiter, which takes the mutex next, never finds
    // it held (on the same processor it would run before the setter left).
    IpcMessageBuffer copy(&reply, sizeof(IpcMessage), std::min(length, sizeof(IpcMessage)));
    // A reference of its own keeps the event alive after the mutex is left, even if the waiter
    // times out and removes its element meanwhile.
    std::shared_ptr<kivora::Event> event;
    {
        std::lock_guard lock(m_responseMutex);
        const auto found = m_responseMap.find(reply.sequenceNumber);
        // Happens, for example, when a reply comes after its request timed out and removed the
        // element.
        if (found == m_responseMap.end()) {
            KV_DEV_ERROR("Incoming msg seq#(%d), id#(0x%08X) cannot be mapped to the response list.",
                         static_cast<int>(reply.sequenceNumber), reply.messageId);
            return false;
        }
        ClientMapElement& element = found->second;
        element.m_reply = std::move(copy);
        if (!element.m_event || !element.m_event->valid()) {
            KV_DEV_ERROR("Incoming msg seq#(%d), id#(0x%08X) contains an invalid event handle.",
                         static_cast<int>(reply.sequenceNumber), reply.messageId);
            return false;
        }
        event = element.m_event;
    }
    // Comes after the reply is stored, because the waiter copies it as soon as it wakes.
    if (!event->set()) {
        KV_DEV_ERROR("Failed to set event for incoming msg seq#(%d), id#(0x%08X).",
                     static_cast<int>(reply.sequenceNumber), reply.messageId);
        return false;
    }
    return true;
}

bool IpcMsgHandlerClient::copyMsgFromResponseMap(uint32_t sequenceNumber, IpcMessage& message)
{
    std::lock_guard lock(m_responseMutex);
    const auto found = m_responseMap.find(sequenceNumber);
    if (found == m_responseMap.end()) {
        KV_DEV_ERROR("Couldn't find sequence number %ld.", static_cast<long>(sequenceNumber));
        return false;
    }
    // The whole record is replaced: the reply's bytes, then zeros.
    const IpcMessageBuffer& reply = found->second.m_reply;
    // A reply may be shorter than a full record. The rest is zeroed so that no bytes of the
    // request remain in the caller's message.
    const size_t written = reply ? reply.written() : 0;
    auto* bytes = reinterpret_cast<uint8_t*>(&message);
    if (written)
        std::memcpy(bytes, reply.data(), written);
    std::memset(bytes + written, 0, sizeof(IpcMessage) - written);
    return true;
}

bool IpcMsgHandlerClient::removeItemFromResponseMap(uint32_t sequenceNumber)
{
    std::lock_guard lock(m_responseMutex);
    const auto found = m_responseMap.find(sequenceNumber);
    if (found == m_responseMap.end()) {
        KV_DEV_ERROR("Couldn't find %ld in m_responseMap.", static_cast<long>(sequenceNumber));
        return false;
    }
    // This drops the map's reference to the event; the waiter may still hold its own.
    m_responseMap.erase(found);
    return true;
}

// ---- requests -----------------------------------------------------------

std::shared_ptr<kivora::Event> IpcMsgHandlerClient::takeWaitEvent()
{
    // Waiting requests borrow their event from a pool. The shared pointer's deleter gives it back
    // once the last holder, caller or response map, lets go.
    std::unique_ptr<kivora::Event> event;
    {
        std::lock_guard lock(m_waitEvents->mutex);
        if (!m_waitEvents->events.empty()) {
            event = std::move(m_waitEvents->events.back());
            m_waitEvents->events.pop_back();
        }
    }
    // A new event is made outside the lock when the pool is empty.
    if (!event)
        event = std::make_unique<kivora::Event>(true, false);
    // The deleter holds the pool weakly, so an event released after the pool has gone is simply
    // destroyed.
    const std::weak_ptr<WaitEventPool> pool = m_waitEvents;
    return std::shared_ptr<kivora::Event>(event.release(), [pool](kivora::Event* released) {
        std::unique_ptr<kivora::Event> owned(released);
        const auto kept = pool.lock();
        // The reset must succeed before the event is kept; otherwise the next request could find
        // it already set and return without a reply.
        if (!kept || !owned->valid() || !owned->reset())
            return;
        std::lock_guard lock(kept->mutex);
        // Above this number the event is not kept and is destroyed on leaving the deleter.
        if (kept->events.size() < kKeptWaitEvents)
            kept->events.push_back(std::move(owned));
    });
}

bool IpcMsgHandlerClient::postIpcMessage(IpcMessage& message)
{
    // A wait of 0 means post only: no sequence number is assigned and no reply is collected, but
    // the sender id is still written into the message.
    return sendIpcMessageWait(message, 0);
}

bool IpcMsgHandlerClient::sendIpcMessageWait(IpcMessage& message, uint32_t milliseconds)
{
    bool result = false;
    // Exceptions are logged and turned into false, so callers have only one kind of failure to
    // handle.
    try {
        result = sendIpcMessageWaitCore(message, milliseconds);
    } catch (const std::exception& e) {
        KV_DEV_ERROR("Caught exception: %s", e.what());
        return false;
    } catch (...) {
        KV_DEV_ERROR("Caught exception: UNKNOWN");
        return false;
    }
    // After a successful wait, message holds the reply, and its four time stamps are read from
    // there. A plain post has no reply and adds no sample.
    if (result && milliseconds != 0) {
        std::lock_guard lock(m_statisticsMutex);
        m_sendTimes.push(message.c2sReceiveTime - message.c2sSendTime);
        m_receiveTimes.push(message.s2cReceiveTime - message.s2cSendTime);
        m_roundTripTimes.push(message.s2cReceiveTime - message.c2sSendTime);
    }
    return result;
}

bool IpcMsgHandlerClient::sendIpcMessageWaitCore(IpcMessage& message, uint32_t milliseconds)
{
    if (!isConnectedToServer()) {
        // The counter starts at -1, so the first failure gives 0 and is logged at once, and then
        // every hundredth one is. A send that finds the connection alive sets it back to -1.
        const int count = g_notConnectedCount.fetch_add(1) + 1;
        if (count % 100 == 0)
            KV_DEV_ERROR("Not connected to server.");
        return false;
    }
    g_notConnectedCount.store(-1);

    const int32_t senderId = m_senderId.load();
    // The registration is what obtains the sender id, so it alone may go out without one.
    if (message.messageId != C2S_REGISTER && senderId == -1) {
        const double now = kivora::getPerformanceTimeMs();
        // Callers may retry constantly before registration, so the line is held back until 5000 ms
        // have passed since the last one. The time is shared by all handlers of the process.
        if (now - g_lastNoSenderIdLogMs.load() >= kNoSenderIdLogPeriodMs) {
            g_lastNoSenderIdLogMs.store(now);
            KV_DEV_ERROR("No senderId yet from server [0x%08x]", message.messageId);
        }
        return false;
    }
    message.senderId = static_cast<uint32_t>(senderId);

    // Returns before an event is taken or an element is added, as nobody will wait for an answer.
    if (milliseconds == 0)
        return m_connection->postMessage(message);

    const std::shared_ptr<kivora::Event> event = takeWaitEvent();
    if (!event->valid()) {
        KV_DEV_ERROR("Couldn't create event.");
        return false;
    }
    // The element must be in the map before the message is posted; a quick reply would otherwise
    // find nothing to wake.
    const uint32_t sequenceNumber = addEventToResponseMap(event);
    if (sequenceNumber == 0xFFFFFFFFu)
        return false;
    message.sequenceNumber = sequenceNumber;

    if (!m_connection->postMessage(message)) {
        KV_DEV_ERROR("sendIpcMessageWait() failed. [0x%08x]", message.messageId);
        // Failed paths after this point remove the element too, or the map would grow with each
        // lost request.
        removeItemFromResponseMap(sequenceNumber);
        return false;
    }

    const uint32_t messageId = message.messageId;
    if (!event->wait(static_cast<int>(milliseconds))) {
        KV_DEV_ERROR("msg(0x%08X) wait for event error (ret=%ld, \"%s\")", messageId,
                     static_cast<long>(kivora::WAIT_TIMEOUT), "Wait Timeout");
        // A reply that arrives later finds no element, is logged by setEventFromResponseMap and is
        // discarded.
        removeItemFromResponseMap(sequenceNumber);
        return false;
    }
    // The reply is copied before its element is erased. It overwrites the whole request, message
    // id included, so the caller reads the answer from the object it sent.
    const bool copied = copyMsgFromResponseMap(sequenceNumber, message);
    removeItemFromResponseMap(sequenceNumber);
    if (!copied) {
        KV_DEV_ERROR("No response message for sequence number %ld.", static_cast<long>(sequenceNumber));
        return false;
    }
    return true;
}

// ---- registration -------------------------------------------------------

bool IpcMsgHandlerClient::sendRegister(const std::string& mailboxName, const std::string& hostName,
                                       const std::string& logFilePath, const std::string& logName,
                                       const std::string& settingsPath, bool& accepted, std::string& text)
{
    // Set first so that each early return reports a refusal. The return value says only whether a
    // reply came; accepted says whether the server took the client.
    accepted = false;
    if (!isConnectedToServer()) {
        text = "Not connected to server.";
        KV_DEV_ERROR("%s", text.c_str());
        return false;
    }
    auto message = std::make_unique<IpcMessage>();
    message->clear();
    message->messageId = C2S_REGISTER;
    RegisterRequestRecord request{};
    copyField(request.settingsPath, settingsPath);
    request.debuggerAttached = kivora::isDebuggerAttached() ? 1 : 0;
    // The program's own entry supplies the remaining fields; the four number fields are replaced
    // just below.
    request.clientVersion = ownProgramVersionEntry();
    request.clientVersion.major = static_cast<uint32_t>(std::strtoul("4", nullptr, 10));
    request.clientVersion.minor = static_cast<uint32_t>(std::strtoul("3", nullptr, 10));
    request.clientVersion.build = static_cast<uint32_t>(std::strtoul("0", nullptr, 10));
    request.clientVersion.revision = static_cast<uint32_t>(std::strtoul("38822", nullptr, 10));
    copyField(request.name, mailboxName);
    copyField(request.listenerName, hostName);
    copyField(request.logFilePath, logFilePath);
    copyField(request.logName, logName);
    copyField(request.shortExePath, executablePath());
    std::memcpy(message->payload, &request, sizeof request);

    // processMessage runs processRegisterAck before it wakes this call, so after an accepted
    // registration the sender id is already stored here.
    const bool replied = sendIpcMessageWait(*message, kDefaultWaitMs);
    if (replied && message->messageId == S2C_REGISTER_ACK) {
        const auto ack = payloadAs<RegisterAckRecord>(*message);
        // A client id of -1 marks a refusal, and the text then holds what the server gave as its
        // reason.
        accepted = ack.clientId != -1;
        text = fieldText(ack.refusalText);
    } else {
        text = "Never received response to register message.";
    }
    return replied;
}

bool IpcMsgHandlerClient::sendUnRegister()
{
    if (!isConnectedToServer()) {
        KV_DEV_ERROR("Not connected to server.");
        return false;
    }
    auto message = std::make_unique<IpcMessage>();
    message->clear();
    message->messageId = C2S_UNREGISTER;
    // The message goes straight to the connection and bypasses sendIpcMessageWait, so the sender
    // id has to be filled in here. No reply is awaited.
    message->senderId = static_cast<uint32_t>(m_senderId.load());
    return m_connection->postMessage(*message);
}

bool IpcMsgHandlerClient::processRegisterAck(const IpcMessage& message)
{
    const auto ack = payloadAs<RegisterAckRecord>(message);
    // A refusal leaves the stored registration and sender id as they were.
    if (ack.clientId == -1) {
        KV_ERROR("The server refused the registration: %s", fieldText(ack.refusalText).c_str());
        return false;
    }
    {
        // The block ends the lock before the logging below, which works on the local copy.
        std::lock_guard lock(m_registrationMutex);
        m_registration = ack;
        m_senderId.store(ack.clientId);
    }
    const VersionEntryTexts texts = formatVersionEntry(ack.serverVersion);
    const std::string computer = fieldText(ack.serverComputerName);
    const std::string where =
        kivora::isLocalHost(computer.c_str()) ? std::string("local") : "remote(\\\\" + computer + ")";
    KV_STATUS("Connected to %s server: %s (%s) built on %s", where.c_str(), texts.description.c_str(),
              texts.version.c_str(), texts.date.c_str());
    KV_STATUS("%s(%s) given Sender ID: %lu", m_clientName.c_str(), kBuildTag,
              static_cast<unsigned long>(static_cast<uint32_t>(ack.clientId)));
    return true;
}

// ---- dispatch -----------------------------------------------------------

bool IpcMsgHandlerClient::processMessage(const IpcMessage& message, size_t length)
{
    bool result = true;
    // Decides whether the message also goes to the response map. Replies to requests stay
    // unhandled and reach their waiting caller at the end.
    bool handled = false;
    bool illegal = false;
    const uint32_t id = message.messageId;

    switch (id) {
    case S2C_REGISTER_ACK:
        // Deliberately leaves handled false: the acknowledgement is stored here and must still
        // wake the waiting sendRegister.
        result = processRegisterAck(message);
        break;
    case S2C_PING: {
        auto reply = std::make_unique<IpcMessage>();
        reply->clear();
        reply->messageId = C2S_PING_REPLY;
        // The ping's own number goes back with the reply; posting does not assign another.
        reply->sequenceNumber = message.sequenceNumber;
        result = postIpcMessage(*reply);
        handled = true;
        break;
    }
    case S2C_LEFT_RIGHT_DETECT_REQUEST:
    case S2C_LEFT_RIGHT_DETECT_DONE:
        result = processLRDetect(message);
        handled = true;
        break;
    case S2C_PREVENT_SLEEP:
        // System and display required while the server asks; no continuous flag.
        m_executionState.store(payloadAs<int32_t>(message) == 1 ? 3u : 0u);
        result = true;
        handled = true;
        break;
    case S2C_HARDWARE_INSERTION_DETECTED:
        result = processHardwareInsertionDetected(message);
        handled = true;
        break;
    case S2C_HARDWARE_REMOVAL_DETECTED:
        result = processHardwareRemovalDetected(message);
        handled = true;
        break;
    case S2C_GLASSES_MOVE_EVENT:
        result = onGlassesMoveEvent(message);
        handled = true;
        break;
    case S2C_STYLUS_MOVE_EVENT:
        result = onStylusMoveEvent(message);
        handled = true;
        break;
    case S2C_SECONDARY_MOVE_EVENT:
        result = onSecondaryMoveEvent(message);
        handled = true;
        break;
    case S2C_STYLUS_BUTTON_EVENT:
        result = onStylusButtonEvent(message);
        handled = true;
        break;
    case S2C_STYLUS_TAP_EVENT:
        result = onStylusTapEvent(message);
        handled = true;
        break;
    case S2C_STYLUS_SLIDER_EVENT:
        result = onStylusSliderEvent(message);
        handled = true;
        break;
    case S2C_VELMORA_MOTION_EVENT:
        result = onVelmoraMotionEvent(message);
        handled = true;
        break;
    case S2C_TRACKING_READY_CHANGED:
        result = processTrackingReadyChangedEvent(message);
        handled = true;
        break;
    case S2C_VELMORA_STATE_UPDATE: {
        // The server pushes the state unasked, so getVelmoraState can answer from the cache
        // without a request.
        std::lock_guard lock(m_stateMutex);
        std::memcpy(m_velmoraState, message.payload, sizeof m_velmoraState);
        m_velmoraStateCached = true;
        handled = true;
        break;
    }
    case IPC_CONNECTION_CLOSED: {
        // What was cached came from the ended connection, so the next calls ask or search again.
        // The registration record is not touched here.
        std::lock_guard lock(m_stateMutex);
        m_versionCollectionCached.store(false);
        m_firstDisplaySerialCached.store(false);
        m_velmoraStateCached = false;
        std::memset(m_velmoraState, 0, sizeof m_velmoraState);
        handled = true;
        break;
    }
    // These ids are refused by name; the default case refuses whatever lies outside S2C_ID_BASE to
    // S2C_LAST_ID.
    case S2C_TRACKING_FLAGS:
    case S2C_CAMERA_IMAGE_RLE:
    case S2C_RESERVED_37:
        illegal = true;
        break;
    default:
        illegal = id < S2C_ID_BASE || id > S2C_LAST_ID;
        break;
    }
    if (illegal) {
        KV_DEV_ERROR("Encountered illegal messageId=0x%08X.", id);
        result = false;
    }

    // Each legal message counts as a sign of life, not just a ping.
    if (!illegal) {
        // The stamp first: the ping-check monitor reads it once the event
        // has woken it.
        m_lastMessageMs.store(kivora::platform::monotonicMs(), std::memory_order_release);
        m_pingReceived.set();
    }
    // Whether a waiting request was found does not change the result.
    if (!handled)
        setEventFromResponseMap(message, length);
    return result;
}

bool IpcMsgHandlerClient::processLRDetect(const IpcMessage& message)
{
    // Detection is optional: it works only if the connection object also implements this
    // interface. A null connection ends in the same error.
    auto* detection = dynamic_cast<kivora::system::LeftRightAutoDetection*>(m_connection);
    if (!detection) {
        KV_DEV_ERROR("Not a LeftRightAutoDetection.");
        return false;
    }
    if (message.messageId == S2C_LEFT_RIGHT_DETECT_REQUEST) {
        detection->requestAutoDetection();
        return true;
    }
    if (message.messageId == S2C_LEFT_RIGHT_DETECT_DONE) {
        const auto done = payloadAs<LeftRightDoneRecord>(message);
        detection->autoDetectionResult(done.found == 1, done.side, done.seconds);
        return true;
    }
    KV_DEV_ERROR("Not a Left/Right Detect message.");
    return false;
}

bool IpcMsgHandlerClient::processHardwareInsertionDetected(const IpcMessage& message)
{
    // The station's arrival is when the displays are looked at again.
    m_firstDisplaySerialCached.store(false);
    // Done before m_stateMutex is taken, so the enumeration of the monitors does not hold up users
    // of the cached state.
    const uint32_t edidSerial = getFirstDisplaySerialNumber();
    {
        std::lock_guard lock(m_stateMutex);
        // State and versions may differ with the new hardware; the next getter call fetches them
        // afresh.
        m_velmoraStateCached = false;
        m_versionCollectionCached.store(false);
    }
    const auto hw = payloadAs<HardwareInsertionRecord>(message);
    KV_STATUS("Velmora %s Event: Velmora SN=%s, LCD SN=%s, EDID SN=%u, Stylus Model=%d, Stylus SN=%s, "
              "Pitch=%.1f, Timestamp=%.1f msec",
              hw.state == 1 ? "Connected" : "Disconnected", fieldText(hw.systemSerial).c_str(),
              fieldText(hw.lcdSerial).c_str(), edidSerial, hw.stylusModel, fieldText(hw.stylusSerial).c_str(),
              static_cast<double>(hw.pitch), hw.time * 1000.0);

    kivora::system::VelmoraConnectedEventRecord record{};
    record.state = hw.state;
    std::memcpy(record.stationSerial, hw.systemSerial, sizeof record.stationSerial);
    std::memcpy(record.lcdSerial, hw.lcdSerial, sizeof record.lcdSerial);
    // The last byte is overwritten because the received field may lack a terminator; a serial that
    // fills the field loses its last character.
    record.stationSerial[sizeof record.stationSerial - 1] = '\0';
    record.lcdSerial[sizeof record.lcdSerial - 1] = '\0';
    record.edidSerial = edidSerial;
    record.stylusModel = hw.stylusModel;
    std::memcpy(record.stylusSerial, hw.stylusSerial, sizeof record.stylusSerial);
    record.stylusSerial[sizeof record.stylusSerial - 1] = '\0';
    record.pitch = hw.pitch;
    record.time = hw.time;

    // The callbacks run on the calling thread with the listener lock held, so a slow listener
    // delays the processing of this message.
    kivora::RaiiCriticalSection lock(m_listenerLock.get());
    for (auto* listener : m_connectedListeners) {
        // The try block is inside the loop so that one throwing listener does not keep the event
        // from the others.
        try {
            listener->onVelmoraConnected(record);
        } catch (...) {
            KV_DEV_ERROR("Error trying to invoke VelmoraConnectedEvent callback");
        }
    }
    return true;
}

bool IpcMsgHandlerClient::processHardwareRemovalDetected(const IpcMessage& message)
{
    m_firstDisplaySerial.store(0);
    // With the flag cleared, the next getFirstDisplaySerialNumber searches again, so the 0 above
    // is not a lasting answer.
    m_firstDisplaySerialCached.store(false);
    const auto hw = payloadAs<HardwareInsertionRecord>(message);
    KV_STATUS("Velmora %s Event: Timestamp=%.1f msec", hw.state == 1 ? "Connected" : "Disconnected",
              hw.time * 1000.0);
    // Listeners get the same callback as for an insertion and must look at state; the serials,
    // model and pitch stay zero here.
    kivora::system::VelmoraConnectedEventRecord record{};
    record.state = hw.state;
    record.time = hw.time;
    kivora::RaiiCriticalSection lock(m_listenerLock.get());
    for (auto* listener : m_connectedListeners) {
        try {
            listener->onVelmoraConnected(record);
        } catch (...) {
            KV_DEV_ERROR("Error trying to invoke VelmoraConnectedEvent callback");
        }
    }
    return true;
}

bool IpcMsgHandlerClient::processTrackingReadyChangedEvent(const IpcMessage& message)
{
    // The payload already has the layout the listeners expect and is passed on unchanged.
    const auto ready = payloadAs<kivora::system::TrackingReadyChangedRecord>(message);
    KV_STATUS("Tracking Ready Changed Event: Velmora=%d, Stylus=%d, Tracking=%d, Version=%d, Timestamp=%.1f msec",
              ready.stationReady ? 1 : 0, ready.stylusReady ? 1 : 0, ready.trackingReady ? 1 : 0,
              ready.versionReady ? 1 : 0, ready.time * 1000.0);
    kivora::RaiiCriticalSection lock(m_listenerLock.get());
    for (auto* listener : m_readyListeners) {
        try {
            listener->onTrackingReadyChanged(ready);
        } catch (...) {
            KV_DEV_ERROR("Error trying to invoke Tracking Ready Changed callback");
        }
    }
    return true;
}

// ---- caches -------------------------------------------------------------

bool IpcMsgHandlerClient::getVersionCollection(VersionCollection& collection)
{
    if (m_versionCollectionCached.load()) {
        std::lock_guard lock(m_stateMutex);
        collection = m_versionCollection;
        return true;
    }
    auto message = std::make_unique<IpcMessage>();
    message->clear();
    message->messageId = C2S_GET_VERSION_COLLECTION;
    // No lock is held during the wait: processMessage takes m_stateMutex for some messages and
    // would be blocked before it could deliver the reply. On failure collection is left as it was.
    if (!sendIpcMessageWait(*message, kDefaultWaitMs))
        return false;
    std::memcpy(&collection, message->payload, sizeof collection);
    std::lock_guard lock(m_stateMutex);
    m_versionCollection = collection;
    m_versionCollectionCached.store(true);
    return true;
}

bool IpcMsgHandlerClient::getVelmoraState(uint8_t (&record)[kStationStateRecordSize], bool force)
{
    bool cached;
    {
        std::lock_guard lock(m_stateMutex);
        cached = m_velmoraStateCached;
    }
    // force skips a valid cache and asks the server; the answer then refreshes the cache.
    if (!cached || force) {
        auto message = std::make_unique<IpcMessage>();
        message->clear();
        message->messageId = C2S_GET_VELMORA_STATE;
        if (!sendIpcMessageWait(*message, kDefaultWaitMs)) {
            // A failed request gives the caller zeros rather than the older cached state, which
            // itself stays in place.
            std::memset(record, 0, sizeof record);
            return false;
        }
        std::memcpy(record, message->payload, sizeof record);
        std::lock_guard lock(m_stateMutex);
        std::memcpy(m_velmoraState, record, sizeof record);
        m_velmoraStateCached = true;
        return true;
    }
    std::lock_guard lock(m_stateMutex);
    std::memcpy(record, m_velmoraState, sizeof record);
    return true;
}

uint32_t IpcMsgHandlerClient::getFirstDisplaySerialNumber()
{
    if (!m_firstDisplaySerialCached.load()) {
        // Allocated on the heap because of its size: the adapter and monitor texts alone take 864
        // bytes a record, or 110592 for 128 records.
        auto info = std::make_unique<EdidDisplayInfo>();
        uint32_t serial = 0;
        for (int i = 0; i < info->getCount(); ++i) {
            const EdidMonitorRecord* record = info->getRecord(i);
            // The first marked display in enumeration order wins; 0 means that none was found.
            if (record && record->kivoraDisplay) {
                serial = record->serialNumber;
                break;
            }
        }
        // A search that found none is kept too: it enumerates the monitors
        // and reads the settings files, and the console asks on every tick.
        // A station's arrival, its removal and the connection's end search
        // again.
        m_firstDisplaySerial.store(serial);
        // Set after the serial, so a thread that sees the flag also reads the new value.
        m_firstDisplaySerialCached.store(true);
    }
    return m_firstDisplaySerial.load();
}

// ---- statistics ---------------------------------------------------------

double IpcMsgHandlerClient::getAverageSendTime()
{
    std::lock_guard lock(m_statisticsMutex);
    // Without samples the result is NaN, not 0, and callers must test for it with isnan. The
    // samples are scaled by 1000, so an average of 0.002 returns 2.
    return m_sendTimes.empty() ? std::nan("") : m_sendTimes.average() * 1000.0;
}

double IpcMsgHandlerClient::getAverageReceiveTime()
{
    std::lock_guard lock(m_statisticsMutex);
    return m_receiveTimes.empty() ? std::nan("") : m_receiveTimes.average() * 1000.0;
}

double IpcMsgHandlerClient::getAverageRoundTripTime()
{
    std::lock_guard lock(m_statisticsMutex);
    // This is not the sum of the other two averages, as it includes the time between the server's
    // receipt and its answer. Stamps of 0, 2, 5 and 6 give 2 for sending, 1 for receiving and 6
    // for the round trip.
    return m_roundTripTimes.empty() ? std::nan("") : m_roundTripTimes.average() * 1000.0;
}

}  // namespace mvr
