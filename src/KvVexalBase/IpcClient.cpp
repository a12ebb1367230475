/*
 * Sends framed messages over one TCP connection, from the posting thread when it can and from a
 * dispatcher thread when it can't. A post fills in the header, then tries the socket without
 * blocking; what the socket does not take becomes either the partial message or a queue entry, and
 * an event wakes the dispatcher. The connection lock guards the descriptor, the partial message
 * and the write times, while the queue mutex guards the queue alone. Where both are needed, the
 * connection lock is taken first, and new code must keep that order.
 */
#include "KvVexalBase/IpcClient.h"

#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/VexalThread.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace mvr {

using kivora::getPerformanceTimeMs;
namespace platform = kivora::platform;

namespace {

// A random identifier in the usual 8-4-4-4-12 text form.
std::string makeInstanceId()
{
    // Bytes 6 and 8 carry the fixed bits of a version 4 UUID, the other bits stay random: 0xAB in
    // byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF. The text needs 32 digits, 4 dashes and
    // the terminator, hence 37 characters.
    std::random_device random;
    uint8_t bytes[16];
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// A negative descriptor is ignored. The shutdown acts on the connection itself and not just on
// this descriptor, so a read blocked on a duplicate of it ends as well.
void closeFd(int fd)
{
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

} // namespace

in_addr_t mapServerNameToAddr(const std::string& host)
{
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1)
        return address.s_addr;
    const std::string name = host == "." ? std::string("localhost") : host;
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast of the result to sockaddr_in valid.
    // Only the first address found is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) {
        KV_DEV_WARN("!! unable to resolve server name : %s", host.c_str());
        return INADDR_NONE;
    }
    const in_addr_t result = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return result;
}

// The thread is started in the body, not in the initializer list, because the socket and partial
// message members are declared after m_dispatcher and must exist before the loop can touch them.
IpcClient::IpcClient(const Timing& timing) : m_timing(timing), m_instanceId(makeInstanceId())
{
    m_writeTimes.setCapacity(100);
    m_dispatcher = std::thread([this] { dispatcherLoop(); });
    setThreadName(m_dispatcher.native_handle(), (m_instanceId + "_IpcDispatcher").c_str());
}

// The join has to come before the close, as the dispatcher may still be writing to the descriptor.
// Messages still waiting in the queue are not flushed.
IpcClient::~IpcClient()
{
    m_stopEvent.set();
    if (m_dispatcher.joinable()) {
        // The dispatcher watches the stop event in every wait, so it ends;
        // it is waited for whatever it takes, never left running on a freed
        // object.
        const double start = getPerformanceTimeMs();
        m_dispatcher.join();
        const double took = getPerformanceTimeMs() - start;
        if (took > m_timing.stopWaitMs)
            KV_DEV_WARN("IpcDispatcherThreadProc took %0.3f seconds to stop", took / 1000.0);
    }
    closeConnection();
}

void IpcClient::setPayloadSize(IpcMessage& message)
{
    message.payloadSize = ipcPayloadSizeFor(message);
    // The clock counts milliseconds and the stamp is in seconds, so 2500 ms is stamped as 2.5.
    message.stampSendTime(0.001 * getPerformanceTimeMs());
}

bool IpcClient::ipcConnect(const std::string& mailboxName, std::string host)
{
    return ipcConnect(kivora::mailboxNameToPort(mailboxName), mailboxName, std::move(host));
}

bool IpcClient::ipcConnect(int port, const std::string& mailboxName, std::string host)
{
    return ipcConnectCore(port, mailboxName, host);
}

