/*
 * Answers the messages of the server's clients and keeps the table that says who they are. A
 * received message enters through one of the processMessage overloads and ends in the one taking a
 * ClientConnection, which builds a zeroed reply, picks a handler by message id and then marks the
 * sender as alive. Registration creates the table record and the sender through which later
 * replies go, so it must come before other requests. Records leave by unregistering, by a closed
 * connection or by unanswered pings, all through deleteClientByIdx. The table and the send times
 * are shared under one recursive lock, which lets these methods call each other while holding it.
 */
#include "KvServerBase/Clients/IpcMsgHandlerServer.h"

#include "Internal/Reporting/Logger.h"
#include "KvServerBase/VexalServerEvents.h"
#include "KvVexalBase/IpcListener.h"
#include "KvVexalBase/VersionCollection.h"
#include "KvVexalBase/VexalEvents.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace mvr {

namespace {

// A fixed text field that may lack its terminating zero.
std::string fieldText(const char* field, size_t size)
{
    // A field filled to its last byte yields all its characters; the length search stops at size
    // and does not run into the next field.
    return std::string(field, ::strnlen(field, size));
}

// N is deduced from the array, so a plain pointer does not compile here. Longer text is cut and
// still terminated: a 16-byte field keeps the first 15 characters.
template <size_t N> void copyText(char (&field)[N], const std::string& text)
{
    std::snprintf(field, N, "%s", text.c_str());
}

std::string hostName()
{
    char host[256] = {};
    // One byte is held back from the zeroed buffer, so a name that fills the rest is still
    // terminated. Failure gives an empty string.
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

std::string executablePath()
{
    char path[PATH_MAX] = {};
    // readlink writes no terminating zero, so the string is built from the returned length. An
    // error (-1) gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Views the payload in place without copying, so the reference is good only as long as the
// message. A record type larger than the payload fails to compile.
template <typename Record> const Record& payloadAs(const IpcMessage& message)
{
    static_assert(sizeof(Record) <= kIpcMaxPayloadSize);
    return *reinterpret_cast<const Record*>(message.payload);
}

} // namespace

// The base class is initialised first, so options.thread is read before options is moved into
// m_options. The monitor thread is created last, when the stores, defaults and handlers are in
// place.
IpcMsgHandlerServer::IpcMsgHandlerServer(VexalEventHandler& server, ServerBoardMessenger* boardMessenger,
                                         ServerStylusState* stylus, ServerFennaState* fenna,
                                         const unsigned char* boardLinkUp, std::string imageChannelName,
                                         IpcListener* listener, Options options)
    : VexalThread(options.thread), m_server(server), m_boardMessenger(boardMessenger), m_fenna(fenna),
      m_boardLinkUp(boardLinkUp), m_imageChannelName(std::move(imageChannelName)), m_listener(listener),
      m_options(std::move(options)), m_frameMarkers(std::make_unique<TrackableRecord>()),
      m_blobs(std::make_unique<TrackingBlobsRecord>()), m_moveMessage(std::make_unique<IpcMessage>())
{
    m_moveMessage->clear();
    m_stylusStates[0] = stylus;
    // Each target starts with a zeroed entry under key 0, the default key of storedPose and
    // storedTrackable.
    for (auto& target : m_poseStore)
        target[0] = PoseEntry{};
    m_sendTimes.setCapacity(100);
    setDefaults();
    m_workOnTimeout = true;
    m_waitTimeoutMs = m_periodMs.load();
    m_versions = std::make_unique<VersionCollection>();
    // The register reply carries the program's own version entry, whose file
    // CRC reads the whole executable: done here, so the first registration is
    // answered within the client's one-second wait.
    (void)ownProgramVersionEntry();
    installRequestHandlers();
    if (m_options.runMonitorThread)
        create("thread_monitorMoveEvent");
}

// The workers are waited for before the lock is taken: the manufacturing-data worker writes the
// serial texts under that lock, and waiting while holding it could block forever.
IpcMsgHandlerServer::~IpcMsgHandlerServer()
{
    quit();
    closeBundleLink();
    waitForWorkers();
    std::lock_guard lock(m_lock);
    m_clients.clear();
}

void ServerMessageHandler::processMessage(const IpcListenerEvent& event)
{
    processMessage(event.getMessage(), event.getMessageLength(), event.getSocket());
}

// Passes the connection id along with the socket; registration and the close notice cannot find
// their connection without it.
void IpcMsgHandlerServer::processMessage(const IpcListenerEvent& event)
{
    processMessage(event.getMessage(), ClientConnection{event.getSocket(), event.getConnectionId()});
}

// Id 0 stands for no connection. attachSender and getClientIdxFromConnection both refuse it, so no
// client can register or be closed this way, while requests found by sender id work as usual.
void IpcMsgHandlerServer::processMessage(const IpcMessage& message, size_t, int socket)
{
    processMessage(message, ClientConnection{socket, 0});
}

// A second handler for the same id replaces the first. Ids that processMessage deals with itself,
// such as the ping and threshold requests, do not reach a handler set here.
void IpcMsgHandlerServer::setRequestHandler(uint32_t messageId, RequestHandler handler)
{
    std::lock_guard lock(m_lock);
    m_requestHandlers[messageId] = std::move(handler);
}

// ---- dispatch ----

bool IpcMsgHandlerServer::processMessage(const IpcMessage& message, const ClientConnection& from)
{
    // Held until the handler has returned, so an index or reference into the client table stays
    // good for the whole request unless the handler itself changes the table.
    std::lock_guard lock(m_lock);
    const uint32_t id = message.messageId;
    // IPC_CONNECTION_CLOSED lies above the server-to-client ids, so the listener's close notice
    // passes this check and is handled below.
    if (id >= S2C_ID_BASE && id < IPC_CONNECTION_CLOSED) {
        KV_DEV_ERROR("Got Server-to-Client Message when expecting Client-To-Server: Found Id=0x%08X.", id);
        return false;
    }

    auto reply = std::make_unique<IpcMessage>(); // value-initialised: all zero
    // Copied before the dispatch, so handlers need not set these three fields. They do have to set
    // messageId, which is still zero.
    reply->sequenceNumber = message.sequenceNumber;
    reply->c2sSendTime = message.c2sSendTime;
    reply->c2sReceiveTime = message.c2sReceiveTime;

    // These three return before the ping count is reset: a registering sender may have no id yet,
    // and the other two remove the record that the reset would look for.
    if (id == C2S_REGISTER)
        return processRegister(message, *reply, from);
    if (id == C2S_UNREGISTER)
        return processUnRegister(message);
    if (id == IPC_CONNECTION_CLOSED)
        return processConnectionClosed(from);

    // The request table runs up to C2S_GET_VERIFICATION_DATA with gaps at 50 and 51. An id outside
    // it gets no reply and does not count as a sign of life.
    const bool known = id <= C2S_GET_VERIFICATION_DATA && id != 50 && id != 51;
    if (!known) {
        KV_DEV_ERROR("Encountered illegal messageId=0x%08X.", id);
        return false;
    }
    switch (id) {
    case C2S_PING_REPLY:
        break; // only keeps the client alive (below)
    case C2S_GET_PING_ENABLE:
    case C2S_SET_PING_ENABLE:
        processPingEnable(message, *reply);
        break;
    case C2S_SET_DISPLAY_GAMMA:
    case C2S_SET_DISPLAY_OVERDRIVE:
        processDisplayPreset(message);
        break;
    case C2S_GET_MOVE_EVENT_THRESHOLD:
    case C2S_SET_MOVE_EVENT_THRESHOLD:
        processMoveEventThreshold(message, *reply);
        break;
    case C2S_GET_SLIDER_MOVE_THRESHOLD:
    case C2S_SET_SLIDER_MOVE_THRESHOLD:
        processSliderMoveEventThreshold(message, *reply);
        break;
    default: {
        // A known id with no handler installed is passed over without a reply or a log entry.
        auto handler = m_requestHandlers.find(id);
        if (handler != m_requestHandlers.end())
            handler->second(*this, message, *reply);
        break;
    }
    }
    // The handlers' own results are dropped: true means only that the sender is registered. Any
    // request that gets this far restarts its ping count.
    return resetMissedPings(message.senderId);
}

bool IpcMsgHandlerServer::processDisplayPreset(const IpcMessage& request)
{
    // The index is not used afterwards; the lookup only makes sure that the sender is registered.
    size_t index = 0;
    if (!getClientIdxFromSenderId(request.senderId, index) || !m_boardMessenger)
        return false;
    int32_t preset = 0;
    std::memcpy(&preset, request.payload, sizeof preset);
    if (request.messageId == C2S_SET_DISPLAY_GAMMA)
        m_boardMessenger->setDisplayGamma(preset);
    else
        m_boardMessenger->setDisplayOverdrive(preset);
    return true;
}

// ---- client table ----

int IpcMsgHandlerServer::clientCount() const
{
    // Refused clients are counted too, since they keep a record with id -1 until it is removed.
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_clients.size());
}

std::vector<std::string> IpcMsgHandlerServer::clientNames() const
{
    std::lock_guard lock(m_lock);
    std::vector<std::string> names;
    for (const ClientRecord& client : m_clients)
        names.push_back(client.name);
    return names;
}

std::vector<int32_t> IpcMsgHandlerServer::clientIds() const
{
    std::lock_guard lock(m_lock);
    std::vector<int32_t> ids;
    for (const ClientRecord& client : m_clients)
        ids.push_back(client.id);
    return ids;
}

// The index is written only on success and holds only while the lock is held, because a removal
// shifts the records behind it.
bool IpcMsgHandlerServer::getClientIdxFromSenderId(uint32_t senderId, size_t& index)
{
    std::lock_guard lock(m_lock);
    // A refused record's id (-1) names nobody.
    for (size_t i = 0; i < m_clients.size(); ++i) {
        // The sign is tested before the cast: -1 would become 0xFFFFFFFF and match a sender that
        // sends this value.
        if (m_clients[i].id > 0 && static_cast<uint32_t>(m_clients[i].id) == senderId) {
            index = i;
            return true;
        }
    }
    KV_DEV_ERROR("Illegal senderId=%ld.", static_cast<long>(static_cast<int32_t>(senderId)));
    return false;
}

bool IpcMsgHandlerServer::getClientIdxFromConnection(uint64_t connectionId, size_t& index) const
{
    std::lock_guard lock(m_lock);
    // 0 is the default id of a ClientConnection, so it must not match a record.
    if (connectionId == 0)
        return false;
    for (size_t i = 0; i < m_clients.size(); ++i) {
        if (m_clients[i].connection.id == connectionId) {
            index = i;
            return true;
        }
    }
    return false;
}

// The callback runs under the lock and must not keep the reference: adding or removing a client
// can move the records.
bool IpcMsgHandlerServer::withClient(uint32_t senderId, const std::function<void(ClientRecord&)>& use)
{
    std::lock_guard lock(m_lock);
    size_t index = 0;
    if (!getClientIdxFromSenderId(senderId, index))
        return false;
    use(m_clients[index]);
    return true;
}

bool IpcMsgHandlerServer::resetMissedPings(uint32_t senderId)
{
    std::lock_guard lock(m_lock);
    size_t index = 0;
    if (!getClientIdxFromSenderId(senderId, index))
        return false;
    m_clients[index].missedPings = 0;
    return true;
}

std::unique_ptr<IpcClient> IpcMsgHandlerServer::attachSender(const ClientConnection& from,
                                                             const std::string& name, const std::string& host)
{
    // The connection is taken from the listener by its id: a closed
    // connection's socket number may already belong to another peer.
    const int fd = (m_listener && from.id != 0) ? m_listener->duplicateConnection(from.id) : -1;
    if (fd < 0)
        return nullptr;
    auto sender = std::make_unique<IpcClient>(m_options.sender);
    // The result is kept in a variable so that the duplicated descriptor is closed on failure as
    // well as on success.
    const bool attached = sender->ipcAttach(fd, name, host);
    ::close(fd); // the sender keeps its own descriptor
    if (!attached)
        return nullptr;
    return sender;
}

// A client is known by its name. The answer goes out through the client's own sender, so a failure
// before one is attached returns false with no reply. A version mismatch does get a reply, with id
// -1 and a refusal text.
bool IpcMsgHandlerServer::processRegister(const IpcMessage& request, IpcMessage& reply,
                                          const ClientConnection& from)
{
    const auto& record = payloadAs<RegisterRequestRecord>(request);
    const std::string name = fieldText(record.name, sizeof record.name);
    const std::string listenerName = fieldText(record.listenerName, sizeof record.listenerName);
    // The host is the text in front of the marker. A marker at position 0 would leave an empty
    // host and is refused like a missing one.
    const size_t marker = listenerName.find(kIpcListenerMarker);
    if (marker == std::string::npos || marker == 0) {
        KV_DEV_ERROR("!! unable to determine remote addr from name : %s", listenerName.c_str());
        return false;
    }
    const std::string host = listenerName.substr(0, marker);

    reply.messageId = S2C_REGISTER_ACK;
    auto& ack = *reinterpret_cast<RegisterAckRecord*>(reply.payload);
    // Stays -1, the mark of a refusal, unless an existing record or a matching version supplies an
    // id.
    ack.clientId = -1;
    const std::string computer = m_options.computerName.empty() ? hostName() : m_options.computerName;
    copyText(ack.serverComputerName, computer.substr(0, 15));
    // The whole entry is copied first and its four version numbers are then overwritten with the
    // IPC version; the other order would lose them.
    ack.serverVersion = ownProgramVersionEntry();
    ack.serverVersion.major = kIpcVersionMajor;
    ack.serverVersion.minor = kIpcVersionMinor;
    ack.serverVersion.build = kIpcVersionBuild;
    ack.serverVersion.revision = kIpcVersionRevision;
    ack.imageListener = 1;
    copyText(ack.shortExePath, executablePath());

    // A client halted in a debugger cannot answer pings, so its pings are switched off and it is
    // not dropped for silence.
    const bool debugger = record.debuggerAttached != 0;
    ClientRecord* client = nullptr;
    for (ClientRecord& existing : m_clients) {
        if (existing.name == name) {
            client = &existing;
            break;
        }
    }
    if (client) {
        KV_DEV_STATUS("Re-using existing client with name: %s", name.c_str());
        if (client->connection.id != from.id) {
            // The client came back on a new connection: replies and events
            // go there, and the old connection's end no longer removes it.
            std::unique_ptr<IpcClient> sender = attachSender(from, name, host);
            // The old sender and connection are replaced only after the new one is attached, so a
            // failure here leaves the existing record as it was.
            if (!sender) {
                KV_DEV_ERROR("Could not connect to client \\\\%s\\%s.", listenerName.c_str(), name.c_str());
                return false;
            }
            if (m_listener && client->connection.id != 0)
                m_listener->removeConnection(client->connection.id, true);
            client->sender = std::move(sender);
            client->connection = from;
        }
        ack.clientId = client->id;
        client->missedPings = 0;
        client->pingEnabled = !debugger;
        client->logFilePath = fieldText(record.logFilePath, sizeof record.logFilePath);
        client->logName = fieldText(record.logName, sizeof record.logName);
    } else {
        std::unique_ptr<IpcClient> sender = attachSender(from, name, host);
        if (!sender) {
            KV_DEV_ERROR("Could not connect to client \\\\%s\\%s.", listenerName.c_str(), name.c_str());
            return false;
        }
        const uint32_t major = record.clientVersion.major;
        const uint32_t minor = record.clientVersion.minor;
        // Build and revision may differ: 2.1.7 and 2.1.9 would match, 2.1 and 2.2 would not.
        if (major == kIpcVersionMajor && minor == kIpcVersionMinor) {
            // Ids start at 1 and are not handed out again after a removal, so an id kept by a
            // handler cannot come to mean another client. A refusal uses up no number.
            ack.clientId = m_nextClientId++;
        } else {
            KV_ERROR("Version Mismatch from Client[\\\\%s\\%s]! Server(%d.%d) != Client(%d.%d)",
                     listenerName.c_str(), name.c_str(), static_cast<int>(kIpcVersionMajor),
                     static_cast<int>(kIpcVersionMinor), static_cast<int>(major), static_cast<int>(minor));
            std::snprintf(ack.refusalText, sizeof ack.refusalText, "Version: S(%d.%d)!=C(%d.%d)",
                          static_cast<int>(kIpcVersionMajor), static_cast<int>(kIpcVersionMinor),
                          static_cast<int>(major), static_cast<int>(minor));
        }
        // A refused client gets a record as well; it owns the sender that carries the refusal.
        ClientRecord added;
        added.id = ack.clientId;
        added.name = name;
        added.listenerName = listenerName;
        added.logFilePath = fieldText(record.logFilePath, sizeof record.logFilePath);
        added.logName = fieldText(record.logName, sizeof record.logName);
        added.sender = std::move(sender);
        added.connection = from;
        added.missedPings = 0;
        added.sessionId = m_options.consoleSession ? m_options.consoleSession() : 0;
        // A refused record is pinged even under a debugger. Its id matches no sender, so its count
        // is never reset and pingAllClients removes it in its third round at the latest.
        added.pingEnabled = added.id == -1 || !debugger;
        added.leftRightListener = 0;
        m_clients.push_back(std::move(added));
        // Taken after push_back, which may move the whole table and has emptied the local record.
        client = &m_clients.back();
        KV_STATUS("Added client \\\\%s\\%s (id %d) with version %d.%d.%d.%d", listenerName.c_str(),
                  name.c_str(), client->id, static_cast<int>(major), static_cast<int>(minor),
                  static_cast<int>(record.clientVersion.build),
                  static_cast<int>(record.clientVersion.revision));
    }

    IpcClient* sender = client->sender.get();
    // The test is on the table size, so it also holds when the only client registers again.
    if (m_clients.size() == 1)
        firstClientArrived();
    m_server.postEvent(XmlSettingsEvent(fieldText(record.settingsPath, sizeof record.settingsPath)));
    return sendToClient(sender, reply);
}

// The counterpart of the empty-table branch in deleteClientByIdx, which posts the LED request with
// false and calls displayPower(0).
void IpcMsgHandlerServer::firstClientArrived()
{
    m_server.postEvent(BfinLedRequestEvent(true));
    displayPower(1);
}

bool IpcMsgHandlerServer::processUnRegister(const IpcMessage& request)
{
    size_t index = 0;
    if (!getClientIdxFromSenderId(request.senderId, index))
        return false;
    // Logged before the removal, after which this index names the next record or none.
    KV_STATUS("Client(%d) requesting UnRegister.", m_clients[index].id);
    deleteClientByIdx(index);
    return true;
}

bool IpcMsgHandlerServer::processConnectionClosed(const ClientConnection& from)
{
    // The connection is the one the listener's notice names by id; the
    // payload's socket number is not trusted.
    size_t index = 0;
    // Finds nothing when the client has already unregistered or moved to a new connection; the
    // late notice is then only logged.
    if (!getClientIdxFromConnection(from.id, index)) {
        KV_DEV_ERROR("ipcID [%d] doesn't map to client idx", from.socket);
        return false;
    }
    deleteClientByIdx(index);
    return true;
}

size_t IpcMsgHandlerServer::deleteClientByIdx(size_t index)
{
    std::lock_guard lock(m_lock);
    if (index >= m_clients.size()) {
        KV_DEV_ERROR("Attempted to remove invalid client index.");
        return index;
    }
    // This reference ends with the erase below, so the connection, the sender and the log line are
    // dealt with first.
    ClientRecord& client = m_clients[index];
    if (m_listener && client.connection.id != 0)
        m_listener->removeConnection(client.connection.id, true);
    client.sender.reset();
    KV_STATUS("Removing client \\\\%s\\%s (id %d)", client.listenerName.c_str(), client.name.c_str(),
              client.id);
    m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(index));
    // Runs only when the last record goes, whichever way it was removed.
    if (m_clients.empty()) {
        m_server.postEvent(BfinLedRequestEvent(false));
        displayPower(0);
    }
    return index == 0 ? 0 : index - 1;
}

