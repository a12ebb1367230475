#include "KvVexalBase/IpcListener.h"

#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/CameraImagePacket.h"
#include "KvVexalBase/IpcReassembly.h"
#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/VexalEvents.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mvr {

using kivora::getPerformanceTimeMs;
namespace platform = kivora::platform;

namespace {

constexpr int kServerPort = 50010;
constexpr int kImageListenerBacklog = 4;
// Bytes one read of a connection may take ahead of the message being cut.
constexpr size_t kReadAheadSize = 65536;

std::string dotted(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

} // namespace

void ReceiveStop::request()
{
    m_requested.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RD);
}

void ReceiveStop::closeDescriptor()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

IpcListener::IpcListener(const std::string& name, VexalEventHandler* owner, int listen, Options options)
    : VexalThread(options.thread), m_options(std::move(options)), m_listen(listen), m_name(name),
      m_owner(owner)
{
    create("IpcListener");
}

IpcListener::~IpcListener()
{
    quit();
}

void IpcListener::closeListenSocketLocked()
{
    if (m_listenFd >= 0) {
        KV_DEV_STATUS("socket [%d] :: closing listening socket", m_listenFd);
        ::shutdown(m_listenFd, SHUT_RDWR);
        ::close(m_listenFd);
        m_listenFd = -1;
    }
}

void IpcListener::quit()
{
    // The quit event first: the accept thread and every receive thread
    // watch it, so none of them starts anything new from here on.
    m_quitEvent.set();
    {
        std::lock_guard<std::timed_mutex> lock(m_listenMutex);
        closeListenSocketLocked();
    }
    removeAllClientDataSock();
    VexalThread::quit();

    std::list<std::unique_ptr<Receiver>> receivers;
    {
        std::lock_guard<std::mutex> lock(m_receiversMutex);
        m_stopping = true;
        receivers.swap(m_receivers);
    }
    // Threads whose entry could not be signalled above (a busy list) still
    // see the quit event; ending their read lets them look at it.
    for (auto& receiver : receivers)
        receiver->args.stop->request();
    for (auto& receiver : receivers)
        if (receiver->thread.joinable())
            receiver->thread.join();
    std::lock_guard<std::mutex> lock(m_receiversMutex);
    m_stopping = false;
}

int IpcListener::getListenPortNum()
{
    std::unique_lock<std::timed_mutex> lock(m_listenMutex, std::chrono::milliseconds(100));
    if (!lock.owns_lock()) {
        KV_DEV_ERROR("Failed to acquire listen sock mutex");
        return -1;
    }
    if (m_listenFd < 0)
        return -1;
    return ntohs(m_listenAddress.sin_port);
}

std::optional<platform::WaitItem> IpcListener::threadSetup(uint64_t)
{
    std::lock_guard<std::timed_mutex> lock(m_listenMutex);
    if (!m_listen) {
        KV_DEV_STATUS("skip listening socket creation");
        m_listenAddress = sockaddr_in{};
        m_acceptEvent.reset();
        return m_acceptEvent.waitItem();
    }

    int port = kivora::mailboxNameToPort(m_name);
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
        if (fd < 0) {
            KV_DEV_ERROR("Failed to create listening socket : [%d].", errno);
            return std::nullopt;
        }
        // A restarted server must not wait out the old connections' TIME_WAIT.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        // A viewer's image listener (from 60050) takes one connection per
        // camera, made one after the other: room for all four, as a
        // connect to a full queue waits a second for its retry here.
        const int backlog = port == kServerPort ? 64 : port >= kImageListenerFirstPort ? kImageListenerBacklog : 1;

        int failed = 0;
        const char* failedStep = nullptr;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            failed = errno;
            failedStep = "bind";
        } else if (::listen(fd, backlog) != 0) {
            failed = errno;
            failedStep = "listen";
        }
        if (!failedStep) {
            m_listenFd = fd;
            m_listenAddress = address;
            KV_DEV_STATUS("socket [%d] :: listening on port # %d, backlog = %d", fd, port, backlog);
            return platform::WaitItem::readable(fd);
        }
        ::close(fd);
        // Two sockets may both bind a reused address; only one then listens,
        // so a taken port shows either at bind or at listen.
        if (failed == EADDRINUSE) {
            KV_DEV_ERROR("bind() failed - addr in use, portNum = %d", port);
            if (port == kServerPort) {
                KV_DEV_ERROR("bind() failed - sleep for a sec, and try again");
                if (m_quitEvent.wait(m_options.bindRetryMs))
                    return std::nullopt;
                continue;
            }
            if (++port > 65535)
                return std::nullopt;
            continue;
        }
        if (std::strcmp(failedStep, "bind") == 0)
            KV_DEV_ERROR("Failed to bind listening socket : [%d].", failed);
        else
            KV_DEV_ERROR("Failed to listen on socket : [%d].", failed);
        return std::nullopt;
    }
}

