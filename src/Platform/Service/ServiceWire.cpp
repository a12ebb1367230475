/*
 * Packs and unpacks length-prefixed binary messages and moves them over a socket. A Writer appends
 * fields in host byte order and fills in the length last; send pushes the result out whole;
 * receive takes in one message and hands back its type and a body that a Reader can take apart.
 * Fields carry no tags, so they must be read in exactly the order they were written.
 */
#include "Platform/Service/ServiceWire.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivora::platform::wire {

namespace {

// The rest of a message that has begun must follow within this time.
constexpr int kRestOfMessageMs = 5000;

bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeoutMs);
        if (n > 0)
            return true;
        if (n == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

// Reads exactly size bytes. *started tells whether any byte came.
bool readAll(int fd, char* out, size_t size, int firstTimeoutMs, bool* started)
{
    size_t done = 0;
    while (done < size) {
        // The caller's timeout holds only until the first byte of the message; after that each
        // wait gets kRestOfMessageMs anew.
        if (!waitReadable(fd, done == 0 && !*started ? firstTimeoutMs : kRestOfMessageMs)) {
            if (*started && errno == ETIMEDOUT)
                errno = EPROTO;
            return false;
        }
        ssize_t n = ::recv(fd, out + done, size - done, 0);
        if (n == 0) {
            // An end of stream between messages leaves errno 0, which tells a normal close from a
            // message cut off midway.
            errno = *started ? EPROTO : 0;
            return false;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        done += size_t(n);
        *started = true;
    }
    return true;
}

}  // namespace

Writer& Writer::u32(uint32_t v)
{
    m_data.append(reinterpret_cast<const char*>(&v), sizeof v);
    return *this;
}

Writer& Writer::str(const std::string& s)
{
    u32(uint32_t(s.size()));
    m_data.append(s);
    return *this;
}

Writer& Writer::strings(const std::vector<std::string>& v)
{
    u32(uint32_t(v.size()));
    for (const auto& s : v)
        str(s);
    return *this;
}

Writer& Writer::status(const ServiceStatusProcess& s)
{
    return u32(s.serviceType).u32(s.currentState).u32(s.controlsAccepted).u32(s.win32ExitCode)
        .u32(s.serviceSpecificExitCode).u32(s.checkPoint).u32(s.waitHint).u32(s.processId)
        .u32(s.serviceFlags);
}

Writer& Writer::status(const ServiceStatus& s)
{
    return u32(s.serviceType).u32(s.currentState).u32(s.controlsAccepted).u32(s.win32ExitCode)
        .u32(s.serviceSpecificExitCode).u32(s.checkPoint).u32(s.waitHint);
}

// Entries of the table file use this layout as well, so a change here concerns Reader::config and
// kTableVersion too.
Writer& Writer::config(const ServiceConfig& c)
{
    return str(c.name).str(c.displayName).u32(c.serviceType).u32(c.startType)
        .u32(c.errorControl).str(c.binaryPath).strings(c.dependencies).str(c.account)
        .str(c.security.controlGroup);
}

const std::string& Writer::data()
{
    // The length counts the type and the body but not itself: a single u32 field makes 12 bytes in
    // all and a length of 8.
    uint32_t length = uint32_t(m_data.size() - sizeof(uint32_t));
    std::memcpy(m_data.data(), &length, sizeof length);
    return m_data;
}

bool Reader::u32(uint32_t* v)
{
    // m_pos moves only after a check like this one, so it never passes the end and the subtraction
    // cannot wrap.
    if (m_body.size() - m_pos < sizeof *v)
        return false;
    std::memcpy(v, m_body.data() + m_pos, sizeof *v);
    m_pos += sizeof *v;
    return true;
}

bool Reader::str(std::string* s)
{
    uint32_t n = 0;
    if (!u32(&n) || m_body.size() - m_pos < n)
        return false;
    s->assign(m_body, m_pos, n);
    m_pos += n;
    return true;
}

bool Reader::strings(std::vector<std::string>* v)
{
    uint32_t n = 0;
    if (!u32(&n) || n > m_body.size() - m_pos)  // each entry takes at least one byte
        return false;
    v->clear();
    for (uint32_t i = 0; i < n; ++i) {
        std::string s;
        if (!str(&s))
            return false;
        v->push_back(std::move(s));
    }
    return true;
}

bool Reader::status(ServiceStatusProcess* s)
{
    return u32(&s->serviceType) && u32(&s->currentState) && u32(&s->controlsAccepted) &&
           u32(&s->win32ExitCode) && u32(&s->serviceSpecificExitCode) && u32(&s->checkPoint) &&
           u32(&s->waitHint) && u32(&s->processId) && u32(&s->serviceFlags);
}

bool Reader::status(ServiceStatus* s)
{
    return u32(&s->serviceType) && u32(&s->currentState) && u32(&s->controlsAccepted) &&
           u32(&s->win32ExitCode) && u32(&s->serviceSpecificExitCode) && u32(&s->checkPoint) &&
           u32(&s->waitHint);
}

// Reading stops at the first field that does not fit; the fields before it stay filled in, so the
// result counts only on true.
bool Reader::config(ServiceConfig* c)
{
    return str(&c->name) && str(&c->displayName) && u32(&c->serviceType) &&
           u32(&c->startType) && u32(&c->errorControl) && str(&c->binaryPath) &&
           strings(&c->dependencies) && str(&c->account) && str(&c->security.controlGroup);
}

bool send(int fd, const std::string& message)
{
    size_t done = 0;
    while (done < message.size()) {
        // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE, which by default
        // ends the process.
        ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool receive(int fd, uint32_t* type, std::string* body, int timeoutMs)
{
    bool started = false;
    uint32_t head[2];
    if (!readAll(fd, reinterpret_cast<char*>(head), sizeof head, timeoutMs, &started))
        return false;
    // Checked before the resize: below 4 the subtraction would wrap to a huge size, and
    // kMaxMessage bounds the allocation. A length of 16 gives a 12-byte body.
    uint32_t length = head[0];
    if (length < sizeof(uint32_t) || length > kMaxMessage) {
        errno = EPROTO;
        return false;
    }
    *type = head[1];
    body->resize(length - sizeof(uint32_t));
    // The header has already set started, so a close before the body is complete gives EPROTO, not
    // 0.
    return body->empty() || readAll(fd, body->data(), body->size(), timeoutMs, &started);
}

}  // namespace kivora::platform::wire
