/*
 * Checks the version entries made for files, loaded modules and the operating system, and how they
 * are formatted and logged. An entry is filled from a file's version record, size, checksum and
 * modification time, then turned into strings, and a whole collection of entries ends up as pairs
 * of log lines. The expected checksums are computed here from the file's bytes with the same CRC
 * routine, so these tests cover what is fed into it and not the algorithm. Some tests change the
 * process time zone, because file times are kept as local time.
 */
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/Crc32.h"
#include "KvVexalBase/VersionCollection.h"
#include "LogRecords.h"
#include "TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;
using mvr::VersionEntry;

namespace {

const std::string kModule = std::string(kvtest::binDir()) + "/KvVersionTestModule.so";
const std::string kProgram = std::string(kvtest::binDir()) + "/KvVexalTestChild";

// Builds the CRC table first, so it can be called at any point. The length is passed as an int,
// which limits it to files below 2 GiB.
std::uint32_t checksumOf(const std::string& bytes)
{
    initCrcTable();
    return crc32Words(bytes.data(), static_cast<int>(bytes.size()));
}

// 2026-12-19 01:02:03 UTC.
constexpr std::time_t kStamp = 1797642123;

// Sets access and modification time alike, with no fraction of a second. A failing ASSERT leaves
// only this helper, not the test that called it.
void setModified(const std::string& path, std::time_t when)
{
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Sets TZ for the scope.
class ScopedZone {
public:
    // The member sets TZ before the body runs, so tzset() already picks up the new zone.
    explicit ScopedZone(const char* zone) : m_env("TZ", std::string(zone)) { tzset(); }
    ~ScopedZone() { tzset(); }

private:
    kvtest::ScopedEnv m_env;
};

}  // namespace

TEST(VersionEntry, ProgramFileByName)
{
    VersionEntry entry;
    // Filling the entry with a pattern first lets the zero checks on the padding below prove that
    // the call writes those bytes too.
    std::memset(&entry, 0x5A, sizeof entry);
    char path[260] = "untouched";
    // For a file given by path the folder comes back empty and the path buffer is not written;
    // only the look-up of loaded modules fills them.
    const std::string folder = mvr::getModuleVersionEntry(entry, kProgram.c_str(), false, path);
    EXPECT_EQ(folder, "");
    EXPECT_STREQ(path, "untouched");
    EXPECT_EQ(entry.major, 4u);
    EXPECT_EQ(entry.minor, 3u);
    EXPECT_EQ(entry.build, 0u);
    EXPECT_EQ(entry.revision, 28u);
    EXPECT_STREQ(entry.description, "KvVexalTestChild");
    const std::string bytes = kvtest::readFile(kProgram);
    EXPECT_EQ(entry.fileLength, bytes.size());
    EXPECT_EQ(entry.checksum, checksumOf(bytes));
    EXPECT_NE(entry.fileTime, 0u);
    EXPECT_EQ(entry.padding0, 0u);
    EXPECT_EQ(entry.padding1, 0u);
}

TEST(VersionEntry, LoadedModuleAndTheRunningProgram)
{
    void* handle = dlopen(kModule.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    VersionEntry entry;
    char path[260] = {};
    // The name differs from the file in case and extension and still finds the loaded module; the
    // return value is its folder.
    EXPECT_EQ(mvr::getModuleVersionEntry(entry, "kvversiontestmodule.dll", true, path),
              kvtest::binDir());
    EXPECT_EQ(std::string(path), kModule);
    EXPECT_STREQ(entry.description, "Version test module");
    EXPECT_EQ(entry.major, 4u);
    EXPECT_EQ(entry.checksum, checksumOf(kvtest::readFile(kModule)));
    dlclose(handle);

    // The test program carries no version record: version 0.0.0.0 and no
    // description, but its file is measured.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // A null name selects the running program, which is why the expected path comes from
    // /proc/self/exe.
    EXPECT_EQ(mvr::getModuleVersionEntry(entry, nullptr, true, path),
              fs::path(self).parent_path().string());
    EXPECT_EQ(std::string(path), self);
    EXPECT_EQ(entry.major, 0u);
    EXPECT_STREQ(entry.description, "");
    EXPECT_EQ(entry.fileLength, fs::file_size(self));

    // Not loaded, or no such file: all zero.
    EXPECT_EQ(mvr::getModuleVersionEntry(entry, "NotLoaded.dll", true, path), "");
    const VersionEntry zero{};
    EXPECT_EQ(std::memcmp(&entry, &zero, sizeof entry), 0);
    EXPECT_EQ(mvr::getModuleVersionEntry(entry, "/no/such/file", false), "");
    EXPECT_EQ(std::memcmp(&entry, &zero, sizeof entry), 0);
}

TEST(VersionEntry, ChecksumLeavesOutTheLastWordOfAMultipleOfFour)
{
    kvtest::TempDir dir;
    // All three files are 12 bytes long. a and b differ only in the last word, which the checksum
    // skips, while c differs at byte 7, inside the second word.
    kvtest::writeFile(dir.file("a"), "abcdefgh1234");
    kvtest::writeFile(dir.file("b"), "abcdefgh5678");
    kvtest::writeFile(dir.file("c"), "abcdefgX1234");
    VersionEntry a, b, c;
    mvr::getModuleVersionEntry(a, dir.file("a").c_str(), false);
    mvr::getModuleVersionEntry(b, dir.file("b").c_str(), false);
    mvr::getModuleVersionEntry(c, dir.file("c").c_str(), false);
    EXPECT_EQ(a.fileLength, 12u);
    EXPECT_EQ(a.checksum, b.checksum);
    EXPECT_NE(a.checksum, c.checksum);
    EXPECT_EQ(a.major, 0u);  // no version record
}

TEST(VersionEntry, FileTimeIsLocalAndFormattedWithoutAFurtherConversion)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("f"), "12345");
    setModified(dir.file("f"), kStamp);
    struct Case {
        const char* zone;
        const char* date;
    };
    // In TZ strings the sign counts westwards: CET-1 is an hour ahead of UTC, and EST5 is five
    // hours behind, which moves the date back to the 18th.
    const Case cases[] = {{"UTC0", "12/19/2026 01:02:03"}, {"CET-1", "12/19/2026 02:02:03"},
                          {"EST5", "12/18/2026 20:02:03"}};
    for (const Case& c : cases) {
        ScopedZone zone(c.zone);
        VersionEntry entry;
        // The entry has to be made inside the zone's scope, since the shift to local time is
        // applied here and not when formatting.
        mvr::getModuleVersionEntry(entry, dir.file("f").c_str(), false);
        EXPECT_EQ(mvr::formatVersionEntry(entry).date, c.date) << c.zone;
    }
    ScopedZone utc("UTC0");
    VersionEntry entry;
    mvr::getModuleVersionEntry(entry, dir.file("f").c_str(), false);
    // The time counts 100-nanosecond steps from 1601; 11644473600 is the number of seconds from
    // then to 1970. Under UTC0 the local time equals the stamp itself.
    EXPECT_EQ(entry.fileTime, (static_cast<std::uint64_t>(kStamp) + 11644473600ull) * 10000000ull);
}

