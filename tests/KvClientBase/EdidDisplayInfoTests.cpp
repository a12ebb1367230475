/*
 * Checks how EDID blocks are decoded and how a monitor snapshot is built from them, with small
 * binary files standing in for monitors. The decode tests feed a file's bytes straight to the
 * decoder and compare each field with a table. The folder tests copy files into a temporary
 * folder, enumerate it as display adapters and hand the result, with display settings or null, to
 * the snapshot. The settings decide which monitors are flagged and where each one is placed, so
 * they must be loaded before the snapshot is built.
 */
#include "KvClientBase/EdidDisplayInfo.h"

#include "Internal/Settings/DisplaySettings.h"
#include "Internal/Settings/Settings.h"
#include "Platform/Display/Display.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using kivora::platform::DisplayAdapter;
using mvr::EdidDisplayInfo;
using mvr::EdidMonitorRecord;

// Built from the source directory, so the tests find their files whatever the working directory
// is.
std::string fixture(const std::string& name)
{
    return std::string(kvtest::sourceDir()) + "/tests/KvClientBase/edid/" + name;
}

std::vector<uint8_t> readFixture(const std::string& name)
{
    const std::string data = kvtest::readFile(fixture(name));
    return std::vector<uint8_t>(data.begin(), data.end());
}

struct DecodeCase {
    const char* file;
    bool header;
    const char* manufacturer;
    const char* product;
    uint32_t serial;
    bool weekKnown;
    int week;
    bool manufactureYear;
    int year;
    int version, revision;
    bool digital;
    int interfaceCode;
    const char* serialText;  // null: absent
    const char* otherText;
    const char* monitorName;
};

// A row with weekKnown false still has a year: modelyear.bin gives 2020 with manufactureYear
// false, so the year counts as a model year and the week must read 0.
const DecodeCase kDecodeCases[] = {
    {"full.bin", true, "KVR", "1234", 12345678, true, 12, true, 2015, 1, 4, true, 3, "SN123456789AB", "Other", "ABC"},
    {"modelyear.bin", true, "DEL", "A0B1", 0, false, 0, false, 2020, 1, 4, false, 0, nullptr, nullptr, "Dell"},
    {"short.bin", true, "KVA", "00AF", 7, true, 54, true, 2021, 1, 4, true, 5, nullptr, nullptr, nullptr},
    // The name runs to the end of a 125-byte block: only what the block holds.
    {"edge125.bin", true, "KVB", "00AF", 99, false, 0, true, 2019, 1, 4, true, 0, nullptr, nullptr, "LONGNAMEOVER"},
    {"tiny.bin", false, "", "", 0, false, 0, false, 0, 0, 0, false, 0, nullptr, nullptr, nullptr},
};

// A null expected text means the field must be marked absent; the text buffer itself is then not
// looked at.
void expectText(uint8_t present, const char* text, const char* expected, const char* what)
{
    if (!expected) {
        EXPECT_EQ(present, 0) << what;
        return;
    }
    EXPECT_EQ(present, 1) << what;
    EXPECT_STREQ(text, expected) << what;
}

TEST(EdidDecode, FixtureTable)
{
    // The trace names the file of the failing row, since the same checks run for all rows.
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.file);
        EdidMonitorRecord record;
        std::memset(&record, 0x5A, sizeof record);  // every field must be written
        EXPECT_EQ(EdidDisplayInfo::decodeEdid(readFixture(c.file), record), c.header);
        EXPECT_STREQ(record.manufacturerId, c.manufacturer);
        EXPECT_STREQ(record.productCode, c.product);
        EXPECT_EQ(record.serialNumber, c.serial);
        EXPECT_EQ(record.weekKnown != 0, c.weekKnown);
        EXPECT_EQ(record.week, c.week);
        EXPECT_EQ(record.yearIsManufacture != 0, c.manufactureYear);
        EXPECT_EQ(record.year, c.year);
        EXPECT_EQ(record.edidVersion, c.version);
        EXPECT_EQ(record.edidRevision, c.revision);
        EXPECT_EQ(record.digitalInput != 0, c.digital);
        EXPECT_EQ(record.digitalInterface, c.interfaceCode);
        // Not a table column: every fixture must decode to 0 here, the digital ones included.
        EXPECT_EQ(record.colorBitDepth, 0);
        expectText(record.serialTextPresent, record.serialText, c.serialText, "serial text");
        expectText(record.otherTextPresent, record.otherText, c.otherText, "other text");
        expectText(record.monitorNamePresent, record.monitorName, c.monitorName, "monitor name");
    }
}

