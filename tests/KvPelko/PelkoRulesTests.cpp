// The tracking viewer's rules: the display's EDID serial fields, the
// support-data request record and its default folder.
#include "KvPelko/PelkoRules.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kivora::viewers;

namespace {

// The value is the serial modulo 65536, printed in decimal and padded to at least four digits.
// 123456 - 65536 gives 57920, and 0x00012345 keeps 0x2345, which is 9029. Four is a minimum width,
// so 0xFFFF still gives all five digits of 65535.
TEST(EdidFields, TheLowSixteenBitsInFourDigits)
{
    struct Case {
        uint32_t serial;
        const char* digits;
    };
    const Case cases[] = {{123456, "57920"}, {12, "0012"}, {0x00012345, "9029"}, {0, "0000"}, {0xFFFF, "65535"}};
    for (const Case& c : cases)
        EXPECT_EQ(edidLastDigits(c.serial), c.digits) << c.serial;
}

using Record = uint8_t[kSupportRecordSize];

// Copies the four bytes out instead of casting the pointer, so the offset needs no alignment. The
// value is read in the byte order of the host.
int32_t i32At(const Record& r, size_t offset)
{
    int32_t v;
    std::memcpy(&v, r + offset, 4);
    return v;
}
// The length stops at 261 bytes, so a field without a terminator cannot pull in the bytes of the
// next one.
std::string textAt(const Record& r, size_t offset)
{
    return std::string(reinterpret_cast<const char*>(r + offset), strnlen(reinterpret_cast<const char*>(r + offset), 261));
}

TEST(SupportRequest, TheRecordCarriesTypeFolderAndListAndZerosElsewhere)
{
    struct Case {
        const char* name;
        int selection;
        std::string folder;
        std::vector<std::string> files;
        int32_t type;
    };
    const Case cases[] = {
        {"segmented, no files", 0, "/home/u/logs", {}, 4},
        {"greyscale, two files", 1, "/tmp/out", {"/a/b.txt", "/c d/e.log"}, 6},
        {"a folder of exactly 260 characters", 0, std::string(260, 'f'), {"/x"}, 4},
        {"25 files of 260 characters", 1, "/o", std::vector<std::string>(25, std::string(260, 'p')), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        // A non-zero fill makes bytes the builder fails to write show up. With a zeroed buffer the
        // stray count below could not tell untouched bytes from cleared ones.
        std::memset(record, 0xEE, sizeof record);
        ASSERT_TRUE(buildSupportRequest(c.selection, c.folder, c.files, record));
        EXPECT_EQ(i32At(record, 0), 0);
        EXPECT_EQ(i32At(record, 8), c.type);
        EXPECT_EQ(textAt(record, 12), c.folder);
        EXPECT_EQ(i32At(record, 276), int32_t(c.files.size()));
        // Marks the bytes that may be non-zero; the rest must be zero. Bytes 0 to 7 stay unmarked,
        // and so does the byte after each text, which therefore proves the terminator. A folder of
        // 260 characters fills 12 to 271, leaving 272 as its zero.
        std::vector<bool> used(sizeof record, false);
        for (size_t i = 8; i < 12; ++i)
            used[i] = true;
        for (size_t i = 0; i < c.folder.size(); ++i)
            used[12 + i] = true;
        for (size_t i = 276; i < 280; ++i)
            used[i] = true;
        for (size_t f = 0; f < c.files.size(); ++f) {
            // File slots are 261 bytes wide and start at 280, so the second one begins at 541 and
            // the 25th ends just before 6805.
            EXPECT_EQ(textAt(record, 280 + 261 * f), c.files[f]) << f;
            for (size_t i = 0; i < c.files[f].size(); ++i)
                used[280 + 261 * f + i] = true;
        }
        size_t stray = 0;
        for (size_t i = 0; i < sizeof record; ++i) {
            if (!used[i] && record[i] != 0)
                ++stray;
        }
        EXPECT_EQ(stray, 0u);
    }
}

TEST(SupportRequest, AFolderOfMoreThan260CharactersIsRefused)
{
    Record record;
    std::memset(record, 0xEE, sizeof record);
    EXPECT_FALSE(buildSupportRequest(0, std::string(261, 'f'), {}, record));
    // A refused folder must leave the record alone; its first byte still holds the fill, where a
    // built record has zero.
    EXPECT_EQ(record[0], 0xEE);
}

TEST(SupportRequest, TheAnswersPathField)
{
    Record record = {};
    EXPECT_EQ(supportAnswerPath(record), "");
    std::snprintf(reinterpret_cast<char*>(record) + 12, 261, "%s", "/out/2024_KivoraLogs.zip");
    EXPECT_EQ(supportAnswerPath(record), "/out/2024_KivoraLogs.zip");
    // Fills the field to its last byte with no terminator inside it; all 261 characters are
    // expected back.
    std::memset(record + 12, 'z', 261);
    EXPECT_EQ(supportAnswerPath(record), std::string(261, 'z'));
}

TEST(SupportFolder, TheFirstNonEmptyOfLogFolderFieldVariableAndWorkingFolder)
{
    struct Case {
        const char* log;
        const char* shown;
        const char* variable;
        const char* cwd;
        const char* result;
    };
    // Quote characters are removed from the variable wherever they stand, including inner ones. A
    // variable of two quotes is thus empty and yields to the working folder, as an unset (null)
    // one does. The chosen folder keeps its trailing slash.
    const Case cases[] = {
        {"/logs/", "/shown", "/var", "/cwd", "/logs/"},
        {"", "/shown", "/var", "/cwd", "/shown"},
        {"", "", "\"/var with \"quotes\"\"", "/cwd", "/var with quotes"},
        {"", "", "\"\"", "/cwd", "/cwd"},
        {"", "", nullptr, "/cwd", "/cwd"},
        {"", "", nullptr, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(defaultSupportFolder(c.log, c.shown, c.variable, c.cwd), c.result) << c.result;
    EXPECT_EQ(supportImageType(0), 4);
    EXPECT_EQ(supportImageType(1), 6);
}

}  // namespace