int IpcListener::threadWorker()
{
    if (!m_listen) {
        KV_DEV_ERROR("spurious IpcListener thread worker event?!");
        return 0;
    }
    std::unique_lock<std::timed_mutex> lock(m_listenMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return 0; // quit is closing the listening socket
    for (;;) {
        if (m_quitEvent.isSignalled() || m_listenFd < 0)
            return 0;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                KV_DEV_ERROR("!! accept() error = %d", errno);
            return 0;
        }
        const std::string address = dotted(peer);
        const int peerPort = ntohs(peer.sin_port);
        KV_DEV_STATUS("socket [%d] :: connection accepted from %s # %d", fd, address.c_str(), peerPort);
        if (m_options.acceptFilter && !m_options.acceptFilter(fd, peer)) {
            KV_DEV_WARN("socket [%d] :: connection from %s # %d refused", fd, address.c_str(), peerPort);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            continue;
        }
        if (!startReceiver(fd, fd, peer, "worker")) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            return 0;
        }
    }
}

bool IpcListener::ipcAttach(int socket)
{
    if (socket < 0) {
        KV_DEV_ERROR("IpcListener can't attach to invalid socket");
        return false;
    }
    const int fd = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        KV_DEV_ERROR("socket [%d] :: attach failed to create data socket proc args", socket);
        return false;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    if (!startReceiver(socket, fd, local, "attach")) {
        ::close(fd);
        return false;
    }
    return true;
}

bool IpcListener::startReceiver(int socket, int fd, const sockaddr_in& address, const char* origin)
{
    reapFinishedReceivers();

    auto receiver = std::make_unique<Receiver>();
    receiver->args.listener = this;
    receiver->args.socket = socket;
    receiver->args.fd = fd;
    receiver->args.address = address;
    receiver->args.stopEvent = std::make_shared<kivora::Event>(false);
    receiver->args.stop = std::make_shared<ReceiveStop>(fd);
    if (!receiver->args.stopEvent->valid()) {
        KV_DEV_ERROR("socket [%d] :: failed to create stop event", socket);
        KV_DEV_ERROR("socket [%d] :: %s failed to create data socket proc args", socket, origin);
        return false;
    }

    std::lock_guard<std::mutex> receiversLock(m_receiversMutex);
    if (m_stopping || m_quitEvent.isSignalled()) {
        KV_DEV_ERROR("socket [%d] :: %s unable to spawn handler thread", socket, origin);
        return false;
    }
    {
        std::lock_guard<std::timed_mutex> lock(m_socketListMutex);
        receiver->args.connectionId = m_nextConnectionId++;
        m_socketList.push_back(receiver->args);
    }
    Receiver* raw = receiver.get();
    try {
        receiver->thread = std::thread([this, raw] {
            receiveLoop(raw->args);
            raw->finished = true;
        });
    } catch (const std::exception&) {
        KV_DEV_ERROR("socket [%d] :: unable to create handler thread :: %d", socket, errno);
        removeConnection(receiver->args.connectionId, false);
        KV_DEV_ERROR("socket [%d] :: %s unable to spawn handler thread", socket, origin);
        return false;
    }
    char threadName[101];
    std::snprintf(threadName, sizeof threadName, "thds_%s__%d", dotted(address).c_str(),
                  static_cast<int>(ntohs(address.sin_port)));
    setThreadName(receiver->thread.native_handle(), threadName);
    KV_DEV_STATUS("socket [%d] :: %s handler thread = %s", socket, origin, threadName);
    m_receivers.push_back(std::move(receiver));
    return true;
}

