/*
 * Runs installed services as child processes and answers callers over a Unix socket. start() loads
 * the table, binds the socket and starts the accept thread; an accepted connection gets a worker
 * that passes its requests to handle(), and a launched program gets a supervisor that reads its
 * channel and reaps it. One mutex guards the table, the entries' state and the worker list, and
 * supervisors wake waiting callers through one condition variable. Create, delete and security
 * changes are saved before they are confirmed, and undone in memory if saving fails.
 */
#include "Platform/Service/ServiceManagerServer.h"

#include "Platform/Kernel/Event.h"
#include "Platform/Service/ServiceTable.h"
#include "Platform/Service/ServiceWire.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <list>
#include <map>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kivora::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Rights a member of the control group may have; root has all.
constexpr uint32_t kMemberManagerRights = kManagerConnect | kManagerEnumerateService | kReadControl;
// A caller other than root who asks for a right outside this mask is refused the whole open; the
// extra right is not just dropped.
constexpr uint32_t kMemberServiceRights = kServiceQueryConfig | kServiceQueryStatus |
                                          kServiceEnumerateDependents | kServiceStart |
                                          kServiceStop | kServicePauseContinue |
                                          kServiceInterrogate | kServiceUserDefinedControl |
                                          kReadControl;

// The caller at the other end of a connection. The default ids are not root's, so a Peer that
// readPeer has not filled gets no root rights.
struct Peer {
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    std::vector<gid_t> groups;

    bool isRoot() const { return uid == 0; }
    // Looks at the primary and the supplementary groups. An empty name, an unknown group and a
    // failed lookup all give false, so a service without a control group is left to root.
    bool inGroup(const std::string& name) const
    {
        if (name.empty())
            return false;
        group g{};
        group* found = nullptr;
        std::vector<char> buffer(16384);
        if (getgrnam_r(name.c_str(), &g, buffer.data(), buffer.size(), &found) != 0 || !found)
            return false;
        return gid == g.gr_gid || std::find(groups.begin(), groups.end(), g.gr_gid) != groups.end();
    }
};

// Uses the credentials the kernel recorded for the connection, not anything the caller sends. On
// false the caller is unknown and the connection must not be served.
bool readPeer(int fd, Peer* peer)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    peer->uid = cred.uid;
    peer->gid = cred.gid;
    std::vector<gid_t> groups(256);
    socklen_t size = socklen_t(groups.size() * sizeof(gid_t));
    // If this fails, for example because the list does not fit in 256 entries, inGroup has only
    // the primary gid to match.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
        groups.resize(size / sizeof(gid_t));
        peer->groups = std::move(groups);
    }
    return true;
}

