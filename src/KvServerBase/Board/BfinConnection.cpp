/*
 * Keeps a TCP connection to one board alive and moves packets over it in both directions. The
 * connection thread waits on a single epoll descriptor; threadPreWait opens a socket when there is
 * none, and threadWorker announces it, reads from it and closes it. sendPacket runs on the
 * caller's thread and may close the socket itself, but then leaves the session reset to the
 * connection thread through m_lossPending and m_kickEvent. m_socketMutex guards m_socket,
 * m_generation, m_wantWrite and m_lossPending, and is held only for short steps, not while
 * waiting. After a connection is announced, isReady stays false until onConnect has queued its
 * startup tasks.
 */
#include "KvServerBase/Board/BfinConnection.h"

#include "Internal/Reporting/Logger.h"
#include "Platform/Kernel/Wait.h"
#include "Platform/Network/Network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mvr {

namespace platform = kivora::platform;
using kivora::getPerformanceTimeMs;

namespace {

// Attempts given up since the last success, shared by all instances in the process. adopt in
// threadPreWait sets it back to 0.
std::atomic<int> g_connectAttempts{0};

// Network event bits as the log lines report them.
constexpr unsigned kEventRead = 0x01, kEventWrite = 0x02, kEventClose = 0x20;

// Consumes signals until none is left, without blocking, because each wait has a timeout of 0.
void drain(platform::Event& e)
{
    while (e.isSignalled())
        e.wait(0);
}

int socketErrorCode(int fd)
{
    // Reading SO_ERROR also clears the pending error, so a second call for the same failure would
    // normally return 0.
    int e = 0;
    socklen_t len = sizeof e;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len);
    return e;
}

// Which readiness of the socket wakes the connection thread.
void watchSocket(int pollFd, int fd, bool writable)
{
    epoll_event ev{};
    // EPOLLOUT is asked for only while a sender waits for buffer space. An idle socket is nearly
    // always writable, so leaving it on would wake the connection thread continuously.
    ev.events = EPOLLIN | EPOLLRDHUP | (writable ? EPOLLOUT : 0u);
    ev.data.fd = fd;
    epoll_ctl(pollFd, EPOLL_CTL_MOD, fd, &ev);
}

}  // namespace

int BfinConnectionSocket::getConnectAttemptCount() { return g_connectAttempts.load(); }

BfinConnectionSocket::BfinConnectionSocket(const char* hostName, VexalEventHandler* server,
                                           std::atomic<bool>* connected, BfinMessengerLink* messenger)
    : BfinConnectionSocket(hostName, server, connected, messenger, Options{})
{
}

BfinConnectionSocket::BfinConnectionSocket(const char* hostName, VexalEventHandler* server,
                                           std::atomic<bool>* connected, BfinMessengerLink* messenger,
                                           const Options& options)
    : m_options(options), m_connected(connected ? connected : &m_ownConnected), m_server(server),
      m_messenger(messenger)
{
    if (hostName)
        std::strncpy(m_hostName, hostName, sizeof m_hostName - 1);
    m_connected->store(false);
    m_ready = false;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The name is resolved once, and later reconnects reuse m_target. When this or a later setup
    // step fails, the constructor returns before create(), so no connection thread is started.
    if (getaddrinfo(m_hostName, nullptr, &hints, &found) != 0) {
        KV_DEV_ERROR("gethostbyname(%s) failed.", m_hostName);
        return;
    }
    const addrinfo* v4 = nullptr;
    // AF_UNSPEC can also yield IPv6 addresses, while the sockets here are AF_INET, so the first
    // IPv4 entry is picked. A host with only IPv6 addresses ends in the second error below.
    for (const addrinfo* a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET && a->ai_addr) {
            v4 = a;
            break;
        }
    if (!found) {
        KV_DEV_ERROR("gethostbyname(%s) returned no addresses", m_hostName);
        return;
    }
    if (!v4) {
        freeaddrinfo(found);
        KV_DEV_ERROR("gethostbyname(%s) did not return an AF_INET addr", m_hostName);
        return;
    }
    m_target.sin_family = AF_INET;
    m_target.sin_port = htons(m_options.port);
    m_target.sin_addr = reinterpret_cast<const sockaddr_in*>(v4->ai_addr)->sin_addr;
    freeaddrinfo(found);

    m_pollFd = epoll_create1(EPOLL_CLOEXEC);
    if (m_pollFd < 0 || !m_forceEvent.valid() || !m_kickEvent.valid() || !m_sendEvent.valid()) {
        KV_DEV_ERROR("can't create the connection's events for %s: %s", m_hostName, strerror(errno));
        return;
    }
    // Both events join the epoll set that later holds the socket, so one readable descriptor
    // covers network traffic, forced closes and kicks. The set is level-triggered: an event keeps
    // waking the thread until threadWorker drains it.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_forceEvent.fd();
    epoll_ctl(m_pollFd, EPOLL_CTL_ADD, m_forceEvent.fd(), &ev);
    ev.data.fd = m_kickEvent.fd();
    epoll_ctl(m_pollFd, EPOLL_CTL_ADD, m_kickEvent.fd(), &ev);
    m_resolved = true;
    // Comes last because the connection thread uses m_target and m_pollFd.
    create("BfinConnectionSocket");
}

