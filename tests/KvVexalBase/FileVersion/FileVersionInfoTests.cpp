// Version records read back for the About boxes: fixed fields, strings,
// the file date, the choice of translation and files without a record.
#include "KvVexalBase/FileVersionInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TestSupport.h"

namespace {

// The module lies in the test binaries' folder, so the build has to produce it before these tests
// can run.
std::string testModule() { return std::string(kvtest::binDir()) + "/KvVersionTestModule.so"; }

TEST(FileVersionInfoTest, ReadsTheFixedFieldsStringsAndDateOfABuiltModule)
{
    CFileVersionInfo info;
    ASSERT_TRUE(info.ReadFromFile(testModule().c_str()));
    // The part index counts up from the least significant number: index 3 gives 4, index 2 gives
    // 3, index 1 gives 0 and index 0 gives 28, which together read 4.3.0.28.
    const int parts[] = {3, 2, 1, 0};
    const uint16_t expected[] = {4, 3, 0, 28};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(info.GetFileVersion(parts[i]), expected[i]);
        EXPECT_EQ(info.GetProductVersion(parts[i]), expected[i]);
    }
    // An index past the four parts gives 0.
    EXPECT_EQ(info.GetFileVersion(4), 0);
    EXPECT_EQ(info.GetFileType(), 2u);
    EXPECT_EQ(info.GetFileDescription(), "Version test module");
    EXPECT_EQ(info.GetProductVersionText(), "4.3.0.28");
    EXPECT_EQ(info.GetCompanyName(), "Kivora");
    EXPECT_EQ(info.GetOriginalFileName(), "KvVersionTestModule.so");
    EXPECT_EQ(info.GetComments(), "");

    // The date's UTC breakdown is the local time of the last write.
    struct stat st {};
    ASSERT_EQ(::stat(testModule().c_str(), &st), 0);
    std::tm local{};
    std::time_t written = st.st_mtime;
    ::localtime_r(&written, &local);
    // The returned time already carries the local offset, so it is broken down with gmtime_r;
    // localtime_r would apply the offset a second time.
    const std::time_t date = info.GetFileDate();
    std::tm shown{};
    ::gmtime_r(&date, &shown);
    EXPECT_EQ(shown.tm_year, local.tm_year);
    EXPECT_EQ(shown.tm_yday, local.tm_yday);
    EXPECT_EQ(shown.tm_hour, local.tm_hour);
    EXPECT_EQ(shown.tm_min, local.tm_min);
    EXPECT_EQ(shown.tm_sec, local.tm_sec);
}

TEST(FileVersionInfoTest, FilesWithoutARecordReadAsFalseAndLeaveEverythingEmpty)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("plain.txt"), "no record here");
    CFileVersionInfo info;
    // The same object first reads a good module, so the empty results below prove that a failed
    // read clears what an earlier one stored. A fresh object would pass without that.
    ASSERT_TRUE(info.ReadFromFile(testModule().c_str()));
    for (const std::string& path : {dir.file("plain.txt"), dir.file("missing.so")}) {
        EXPECT_FALSE(info.ReadFromFile(path.c_str())) << path;
        EXPECT_EQ(info.GetFileVersion(3), 0) << path;
        EXPECT_EQ(info.GetFileDescription(), "") << path;
        EXPECT_EQ(info.GetFileDate(), 0) << path;
    }
    EXPECT_FALSE(info.ReadFromFile(nullptr));
}

TEST(FileVersionInfoTest, ChoosesTheTranslationByTheRulesInTurn)
{
    using T = std::vector<std::pair<uint16_t, uint16_t>>;
    // The field chosen is an index into translations, or -1 when the list is empty.
    struct Case {
        T translations;
        uint16_t user;
        int chosen;
    };
    // The primary language is the low ten bits of an id: 0x0807 and 0x0407 both give 0x007, so
    // they match by primary language. The rows for the matching rules put the match at index 1, so
    // falling back to the first entry can't pass for it.
    const Case cases[] = {
        {{{0x0407, 1252}, {0x0409, 1252}}, 0x0409, 1},  // the user's language
        {{{0x0409, 1252}, {0x0807, 1252}}, 0x0407, 1},  // its primary language
        {{{0x0411, 932}, {0x0000, 1200}}, 0x0407, 1},   // neutral
        {{{0x0411, 932}, {0x0400, 1200}}, 0x0407, 1},   // primary neutral
        {{{0x0411, 932}, {0x0009, 1252}}, 0x0407, 1},   // English
        {{{0x0411, 932}, {0x0809, 1252}}, 0x0407, 1},   // primary English
        {{{0x0411, 932}, {0x040C, 1252}}, 0x0407, 0},   // else the first
        {{}, 0x0409, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFileVersionInfo::chooseTranslation(c.translations, c.user), c.chosen) << c.user;
}

TEST(FileVersionInfoTest, UserLanguageComesFromTheLocale)
{
    struct Case {
        const char* lang;
        uint16_t id;
    };
    // Names without an encoding suffix are accepted, while "C", an empty value and an unknown
    // locale all end at 0x0409.
    const Case cases[] = {
        {"de_DE.UTF-8", 0x0407}, {"en_US.UTF-8", 0x0409}, {"en_GB", 0x0809}, {"fr_FR", 0x040C},
        {"C", 0x0409},           {"", 0x0409},            {"xx_YY", 0x0409},
    };
    // LC_ALL and LC_MESSAGES take precedence over LANG, so a value inherited from the environment
    // would hide the one under test.
    kvtest::ScopedEnv all("LC_ALL", std::nullopt);
    kvtest::ScopedEnv messages("LC_MESSAGES", std::nullopt);
    for (const Case& c : cases) {
        kvtest::ScopedEnv lang("LANG", std::string(c.lang));
        EXPECT_EQ(CFileVersionInfo::userDefaultLanguage(), c.id) << c.lang;
    }
}

}  // namespace
