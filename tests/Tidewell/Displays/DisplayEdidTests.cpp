// The fields the display list takes from an EDID block, and which block
// belongs to which monitor.
#include "EdidBlocks.h"
#include "TestSupport.h"
#include "Tidewell/Displays/DisplayEdid.h"

#include <gtest/gtest.h>

namespace {

using kivora::DisplayEdidFields;
using tidewelltest::EdidSpec;
using tidewelltest::makeEdid;

// Checks how an EDID block is turned into text and size fields, and how those fields are matched
// to a monitor's device id. Blocks come either from binary files, read whole by this helper and
// turned into bytes, or from makeEdid, which builds one from a spec so that a single field can be
// varied. Parsing reports acceptance through its return value and fills a fields object passed in,
// so tests check the result before they read the fields. The last tests cover the id side, where
// short or odd strings must give shorter or empty parts.
std::vector<uint8_t> fixture(const std::string& name)
{
    const std::string data =
        kvtest::readFile(std::string(kvtest::sourceDir()) + "/tests/KvClientBase/edid/" + name);
    return std::vector<uint8_t>(data.begin(), data.end());
}

// One block file and what parsing should give. For a block that is not accepted the remaining
// members are placeholders and are not compared.
struct FixtureCase {
    const char* file;
    bool accepted;
    const char* manufacturer;
    const char* product;
    const char* serial;
    const char* videoInterface;
    float width, height;
};

TEST(DisplayEdid, FixtureBlocks)
{
    const FixtureCase cases[] = {
        {"full.bin", true, "KVR", "1234", "00BC614E", "HDMI-B", 0.527f, 0.296f},
        {"modelyear.bin", true, "DEL", "A0B1", "00000000", "Analog", 0.597f, 0.336f},
        {"short.bin", true, "KVA", "00AF", "00000007", "DisplayPort", 0.509f, 0.286f},
        {"edge125.bin", true, "KVB", "00AF", "00000063", "Undefined", 0.509f, 0.286f},
        {"tiny.bin", false, "", "", "", "", 0.0f, 0.0f},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        DisplayEdidFields fields;
        // A wrong result ends the whole test here, since the fields below would mean nothing; the
        // field checks further down let the loop go on.
        ASSERT_EQ(kivora::parseDisplayEdid(fixture(c.file), fields), c.accepted);
        if (!c.accepted)
            continue;
        EXPECT_EQ(fields.manufacturer, c.manufacturer);
        EXPECT_EQ(fields.productCode, c.product);
        EXPECT_EQ(fields.serialNumber, c.serial);
        EXPECT_EQ(fields.videoInterface, c.videoInterface);
        EXPECT_FLOAT_EQ(fields.width, c.width);
        EXPECT_FLOAT_EQ(fields.height, c.height);
    }
}

// Bit 7 tells digital from analog, so 0x7F is still Analog whatever its low bits say. For digital
// input the low four bits pick the interface and bits 4 to 6 are ignored: 0xF5 has low bits 5 and
// gives DisplayPort, like 0x85. Codes without a name give Undefined.
TEST(DisplayEdid, VideoInputByte)
{
    const struct {
        uint8_t input;
        const char* name;
    } cases[] = {
        {0x00, "Analog"},    {0x7F, "Analog"},    {0x80, "Undefined"},   {0x81, "DVI"},
        {0x82, "HDMI-A"},    {0x83, "HDMI-B"},    {0x84, "MDDI"},        {0x85, "DisplayPort"},
        {0x86, "Undefined"}, {0x8F, "Undefined"}, {0xF5, "DisplayPort"},
    };
    for (const auto& c : cases) {
        EdidSpec spec;
        spec.videoInput = c.input;
        DisplayEdidFields fields;
        ASSERT_TRUE(kivora::parseDisplayEdid(makeEdid(spec), fields));
        EXPECT_EQ(fields.videoInterface, c.name) << "byte 0x" << std::hex << int(c.input);
    }
}

// Product code and serial become upper-case hex padded to 4 and 8 digits; their bytes differ, so a
// swapped byte order would show. Sizes go from millimetres to metres: 0xABC is 2748, giving 2.748,
// which also needs the upper four bits of the 12-bit value.
TEST(DisplayEdid, IdentitySerialAndSizeFields)
{
    const struct {
        EdidSpec spec;
        const char* manufacturer;
        const char* product;
        const char* serial;
        float width, height;
    } cases[] = {
        {{"KVR", 0x0100, 0x01020304, 521, 293}, "KVR", "0100", "01020304", 0.521f, 0.293f},
        {{"ABC", 0xBEEF, 0xDEADBEEF, 0xABC, 0x123}, "ABC", "BEEF", "DEADBEEF", 2.748f, 0.291f},
        {{"ZZZ", 0x0000, 0, 0, 0}, "ZZZ", "0000", "00000000", 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manufacturer);
        DisplayEdidFields fields;
        ASSERT_TRUE(kivora::parseDisplayEdid(makeEdid(c.spec), fields));
        EXPECT_EQ(fields.manufacturer, c.manufacturer);
        EXPECT_EQ(fields.productCode, c.product);
        EXPECT_EQ(fields.serialNumber, c.serial);
        EXPECT_FLOAT_EQ(fields.width, c.width);
        EXPECT_FLOAT_EQ(fields.height, c.height);
    }
}

// The image size ends in byte 68 (counted from 0), so 69 bytes is the shortest block accepted and
// 68 is one too few. Neither the full 128 bytes nor an extension is required.
TEST(DisplayEdid, BlockMustHoldTheImageSizeBytes)
{
    const struct {
        size_t length;
        bool accepted;
    } cases[] = {{0, false}, {12, false}, {68, false}, {69, true}, {128, true}, {256, true}};
    for (const auto& c : cases) {
        EdidSpec spec;
        spec.length = c.length;
        DisplayEdidFields fields;
        EXPECT_EQ(kivora::parseDisplayEdid(makeEdid(spec), fields), c.accepted) << c.length << " bytes";
    }
}

// The manufacturer is the three characters from index 8, after "MONITOR\", and the product code
// runs from index 11 to the next backslash or the end. Both must equal the block's fields in full,
// so KVR01000 does not match product 0100 just by starting alike.
TEST(DisplayEdid, BlockBelongsToMonitorWithThatDeviceId)
{
    DisplayEdidFields fields;
    ASSERT_TRUE(kivora::parseDisplayEdid(makeEdid(EdidSpec{"KVR", 0x0100}), fields));
    const struct {
        const char* deviceId;
        const char* manufacturer;
        const char* product;
        bool matches;
    } cases[] = {
        {"MONITOR\\KVR0100\\{4d36e96e}\\0001", "KVR", "0100", true},
        {"MONITOR\\KVR0100\\card0-DP-1", "KVR", "0100", true},
        {"MONITOR\\KVR0100", "KVR", "0100", true},        // no further part: to the end
        {"MONITOR\\KVR01000\\x", "KVR", "01000", false},  // a longer product code
        {"MONITOR\\KVR010\\x", "KVR", "010", false},
        {"MONITOR\\DEL0100\\x", "DEL", "0100", false},
        {"MONITOR\\UNKNOWN\\x", "UNK", "NOWN", false},
        {"MONITOR\\KV\\R0100", "KV\\", "R0100", false},  // backslash before index 11: the rest
        {"MONITOR\\", "", "", false},
        {"", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceId);
        EXPECT_EQ(kivora::monitorIdManufacturer(c.deviceId), c.manufacturer);
        EXPECT_EQ(kivora::monitorIdProductCode(c.deviceId), c.product);
        EXPECT_EQ(kivora::edidMatchesMonitorId(fields, c.deviceId), c.matches);
    }
}

// The vendor digits start at index 8 and the device digits at 17. An id of 19 characters has two
// left from 17, so "1C" comes back; one of 10 characters ends before 17 and gives an empty string,
// where std::string::substr would throw.
TEST(DisplayEdid, SubstringsOfShortIdsAreShorterOrEmpty)
{
    EXPECT_EQ(kivora::safeSubstring("PCI\\VEN_10DE&DEV_1C82", 8, 4), "10DE");
    EXPECT_EQ(kivora::safeSubstring("PCI\\VEN_10DE&DEV_1C82", 17, 4), "1C82");
    EXPECT_EQ(kivora::safeSubstring("PCI\\VEN_10DE&DEV_1C", 17, 4), "1C");
    EXPECT_EQ(kivora::safeSubstring("PCI\\VEN_10", 17, 4), "");
    EXPECT_EQ(kivora::safeSubstring("", 8, 4), "");
}

}  // namespace
