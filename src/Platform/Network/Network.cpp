/*
 * Lists IPv4 addresses and network adapters, waits for address or link changes over a netlink
 * socket, and switches interfaces up or down. The notifier is meant to be opened before the
 * address table is read: changes queue in its socket from then on, and wait drains them through
 * consume. Adapter details come from small text files and links in a sysfs tree, where a missing
 * entry gives an empty text. Functions with an error pointer store an errno value on failure and 0
 * on success, except wait, which sets it only when it fails.
 */
#include "Platform/Network/Network.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivora::platform {

namespace fs = std::filesystem;

bool readIpv4AddressTable(std::vector<Ipv4AddressEntry>& table, int* error)
{
    // Cleared before the read, so a failure leaves the table empty and not stale.
    table.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        if (error)
            *error = errno;
        return false;
    }
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // ifa_addr is null for an interface without an address. The list has one node per address,
        // so an interface with two IPv4 addresses yields two entries.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP))
            continue;
        Ipv4AddressEntry e;
        e.address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        if (a->ifa_netmask)
            e.mask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        e.interfaceName = a->ifa_name ? a->ifa_name : "";
        // Gives 0 when the interface has vanished since the list was taken.
        e.interfaceIndex = if_nametoindex(e.interfaceName.c_str());
        table.push_back(std::move(e));
    }
    freeifaddrs(list);
    if (error)
        *error = 0;
    return true;
}

bool isOnAttachedSubnet(const std::vector<Ipv4AddressEntry>& table, uint32_t address)
{
    return std::any_of(table.begin(), table.end(),
                       [&](const Ipv4AddressEntry& e) { return (e.mask & e.address) == (address & e.mask); });
}

AddressChangeNotifier::~AddressChangeNotifier() { close(); }

bool AddressChangeNotifier::open(int* error)
{
    // Reopening drops the old socket together with the notifications still queued in it.
    close();
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        if (error)
            *error = errno;
        return false;
    }
    sockaddr_nl a{};
    a.nl_family = AF_NETLINK;
    // Subscribes to link changes and IPv4 address changes; IPv6 address changes are not delivered.
    a.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (error)
            *error = errno;
        ::close(fd);
        return false;
    }
    // Stored only once bind has succeeded, so isOpen() stays false after a failed open.
    m_fd = fd;
    if (error)
        *error = 0;
    return true;
}

void AddressChangeNotifier::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Resetting to -1 lets close run repeatedly, as it does when the destructor follows an
    // explicit close.
    m_fd = -1;
}

bool AddressChangeNotifier::consume()
{
    bool changed = false;
    // The buffer is read in place as message headers, so it needs their alignment.
    alignas(nlmsghdr) char buf[8192];
    // Reads until the socket has nothing more to give; otherwise the descriptor would stay
    // readable and the next poll would return at once.
    for (;;) {
        ssize_t n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == ENOBUFS) {  // notifications were lost: something changed
                changed = true;
                // Messages that did fit may still be queued, so the draining continues.
                continue;
            }
            break;
        }
        if (n == 0)
            break;
        int left = int(n);
        // One datagram can hold several messages. NLMSG_NEXT lowers left by each aligned length,
        // and NLMSG_OK ends the loop when no complete message remains.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, unsigned(left)); h = NLMSG_NEXT(h, left)) {
            switch (h->nlmsg_type) {
            case RTM_NEWADDR:
            case RTM_DELADDR:
            case RTM_NEWLINK:
            case RTM_DELLINK:
                changed = true;
                break;
            default:
                break;
            }
        }
    }
    return changed;
}

AddressChangeNotifier::WaitResult AddressChangeNotifier::wait(int timeoutMs, int quitFd, int* error)
{
    if (m_fd < 0) {
        if (error)
            *error = EBADF;
        return WaitResult::Failed;
    }
    for (;;) {
        pollfd fds[2] = {{quitFd, POLLIN, 0}, {m_fd, POLLIN, 0}};
        // A quit descriptor of -1 is ignored by poll.
        int r = poll(fds, 2, timeoutMs);
        if (r < 0) {
            // A signal restarts the wait with the full timeoutMs.
            if (errno == EINTR)
                continue;
            if (error)
                *error = errno;
            return WaitResult::Failed;
        }
        if (r == 0)
            return WaitResult::Timeout;
        // Tested before the netlink socket, so quit wins when both are ready; the pending change
        // stays queued for a later wait. A hang-up on the descriptor counts as quit too.
        if (quitFd >= 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)))
            return WaitResult::Quit;
        if (fds[1].revents & (POLLERR | POLLNVAL)) {
            if (error)
                *error = EIO;
            return WaitResult::Failed;
        }
        if (consume())
            return WaitResult::Changed;
        // Only unrelated messages: keep waiting (the time-out starts again).
    }
}

