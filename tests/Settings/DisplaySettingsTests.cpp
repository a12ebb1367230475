// The display section: known displays, the primary id and the read-only list
// of the maker's EDID ids.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Internal/Settings/DisplaySettings.h"
#include "Internal/Settings/Settings.h"
#include "SettingsTestSupport.h"

using namespace kivora;
using Display = DisplaySettings::DisplayData;

namespace {

// Covers an escaped ampersand, an entry without a comment and one without an id. Tests count three
// entries, so the one without an id is listed too.
const char* const kEdids = R"(<DisplayKivoraEdids>
      <DisplayKivoraEdid string="KVA1234" comment="first &amp; best"/>
      <DisplayKivoraEdid string="KVB00AF"/>
      <DisplayKivoraEdid comment="no id"/>
    </DisplayKivoraEdids>)";

// Holds the Settings object that the section pointers are taken from, so a pointer from open is
// good only while m_settings stays the same.
class DisplaySection : public settingstest::SettingsFixture {
protected:
    // Writes xml as the user's file and loads it. With no argument the file on disk is left alone
    // and read again, which is how a test sees what it saved. A second call replaces m_settings,
    // so the pointer from an earlier call must not be used after it.
    DisplaySettings* open(const std::string& xml = {})
    {
        if (!xml.empty())
            write(userFile(), xml);
        m_settings = std::make_unique<Settings>(userFile().c_str());
        m_settings->load();
        // The cast relies on kDisplaySettings naming the DisplaySettings section.
        return static_cast<DisplaySettings*>(m_settings->getSettings(kDisplaySettings));
    }
    std::unique_ptr<Settings> m_settings;
};

// Gives each measured field its own nonzero value, so that a swapped or dropped field shows up
// after a save and reload.
Display makeDisplay(int id, const char* name)
{
    Display display;
    display.id = id;
    std::strncpy(display.name, name, sizeof display.name - 1);
    display.angle[0] = 45;
    display.angle[1] = -7.5f;
    display.offset[0] = 0.1f;
    display.offset[1] = 0.2f;
    display.offset[2] = -0.3f;
    display.width = 0.52f;
    display.height = 0.29f;
    return display;
}

TEST_F(DisplaySection, EdidListWithoutDisplaysIsReadButTheLoadFails)
{
    DisplaySettings* displays = open(std::string("<Settings><Hardware>") + kEdids + "</Hardware></Settings>");
    ASSERT_NE(displays, nullptr);
    EXPECT_TRUE(m_log.contains("Failed to load DisplaySettings."));
    // Without a Displays element the load reports failure, yet the id list is filled and the
    // primary id keeps its default of 1.
    EXPECT_FALSE(displays->load());
    ASSERT_EQ(displays->getDisplayEdidCount(), 3);
    DisplaySettings::DisplayManufacturerModelEdidData edid;
    ASSERT_TRUE(displays->getDisplayEdid(0, edid));
    EXPECT_STREQ(edid.string, "KVA1234");
    EXPECT_STREQ(edid.comment, "first & best");
    ASSERT_TRUE(displays->getDisplayEdid(2, edid));
    // The entry without an id is kept, with an empty string in its place.
    EXPECT_STREQ(edid.string, "");
    // Index 3 equals the count and is the first one out of range.
    EXPECT_FALSE(displays->getDisplayEdid(3, edid));
    EXPECT_EQ(displays->getPrimaryId(), 1);
}