BfinConnectionSocket::~BfinConnectionSocket()
{
    // The thread is told to quit before the mutex is taken, since threadExit locks the same mutex.
    // m_pollFd is closed last because closeSocketLocked still removes the socket from it.
    quit();
    std::lock_guard<std::mutex> lock(m_socketMutex);
    closeSocketLocked();
    if (m_pollFd >= 0)
        close(m_pollFd);
}

void BfinConnectionSocket::quit() { VexalThread::quit(); }

std::optional<platform::WaitItem> BfinConnectionSocket::threadSetup(uint64_t)
{
    // An epoll descriptor is itself readable while anything registered in it is ready, so this one
    // item stands for the socket and both events.
    return platform::WaitItem::readable(m_pollFd);
}

bool BfinConnectionSocket::isReady() const { return m_connected->load() && m_ready.load(); }

bool BfinConnectionSocket::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    return m_socket >= 0;
}

void BfinConnectionSocket::setConnected(bool on)
{
    m_connected->store(on);
    if (m_options.linkUpByte)
        std::atomic_ref<unsigned char>(*m_options.linkUpByte).store(on ? 1 : 0);
}

// A pause that ends early on quit. Returns true when the quit event, the item at index 0, ended
// it, and false when the time ran out.
bool BfinConnectionSocket::waitQuitAware(int ms)
{
    return platform::waitForAny({quitEvent().waitItem()}, ms) == 0;
}

// The caller must hold m_socketMutex. Calling it without an open socket does nothing, so the
// sender, the connection thread and the destructor may each reach it for the same loss.
void BfinConnectionSocket::closeSocketLocked()
{
    if (m_socket < 0)
        return;
    if (m_pollFd >= 0 && epoll_ctl(m_pollFd, EPOLL_CTL_DEL, m_socket, nullptr) != 0 && errno != ENOENT)
        KV_DEV_ERROR("failed to unset events on [TCP] socket");
    shutdown(m_socket, SHUT_RDWR);
    close(m_socket);
    m_socket = -1;
    m_wantWrite = false;
    // Tells a sender in the middle of a packet that its socket is gone, even if a new one has been
    // opened by the time it looks.
    ++m_generation;
    m_sendEvent.set();  // a waiting sender sees the loss at once
}

bool BfinConnectionSocket::isNetworkReady()
{
    std::vector<platform::Ipv4AddressEntry> table;
    int error = 0;
    if (!platform::readIpv4AddressTable(table, &error)) {
        KV_DEV_ERROR("failed to get [2] IP addr table : 0x%08x", unsigned(error));
        return false;
    }
    // The address is stored in network byte order and is converted to host order for the subnet
    // check.
    return platform::isOnAttachedSubnet(table, ntohl(m_target.sin_addr.s_addr));
}