// The last check reuses the timing that the first call filled, so only the return value shows that
// the short block was turned down.
TEST(EdidDecode, PreferredTimingGivesTheDesktopGeometry)
{
    kivora::platform::EdidTiming timing;
    ASSERT_TRUE(kivora::platform::edidPreferredTiming(readFixture("full.bin"), timing));
    EXPECT_EQ(timing.width, 1920);
    EXPECT_EQ(timing.height, 1080);
    EXPECT_EQ(timing.refreshHz, 60);
    EXPECT_EQ(timing.widthMm, 527);
    EXPECT_EQ(timing.heightMm, 296);
    EXPECT_FALSE(kivora::platform::edidPreferredTiming(readFixture("tiny.bin"), timing));
}

// A folder of EDID files as the machine's monitors.
class EdidFolder : public ::testing::Test {
protected:
    void copy(const std::string& name, const std::string& as)
    {
        std::filesystem::copy_file(fixture(name), m_dir.file(as));
    }
    // The text goes unescaped into the XML, so it must be well-formed elements. Displays stays
    // empty: a test that wants a display entry adds it after loading. Callers keep the returned
    // object for as long as they use the display settings taken from it.
    std::unique_ptr<kivora::Settings> settings(const std::string& edids)
    {
        const std::string path = m_dir.file("Settings.xml");
        kvtest::writeFile(path, "<Settings><Hardware><DisplayKivoraEdids>" + edids +
                                    "</DisplayKivoraEdids><Displays/></Hardware></Settings>");
        auto s = std::make_unique<kivora::Settings>(path.c_str());
        s->load();
        return s;
    }
    // Holds the settings file, apart from the EDID files in m_edids, so that it is not enumerated
    // as one more monitor.
    kvtest::TempDir m_dir;
    kvtest::TempDir m_edids;
};

TEST_F(EdidFolder, MonitorsFromFilesWithMakerFlagAndGeometry)
{
    // The number prefixes set the order the checks below rely on: full is record 0, dell is 1,
    // broken is 2.
    std::filesystem::copy_file(fixture("full.bin"), m_edids.file("1-full.bin"));
    std::filesystem::copy_file(fixture("modelyear.bin"), m_edids.file("2-dell.bin"));
    std::filesystem::copy_file(fixture("tiny.bin"), m_edids.file("3-broken.bin"));
    const std::vector<DisplayAdapter> adapters = kivora::platform::enumerateDisplaysFromFolder(m_edids.path());
    ASSERT_EQ(adapters.size(), 1u);
    // The unreadable file still counts as a monitor, on the same single adapter as the others.
    ASSERT_EQ(adapters[0].monitors.size(), 3u);
    // The id joins manufacturer and product code with the file name, which keeps two monitors of
    // one model apart.
    EXPECT_EQ(adapters[0].monitors[0].deviceId, "MONITOR\\KVR1234\\1-full.bin");

    // Manufacturer plus product code of full.bin, so only that monitor may get the kivoraDisplay
    // flag.
    auto file = settings(R"(<DisplayKivoraEdid string="KVR1234"/>)");
    auto* display = static_cast<kivora::DisplaySettings*>(file->getSettings(kivora::kDisplaySettings));
    ASSERT_NE(display, nullptr);
    kivora::DisplaySettings::DisplayData second;
    // Entry 2 belongs to the monitor with display number 2, which is record 1. Number 1 is left
    // without an entry on purpose, to bring out the defaults.
    second.id = 2;
    second.angle[0] = 45;
    second.offset[2] = -0.5f;
    second.width = 0.6f;
    second.height = 0.34f;
    ASSERT_TRUE(display->addDisplay(second));

    auto info = std::make_unique<EdidDisplayInfo>(adapters, display);
    ASSERT_EQ(info->getCount(), 3);
    const EdidMonitorRecord* full = info->getRecord(0);
    EXPECT_EQ(full->displayNumber, 1);
    EXPECT_EQ(full->kivoraDisplay, 1);
    EXPECT_EQ(full->serialNumber, 12345678u);
    EXPECT_EQ(full->width, 1920);
    EXPECT_EQ(full->refreshRate, 60);
    // No display entry 1: the default geometry.
    EXPECT_FLOAT_EQ(full->offset[1], -0.345f);
    EXPECT_FLOAT_EQ(full->offset[2], -0.222f);
    EXPECT_FLOAT_EQ(full->angle[0], -60.0f);
    EXPECT_FLOAT_EQ(full->physicalWidth, 0.525f);
    EXPECT_FLOAT_EQ(full->physicalHeight, 0.297f);

    const EdidMonitorRecord* dell = info->getRecord(1);
    EXPECT_EQ(dell->kivoraDisplay, 0);
    EXPECT_STREQ(dell->manufacturerId, "DEL");
    // The second monitor starts where the first one, 1920 wide, ends.
    EXPECT_EQ(dell->x, 1920);
    EXPECT_FLOAT_EQ(dell->angle[0], 45.0f);
    EXPECT_FLOAT_EQ(dell->offset[2], -0.5f);
    EXPECT_FLOAT_EQ(dell->physicalWidth, 0.6f);

    // No device holds an EDID for the broken monitor: it keeps the last
    // block read for it, its own unreadable one.
    const EdidMonitorRecord* broken = info->getRecord(2);
    EXPECT_STREQ(broken->manufacturerId, "");
    EXPECT_EQ(broken->kivoraDisplay, 0);
    // An index past the end or below zero gives null.
    EXPECT_EQ(info->getRecord(3), nullptr);
    EXPECT_EQ(info->getRecord(-1), nullptr);

    // A monitor covers its left and top edge but not its right and bottom one: x 1919 is still the
    // first monitor, x 1920 already the second, and y 1080 is below the first.
    EXPECT_EQ(info->getRecordAt(0, 0), full);
    EXPECT_EQ(info->getRecordAt(1919, 1079), full);
    EXPECT_EQ(info->getRecordAt(1920, 0), dell);
    EXPECT_EQ(info->getRecordAt(-1, 0), nullptr);
    EXPECT_EQ(info->getRecordAt(0, 1080), nullptr);
}

