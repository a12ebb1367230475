// The callers' side: connections to the manager, one per open handle.
#include "Platform/Environment/Environment.h"
#include "Platform/Service/Service.h"
#include "Platform/Service/ServiceWire.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kivora::platform {

namespace {

// Opens a new stream connection to the manager's socket. Each handle has its own, because the
// server keeps the opened object and its rights per connection. Returns a descriptor the caller
// must close, or -1 with errno set.
int connectToManager()
{
    std::string path = serviceRoot() + "/manager.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit, so a path exactly as long as sun_path is
    // already refused.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close may change errno, so the connect error is kept across it.
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Sends a request and reads the reply's error; true when it is 0. The rest
// of the reply is left in *body for the caller.
bool request(int fd, const std::string& message, std::string* body)
{
    uint32_t type = 0;
    if (!wire::send(fd, message))
        return false;
    if (!wire::receive(fd, &type, body)) {
        // The caller needs a non-zero errno even when receive fails and leaves it at 0.
        if (errno == 0)
            errno = ECONNRESET;
        return false;
    }
    if (type != wire::Reply || body->size() < sizeof(uint32_t)) {
        errno = EPROTO;
        return false;
    }
    uint32_t error = 0;
    std::memcpy(&error, body->data(), sizeof error);
    // Cut off before the error is judged, so that after a refusal *body already starts at what
    // follows the error; readStatus depends on this.
    body->erase(0, sizeof error);
    if (error != 0) {
        errno = int(error);
        return false;
    }
    return true;
}

// Reads a status that follows the error even when the request failed.
void readStatus(const std::string& body, ServiceStatusProcess* status)
{
    if (!status)
        return;
    wire::Reader in(body);
    ServiceStatusProcess s;
    // A reply may carry the error alone; the caller's struct then keeps its old contents.
    if (in.status(&s))
        *status = s;
}

}  // namespace

std::string serviceRoot()
{
    return getEnvOr("KIVORA_SERVICE_ROOT", "/var/lib/kivora/services");
}

// Tries the kivora user, then, as root only, the user in SUDO_USER, then the effective user. Each
// must exist in the user database. The result is empty when none does, which resolveIdentity takes
// as no change of user.
std::string defaultServiceAccount()
{
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwnam_r("kivora", &pw, buffer.data(), buffer.size(), &found) == 0 && found)
        return "kivora";
    const std::string sudoUser = getEnvOr("SUDO_USER", "");
    if (geteuid() == 0 && !sudoUser.empty() &&
        getpwnam_r(sudoUser.c_str(), &pw, buffer.data(), buffer.size(), &found) == 0 && found)
        return sudoUser;
    // pw_name points into buffer; the returned string copies it before buffer is freed.
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found)
        return pw.pw_name;
    return {};
}

// Splits at spaces and tabs outside double quotes and drops the quotes; there is no escape
// character. For example, "/opt/my app/run" -x "" gives /opt/my app/run, -x and an empty argument.
// An unclosed quote reaches to the end of the line.
std::vector<std::string> splitCommandLine(const std::string& line)
{
    std::vector<std::string> out;
    std::string current;
    bool quoted = false, any = false;
    for (char ch : line) {
        if (ch == '"') {
            quoted = !quoted;
            // Marks an argument as begun even if nothing stands between the quotes, so that "" is
            // kept as an empty one.
            any = true;
        } else if ((ch == ' ' || ch == '\t') && !quoted) {
            if (any)
                out.push_back(current);
            current.clear();
            any = false;
        } else {
            current += ch;
            any = true;
        }
    }
    if (any)
        out.push_back(current);
    return out;
}

// Accepts root or group:NAME. The text group:ops sets controlGroup to ops, and root clears it. A
// bare group: or a name with a space, tab, newline or colon gives false and leaves *out unchanged.
bool parseServiceSecurity(const std::string& text, ServiceSecurity* out)
{
    if (text == "root") {
        out->controlGroup.clear();
        return true;
    }
    const std::string prefix = "group:";
    if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size() ||
        text.find_first_of(" \t\n:", prefix.size()) != std::string::npos)
        return false;
    out->controlGroup = text.substr(prefix.size());
    return true;
}

