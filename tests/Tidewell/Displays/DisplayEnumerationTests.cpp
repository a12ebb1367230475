// The display list built from the machine's monitors: EDID folders, DRM
// connector trees and in-memory layouts, with types from the system client.
#include "EdidBlocks.h"
#include "FakeDisplaySystemClient.h"
#include "TestSupport.h"
#include "Tidewell/Displays/DisplayManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

namespace {

using kivora::Display;
using kivora::DisplayManager;
using kivora::platform::DisplayAdapter;
using tidewelltest::EdidSpec;
using tidewelltest::FakeDisplaySystemClient;
using tidewelltest::makeAdapter;
using tidewelltest::makeMonitor;

// The fixtures lie in the KvClientBase test folder of the source tree, so the sources must be
// present when these tests run.
std::string fixturePath(const std::string& name)
{
    return std::string(kvtest::sourceDir()) + "/tests/KvClientBase/edid/" + name;
}

// The lambda owns its copy of the adapters and returns a fresh one on each call, so the enumerator
// stays usable after the argument is gone and repeated calls describe the same machine.
DisplayManager::Enumerator layout(std::vector<DisplayAdapter> adapters)
{
    return [adapters] { return adapters; };
}

// Position and resolution are in desktop pixels, the size in metres: a monitor of 597 mm is
// expected as 0.597.
struct Geometry {
    int x, y, width, height;
    float sizeWidth, sizeHeight;
};

Geometry geometryOf(const Display& display)
{
    int position[2], resolution[2];
    float size[2];
    display.getPosition(position);
    display.getResolution(resolution);
    display.getSize(size);
    return {position[0], position[1], resolution[0], resolution[1], size[0], size[1]};
}

// The machine's monitors as a folder of EDID files: the fixtures in name order.
TEST(DisplayEnumeration, EdidFolderNamedByTheEnvironment)
{
    // Declared before the environment setting and the manager, so it is destroyed after both and
    // its path stays good for as long as they hold it.
    kvtest::TempDir folder;
    const char* files[] = {"full.bin", "modelyear.bin", "short.bin", "tiny.bin"};
    // The prefix i + 1 pins the name order, so file i becomes display i. It also becomes part of
    // the monitor name: full.bin is expected back as 1-full.bin.
    for (size_t i = 0; i < std::size(files); ++i)
        std::filesystem::copy_file(fixturePath(files[i]),
                                   folder.file(std::to_string(i + 1) + "-" + files[i]));
    // Must be set before the manager is constructed, because the constructor already enumerates.
    // No enumerator is passed here, which leaves the choice of source to this variable.
    kvtest::ScopedEnv env("KIVORA_EDID_DIRECTORY", folder.path());
    FakeDisplaySystemClient client;
    // An id is the three-letter manufacturer followed by four hex digits of product code. Only the
    // first fixture matches; KVA00AF in the third differs in both parts and stays generic.
    client.ids = {"KVR1234"};
    DisplayManager displays(&client);

    // Serials are written as eight upper-case hex digits, so 12345678 reads 00BC614E and a serial
    // of zero reads 00000000. The unreadable block gives empty strings instead, which keeps "no
    // identity" apart from "serial zero".
    const struct {
        const char* monitorName;
        const char* manufacturer;
        const char* product;
        const char* serial;
        const char* videoInterface;
        float width, height;
        int type;
    } expected[] = {
        {"1-full.bin", "KVR", "1234", "00BC614E", "HDMI-B", 0.527f, 0.296f, KVTW_DISPLAY_TYPE_KIVORA},
        {"2-modelyear.bin", "DEL", "A0B1", "00000000", "Analog", 0.597f, 0.336f, KVTW_DISPLAY_TYPE_GENERIC},
        {"3-short.bin", "KVA", "00AF", "00000007", "DisplayPort", 0.509f, 0.286f, KVTW_DISPLAY_TYPE_GENERIC},
        // An unreadable block: no identity, no size.
        {"4-tiny.bin", "", "", "", "", 0.0f, 0.0f, KVTW_DISPLAY_TYPE_GENERIC},
    };
    // The unreadable file still counts as a display. A wrong count ends the test here, before the
    // loop looks up displays that may not be there.
    ASSERT_EQ(displays.getNumDisplays(), 4);
    // Running sum of the widths seen so far. With the first display 1920 wide, the second must
    // start at x = 1920, and a gap or an overlap anywhere in the row fails the comparison.
    int nextX = 0;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].monitorName);
        const Display* display = displays.findDisplayByIndex(i);
        ASSERT_NE(display, nullptr);
        // Numbers start at 1 and indices at 0. The whole folder acts as one adapter, so the
        // adapter index stays 0 while the monitor index counts the files.
        EXPECT_EQ(display->getNumber(), i + 1);
        EXPECT_EQ(display->getAdapterIndex(), 0);
        EXPECT_EQ(display->getMonitorIndex(), i);
        EXPECT_EQ(display->getType(), expected[i].type);
        EXPECT_EQ(display->getAttributeString(KVTW_DISPLAY_ATTRIBUTE_MONITOR_NAME), expected[i].monitorName);
        EXPECT_EQ(display->getAttributeString(KVTW_DISPLAY_ATTRIBUTE_MONITOR_KEY),
                  folder.file(expected[i].monitorName));
        EXPECT_EQ(display->getAttributeString(KVTW_DISPLAY_ATTRIBUTE_ADAPTER_ID), "EDID\\FOLDER");
        EXPECT_EQ(display->getAttributeString(KVTW_DISPLAY_ATTRIBUTE_MANUFACTURER_NAME),
                  expected[i].manufacturer);
        EXPECT_EQ(display->getAttributeString(KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE), expected[i].product);
        EXPECT_EQ(display->getAttributeString(KVTW_DISPLAY_ATTRIBUTE_SERIAL_NUMBER), expected[i].serial);
        EXPECT_EQ(display->getAttributeString(KVTW_DISPLAY_ATTRIBUTE_VIDEO_INTERFACE),
                  expected[i].videoInterface);
        const Geometry g = geometryOf(*display);
        EXPECT_FLOAT_EQ(g.sizeWidth, expected[i].width);
        EXPECT_FLOAT_EQ(g.sizeHeight, expected[i].height);
        // Side by side from the left, in order.
        EXPECT_EQ(g.x, nextX);
        EXPECT_EQ(g.y, 0);
        nextX += g.width;
    }
    const Geometry first = geometryOf(*displays.findDisplayByIndex(0));
    EXPECT_EQ(first.width, 1920);
    EXPECT_EQ(first.height, 1080);
    EXPECT_FLOAT_EQ(displays.findDisplayByIndex(0)->getRefreshRate(), 60.0f);
    // The two counts add up to the four displays, so none is left without a type or counted twice.
    EXPECT_EQ(displays.getNumDisplaysByType(KVTW_DISPLAY_TYPE_KIVORA), 1);
    EXPECT_EQ(displays.getNumDisplaysByType(KVTW_DISPLAY_TYPE_GENERIC), 3);
    // The second argument counts within the type. Display 0 is the maker's, so generic display 0
    // is list entry 1, and both lookups must return the same object.
    EXPECT_EQ(displays.findDisplayByType(KVTW_DISPLAY_TYPE_GENERIC, 0), displays.findDisplayByIndex(1));
}

