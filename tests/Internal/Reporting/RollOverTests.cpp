/*
 * Checks when the logger sets its current pair of log files aside under a stamped name, and which
 * older files it then deletes. Each test prepares a folder by hand, logs through the private
 * logger and compares names and contents afterwards. In the size tests it is the binary log that
 * reaches the limit, and the text log goes with it under the same stamp.
 */
#include "Internal/Reporting/Logger.h"
#include "LogReading.h"
#include "TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kivora::Logger;

namespace {

class RollOverTest : public kvtest::PrivateLoggerTest {
protected:
    // Names in the folder that match `pattern`, sorted.
    std::vector<std::string> names(const std::string& pattern) const
    {
        std::vector<std::string> out;
        const std::regex re(pattern);
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            // regex_match needs the whole name to fit, so "ReportingTests64-..." and
            // "ReportingTests-notes.kvl" are not counted as rolled files.
            if (std::regex_match(name, re)) {
                out.push_back(name);
            }
        }
        // Directory iteration has no fixed order. The stamps are digits of fixed width, so sorting
        // by name puts the oldest first and the newest last.
        std::sort(out.begin(), out.end());
        return out;
    }

    // A binary log that has nearly reached the roll-over size.
    void fillBinaryLog(std::uintmax_t size)
    {
        // resize_file needs an existing file, so an empty one is made first. The added bytes are
        // zeros: such a log has the size but no readable records.
        kvtest::writeFile(dir.file("ReportingTests.kvl"), "");
        fs::resize_file(dir.file("ReportingTests.kvl"), size);
    }
};

const char* kRolledKvl = "ReportingTests-[0-9]{8}_[0-9]{9}\\.kvl";
const char* kRolledTxt = "ReportingTests-[0-9]{8}_[0-9]{9}\\.txt";

}  // namespace

TEST_F(RollOverTest, WritingPastTheLimitKeepsTenOfEachKindAndSparesOtherPrograms)
{
    char stamp[32];
    for (int i = 0; i < 12; ++i) {
        // The counter fills the last three digits, so i = 3 gives 20200101_000000003 and the names
        // sort by i.
        std::snprintf(stamp, sizeof stamp, "20200101_000000%03d", i);
        kvtest::writeFile(dir.file(std::string("ReportingTests-") + stamp + ".kvl"), "old");
        kvtest::writeFile(dir.file(std::string("ReportingTests-") + stamp + ".txt"), "old");
    }
    // Another program whose name begins with this one, and a file that only
    // looks similar.
    const std::vector<std::string> others = {
        "ReportingTests64.kvl", "ReportingTests64.txt", "ReportingTests64-20190101_000000000.kvl",
        "ReportingTests64-20190101_000000000.txt", "ReportingTests-notes.kvl"};
    // The stamped 2019 files of the other program are older than all the rest, so a clean-up that
    // went by the name's beginning would delete them first.
    for (const auto& name : others) {
        kvtest::writeFile(dir.file(name), "other");
    }
    // Still 100 bytes short, so the first message is written to this file and carries it past the
    // limit. Only the second message finds it full and rolls it over.
    fillBinaryLog(Logger::kRollOverSize - 100);

    logger.logMessage("f.cpp", 1, "f", 0, 0, true, "below the limit");
    EXPECT_EQ(names(kRolledKvl).size(), 12u);
    EXPECT_GE(fs::file_size(dir.file("ReportingTests.kvl")), Logger::kRollOverSize);
    logger.logMessage("f.cpp", 2, "f", 0, 0, true, "after the roll-over");

    const auto kvl = names(kRolledKvl);
    const auto txt = names(kRolledTxt);
    // Twelve prepared files and the one just rolled make 13, and keeping ten drops the stamps
    // ending in 000, 001 and 002.
    ASSERT_EQ(kvl.size(), 10u);
    ASSERT_EQ(txt.size(), 10u);
    // The three oldest went; the newest pair shares one stamp.
    EXPECT_EQ(kvl.front(), "ReportingTests-20200101_000000003.kvl");
    EXPECT_EQ(txt.front(), "ReportingTests-20200101_000000003.txt");
    // Cuts the four characters of ".kvl", leaving a stem that can be compared with the text
    // file's.
    const std::string newest = kvl.back().substr(0, kvl.back().size() - 4);
    EXPECT_EQ(txt.back(), newest + ".txt");
    EXPECT_NE(newest.find("ReportingTests-20"), std::string::npos);
    // The prepared files are all stamped 2020, so this shows that the last name is the new one.
    EXPECT_EQ(newest.find("-2020"), std::string::npos);
    EXPECT_GE(fs::file_size(dir.file(kvl.back())), Logger::kRollOverSize);
    EXPECT_NE(kvtest::readFile(dir.file(txt.back())).find("below the limit"), std::string::npos);
    for (const auto& name : others) {
        EXPECT_EQ(kvtest::readFile(dir.file(name)), "other") << name;
    }

    // The new files start with their headers and hold the later message only.
    const auto log = kvtest::readLog(dir.file("ReportingTests.kvl"));
    ASSERT_TRUE(log.ok);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(log.lines[0].isVersionMarker());
    EXPECT_STREQ(log.lines[1].message, "after the roll-over");
    const std::string text = kvtest::readFile(dir.file("ReportingTests.txt"));
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("Kivora Log File\n", 0), 0u);
    EXPECT_NE(text.find("after the roll-over"), std::string::npos);
    EXPECT_EQ(text.find("below the limit"), std::string::npos);
}