// The user a program runs as, resolved before the fork.
struct Identity {
    // While false, the program runs as the manager's own user and the ids below are unused.
    bool change = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Leaves change false for an empty account and for one that already has the effective uid. A
// manager that is not root can therefore run services under its own user only. On failure errno is
// ENOENT or EPERM.
bool resolveIdentity(const std::string& account, Identity* out)
{
    if (account.empty())
        return true;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(account.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) {
        errno = ENOENT;
        return false;
    }
    if (pw.pw_uid == geteuid())
        return true;
    if (geteuid() != 0) {
        errno = EPERM;  // only root may run a program as another user
        return false;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // With too little room this returns -1 and puts the needed number in count: for 80 groups the
    // first call sets 80 and the second fills them. The last resize cuts the rest, so 3 groups
    // leave 3 entries, not 64.
    if (getgrouplist(account.c_str(), pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        getgrouplist(account.c_str(), pw.pw_gid, groups.data(), &count);
    }
    groups.resize(size_t(count));
    out->change = true;
    out->uid = pw.pw_uid;
    out->gid = pw.pw_gid;
    out->groups = std::move(groups);
    return true;
}

std::string failText(int error) { return std::strerror(error); }

// The sequence of the shutdown notice at stop; its reply matches no caller.
constexpr uint32_t kShutdownSequence = 0;

}  // namespace

// One installed service with its program.
struct ServiceEntry {
    ServiceConfig config;
    ServiceStatusProcess status;
    // Hides the entry from find and from the saved table while a handle or a running program still
    // uses it.
    bool deleted = false;
    bool programAlive = false;  // a supervisor runs for a started program
    bool connected = false;     // the program's dispatcher said hello
    // Follows the program's latest status. At the end it decides whether supervise keeps the
    // reported exit code or sets kExitProcessAborted.
    bool reportedStopped = false;
    // The manager's end of the socket pair, or -1 without a program. Sends happen under m_mutex,
    // and supervise holds it to close the descriptor.
    int channel = -1;
    pid_t pid = 0;
    // Number of the last control sent. launch does not reset it, so a new program's controls go on
    // counting from the old one's.
    uint32_t controlSequence = 0;
    // Sequence and result of the latest reply; controlService compares the sequence to recognise
    // its own.
    uint32_t replySequence = 0;
    uint32_t replyResult = 0;
    std::timed_mutex controlMutex;  // one control at a time

    ServiceEntry()
    {
        status.serviceType = kServiceOwnProcess;
        status.currentState = kServiceStopped;
    }
};

// Lock order is an entry's controlMutex first, then m_mutex. find, saveTable, launch and
// statusWithMutexHeld expect m_mutex to be held already and must not lock it again, since
// std::mutex is not recursive.
class ServiceManagerServer::Impl {
public:
    explicit Impl(const Options& options) : m_options(options)
    {
        if (m_options.root.empty())
            m_options.root = serviceRoot();
    }

    ~Impl() { stop(); }

    bool start();
    void stop();
    const std::string& root() const { return m_options.root; }

private:
    // A thread that serves a caller or supervises a program. The done flag is shared because the
    // thread sets it after this struct has been moved into the list.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        int fd = -1;  // connection to shut down at stop, or -1
    };

    // What one caller connection has opened.
    struct Connection {
        Peer peer;
        // Set once by a successful open; from then on handle accepts only the requests that fit
        // this kind.
        enum { None, Manager, Service } kind = None;
        // The service this handle opened; it stays usable after a delete,
        // until the program has ended.
        std::shared_ptr<ServiceEntry> service;
        // Fixed at open and tested on later requests; changing the control group does not alter
        // handles already open.
        uint32_t rights = 0;
    };

    void acceptLoop();
    void serveConnection(int fd);
    void spawnWorker(std::function<void()> body, int fd);
    std::string handle(Connection& connection, uint32_t type, const std::string& body);
    std::string reply(int error) { return wire::Writer(wire::Reply).u32(uint32_t(error)).data(); }

    std::string openService(Connection& c, wire::Reader& in);
    std::string createService(Connection& c, wire::Reader& in);
    std::string startService(Connection& c, wire::Reader& in);
    std::string controlService(Connection& c, wire::Reader& in);
    std::string deleteService(Connection& c);

    std::shared_ptr<ServiceEntry> find(const std::string& name);
    bool launch(const std::shared_ptr<ServiceEntry>& entry, const std::vector<std::string>& args,
                int* error);
    void supervise(std::shared_ptr<ServiceEntry> entry);
    bool saveTable();
    uint32_t statusWithMutexHeld(const ServiceEntry& e, wire::Writer& w);

    Options m_options;
    std::string m_socketPath;
    int m_listen = -1;
    Event m_quit{true};
    std::thread m_acceptThread;
    bool m_running = false;

    std::mutex m_mutex;  // the table, the entries' state and the workers
    // Used with m_mutex. supervise signals it after a message and at the program's end;
    // startService, controlService and stop wait on it.
    std::condition_variable m_changed;
    // Keeps a deleted entry until its program has ended, so the name stays taken. Entries are
    // shared because handles and supervisors can outlast their removal from the map.
    std::map<std::string, std::shared_ptr<ServiceEntry>> m_services;
    std::list<Worker> m_workers;
};

bool ServiceManagerServer::Impl::start()
{
    if (m_running) {
        errno = EALREADY;
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(m_options.root, ec);
    std::vector<ServiceConfig> table;
    int loadError = 0;
    if (!loadServiceTable(serviceTablePath(m_options.root), &table, &loadError)) {
        // A damaged table is set aside so the manager still serves.
        std::string damaged = serviceTablePath(m_options.root) + ".damaged";
        std::fprintf(stderr, "KvServiceManager: service table unreadable (%s); moved to %s\n",
                     failText(loadError).c_str(), damaged.c_str());
        ::rename(serviceTablePath(m_options.root).c_str(), damaged.c_str());
        table.clear();
    }
    // No lock is needed, because none of this server's threads runs yet.
    for (auto& config : table) {
        auto entry = std::make_shared<ServiceEntry>();
        entry->config = std::move(config);
        entry->status.serviceType = entry->config.serviceType;
        m_services[entry->config.name] = entry;
    }

    m_socketPath = m_options.root + "/manager.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_socketPath.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file can outlive its manager, so only a successful connect shows that one is
    // running. Otherwise the old file is removed below, because bind fails on an existing path.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::close(fd);
        errno = EADDRINUSE;  // another manager serves this folder
        return false;
    }
    ::unlink(m_socketPath.c_str());
    // Owner and the manager group only; the server checks every peer too.
    mode_t old = ::umask(0117);
    // The socket file gets mode 0777 without the bits of 0117, which is 0660. The umask belongs to
    // the whole process, so it is put back at once.
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old);
    if (bound != 0 || ::listen(fd, 64) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    group g{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (getgrnam_r(m_options.managerGroup.c_str(), &g, buffer.data(), buffer.size(), &found) == 0 &&
        found)
        if (::chown(m_socketPath.c_str(), uid_t(-1), g.gr_gid) != 0) {
            // Not in the group: only the owner reaches the socket.
        }
    m_listen = fd;
    // stop() sets this event; it must be clear before acceptLoop polls it, or a start after a stop
    // would end at once.
    m_quit.reset();
    m_running = true;
    m_acceptThread = std::thread([this] { acceptLoop(); });

    // Services that start automatically start with the manager.
    if (m_options.startAutoServices) {
        // The accept thread already runs, so callers may reach the entries too. A failed launch is
        // reported and the loop goes on; it does not wait for programs to connect.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [name, entry] : m_services) {
            int error = 0;
            if (entry->config.startType == kServiceAutoStart && !launch(entry, {}, &error))
                std::fprintf(stderr, "KvServiceManager: cannot start %s (%s)\n", name.c_str(),
                             failText(error).c_str());
        }
    }
    return true;
}

// Ends things in order: new callers, programs, open connections, then the workers. Without a
// running server it returns at once, so the destructor can call it after an explicit stop.
void ServiceManagerServer::Impl::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_quit.set();
    m_acceptThread.join();
    ::close(m_listen);
    m_listen = -1;
    ::unlink(m_socketPath.c_str());