// Removing from the end shifts no records. The last removal switches off the LED and display; an
// empty table does nothing.
void IpcMsgHandlerServer::deleteAllClients()
{
    std::lock_guard lock(m_lock);
    while (!m_clients.empty())
        deleteClientByIdx(m_clients.size() - 1);
}

void IpcMsgHandlerServer::pingAllClients()
{
    std::lock_guard lock(m_lock);
    // The index advances only past a record that stays, so a removal does not skip the one that
    // follows.
    for (size_t i = 0; i < m_clients.size();) {
        ClientRecord& client = m_clients[i];
        if (!client.pingEnabled) {
            ++i;
            continue;
        }
        // Holds the count before the increment. A silent client starting at 0 is pinged with 0 and
        // 1 and removed when 2 is read, in the third round; a known request in between starts it
        // again at 0.
        const int32_t missed = client.missedPings++;
        if (missed == 2) {
            KV_DEV_WARN("Client %s (id %d) ping failure.", client.name.c_str(), client.id);
            // The record that moves into this place is pinged next.
            deleteClientByIdx(i);
            continue;
        }
        auto ping = std::make_unique<IpcMessage>();
        ping->clear();
        ping->messageId = S2C_PING;
        // A failed post does not remove the client at once, but its missed ping is already
        // counted.
        if (!sendToClient(client.sender.get(), *ping))
            KV_DEV_WARN("Could not send ping message to client %s (id %d)", client.name.c_str(), client.id);
        ++i;
    }
}

