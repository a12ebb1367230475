// Address table, change notifications and adapters. Each case runs in its
// own network namespace with only loopback, so bringing loopback down and
// up touches nothing outside the test.
#include "Platform/Network/Network.h"
#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kp = kivora::platform;
namespace fs = std::filesystem;

namespace {

bool hasLoopbackAddress()
{
    std::vector<kp::Ipv4AddressEntry> table;
    EXPECT_TRUE(kp::readIpv4AddressTable(table));
    for (const auto& e : table)
        if (e.address == 0x7F000001 && e.mask == 0xFF000000 && e.interfaceName == "lo")
            return true;
    return false;
}

TEST(AddressTable, SubnetTest)
{
    std::vector<kp::Ipv4AddressEntry> table = {{0x7F000001, 0xFF000000, 1, "lo"}, {0xC0A83201, 0xFFFFFF00, 2, "usb0"}};
    struct Case {
        uint32_t address;
        bool onSubnet;
    };
    // An address is on a subnet when it equals the entry's address under the entry's mask.
    // 0xC0A83202 masked with 0xFFFFFF00 gives 0xC0A83200, the same as usb0, while 0xC0A83302 gives
    // 0xC0A83300.
    const Case cases[] = {
        {0x7F000001, true}, {0x7F0A0B0C, true}, {0xC0A83202, true},
        {0xC0A83302, false}, {0x0A000001, false}, {0x80000001, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kp::isOnAttachedSubnet(table, c.address), c.onSubnet) << std::hex << c.address;
    EXPECT_FALSE(kp::isOnAttachedSubnet({}, 0x7F000001));
}

TEST(AddressTable, LoopbackLeavesAndReturnsWithItsLinkAndNotifies)
{
    ASSERT_TRUE(hasLoopbackAddress());
    // Opened before the link changes, so that the change falls within its watch. The wait of 0
    // below shows that nothing is pending yet.
    kp::AddressChangeNotifier notifier;
    ASSERT_TRUE(notifier.open());
    EXPECT_EQ(notifier.wait(0), kp::AddressChangeNotifier::WaitResult::Timeout);

    ASSERT_TRUE(kp::setInterfaceUp("lo", false));
    EXPECT_FALSE(hasLoopbackAddress());
    EXPECT_EQ(notifier.wait(5000), kp::AddressChangeNotifier::WaitResult::Changed);
    // One link change can bring several notifications. They are drained here so that the next wait
    // is answered by the link coming up and not by a leftover.
    while (notifier.wait(0) == kp::AddressChangeNotifier::WaitResult::Changed) {
    }

    ASSERT_TRUE(kp::setInterfaceUp("lo", true));
    EXPECT_EQ(notifier.wait(5000), kp::AddressChangeNotifier::WaitResult::Changed);
    EXPECT_TRUE(hasLoopbackAddress());
}

TEST(AddressTable, WaitEndsOnQuit)
{
    kp::AddressChangeNotifier notifier;
    ASSERT_TRUE(notifier.open());
    // The counter starts at 1, so the descriptor is readable at once and ends a wait that has no
    // time limit.
    int quit = eventfd(1, EFD_CLOEXEC);
    EXPECT_EQ(notifier.wait(-1, quit), kp::AddressChangeNotifier::WaitResult::Quit);
    close(quit);
    kp::AddressChangeNotifier closed;
    EXPECT_EQ(closed.wait(0), kp::AddressChangeNotifier::WaitResult::Failed);
    // Starts at 0, so a nonzero value afterwards proves that the failing call stored an error
    // code.
    int e = 0;
    EXPECT_FALSE(kp::setInterfaceUp("nosuchif0", true, &e));
    EXPECT_NE(e, 0);
}

// Creates the parent folders and ends the text with a newline, as files in sysfs do; the reader
// has to strip it.
void writeFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    kvtest::writeFile(p.string(), text + "\n");
}

TEST(Adapters, ReadsAFixtureTree)
{
    kvtest::TempDir dir;
    fs::path root = fs::path(dir.path()) / "sys/class/net";
    fs::path usbDevice = fs::path(dir.path()) / "sys/devices/usb1/1-1";
    writeFile(usbDevice / "product", "Velmora Station");
    writeFile(usbDevice / "manufacturer", "Kivora");
    writeFile(usbDevice / "1-1:1.0/interface", "Kivora Remote NDIS connection");
    fs::create_directories(fs::path(dir.path()) / "sys/bus/usb/drivers/rndis_host");
    // The driver's name is the last part of this link's target, here rndis_host.
    fs::create_symlink(fs::path(dir.path()) / "sys/bus/usb/drivers/rndis_host", usbDevice / "1-1:1.0/driver");
    writeFile(root / "usb0/ifindex", "4");
    writeFile(root / "usb0/address", "02:11:22:33:44:55");
    writeFile(root / "usb0/operstate", "up");
    writeFile(root / "usb0/carrier", "1");
    // Bit 0 is IFF_UP: 0x1003 has it, 0x1002 of dummy0 does not. The operstate texts agree with
    // the flags, so the test does not tell which of them isUp() reads.
    writeFile(root / "usb0/flags", "0x1003");
    fs::create_symlink(usbDevice / "1-1:1.0", root / "usb0/device");
    writeFile(root / "dummy0/ifindex", "x");  // malformed numbers stay unknown
    writeFile(root / "dummy0/operstate", "down");
    writeFile(root / "dummy0/flags", "0x1002");

    auto adapters = kp::listNetworkAdapters(root.string());
    ASSERT_EQ(adapters.size(), 2u);
    // The indexes rely on a list sorted by name; usb0 was created first, and a folder scan
    // promises no order.
    EXPECT_EQ(adapters[0].name, "dummy0");
    EXPECT_EQ(adapters[0].index, -1);
    EXPECT_FALSE(adapters[0].isUp());
    EXPECT_FALSE(adapters[0].carrier);
    EXPECT_EQ(adapters[0].driver, "");
    const auto& usb = adapters[1];
    EXPECT_EQ(usb.name, "usb0");
    EXPECT_EQ(usb.index, 4);
    EXPECT_EQ(usb.macAddress, "02:11:22:33:44:55");
    EXPECT_EQ(usb.operState, "up");
    EXPECT_TRUE(usb.carrier);
    EXPECT_TRUE(usb.isUp());
    EXPECT_EQ(usb.driver, "rndis_host");
    // The text of the USB interface wins over the product file of the device above it. The
    // manufacturer comes from that device, as the interface folder has none.
    EXPECT_EQ(usb.product, "Kivora Remote NDIS connection");
    EXPECT_EQ(usb.manufacturer, "Kivora");
    EXPECT_TRUE(kp::listNetworkAdapters(dir.file("missing")).empty());
}

TEST(Adapters, LoopbackOfThisNamespace)
{
    auto adapters = kp::listNetworkAdapters();
    auto lo = std::find_if(adapters.begin(), adapters.end(), [](const auto& a) { return a.name == "lo"; });
    ASSERT_NE(lo, adapters.end());
    EXPECT_TRUE(lo->isUp());
    // The kernel's own lookup serves as the reference, so the test does not assume a fixed index
    // for lo.
    EXPECT_EQ(lo->index, int(if_nametoindex("lo")));
}

}  // namespace
