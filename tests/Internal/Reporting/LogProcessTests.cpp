/*
 * Runs a helper program as separate processes that log to the same two files, a binary one and a
 * text one, and then checks the files and the helper's output. One test appends two runs and cuts
 * the last record short; the other lets one process hold the files while a second tries to write.
 * Both count from the start of the same file names, so each needs a log folder without files from
 * an earlier test.
 */
#include "Internal/Reporting/Logger.h"
#include "LogReading.h"
#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kChild = std::string(kvtest::binDir()) + "/KvLogTestChild";

// KIVORA_LOG_DIRECTORY must be set, without a closing slash, before any test calls this.
std::string logFolder() { return std::string(std::getenv("KIVORA_LOG_DIRECTORY")) + "/"; }

}  // namespace

TEST(LogProcesses, TwoRunsAppendWithTwoVersionMarkersAndACutLastRecordIsDropped)
{
    kvtest::Child first(kChild, {"log", "first", "3"});
    // The first run has to end before the second starts, or the order of the lines would be open.
    ASSERT_EQ(first.wait(), 0) << first.output();
    kvtest::Child second(kChild, {"log", "second", "2"});
    ASSERT_EQ(second.wait(), 0) << second.output();

    const std::string path = logFolder() + "KvLogTestChild.kvl";
    const auto log = kvtest::readLog(path);
    ASSERT_TRUE(log.ok);
    // A marker and three pairs of messages, then a marker and two pairs: 12 lines.
    ASSERT_EQ(log.lines.size(), 1u + 6u + 1u + 4u);
    EXPECT_TRUE(log.lines[0].isVersionMarker());
    EXPECT_TRUE(log.lines[7].isVersionMarker());
    const char* expected[] = {"first 0",  "first dev 0",  "first 1",  "first dev 1",
                              "first 2",  "first dev 2",  nullptr,    "second 0",
                              "second dev 0", "second 1", "second dev 1"};
    for (std::size_t i = 0; i < 11; ++i) {
        if (expected[i]) {
            EXPECT_STREQ(log.lines[i + 1].message, expected[i]);
            EXPECT_STREQ(log.lines[i + 1].function, "main");
        }
    }
    EXPECT_EQ(log.lines[1].processId, static_cast<std::uint64_t>(first.pid()));
    EXPECT_EQ(log.lines[8].processId, static_cast<std::uint64_t>(second.pid()));

    const std::string text = kvtest::readFile(logFolder() + "KvLogTestChild.txt");
    EXPECT_EQ(text.find("Kivora Log File\n"), 0u);
    EXPECT_NE(text.find("Kivora Log File\n", 1), std::string::npos);
    // The developer messages appear in the binary log alone.
    EXPECT_EQ(text.find("dev"), std::string::npos);

    // A run stopped in the middle of its last record.
    fs::resize_file(path, fs::file_size(path) - 5);
    const auto cut = kvtest::readLog(path);
    ASSERT_TRUE(cut.ok);
    ASSERT_EQ(cut.lines.size(), log.lines.size() - 1);
    EXPECT_STREQ(cut.lines.back().message, "second 1");
}

TEST(LogProcesses, ASecondWriterIsShutOutButItsHooksStillRun)
{
    kvtest::TempDir dir;
    const std::string ready = dir.file("ready"), release = dir.file("release");
    kvtest::Child holder(kChild, {"hold", ready, release});
    // The intruder may start only once the holder has signalled, otherwise it could get the files
    // first.
    ASSERT_TRUE(kvtest::waitFor([&] { return fs::exists(ready); }));

    kvtest::Child intruder(kChild, {"hook", "intruding"});
    ASSERT_EQ(intruder.wait(), 0);
    const std::string out = intruder.output();
    const std::string kvl = logFolder() + "KvLogTestChild.kvl";
    const std::string txt = logFolder() + "KvLogTestChild.txt";
    EXPECT_NE(out.find("Could not open " + kvl +
                       " for writing in kivora::Logger::logMessage_va_list\nMessage: intruding\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Could not open " + txt +
                       " for writing in kivora::Logger::logMessage_va_list\nMessage: intruding\n"),
              std::string::npos)
        << out;
    // Every message fails again and is reported again; the hooks see both.
    EXPECT_NE(out.find("Could not open " + kvl +
                       " for writing in kivora::Logger::logMessage_va_list\nMessage: intruding dev\n"),
              std::string::npos);
    EXPECT_NE(out.find("hook: intruding\n"), std::string::npos);
    EXPECT_NE(out.find("hook: intruding dev\n"), std::string::npos);

    // The file's existence is the signal; its content does not matter. The holder then logs
    // "released" and ends.
    kvtest::writeFile(release, "");
    ASSERT_EQ(holder.wait(), 0);
    const auto recs = kvtest::records(kvtest::readLog(kvl));
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_STREQ(recs[0].message, "holding");
    EXPECT_STREQ(recs[1].message, "released");
    EXPECT_EQ(kvtest::readFile(txt).find("intruding"), std::string::npos);

    // Once the holder is gone the next run writes.
    kvtest::Child later(kChild, {"hook", "later"});
    ASSERT_EQ(later.wait(), 0);
    // The exact match also proves that no message about a file that could not be opened was
    // printed.
    EXPECT_EQ(later.output(), "hook: later\nhook: later dev\n");
    // The holder's two records and the two from this run. The intruder left none.
    EXPECT_EQ(kvtest::records(kvtest::readLog(kvl)).size(), 4u);
}
