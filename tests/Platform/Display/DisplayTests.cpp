// Adapters and monitors read from a tree shaped like /sys/class/drm.
#include "Platform/Display/Display.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

using kivora::platform::DisplayAdapter;

// Gives a test its own temporary folder to fill like sysfs, so what the enumeration finds does not
// depend on the machine's real cards.
class PlatformDrmTree : public ::testing::Test {
protected:
    void file(const std::string& path, const std::string& text)
    {
        // Paths such as "card0/device/vendor" need their folders first, as writing a file does not
        // depend on the caller having made them.
        std::filesystem::create_directories(std::filesystem::path(m_root.file(path)).parent_path());
        kvtest::writeFile(m_root.file(path), text);
    }
    kvtest::TempDir m_root;
};

// Checks how the vendor and device files become one adapter id, and when the driver line of uevent
// is used instead.
TEST_F(PlatformDrmTree, AdapterIdInThePciForm)
{
    // Both numbers are padded to four upper-case hex digits, so 0x2 becomes 0002, and a final line
    // break is optional. A missing vendor file, text that is not purely a number, or a value above
    // four digits such as 0x123456 makes the whole id fall back.
    const struct {
        const char* name;
        const char* vendor; // null: no file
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
        // A new tree for each case; in a shared one, the vendor file of an earlier case would
        // still be there for "no vendor file".
        kvtest::TempDir root;
        std::filesystem::create_directories(root.file("card0/device"));
        std::filesystem::create_directories(root.file("card0-DP-1"));
        if (c.vendor)
            kvtest::writeFile(root.file("card0/device/vendor"), c.vendor);
        kvtest::writeFile(root.file("card0/device/device"), c.device);
        // The file also carries a PCI_ID line, yet the expected fallback is the DRIVER line, so a
        // PCI id is built from the vendor and device files only.
        kvtest::writeFile(root.file("card0/device/uevent"), "DRIVER=test\nPCI_ID=10DE:1C82\n");
        // A card is listed only if it has a connector, so one is needed here even though it is
        // disconnected.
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
    file("card0-DP-1/edid", ""); // connected, EDID not readable
    file("card0-HDMI-A-1/status", "disconnected\n");
    file("card1/device/uevent", "DRIVER=virtual\n"); // no connectors: not listed
    // A render node stands beside the cards in the real folder too, and must not be taken for an
    // adapter.
    file("renderD128/dev", "226:128\n");
    const std::vector<DisplayAdapter> adapters = kivora::platform::enumerateDisplaysFromDrm(m_root.path());
    // Only card0 remains: card1 has no connector and renderD128 is no card.
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].deviceId, "PCI\\VEN_1002&DEV_67DF");
    // The disconnected connector stays, unattached, so indices count it.
    ASSERT_EQ(adapters[0].monitors.size(), 2u);
    EXPECT_EQ(adapters[0].monitors[0].name, "card0-DP-1");
    EXPECT_TRUE(adapters[0].monitors[0].attached);
    // Without EDID data there is no maker or product code, so the connector's name is used to keep
    // the id distinct.
    EXPECT_EQ(adapters[0].monitors[0].deviceId, "MONITOR\\UNKNOWN\\card0-DP-1");
    // The size comes from the EDID, so it stays 0 here although the monitor counts as attached.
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
    // Both connectors report "connected", and the enabled file alone makes the difference. Where
    // that file is missing, as in the test above, a connected monitor counts as attached.
    file("card0-DP-1/enabled", "disabled\n");
    file("card0-DP-2/status", "connected\n");
    file("card0-DP-2/enabled", "enabled\n");
    const std::vector<DisplayAdapter> adapters = kivora::platform::enumerateDisplaysFromDrm(m_root.path());
    ASSERT_EQ(adapters.size(), 1u);
    ASSERT_EQ(adapters[0].monitors.size(), 2u);
    EXPECT_FALSE(adapters[0].monitors[0].attached);
    EXPECT_TRUE(adapters[0].monitors[1].attached);
}