// The new socket is set up without the connection lock and replaces the old one only when it is
// connected. A failed attempt therefore leaves the previous connection in use, and posts are not
// held up during the wait.
bool IpcClient::ipcConnectCore(int port, const std::string&, const std::string& host)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        KV_DEV_ERROR("Failed to create data socket : [%d]", errno);
        return false;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = mapServerNameToAddr(host);
    if (remote.sin_addr.s_addr == INADDR_NONE) {
        KV_DEV_ERROR("Failed to resolve remote addr");
        closeFd(fd);
        return false;
    }

    bool connected = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        // A non-blocking connect reports its end by making the socket writable, whether it
        // succeeded or not. Result 0 is the index of the only item waited for; anything else means
        // that the connect did not finish in time or the wait failed.
        const int waitResult =
            platform::waitForAny({platform::WaitItem::writable(fd)}, m_timing.connectWaitMs);
        if (waitResult != 0) {
            KV_DEV_ERROR("connect() has failed : [%d], waitResult = %d", errno, waitResult);
        } else {
            // Being writable does not prove success, so the outcome is read from SO_ERROR, where 0
            // means connected.
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                KV_DEV_ERROR("Failed to enum network events");
            else if (error == 0)
                connected = true;
            else
                KV_DEV_ERROR("connect() error = [0x%08x]", static_cast<unsigned>(error));
        }
    } else {
        KV_DEV_ERROR("connect() has failed : [%d]", errno);
    }
    if (!connected) {
        closeFd(fd);
        return false;
    }

    // Small messages should leave at once instead of being held back to be merged with later ones.
    // The connection is still usable without this, so a failure is only logged.
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        KV_DEV_WARN("socket [%d] :: couldn't disable Nagle algorithm", fd);
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &remote.sin_addr, dotted, sizeof dotted);
    KV_DEV_STATUS("socket [%d] :: connected to remote %s # %d", fd, dotted, port);

    kivora::RaiiCriticalSection lock(&m_connectionLock);
    closeSocketLocked();
    m_sendFd = fd;
    m_socket = fd;
    m_remoteAddress = remote;
    return true;
}

bool IpcClient::ipcAttach(int socket, const std::string&, const std::string&)
{
    if (socket < 0) {
        KV_DEV_ERROR("Can't attach to invalid socket");
        return false;
    }
    // The duplicate shares its blocking mode with the caller's socket, so the mode is left alone
    // here; sendSome asks for non-blocking behaviour on each call instead.
    const int fd = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        KV_DEV_ERROR("Can't attach to invalid socket");
        return false;
    }
    kivora::RaiiCriticalSection lock(&m_connectionLock);
    closeSocketLocked();
    m_sendFd = fd;
    m_socket = socket;
    socklen_t length = sizeof m_remoteAddress;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&m_remoteAddress), &length);
    return true;
}

// Waits for the lock, so a batch being sent by the dispatcher is finished or given up before the
// socket goes away.
void IpcClient::closeConnection()
{
    kivora::RaiiCriticalSection lock(&m_connectionLock);
    KV_DEV_STATUS("socket [%d] :: closing", m_socket.load());
    closeSocketLocked();
}

// The caller holds the connection lock. Messages in m_queue are not touched; only the state tied
// to the old stream is reset. It does nothing harmful without a socket, so connect and attach call
// it unconditionally.
void IpcClient::closeSocketLocked()
{
    if (m_sendFd >= 0)
        closeFd(m_sendFd);
    m_sendFd = -1;
    m_socket = -1;
    // A message left half sent belongs to the closed stream.
    m_partial = Outgoing{};
    m_partialSent = 0;
    m_waitWritable = false;
}