TEST(VersionEntry, Formatting)
{
    VersionEntry zero{};
    auto t = mvr::formatVersionEntry(zero);
    EXPECT_EQ(t.version, "0.0.0.0");
    EXPECT_EQ(t.checksum, "0x00000000");
    // A file time of 0 means no time and gives an empty date instead of one in 1601.
    EXPECT_EQ(t.date, "");
    EXPECT_EQ(t.length, "0");
    EXPECT_EQ(t.description, "");

    VersionEntry e{};
    e.major = 4;
    e.minor = 3;
    e.build = 0;
    e.revision = 28;
    // A short value shows the padding to eight hex digits.
    e.checksum = 0xABC;
    e.fileTime = (static_cast<std::uint64_t>(kStamp) + 11644473600ull) * 10000000ull;
    e.fileLength = 123456;
    // Fills all 96 bytes, so the formatter has to stop at the end of the field by itself.
    std::memset(e.description, 'd', sizeof e.description);  // no terminator
    t = mvr::formatVersionEntry(e);
    EXPECT_EQ(t.version, "4.3.0.28");
    EXPECT_EQ(t.checksum, "0x00000ABC");
    EXPECT_EQ(t.date, "12/19/2026 01:02:03");
    EXPECT_EQ(t.length, "123456");
    EXPECT_EQ(t.description, std::string(96, 'd'));
}

