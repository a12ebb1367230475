/*
 * Carries text commands over a local datagram socket and turns them into power and session
 * notifications. The sending side splits its text into lines and sends one datagram per line; on
 * the receiving side a thread polls the socket, parses each datagram as one command and passes the
 * results to the callback given to start(). Whether that thread is joinable marks the source as
 * running: start() refuses while it is, and stop() does nothing when it is not.
 */
#include "Platform/Power/PowerEvents.h"
#include "Platform/Environment/Environment.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kivora::platform {

namespace {

bool parseNumber(const std::string& text, uint32_t* out)
{
    // strtoull accepts a sign and wraps negative numbers, so -18446744073709551615 would come out
    // as 1 and pass the range check below.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // strtoull reports overflow through errno but does not clear it on success; an old error would
    // make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0' || value > 0xFFFFFFFFull)
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

bool makeAddress(const std::string& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // Using >= keeps one byte for the closing NUL, which the memset has already put there. An
    // empty path gets the same error as one that is too long.
    if (path.empty() || path.size() >= sizeof address->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size());
    return true;
}

}  // namespace

bool parsePowerCommand(const std::string& line, std::vector<PowerNotification>* out)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    if (words.empty() || words.size() > 3)
        return false;
    const std::string& verb = words[0];
    uint32_t first = 0;
    uint32_t second = 0;
    // Numbers are checked before the verb, and a branch below adds to `out` only once its word
    // count fits, so a refused command leaves `out` as it was.
    if (words.size() > 1 && !parseNumber(words[1], &first))
        return false;
    if (words.size() > 2 && !parseNumber(words[2], &second))
        return false;
    using N = PowerNotification;
    if (verb == "suspend" && words.size() == 1) {
        out->push_back({N::Power, kPowerSuspend, 0});
    } else if (verb == "resume" && words.size() == 1) {
        out->push_back({N::Power, kPowerResumeAutomatic, 0});
        out->push_back({N::Power, kPowerResumeSuspend, 0});
    } else if ((verb == "lock" || verb == "unlock") && words.size() <= 2) {
        // "lock 3" gives session code 7 with id 3; a plain "lock" gives id 1.
        out->push_back({N::Session, verb == "lock" ? kSessionLock : kSessionUnlock, words.size() > 1 ? first : 1});
    } else if (verb == "power" && words.size() >= 2) {
        // Without a DATA word `second` is still 0, so "power 10" gives code 10 with data 0.
        out->push_back({N::Power, first, second});
    } else if (verb == "session" && words.size() >= 2) {
        out->push_back({N::Session, first, words.size() > 2 ? second : 1});
    } else {
        return false;
    }
    return true;
}

std::string defaultPowerControlPath()
{
    if (std::string path = getEnvOr("KIVORA_POWER_SOCKET", ""); !path.empty())
        return path;
    if (const std::string runtime = getEnvOr("XDG_RUNTIME_DIR", ""); !runtime.empty())
        return runtime + "/kivora-power.sock";
    return getEnvOr("TMPDIR", "/tmp") + "/kivora-power-" + std::to_string(::getuid()) + ".sock";
}

bool sendPowerCommand(const std::string& path, const std::string& commands)
{
    sockaddr_un address;
    if (!makeAddress(path, &address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Connecting a datagram socket sends nothing; it fixes the destination and fails when no
    // socket is bound there, so a missing source shows before the first send.
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    std::istringstream in(commands);
    for (std::string line; ok && std::getline(in, line);) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // The receiver reads a whole datagram as one command, so lines must not be joined. The
        // first failure ends the loop, but the lines before it have already been sent.
        ok = ::send(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size());
    }
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

ControlSocketPowerSource::ControlSocketPowerSource(std::string path,
                                                   std::function<void(const std::string&)> onBadCommand)
    : m_path(std::move(path)), m_onBadCommand(std::move(onBadCommand))
{
}

ControlSocketPowerSource::~ControlSocketPowerSource() { stop(); }

bool ControlSocketPowerSource::start(Callback callback)
{
    if (m_thread.joinable()) {
        errno = EALREADY;
        return false;
    }
    sockaddr_un address;
    if (!makeAddress(m_path, &address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file nobody listens on is left over from an ended process.
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // bind fails on any existing file, in use or not. A trial connect tells the two apart: only if
    // it succeeds is another source listening.
    if (bound != 0 && errno == EADDRINUSE) {
        const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool listening =
            probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0)
            ::close(probe);
        if (listening) {
            ::close(fd);
            errno = EADDRINUSE;
            return false;
        }
        ::unlink(m_path.c_str());
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (bound != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    // Only the owner (and root) may deliver notifications.
    ::chmod(m_path.c_str(), 0600);
    // The descriptor and the callback are set before the thread starts, so run() can read them
    // without a lock.
    m_fd = fd;
    m_callback = std::move(callback);
    m_stop.reset();
    m_thread = std::thread([this] { run(); });
    return true;
}

void ControlSocketPowerSource::stop()
{
    if (!m_thread.joinable())
        return;
    // The thread must have ended before the socket is closed, or run() could poll a closed or
    // reused descriptor. Since this joins the delivery thread, the callback must not call stop().
    m_stop.set();
    m_thread.join();
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_path.c_str());
}

void ControlSocketPowerSource::run()
{
    char buffer[512];
    for (;;) {
        pollfd fds[2] = {{m_stop.fd(), POLLIN, 0}, {m_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop event is checked before the socket, so commands still queued at that moment are
        // not delivered.
        if (fds[0].revents)
            return;
        if (!(fds[1].revents & POLLIN))
            continue;
        // MSG_TRUNC returns the datagram's real length even when the buffer is smaller: 600 bytes
        // give n = 600 with 512 copied, which is then reported as a bad command.
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (n <= 0)
            continue;
        const std::string line(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer));
        std::vector<PowerNotification> notifications;
        if (static_cast<size_t>(n) > sizeof buffer || !parsePowerCommand(line, &notifications)) {
            if (m_onBadCommand)
                m_onBadCommand(line);
            continue;
        }
        for (const PowerNotification& n : notifications)
            m_callback(n);
    }
}

std::unique_ptr<PowerEventSource> createDefaultPowerSource(std::function<void(const std::string&)> onBadCommand)
{
    return std::make_unique<ControlSocketPowerSource>(defaultPowerControlPath(), std::move(onBadCommand));
}

}  // namespace kivora::platform