    // Programs that asked for it hear of the shutdown and stop on their own;
    // the others are ended. Their supervisors then see the channel close.
    std::vector<pid_t> pids;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [name, entry] : m_services) {
            if (!entry->programAlive || entry->pid <= 0)
                continue;
            uint32_t accepted = entry->status.controlsAccepted;
            // Preshutdown wins when a program accepts both, and no separate shutdown notice
            // follows. A program that accepts neither, has not connected or cannot be sent to gets
            // SIGTERM instead.
            uint32_t control = accepted & kAcceptPreshutdown ? kControlPreshutdown
                               : accepted & kAcceptShutdown  ? kControlShutdown
                                                             : 0;
            if (!entry->connected || control == 0 ||
                !wire::send(entry->channel, wire::Writer(wire::ProgramControl)
                                                .u32(kShutdownSequence).u32(control).u32(0).u32(0)
                                                .data()))
                pids.push_back(entry->pid);
        }
    }
    for (pid_t pid : pids)
        ::kill(pid, SIGTERM);
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto anyAlive = [&] {
            for (auto& [name, entry] : m_services)
                if (entry->programAlive)
                    return true;
            return false;
        };
        // The wait releases m_mutex, which supervisors need to mark their programs ended. What is
        // still alive after stopProgramsMs is killed.
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(m_options.stopProgramsMs),
                                [&] { return !anyAlive(); }))
            for (auto& [name, entry] : m_services)
                if (entry->programAlive && entry->pid > 0)
                    ::kill(entry->pid, SIGKILL);
    }
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The shutdown makes a receive blocked in serveConnection return. Supervisors have fd -1
        // here and end with their program.
        for (auto& w : m_workers)
            if (w.fd >= 0)
                ::shutdown(w.fd, SHUT_RDWR);
        // Joined outside the lock, because ending workers take m_mutex themselves and a join under
        // it would hang.
        workers.swap(m_workers);
    }
    for (auto& w : workers)
        w.thread.join();
}

