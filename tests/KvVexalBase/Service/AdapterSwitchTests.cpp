// Detection and switch of the station's network adapter on fixture trees of
// /sys/class/net, a probe that hangs, and a real switch of an interface made
// inside the test's private network namespace.
#include "KvVexalBase/VexalHardwareConnection.h"
#include "Platform/Kernel/Event.h"

#include "TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

using mvr::VexalHardwareConnection;
namespace fs = std::filesystem;

namespace {

// One adapter as the fixture tree shows it. The defaults describe a connected one, so a case
// spells out operState and carrier only to spoil them.
struct FixtureAdapter {
    std::string name;
    std::string driver;   // empty: no device
    std::string product;  // the USB interface text
    std::string operState = "up";
    bool carrier = true;
};

// Writes the files of one /sys/class/net entry below root. The directory must exist before the
// files, and the driver directory before the link that points at it.
void writeAdapter(const std::string& root, const FixtureAdapter& a)
{
    fs::path dir = fs::path(root) / a.name;
    fs::create_directories(dir);
    kvtest::writeFile((dir / "ifindex").string(), "7\n");
    // The two values differ in bit 0, which is IFF_UP, so the flags agree with operstate.
    kvtest::writeFile((dir / "flags").string(), a.operState == "up" ? "0x1003\n" : "0x1002\n");
    kvtest::writeFile((dir / "operstate").string(), a.operState + "\n");
    kvtest::writeFile((dir / "carrier").string(), a.carrier ? "1\n" : "0\n");
    kvtest::writeFile((dir / "address").string(), "02:00:00:00:00:01\n");
    // Without a driver there is no device directory at all, which is how the cases describe lo.
    if (a.driver.empty())
        return;
    fs::path drivers = fs::path(root) / ".drivers" / a.driver;
    fs::create_directories(drivers);
    fs::create_directories(dir / "device");
    // As in sysfs, the driver is known by the last part of the link's target, so the target
    // directory carries the driver's name.
    fs::create_symlink(drivers, dir / "device" / "driver");
    kvtest::writeFile((dir / "device" / "interface").string(), a.product + "\n");
}

class AdapterSwitchTest : public ::testing::Test {
protected:
    void SetUp() override { use(sysfs.path()); }
    void TearDown() override
    {
        // Workers left behind by a case end before the next one starts.
        EXPECT_TRUE(kvtest::waitFor([] { return VexalHardwareConnection::runningWorkers() == 0; }));
        VexalHardwareConnection::setOptions({});
    }
    // Builds a full set of options on each call, so nothing carries over from an earlier one. The
    // defaults wait up to 30000 ms and use a version at which ToggleRndis switches nothing.
    void use(const std::string& root, VexalHardwareConnection::AdapterLister lister = nullptr,
             int waitMs = 30000, uint32_t osVersion = VexalHardwareConnection::kOsVersionNotBelowSwitchLimit)
    {
        VexalHardwareConnection::Options o;
        o.sysfsRoot = root;
        o.lister = lister;
        o.workerWaitMs = waitMs;
        o.osVersion = osVersion;
        VexalHardwareConnection::setOptions(o);
    }
    kvtest::TempDir sysfs;
};

const char* kFirst = "Kivora Remote NDIS connection";
const char* kSecond = "Velmora Remote NDIS connection";

TEST_F(AdapterSwitchTest, DetectsConnectedStationAdaptersByProductName)
{
    struct Case {
        const char* name;
        std::vector<FixtureAdapter> adapters;
        bool detected;
    };
    // A match needs the driver, one of the two product texts, the up state and a carrier together.
    // The last four cases start from a matching adapter and take away part of that.
    const Case cases[] = {
        {"no adapters", {}, false},
        {"loopback only", {{"lo", "", ""}}, false},
        {"first product name", {{"usb0", "rndis_host", kFirst}}, true},
        {"second product name", {{"lo", "", ""}, {"usb1", "rndis_host", kSecond}}, true},
        {"present but down", {{"usb0", "rndis_host", kFirst, "down", false}}, false},
        {"up without carrier", {{"usb0", "rndis_host", kFirst, "up", false}}, false},
        {"another driver", {{"eth0", "e1000e", kFirst}}, false},
        {"another product", {{"usb0", "rndis_host", "Some Phone"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, since adapters written for an earlier case would still be
        // found in a shared one.
        kvtest::TempDir root;
        for (const auto& a : c.adapters)
            writeAdapter(root.path(), a);
        use(root.path());
        // Starts as true so that the check below shows Detected really wrote false. The test of
        // the missing directory starts from false for the same reason.
        bool failed = true;
        EXPECT_EQ(VexalHardwareConnection::Detected(&failed), c.detected);
        EXPECT_FALSE(failed);
        EXPECT_TRUE(VexalHardwareConnection::Detected(nullptr) == c.detected);
    }
}

TEST_F(AdapterSwitchTest, UnreachableAdapterSourceMeansTheQuestionFailed)
{
    // The directory is never created. An empty one would be a valid answer of no adapters with
    // failed left false, as in the first case above.
    use(sysfs.file("missing"));
    bool failed = false;
    EXPECT_FALSE(VexalHardwareConnection::Detected(&failed));
    EXPECT_TRUE(failed);
}

// Counts lister calls. It is atomic because the listing is done for a worker, not necessarily on
// the test's own thread.
std::atomic<int> g_queries{0};
std::vector<kivora::platform::NetworkAdapter> countingLister(const std::string& root)
{
    ++g_queries;
    return kivora::platform::listNetworkAdapters(root);
}

TEST_F(AdapterSwitchTest, SecondProductNameIsAskedOnlyWhenTheFirstFindsNothing)
{
    struct Case {
        const char* product;
        int queries;
    };
    // There is one listing per product name tried: kFirst is found by the first, while kSecond is
    // reached only after the first has come back empty.
    const Case cases[] = {{kFirst, 1}, {kSecond, 2}};
    for (const auto& c : cases) {
        kvtest::TempDir root;
        writeAdapter(root.path(), {"usb0", "rndis_host", c.product});
        use(root.path(), countingLister);
        g_queries = 0;
        bool failed = true;
        EXPECT_TRUE(VexalHardwareConnection::Detected(&failed)) << c.product;
        EXPECT_FALSE(failed);
        EXPECT_EQ(g_queries.load(), c.queries) << c.product;
    }
    EXPECT_EQ(mvr::adapterQuery(kSecond),
              "SELECT * FROM Win32_NetworkAdapter WHERE (ServiceName = 'usb_rndisx' OR "
              "ServiceName = 'usbrndis6') AND NetConnectionStatus = 2 AND ProductName = "
              "'Velmora Remote NDIS connection'");
}

// A single set() has to let two waiting workers through, one from Detected and one from
// ToggleRndis.
kivora::platform::Event g_release(true);
std::atomic<bool> g_probeReturned{false};
std::vector<kivora::platform::NetworkAdapter> hangingLister(const std::string& root)
{
    // Holds the worker until the test releases it. The real listing runs only afterwards, and the
    // flag is set last to prove that it returned.
    g_release.wait(-1);
    auto adapters = kivora::platform::listNetworkAdapters(root);
    g_probeReturned = true;
    return adapters;
}

TEST_F(AdapterSwitchTest, HangingProbeIsBoundedAndTheWorkerFinishesLaterUnharmed)
{
    writeAdapter(sysfs.path(), {"usb0", "rndis_host", kFirst});
    // The limit of 200 ms applies to each request, so both calls below give up while their workers
    // are still blocked in the lister.
    use(sysfs.path(), hangingLister, 200);
    g_release.reset();
    g_probeReturned = false;
    bool failed = false;
    EXPECT_FALSE(VexalHardwareConnection::Detected(&failed));
    EXPECT_TRUE(failed);
    EXPECT_FALSE(VexalHardwareConnection::ToggleRndis(10));
    // Giving up does not end a worker: one is left from Detected and one from ToggleRndis.
    EXPECT_EQ(VexalHardwareConnection::runningWorkers(), 2);
    // The workers write their cells after the requesters left.
    g_release.set();
    EXPECT_TRUE(kvtest::waitFor([] { return VexalHardwareConnection::runningWorkers() == 0; }));
    EXPECT_TRUE(g_probeReturned.load());
}

// ---- A real interface in the private namespace -----------------------------

// Asked of the kernel directly: /sys shows the namespace it was mounted in.
bool interfaceIsUp(const std::string& name)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq req{};
    // Copies at most IFNAMSIZ - 1 characters into a zeroed struct, so the name stays terminated
    // even when it is cut.
    std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
    // A failed call also counts as not up, so an interface that does not exist reads as down.
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_UP);
    if (fd >= 0)
        ::close(fd);
    return up;
}

// Watches the interface while the switch runs; true when it was seen down.
bool switchedDown(const std::string& name, const std::function<void()>& action)
{
    std::atomic<bool> sawDown{false}, stop{false};
    // Samples every 2 ms alongside the action, so a down phase has to outlast that interval to be
    // sure of being seen.
    std::thread watcher([&] {
        while (!stop) {
            if (!interfaceIsUp(name))
                sawDown = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    action();
    stop = true;
    // The watcher uses this function's locals by reference, so it must be joined before they go
    // out of scope, and before sawDown is read.
    watcher.join();
    return sawDown;
}

TEST_F(AdapterSwitchTest, SwitchTogglesOnlyBelowTheVersionLimit)
{
    const std::string name = "kvrndis0";
    // A bridge needs no hardware behind it. If the commands fail, the test is skipped and not
    // failed.
    if (std::system(("ip link add " + name + " type bridge 2>/dev/null && ip link set " + name +
                     " up")
                        .c_str()) != 0)
        KV_SKIP_ABSENT("the right to make an interface in this namespace");
    // The fixture describes the real interface as the station's adapter.
    writeAdapter(sysfs.path(), {name, "rndis_host", kSecond});

    use(sysfs.path());  // as on Linux: not below the limit, nothing is switched
    bool result = false;
    EXPECT_FALSE(switchedDown(name, [&] { result = VexalHardwareConnection::ToggleRndis(100); }));
    // Having nothing to switch counts as success, so the result alone does not tell whether the
    // interface was touched.
    EXPECT_TRUE(result);
    EXPECT_TRUE(interfaceIsUp(name));

    // Same fixture and interface with a version below the limit. The lister and the wait repeat
    // the defaults only to reach the fourth parameter.
    use(sysfs.path(), nullptr, 30000, 0x00060001);
    EXPECT_TRUE(switchedDown(name, [&] { result = VexalHardwareConnection::ToggleRndis(100); }));
    EXPECT_TRUE(result);
    // The interface is up again by the time ToggleRndis returns, so a caller need not raise it.
    EXPECT_TRUE(interfaceIsUp(name));
    (void)!std::system(("ip link del " + name).c_str());
}

}  // namespace