bool BfinConnectionSocket::waitNetworkReady()
{
    // Opened before the first check: in the opposite order, an address that appeared between the
    // check and the opening would go unnoticed, and the wait below has no timeout.
    platform::AddressChangeNotifier notifier;
    int error = 0;
    if (!notifier.open(&error)) {
        KV_DEV_ERROR("failed to register for net change : 0x%08x", unsigned(error));
        return false;
    }
    if (isNetworkReady())
        return true;
    m_waitingForNetwork = true;
    for (;;) {
        KV_DEV_STATUS("@@@ start waiting for Network change ...");
        // Returns on quit, on an address change or on failure. A change alone does not end the
        // loop, as it may concern another interface; the table is read again each time.
        auto r = notifier.wait(platform::kInfinite, quitEvent().handle().fd(), &error);
        if (r == platform::AddressChangeNotifier::WaitResult::Quit) {
            m_waitingForNetwork = false;
            return false;
        }
        if (r != platform::AddressChangeNotifier::WaitResult::Changed) {
            KV_DEV_ERROR("failed to wait for net change : 0x%08x", unsigned(error));
            m_waitingForNetwork = false;
            return false;
        }
        bool ready = isNetworkReady();
        KV_DEV_STATUS("@@@ Network change, netReady = %d", ready ? 1 : 0);
        if (ready) {
            m_waitingForNetwork = false;
            return true;
        }
    }
}

bool BfinConnectionSocket::postConnect(int fd)
{
    int one = 1;
    // Without TCP_NODELAY, small packets could be held back until earlier data is acknowledged.
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        KV_DEV_ERROR("couldn't disable Nagle algorithm");
        return false;
    }
    drain(m_forceEvent);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (epoll_ctl(m_pollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        KV_DEV_ERROR("can't set event for FD_READ,WRITE,CLOSE : %d", errno);
        return false;
    }
    return true;
}

bool BfinConnectionSocket::threadPreWait()
{
    // Held for the whole attempt, pauses included. m_socketMutex is taken only briefly inside it,
    // so isOpen and sendPacket do not block while a connect is under way.
    std::lock_guard<std::mutex> attempt(m_connectLock);
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        // A pending loss must first go through threadWorker; otherwise a new socket could be
        // adopted before the old session had been reset.
        if (m_socket >= 0 || m_lossPending)
            return true;  // connected, or a loss waits for its round
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KV_DEV_ERROR("can't create socket, isTcp=%d", 1);
        waitQuitAware(m_options.setupFailurePauseMs);
        return false;
    }
    // The failed attempt is counted before the pause, so that the count
    // tells at once that the loop is pausing.
    auto giveUp = [&](int pauseMs) {
        close(fd);
        ++g_connectAttempts;
        if (pauseMs > 0)
            waitQuitAware(pauseMs);
        return false;
    };
    if (!waitNetworkReady()) {
        close(fd);
        // A notifier that cannot be opened or waited on would otherwise
        // make the loop spin; pause as after a failed socket setup.
        if (!quitEvent().isSignalled())
            waitQuitAware(m_options.setupFailurePauseMs);
        return false;
    }
    // Limits the log while the board is away: with failures counted from 0, the message appears at
    // counts 0, 200, 400 and so on.
    int counter = g_connectAttempts.load();
    if (counter % 200 == 0)
        KV_DEV_STATUS("Trying to connect to BF < %d >", counter);
    ++m_connectCalls;
    int result = connect(fd, reinterpret_cast<const sockaddr*>(&m_target), sizeof m_target);
    int error = result == 0 ? 0 : errno;
    KV_DEV_STATUS("connect() returns %d :: %ld", result, long(error));

    auto adopt = [&] {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        // The socket is published only after postConnect has put it into the epoll set. The kick
        // is needed because a new connection without incoming data would not wake the thread, and
        // nobody would learn of it.
        m_socket = fd;
        ++m_generation;
        g_connectAttempts = 0;
        m_kickEvent.set();  // the first round announces the connection at once
        return true;
    };
    if (result == 0) {
        if (postConnect(fd))
            return adopt();
        return giveUp(m_options.setupFailurePauseMs);
    }
    if (error != EINPROGRESS)
        return giveUp(m_options.setupFailurePauseMs);

    // The socket is non-blocking, so EINPROGRESS is the usual result and the outcome comes later.
    // Index 0 means quit and index 1 means writable, which covers success and failure alike;
    // SO_ERROR tells them apart. Anything else is handled as a timeout.
    int w = platform::waitForAny({quitEvent().waitItem(), platform::WaitItem::writable(fd)}, m_options.connectWaitMs);
    if (w == 0) {
        KV_DEV_STATUS("quit while waiting for connect()");
        return giveUp(0);
    }
    if (w == 1) {
        int soError = 0;
        socklen_t len = sizeof soError;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
            KV_DEV_ERROR("error getting network events after connect(), result =%d", errno);
            return giveUp(0);
        }
        if (soError == 0) {
            if (postConnect(fd))
                return adopt();
            return giveUp(0);
        }
        if (counter % 200 == 0)
            KV_DEV_ERROR("connect() failed, iNetworkEvents = 0x%08x, iErrorCode[FD_WRITE_BIT] = %d < %d >",
                         kEventWrite, soError, counter);
        // Each kind of failure has its own pause: no route to the host, any other connect error,
        // and further down no answer at all.
        bool unreachable = soError == ENETUNREACH || soError == EHOSTUNREACH;
        return giveUp(unreachable ? m_options.unreachablePauseMs : m_options.refusedPauseMs);
    }
    if (counter % 200 == 0)
        KV_DEV_ERROR("timeout while waiting for connect() < %d >", counter);
    return giveUp(m_options.connectTimeoutPauseMs);
}

