/*
 * Decides for each incoming IPv4 connection whether it may stay. The callback built by
 * servedUserFilter passes the accepted socket to tcpPeerUid, then the uid found there to
 * isServedUser. A peer whose user can't be found is refused, just like a user who is not served.
 * Only the channel name, used in the log lines, is kept between connections, so each one is judged
 * anew.
 */
#include "KvVexalBase/PeerUser.h"

#include "Internal/Reporting/Logger.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace mvr {

namespace {

// Closes the descriptor on every return path of tcpPeerUid; the negative value of a failed socket
// call is left alone.
struct FdGuard {
    int fd;
    ~FdGuard()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Limit for each single wait, not for the whole lookup: a reply that doesn't match starts a new
// wait.
constexpr int kDiagReplyWaitMs = 1000;

} // namespace

// Reads both ends of the connection from fd, then asks the kernel who owns the socket with those
// ends swapped. An AF_INET6 socket gives nothing, even when it carries a mapped IPv4 peer.
std::optional<uid_t> tcpPeerUid(int fd)
{
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return std::nullopt;
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
        return std::nullopt;

    FdGuard diag{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (diag.fd < 0)
        return std::nullopt;

    // The peer's socket: its local end is our peer, its remote end is us.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without a dump flag this asks for one socket, so a missing one comes back as NLMSG_ERROR.
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = 1;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    // Source and destination are seen from the peer: for a client on port 50000 connected to our
    // port 7000, sport is 50000 and dport 7000. Both structures use network byte order, so nothing
    // is converted.
    query.request.id.idiag_sport = peer.sin_port;
    query.request.id.idiag_dport = local.sin_port;
    query.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.fd, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof query))
        return std::nullopt;

    std::vector<uint8_t> buffer(8192);
    for (;;) {
        pollfd ready{diag.fd, POLLIN, 0};
        if (::poll(&ready, 1, kDiagReplyWaitMs) <= 0)
            return std::nullopt;
        const ssize_t got = ::recv(diag.fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        int remaining = static_cast<int>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, remaining);
             h = NLMSG_NEXT(h, remaining)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            // A reply about any other socket is passed over, and the loop goes on to the next
            // message.
            if (msg->id.idiag_sport == peer.sin_port && msg->id.idiag_dport == local.sin_port &&
                msg->id.idiag_src[0] == peer.sin_addr.s_addr && msg->id.idiag_dst[0] == local.sin_addr.s_addr)
                return static_cast<uid_t>(msg->idiag_uid);
        }
    }
}

bool isServedUser(uid_t uid, const char* groupName)
{
    // Tested first, so these two users are served even when the group can't be looked up.
    if (uid == 0 || uid == ::geteuid())
        return true;
    if (!groupName || !*groupName)
        return false;

    // sysconf gives -1 when there is no fixed limit; 16384 bytes is then the first try, and ERANGE
    // doubles it until the entry fits.
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> groupBuffer(size > 0 ? static_cast<size_t>(size) : 16384);
    group groupEntry{};
    group* found = nullptr;
    while (::getgrnam_r(groupName, &groupEntry, groupBuffer.data(), groupBuffer.size(), &found) == ERANGE)
        groupBuffer.resize(groupBuffer.size() * 2);
    if (!found)
        return false;

    size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> userBuffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd userEntry{};
    passwd* user = nullptr;
    while (::getpwuid_r(uid, &userEntry, userBuffer.data(), userBuffer.size(), &user) == ERANGE)
        userBuffer.resize(userBuffer.size() * 2);
    if (!user)
        return false;
    // A group's member list often leaves out users who have it as their primary group, so the gid
    // is compared as well.
    if (user->pw_gid == found->gr_gid)
        return true;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user->pw_name) == 0)
            return true;
    return false;
}

IpcListener::AcceptFilter servedUserFilter(const char* channel)
{
    // Copied because the filter lives on after this call, when channel may no longer be valid.
    const std::string name = channel ? channel : "";
    return [name](int socket, const sockaddr_in& peer) {
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        const std::optional<uid_t> uid = tcpPeerUid(socket);
        if (!uid) {
            KV_ERROR("%s: refused connection from %s # %d: its user is unknown", name.c_str(), address,
                     ntohs(peer.sin_port));
            return false;
        }
        if (!isServedUser(*uid)) {
            KV_ERROR("%s: refused connection from %s # %d of user %u", name.c_str(), address,
                     ntohs(peer.sin_port), static_cast<unsigned>(*uid));
            return false;
        }
        return true;
    };
}

} // namespace mvr