using kivora::platform::KmsConnector;

// Builds a card as the sysfs reading leaves it, before placement. The sizes differ from those in
// the mode-setting readings below, so a result shows which of the two sources it came from.
DisplayAdapter drmCard(const std::string& name, std::vector<std::string> connectors)
{
    DisplayAdapter card;
    card.name = name;
    card.registryKey = "/sys/class/drm/" + name;
    for (const std::string& connector : connectors) {
        kivora::platform::DisplayMonitor monitor;
        // Monitor names carry the card's name, "card0-DP-1", while the mode setting knows the
        // connector as plain "DP-1". Placement has to match the two.
        monitor.name = name + "-" + connector;
        monitor.width = 1280; // the preferred timing, as sysfs gave it
        monitor.height = 1024;
        monitor.refreshHz = 75;
        monitor.widthMm = 340;
        monitor.heightMm = 270;
        card.monitors.push_back(monitor);
    }
    return card;
}

// Each card's connectors go where its mode setting puts them; a card whose
// mode setting could not be read lies side by side right of them.
TEST(PlatformDrmPlacement, MonitorsOnTheirCrtcs)
{
    // The outcome for one monitor. An unattached one is expected to keep its 1280 x 1024 at 75 Hz
    // from sysfs, at position 0, 0.
    struct Expected {
        const char* name;
        bool attached;
        int x, y, width, height, refreshHz, widthMm;
    };
    // kms runs parallel to cards. A nullopt entry means the card could not be read and its
    // monitors are laid side by side; an empty list is a successful reading without connectors and
    // leaves them unattached. In the case with two cards, the placed monitor ends at 100 + 1920 =
    // 2020, so the unread card starts there and its second monitor follows at 2020 + 1280 = 3300.
    // A physical width of 0 in the reading keeps the 340 mm from sysfs, and 59.951 Hz is rounded
    // to 60.
    const struct {
        const char* name;
        std::vector<DisplayAdapter> cards;
        std::vector<std::optional<std::vector<KmsConnector>>> kms;
        std::vector<std::vector<Expected>> expected; // per card
    } cases[] = {
        {"stacked, with a disconnected connector between",
         {drmCard("card0", {"DP-1", "DP-2", "HDMI-A-1"})},
         {std::vector<KmsConnector>{{"DP-1", true, 600, 340, true, 0, 0, 2560, 1440, 59.951},
                                    {"DP-2", false, 0, 0, false},
                                    {"HDMI-A-1", true, 0, 0, true, 320, 1440, 1920, 1080, 50.0}}},
         {{{"card0-DP-1", true, 0, 0, 2560, 1440, 60, 600},
           {"card0-DP-2", false, 0, 0, 1280, 1024, 75, 340},
           {"card0-HDMI-A-1", true, 320, 1440, 1920, 1080, 50, 340}}}},
        {"connected but on no CRTC, and a connector the reading does not know",
         {drmCard("card0", {"DP-1", "eDP-1", "VGA-1"})},
         {std::vector<KmsConnector>{{"DP-1", true, 0, 0, false},
                                    {"eDP-1", true, 310, 170, true, 0, 0, 1920, 1200, 60.0}}},
         {{{"card0-DP-1", false, 0, 0, 1280, 1024, 75, 340},
           {"card0-eDP-1", true, 0, 0, 1920, 1200, 60, 310},
           {"card0-VGA-1", false, 0, 0, 1280, 1024, 75, 340}}}},
        {"a connector sysfs did not list is appended",
         {drmCard("card1", {"DP-1"})},
         {std::vector<KmsConnector>{{"DP-1", true, 0, 0, true, -1920, 0, 1920, 1080, 60.0},
                                    {"Virtual-1", true, 0, 0, true, 0, 0, 1024, 768, 60.0}}},
         {{{"card1-DP-1", true, -1920, 0, 1920, 1080, 60, 340},
           {"card1-Virtual-1", true, 0, 0, 1024, 768, 60, 0}}}},
        {"a card without a reading lies right of the placed monitors",
         {drmCard("card0", {"DP-1"}), drmCard("card1", {"DP-1", "DP-2"})},
         {std::vector<KmsConnector>{{"DP-1", true, 0, 0, true, 100, 50, 1920, 1080, 60.0}}, std::nullopt},
         {{{"card0-DP-1", true, 100, 50, 1920, 1080, 60, 340}},
          {{"card1-DP-1", true, 2020, 0, 1280, 1024, 75, 340},
           {"card1-DP-2", true, 3300, 0, 1280, 1024, 75, 340}}}},
        {"no reading at all: side by side from 0",
         {drmCard("card0", {"DP-1", "DP-2"})},
         {std::nullopt},
         {{{"card0-DP-1", true, 0, 0, 1280, 1024, 75, 340},
           {"card0-DP-2", true, 1280, 0, 1280, 1024, 75, 340}}}},
        {"an empty reading leaves every monitor unattached",
         {drmCard("card0", {"DP-1"})},
         {std::vector<KmsConnector>{}},
         {{{"card0-DP-1", false, 0, 0, 1280, 1024, 75, 340}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Placement changes the cards in place, so it works on a copy of the constant case.
        std::vector<DisplayAdapter> cards = c.cards;
        kivora::platform::placeDrmMonitors(cards, c.kms);
        ASSERT_EQ(cards.size(), c.expected.size());
        for (size_t a = 0; a < cards.size(); ++a) {
            // Fatal because the loop indexes both lists. The count also covers connectors that
            // placement appended to those sysfs had listed.
            ASSERT_EQ(cards[a].monitors.size(), c.expected[a].size());
            for (size_t m = 0; m < cards[a].monitors.size(); ++m) {
                const auto& monitor = cards[a].monitors[m];
                const Expected& e = c.expected[a][m];
                SCOPED_TRACE(e.name);
                EXPECT_EQ(monitor.name, e.name);
                EXPECT_EQ(monitor.attached, e.attached);
                EXPECT_EQ(monitor.x, e.x);
                EXPECT_EQ(monitor.y, e.y);
                EXPECT_EQ(monitor.width, e.width);
                EXPECT_EQ(monitor.height, e.height);
                EXPECT_EQ(monitor.refreshHz, e.refreshHz);
                EXPECT_EQ(monitor.widthMm, e.widthMm);
            }
        }
    }
}

TEST(PlatformDrmPlacement, RefreshFromTheModeTotals)
{
    // The rate is the pixel clock divided by the total pixels of a frame: 148.5e6 / (2200 x 1125)
    // = 60. Interlace doubles it to 120. Double scan halves it: 25.175e6 / (800 x 525) is 59.94,
    // which gives 29.97. A total of 0 gives 0 and not a division by zero.
    const struct {
        double clockHz;
        unsigned hTotal, vTotal;
        bool doubleScan, interlace;
        double expected;
    } cases[] = {
        {148.5e6, 2200, 1125, false, false, 60.0},
        {148.5e6, 2200, 1125, false, true, 120.0}, // fields of an interlaced mode
        {25.175e6, 800, 525, true, false, 29.97},
        {148.5e6, 0, 1125, false, false, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(kivora::platform::modeRefreshHz(c.clockHz, c.hTotal, c.vTotal, c.doubleScan, c.interlace),
                    c.expected, 0.01);
}

TEST(PlatformDrmDevice, NoCardNodeIsAFailure)
{
    kvtest::TempDir folder;
    kvtest::writeFile(folder.file("card0"), "not a device");
    // Starts with one entry, so that the check below proves a failed reading empties the list and
    // leaves no stale connector.
    std::vector<KmsConnector> connectors(1);
    EXPECT_FALSE(kivora::platform::readKmsConnectors(folder.file("card0"), connectors));
    EXPECT_TRUE(connectors.empty());
    EXPECT_FALSE(kivora::platform::readKmsConnectors(folder.file("missing"), connectors));
    // Unlike the two paths before, this one opens as a real device, but it does not answer as a
    // DRM card.
    EXPECT_FALSE(kivora::platform::readKmsConnectors("/dev/null", connectors));
}

// The machine's own cards: every connector the mode setting drives has a
// mode, and the DRM source places those monitors where it says.
TEST(PlatformDrmDevice, TheMachinesCardsAsTheirModeSettingTells)
{
    std::vector<std::string> cards;
    // With an error code, a missing /dev/dri leaves the loop without entries; the form without it
    // would throw and the skip below would not be reached.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        const std::string name = entry.path().filename().string();
        // True only when the name begins with "card", which leaves out render nodes such as
        // renderD128.
        if (name.rfind("card", 0) == 0)
            cards.push_back(name);
    }
    if (cards.empty())
        KV_SKIP_ABSENT("a DRM card (/dev/dri/card*)");
    // The second folder lets the enumeration open the card nodes for their mode setting, which the
    // tests on an invented tree leave out.
    const std::vector<DisplayAdapter> adapters =
        kivora::platform::enumerateDisplaysFromDrm("/sys/class/drm", "/dev/dri");
    for (const std::string& card : cards) {
        SCOPED_TRACE(card);
        std::vector<KmsConnector> connectors;
        if (!kivora::platform::readKmsConnectors("/dev/dri/" + card, connectors))
            continue; // a card without mode setting
        for (const KmsConnector& connector : connectors) {
            SCOPED_TRACE(connector.name);
            EXPECT_FALSE(connector.name.empty());
            // A connector that no CRTC drives has no current mode, so its size and position mean
            // nothing.
            if (!connector.onCrtc)
                continue;
            EXPECT_GT(connector.width, 0);
            EXPECT_GT(connector.height, 0);
            // Searches all adapters by the combined name. A monitor that is not found or not
            // attached is passed over, so the test compares positions but does not demand that the
            // monitor is listed.
            for (const DisplayAdapter& adapter : adapters)
                for (const auto& monitor : adapter.monitors)
                    if (monitor.name == card + "-" + connector.name && monitor.attached) {
                        EXPECT_EQ(monitor.x, connector.x);
                        EXPECT_EQ(monitor.y, connector.y);
                        EXPECT_EQ(monitor.width, connector.width);
                    }
        }
    }
}

// The XRandR source: CRTCs become adapters, their outputs monitors at the
// CRTC's position and current mode; a CRTC without a mode and an output
// that is not connected stay, unattached.
TEST(PlatformXRandR, AdaptersFromCrtcsAndOutputs)
{
    std::vector<uint8_t> edid(128, 0);
    edid[8] = 0x10; // "DEL"
    // The maker's three letters are packed as five bits each, high byte first: 0x10AC holds 4, 5
    // and 12, which are D, E and L.
    edid[9] = 0xAC;
    // The product code is stored low byte first, so 0x34 followed by 0x12 reads as 1234 in the
    // expected id.
    edid[10] = 0x34;
    edid[11] = 0x12;
    using kivora::platform::RandrCrtc;
    using kivora::platform::RandrOutput;
    // Three CRTCs: one driving a monitor with an EDID, one switched off, and one with a connected
    // and a disconnected output. The last starts at x 2560, where the first ends, and is 200
    // lower.
    const std::vector<RandrCrtc> crtcs = {
        {63, true, 0, 0, 2560, 1440, 59.95, {{"DP-1", true, 600, 340, edid}}},
        {64, false, 0, 0, 0, 0, 0.0, {}},
        {65, true, 2560, 200, 1920, 1080, 60.0, {{"HDMI-1", true, 0, 0, {}}, {"HDMI-2", false, 0, 0, {}}}},
    };
    const std::vector<DisplayAdapter> adapters = kivora::platform::adaptersFromRandr(":5", crtcs);
    // The CRTC that is off still yields an adapter, which keeps adapter indices in step with the
    // CRTC list.
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_TRUE(adapters[0].attached);
    EXPECT_FALSE(adapters[1].attached);
    EXPECT_TRUE(adapters[2].attached);
    EXPECT_EQ(adapters[0].deviceId, "XRANDR\\CRTC_63");
    // at() throws if the list is empty, where plain indexing would be undefined behaviour.
    const auto& dp = adapters[0].monitors.at(0);
    EXPECT_EQ(dp.deviceId, "MONITOR\\DEL1234\\DP-1");
    EXPECT_EQ(dp.x, 0);
    EXPECT_EQ(dp.width, 2560);
    EXPECT_EQ(dp.height, 1440);
    // 59.95 is rounded to the nearest whole number, not cut down to 59.
    EXPECT_EQ(dp.refreshHz, 60);
    EXPECT_EQ(dp.widthMm, 600);
    // The raw bytes are handed on in full, not just the fields taken from them.
    EXPECT_EQ(dp.edid, edid);
    ASSERT_EQ(adapters[2].monitors.size(), 2u);
    const auto& hdmi = adapters[2].monitors[0];
    EXPECT_TRUE(hdmi.attached);
    // The monitor takes its position from its CRTC, as an output has none of its own.
    EXPECT_EQ(hdmi.x, 2560);
    EXPECT_EQ(hdmi.y, 200);
    EXPECT_EQ(hdmi.deviceId, "MONITOR\\UNKNOWN\\HDMI-1");
    // The CRTC is on, but this output is not connected: attachment is decided for each monitor and
    // not copied from the adapter.
    EXPECT_FALSE(adapters[2].monitors[1].attached);
}

// Outputs on no CRTC, connected or not, follow the CRTCs, each an
// unattached adapter holding it, so that they are counted.
TEST(PlatformXRandR, OutputsOnNoCrtcAreCountedUnattached)
{
    using kivora::platform::RandrCrtc;
    using kivora::platform::RandrOutput;
    // crtcs and idle are the input, the three lists after them the result by adapter. CRTC
    // adapters come first, then one adapter for an idle output, whose id is formed from the
    // output's own number, as in OUTPUT_71.
    const struct {
        const char* name;
        std::vector<RandrCrtc> crtcs;
        std::vector<RandrOutput> idle;
        std::vector<std::string> adapterIds;
        std::vector<bool> adapterAttached;
        std::vector<std::vector<std::string>> monitors; // names per adapter
    } cases[] = {
        {"none idle",
         {{63, true, 0, 0, 1920, 1080, 60.0, {{"DP-1", true, 0, 0, {}, 70}}}},
         {},
         {"XRANDR\\CRTC_63"},
         {true},
         {{"DP-1"}}},
        {"a connected and a disconnected output on no CRTC",
         {{63, true, 0, 0, 1920, 1080, 60.0, {{"DP-1", true, 0, 0, {}, 70}}},
          {64, false, 0, 0, 0, 0, 0.0, {}}},
         {{"HDMI-1", true, 600, 340, {}, 71}, {"DP-2", false, 0, 0, {}, 72}},
         {"XRANDR\\CRTC_63", "XRANDR\\CRTC_64", "XRANDR\\OUTPUT_71", "XRANDR\\OUTPUT_72"},
         {true, false, false, false},
         {{"DP-1"}, {}, {"HDMI-1"}, {"DP-2"}}},
        {"every CRTC off",
         {{63, false, 0, 0, 0, 0, 0.0, {}}},
         {{"screen", true, 0, 0, {}, 80}},
         {"XRANDR\\CRTC_63", "XRANDR\\OUTPUT_80"},
         {false, false},
         {{}, {"screen"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DisplayAdapter> adapters =
            kivora::platform::adaptersFromRandr(":5", c.crtcs, c.idle);
        ASSERT_EQ(adapters.size(), c.adapterIds.size());
        // Order matters here: ids, attachment and monitor names are compared index by index.
        for (size_t a = 0; a < adapters.size(); ++a) {
            EXPECT_EQ(adapters[a].deviceId, c.adapterIds[a]);
            EXPECT_EQ(adapters[a].attached, c.adapterAttached[a]);
            ASSERT_EQ(adapters[a].monitors.size(), c.monitors[a].size());
            for (size_t m = 0; m < c.monitors[a].size(); ++m) {
                EXPECT_EQ(adapters[a].monitors[m].name, c.monitors[a][m]);
                // Holds for these cases because the CRTCs that are on have only connected outputs;
                // an idle output is unattached together with its adapter, even when a monitor is
                // plugged into it.
                EXPECT_EQ(adapters[a].monitors[m].attached, adapters[a].attached);
            }
        }
    }
    // Runs the second case again for the details. Index 2 is the first idle output, after the
    // adapters of CRTC 63 and CRTC 64.
    const auto adapters = kivora::platform::adaptersFromRandr(":5", cases[1].crtcs, cases[1].idle);
    // An unattached monitor still reports the physical size the server gave for it.
    EXPECT_EQ(adapters[2].monitors[0].widthMm, 600);
    // The key joins the display name and the output name with a space.
    EXPECT_EQ(adapters[2].monitors[0].registryKey, ":5 HDMI-1");
}

TEST(PlatformEdidFolder, AdapterIdFromTheEnvironmentInThePciForm)
{
    kvtest::TempDir folder;
    // One file of 128 bytes, the length of an EDID base block, which makes the folder yield one
    // adapter with one monitor.
    kvtest::writeFile(folder.file("1-monitor.bin"), std::string(128, '\0'));
    // The variable is taken only if the whole text has the PCI form with four hex digits in both
    // places. Lower case is accepted and raised to upper case; with one digit too few, one
    // character too many, or the letter G, the default id is used.
    const struct {
        const char* value; // null: not set
        const char* expected;
    } cases[] = {
        {nullptr, "EDID\\FOLDER"},
        {"PCI\\VEN_10DE&DEV_1C82", "PCI\\VEN_10DE&DEV_1C82"},
        {"pci\\ven_1002&dev_67df", "PCI\\VEN_1002&DEV_67DF"},
        {"PCI\\VEN_10DE&DEV_1C8", "EDID\\FOLDER"},   // too short
        {"PCI\\VEN_10DE&DEV_1C82X", "EDID\\FOLDER"}, // trailing text
        {"PCI\\VEN_10DG&DEV_1C82", "EDID\\FOLDER"},  // no hex digit
        {"USB\\VEN_10DE&DEV_1C82", "EDID\\FOLDER"},  // not PCI
        {"", "EDID\\FOLDER"},
    };
    for (const auto& c : cases) {
        // The trace cannot take a null text, so the unset case gets a label of its own.
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        const kvtest::ScopedEnv env("KIVORA_EDID_ADAPTER_ID",
                                    c.value ? std::optional<std::string>(c.value) : std::nullopt);
        const std::vector<DisplayAdapter> adapters =
            kivora::platform::enumerateDisplaysFromFolder(folder.path());
        ASSERT_EQ(adapters.size(), 1u);
        EXPECT_EQ(adapters[0].deviceId, c.expected);
        // A rejected id affects only the adapter's id; the monitor is listed all the same.
        EXPECT_EQ(adapters[0].monitors.size(), 1u);
    }
}

TEST(PlatformXRandR, NoServerIsAFailure)
{
    // As with the card nodes, the list starts with one entry to prove that a failed connection
    // empties it. The display number is a high one on which no X server is expected.
    std::vector<DisplayAdapter> adapters(1);
    EXPECT_FALSE(kivora::platform::enumerateDisplaysFromXRandR(":987", adapters));
    EXPECT_TRUE(adapters.empty());
}

} // namespace
