/*
 * Runs a real listener and message handler inside the test process and talks to them over loopback
 * TCP. The harness is the listener's event target: its own thread drains the queue, hands listener
 * events to the handler, and keeps the names of the others under a mutex for the test thread to
 * count. Test clients write a header plus payload per message and read replies against a deadline.
 * Registration is one request and one acknowledgement on top of that, and the doubles take the
 * place of stylus and tracking.
 */
#include "ClientTestSupport.h"

#include "Internal/Reporting/Logger.h"
#include "KvServerBase/VexalServerEvents.h"
#include "KvVexalBase/PeerUser.h"
#include "KvVexalBase/VexalEvents.h"
#include "TestSupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace clients {

// The parameter is a reference to an array, so sizeof gives the full block size rather than that
// of a pointer. The lock keeps a concurrent setPose from leaving a half-written record in the
// copy.
void StylusDouble::getPoseRecord(uint8_t (&record)[mvr::kPoseBlockSize])
{
    std::lock_guard lock(m_mutex);
    std::memcpy(record, &m_pose, sizeof record);
}

void StylusDouble::setPose(const mvr::StylusPoseRecord& record)
{
    std::lock_guard lock(m_mutex);
    m_pose = record;
}

void TrackingDouble::SetEnabled(bool on)
{
    enabled.push_back(on);
}

void TrackingDouble::GetCameraImager(bool stylusCamera, bool leftCamera, mvr::CameraImagerRecord& record)
{
    record = module[mvr::cameraPositionCode(stylusCamera, leftCamera)];
}

void TrackingDouble::SetCameraImager(bool stylusCamera, bool leftCamera,
                                     const mvr::CameraImagerRecord& record)
{
    const int code = mvr::cameraPositionCode(stylusCamera, leftCamera);
    // Logs the write as well as storing it, so a test can check the calls made while
    // GetCameraImager returns the new record for the same position.
    set.emplace_back(code, record);
    module[code] = record;
}

// Construction order matters: the handler takes the listener's raw pointer, and the loop thread
// uses m_handler, so both exist and tracking is set before the thread starts. The final wait is
// for the listener to report a port, which clients need before they connect.
Harness::Harness(Config config)
{
    mvr::IpcListener::Options options;
    options.acceptFilter = mvr::servedUserFilter("client listener");
    m_listener = std::make_unique<mvr::IpcListener>(mvr::kIpcServerMailbox, this, 1, options);
    mvr::IpcMsgHandlerServer::Options handlerOptions;
    handlerOptions.runMonitorThread = config.monitorThread;
    // At 25 characters this exceeds what the registration answer carries; tests expect the
    // 15-character "testhost-with-a" back.
    handlerOptions.computerName = "testhost-with-a-long-name";
    m_handler =
        std::make_unique<mvr::IpcMsgHandlerServer>(*this, nullptr, config.stylus ? &stylus : nullptr, &fenna,
                                                   nullptr, "channel", m_listener.get(), handlerOptions);
    if (config.tracking)
        m_handler->setTracking(&tracking);
    m_thread = std::thread([this] { loop(); });
    kvtest::waitFor([this] { return m_listener->getListenPortNum() >= 0; });
}

// The stop flag is set before the signal, so the woken loop sees it. The join comes before the
// handler is destroyed because the loop may still be inside processMessage, and the listener
// object outlives the handler that points to it.
Harness::~Harness()
{
    m_listener->quit();
    m_stop = true;
    getEventSignal().set();
    m_thread.join();
    m_handler.reset();
}

void Harness::loop()
{
    while (!m_stop.load()) {
        getEventSignal().wait(50);
        processEvents();
    }
}

// Listener events go to the handler and are not recorded, so countEvents sees only the rest. An
// event of unrecognised type is kept as "other", and settings with empty text become "xml()".
void Harness::onEvent(const mvr::VexalEvent& event)
{
    if (const auto* message = dynamic_cast<const mvr::IpcListenerEvent*>(&event)) {
        m_handler->processMessage(*message);
        return;
    }
    std::string name = "other";
    if (const auto* led = dynamic_cast<const mvr::BfinLedRequestEvent*>(&event))
        name = led->getValue() ? "led(1)" : "led(0)";
    else if (const auto* xml = dynamic_cast<const mvr::XmlSettingsEvent*>(&event))
        name = "xml(" + xml->getText() + ")";
    std::lock_guard lock(m_eventsMutex);
    m_events.push_back(name);
}

std::vector<std::string> Harness::events() const
{
    std::lock_guard lock(m_eventsMutex);
    return m_events;
}

// Counts only what the loop has already processed; an event still queued is missed, so tests
// usually wait for the count.
size_t Harness::countEvents(const std::string& name) const
{
    std::lock_guard lock(m_eventsMutex);
    return static_cast<size_t>(std::count(m_events.begin(), m_events.end(), name));
}