void ServiceManagerServer::Impl::spawnWorker(std::function<void()> body, int fd)
{
    // Held until the worker is in the list, so a connection that ends at once cannot look for its
    // entry too early.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Join the workers that have ended.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        // The flag is a worker's last act, after its final use of m_mutex, so this join under the
        // lock cannot deadlock.
        if (it->done->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    Worker w;
    w.done = std::make_shared<std::atomic<bool>>(false);
    w.fd = fd;
    auto done = w.done;
    w.thread = std::thread([body = std::move(body), done] {
        body();
        done->store(true);
    });
    m_workers.push_back(std::move(w));
}

// Polls the quit event along with the socket, so stop() can end a wait without any caller
// arriving. Quit is tested first: a caller who arrives at the same moment is not accepted.
void ServiceManagerServer::Impl::acceptLoop()
{
    for (;;) {
        pollfd p[2] = {{m_quit.fd(), POLLIN, 0}, {m_listen, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[0].revents)
            return;
        if (!(p[1].revents & POLLIN))
            continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        spawnWorker([this, fd] { serveConnection(fd); }, fd);
    }
}

// Handles one request at a time until the peer closes or a send fails. The Connection belongs to
// this thread alone and needs no lock; the service entry it points to does.
void ServiceManagerServer::Impl::serveConnection(int fd)
{
    Connection connection;
    if (readPeer(fd, &connection.peer)) {
        for (;;) {
            uint32_t type = 0;
            std::string body;
            if (!wire::receive(fd, &type, &body))
                break;
            std::string answer = handle(connection, type, body);
            if (!wire::send(fd, answer))
                break;
            if (connection.kind == Connection::None)
                break;  // refused at open
        }
    }
    {
        // The worker's fd entry must not be shut down after the close.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Once closed, the number may be given to a new connection, which stop() would then also
        // reach through this old entry.
        for (auto& w : m_workers)
            if (w.fd == fd)
                w.fd = -1;
    }
    ::close(fd);
}

// A deleted entry counts as missing, even while its program keeps it in the map.
std::shared_ptr<ServiceEntry> ServiceManagerServer::Impl::find(const std::string& name)
{
    auto it = m_services.find(name);
    if (it == m_services.end() || it->second->deleted)
        return nullptr;
    return it->second;
}

// Writes the configurations of all entries not marked deleted. Callers change memory first, save,
// and undo the change on false; errno then holds the reason and must be copied before other calls.
bool ServiceManagerServer::Impl::saveTable()
{
    std::vector<ServiceConfig> table;
    for (auto& [name, entry] : m_services)
        if (!entry->deleted)
            table.push_back(entry->config);
    int error = 0;
    if (!saveServiceTable(serviceTablePath(m_options.root), table, &error)) {
        errno = error;
        return false;
    }
    return true;
}

// Adds the status to a reply being built. The held mutex keeps supervise from changing fields
// halfway through.
uint32_t ServiceManagerServer::Impl::statusWithMutexHeld(const ServiceEntry& e, wire::Writer& w)
{
    w.status(e.status);
    return e.status.currentState;
}

// Chooses by what the connection has opened so far and returns the complete reply. A refused open
// leaves kind at None, which tells serveConnection to close after sending the refusal.
std::string ServiceManagerServer::Impl::handle(Connection& c, uint32_t type,
                                               const std::string& body)
{
    wire::Reader in(body);
    if (c.kind == Connection::None) {
        if (type == wire::OpenManager) {
            uint32_t rights = 0;
            if (!in.u32(&rights))
                return reply(EPROTO);
            // Root gets the rights it asks for. Others must be in the manager group, and a single
            // bit beyond kMemberManagerRights refuses the open.
            if (!c.peer.isRoot() &&
                (!c.peer.inGroup(m_options.managerGroup) || (rights & ~kMemberManagerRights)))
                return reply(EACCES);
            c.kind = Connection::Manager;
            c.rights = rights;
            return reply(0);
        }
        if (type == wire::OpenService)
            return openService(c, in);
        return reply(EPROTO);
    }
    if (c.kind == Connection::Manager) {
        if (type == wire::CreateService)
            return createService(c, in);
        return reply(EINVAL);
    }

    // A service connection.
    auto need = [&](uint32_t right) { return (c.rights & right) == right; };
    switch (type) {
    case wire::StartService:
        return need(kServiceStart) ? startService(c, in) : reply(EACCES);
    case wire::ControlService:
        // The right needed depends on the control code, so controlService checks it itself.
        return controlService(c, in);
    case wire::QueryStatus: {
        if (!need(kServiceQueryStatus))
            return reply(EACCES);
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& e = c.service;
        wire::Writer w(wire::Reply);
        w.u32(0);
        statusWithMutexHeld(*e, w);
        return w.data();
    }
    case wire::QueryConfig: {
        if (!need(kServiceQueryConfig))
            return reply(EACCES);
        std::lock_guard<std::mutex> lock(m_mutex);
        return wire::Writer(wire::Reply).u32(0).config(c.service->config).data();
    }
    case wire::SetSecurity: {
        std::string group;
        if (!in.str(&group))
            return reply(EPROTO);
        if (!need(kWriteDac) || !c.peer.isRoot())
            return reply(EACCES);
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& e = c.service;
        if (e->deleted)
            return reply(EIDRM);
        // Put back if saving fails, so that memory and the saved table do not drift apart.
        ServiceSecurity before = e->config.security;
        e->config.security.controlGroup = group;
        if (!saveTable()) {
            int error = errno;
            e->config.security = before;
            return reply(error);
        }
        return reply(0);
    }
    case wire::DeleteService:
        return deleteService(c);
    default:
        return reply(EINVAL);
    }
}

// Ties the connection to one entry for the rest of its life. For callers other than root the
// service's own control group decides, not the manager group.
std::string ServiceManagerServer::Impl::openService(Connection& c, wire::Reader& in)
{
    std::string name;
    uint32_t rights = 0;
    if (!in.str(&name) || !in.u32(&rights))
        return reply(EPROTO);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto e = find(name);
    if (!e) {
        // Callers outside the groups learn nothing about which names exist.
        if (!c.peer.isRoot() && !c.peer.inGroup(m_options.managerGroup))
            return reply(EACCES);
        return reply(ENOENT);
    }
    if (!c.peer.isRoot() &&
        (!c.peer.inGroup(e->config.security.controlGroup) || (rights & ~kMemberServiceRights)))
        return reply(EACCES);
    c.kind = Connection::Service;
    c.service = e;
    c.rights = rights;
    return reply(0);
}

std::string ServiceManagerServer::Impl::createService(Connection& c, wire::Reader& in)
{
    ServiceConfig config;
    uint32_t rights = 0;
    if (!in.config(&config) || !in.u32(&rights))
        return reply(EPROTO);
    if (!c.peer.isRoot() || !(c.rights & kManagerCreateService))
        return reply(EACCES);
    // The name becomes a map key and part of the log path, as in root/name.log, so a slash would
    // point the log to another folder.
    if (config.name.empty() || config.name.size() > 256 ||
        config.name.find_first_of("/\\\n") != std::string::npos || config.binaryPath.empty())
        return reply(EINVAL);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_services.count(config.name))
        return reply(EEXIST);  // also while a deleted entry's program still runs
    // Filled in before saving, so later starts use the account found now and not one derived from
    // the environment of a later manager.
    if (config.account.empty())
        config.account = defaultServiceAccount();
    auto entry = std::make_shared<ServiceEntry>();
    entry->config = config;
    entry->status.serviceType = config.serviceType;
    // Must be in the map first, because saveTable writes what the map holds; a failed save takes
    // it out again.
    m_services[config.name] = entry;
    if (!saveTable()) {
        int error = errno;
        m_services.erase(config.name);
        return reply(error);
    }
    return reply(0);
}

// Does not stop a running program. Handles already open keep working on the entry, which they
// share.
std::string ServiceManagerServer::Impl::deleteService(Connection& c)
{
    if (!c.peer.isRoot() || !(c.rights & kDelete))
        return reply(EACCES);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& e = c.service;
    if (e->deleted)
        return reply(EIDRM);
    // Set before the save, because saveTable uses this flag to leave the entry out.
    e->deleted = true;
    if (!saveTable()) {
        int error = errno;
        e->deleted = false;
        return reply(error);
    }
    // With a program still running, supervise removes the entry when it ends. After this erase,
    // the connection's own pointer keeps the entry alive.
    if (!e->programAlive)
        m_services.erase(e->config.name);
    return reply(0);
}

// Launches the program and waits until its dispatcher connects, the program ends or the time runs
// out. Success means connected, not running: the state may still be kServiceStartPending. The
// waits release m_mutex, so other callers are served meanwhile.
std::string ServiceManagerServer::Impl::startService(Connection& c, wire::Reader& in)
{
    std::vector<std::string> args;
    if (!in.strings(&args))
        return reply(EPROTO);
    std::unique_lock<std::mutex> lock(m_mutex);
    auto e = c.service;
    if (e->deleted)
        return reply(EIDRM);
    if (e->status.currentState != kServiceStopped)
        return reply(EALREADY);
    if (e->programAlive) {
        // Reported stopped, but the program has not ended yet.
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(m_options.connectTimeoutMs),
                                [&] { return !e->programAlive; }))
            return reply(EBUSY);
        // The lock was released during the wait, so another caller may have started or deleted the
        // service.
        if (e->status.currentState != kServiceStopped || e->deleted)
            return reply(EALREADY);
    }
    int error = 0;
    if (!launch(e, args, &error))
        return reply(error);
    // Counted from here, so together with the wait for an old program a call can take about twice
    // connectTimeoutMs.
    auto deadline = Clock::now() + std::chrono::milliseconds(m_options.connectTimeoutMs);
    if (!m_changed.wait_until(lock, deadline, [&] { return e->connected || !e->programAlive; })) {
        ::kill(e->pid, SIGKILL);  // never connected: end it, the supervisor reaps it
        return reply(ETIMEDOUT);
    }
    // connected stays set after a program ends, so one that connected and then ended quickly still
    // counts as started.
    if (!e->connected)
        return reply(ECONNABORTED);  // ended before its dispatcher connected
    return reply(0);
}