TEST_F(RollOverTest, AFullLogFromAnEarlierRunRollsAtTheFirstMessage)
{
    // Exactly the limit already counts as full.
    fillBinaryLog(Logger::kRollOverSize);
    kvtest::writeFile(dir.file("ReportingTests.txt"), "Kivora Log File\nearlier run\n");
    // A developer message does not go to the text log, yet both files must roll.
    logger.logMessage("f.cpp", 1, "f", 1, 0, true, "first");
    const auto kvl = names(kRolledKvl);
    const auto txt = names(kRolledTxt);
    ASSERT_EQ(kvl.size(), 1u);
    ASSERT_EQ(txt.size(), 1u);
    EXPECT_EQ(kvl[0].substr(0, kvl[0].size() - 4), txt[0].substr(0, txt[0].size() - 4));
    EXPECT_EQ(kvtest::readFile(dir.file(txt[0])), "Kivora Log File\nearlier run\n");
    EXPECT_EQ(kvtest::records(kvtest::readLog(dir.file("ReportingTests.kvl"))).size(), 1u);
    // The fresh log holds one short record and is below the limit, so there is nothing to rename.
    EXPECT_FALSE(logger.checkSizeAndRenameFile(false));
}

TEST_F(RollOverTest, MovingToAnotherFolderRollsItsFilesOver)
{
    logger.logMessage("f.cpp", 1, "f", 0, 0, true, "in the first folder");
    kvtest::TempDir other;
    kvtest::writeFile(other.file("ReportingTests.kvl"), "");
    // At 40 bytes the size cannot be the reason for rolling over; the change of folder is.
    fs::resize_file(other.file("ReportingTests.kvl"), 40);
    kvtest::writeFile(other.file("ReportingTests.txt"), "old\n");

    logger.setLogDirectory(nullptr, nullptr, other.path().c_str());
    EXPECT_EQ(logger.getLogDirectory(), other.path() + "/");
    logger.logMessage("f.cpp", 2, "f", 0, 0, true, "in the second folder");

    int rolled = 0;
    for (const auto& entry : fs::directory_iterator(other.path())) {
        // Each match adds 1. The 18 characters are 8 digits, the underscore and 9 digits.
        rolled += std::regex_match(entry.path().filename().string(),
                                   std::regex("ReportingTests-[0-9_]{18}\\.(kvl|txt)"));
    }
    EXPECT_EQ(rolled, 2);
    const auto recs = kvtest::records(kvtest::readLog(other.file("ReportingTests.kvl")));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_STREQ(recs[0].message, "in the second folder");
    // The log left behind keeps its plain name and its record.
    const auto first = kvtest::records(kvtest::readLog(dir.file("ReportingTests.kvl")));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_STREQ(first[0].message, "in the first folder");

    // The same folder again, in another case of letters or form, changes nothing.
    logger.setLogDirectory(nullptr, nullptr, (other.path() + "//").c_str());
    // Another roll-over would have renamed the log away, so its record under the plain name shows
    // that none took place.
    EXPECT_EQ(kvtest::records(kvtest::readLog(other.file("ReportingTests.kvl"))).size(), 1u);
}
