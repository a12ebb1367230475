/*
 * Connects the target ids to tracking servers and hands out the target objects that use those
 * connections. At start the environment decides, id by id, between one shared local client and a
 * networked one; a start that fails drops what it had made, leaving the client map empty rather
 * than half filled. getTarget needs that map and makes targets on demand, while setEnabled
 * switches capture on those already made. Several ids may hold the same handle, and a target keeps
 * the handle it was made with, so teardown frees a shared client once and puts off destroying one
 * still in use.
 */
#include "KVTP_MVVexal/VexalDevice.h"

#include "KVTP_MVVexal/VexalTarget.h"
#include "Platform/Environment/Environment.h"

#include "Internal/Reporting/Logger.h"
#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <time.h>

namespace {

constexpr size_t kMessageBufferSize = 1024;

// What a target's remote-server variable holds.
struct RemoteServer {
    const char* variable = nullptr;
    std::string server; // empty: the target is local
    bool unusable = false; // set, but no server name the options can carry
    // An unusable value still counts as remote: its id gets no local client, and
    // initializeHardware fails on it instead of following the local server unasked.
    bool remote() const { return unusable || !server.empty(); }
};

RemoteServer serverOf(const char* variable)
{
    RemoteServer result;
    result.variable = variable;
    const std::optional<std::string> text = kivora::platform::getEnv(variable);
    if (!text)
        return result;
    const char* value = text->c_str();
    // Counting stops at 260, so a longer value also gives 260 and is ignored; the longest name
    // accepted has 259 characters.
    const size_t length = ::strnlen(value, VexalDevice::kServerNameBufferSize);
    if (length == 0 || length >= VexalDevice::kServerNameBufferSize)
        return result;
    // The value becomes one word of the connection options, which the
    // system client splits at blanks: a value that would add a word of its
    // own is refused rather than passed on or quietly dropped.
    for (size_t i = 0; i < length; ++i) {
        // The character tests are undefined for negative values, which a plain char above 127 can
        // be, hence the unsigned cast. A value such as "host one" is refused at its blank.
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (std::isspace(c) || std::iscntrl(c)) {
            result.unusable = true;
            return result;
        }
    }
    result.server.assign(value, length);
    return result;
}

// Connects a client and asks whether it is; the connect's own status is
// not looked at. Logs the connection message when it is not made.
bool connectClient(void* client, const char* options)
{
    char message[kMessageBufferSize] = {};
    scConnectWithError(client, options, sizeof message, message);
    // Terminated by hand, so that printing the message stays inside the buffer whatever the client
    // wrote into it.
    message[sizeof message - 1] = '\0';
    bool connected = false;
    // A query that itself fails counts as not connected.
    if (scIsConnected(client, &connected) == SCTW_OK && connected)
        return true;
    if (message[0] != '\0')
        KV_WARN("[VexalDevice] %s\n", message);
    return false;
}

VexalTarget* asVexalTarget(kivora::tracker::ITrackerPhysicalTarget* target)
{
    // The cast is not checked at run time. It relies on getTarget being the one place that puts
    // objects into the target map.
    return static_cast<VexalTarget*>(target);
}

} // namespace

VexalDevice::VexalDevice(const char* options) : options(options ? options : ""), clientName("KVTP_MVVexal")
{
    // The log folder and the client name must be settled before connecting: initializeHardware
    // logs its failures and builds its clients' names from clientName.
    kivora::Logger::getInstance()->setLogSubdirectory("MVVexal");
#ifdef KVTP_MVVEXAL_DEBUG
    clientName += "_D";
#endif
    initializeHardware();
}

VexalDevice::~VexalDevice()
{
    // Targets go first: with none left, uninitializeHardware finds no handle in use and destroys
    // its clients at once, and the clients retired by earlier reconnects can be destroyed after
    // it.
    uninitializeTargets();
    uninitializeHardware();
    for (void* client : retiredClients)
        scDestroySystemClient(client);
    retiredClients.clear();
}

bool VexalDevice::initializeHardware()
{
    // Connections of an earlier run are dropped first, so none is lost.
    if (!clients.empty())
        uninitializeHardware();

    // The variables are read again on each attempt, so a retry through setEnabled(true) decides
    // local or remote anew.
    const RemoteServer servers[3] = {serverOf(kStylusServerVariable), serverOf(kGlassesServerVariable),
                                     serverOf(kSecondaryServerVariable)};
    void* local = nullptr;
    for (int id = 0; id < 3; ++id) {
        if (servers[id].remote())
            continue;
        if (!local) {
            local = scCreateSystemClient(clientName.c_str());
            if (!scIsValidHandle(local)) {
                uninitializeHardware();
                return false;
            }
        }
        // Entered in the map before it is connected, so that uninitializeHardware can free it if a
        // later step fails.
        clients[id] = local;
    }

    int previousRemote = -1;
    for (int id = 0; id < 3; ++id) {
        if (!servers[id].remote())
            continue;
        if (servers[id].unusable) {
            // The value itself is not logged: it holds control characters.
            KV_WARN("[VexalDevice] %s holds white space or control characters: no remote tracking server is "
                    "connected for it.\n",
                    servers[id].variable);
            uninitializeHardware();
            return false;
        }
        // Compared, ignoring case, with the nearest remote id before it and no other. Servers
        // "alpha", "Alpha", "beta" for ids 0, 1, 2 give two clients; "alpha", "beta", "alpha" give
        // three, because id 2 is compared with id 1 alone.
        if (previousRemote >= 0 &&
            ::strcasecmp(servers[id].server.c_str(), servers[previousRemote].server.c_str()) == 0) {
            clients[id] = clients[previousRemote];
            previousRemote = id;
            continue;
        }
        previousRemote = id;
        void* networked = scCreateSystemClient((clientName + "Networked").c_str());
        if (!scIsValidHandle(networked)) {
            uninitializeHardware();
            return false;
        }
        clients[id] = networked;
        const std::string connectOptions = "-server=" + servers[id].server;
        if (!connectClient(networked, connectOptions.c_str())) {
            uninitializeHardware();
            return false;
        }
    }

    // The local client is connected last, after the remote ones have succeeded; it is null when
    // the three ids are all remote.
    if (local && !connectClient(local, options.c_str())) {
        uninitializeHardware();
        return false;
    }
    return true;
}