bool IpcMsgHandlerServer::processPingEnable(const IpcMessage& request, IpcMessage& reply)
{
    size_t index = 0;
    bool found = false;
    for (size_t i = 0; i < m_clients.size(); ++i) {
        if (m_clients[i].id > 0 && static_cast<uint32_t>(m_clients[i].id) == request.senderId) {
            index = i;
            found = true;
            break;
        }
    }
    if (!found) {
        KV_DEV_ERROR("Could not find client with senderId=%d.", static_cast<int32_t>(request.senderId));
        return false;
    }
    ClientRecord& client = m_clients[index];
    // The get request is answered with a 32-bit 1 or 0 at the start of the payload; the set
    // request gets no reply.
    if (request.messageId == C2S_GET_PING_ENABLE) {
        reply.messageId = S2C_PING_ENABLE_STATE;
        const int32_t state = client.pingEnabled ? 1 : 0;
        std::memcpy(reply.payload, &state, sizeof state);
        return sendToClient(client.sender.get(), reply);
    }
    int32_t value = 0;
    std::memcpy(&value, request.payload, sizeof value);
    // Any nonzero value switches pings on. The old count does not matter, as processMessage resets
    // it after this call.
    client.pingEnabled = value != 0;
    KV_DEV_STATUS("%s pings for %s (id %d).", client.pingEnabled ? "Enabled" : "Disabled",
                  client.name.c_str(), client.id);
    return true;
}

