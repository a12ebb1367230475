// The service program's side: the channel to the manager that started it,
// the thread running the service main and the delivery of controls.
#include "Platform/Environment/Environment.h"
#include "Platform/Kernel/Event.h"
#include "Platform/Service/Service.h"
#include "Platform/Service/ServiceWire.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kivora::platform {

struct ServiceStatusHandle {
    int fd = -1;
};

namespace {

// A service main still running after the service reported STOPPED gets this
// long before the dispatcher returns without it.
constexpr int kMainGraceMs = 5000;

struct Dispatcher {
    std::mutex sendMutex;
    ServiceStatusHandle handle;
    std::atomic<ServiceControlHandler> handler{nullptr};
    std::atomic<void*> context{nullptr};
    Event stopped{true};
    Event mainDone{true};
    std::vector<std::string> args;
    std::vector<char*> argv;
};

Dispatcher* g_dispatcher = nullptr;  // set while startServiceDispatcher runs
std::mutex g_dispatcherMutex;

bool sendLocked(Dispatcher& d, const std::string& message)
{
    std::lock_guard<std::mutex> lock(d.sendMutex);
    return wire::send(d.handle.fd, message);
}

}  // namespace

bool startServiceDispatcher(ServiceMainFunction serviceMain)
{
    const std::optional<std::string> variable = getEnv("KIVORA_SERVICE_FD");
    const char* text = variable ? variable->c_str() : nullptr;
    char* end = nullptr;
    long fd = text ? std::strtol(text, &end, 10) : -1;
    if (!text || end == text || *end || fd < 0 || fd > 65535 || ::fcntl(int(fd), F_GETFD) < 0 ||
        !serviceMain) {
        errno = ENOTCONN;
        return false;
    }
    // The channel is this process's alone: programs it starts do not inherit it.
    ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    unsetEnv("KIVORA_SERVICE_FD");

    // On the heap: a service main that outlives the dispatcher keeps using it.
    auto* dp = new Dispatcher;
    Dispatcher& d = *dp;
    d.handle.fd = int(fd);
    {
        std::lock_guard<std::mutex> lock(g_dispatcherMutex);
        g_dispatcher = &d;
    }
    sendLocked(d, wire::Writer(wire::ProgramConnected).u32(uint32_t(::getpid())).data());

    std::thread mainThread;
    bool managerGone = false;
    for (;;) {
        pollfd p[2] = {{d.stopped.fd(), POLLIN, 0}, {d.handle.fd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            managerGone = true;
            break;
        }
        if (p[0].revents)
            break;
        uint32_t type = 0;
        std::string body;
        if (!wire::receive(d.handle.fd, &type, &body)) {
            managerGone = true;
            break;
        }
        wire::Reader in(body);
        if (type == wire::ProgramStart && !mainThread.joinable()) {
            if (!in.strings(&d.args) || d.args.empty())
                continue;
            d.argv.clear();
            for (auto& a : d.args)
                d.argv.push_back(a.data());
            d.argv.push_back(nullptr);
            mainThread = std::thread([dp, serviceMain] {
                serviceMain(int(dp->argv.size() - 1), dp->argv.data());
                dp->mainDone.set();
            });
        } else if (type == wire::ProgramControl) {
            uint32_t sequence = 0, control = 0, eventType = 0, sessionId = 0;
            if (!in.u32(&sequence) || !in.u32(&control) || !in.u32(&eventType) ||
                !in.u32(&sessionId))
                continue;
            ServiceSessionNotification session;
            session.sessionId = sessionId;
            void* eventData = control == kControlSessionChange ? &session : nullptr;
            ServiceControlHandler handler = d.handler.load();
            // No handler yet: the service cannot take controls.
            uint32_t result =
                handler ? handler(control, eventType, eventData, d.context.load()) : EBUSY;
            sendLocked(d, wire::Writer(wire::ProgramControlReply).u32(sequence).u32(result).data());
            if (d.stopped.isSignalled())
                break;
        }
    }
    bool keep = false;
    if (mainThread.joinable()) {
        if (d.mainDone.wait(kMainGraceMs)) {
            mainThread.join();
        } else {
            mainThread.detach();  // the process ends around it, as services do
            keep = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_dispatcherMutex);
        g_dispatcher = nullptr;
    }
    ::close(d.handle.fd);
    bool ok = !(managerGone && !d.stopped.isSignalled());
    if (!keep)
        delete dp;
    if (!ok) {
        errno = ECONNRESET;
        return false;
    }
    return true;
}

ServiceStatusHandle* registerServiceControlHandler(const char* name, ServiceControlHandler handler,
                                                   void* context)
{
    (void)name;  // the manager knows the service by the channel, not by a name
    std::lock_guard<std::mutex> lock(g_dispatcherMutex);
    if (!g_dispatcher || !handler) {
        errno = g_dispatcher ? EINVAL : ENOTCONN;
        return nullptr;
    }
    g_dispatcher->context.store(context);
    g_dispatcher->handler.store(handler);
    return &g_dispatcher->handle;
}

bool setServiceStatus(ServiceStatusHandle* handle, const ServiceStatus& status)
{
    std::lock_guard<std::mutex> lock(g_dispatcherMutex);
    if (!g_dispatcher || handle != &g_dispatcher->handle) {
        errno = EINVAL;
        return false;
    }
    bool ok = sendLocked(*g_dispatcher, wire::Writer(wire::ProgramStatus).status(status).data());
    if (status.currentState == kServiceStopped)
        g_dispatcher->stopped.set();
    return ok;
}

}  // namespace kivora::platform
