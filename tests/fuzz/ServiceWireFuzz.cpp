// Bytes on the service manager's control socket (any local user may write
// there): split into messages by the manager's own receive, each body then
// decoded with every field reader the manager's requests use.
#include "FuzzSupport.h"
#include "Platform/Service/ServiceWire.h"

#include <sys/socket.h>

namespace {

void decode(const std::string& body)
{
    using namespace kivora::platform;
    {
        wire::Reader in(body);
        ServiceConfig config;
        (void)in.config(&config);
        (void)in.atEnd();
    }
    {
        wire::Reader in(body);
        uint32_t value = 0;
        std::string text;
        std::vector<std::string> texts;
        (void)(in.u32(&value) && in.str(&text) && in.strings(&texts));
    }
    {
        wire::Reader in(body);
        ServiceStatusProcess process{};
        ServiceStatus status{};
        (void)(in.status(&process) && in.status(&status));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A socket holds a few hundred kilobytes; the rest is never read anyway.
    size = std::min<size_t>(size, 64 * 1024);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fds[0], data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0)
            std::abort();
        done += size_t(n);
    }
    ::shutdown(fds[0], SHUT_WR);
    uint32_t type = 0;
    std::string body;
    while (kivora::platform::wire::receive(fds[1], &type, &body, 0))
        decode(body);
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