namespace {

std::string readLine(const fs::path& p)
{
    std::ifstream in(p);
    std::string s;
    if (in)
        std::getline(in, s);
    // Trailing spaces and carriage returns are removed so that comparisons such as the carrier's
    // with "1" hold.
    while (!s.empty() && (s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string linkTarget(const fs::path& p)
{
    std::error_code ec;
    fs::path target = fs::read_symlink(p, ec);
    if (ec)
        return {};
    // The last component of the link's target is the name wanted: a target ending in
    // "drivers/rndis_host" gives "rndis_host". An adapter without a device has no such link and
    // gets an empty text.
    return target.filename().string();
}

}  // namespace

// Tells whether the interface is switched on, not whether it has a link: it can be true while
// carrier is false.
bool NetworkAdapter::isUp() const { return (flags & IFF_UP) != 0; }

std::vector<NetworkAdapter> listNetworkAdapters(const std::string& root)
{
    std::vector<NetworkAdapter> out;
    std::error_code ec;
    // With the error code passed, a root that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        fs::path dir = entry.path();
        NetworkAdapter a;
        a.name = dir.filename().string();
        try {
            std::string index = readLine(dir / "ifindex");
            a.index = index.empty() ? -1 : std::stoi(index);
            std::string flags = readLine(dir / "flags");
            // Base 0 lets the prefix decide, so "0x1003" is read as hexadecimal; its lowest bit is
            // IFF_UP, and isUp() is then true.
            a.flags = flags.empty() ? 0 : unsigned(std::stoul(flags, nullptr, 0));
        } catch (const std::exception&) {
            // A malformed number leaves the field unknown.
        }
        a.macAddress = readLine(dir / "address");
        a.operState = readLine(dir / "operstate");
        a.carrier = readLine(dir / "carrier") == "1";
        fs::path device = dir / "device";
        a.driver = linkTarget(device / "driver");
        // A USB network function names itself in its interface text; the
        // device above it carries the product and maker texts.
        a.product = readLine(device / "interface");
        // device is a link, and the system follows it before applying "..", which leads to the
        // parent of the real device. Normalising the path as text would cancel "device/.." and
        // look in the adapter's own folder.
        if (a.product.empty())
            a.product = readLine(device / ".." / "product");
        if (a.product.empty())
            a.product = readLine(device / "product");
        a.manufacturer = readLine(device / ".." / "manufacturer");
        if (a.manufacturer.empty())
            a.manufacturer = readLine(device / "manufacturer");
        out.push_back(std::move(a));
    }
    std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
    return out;
}

bool setInterfaceUp(const std::string& name, bool up, int* error)
{
    auto fail = [&](int e) {
        if (error)
            *error = e;
        return false;
    };
    // IFNAMSIZ counts the terminating NUL, so a name must be shorter than it. The copy below
    // leaves out the NUL and relies on req being zeroed.
    if (name.empty() || name.size() >= IFNAMSIZ)
        return fail(EINVAL);
    // The socket carries no traffic; it only gives the interface ioctls a descriptor to work on.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(errno);
    ifreq req{};
    std::memcpy(req.ifr_name, name.c_str(), name.size());
    // The set request below replaces the flag word, so the current flags are read first and only
    // IFF_UP is altered.
    if (ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
        // Saved before the close, which may overwrite errno.
        int e = errno;
        ::close(fd);
        return fail(e);
    }
    if (up)
        req.ifr_flags = short(req.ifr_flags | IFF_UP);
    else
        req.ifr_flags = short(req.ifr_flags & ~IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &req) != 0) {
        int e = errno;
        ::close(fd);
        return fail(e);
    }
    ::close(fd);
    if (error)
        *error = 0;
    return true;
}

}  // namespace kivora::platform