TestClient::TestClient(int port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        // The value -1 marks an unconnected client, which close() and next() check.
        m_fd = -1;
        return;
    }
    // Turns off Nagle's algorithm, so a small message is not held back until earlier data is
    // acknowledged.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TestClient::~TestClient()
{
    close();
}

void TestClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second close harmless: the destructor closes again after a test did, and the
    // descriptor number may by then belong to another socket.
    m_fd = -1;
}

// Overwrites payloadSize with the size computed for the message, then sends the struct's leading
// bytes as they lie in memory. The loop handles partial writes.
bool TestClient::send(mvr::IpcMessage& message)
{
    message.payloadSize = mvr::ipcPayloadSizeFor(message);
    const size_t size = mvr::kIpcHeaderSize + message.payloadSize;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&message);
    size_t sent = 0;
    while (sent < size) {
        // Without MSG_NOSIGNAL, writing to a connection the server closed would raise SIGPIPE and
        // end the test process.
        const ssize_t n = ::send(m_fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The caller owns the result. The id is set after clear() so that it is not wiped.
mvr::IpcMessage* newMessage(uint32_t id)
{
    auto* message = new mvr::IpcMessage;
    message->clear();
    message->messageId = id;
    return message;
}

bool TestClient::sendRegister(const std::string& name, uint32_t major, uint32_t minor, bool debugger,
                              const std::string& listenerName, uint32_t sequence)
{
    std::unique_ptr<mvr::IpcMessage> message(newMessage(mvr::C2S_REGISTER));
    message->sequenceNumber = sequence;
    message->c2sSendTime = 12.5;
    auto& record = *reinterpret_cast<mvr::RegisterRequestRecord*>(message->payload);
    std::snprintf(record.settingsPath, sizeof record.settingsPath, "%s", "");
    record.debuggerAttached = debugger ? 1 : 0;
    record.clientVersion.major = major;
    record.clientVersion.minor = minor;
    record.clientVersion.build = 7;
    record.clientVersion.revision = 9;
    std::snprintf(record.name, sizeof record.name, "%s", name.c_str());
    std::snprintf(record.listenerName, sizeof record.listenerName, "%s", listenerName.c_str());
    return send(*message);
}

// The size governs only the copy into the payload, which it must fit; send() works out how many
// bytes travel.
bool TestClient::sendSimple(uint32_t messageId, uint32_t senderId, const void* payload, size_t size,
                            uint32_t sequence)
{
    std::unique_ptr<mvr::IpcMessage> message(newMessage(messageId));
    message->senderId = senderId;
    message->sequenceNumber = sequence;
    if (payload)
        std::memcpy(message->payload, payload, size);
    return send(*message);
}

// One deadline covers the whole read: poll timeouts and interrupted calls loop back to recompute
// the time left. A size of zero succeeds at once, as for a message without payload.
bool TestClient::readExactly(void* into, size_t size, std::chrono::steady_clock::time_point deadline)
{
    auto* bytes = static_cast<uint8_t*>(into);
    size_t got = 0;
    while (got < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = ::recv(m_fd, bytes + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means an orderly close and a negative value an error such as a reset; both count as
        // closed by the peer.
        if (n <= 0) {
            m_peerClosed = true;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

std::unique_ptr<mvr::IpcMessage> TestClient::next(std::chrono::milliseconds limit)
{
    if (m_fd < 0)
        return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto message = std::make_unique<mvr::IpcMessage>();
    message->clear();
    if (!readExactly(message.get(), mvr::kIpcHeaderSize, deadline))
        return nullptr;
    // The size comes from the wire, so it is checked before the read that would otherwise run past
    // the payload array.
    if (message->payloadSize > mvr::kIpcMaxPayloadSize)
        return nullptr;
    if (!readExactly(message->payload, message->payloadSize, deadline))
        return nullptr;
    return message;
}

// Messages with other ids are discarded on the way, so a test must ask for replies in arrival
// order.
std::unique_ptr<mvr::IpcMessage> TestClient::nextWithId(uint32_t id, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto message = next(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!message)
            return nullptr;
        if (message->messageId == id)
            return message;
    }
    return nullptr;
}

// A close becomes visible only after the data queued before it, so pending messages are read and
// dropped.
bool TestClient::closedByServer(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_peerClosed && std::chrono::steady_clock::now() < deadline)
        next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                   std::chrono::steady_clock::now()));
    return m_peerClosed;
}

std::optional<mvr::RegisterAckRecord> registerClient(TestClient& client, const std::string& name,
                                                     uint32_t major, uint32_t minor, bool debugger)
{
    if (!client.sendRegister(name, major, minor, debugger))
        return std::nullopt;
    auto reply = client.nextWithId(mvr::S2C_REGISTER_ACK);
    if (!reply)
        return std::nullopt;
    mvr::RegisterAckRecord ack{};
    std::memcpy(&ack, reply->payload, sizeof ack);
    return ack;
}

} // namespace clients
