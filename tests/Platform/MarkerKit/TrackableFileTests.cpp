// The kit's trackable files: byte-exact writing, exact reading back, a table
// of malformed and cut files that are refused whole, and saving that never
// leaves a half-written file.
#include "Platform/MarkerKit/TrackableFile.h"
#include "Platform/MarkerKit/Trackables.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace mk = kivora::platform::MarkerKit;
namespace fs = std::filesystem;

namespace {

// Reads the stored file from the source tree on each call. The tests treat it as read-only and
// write their own files under m_dir, so no test can change what another one compares against.
std::string golden(const std::string& name)
{
    return kvtest::readFile(std::string(kvtest::sourceDir()) + "/tests/Platform/MarkerKit/golden/" + name);
}

// The trackables of golden/two_trackables.tra.
std::vector<mk::KitTrackable> twoTrackables()
{
    // Both elements start with the kit's default settings, so the assignments below are the only
    // differences from the defaults. A changed default or a changed value here no longer matches
    // the golden file, and the two have to be updated together.
    std::vector<mk::KitTrackable> t(2);
    t[0].id = 0;
    t[0].markers = {{0.0f, 0.0f, -0.07f}, {0.0f, 0.0f, 0.07f}};
    std::strcpy(t[0].settings.mName, "Stylus");
    std::strcpy(t[0].settings.mModelName, "Stylus");
    // A negative ID and a cleared flag: neither is what a freshly created trackable would show, so
    // both must really come out of the file.
    t[1].id = -7;
    t[1].enabled = false;
    // Coordinates that are hard to carry through text: a very small value, the largest finite
    // float, a negative zero whose sign is easily lost, and 0.1f, which has no exact binary form
    // and needs enough digits to come back unchanged.
    t[1].markers = {{1.5f, -2.25f, 1e-30f}, {3.40282347e+38f, -0.0f, 0.1f}};
    // The file holds one value per line, so a raw line feed in a name would end the value early.
    // Backslash, line feed and, in the model name, carriage return therefore need escapes that
    // read back to the same characters.
    std::strcpy(t[1].settings.mName, "Back\\slash\nline");
    std::strcpy(t[1].settings.mModelName, "C:\\models\\wand.obj\r");
    t[1].settings.ColorG = 0.3f;
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int literal. With the next line it covers both ends of the int range.
    t[1].settings.MinimumHitCount = -2147483647 - 1;
    t[1].settings.DisplayHistoryLength = 2147483647;
    t[1].settings.MaxCalculationTime = 0.1;
    t[1].settings.ShareMarkers = true;
    t[1].settings.PreciseOrientation = false;
    t[1].settings.YawGreaterThan = 1e-40f; // a subnormal float
    return t;
}

// Compares representations, not values: == would take -0.0f and 0.0f as equal and so miss a lost
// sign.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Looks only at the settings that twoTrackables() sets itself. The others are covered where the
// caller formats the list it has read and compares the whole text. ASSERT_EQ leaves just this
// helper, not the calling test.
void expectSame(const mk::KitTrackable& a, const mk::KitTrackable& b)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.enabled, b.enabled);
    // Has to stop here on a difference, since the loop indexes both marker lists with the size of
    // the first.
    ASSERT_EQ(a.markers.size(), b.markers.size());
    for (size_t i = 0; i < a.markers.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(sameBits(a.markers[i][c], b.markers[i][c])) << i << "," << c;
    EXPECT_STREQ(a.settings.mName, b.settings.mName);
    EXPECT_STREQ(a.settings.mModelName, b.settings.mModelName);
    EXPECT_TRUE(sameBits(a.settings.ColorG, b.settings.ColorG));
    EXPECT_TRUE(sameBits(a.settings.YawGreaterThan, b.settings.YawGreaterThan));
    EXPECT_EQ(a.settings.MinimumHitCount, b.settings.MinimumHitCount);
    EXPECT_EQ(a.settings.DisplayHistoryLength, b.settings.DisplayHistoryLength);
    EXPECT_EQ(a.settings.MaxCalculationTime, b.settings.MaxCalculationTime);
    EXPECT_EQ(a.settings.ShareMarkers, b.settings.ShareMarkers);
    EXPECT_EQ(a.settings.PreciseOrientation, b.settings.PreciseOrientation);
}

// The trackable list is shared by the whole process, not owned by the fixture. It is reset before
// and after each test, so the counts and indices below start from an empty list, even after a test
// that stopped at a failed ASSERT.
class KitTrackableFiles : public ::testing::Test {
protected:
    KitTrackableFiles() { mk::simulation::resetTrackables(); }
    ~KitTrackableFiles() override { mk::simulation::resetTrackables(); }
    kvtest::TempDir m_dir;
};