// Records find their EDID by model, not by serial, so the second monitor reports serial 7 although
// its own file says 8.
TEST_F(EdidFolder, TwoMonitorsOfOneModelShareTheFirstMatch)
{
    std::filesystem::copy_file(fixture("short.bin"), m_edids.file("a.bin"));
    // Same manufacturer and product, another serial.
    std::vector<uint8_t> other = readFixture("short.bin");
    // Byte 12 is the low byte of the little-endian serial number, so 7 becomes 8 while the
    // manufacturer and product bytes before it stay the same.
    other[12] = 8;
    {
        // The inner scope closes the stream, so the file is complete before the folder is
        // enumerated.
        std::ofstream out(m_edids.file("b.bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
    }
    auto file = settings(R"(<DisplayKivoraEdid string="KVA00AF"/>)");
    auto* display = static_cast<kivora::DisplaySettings*>(file->getSettings(kivora::kDisplaySettings));
    auto info = std::make_unique<EdidDisplayInfo>(kivora::platform::enumerateDisplaysFromFolder(m_edids.path()), display);
    ASSERT_EQ(info->getCount(), 2);
    EXPECT_EQ(info->getRecord(0)->serialNumber, 7u);
    EXPECT_EQ(info->getRecord(1)->serialNumber, 7u);
    EXPECT_EQ(info->getRecord(1)->kivoraDisplay, 1);
}

// A folder that does not exist and one without files both give an empty snapshot, and null display
// settings are accepted.
TEST_F(EdidFolder, NoAdapterAndEmptyFolder)
{
    auto none = std::make_unique<EdidDisplayInfo>(kivora::platform::enumerateDisplaysFromFolder(m_dir.file("missing")), nullptr);
    EXPECT_EQ(none->getCount(), 0);
    auto empty = std::make_unique<EdidDisplayInfo>(kivora::platform::enumerateDisplaysFromFolder(m_edids.path()), nullptr);
    EXPECT_EQ(empty->getCount(), 0);
}

TEST_F(EdidFolder, DefaultSnapshotReadsTheOverrideFolder)
{
    std::filesystem::copy_file(fixture("full.bin"), m_edids.file("only.bin"));
    // Must be set before the snapshot is made, because the default constructor is given no
    // adapters and looks for them itself.
    kvtest::ScopedEnv env("KIVORA_EDID_DIRECTORY", m_edids.path());
    auto info = std::make_unique<EdidDisplayInfo>();
    ASSERT_EQ(info->getCount(), 1);
    EXPECT_STREQ(info->getRecord(0)->monitorName, "ABC");
    // For a monitor from a folder the device name is the bare file name.
    EXPECT_STREQ(info->getRecord(0)->monitorDeviceName, "only.bin");
}

}  // namespace