TEST(VersionCollection, LayoutAndLabels)
{
    // The sizes fit together: the description starts at 36 and takes 96 bytes, which makes 132,
    // and four more round the entry up to 136. Eleven entries give 1496, so the collection holds
    // nothing besides them.
    EXPECT_EQ(sizeof(mvr::VersionEntry), 136u);
    EXPECT_EQ(offsetof(mvr::VersionEntry, checksum), 16u);
    EXPECT_EQ(offsetof(mvr::VersionEntry, fileTime), 24u);
    EXPECT_EQ(offsetof(mvr::VersionEntry, fileLength), 32u);
    EXPECT_EQ(offsetof(mvr::VersionEntry, description), 36u);
    EXPECT_EQ(sizeof(mvr::VersionCollection), 1496u);
    EXPECT_STREQ(mvr::versionCollectionLabel(0), "Tracking Server");
    EXPECT_STREQ(mvr::versionCollectionLabel(2), "Windows");
    EXPECT_STREQ(mvr::versionCollectionLabel(10), "Temp Comp");
    // Valid indexes are 0 to 10; the one after them gives an empty text, not a null pointer.
    EXPECT_STREQ(mvr::versionCollectionLabel(11), "");

    // Left uninitialised on purpose of the checks below: the zero build, checksum and file time
    // must come from the call.
    VersionEntry os;
    mvr::getOsVersionEntry(os);
    EXPECT_GE(os.major, 3u);
    EXPECT_EQ(os.build, 0u);
    EXPECT_EQ(std::string(os.description).rfind("Linux ", 0), 0u);
    EXPECT_EQ(os.checksum, 0u);
    EXPECT_EQ(os.fileTime, 0u);
}

TEST(VersionCollection, ZerosLogElevenPairs)
{
    mvr::VersionCollection collection{};
    // Slot 2 is the operating system's and keeps its label "Windows" even when the description
    // names Linux.
    std::snprintf(collection.entries[2].description, 96, "%s", "Linux test system");
    mvr::logVersionCollection(collection);

    const auto recs = kvtest::logRecords(kivora::Logger::getInstance()->getLogFilePath());
    // Two records for each of the eleven entries. The count is exact, so anything else logged to
    // this file by the same process would break the test.
    ASSERT_EQ(recs.size(), 22u);
    for (std::size_t i = 0; i < 11; ++i) {
        const std::string label = mvr::versionCollectionLabel(i);
        // An empty date leaves two spaces after "FileDate:".
        EXPECT_EQ(std::string(recs[2 * i].message),
                  label + ": Version: 0.0.0.0 CRC32: 0x00000000 FileDate:  FileLength: 0 bytes");
        EXPECT_EQ(std::string(recs[2 * i + 1].message),
                  label + ": " + (i == 2 ? "Linux test system" : ""));
        for (std::size_t k : {2 * i, 2 * i + 1}) {
            EXPECT_EQ(recs[k].level, kivora::LOG_STATUS);
            // Only the last entry, "Temp Comp", is logged as developer records, and that holds for
            // both of its lines.
            EXPECT_EQ(recs[k].developer, i == 10 ? 1 : 0) << label;
            EXPECT_STREQ(recs[k].function, "mvr::logVersionCollection");
        }
    }
}