// Replaces the first occurrence of `from` in the golden text.
std::string goldenWith(const std::string& from, const std::string& to)
{
    std::string text = golden("two_trackables.tra");
    const size_t at = text.find(from);
    // A function that returns a value cannot use ASSERT, so a missing text is recorded as a
    // failure and the golden text goes back unchanged. This keeps a case from silently testing
    // nothing after the golden file has changed.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

// Writer and reader are each held against the same stored text. A round trip alone would still
// pass if both changed the format in the same way.
TEST_F(KitTrackableFiles, FileIsWrittenByteForByteAndReadsBackExactly)
{
    EXPECT_EQ(mk::formatTrackableFile(twoTrackables()), golden("two_trackables.tra"));
    std::vector<mk::KitTrackable> read;
    std::string error;
    ASSERT_EQ(mk::parseTrackableFile(golden("two_trackables.tra"), read, error), mk::KIT_SUCCESS) << error;
    ASSERT_EQ(read.size(), 2u);
    expectSame(read[0], twoTrackables()[0]);
    expectSame(read[1], twoTrackables()[1]);
    // Formatting what was read also proves the settings that expectSame() does not compare: a
    // wrong one would change the text.
    EXPECT_EQ(mk::formatTrackableFile(read), golden("two_trackables.tra"));
    // An empty list is still a complete file, with its header line and a count of zero.
    EXPECT_EQ(mk::formatTrackableFile({}), "KivoraTrackables 1\ncount 0\n");
}

// Goes through the kit's own list instead of calling the formatter and parser directly: save, read
// back, a refused add, then an accepted one.
TEST_F(KitTrackableFiles, SavedListLoadsBackAfterTheTrackablesInTheList)
{
    // Powers of two, which a float holds exactly.
    const float marker[] = {0.5f, 0.25f, 0.125f};
    ASSERT_EQ(mk::TT_CreateTrackable("Stylus", 0, 1, marker), 0);
    // Trackables are created enabled, so only a disabled one can show that the flag is saved.
    mk::TT_SetTrackableEnabled(0, false);
    ASSERT_EQ(mk::TT_SaveTrackables(m_dir.file("list.tra").c_str()), 0);
    std::vector<mk::KitTrackable> saved;
    std::string error;
    ASSERT_EQ(mk::readTrackableFile(m_dir.file("list.tra"), saved, error), 0) << error;
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_FALSE(saved[0].enabled);
    EXPECT_STREQ(saved[0].settings.mModelName, "Stylus");

    kvtest::writeFile(m_dir.file("two.tra"), golden("two_trackables.tra"));
    // ID 0 is in the list already: nothing of the file is taken.
    EXPECT_EQ(mk::TT_AddTrackables(m_dir.file("two.tra").c_str()), mk::KIT_ID_IN_USE);
    // The file's second ID, -7, was free, yet it was not added either: one clash refuses both.
    EXPECT_EQ(mk::TT_TrackableCount(), 1);
    mk::TT_ClearTrackableList();
    // ID 1 clashes with neither 0 nor -7. This trackable takes index 0, so the file's two must
    // follow at indices 1 and 2, in file order.
    ASSERT_EQ(mk::TT_CreateTrackable("Glasses", 1, 1, marker), 0);
    ASSERT_EQ(mk::TT_AddTrackables(m_dir.file("two.tra").c_str()), 0);
    ASSERT_EQ(mk::TT_TrackableCount(), 3);
    EXPECT_EQ(mk::TT_TrackableID(1), 0);
    EXPECT_EQ(mk::TT_TrackableID(2), -7);
    EXPECT_STREQ(mk::TT_TrackableName(2), "Back\\slash\nline");
    EXPECT_FALSE(mk::TT_TrackableEnabled(2));
    EXPECT_EQ(mk::TT_TrackableMarkerCount(2), 2);
}

// Each text must be refused twice: by the parser, which leaves the caller's vector alone, and by
// TT_AddTrackables(), which leaves the kit's list alone.
TEST_F(KitTrackableFiles, MalformedFilesAreRefusedWhole)
{
    const std::string good = golden("two_trackables.tra");
    // The last lines of the first block. The second trackable has PreciseOrientation off, so this
    // text cannot match there. It serves to cut the file right after a complete block and to
    // remove that block's end line.
    const std::string endOfFirst = "PreciseOrientation 1\nend\n";
    struct Case {
        const char* what;
        std::string text;
    };
    // Most cases change one spot of the golden file, so the refusal can be traced to it.
    // 2147483648 is one above the int maximum, and 4294967296 would become 0 if cut to 32 bits. A
    // name of 32 characters leaves no room for the terminator. The NUL case passes its length, 13,
    // because the string would otherwise end at "Sty" and be a valid name.
    const Case cases[] = {
        {"empty", ""},
        {"wrong magic", goldenWith("KivoraTrackables 1", "KivoraTrackables 2")},
        {"XML", "<?xml version=\"1.0\"?>\n<Trackable/>\n"},
        {"magic only", "KivoraTrackables 1\n"},
        {"cut at the end", good.substr(0, good.size() - 1)},
        {"cut in a block", good.substr(0, good.find("marker 1.5"))},
        {"cut after a block", good.substr(0, good.find(endOfFirst) + endOfFirst.size())},
        {"more trackables than declared", goldenWith("count 2", "count 1")},
        {"count too large", goldenWith("count 2", "count 4097")},
        {"count negative", goldenWith("count 2", "count -1")},
        {"text after the end", good + "\n"},
        {"CR line ends", goldenWith("count 2\n", "count 2\r\n")},
        {"bad ID", goldenWith("trackable 0", "trackable zero")},
        {"ID too large", goldenWith("trackable 0", "trackable 2147483648")},
        {"ID used twice", goldenWith("trackable -7", "trackable 0")},
        {"enabled not a flag", goldenWith("enabled 1", "enabled 2")},
        {"marker count too large", goldenWith("markers 2", "markers 257")},
        {"fewer markers than declared", goldenWith("markers 2", "markers 3")},
        {"marker with two coordinates", goldenWith("marker 0 0 -0.0700000003", "marker 0 0")},
        {"marker with four coordinates", goldenWith("marker 0 0 -0.0700000003", "marker 0 0 1 2")},
        {"marker with two blanks", goldenWith("marker 0 0 -0.0700000003", "marker 0  0 1")},
        {"marker not finite", goldenWith("marker 0 0 -0.0700000003", "marker 0 0 nan")},
        {"marker text", goldenWith("marker 0 0 -0.0700000003", "marker 0 0 1m")},
        {"unknown setting", goldenWith("ColorR 1\n", "Colour 1\n")},
        {"setting twice", goldenWith("ColorR 1\n", "ColorR 1\nColorR 1\n")},
        {"setting without value", goldenWith("ColorR 1\n", "ColorR\n")},
        {"float with text", goldenWith("ColorR 1\n", "ColorR 1.0f\n")},
        {"float with leading blank", goldenWith("ColorR 1\n", "ColorR  1\n")},
        {"int out of range", goldenWith("MinimumHitCount 3", "MinimumHitCount 4294967296")},
        {"int with fraction", goldenWith("MinimumHitCount 3", "MinimumHitCount 3.5")},
        {"bool 01", goldenWith("ShareMarkers 0", "ShareMarkers 01")},
        {"bool true", goldenWith("ShareMarkers 0", "ShareMarkers true")},
        {"name too long", goldenWith("mName Stylus", "mName " + std::string(32, 'n'))},
        {"bad escape", goldenWith("mName Stylus", "mName Sty\\lus")},
        {"escape at the end", goldenWith("mName Stylus", "mName Stylus\\")},
        {"NUL in a name", goldenWith("mName Stylus", std::string("mName Sty\0lus", 13))},
        {"missing end", goldenWith(endOfFirst, "PreciseOrientation 1\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled beforehand, so that a parser which clears the vector or stores the first block
        // before failing is noticed by the size check.
        std::vector<mk::KitTrackable> read = twoTrackables();
        std::string error;
        EXPECT_EQ(mk::parseTrackableFile(c.text, read, error), mk::KIT_INVALID_FILE);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(read.size(), 2u); // untouched
        // Through the kit: the list keeps what it had.
        mk::simulation::resetTrackables();
        // The reset above lets ID 99 be created again in each round. It appears in none of the
        // texts, so the add cannot be refused for a clash of IDs instead.
        const float marker[] = {0, 0, 0};
        ASSERT_EQ(mk::TT_CreateTrackable("Kept", 99, 1, marker), 0);
        kvtest::writeFile(m_dir.file("bad.tra"), c.text);
        EXPECT_EQ(mk::TT_AddTrackables(m_dir.file("bad.tra").c_str()), mk::KIT_INVALID_FILE);
        EXPECT_EQ(mk::TT_TrackableCount(), 1);
    }
}

// The counterpart of the table above: deviations that must be accepted. goldenWith() changes the
// first match, which lies in the first block, so each check looks at read[0].
TEST_F(KitTrackableFiles, LenientWhereTheFormatAllowsIt)
{
    struct Case {
        const char* what;
        std::string text;
        std::function<void(const mk::KitTrackable&)> check;
    };
    // The values are exact in binary, so plain equality will do: 0x1p-2 is 1 times 2 to the power
    // -2, or 0.25. Infinity is accepted for a setting, while a marker coordinate has to be finite.
    const Case cases[] = {
        {"settings in any order", goldenWith("ColorR 1\nColorG 1\n", "ColorG 0.5\nColorR 0.25\n"),
         [](const mk::KitTrackable& t) {
             EXPECT_EQ(t.settings.ColorR, 0.25f);
             EXPECT_EQ(t.settings.ColorG, 0.5f);
         }},
        {"missing settings keep the kit's defaults", goldenWith("MinimumHitCount 3\n", ""),
         [](const mk::KitTrackable& t) {
             EXPECT_EQ(t.settings.MinimumHitCount, mk::cTrackableSettings().MinimumHitCount);
         }},
        {"empty name", goldenWith("mName Stylus", "mName "),
         [](const mk::KitTrackable& t) { EXPECT_STREQ(t.settings.mName, ""); }},
        {"hexadecimal float", goldenWith("ColorR 1\n", "ColorR 0x1p-2\n"),
         [](const mk::KitTrackable& t) { EXPECT_EQ(t.settings.ColorR, 0.25f); }},
        {"infinite setting", goldenWith("ColorR 1\n", "ColorR inf\n"),
         [](const mk::KitTrackable& t) { EXPECT_TRUE(std::isinf(t.settings.ColorR)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<mk::KitTrackable> read;
        std::string error;
        ASSERT_EQ(mk::parseTrackableFile(c.text, read, error), mk::KIT_SUCCESS) << error;
        // Must hold before read[0] is used. It also shows that the change did not cost the second
        // trackable.
        ASSERT_EQ(read.size(), 2u);
        c.check(read[0]);
    }
}

TEST_F(KitTrackableFiles, FilesThatCannotBeReadAreReportedByKind)
{
    // On some systems a folder can be opened like a file and fails only when read, so it has its
    // own case, with a different result from a missing path.
    fs::create_directory(m_dir.file("folder.tra"));
    // 16 << 20 is 16777216 bytes, or 16 MiB, and this file is one byte longer.
    kvtest::writeFile(m_dir.file("big.tra"), std::string((16u << 20) + 1, 'x'));
    struct Case {
        const char* what;
        std::string path;
        int result;
    };
    const Case cases[] = {
        {"missing", m_dir.file("none.tra"), mk::KIT_FILE_NOT_FOUND},
        {"missing folder", m_dir.file("none/x.tra"), mk::KIT_FILE_NOT_FOUND},
        {"folder", m_dir.file("folder.tra"), mk::KIT_LOAD_FAILED},
        {"too large", m_dir.file("big.tra"), mk::KIT_INVALID_FILE},
        {"empty path", "", mk::KIT_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mk::TT_AddTrackables(c.path.c_str()), c.result);
        EXPECT_EQ(mk::TT_TrackableCount(), 0);
    }
    // Kept out of the table because a std::string cannot be made from a null pointer. Null is an
    // invalid argument, while the empty path above counts as a file that was not found.
    EXPECT_EQ(mk::TT_AddTrackables(nullptr), mk::KIT_INVALID_ARGUMENT);
}

TEST_F(KitTrackableFiles, FailedSavesLeaveNoFileBehind)
{
    const float marker[] = {0, 0, 0};
    ASSERT_EQ(mk::TT_CreateTrackable("Wand", 3, 1, marker), 0);
    // A folder stands where the file should go, so the save cannot put its result there. The file
    // inside keeps the folder from being empty and shows afterwards that nothing in it was
    // touched.
    fs::create_directory(m_dir.file("taken.tra"));
    kvtest::writeFile(m_dir.file("taken.tra/inside"), "x");
    EXPECT_EQ(mk::TT_SaveTrackables(m_dir.file("taken.tra").c_str()), mk::KIT_SAVE_FAILED);
    // A missing parent folder is an error; saving does not create it.
    EXPECT_EQ(mk::TT_SaveTrackables(m_dir.file("none/x.tra").c_str()), mk::KIT_SAVE_FAILED);
    // Differs from loading, where an empty path answers KIT_FILE_NOT_FOUND.
    EXPECT_EQ(mk::TT_SaveTrackables(""), mk::KIT_INVALID_ARGUMENT);
    EXPECT_EQ(mk::TT_SaveTrackables(nullptr), mk::KIT_INVALID_ARGUMENT);
    size_t entries = 0;
    // Only taken.tra may be there. A temporary file left beside the target by a failed save would
    // raise the count to two.
    for (const auto& e : fs::directory_iterator(m_dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(kvtest::readFile(m_dir.file("taken.tra/inside")), "x");

    // A good save replaces an old file whole.
    kvtest::writeFile(m_dir.file("old.tra"), std::string(100000, 'z'));
    // The old content is far longer than the new. Any of it left after the new text would make the
    // read below fail, because text after the end is refused.
    ASSERT_EQ(mk::TT_SaveTrackables(m_dir.file("old.tra").c_str()), 0);
    std::vector<mk::KitTrackable> read;
    std::string error;
    ASSERT_EQ(mk::readTrackableFile(m_dir.file("old.tra"), read, error), 0) << error;
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].id, 3);
}