void IpcListener::reapFinishedReceivers()
{
    std::list<std::unique_ptr<Receiver>> finished;
    {
        std::lock_guard<std::mutex> lock(m_receiversMutex);
        for (auto it = m_receivers.begin(); it != m_receivers.end();) {
            if ((*it)->finished.load()) {
                finished.push_back(std::move(*it));
                it = m_receivers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& receiver : finished)
        receiver->thread.join();
}

bool IpcListener::removeSocketEntry(const std::function<bool(const dataSocketProcArgs&)>& match, bool signal,
                                    const char* what)
{
    std::unique_lock<std::timed_mutex> lock(m_socketListMutex,
                                            std::chrono::milliseconds(m_options.socketListWaitMs));
    if (!lock.owns_lock()) {
        KV_DEV_ERROR("failed to remove client %s, couldn't to acquire mutex after %d ms", what,
                     m_options.socketListWaitMs);
        return false;
    }
    for (auto it = m_socketList.begin(); it != m_socketList.end(); ++it) {
        if (!match(*it))
            continue;
        if (signal) {
            if (!signalStop(*it)) {
                KV_DEV_ERROR("error signalling client socket [%d] to stop", it->socket);
                return false;
            }
            KV_DEV_STATUS("signalling client socket [%d] to stop...", it->socket);
        }
        m_socketList.erase(it);
        return true;
    }
    return false;
}

bool IpcListener::signalStop(const dataSocketProcArgs& args)
{
    if (!args.stopEvent->set())
        return false;
    args.stop->request();
    return true;
}

bool IpcListener::removeClientDataSock(int socket, bool signal)
{
    const std::string what = "socket [" + std::to_string(socket) + "]";
    return removeSocketEntry([socket](const dataSocketProcArgs& a) { return a.socket == socket; }, signal,
                             what.c_str());
}

bool IpcListener::removeConnection(uint64_t connectionId, bool signal)
{
    const std::string what = "connection " + std::to_string(connectionId);
    return removeSocketEntry([connectionId](const dataSocketProcArgs& a) { return a.connectionId == connectionId; },
                             signal, what.c_str());
}

int IpcListener::duplicateConnection(uint64_t connectionId)
{
    // The receive thread leaves the list before it closes its descriptor,
    // so a listed connection's descriptor is still open here.
    std::unique_lock<std::timed_mutex> lock(m_socketListMutex,
                                            std::chrono::milliseconds(m_options.socketListWaitMs));
    if (!lock.owns_lock())
        return -1;
    for (const dataSocketProcArgs& args : m_socketList)
        if (args.connectionId == connectionId)
            return ::fcntl(args.fd, F_DUPFD_CLOEXEC, 0);
    return -1;
}

bool IpcListener::removeAllClientDataSock()
{
    std::unique_lock<std::timed_mutex> lock(m_socketListMutex,
                                            std::chrono::milliseconds(m_options.socketListWaitMs));
    if (!lock.owns_lock()) {
        KV_DEV_ERROR("failed to remove all client sockets, couldn't to acquire mutex after %d ms",
                     m_options.socketListWaitMs);
        return false;
    }
    bool all = true;
    for (auto it = m_socketList.begin(); it != m_socketList.end();) {
        if (signalStop(*it)) {
            KV_DEV_STATUS("signalling client socket [%d] to stop...", it->socket);
            it = m_socketList.erase(it);
        } else {
            KV_DEV_ERROR("error signalling client socket [%d] to stop", it->socket);
            all = false;
            ++it;
        }
    }
    return all;
}

void IpcListener::receiveLoop(const dataSocketProcArgs& args)
{
    const int socket = args.socket;
    const int fd = args.fd;
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        KV_DEV_WARN("socket [%d] :: couldn't disable Nagle algorithm", socket);
    // The thread sleeps in its read, as a plain blocking reader does: one
    // system call per read and no wait on a descriptor set before it. A stop
    // or quit ends the read (ReceiveStop). Every sender on the connection
    // writes without blocking on its own (MSG_DONTWAIT), so the descriptor's
    // blocking mode, which duplicates share, is the reader's alone.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    // Which of the two signals ended the connection, when one did; both are
    // looked at before every read and every message cut from the buffer.
    const auto signalled = [&] {
        if (m_quitEvent.isSignalled()) {
            KV_DEV_STATUS("socket [%d] :: quit signalled", socket);
            return true;
        }
        if (args.stop->requested()) {
            KV_DEV_STATUS("socket [%d] :: stop signalled", socket);
            return true;
        }
        return false;
    };

    // One recv takes whatever has arrived into the read-ahead buffer; whole
    // messages are then cut from it without another system call, and the
    // socket is read again only once the buffer is used up. A payload larger
    // than the buffer is read straight into the reassembly.
    IpcReassembly in;
    std::unique_ptr<uint8_t[]> ahead(new uint8_t[kReadAheadSize]);
    size_t aheadBegin = 0;
    size_t aheadEnd = 0;
    for (;;) {
        if (signalled())
            break;
        size_t got = 0;
        if (aheadBegin < aheadEnd) {
            got = std::min(in.missing(), aheadEnd - aheadBegin);
            std::memcpy(in.writePosition(), ahead.get() + aheadBegin, got);
            aheadBegin += got;
        } else {
            const bool direct = in.missing() >= kReadAheadSize;
            uint8_t* into = direct ? in.writePosition() : ahead.get();
            const size_t room = direct ? in.missing() : kReadAheadSize;
            const ssize_t received = ::recv(fd, into, room, 0);
            if (received < 0) {
                if (errno == EINTR)
                    continue;
                // Still non-blocking (the flag could not be cleared): wait for
                // the bytes, or for a signal, as the read would have.
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    platform::waitForAny(
                        {m_quitEvent.waitItem(), args.stopEvent->waitItem(), platform::WaitItem::readable(fd)},
                        platform::kInfinite);
                    continue;
                }
                if (!signalled())
                    KV_DEV_ERROR("socket [%d] :: error on recv header = %d", socket, errno);
                break;
            }
            if (received == 0) {
                if (!signalled())
                    KV_DEV_STATUS("socket [%d] :: recv header graceful close", socket);
                break;
            }
            if (!direct) {
                aheadBegin = 0;
                aheadEnd = static_cast<size_t>(received);
                continue;
            }
            got = static_cast<size_t>(received);
        }
        const IpcReassembly::Step step = in.advance(got);
        if (step == IpcReassembly::Step::More)
            continue;
        IpcMessage& message = in.message();
        if (step == IpcReassembly::Step::Refused) {
            KV_DEV_ERROR("socket [%d] :: message 0x%08X with %u payload bytes refused, closing", socket,
                         message.messageId, message.payloadSize);
            break;
        }
        if (step == IpcReassembly::Step::ImageMismatch) {
            KV_DEV_ERROR("socket [%d] :: image count %u disagrees with %u payload bytes, closing", socket,
                         readImagePacketHeader(message.payload).count, message.payloadSize);
            break;
        }
        message.stampReceiveTime(0.001 * getPerformanceTimeMs());
        m_owner->postEvent(std::make_unique<IpcListenerEvent>(message, socket, args.connectionId));
        in.reset();
    }

    KV_DEV_STATUS("socket [%d] :: cleaning up", socket);
    ::shutdown(fd, SHUT_RDWR);
    removeConnection(args.connectionId, false);
    postConnectionClosed(socket, args.connectionId);
    // Closed only after the owner has the close notice queued, so the number
    // cannot name a new connection before the old one is known to be gone.
    args.stop->closeDescriptor();
}

void IpcListener::postConnectionClosed(int socket, uint64_t connectionId)
{
    try {
        auto closed = std::make_unique<IpcMessage>();
        closed->clear();
        closed->messageId = IPC_CONNECTION_CLOSED;
        closed->payloadSize = 8;
        const int64_t value = socket;
        std::memcpy(closed->payload, &value, sizeof value);
        m_owner->postEvent(IpcListenerEvent(*closed, socket, connectionId));
    } catch (...) {
    }
}

} // namespace mvr
