/*
 * Talks to a loopback TCP port over a single blocking socket and turns hex text into the bytes to
 * send. connect opens the descriptor that send, read and waitClosed use, and it is -1 while
 * nothing is open. read and waitClosed poll against a fixed deadline before each recv, so a silent
 * peer cannot hang a test. readPacket is built from two reads.
 */
#include "RawClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvtest {

// Digits pair up across whatever separates them, so "2D 5" and "2 D5" both give the single byte
// 2D; an unpaired last digit is dropped.
RawBytes hex(const std::string& text)
{
    RawBytes out;
    int nibbles = 0;
    uint8_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            continue;
        v = uint8_t(v << 4 | d);
        if (++nibbles == 2) {
            out.push_back(v);
            nibbles = 0;
            v = 0;
        }
    }
    return out;
}

RawClient::~RawClient() { close(); }

void RawClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool RawClient::connect(uint16_t port)
{
    close();
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Closing may change errno, so the connect error is set aside and put back for the caller.
        int e = errno;
        close();
        errno = e;
        return false;
    }
    return true;
}

bool RawClient::send(const RawBytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // A call may take just part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer
        // a false return instead of a SIGPIPE that would end the test program.
        ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

RawBytes RawClient::read(size_t n, std::chrono::milliseconds limit)
{
    RawBytes out;
    auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < n && m_fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            break;
        uint8_t buf[4096];
        ssize_t got = recv(m_fd, buf, std::min(sizeof buf, n - out.size()), 0);
        // Counted before the result is checked, so the call that finds the peer closed counts too.
        ++m_receiveCalls;
        if (got <= 0)
            break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

RawBytes RawClient::readPacket(std::chrono::milliseconds limit)
{
    RawBytes head = read(12, limit);
    if (head.size() < 12)
        return head;
    // Bytes 8 to 11 hold the payload length, lowest byte first: 00 01 00 00 means 256. Each of the
    // two reads gets the full limit, so a packet may take up to twice that.
    uint32_t length = uint32_t(head[8]) | uint32_t(head[9]) << 8 | uint32_t(head[10]) << 16 | uint32_t(head[11]) << 24;
    RawBytes body = read(length, limit);
    head.insert(head.end(), body.begin(), body.end());
    return head;
}

bool RawClient::waitClosed(std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (m_fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            return false;
        uint8_t buf[4096];
        // Pending data is read and dropped, because the close shows up after it. A recv error
        // counts as closed as well.
        ssize_t got = recv(m_fd, buf, sizeof buf, 0);
        if (got <= 0)
            return true;
    }
    return true;
}

}  // namespace kvtest