// ---- sending ----

bool IpcMsgHandlerServer::sendToClient(IpcClient* sender, IpcMessage& message)
{
    if (!sender)
        return false;
    const double start = kivora::getPerformanceTimeMs();
    const bool posted = sender->postMessage(message);
    const double elapsed = kivora::getPerformanceTimeMs() - start;
    // Failed posts enter the average too. It is also stored in an atomic, so averageSendTimeMs can
    // read it without the lock.
    std::lock_guard lock(m_lock);
    m_sendTimes.push(elapsed);
    m_averageSendTime.store(m_sendTimes.average());
    return posted;
}

// The record is looked up at the time of the reply, so a client that has come back on a new
// connection is answered there.
bool IpcMsgHandlerServer::replyToSender(uint32_t senderId, IpcMessage& reply)
{
    std::lock_guard lock(m_lock);
    size_t index = 0;
    if (!getClientIdxFromSenderId(senderId, index))
        return false;
    return sendToClient(m_clients[index].sender.get(), reply);
}

bool IpcMsgHandlerServer::sendToClientId(int32_t clientId, IpcMessage& message)
{
    std::lock_guard lock(m_lock);
    // Ids start at 1. Without this check, -1 would match the first refused record, since the
    // comparison below is signed.
    if (clientId <= 0)
        return false;
    for (ClientRecord& client : m_clients)
        if (client.id == clientId)
            return sendToClient(client.sender.get(), message);
    return false;
}

