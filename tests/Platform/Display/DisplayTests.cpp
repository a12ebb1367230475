// Adapters and monitors read from a tree shaped like /sys/class/drm.
#include "Platform/Display/Display.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using kivora::platform::DisplayAdapter;

class PlatformDrmTree : public ::testing::Test {
protected:
    void file(const std::string& path, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(m_root.file(path)).parent_path());
        kvtest::writeFile(m_root.file(path), text);
    }
    kvtest::TempDir m_root;
};

TEST_F(PlatformDrmTree, AdapterIdInThePciForm)
{
    const struct {
        const char* name;
        const char* vendor;  // null: no file
        const char* device;
        const char* expected;
    } cases[] = {
        {"nvidia", "0x10de\n", "0x1c82\n", "PCI\\VEN_10DE&DEV_1C82"},
        {"intel", "0x8086", "0x3e92", "PCI\\VEN_8086&DEV_3E92"},
        {"short ids", "0x2", "0x1", "PCI\\VEN_0002&DEV_0001"},
        {"no vendor file", nullptr, "0x1c82\n", "DRIVER=test"},
        {"not a number", "vendor\n", "0x1c82\n", "DRIVER=test"},
        {"trailing text", "0x10de junk\n", "0x1c82\n", "DRIVER=test"},
        {"too large", "0x123456\n", "0x1c82\n", "DRIVER=test"},
        {"empty", "\n", "0x1c82\n", "DRIVER=test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::TempDir root;
        std::filesystem::create_directories(root.file("card0/device"));
        std::filesystem::create_directories(root.file("card0-DP-1"));
        if (c.vendor)
            kvtest::writeFile(root.file("card0/device/vendor"), c.vendor);
        kvtest::writeFile(root.file("card0/device/device"), c.device);
        kvtest::writeFile(root.file("card0/device/uevent"), "DRIVER=test\nPCI_ID=10DE:1C82\n");
        kvtest::writeFile(root.file("card0-DP-1/status"), "disconnected\n");
        const std::vector<DisplayAdapter> adapters = kivora::platform::enumerateDisplaysFromDrm(root.path());
        ASSERT_EQ(adapters.size(), 1u);
        EXPECT_EQ(adapters[0].deviceId, c.expected);
        EXPECT_EQ(adapters[0].name, "card0");
        EXPECT_TRUE(adapters[0].monitors.empty());
    }
}

TEST_F(PlatformDrmTree, ConnectedMonitorsSideBySide)
{
    file("card0/device/vendor", "0x1002\n");
    file("card0/device/device", "0x67df\n");
    file("card0-DP-1/status", "connected\n");
    file("card0-DP-1/edid", "");  // connected, EDID not readable
    file("card0-HDMI-A-1/status", "disconnected\n");
    file("card1/device/uevent", "DRIVER=virtual\n");  // no connectors: not listed
    file("renderD128/dev", "226:128\n");
    const std::vector<DisplayAdapter> adapters = kivora::platform::enumerateDisplaysFromDrm(m_root.path());
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].deviceId, "PCI\\VEN_1002&DEV_67DF");
    ASSERT_EQ(adapters[0].monitors.size(), 1u);
    EXPECT_EQ(adapters[0].monitors[0].name, "card0-DP-1");
    EXPECT_EQ(adapters[0].monitors[0].deviceId, "MONITOR\\UNKNOWN\\card0-DP-1");
    EXPECT_EQ(adapters[0].monitors[0].width, 0);
}

}  // namespace
