// The host's IPv4 address table, notifications when it changes, and the
// network adapters with their sysfs properties.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivora::platform {

// One IPv4 address of an interface that is up. Address and mask are in host
// byte order (127.0.0.1 is 0x7F000001).
struct Ipv4AddressEntry {
    uint32_t address = 0;
    uint32_t mask = 0;
    unsigned interfaceIndex = 0;
    std::string interfaceName;
};

// Reads the table; addresses of interfaces that are down are not in it.
// False with *error (an errno value) when the table cannot be read.
bool readIpv4AddressTable(std::vector<Ipv4AddressEntry>& table, int* error = nullptr);

// Whether `address` (host byte order) lies on a directly attached subnet:
// some entry has (mask & entry address) == (mask & address).
bool isOnAttachedSubnet(const std::vector<Ipv4AddressEntry>& table, uint32_t address);

// Notifications of address and link changes (rtnetlink). Changes that happen
// after open are kept until consumed, so a check of the table followed by a
// wait never misses one.
class AddressChangeNotifier {
public:
    AddressChangeNotifier() = default;
    ~AddressChangeNotifier();
    AddressChangeNotifier(const AddressChangeNotifier&) = delete;
    AddressChangeNotifier& operator=(const AddressChangeNotifier&) = delete;

    bool open(int* error = nullptr);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }  // readable while a notification is pending

    // Reads every pending notification; true when one of them was an
    // address or link change.
    bool consume();

    enum class WaitResult { Changed, Quit, Timeout, Failed };
    // Waits for a change, for quitFd to become readable (an event's
    // descriptor; -1 for none), or for timeoutMs (-1: no limit).
    WaitResult wait(int timeoutMs, int quitFd = -1, int* error = nullptr);

private:
    int m_fd = -1;
};

// A network adapter as /sys/class/net shows it.
struct NetworkAdapter {
    std::string name;
    int index = -1;
    std::string macAddress;
    std::string operState;  // "up", "down", "unknown", ...
    bool carrier = false;   // link detected (false when unreadable, as for a down interface)
    unsigned flags = 0;     // IFF_* bits
    std::string driver;     // kernel driver of the device ("rndis_host", ...), empty for virtual ones
    std::string product;    // USB interface or device product text, when there is one
    std::string manufacturer;
    bool isUp() const;
};

// Lists the adapters below `root` (tests pass a fixture tree), sorted by name.
std::vector<NetworkAdapter> listNetworkAdapters(const std::string& root = "/sys/class/net");

// Brings an interface up or down (needs the network-admin right, as inside a
// test's private network namespace).
bool setInterfaceUp(const std::string& name, bool up, int* error = nullptr);

}  // namespace kivora::platform