ServiceManager::ServiceManager(int fd) : m_fd(fd) {}
ServiceManager::~ServiceManager() { ::close(m_fd); }

// The connection that carried the open request becomes the handle, since the server ties the
// granted rights to it.
std::unique_ptr<ServiceManager> ServiceManager::open(uint32_t desiredAccess)
{
    int fd = connectToManager();
    if (fd < 0)
        return nullptr;
    std::string body;
    if (!request(fd, wire::Writer(wire::OpenManager).u32(desiredAccess).data(), &body)) {
        int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    return std::unique_ptr<ServiceManager>(new ServiceManager(fd));
}

// Needs a fresh connection instead of m_fd: the server takes OpenService only on a connection that
// has opened nothing yet.
std::unique_ptr<Service> ServiceManager::openService(const std::string& name,
                                                     uint32_t desiredAccess)
{
    int fd = connectToManager();
    if (fd < 0)
        return nullptr;
    std::string body;
    if (!request(fd, wire::Writer(wire::OpenService).str(name).u32(desiredAccess).data(), &body)) {
        int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    return std::unique_ptr<Service>(new Service(fd, name));
}

// Creates over this handle's connection, then opens the service over a second one. Null can come
// from either step, so the service may exist by then.
std::unique_ptr<Service> ServiceManager::createService(const ServiceConfig& config,
                                                       uint32_t desiredAccess)
{
    std::string body;
    if (!request(m_fd, wire::Writer(wire::CreateService).config(config).u32(desiredAccess).data(),
                 &body))
        return nullptr;
    return openService(config.name, desiredAccess);
}

Service::Service(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}
Service::~Service() { ::close(m_fd); }

bool Service::start(const std::vector<std::string>& arguments)
{
    std::string body;
    return request(m_fd, wire::Writer(wire::StartService).strings(arguments).data(), &body);
}

bool Service::control(uint32_t control, ServiceStatusProcess* status)
{
    return notify(control, 0, 0, status);
}

bool Service::notify(uint32_t control, uint32_t eventType, uint32_t sessionId,
                     ServiceStatusProcess* status)
{
    std::string body;
    bool ok = request(m_fd,
                      wire::Writer(wire::ControlService).u32(control).u32(eventType).u32(sessionId).data(),
                      &body);
    // Decoding the status may change errno, which has to stay the one request left.
    int e = errno;
    readStatus(body, status);
    errno = e;
    return ok;
}

bool Service::queryStatus(ServiceStatusProcess* status)
{
    std::string body;
    if (!request(m_fd, wire::Writer(wire::QueryStatus).data(), &body))
        return false;
    wire::Reader in(body);
    // Decoded into a local first, so a malformed reply leaves the caller's struct untouched. A
    // null pointer just checks that the query works.
    ServiceStatusProcess s;
    if (!in.status(&s)) {
        errno = EPROTO;
        return false;
    }
    if (status)
        *status = s;
    return true;
}

bool Service::queryConfig(ServiceConfig* config)
{
    std::string body;
    if (!request(m_fd, wire::Writer(wire::QueryConfig).data(), &body))
        return false;
    wire::Reader in(body);
    ServiceConfig c;
    if (!in.config(&c)) {
        errno = EPROTO;
        return false;
    }
    if (config)
        *config = std::move(c);
    return true;
}

// An empty controlGroup leaves the service to root, because the server matches no caller to an
// empty group name.
bool Service::setSecurity(const ServiceSecurity& security)
{
    std::string body;
    return request(m_fd, wire::Writer(wire::SetSecurity).str(security.controlGroup).data(), &body);
}

bool Service::remove()
{
    std::string body;
    return request(m_fd, wire::Writer(wire::DeleteService).data(), &body);
}

}  // namespace kivora::platform
