// Adapters and monitors read from a tree shaped like /sys/class/drm.
#include "Platform/Display/Display.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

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
        ASSERT_EQ(adapters[0].monitors.size(), 1u);
        EXPECT_FALSE(adapters[0].monitors[0].attached);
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
    // The disconnected connector stays, unattached, so indices count it.
    ASSERT_EQ(adapters[0].monitors.size(), 2u);
    EXPECT_EQ(adapters[0].monitors[0].name, "card0-DP-1");
    EXPECT_TRUE(adapters[0].monitors[0].attached);
    EXPECT_EQ(adapters[0].monitors[0].deviceId, "MONITOR\\UNKNOWN\\card0-DP-1");
    EXPECT_EQ(adapters[0].monitors[0].width, 0);
    EXPECT_EQ(adapters[0].monitors[1].name, "card0-HDMI-A-1");
    EXPECT_FALSE(adapters[0].monitors[1].attached);
}

// A connected connector the kernel reports switched off is unattached too.
TEST_F(PlatformDrmTree, SwitchedOffConnectorsAreUnattached)
{
    file("card0/device/vendor", "0x1002\n");
    file("card0/device/device", "0x67df\n");
    file("card0-DP-1/status", "connected\n");
    file("card0-DP-1/enabled", "disabled\n");
    file("card0-DP-2/status", "connected\n");
    file("card0-DP-2/enabled", "enabled\n");
    const std::vector<DisplayAdapter> adapters = kivora::platform::enumerateDisplaysFromDrm(m_root.path());
    ASSERT_EQ(adapters.size(), 1u);
    ASSERT_EQ(adapters[0].monitors.size(), 2u);
    EXPECT_FALSE(adapters[0].monitors[0].attached);
    EXPECT_TRUE(adapters[0].monitors[1].attached);
}

// The XRandR source: CRTCs become adapters, their outputs monitors at the
// CRTC's position and current mode; a CRTC without a mode and an output
// that is not connected stay, unattached.
TEST(PlatformXRandR, AdaptersFromCrtcsAndOutputs)
{
    std::vector<uint8_t> edid(128, 0);
    edid[8] = 0x10;  // "DEL"
    edid[9] = 0xAC;
    edid[10] = 0x34;
    edid[11] = 0x12;
    using kivora::platform::RandrCrtc;
    using kivora::platform::RandrOutput;
    const std::vector<RandrCrtc> crtcs = {
        {63, true, 0, 0, 2560, 1440, 59.95, {{"DP-1", true, 600, 340, edid}}},
        {64, false, 0, 0, 0, 0, 0.0, {}},
        {65, true, 2560, 200, 1920, 1080, 60.0, {{"HDMI-1", true, 0, 0, {}}, {"HDMI-2", false, 0, 0, {}}}},
    };
    const std::vector<DisplayAdapter> adapters = kivora::platform::adaptersFromRandr(":5", crtcs);
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_TRUE(adapters[0].attached);
    EXPECT_FALSE(adapters[1].attached);
    EXPECT_TRUE(adapters[2].attached);
    EXPECT_EQ(adapters[0].deviceId, "XRANDR\\CRTC_63");
    const auto& dp = adapters[0].monitors.at(0);
    EXPECT_EQ(dp.deviceId, "MONITOR\\DEL1234\\DP-1");
    EXPECT_EQ(dp.x, 0);
    EXPECT_EQ(dp.width, 2560);
    EXPECT_EQ(dp.height, 1440);
    EXPECT_EQ(dp.refreshHz, 60);
    EXPECT_EQ(dp.widthMm, 600);
    EXPECT_EQ(dp.edid, edid);
    ASSERT_EQ(adapters[2].monitors.size(), 2u);
    const auto& hdmi = adapters[2].monitors[0];
    EXPECT_TRUE(hdmi.attached);
    EXPECT_EQ(hdmi.x, 2560);
    EXPECT_EQ(hdmi.y, 200);
    EXPECT_EQ(hdmi.deviceId, "MONITOR\\UNKNOWN\\HDMI-1");
    EXPECT_FALSE(adapters[2].monitors[1].attached);
}

TEST(PlatformEdidFolder, AdapterIdFromTheEnvironmentInThePciForm)
{
    kvtest::TempDir folder;
    kvtest::writeFile(folder.file("1-monitor.bin"), std::string(128, '\0'));
    const struct {
        const char* value;  // null: not set
        const char* expected;
    } cases[] = {
        {nullptr, "EDID\\FOLDER"},
        {"PCI\\VEN_10DE&DEV_1C82", "PCI\\VEN_10DE&DEV_1C82"},
        {"pci\\ven_1002&dev_67df", "PCI\\VEN_1002&DEV_67DF"},
        {"PCI\\VEN_10DE&DEV_1C8", "EDID\\FOLDER"},       // too short
        {"PCI\\VEN_10DE&DEV_1C82X", "EDID\\FOLDER"},     // trailing text
        {"PCI\\VEN_10DG&DEV_1C82", "EDID\\FOLDER"},      // no hex digit
        {"USB\\VEN_10DE&DEV_1C82", "EDID\\FOLDER"},      // not PCI
        {"", "EDID\\FOLDER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        const kvtest::ScopedEnv env("KIVORA_EDID_ADAPTER_ID",
                                    c.value ? std::optional<std::string>(c.value) : std::nullopt);
        const std::vector<DisplayAdapter> adapters = kivora::platform::enumerateDisplaysFromFolder(folder.path());
        ASSERT_EQ(adapters.size(), 1u);
        EXPECT_EQ(adapters[0].deviceId, c.expected);
        EXPECT_EQ(adapters[0].monitors.size(), 1u);
    }
}

TEST(PlatformXRandR, NoServerIsAFailure)
{
    std::vector<DisplayAdapter> adapters(1);
    EXPECT_FALSE(kivora::platform::enumerateDisplaysFromXRandR(":987", adapters));
    EXPECT_TRUE(adapters.empty());
}

}  // namespace