bool IpcClient::isSocketAlive() const
{
    kivora::RaiiCriticalSection lock(const_cast<platform::CriticalSection*>(&m_connectionLock));
    if (m_sendFd < 0)
        return false;
    char byte;
    // Peeking leaves the byte for whoever receives on this connection. Unread data counts as
    // alive, even if the peer has closed after sending it.
    const ssize_t got = ::recv(m_sendFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0)
        return true;
    if (got == 0)
        return false; // the peer has closed
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

bool IpcClient::postMessage(IpcMessage& message)
{
    setPayloadSize(message);
    // Sent from the caller's record when it can go at once; copied only to
    // wait in the queue.
    Outgoing view;
    view.size = kIpcHeaderSize + message.payloadSize;
    view.borrowed = reinterpret_cast<const uint8_t*>(&message);
    // Jumping matters only if the message has to wait; one that can be sent at once takes the same
    // path as the others.
    const bool jump = message.messageId == C2S_REGISTER || message.messageId == S2C_PING;
    enqueue(std::move(view), jump);
    return true;
}

// Makes a message fit to outlive the post: one that already has its bytes passes through
// unchanged, a borrowed one is copied. A set data pointer is also the mark that m_partial is in
// use, so a borrowed message must not be stored there.
IpcClient::Outgoing IpcClient::owned(Outgoing&& message)
{
    if (message.data || !message.borrowed)
        return std::move(message);
    Outgoing copy;
    copy.size = message.size;
    copy.data.reset(new uint8_t[copy.size]);
    std::memcpy(copy.data.get(), message.borrowed, copy.size);
    return copy;
}

bool IpcClient::postMessage(IpcMessageBuffer&& imageMessage)
{
    if (!imageMessage)
        return true;
    IpcMessage& header = imageMessage.message();
    setPayloadSize(header);
    Outgoing owned;
    owned.size = kIpcHeaderSize + header.payloadSize;
    // Checked before the buffer is released, as the send would otherwise read past its end. The
    // oversized message is logged and dropped, and the result is still true.
    if (owned.size > imageMessage.size()) {
        KV_DEV_ERROR("image message of %zu bytes is larger than its buffer of %zu bytes", owned.size,
                     imageMessage.size());
        return true;
    }
    owned.data = imageMessage.release();
    enqueue(std::move(owned), false);
    return true;
}

void IpcClient::enqueue(Outgoing&& message, bool jumpQueue)
{
    bool sentNow = false;
    {
        // The lock is only tried. If the dispatcher is in the middle of a batch, the message goes
        // to the queue and the caller does not wait for that batch.
        kivora::RaiiCriticalSection connection(&m_connectionLock, true);
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // With nothing queued and the dispatcher idle, the message goes out
        // at once without blocking; what the socket does not take is left to
        // the dispatcher, in order.
        if (connection.held() && m_sendFd >= 0 && !m_partial.data && m_queue.empty()) {
            const double t0 = getPerformanceTimeMs();
            size_t sent = 0;
            const SendResult result = sendSome(message, sent);
            if (result == SendResult::Done) {
                recordWriteTime(message, t0);
                sentNow = true;
            } else if (result == SendResult::Failed) {
                return;
            } else if (sent > 0) {
                // If the socket takes 400 of 1000 bytes, all 1000 are kept with m_partialSent at
                // 400, and the dispatcher goes on from byte 400. A message of which nothing was
                // taken is queued whole instead.
                m_partial = owned(std::move(message));
                m_partialSent = sent;
                m_waitWritable = true;
            } else {
                m_queue.push_back(owned(std::move(message)));
            }
        } else if (jumpQueue) {
            // Goes ahead of the queued messages but not ahead of a partial one, which the
            // dispatcher puts in front of the batch later. Of two jumping messages that wait, the
            // later one is sent first.
            m_queue.push_front(owned(std::move(message)));
        } else {
            m_queue.push_back(owned(std::move(message)));
        }
    }
    if (sentNow) {
        // A post that found the connection busy meanwhile may have met a
        // dispatcher that could not take the lock: wake it again.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_queue.empty())
            return;
    }
    m_queueEvent.set();
}

// `sent` is both the starting point and the result, and it includes bytes written by earlier calls
// for the same message. WouldBlock therefore leaves it at the exact place to resume.
IpcClient::SendResult IpcClient::sendSome(const Outgoing& message, size_t& sent)
{
    while (sent < message.size) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error code; without it SIGPIPE
        // would by default end the process.
        const ssize_t n =
            ::send(m_sendFd, message.bytes() + sent, message.size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return SendResult::WouldBlock;
        KV_DEV_ERROR("socket [%d] :: send error = %d", m_socket.load(), n < 0 ? errno : 0);
        // Half a message must never be followed by another one: the stream
        // is ended instead, and the peer sees a closed connection.
        if (sent > 0)
            ::shutdown(m_sendFd, SHUT_RDWR);
        return SendResult::Failed;
    }
    return SendResult::Done;
}

// Called with the connection lock held, which protects m_writeTimes, and before the message is
// freed, since the log reads its header. The average stays 0.0 until 100 writes have been
// recorded.
void IpcClient::recordWriteTime(const Outgoing& message, double t0)
{
    const double took = getPerformanceTimeMs() - t0;
    m_writeTimes.push(took);
    if (took > 1000.0) {
        const IpcMessage& header = message.header();
        KV_DEV_STATUS(
            "Write IpcMessage took %0.3f seconds: MsgID=0x%08X, SdrID=%02d, Seq#=%06d, Payload=%08d",
            took / 1000.0, header.messageId, header.senderId, header.sequenceNumber, header.payloadSize);
    }
    if (m_writeTimes.size() >= 100)
        m_averageWriteTime = m_writeTimes.average();
}

void IpcClient::dispatcherLoop()
{
    try {
        for (;;) {
            int writable = -1;
            // The socket joins the wait only while a partial message is pending. An idle
            // connection is nearly always writable, so waiting on it every time would make the
            // loop spin.
            if (m_waitWritable.load()) {
                kivora::RaiiCriticalSection lock(&m_connectionLock, true);
                if (lock.held())
                    writable = m_sendFd;
            }
            int result;
            if (writable >= 0)
                result = platform::waitForAny(
                    {m_stopEvent.waitItem(), m_queueEvent.waitItem(), platform::WaitItem::writable(writable)},
                    platform::kInfinite);
            else
                result = platform::waitForAny({m_stopEvent.waitItem(), m_queueEvent.waitItem()},
                                              platform::kInfinite);
            if (result == 0)
                break;
            // A socket closed under a writable wait fails the wait; look again.
            if (result < 0 && writable < 0)
                break;
            dispatchMessageQueue();
        }
    } catch (const std::exception& e) {
        // An exception leaving the thread function would terminate the process, so it is logged
        // here and ends only the loop.
        KV_DEV_ERROR("IpcDispatcherThreadProc: Caught exception: %s", e.what());
    } catch (...) {
        KV_DEV_ERROR("IpcDispatcherThreadProc: Caught unknown exception");
    }
}

void IpcClient::dispatchMessageQueue()
{
    kivora::RaiiCriticalSection connection(&m_connectionLock, true);
    if (!connection.held())
        return; // a close is in progress; the queue stays for the next wake

    std::deque<Outgoing> batch;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // Taking the whole queue keeps the mutex free for posts during the sending. They cannot
        // overtake the batch, because the connection lock held here keeps them from writing
        // directly.
        batch.swap(m_queue);
    }
    size_t sent = 0;
    if (m_partial.data) {
        // The unfinished message must come first, even before one that jumped the queue, or its
        // remaining bytes would land inside another message. `sent` starts at its offset and is
        // reset to 0 for each later message.
        batch.push_front(std::move(m_partial));
        m_partial = Outgoing{};
        sent = m_partialSent;
        m_partialSent = 0;
    }
    m_waitWritable = false;

    while (!batch.empty()) {
        Outgoing& message = batch.front();
        const double t0 = getPerformanceTimeMs();
        // Returning here or below destroys the local batch, so what is left in it is dropped and
        // not put back in the queue.
        if (m_sendFd < 0) {
            KV_DEV_ERROR("postMessage() called on unconnected socket");
            return;
        }
        int wouldBlock = 0;
        for (;;) {
            const size_t before = sent;
            const SendResult result = sendSome(message, sent);
            if (result == SendResult::Done)
                break;
            if (result == SendResult::Failed)
                return;
            // Counts tries in a row without progress; any accepted byte sets it back to 1. With
            // the default limit of 100 there are 99 waits of up to 1 ms, so the batch is given up
            // after roughly a tenth of a second in which the socket took nothing.
            wouldBlock = sent > before ? 1 : wouldBlock + 1;
            if (wouldBlock < m_timing.wouldBlockLimit) {
                platform::waitForAny({m_stopEvent.waitItem(), platform::WaitItem::writable(m_sendFd)}, 1);
                if (m_stopEvent.isSignalled())
                    return;
                continue;
            }
            KV_DEV_ERROR("socket [%d] :: send error: %d WSAEWOULDBLOCK in a row", m_socket.load(),
                         m_timing.wouldBlockLimit);
            // The part already on the stream is finished first when the
            // socket drains; the rest of the batch is dropped.
            if (sent > 0) {
                m_partial = std::move(message);
                m_partialSent = sent;
                m_waitWritable = true;
            }
            return;
        }
        sent = 0;
        // Has to precede the pop, which frees the message that `message` refers to.
        recordWriteTime(message, t0);
        batch.pop_front();
    }
}

} // namespace mvr