TEST_F(DisplaySection, EdidMatching)
{
    DisplaySettings* displays =
        open(std::string("<Settings><Hardware>") + kEdids + "<Displays/></Hardware></Settings>");
    struct Case {
        const char* manufacturer;
        const char* product;
        bool expected;
    };
    // Both parts are joined and compared whole with each listed id: "KV" and "A1234" give
    // "KVA1234" and match, while "KVA" and "12345" give eight characters and do not. A null part
    // adds nothing, so null with "KVA1234" matches and "KVA" with null leaves just "KVA".
    const Case cases[] = {
        {"KVA", "1234", true},
        {"KVB", "00AF", true},
        {"KV", "A1234", true},   // only the joined text counts
        {"KVA", "123", false},   // six characters never match
        {"KVB", "00af", false},  // letter case matters
        {"kva", "1234", false},
        {"KVA", "12345", false},
        {"KVC", "1234", false},
        {nullptr, "KVA1234", true},
        {"KVA", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displays->hasDisplayEdid(c.manufacturer, c.product), c.expected)
            << (c.manufacturer ? c.manufacturer : "null") << "+" << (c.product ? c.product : "null");
}

TEST_F(DisplaySection, RoundTripKeepsTheEdidList)
{
    const std::string file = std::string("<Settings><Hardware>") + kEdids +
                             "<Displays primary_id=\"7\"><Display id=\"1\"/></Displays></Hardware></Settings>";
    DisplaySettings* displays = open(file);
    ASSERT_TRUE(displays->load());
    EXPECT_EQ(displays->getPrimaryId(), 7);
    ASSERT_TRUE(displays->removeDisplay(1));
    // The second removal finds no display 1 and says so.
    EXPECT_FALSE(displays->removeDisplay(1));
    // Added out of id order on purpose: the list keeps the order of adding, so index 0 must be id
    // 3 after the reload.
    ASSERT_TRUE(displays->addDisplay(makeDisplay(3, "left")));
    ASSERT_TRUE(displays->addDisplay(makeDisplay(2, "right")));
    EXPECT_TRUE(displays->setPrimaryId(2));
    ASSERT_TRUE(displays->save());

    // The displays have changed, so whole files cannot be compared. The id list alone is printed
    // from both documents, which also evens out white space between elements.
    tinyxml2::XMLDocument before, after;
    before.Parse(file.c_str());
    ASSERT_EQ(after.LoadFile(userFile().c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLPrinter a, b;
    before.FirstChildElement("Settings")->FirstChildElement("Hardware")->FirstChildElement("DisplayKivoraEdids")->Accept(&a);
    after.FirstChildElement("Settings")->FirstChildElement("Hardware")->FirstChildElement("DisplayKivoraEdids")->Accept(&b);
    EXPECT_STREQ(a.CStr(), b.CStr());

    // Loads the saved file into a new Settings object; displays is not used from here on.
    DisplaySettings* back = open();
    EXPECT_EQ(back->getPrimaryId(), 2);
    ASSERT_EQ(back->getDisplayCount(), 2);
    Display display;
    ASSERT_TRUE(back->getDisplayDataAt(0, display));
    EXPECT_EQ(display.id, 3);
    ASSERT_TRUE(back->getDisplayData(2, display));
    // Built again by the same helper, so the values read back are compared with exactly what was
    // added.
    const Display expected = makeDisplay(2, "right");
    EXPECT_STREQ(display.name, expected.name);
    EXPECT_FLOAT_EQ(display.angle[0], expected.angle[0]);
    EXPECT_FLOAT_EQ(display.angle[1], expected.angle[1]);
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(display.offset[i], expected.offset[i]);
    EXPECT_FLOAT_EQ(display.width, expected.width);
    EXPECT_FLOAT_EQ(display.height, expected.height);
    // Id 9 is not listed, and index 2 below equals the count; one lookup goes by id, the other by
    // position.
    EXPECT_FALSE(back->getDisplayData(9, display));
    EXPECT_FALSE(back->getDisplayDataAt(2, display));
    EXPECT_EQ(back->getDisplayEdidCount(), 3);
}

TEST_F(DisplaySection, SparseDisplaysAndLongNames)
{
    const std::string longName(200, 'n');
    DisplaySettings* displays = open("<Settings><Hardware><Displays primary_id=\"x\"><Display id=\"5\" name=\"" +
                                     longName + "\"/><Display/></Displays></Hardware></Settings>");
    EXPECT_EQ(displays->getPrimaryId(), 1) << "an unparsable primary id is left";
    ASSERT_EQ(displays->getDisplayCount(), 2);
    Display display;
    ASSERT_TRUE(displays->getDisplayData(5, display));
    // A name of 200 characters is cut to 127, which leaves room for the terminator.
    EXPECT_EQ(std::string(display.name), std::string(127, 'n'));
    // Attributes missing from the file read as zero.
    EXPECT_FLOAT_EQ(display.angle[0], 0);
    EXPECT_FLOAT_EQ(display.offset[2], 0);
    EXPECT_FLOAT_EQ(display.width, 0);
    ASSERT_TRUE(displays->getDisplayDataAt(1, display));
    // A display without an id is still listed, under id 0.
    EXPECT_EQ(display.id, 0);
}

TEST_F(DisplaySection, ChangeFlags)
{
    DisplaySettings* displays = open("<Settings><Hardware><Displays/></Hardware></Settings>");
    ASSERT_TRUE(displays->addDisplay(makeDisplay(4, "a")));
    // Saving clears the change flag, which gives the checks below a known start.
    ASSERT_TRUE(displays->save());
    EXPECT_FALSE(displays->isDirty());

    EXPECT_FALSE(displays->addDisplay(makeDisplay(4, "b"))) << "the id is already listed";
    EXPECT_FALSE(displays->isDirty());
    EXPECT_EQ(displays->getDisplayCount(), 1);
    // Setting the present value succeeds but is not a change, so the return value alone does not
    // tell whether a save is needed.
    EXPECT_TRUE(displays->setPrimaryId(1));
    EXPECT_FALSE(displays->isDirty()) << "the same primary id changes nothing";
    // With one display listed, index 1 is just past the end.
    EXPECT_FALSE(displays->removeDisplayAt(1));
    EXPECT_FALSE(displays->isDirty());
    EXPECT_TRUE(displays->setPrimaryId(4));
    EXPECT_TRUE(displays->isDirty());
    // Clears the flag again, so that the removal alone must set it.
    ASSERT_TRUE(displays->save());
    EXPECT_TRUE(displays->removeDisplayAt(0));
    EXPECT_TRUE(displays->isDirty());
}

}  // namespace