void VexalDevice::uninitializeHardware()
{
    // Collects the handles that living targets still use. Null targets are skipped because
    // getTarget leaves a null entry for an id whose target it could not make.
    std::set<void*> held;
    for (const auto& [id, target] : targets) {
        if (target)
            held.insert(asVexalTarget(target)->SystemClient());
    }
    for (auto entry = clients.begin(); entry != clients.end(); ++entry) {
        void* client = entry->second;
        if (!client)
            continue;
        // Later ids with the same handle are blanked, so it is disconnected and freed once. With
        // no variable set, ids 0, 1 and 2 share one handle: id 0 releases it, and the loop then
        // skips 1 and 2.
        for (auto later = std::next(entry); later != clients.end(); ++later) {
            if (later->second == client)
                later->second = nullptr;
        }
        if (!scIsValidHandle(client))
            continue;
        scDisconnect(client);
        // A target made with it keeps the handle: the client object stays
        // (disconnected) until that target is gone.
        if (held.count(client))
            retiredClients.insert(client);
        else
            scDestroySystemClient(client);
    }
    clients.clear();
}

void VexalDevice::uninitializeTargets()
{
    for (auto entry = targets.begin(); entry != targets.end(); ++entry) {
        kivora::tracker::ITrackerPhysicalTarget* target = entry->second;
        if (!target)
            continue;
        // Guards against deleting one object twice, should two ids hold it.
        for (auto later = std::next(entry); later != targets.end(); ++later) {
            if (later->second == target)
                later->second = nullptr;
        }
        delete target;
        entry->second = nullptr;
    }
    targets.clear();
}

bool VexalDevice::setEnabled(bool enable)
{
    if (enable && !isHardwareInitialized()) {
        initializeHardware();
        if (!isHardwareInitialized())
            return false;
    }
    for (const auto& [id, target] : targets) {
        if (!target)
            continue;
        // The old flag is compared with the new one, so the member may be updated only after the
        // loop; set earlier, the two would be equal and neither branch would run.
        if (!enabled && enable)
            asVexalTarget(target)->startCapture();
        else if (enabled && !enable)
            asVexalTarget(target)->stopCapture();
    }
    enabled = enable;
    return true;
}

bool VexalDevice::isEnabled()
{
    return enabled;
}

bool VexalDevice::captureTargets()
{
    return false;
}

kivora::tracker::ITrackerPhysicalTarget* VexalDevice::getTarget(int id)
{
    if (id < 0 || id > 2) {
        KV_WARN("Target id %d is invalid. Only ids 0, 1 and 2 are supported.", id);
        return nullptr;
    }
    const auto client = clients.find(id);
    if (client == clients.end() || !scIsValidHandle(client->second))
        return nullptr;
    // A reference into the map, so the assignments below store the target. A first lookup adds a
    // null entry; if the secondary device is not in use the entry stays null, and the next call
    // asks the server again.
    kivora::tracker::ITrackerPhysicalTarget*& target = targets[id];
    if (!target) {
        switch (id) {
        case VexalTarget::TYPE_STYLUS:
            target = new VexalStylusTarget(client->second);
            break;
        case VexalTarget::TYPE_GLASSES:
            target = new VexalGlassesTarget(client->second);
            break;
        default: {
            bool usingSecondary = false;
            if (scGetUsingSecondaryInputDevice(client->second, &usingSecondary) == SCTW_OK && usingSecondary)
                target = new VexalSecondaryTarget(client->second);
            break;
        }
        }
    }
    // A target made after setEnabled(true) was not there for its loop, so its capture is started
    // here.
    if (target && enabled)
        asVexalTarget(target)->startCapture();
    return target;
}

double VexalDevice::getCurrentTime()
{
    // This clock counts from an unspecified start and does not jump when the wall clock is set, so
    // its values are good for differences, not for dates.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool VexalDevice::isHardwareInitialized()
{
    // Without this test an empty map would pass the loop below and count as connected.
    if (clients.empty())
        return false;
    for (const auto& [id, client] : clients) {
        if (!scIsValidHandle(client))
            return false;
        bool connected = false;
        if (scIsConnected(client, &connected) != SCTW_OK || !connected)
            return false;
    }
    return true;
}

void* VexalDevice::clientFor(int id) const
{
    const auto client = clients.find(id);
    return client == clients.end() ? nullptr : client->second;
}