// Needs m_mutex held and no program alive for the entry. Returns true once execve has succeeded,
// before the dispatcher connects. On false *error holds the reason, the entry is unchanged and the
// descriptors opened here are closed.
bool ServiceManagerServer::Impl::launch(const std::shared_ptr<ServiceEntry>& e,
                                        const std::vector<std::string>& startArgs, int* error)
{
    std::vector<std::string> argv = splitCommandLine(e->config.binaryPath);
    if (argv.empty()) {
        *error = EINVAL;
        return false;
    }
    // Tests with the manager's own permissions and catches a wrong path early; execve in the child
    // decides under the service's account.
    if (::access(argv[0].c_str(), X_OK) != 0) {
        *error = errno;
        return false;
    }
    Identity identity;
    if (!resolveIdentity(e->config.account, &identity)) {
        *error = errno;
        return false;
    }
    // pair[0] stays here as the channel and pair[1] goes to the program. Both close on exec, so
    // programs launched later do not inherit them.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = errno;
        return false;
    }
    // Tells whether execve worked. Success closes the write end, so the parent reads 0 bytes; on
    // failure the child writes its errno, such as ENOENT, and the parent reads sizeof(int) bytes.
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        *error = errno;
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    std::string logPath = m_options.root + "/" + e->config.name + ".log";
    // Opened before the user changes, so the account needs no rights to the folder. If this fails,
    // the launch goes on and the program keeps the manager's output streams.
    int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    // Everything the child needs is made before the fork.
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::string channelVar = "KIVORA_SERVICE_FD=" + std::to_string(pair[1]);
    std::vector<std::string> envStrings;
    // Drops a channel variable the manager itself inherited, so the program finds only its own. 18
    // is the length of the name with the equals sign.
    for (char** p = environ; *p; ++p)
        if (std::strncmp(*p, "KIVORA_SERVICE_FD=", 18) != 0)
            envStrings.emplace_back(*p);
    envStrings.push_back(channelVar);
    // The pointers are taken only now that envStrings is complete, because a growing vector moves
    // its strings.
    std::vector<char*> cenv;
    for (auto& s : envStrings)
        cenv.push_back(s.data());
    cenv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        *error = errno;
        ::close(pair[0]);
        ::close(pair[1]);
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        if (logFd >= 0)
            ::close(logFd);
        if (nullFd >= 0)
            ::close(nullFd);
        return false;
    }
    if (pid == 0) {
        // Child: only calls that are safe after a fork. The program starts
        // with no blocked or ignored signals, whatever the manager uses.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::setsid();
        if (nullFd >= 0)
            ::dup2(nullFd, 0);
        if (logFd >= 0) {
            ::dup2(logFd, 1);
            ::dup2(logFd, 2);
        }
        // Cleared in the child alone, so that this program keeps its end of the channel across
        // execve.
        int flags = ::fcntl(pair[1], F_GETFD);
        ::fcntl(pair[1], F_SETFD, flags & ~FD_CLOEXEC);
        int e2 = 0;
        // The order is groups, gid, uid: after setuid has given up root, the other two would be
        // refused. A failure here means the program is not run at all.
        if (identity.change &&
            (::setgroups(identity.groups.size(), identity.groups.data()) != 0 ||
             ::setgid(identity.gid) != 0 || ::setuid(identity.uid) != 0))
            e2 = errno;
        if (e2 == 0 && ::chdir("/") != 0)
            e2 = errno;
        if (e2 == 0) {
            ::execve(cargv[0], cargv.data(), cenv.data());
            e2 = errno;
        }
        ssize_t ignored = ::write(errorPipe[1], &e2, sizeof e2);
        (void)ignored;
        ::_exit(127);
    }
    ::close(pair[1]);
    ::close(errorPipe[1]);
    if (logFd >= 0)
        ::close(logFd);
    if (nullFd >= 0)
        ::close(nullFd);
    int childError = 0;
    ssize_t n;
    // Sees the end of the pipe only because the parent has closed its own write end above.
    do {
        n = ::read(errorPipe[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    // No supervisor exists yet, so the failed child is reaped here and does not stay a zombie.
    if (n == ssize_t(sizeof childError)) {
        ::close(pair[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        *error = childError;
        return false;
    }

    // Set before the supervisor's thread is created, because supervise reads channel without the
    // lock.
    e->channel = pair[0];
    e->pid = pid;
    e->programAlive = true;
    e->connected = false;
    e->reportedStopped = false;
    e->status = ServiceStatusProcess{};
    e->status.serviceType = e->config.serviceType;
    e->status.currentState = kServiceStartPending;
    e->status.waitHint = 2000;
    e->status.processId = uint32_t(pid);

    // The service's name comes first, like argv[0]: service spool started with -v receives spool
    // and -v. The list is thus not empty, which the dispatcher requires before it runs the service
    // main.
    std::vector<std::string> programArgs;
    programArgs.push_back(e->config.name);
    programArgs.insert(programArgs.end(), startArgs.begin(), startArgs.end());
    wire::send(e->channel, wire::Writer(wire::ProgramStart).strings(programArgs).data());
    // Started under m_mutex from a caller's thread; the worker list lock is
    // the same mutex, so hand the supervisor over without taking it again.
    auto done = std::make_shared<std::atomic<bool>>(false);
    Worker w;
    w.done = done;
    w.thread = std::thread([this, e, done] {
        supervise(e);
        done->store(true);
    });
    m_workers.push_back(std::move(w));
    return true;
}

// Follows one program from launch to end. It receives without the lock, since that blocks, and
// takes m_mutex for each message. After the channel has closed, waitpid still blocks until the
// process itself is gone.
void ServiceManagerServer::Impl::supervise(std::shared_ptr<ServiceEntry> e)
{
    int fd = e->channel;
    bool violated = false;  // the program broke the protocol
    for (;;) {
        uint32_t type = 0;
        std::string body;
        if (!wire::receive(fd, &type, &body)) {
            // Other failures, such as the channel closing when the program exits, are an ordinary
            // end and need no kill.
            violated = errno == EPROTO;
            break;
        }
        wire::Reader in(body);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (type == wire::ProgramConnected) {
            e->connected = true;
        } else if (type == wire::ProgramStatus) {
            ServiceStatus s;
            if (!in.status(&s)) {
                violated = true;
                break;
            }
            // Copied field by field, so that processId keeps the value set at launch.
            e->status.serviceType = s.serviceType;
            e->status.currentState = s.currentState;
            e->status.controlsAccepted = s.controlsAccepted;
            e->status.win32ExitCode = s.win32ExitCode;
            e->status.serviceSpecificExitCode = s.serviceSpecificExitCode;
            e->status.checkPoint = s.checkPoint;
            e->status.waitHint = s.waitHint;
            e->reportedStopped = s.currentState == kServiceStopped;
        } else if (type == wire::ProgramControlReply) {
            uint32_t sequence = 0, result = 0;
            if (!in.u32(&sequence) || !in.u32(&result)) {
                violated = true;
                break;
            }
            // The reply to the notice from stop() must not overwrite the fields a waiting
            // controlService reads.
            if (sequence != kShutdownSequence) {
                e->replySequence = sequence;
                e->replyResult = result;
            }
        }
        // Wakes all waiters, as they share the variable but wait for different conditions.
        m_changed.notify_all();
    }
    if (violated)
        ::kill(e->pid, SIGKILL);  // it cannot be controlled any more
    int status = 0;
    while (::waitpid(e->pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The close and the -1 happen under one lock, so no other thread can send to a descriptor
    // number that has been reused.
    std::lock_guard<std::mutex> lock(m_mutex);
    ::close(fd);
    e->channel = -1;
    e->programAlive = false;
    // A program that ended without reporting stopped is marked aborted. One that reported stopped
    // with exit code 3 keeps the 3.
    if (!e->reportedStopped)
        e->status.win32ExitCode = kExitProcessAborted;
    e->status.currentState = kServiceStopped;
    e->status.controlsAccepted = 0;
    e->status.checkPoint = 0;
    e->status.waitHint = 0;
    e->status.processId = 0;
    e->pid = 0;
    if (e->deleted) {
        auto it = m_services.find(e->config.name);
        // Compares the entry as well as the name, so only this entry can be removed.
        if (it != m_services.end() && it->second == e)
            m_services.erase(it);
    }
    m_changed.notify_all();
}

// Passes one control to the program and waits for its handler's result. Replies made by answer()
// carry the status after the error, even on failure, and the client's readStatus picks it up; the
// earlier refusals carry the error alone.
std::string ServiceManagerServer::Impl::controlService(Connection& c, wire::Reader& in)
{
    uint32_t control = 0, eventType = 0, sessionId = 0;
    if (!in.u32(&control) || !in.u32(&eventType) || !in.u32(&sessionId))
        return reply(EPROTO);
    // right is what the handle must hold and accept is what the program must have declared. An
    // accept of 0, as for interrogate and user-defined codes, skips the second test.
    uint32_t right = 0, accept = 0;
    bool system = false;  // a notification of the system: root only
    switch (control) {
    case kControlStop:
        right = kServiceStop;
        accept = kAcceptStop;
        break;
    case kControlPause:
    case kControlContinue:
        right = kServicePauseContinue;
        accept = kAcceptPauseContinue;
        break;
    case kControlInterrogate:
        right = kServiceInterrogate;
        break;
    case kControlShutdown:
        system = true;
        accept = kAcceptShutdown;
        break;
    case kControlParamChange:
        system = true;
        accept = kAcceptParamChange;
        break;
    case kControlNetBindChange:
    case kControlNetBindChange + 1:
    case kControlNetBindChange + 2:
    case kControlNetBindChange + 3:
        system = true;
        accept = kAcceptNetBindChange;
        break;
    case kControlHardwareProfileChange:
        system = true;
        accept = kAcceptHardwareProfileChange;
        break;
    case kControlPowerEvent:
        system = true;
        accept = kAcceptPowerEvent;
        break;
    case kControlSessionChange:
        system = true;
        accept = kAcceptSessionChange;
        break;
    case kControlPreshutdown:
        system = true;
        accept = kAcceptPreshutdown;
        break;
    default:
        if (control < 128 || control > 255)
            return reply(EINVAL);
        right = kServiceUserDefinedControl;
    }
    // For system notifications right is still 0, and a test against 0 would let everyone pass, so
    // root is checked instead.
    if (system ? !c.peer.isRoot() : (c.rights & right) != right)
        return reply(EACCES);
    auto e = c.service;
    // Waited for without m_mutex, so a slow handler delays only other controls to the same
    // service.
    std::unique_lock<std::timed_mutex> one(e->controlMutex, std::defer_lock);
    if (!one.try_lock_for(std::chrono::milliseconds(m_options.controlTimeoutMs)))
        return reply(ETIMEDOUT);
    std::unique_lock<std::mutex> lock(m_mutex);
    auto answer = [&](int error) {
        wire::Writer w(wire::Reply);
        w.u32(uint32_t(error));
        statusWithMutexHeld(*e, w);
        return w.data();
    };
    uint32_t state = e->status.currentState;
    if (!e->programAlive || !e->connected || state == kServiceStopped)
        return answer(ESRCH);
    if (accept && !(e->status.controlsAccepted & accept))
        return answer(EOPNOTSUPP);
    // While the service starts or stops, callers' controls are refused except interrogate; system
    // notifications still go through.
    if (control != kControlInterrogate && !system &&
        (state == kServiceStartPending || state == kServiceStopPending))
        return answer(EBUSY);
    // The first control gets 1, as 0 belongs to the shutdown notice. If control 5 timed out and
    // its reply arrives while 6 waits, the numbers differ and the wait goes on.
    uint32_t sequence = ++e->controlSequence;
    if (!wire::send(e->channel, wire::Writer(wire::ProgramControl)
                                    .u32(sequence).u32(control).u32(eventType).u32(sessionId)
                                    .data()))
        return answer(ESRCH);
    // Releases m_mutex while waiting, because supervise needs it to record the reply or the
    // program's end.
    bool replied = m_changed.wait_for(lock, std::chrono::milliseconds(m_options.controlTimeoutMs),
                                      [&] {
                                          return e->replySequence == sequence || !e->programAlive;
                                      });
    if (!replied)
        return answer(ETIMEDOUT);
    // Without a reply, a program that ended has still done what a stop asked for, so that counts
    // as success; other controls were lost.
    if (e->replySequence != sequence)
        return answer(control == kControlStop ? 0 : ESRCH);  // ended while handling it
    // The handler's own result becomes the reply's error, so a non-zero one makes the client's
    // call fail with that value in errno.
    return answer(int(e->replyResult));
}

ServiceManagerServer::ServiceManagerServer() : ServiceManagerServer(Options{}) {}
ServiceManagerServer::ServiceManagerServer(const Options& options)
    : m_impl(std::make_unique<Impl>(options))
{
}
// Defined here because unique_ptr needs the complete Impl to delete it; that deletion also runs
// stop().
ServiceManagerServer::~ServiceManagerServer() = default;
bool ServiceManagerServer::start() { return m_impl->start(); }
void ServiceManagerServer::stop() { m_impl->stop(); }
const std::string& ServiceManagerServer::root() const { return m_impl->root(); }

}  // namespace kivora::platform