void BfinConnectionSocket::resetSessionAfterLoss()
{
    if (m_messenger) {
        m_messenger->clearBoardSessionReady();
        m_messenger->setConnectionReady();
    }
}

void BfinConnectionSocket::closeConnection(bool errorOccurred, unsigned events)
{
    KV_DEV_ERROR("Closing socket due to recv error or close.");
    KV_DEV_ERROR(" -- errorOccurred = %d, lNetworkEvents = 0x%08x", errorOccurred ? 1 : 0, events);
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        // A sender may have closed the socket since this round began. It has then set
        // m_lossPending, and the next round does the reset, so the session is not reset twice.
        if (m_socket < 0)
            return;  // already closed and reported
        closeSocketLocked();
        m_lossPending = false;
        setConnected(false);
        m_ready = false;
    }
    // Called after the mutex is released, so a messenger that called back into isOpen or
    // sendPacket would not deadlock on it.
    resetSessionAfterLoss();
}

void BfinConnectionSocket::requestClose()
{
    // The flag is set before the event, so the round that the event wakes finds it. The socket
    // itself is closed by threadWorker.
    m_closeRequested = true;
    m_forceEvent.set();
}

int BfinConnectionSocket::threadWorker()
{
    // The events are drained before any state is read. One that is set afterwards wakes another
    // round instead of being lost.
    bool forced = m_forceEvent.isSignalled();
    drain(m_forceEvent);
    drain(m_kickEvent);

    bool lossPending;
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        lossPending = m_lossPending;
        m_lossPending = false;
        fd = m_socket;
    }
    if (lossPending) {
        // A sender closed the socket; the session is reset here, once.
        setConnected(false);
        m_ready = false;
        resetSessionAfterLoss();
        m_closeRequested = false;
        return 0;
    }
    if (fd < 0) {
        m_closeRequested = false;
        return 0;
    }

    // An open socket with m_connected still false is a new connection. This branch runs once for
    // it: it resets the session, discards a half-read packet of the previous connection through
    // m_in.restart(), and posts the connect event. Data that has already arrived waits for the
    // next round.
    if (!m_connected->load()) {
        if (m_messenger) {
            m_messenger->clearBoardSessionReady();
            m_messenger->setConnectionReady();
        }
        m_ready = false;
        setConnected(true);
        m_in.restart();
        if (m_messenger)
            m_messenger->resetMissedPings();
        if (m_server)
            m_server->postEvent(BfinConnectEvent(getPerformanceTimeMs() * 0.001));
        KV_DEV_STATUS("Connected to BF.");
        return 0;
    }

    if (m_closeRequested.exchange(false)) {
        closeConnection(false, 0);
        return 0;
    }

    short want = POLLIN | POLLRDHUP;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        if (m_wantWrite)
            want |= POLLOUT;
    }
    // The wake-up does not say what happened, so the socket is asked with a timeout of 0. POLLOUT
    // is included only while a sender waits.
    pollfd p{fd, want, 0};
    if (poll(&p, 1, 0) < 0)
        return 0;
    unsigned events = 0;
    if (p.revents & POLLOUT)
        events |= kEventWrite;
    int pending = 0;
    bool peerClosed = (p.revents & (POLLRDHUP | POLLHUP)) != 0;
    if (p.revents & POLLIN)
        ioctl(fd, FIONREAD, &pending);
    // A peer's close is acted on only when its last bytes have been read. If it sends 40 bytes and
    // closes, pending is 40 and the round only reads; further rounds follow until pending is 0,
    // and then the close event is raised instead. Read and close therefore never occur in the same
    // round.
    if (p.revents & POLLIN && !(peerClosed && pending == 0))
        events |= kEventRead;
    if (peerClosed && pending == 0)
        events |= kEventClose;
    bool socketError = (p.revents & POLLERR) != 0;

    if (events == 0 && !socketError) {
        if (forced)
            closeConnection(false, 0);  // a wake-up without network events forces a close
        return 0;
    }
    if (events & kEventWrite) {
        if (socketError) {
            KV_DEV_ERROR("Event write err=%d.", socketErrorCode(fd));
            closeConnection(true, events);
            return 0;
        }
        KV_DEV_STATUS("Got FD_WRITE event.");
        {
            std::lock_guard<std::mutex> lock(m_socketMutex);
            // The socket is compared again under the lock because a sender can close it while this
            // round runs. Clearing m_wantWrite and dropping EPOLLOUT belong together; the sender
            // is then woken to retry.
            if (m_wantWrite && m_socket == fd) {
                m_wantWrite = false;
                watchSocket(m_pollFd, fd, false);
            }
        }
        m_sendEvent.set();
    }
    if (socketError && !(events & kEventWrite)) {
        KV_DEV_ERROR("Event read err=%d.", socketErrorCode(fd));
        closeConnection(true, events);
        return 0;
    }
    if (events & kEventRead) {
        if (!doSockRead()) {
            closeConnection(true, events);
            return 0;
        }
    }
    if (events & kEventClose)
        closeConnection(false, events);
    return 0;
}

