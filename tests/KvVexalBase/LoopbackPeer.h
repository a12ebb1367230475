// Loopback sockets that play a peer byte by byte, and an owner thread that
// drains its own event queue; shared by the tests and the benchmark.
#pragma once

#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalThread.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vexaltest {

// A listening socket on 127.0.0.1:port (0: a free port), or -1.
inline int listenLoopback(int port, int backlog = 4)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline int boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A blocking TCP socket connected to 127.0.0.1:port with Nagle off, or -1.
inline int rawConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Both ends of one loopback connection, Nagle off on both.
struct ConnectedPair {
    int near = -1;
    int far = -1;
};
inline ConnectedPair connectedPair()
{
    const int server = listenLoopback(0, 1);
    ConnectedPair pair;
    pair.near = rawConnect(boundPort(server));
    pair.far = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(server);
    const int one = 1;
    ::setsockopt(pair.far, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return pair;
}

inline bool sendAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
inline bool sendAll(int fd, const std::vector<uint8_t>& bytes)
{
    return sendAll(fd, bytes.data(), bytes.size());
}

inline bool recvAll(int fd, uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The usual owner of a queue: a worker thread woken by its own queue's
// signal, draining the queue once per wake.
class QueueOwnerThread : public mvr::VexalThread, public mvr::VexalEventHandler {
public:
    ~QueueOwnerThread() override { quit(); }
    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t) override
    {
        return getEventSignal().waitItem();
    }
    bool threadPreWait() override { return true; }
    int threadWorker() override
    {
        processEvents();
        return 0;
    }
    int threadExit() override { return 0; }
};

} // namespace vexaltest