// A variable that names a missing folder must still select the folder source and give an empty
// list; falling back to real monitors would make the count depend on the machine.
TEST(DisplayEnumeration, FolderThatDoesNotExistGivesNoDisplays)
{
    kvtest::TempDir folder;
    kvtest::ScopedEnv env("KIVORA_EDID_DIRECTORY", folder.file("missing"));
    DisplayManager displays;
    EXPECT_EQ(displays.getNumDisplays(), 0);
    EXPECT_EQ(displays.findDisplayAtPoint(0, 0), nullptr);
    // Starting at -1 shows that the getter writes zeros for an empty list and doesn't just return
    // early.
    int width = -1, height = -1;
    displays.getVirtualScreenSize(&width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

// A tree shaped like /sys/class/drm: cards with their PCI ids and
// connectors with status and EDID.
class DisplayDrmTree : public ::testing::Test {
protected:
    // Values end in a newline, as sysfs writes them. The expected attributes have no newline, no
    // 0x and upper-case digits: "0x10de\n" has to come out as 10DE.
    void card(const std::string& name, const char* vendor, const char* device)
    {
        std::filesystem::create_directories(m_root.file(name + "/device"));
        kvtest::writeFile(m_root.file(name + "/device/vendor"), std::string(vendor) + "\n");
        kvtest::writeFile(m_root.file(name + "/device/device"), std::string(device) + "\n");
        kvtest::writeFile(m_root.file(name + "/device/uevent"), "DRIVER=test\n");
    }
    // The name carries its card, as in card0-DP-1, which is how a connector is tied to an adapter.
    // For a disconnected one the EDID file exists but is empty, and the spec passed in is ignored.
    void connector(const std::string& name, bool connected, const EdidSpec& spec)
    {
        std::filesystem::create_directories(m_root.file(name));
        kvtest::writeFile(m_root.file(name + "/status"), connected ? "connected\n" : "disconnected\n");
        kvtest::writeFile(m_root.file(name + "/edid"),
                          connected ? tidewelltest::edidText(spec) : std::string());
    }
    // The root is copied into the lambda, so the enumerator doesn't depend on the fixture object,
    // and passing it explicitly keeps the machine's real /sys out of the test.
    DisplayManager::Enumerator drm()
    {
        const std::string root = m_root.path();
        return [root] { return kivora::platform::enumerateDisplaysFromDrm(root); };
    }
    // The test framework builds a new fixture object for each test, so each one starts with an
    // empty tree.
    kvtest::TempDir m_root;
};

TEST_F(DisplayDrmTree, AdaptersMonitorsNumbersAndAttributes)
{
    card("card0", "0x10de", "0x1c82");
    connector("card0-DP-1", true, EdidSpec{"KVR", 0x0100, 0x11223344, 521, 293, 0xA5, 1920, 1080});
    connector("card0-HDMI-A-1", true, EdidSpec{"DEL", 0x4057, 0x5, 597, 336, 0xA2, 1280, 1024});
    // Gives no display: four connectors in the tree, three displays in the list.
    connector("card0-HDMI-A-2", false, EdidSpec{});
    card("card1", "0x1002", "0x67df");
    connector("card1-DP-1", true, EdidSpec{"KVR", 0x0200, 0x99, 500, 250, 0xA5, 1920, 1080});
    // The real directory also holds a plain version file beside the card folders; it must not be
    // taken for a card or a connector.
    kvtest::writeFile(m_root.file("version"), "drm 1.1.0\n");

    // The ids stay at the fake's defaults. The types expected below need KVR0100 and KVR0200 among
    // them, and DEL4057 absent.
    FakeDisplaySystemClient client;
    DisplayManager displays(&client, drm());
    ASSERT_EQ(displays.getNumDisplays(), 3);

    // The monitor index restarts on each adapter, while the number and x run on across adapters:
    // the third display is monitor 0 of adapter 1, yet has number 3 and x = 1920 + 1280 = 3200.
    // Some attributes are pieces of others: KVR0 is the first four characters of KVR0100, and ard0
    // is card0 without its first letter.
    const std::string root = m_root.path();
    const struct {
        int number, adapter, monitor, type, x, width;
        std::vector<std::string> attributes;  // 0 to 15
        float sizeWidth, sizeHeight;
    } expected[] = {
        {1,
         0,
         0,
         KVTW_DISPLAY_TYPE_KIVORA,
         0,
         1920,
         {"card0", "DRM card0", "PCI\\VEN_10DE&DEV_1C82", "10DE", "1C82", root + "/card0", "card0-DP-1",
          "Generic monitor", "MONITOR\\KVR0100\\card0-DP-1", "KVR0", "ard0", root + "/card0-DP-1", "KVR",
          "0100", "11223344", "DisplayPort"},
         // A panel the core knows: its size, not the EDID's.
         0.52128f,
         0.29322f},
        {2,
         0,
         1,
         KVTW_DISPLAY_TYPE_GENERIC,
         1920,
         1280,
         {"card0", "DRM card0", "PCI\\VEN_10DE&DEV_1C82", "10DE", "1C82", root + "/card0", "card0-HDMI-A-1",
          "Generic monitor", "MONITOR\\DEL4057\\card0-HDMI-A-1", "DEL4", "ard0", root + "/card0-HDMI-A-1",
          "DEL", "4057", "00000005", "HDMI-A"},
         0.597f,
         0.336f},
        {3,
         1,
         0,
         KVTW_DISPLAY_TYPE_KIVORA,
         3200,
         1920,
         {"card1", "DRM card1", "PCI\\VEN_1002&DEV_67DF", "1002", "67DF", root + "/card1", "card1-DP-1",
          "Generic monitor", "MONITOR\\KVR0200\\card1-DP-1", "KVR0", "ard1", root + "/card1-DP-1", "KVR",
          "0200", "00000099", "DisplayPort"},
         0.5f,
         0.25f},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Display* display = displays.findDisplayByIndex(i);
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(display->getNumber(), expected[i].number);
        EXPECT_EQ(display->getAdapterIndex(), expected[i].adapter);
        EXPECT_EQ(display->getMonitorIndex(), expected[i].monitor);
        EXPECT_EQ(display->getType(), expected[i].type);
        // The attribute number is the position in the row. A new attribute needs an entry in each
        // of the three rows, or this loop reads past the end of the vector.
        for (int a = 0; a < KVTW_NUM_DISPLAY_ATTRIBUTES; ++a)
            EXPECT_EQ(display->getAttributeString(a), expected[i].attributes[size_t(a)]) << "attribute " << a;
        const Geometry g = geometryOf(*display);
        EXPECT_EQ(g.x, expected[i].x);
        EXPECT_EQ(g.width, expected[i].width);
        // The first EDID says 521 mm, which would give 0.521; the comparison is tight enough to
        // tell that from 0.52128. The generic display keeps its EDID size, 597 mm as 0.597.
        EXPECT_FLOAT_EQ(g.sizeWidth, expected[i].sizeWidth);
        EXPECT_FLOAT_EQ(g.sizeHeight, expected[i].sizeHeight);
    }
    // Position 1 among the maker's displays is list entry 2, because the generic monitor between
    // them is skipped.
    EXPECT_EQ(displays.findDisplayByType(KVTW_DISPLAY_TYPE_KIVORA, 1), displays.findDisplayByIndex(2));
    // Each maker's display holds one use of the session.
    EXPECT_EQ(client.acquires, 2);
}

TEST(DisplayEnumeration, AttributesOutsideTheRangeAreEmpty)
{
    DisplayManager displays(nullptr, layout({makeAdapter("a", {makeMonitor("m", EdidSpec{}, 0, 0)})}));
    const Display* display = displays.findDisplayByIndex(0);
    ASSERT_NE(display, nullptr);
    // Covers both sides of the valid range 0 to 15: the nearest values outside it, and far ones
    // that would read wild memory if used as an index unchecked.
    for (int index : {-1, 16, 1000, INT32_MIN})
        EXPECT_EQ(display->getAttributeString(index), "") << index;
    // The last valid index still answers, so the empty strings above come from the range check and
    // not from a monitor without data.
    EXPECT_EQ(display->getAttributeString(15), "DisplayPort");
}

// The type comes from the system client's table of the maker's ids.
TEST(DisplayEnumeration, TypeFromTheSystemClientsTable)
{
    // The monitor is KVR0300 in each case. Without a library, or when the count fails, there is
    // nothing to search and the type falls back to generic. A failed fetch doesn't undo an earlier
    // match: with KVR0300 at index 0 and the failure at index 1 the display is the maker's, while
    // a failure at index 0 leaves KVR0300 at index 1 unfound.
    const struct {
        const char* name;
        bool withClient;
        std::vector<std::string> ids;
        // Zero is success; another value makes the count fail even though the table has entries.
        int countStatus;
        // Table index at which the fetch fails, or -1 for no failure.
        int failFetchAt;
        int expectedType;
    } cases[] = {
        {"listed", true, {"DEL4057", "KVR0300"}, 0, -1, KVTW_DISPLAY_TYPE_KIVORA},
        {"not listed", true, {"DEL4057", "KVR0301"}, 0, -1, KVTW_DISPLAY_TYPE_GENERIC},
        {"no system client library", false, {}, 0, -1, KVTW_DISPLAY_TYPE_GENERIC},
        {"count fails", true, {"KVR0300"}, 7, -1, KVTW_DISPLAY_TYPE_GENERIC},
        {"fetch fails before the id", true, {"DEL4057", "KVR0300"}, 0, 0, KVTW_DISPLAY_TYPE_GENERIC},
        {"fetch fails after the id", true, {"KVR0300", "DEL4057"}, 0, 1, KVTW_DISPLAY_TYPE_KIVORA},
        {"empty table", true, {}, 0, -1, KVTW_DISPLAY_TYPE_GENERIC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisplaySystemClient client;
        // The fake is filled in before the manager exists, since the types are settled while the
        // constructor builds the list.
        client.ids = c.ids;
        client.countStatus = c.countStatus;
        client.failFetchAt = c.failFetchAt;
        DisplayManager displays(
            c.withClient ? &client : nullptr,
            layout({makeAdapter("a", {makeMonitor("m", EdidSpec{"KVR", 0x0300}, 0, 0)})}));
        ASSERT_EQ(displays.getNumDisplays(), 1);
        EXPECT_EQ(displays.findDisplayByIndex(0)->getType(), c.expectedType);
        EXPECT_EQ(displays.getNumDisplaysByType(c.expectedType), 1);
        // Picks the other type by arithmetic, which works only while the two types are numbered 0
        // and 1.
        EXPECT_EQ(displays.getNumDisplaysByType(1 - c.expectedType), 0);
    }
}

TEST(DisplayEnumeration, MonitorWithoutAnEdidIsNeverTheMakers)
{
    FakeDisplaySystemClient client;
    client.ids = {""};  // even a table entry that matches an empty identity
    auto monitor = makeMonitor("m", EdidSpec{}, 0, 0);
    // Both traces of the model are removed: the EDID block here and the model part of the device
    // id on the next line. Leaving one would give the monitor an identity again.
    monitor.edid.clear();
    monitor.deviceId = "MONITOR\\UNKNOWN\\m";
    DisplayManager displays(&client, layout({makeAdapter("a", {monitor})}));
    EXPECT_EQ(displays.findDisplayByIndex(0)->getType(), KVTW_DISPLAY_TYPE_GENERIC);
    EXPECT_EQ(displays.findDisplayByIndex(0)->getAttributeString(KVTW_DISPLAY_ATTRIBUTE_MANUFACTURER_NAME),
              "");
}

TEST(DisplayEnumeration, KnownPanelsGetTheirSize)
{
    // The first three products get a fixed size in place of the default spec's 500 x 250 mm.
    // Product 0x0200 follows its EDID, as the next test shows with a 510 mm twin that yields 0.51.
    // No system client is given, so the fixed size depends on the model and not on the display's
    // type.
    const struct {
        uint16_t product;
        float width, height;
    } cases[] = {
        {0x0100, 0.52128f, 0.29322f}, {0x0101, 0.52128f, 0.29322f}, {0x0102, 0.52128f, 0.29322f},
        {0x0103, 0.5f, 0.25f},        {0x0200, 0.5f, 0.25f},
    };
    for (const auto& c : cases) {
        DisplayManager displays(
            nullptr, layout({makeAdapter("a", {makeMonitor("m", EdidSpec{"KVR", c.product}, 0, 0)})}));
        const Geometry g = geometryOf(*displays.findDisplayByIndex(0));
        EXPECT_FLOAT_EQ(g.sizeWidth, c.width) << std::hex << c.product;
        EXPECT_FLOAT_EQ(g.sizeHeight, c.height) << std::hex << c.product;
    }
}

// A monitor whose own block is refused takes the block of another monitor
// of the same model; one of another model is never taken.
TEST(DisplayEnumeration, RefusedBlockFallsBackToAMatchingOne)
{
    // Each monitor has its own serial, 1, 2 or 3, so the serial read back tells whose block was
    // used.
    auto shortOwn = makeMonitor("short", EdidSpec{"KVR", 0x0200, 1}, 0, 0);
    // An EDID base block is 128 bytes long, so 60 bytes can't be accepted.
    shortOwn.edid.resize(60);
    auto other = makeMonitor("other", EdidSpec{"DEL", 0x4057, 2, 600, 340}, 1920, 0);
    // Placed last and on another adapter, so the search has to pass the nearer DEL monitor and go
    // beyond the refused monitor's own adapter.
    auto twin = makeMonitor("twin", EdidSpec{"KVR", 0x0200, 3, 510, 290}, 3840, 0);
    DisplayManager displays(nullptr, layout({makeAdapter("a", {shortOwn, other}), makeAdapter("b", {twin})}));
    const Display* first = displays.findDisplayByIndex(0);
    EXPECT_EQ(first->getAttributeString(KVTW_DISPLAY_ATTRIBUTE_SERIAL_NUMBER), "00000003");
    // The size comes from the borrowed block too: 510 mm, not a value of the monitor's own.
    EXPECT_FLOAT_EQ(geometryOf(*first).sizeWidth, 0.51f);
    // Its own block wins over a twin's.
    EXPECT_EQ(displays.findDisplayByIndex(2)->getAttributeString(KVTW_DISPLAY_ATTRIBUTE_SERIAL_NUMBER),
              "00000003");
    EXPECT_EQ(displays.findDisplayByIndex(1)->getAttributeString(KVTW_DISPLAY_ATTRIBUTE_SERIAL_NUMBER),
              "00000002");
}

// Three monitors: the primary at the origin, one to its right, one to its left.
std::vector<DisplayAdapter> threeMonitors()
{
    return {makeAdapter("a",
                        {makeMonitor("primary", EdidSpec{}, 0, 0),
                         makeMonitor("right", EdidSpec{"DEL", 0x1, 0, 400, 320, 0xA1, 1280, 1024}, 1920, 0)}),
            makeAdapter(
                "b", {makeMonitor("left", EdidSpec{"DEL", 0x2, 0, 400, 320, 0xA1, 1280, 1024}, -1280, 56)})};
}

TEST(DisplayEnumeration, DisplayAtPointExcludesRightAndBottomEdges)
{
    DisplayManager displays(nullptr, layout(threeMonitors()));
    // The left and top edges belong to a display, x + width and y + height don't. So 1919 is the
    // primary's last column and 1920 already the right monitor's first. The right monitor ends
    // after row 1023 and the left one begins at row 56, hence the misses at 1024 and 55. The
    // extreme values must simply miss: INT32_MIN minus 1920 doesn't fit in an int.
    const struct {
        int x, y;
        int number;  // 0: none
    } cases[] = {
        {0, 0, 1},        {1919, 1079, 1}, {1920, 0, 2},  {1920, 1023, 2},   {1920, 1024, 0},
        {3199, 500, 2},   {3200, 500, 0},  {0, 1080, 0},  {-1, 56, 3},       {-1, 55, 0},
        {-1280, 1079, 3}, {-1281, 100, 0}, {-1, 1080, 0}, {INT32_MAX, 0, 0}, {INT32_MIN, INT32_MIN, 0},
    };
    for (const auto& c : cases) {
        const Display* display = displays.findDisplayAtPoint(c.x, c.y);
        // Numbers start at 1, which leaves 0 free to stand for a null result.
        EXPECT_EQ(display ? display->getNumber() : 0, c.number) << c.x << ", " << c.y;
    }
}

TEST(DisplayEnumeration, VirtualScreenSpansEveryDisplayAndTheOrigin)
{
    // Width and height are extents, not right and bottom edges: three monitors from -1280 to 3200
    // give 4480. The origin counts even where no display covers it, so a monitor at (100, 200)
    // gives 100 + 1920 = 2020 by 200 + 1080 = 1280. One stacked above reaches from -1080 down to
    // 0, a height of 1080.
    const struct {
        const char* name;
        std::vector<DisplayAdapter> adapters;
        int left, top, width, height;
    } cases[] = {
        {"three", threeMonitors(), -1280, 0, 4480, 1080},
        {"single primary", {makeAdapter("a", {makeMonitor("m", EdidSpec{}, 0, 0)})}, 0, 0, 1920, 1080},
        {"away from the origin",
         {makeAdapter("a", {makeMonitor("m", EdidSpec{}, 100, 200)})},
         0,
         0,
         2020,
         1280},
        {"stacked above", {makeAdapter("a", {makeMonitor("m", EdidSpec{}, 0, -1080)})}, 0, -1080, 1920, 1080},
        {"none", {}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayManager displays(nullptr, layout(c.adapters));
        // Starts at 1 because 0 is a valid answer in several cases and must be seen to be written.
        int left = 1, top = 1, width = 1, height = 1;
        displays.getVirtualScreenTopLeft(&left, &top);
        displays.getVirtualScreenSize(&width, &height);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        // Both outputs are optional; these calls pass if they return without writing through null.
        displays.getVirtualScreenTopLeft(nullptr, nullptr);
        displays.getVirtualScreenSize(nullptr, nullptr);
    }
}

TEST(DisplayEnumeration, LookupsByIndexAndTypeStayInRange)
{
    FakeDisplaySystemClient client;
    // Product 0x2 is padded to four digits in the id. The maker's display is thus the last in the
    // list, so a lookup by type can't succeed by returning the first entry.
    client.ids = {"DEL0002"};  // the left monitor is the maker's
    DisplayManager displays(&client, layout(threeMonitors()));
    EXPECT_EQ(displays.getNumDisplays(), 3);
    EXPECT_EQ(displays.findDisplayByIndex(-1), nullptr);
    EXPECT_EQ(displays.findDisplayByIndex(3), nullptr);
    EXPECT_EQ(displays.findDisplayByIndex(2)->getNumber(), 3);
    EXPECT_EQ(displays.getNumDisplaysByType(KVTW_DISPLAY_TYPE_GENERIC), 2);
    EXPECT_EQ(displays.getNumDisplaysByType(KVTW_DISPLAY_TYPE_KIVORA), 1);
    // An unknown type counts as zero displays; it is neither an error nor lumped in with the
    // generic ones.
    for (int type : {-1, 2, 100})
        EXPECT_EQ(displays.getNumDisplaysByType(type), 0) << type;
    EXPECT_EQ(displays.findDisplayByType(KVTW_DISPLAY_TYPE_KIVORA, 0)->getNumber(), 3);
    EXPECT_EQ(displays.findDisplayByType(KVTW_DISPLAY_TYPE_KIVORA, 1), nullptr);
    // Generic displays are the primary and the right monitor, so position 1 among them is number
    // 2.
    EXPECT_EQ(displays.findDisplayByType(KVTW_DISPLAY_TYPE_GENERIC, 1)->getNumber(), 2);
    EXPECT_EQ(displays.findDisplayByType(KVTW_DISPLAY_TYPE_GENERIC, -1), nullptr);
    EXPECT_EQ(displays.findDisplayByType(2, 0), nullptr);
}

TEST(DisplayEnumeration, GettersSkipNullDestinations)
{
    DisplayManager displays(nullptr, layout(threeMonitors()));
    // The right monitor is used because its position, resolution and size all differ from the
    // default monitor's.
    const Display* display = displays.findDisplayByIndex(1);
    display->getSize(nullptr);
    display->getPosition(nullptr);
    display->getResolution(nullptr);
    display->getAngle(nullptr);
    // Read after the null calls, to show that they left the display as it was.
    const Geometry g = geometryOf(*display);
    EXPECT_EQ(g.x, 1920);
    EXPECT_EQ(g.width, 1280);
    EXPECT_EQ(g.height, 1024);
    EXPECT_FLOAT_EQ(g.sizeWidth, 0.4f);
    EXPECT_FLOAT_EQ(g.sizeHeight, 0.32f);
}

TEST(DisplayEnumeration, RefreshReplacesEveryDisplay)
{
    int calls = 0;
    std::vector<DisplayAdapter> current = threeMonitors();
    FakeDisplaySystemClient client;
    client.ids = {"DEL0001", "DEL0002"};
    // Captures by reference, so changing the local list changes what the next enumeration reports.
    // Both captured variables are declared before the manager and outlive it.
    DisplayManager displays(&client, [&] {
        ++calls;
        return current;
    });
    EXPECT_EQ(calls, 1);
    // Two of the three monitors are the maker's, and each takes one use of the session during
    // construction.
    EXPECT_EQ(client.acquires, 2);
    // Keeps ids and not pointers, since the displays behind the pointers don't survive the
    // refresh.
    std::set<uint64_t> before;
    for (int i = 0; i < displays.getNumDisplays(); ++i)
        before.insert(displays.findDisplayByIndex(i)->getId());

    // Changing the list has no effect on the manager until refresh() calls the enumerator again.
    current = {makeAdapter("a", {makeMonitor("only", EdidSpec{}, 0, 0)})};
    displays.refresh();
    EXPECT_EQ(calls, 2);
    // The maker's displays gave their session uses back.
    EXPECT_EQ(client.releases, 2);
    EXPECT_EQ(client.lastReleased, FakeDisplaySystemClient::session());
    ASSERT_EQ(displays.getNumDisplays(), 1);
    EXPECT_EQ(displays.getNumDisplaysByType(KVTW_DISPLAY_TYPE_KIVORA), 0);
    // Ids are not reused across a refresh, so an old id can't be mistaken for a new display.
    // Numbers do start again at 1.
    EXPECT_EQ(before.count(displays.findDisplayByIndex(0)->getId()), 0u);
    EXPECT_EQ(displays.findDisplayByIndex(0)->getNumber(), 1);
    int width = 0;
    displays.getVirtualScreenSize(&width, nullptr);
    // The virtual screen shrinks from 4480 to the one remaining monitor's width.
    EXPECT_EQ(width, 1920);
}

TEST(DisplayEnumeration, OneInstanceMadeOnFirstUse)
{
    FakeDisplaySystemClient client;
    client.ids = {"KVR0100"};
    // Only stores what the instance will be built from. It has to come before the first
    // getInstance(), which enumerates.
    DisplayManager::setInstanceServices(&client, layout(threeMonitors()));
    EXPECT_FALSE(DisplayManager::hasInstance());
    DisplayManager& first = DisplayManager::getInstance();
    EXPECT_TRUE(DisplayManager::hasInstance());
    EXPECT_EQ(&DisplayManager::getInstance(), &first);
    EXPECT_EQ(first.getNumDisplays(), 3);
    EXPECT_EQ(first.getNumDisplaysByType(KVTW_DISPLAY_TYPE_KIVORA), 1);
    // Destroys the displays and with them their use of the session. It must happen while the local
    // client is still alive, because the instance refers to it.
    DisplayManager::deleteInstance();
    EXPECT_FALSE(DisplayManager::hasInstance());
    EXPECT_EQ(client.releases, 1);
    // Services set after a deletion apply to the next instance, which here finds an empty layout.
    DisplayManager::setInstanceServices(nullptr, layout({}));
    EXPECT_EQ(DisplayManager::getInstance().getNumDisplays(), 0);
    DisplayManager::deleteInstance();
    // These services are shared by the whole process, so the test clears its layout and leaves no
    // instance behind for the tests that run after it.
    DisplayManager::setInstanceServices(nullptr, {});
}

}  // namespace

namespace {

// A desktop as the XRandR source reads it: a 2560 x 1440 monitor at the
// origin, a CRTC without a mode, and a 1920 x 1080 monitor to its right and
// 200 pixels down with a disconnected second output.
std::vector<kivora::platform::RandrCrtc> twoMonitorDesktop()
{
    using kivora::platform::RandrOutput;
    // The CRTC without a mode sits in the middle so that skipping it leaves a visible gap in the
    // adapter indices, 0 then 2. Output sizes are in millimetres.
    return {
        {63, true, 0, 0, 2560, 1440, 59.95, {RandrOutput{"DP-1", true, 600, 340, {}}}},
        {64, false, 0, 0, 0, 0, 0.0, {}},
        {65, true, 2560, 200, 1920, 1080, 60.0,
         {RandrOutput{"HDMI-1", true, 530, 300, {}}, RandrOutput{"HDMI-2", false, 0, 0, {}}}},
    };
}

}  // namespace

TEST(DisplayEnumeration, XRandRMonitorsAtTheirDesktopPositions)
{
    kivora::DisplayManager displays(nullptr,
                                    [] { return kivora::platform::adaptersFromRandr(":1", twoMonitorDesktop()); });
    // Three CRTCs and three outputs give two displays: the CRTC without a mode and the
    // disconnected HDMI-2 add none.
    ASSERT_EQ(displays.getNumDisplays(), 2);
    const kivora::Display* left = displays.findDisplayByIndex(0);
    const kivora::Display* right = displays.findDisplayByIndex(1);
    // Indices count the CRTC without a mode; numbers count displays only.
    EXPECT_EQ(left->getAdapterIndex(), 0);
    EXPECT_EQ(right->getAdapterIndex(), 2);
    EXPECT_EQ(right->getMonitorIndex(), 0);
    EXPECT_EQ(right->getNumber(), 2);
    int position[2], resolution[2];
    float size[2];
    right->getPosition(position);
    right->getResolution(resolution);
    right->getSize(size);
    EXPECT_EQ(position[0], 2560);
    EXPECT_EQ(position[1], 200);
    EXPECT_EQ(resolution[0], 1920);
    EXPECT_FLOAT_EQ(size[0], 0.53f);
    EXPECT_FLOAT_EQ(right->getRefreshRate(), 60.0f);

    // The right monitor starts 200 pixels down, so (2560, 199) lies in the empty corner above it
    // and (3000, 1280) just below its last row, 200 + 1080 - 1 = 1279. Points in such gaps belong
    // to no display, even inside the virtual screen.
    const struct {
        int x, y;
        const kivora::Display* expected;
    } points[] = {{0, 0, left},          {2559, 1439, left},     {2560, 199, nullptr}, {2560, 200, right},
                  {4479, 1279, right},   {4480, 500, nullptr},   {3000, 1280, nullptr}, {100, 1440, nullptr}};
    for (const auto& p : points)
        EXPECT_EQ(displays.findDisplayAtPoint(p.x, p.y), p.expected) << p.x << ", " << p.y;
    int top = -1, leftEdge = -1, width = 0, height = 0;
    displays.getVirtualScreenTopLeft(&leftEdge, &top);
    displays.getVirtualScreenSize(&width, &height);
    // The width is 2560 + 1920. The height comes from the left monitor, since 1440 exceeds the
    // right one's bottom edge at 200 + 1080 = 1280.
    EXPECT_EQ(width, 4480);
    EXPECT_EQ(height, 1440);
}