bool BfinConnectionSocket::doSockRead()
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        fd = m_socket;
    }
    if (fd < 0)
        return false;
    // Does one recv per round, for no more than the current packet still lacks. Bytes left in the
    // socket wake the thread again because the epoll set is level-triggered.
    ssize_t got = recv(fd, m_in.writePosition(), m_in.missing(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    // A result of 0 means that the peer has closed, and is treated like an error: the caller
    // closes the connection.
    if (got <= 0) {
        KV_DEV_ERROR("recvfrom() failed, result=%d", int(got));
        return false;
    }
    BfinPacketBuffer& packet = m_in.packet();
    const BfinPacketHeader& h = packet.header;
    // A bad signature or length ends the connection, since a byte stream offers no reliable place
    // to pick up the next packet.
    switch (m_in.advance(size_t(got))) {
    case BfinReassembly::Step::More:
        return true;
    case BfinReassembly::Step::BadSignature:
        KV_DEV_ERROR("read signature 0x%08lx, expected 0x%08X.", static_cast<unsigned long>(h.signature),
                     BfinPacketSignature);
        return false;
    case BfinReassembly::Step::BadLength:
        KV_DEV_ERROR("id=0x%08lx invalid length=%d", static_cast<unsigned long>(h.messageId),
                     static_cast<int>(h.payloadLength));
        return false;
    case BfinReassembly::Step::Packet:
        break;
    }
    // Packets without payload go to the server, those with payload to the messenger; without a
    // receiver the packet is dropped. Time sync replies are stamped before they are posted, so
    // time spent in the queue does not count as travel time. packet refers to the buffer inside
    // m_in, so restart() comes after its use.
    if (h.payloadLength == 0) {
        if (m_server)
            m_server->postEvent(BfinEvent(getPerformanceTimeMs() * 0.001, packet));
    } else {
        if (h.messageId == RespIdTimeSync)
            stampBfinTimeSyncArrival(packet, getPerformanceTimeMs());
        if (m_messenger)
            m_messenger->postMessengerEvent(BfinEvent(getPerformanceTimeMs() * 0.001, packet));
    }
    m_in.restart();
    return true;
}

// Blocks until the whole packet has been handed to the socket or the connection is lost. The
// signature in the caller's packet is overwritten. False means that the packet was not sent
// completely, though part of it may have gone out.
bool BfinConnectionSocket::sendPacket(BfinPacketBuffer& packet)
{
    if (!m_connected->load())
        return false;
    if (packet.header.payloadLength > BfinPacketBufferSize - BfinPacketHeaderSize) {
        KV_DEV_ERROR("send error - payload length %u exceeds the packet buffer", packet.header.payloadLength);
        return false;
    }
    packet.header.signature = BfinPacketSignature;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&packet);
    size_t total = BfinPacketHeaderSize + packet.header.payloadLength;
    size_t sent = 0;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        if (m_socket < 0)
            return false;
        generation = m_generation;
    }
    bool ok = true;
    while (sent < total) {
        // Reset before send, not after it: a signal that arrives between a full buffer and the
        // wait would otherwise be erased, and the sender would wait for the full timeout.
        m_sendEvent.reset();
        ssize_t n;
        int error = 0;
        {
            std::lock_guard<std::mutex> lock(m_socketMutex);
            // A changed generation means the socket was closed and perhaps replaced. If 600 of
            // 1000 bytes had gone out on the old one, sending the other 400 on the new one would
            // corrupt its stream.
            if (m_socket < 0 || m_generation != generation) {
                ok = false;  // lost meanwhile; whoever closed it reports the loss
                generation = 0;
                break;
            }
            // MSG_NOSIGNAL turns a broken connection into an error code instead of SIGPIPE.
            // MSG_DONTROUTE bypasses gateways, so only directly attached hosts are reached, in
            // line with the subnet check before connecting.
            n = send(m_socket, bytes + sent, total - sent, MSG_DONTROUTE | MSG_NOSIGNAL);
            error = n < 0 ? errno : 0;
            if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
                m_wantWrite = true;
                watchSocket(m_pollFd, m_socket, true);
            }
        }
        if (n > 0) {
            sent += size_t(n);
        } else if (n == 0) {
            KV_DEV_ERROR("send error - 0 bytes sent");
        } else if (error == EAGAIN || error == EWOULDBLOCK) {
            KV_DEV_STATUS("Waiting for send event[1].");
            // The limit applies to each wait, not to the packet: one that goes out in several
            // parts may wait this long for each of them.
            if (!m_sendEvent.wait(m_options.sendWaitMs)) {
                KV_DEV_ERROR("Wait for send event[1] timeout.");
                ok = false;
                break;
            }
            KV_DEV_STATUS("Wait for send event[1] done.");
        } else if (error != EINTR) {
            KV_DEV_ERROR("send error - [%d / %d]", -1, error);
            ok = false;
            break;
        }
    }
    if (ok)
        return true;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        // Only the socket this packet was started on may be closed here; a newer connection is
        // left alone.
        if (m_socket < 0 || m_generation != generation)
            return false;  // already closed: reported once by its closer
        KV_DEV_ERROR("Closing socket due to send error.");
        closeSocketLocked();
        // Set under the same lock as the close, so threadPreWait cannot see the missing socket
        // without also seeing the pending loss.
        m_lossPending = true;
        setConnected(false);
        m_ready = false;
    }
    m_kickEvent.set();  // the connection thread resets the session, then reconnects
    return false;
}

