// Framing of the messages between callers, the manager and service programs:
// a 32-bit length, a 32-bit type and the body, all little-endian as written
// by this machine. Readers check every length against what arrived, so a
// damaged or hostile message is refused, never read past its end.
#pragma once

#include "Platform/Service/Service.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kivora::platform::wire {

constexpr uint32_t kMaxMessage = 64 * 1024;

enum Type : uint32_t {
    // caller -> manager
    OpenManager = 1,
    OpenService,
    CreateService,
    StartService,
    ControlService,  // control, event type, session id
    QueryStatus,
    QueryConfig,
    SetSecurity,
    DeleteService,
    Reply = 100,  // manager -> caller: error (errno, 0 ok), then the body
    // manager <-> service program
    ProgramStart = 200,   // arguments, service name first
    ProgramControl,       // sequence, control, event type, session id
    ProgramConnected,     // pid
    ProgramStatus,        // ServiceStatus
    ProgramControlReply,  // sequence, result
};

class Writer {
public:
    explicit Writer(uint32_t type) { u32(0); u32(type); }
    Writer& u32(uint32_t v);
    Writer& str(const std::string& s);
    Writer& strings(const std::vector<std::string>& v);
    Writer& status(const ServiceStatusProcess& s);
    Writer& status(const ServiceStatus& s);
    Writer& config(const ServiceConfig& c);
    // The finished message with its length filled in.
    const std::string& data();

private:
    std::string m_data;
};

class Reader {
public:
    Reader(const std::string& body) : m_body(body) {}
    bool u32(uint32_t* v);
    bool str(std::string* s);
    bool strings(std::vector<std::string>* v);
    bool status(ServiceStatusProcess* s);
    bool status(ServiceStatus* s);
    bool config(ServiceConfig* c);
    bool atEnd() const { return m_pos == m_body.size(); }

private:
    const std::string& m_body;
    size_t m_pos = 0;
};

// Whole-message send and receive on a stream socket (EINTR retried).
// receive: false with errno (0 for an orderly end of the stream, EPROTO for a
// bad length). timeoutMs < 0 waits without limit; ETIMEDOUT when it passed.
bool send(int fd, const std::string& message);
bool receive(int fd, uint32_t* type, std::string* body, int timeoutMs = -1);

}  // namespace kivora::platform::wire