void IpcMsgHandlerServer::storeProcessArguments(const std::vector<std::string>& arguments)
{
    std::lock_guard lock(m_lock);
    // Starts from an empty record, so a shorter list leaves no texts of an earlier one behind.
    m_processRecord = ServerProcessRecord{};
    // The count is the full number given, while at most 25 texts are stored: 30 arguments give a
    // count of 30 and 25 texts.
    m_processRecord.argumentCount = static_cast<int32_t>(arguments.size());
    for (size_t i = 0; i < arguments.size() && i < 25; ++i)
        copyText(m_processRecord.arguments[i], arguments[i]);
}

void IpcMsgHandlerServer::setSerialNumbers(const SerialNumberRecord& system, const SerialNumberRecord& lcd,
                                           const SerialNumberRecord& stylus)
{
    std::lock_guard lock(m_lock);
    m_systemSerial = system;
    m_lcdSerial = lcd;
    m_stylusSerial = stylus;
}

std::string IpcMsgHandlerServer::formatStylusSerial() const
{
    std::lock_guard lock(m_lock);
    const SerialNumberRecord fromStylus = stylusSerialRecord();
    // An empty text from the stylus record falls back to the serial given to setSerialNumbers.
    // Both choices outlive the reference, so nothing is copied.
    const SerialNumberRecord& record = fromStylus.text[0] ? fromStylus : m_stylusSerial;
    return fieldText(record.text, sizeof record.text);
}

} // namespace mvr