void BfinConnectionSocket::onConnect(bool ledsOn)
{
    m_ready = false;
    KV_DEV_STATUS("onConnect - bStylusTrackingLedsOn = %d", ledsOn ? 1 : 0);
    if (m_messenger) {
        m_messenger->postConnectTask(TaskIdSetRtc, false);
        m_messenger->postConnectTask(TaskIdStartupQueryA, false);
        m_messenger->postConnectTask(TaskIdGetCapabilities, false);
        m_messenger->postConnectTask(TaskIdVersion, false);
        m_messenger->postConnectTask(TaskIdStartupQueryB, false);
        m_messenger->postConnectTask(TaskIdStartupQueryD, false);
        m_messenger->postConnectTask(TaskIdStartupQueryC, false);
        m_messenger->postConnectTask(TaskIdPowerButtonEnable, true);
        m_messenger->postConnectTask(TaskIdStylusTracking, ledsOn);
    }
    // Set once the tasks are queued in this order; it does not mean that they have been carried
    // out.
    m_ready = true;
    KV_DEV_STATUS("onConnect done");
}

int BfinConnectionSocket::threadExit()
{
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        // Also wakes a sender that is waiting for buffer space; it finds no socket and returns
        // false.
        closeSocketLocked();
    }
    KV_DEV_STATUS("Fenna connection terminated.");
    return 0;
}

}  // namespace mvr
