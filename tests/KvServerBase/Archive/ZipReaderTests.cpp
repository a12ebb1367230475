// Zip reader: archives of Info-ZIP (with a password), Python and our own
// writer; names, times, chunked extraction, damaged data.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ArchiveTestSupport.h"
#include "KvServerBase/Archive/ZipReader.h"
#include "KvServerBase/Archive/ZipWriter.h"
#include "TestSupport.h"

namespace {

using archivetest::quote;
using archivetest::readBytes;
using archivetest::run;

// Asks for the entry first to size the buffer, then extracts in a single call. A failed query
// returns an empty string, but a failed extraction still returns the buffer, so callers must look
// at `result` as well as the text.
std::string extractToString(ZipHandle* zip, int index, ZipResult* result)
{
    ZipEntryInfo info;
    *result = zipReaderGetEntry(zip, index, &info);
    if (*result != ArchiveOk)
        return {};
    std::string data(info.uncompressedSize, '\0');
    *result = zipReaderExtract(zip, index, data.data(), data.size(), ZipKindMemory);
    return data;
}

TEST(ZipReaderInterop, ReadsInfoZipArchivesWithPassword)
{
    kvtest::TempDir dir;
    std::string text;
    // Repetitive lines compress well and are far longer than the tiny file, so both a long
    // deflated entry and a very short one are read.
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + " of the server log\n";
    ::mkdir(dir.file("sub").c_str(), 0755);
    kvtest::writeFile(dir.file("sub/log.txt"), text);
    kvtest::writeFile(dir.file("small.txt"), "tiny");
    const std::string zipPath = dir.file("p.zip");
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && zip -q -r -P 'se cret' p.zip sub small.txt"), 0);
    // Also stored (-0) and from a pipe (data descriptors, DOS-time check byte).
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && zip -q -0 -P 'se cret' s.zip small.txt"), 0);
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && cat sub/log.txt | zip -q -P 'se cret' - - > d.zip"), 0);

    struct Case {
        const char* archive;
        const char* entry;
        std::string expected;
    };
    const Case cases[] = {
        {"p.zip", "sub/log.txt", text},
        {"p.zip", "small.txt", "tiny"},
        {"s.zip", "small.txt", "tiny"},
        {"d.zip", "-", text},
    };
    // Unix hosts: the folder and write bits come from the mode.
    ZipHandle* listing = zipReaderOpen(zipPath.c_str(), 0, ZipKindFileName, nullptr);
    ASSERT_NE(listing, nullptr);
    ZipEntryInfo folder;
    int folderIndex = -1;
    // A folder is stored with a trailing slash and has to be looked up with it.
    ASSERT_EQ(zipReaderFindEntry(listing, "sub/", false, &folderIndex, &folder), ArchiveOk);
    EXPECT_EQ(folder.attributes, ZipAttributeDirectory | ZipAttributeArchive);
    zipHandleClose(listing);

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.entry);
        // The index found here is used again for the locked readers below. It is a position in the
        // archive, so it holds for any handle on the same file.
        ZipHandle* zip = zipReaderOpen(dir.file(c.archive).c_str(), 0, ZipKindFileName, "se cret");
        ASSERT_NE(zip, nullptr);
        int index = -1;
        ZipEntryInfo info;
        ASSERT_EQ(zipReaderFindEntry(zip, c.entry, false, &index, &info), ArchiveOk);
        ZipResult result = ArchiveOk;
        EXPECT_EQ(extractToString(zip, index, &result), c.expected);
        EXPECT_EQ(result, ArchiveOk);
        zipHandleClose(zip);

        for (const char* wrong : {"", "wrong"}) {
            // Opening succeeds with an empty or wrong password; the password is put to use only
            // when data is extracted.
            ZipHandle* locked = zipReaderOpen(dir.file(c.archive).c_str(), 0, ZipKindFileName, wrong);
            ASSERT_NE(locked, nullptr);
            // One byte more than the entry needs, so a short buffer cannot be the reason for the
            // failure.
            std::vector<char> buffer(c.expected.size() + 1);
            EXPECT_EQ(zipReaderExtract(locked, index, buffer.data(), buffer.size(), ZipKindMemory),
                      ArchivePassword);
            char message[100];
            // Asks for the text of the latest result, so it has to follow the failed extraction
            // directly, before another archive call replaces that result.
            zipReaderResultText(ArchiveRecent, message, sizeof message);
            EXPECT_STREQ(message, "Correct password required");
            zipHandleClose(locked);
        }
    }
}

TEST(ZipReaderInterop, ReadsItsOwnArchivesWithTheSourceTimes)
{
    kvtest::TempDir dir;
    // The file has 70003 bytes, more than 65536, and its tail differs from the rest, so a lost or
    // repeated last piece would be noticed.
    kvtest::writeFile(dir.file("a.log"), std::string(70000, 'a') + "end");
    for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
        // Reading the file may move its access time; set both each round.
        const timespec times[2] = {{1500000000, 0}, {1400000000, 0}};
        // Access time comes first, modification time second. Their different values reveal a swap
        // when both are read back below.
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("a.log").c_str(), times, 0), 0);
        const std::string zipPath = dir.file("own.zip");
        ZipHandle* writer = zipWriterCreate(zipPath.c_str(), 0, ZipKindFileName, password);
        // The backslash in the given name is stored as a forward slash, so the entry is listed as
        // x/a.log.
        ASSERT_EQ(zipWriterAddFile(writer, "x\\a.log", dir.file("a.log").c_str()), ArchiveOk);
        ASSERT_EQ(zipWriterAddFolder(writer, "empty"), ArchiveOk);
        ASSERT_EQ(zipHandleClose(writer), ArchiveOk);

        ZipHandle* zip = zipReaderOpen(zipPath.c_str(), 0, ZipKindFileName, password);
        ASSERT_NE(zip, nullptr);
        ZipEntryInfo info;
        // Index -1 asks about the archive as a whole, and `info.index` then holds the number of
        // entries. With two entries the valid positions are 0 and 1, so 2 is refused.
        ASSERT_EQ(zipReaderGetEntry(zip, -1, &info), ArchiveOk);
        EXPECT_EQ(info.index, 2);
        EXPECT_EQ(zipReaderGetEntry(zip, 2, &info), ArchiveBadArguments);
        ASSERT_EQ(zipReaderGetEntry(zip, 0, &info), ArchiveOk);
        EXPECT_STREQ(info.name, "x/a.log");
        EXPECT_EQ(zipFileTimeToUnix(info.lastWriteTime), 1400000000);
        EXPECT_EQ(zipFileTimeToUnix(info.accessTime), 1500000000);
        EXPECT_EQ(info.uncompressedSize, 70003u);
        EXPECT_EQ(info.attributes & ZipAttributeDirectory, 0u);
        // Relative targets are resolved against this folder, and missing folders on the way are
        // created: "x/a.log" ends up in out/x/a.log.
        ASSERT_EQ(zipReaderSetBaseFolder(zip, dir.file("out").c_str()), ArchiveOk);
        ASSERT_EQ(zipReaderExtract(zip, 0, const_cast<char*>("x/a.log"), 0, ZipKindFileName), ArchiveOk);
        EXPECT_EQ(kvtest::readFile(dir.file("out/x/a.log")), kvtest::readFile(dir.file("a.log")));
        struct stat st {};
        ASSERT_EQ(::stat(dir.file("out/x/a.log").c_str(), &st), 0);
        // The extracted file gets the source's modification time from the archive, not the time of
        // extraction.
        EXPECT_EQ(st.st_mtime, 1400000000);
        // A folder entry makes the folder.
        ASSERT_EQ(zipReaderGetEntry(zip, 1, &info), ArchiveOk);
        EXPECT_NE(info.attributes & ZipAttributeDirectory, 0u);
        // The target name decides where the folder goes; the stored name "empty" is not used.
        ASSERT_EQ(zipReaderExtract(zip, 1, const_cast<char*>("made/here"), 0, ZipKindFileName), ArchiveOk);
        ASSERT_EQ(::stat(dir.file("out/made/here").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        int found = 0;
        // The third argument turns on matching without regard to case. The info pointer may be
        // null when only the position is wanted.
        EXPECT_EQ(zipReaderFindEntry(zip, "X/A.LOG", true, &found, nullptr), ArchiveOk);
        EXPECT_EQ(found, 0);
        // A failed lookup sets both the position and `info.index` to -1, so a value left from an
        // earlier search cannot be taken for a hit.
        EXPECT_EQ(zipReaderFindEntry(zip, "X/A.LOG", false, &found, &info), ArchiveNotFound);
        EXPECT_EQ(found, -1);
        EXPECT_EQ(info.index, -1);
        zipHandleClose(zip);
    }
}

TEST(ZipReaderNames, ClimbingNamesAreCleaned)
{
    struct Case {
        const char* stored;
        const char* listed;
    };
    // Everything up to the last parent step goes, not just the folder it would cancel: "x/y/../z"
    // becomes z and not x/z. A drive or a leading slash is removed too, while other backslashes
    // stay as they are.
    const Case cases[] = {
        {"../../Windows/x.dll", "Windows/x.dll"},
        {"../x.dll", "x.dll"},
        {"C:\\temp\\a.txt", "temp\\a.txt"},
        {"/etc/passwd", "etc/passwd"},
        {"a/../../b", "b"},
        {"a\\..\\b", "b"},
        {"ok/name.txt", "ok/name.txt"},
        {"..\\..\\c", "c"},
        {"x/y/../z", "z"},
    };
    for (const Case& c : cases) {
        char name[260];
        // The name is cleaned in place, so each case needs its own writable copy.
        std::strcpy(name, c.stored);
        cleanZipEntryName(name);
        EXPECT_STREQ(name, c.listed) << c.stored;
    }

    // Through an archive made by Python, and found by the stored form only.
    kvtest::TempDir dir;
    const std::string script = "import zipfile,sys\n"
                               "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                               "z.writestr('../../Windows/x.dll', b'evil')\n"
                               "z.close()\n";
    kvtest::writeFile(dir.file("mk.py"), script);
    ASSERT_EQ(run("python3 " + quote(dir.file("mk.py")) + " " + quote(dir.file("climb.zip"))), 0);
    ZipHandle* zip = zipReaderOpen(dir.file("climb.zip").c_str(), 0, ZipKindFileName, nullptr);
    ASSERT_NE(zip, nullptr);
    ZipEntryInfo info;
    ASSERT_EQ(zipReaderGetEntry(zip, 0, &info), ArchiveOk);
    EXPECT_STREQ(info.name, "Windows/x.dll");
    int index = -1;
    // The lookup compares with the name as stored, while the listing shows the cleaned one. A name
    // taken from the listing may therefore not be found; the index is the reliable way to the
    // entry.
    EXPECT_EQ(zipReaderFindEntry(zip, "Windows/x.dll", false, &index, nullptr), ArchiveNotFound);
    EXPECT_EQ(zipReaderFindEntry(zip, "../../Windows/x.dll", false, &index, nullptr), ArchiveOk);
    zipHandleClose(zip);
}

TEST(ZipReaderExtraction, MemoryInChunksAndEmptyEntries)
{
    std::vector<std::uint8_t> memory(8192);
    ZipHandle* writer = zipWriterCreate(memory.data(), memory.size(), ZipKindMemory, nullptr);
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += char('a' + i % 26);
    ASSERT_EQ(zipWriterAddMemory(writer, "hundred.txt", hundred.data(), hundred.size()), ArchiveOk);
    // The same content under a second extension, so that chunked reading is checked for both
    // entries with the same expected sizes.
    ASSERT_EQ(zipWriterAddMemory(writer, "hundred.gz", hundred.data(), hundred.size()), ArchiveOk);
    // A descriptor with nothing to read and a length of 0 gives an entry without data.
    int devNull = ::open("/dev/null", O_RDONLY);
    ASSERT_EQ(zipWriterAddHandle(writer, "empty.txt", devNull, 0), ArchiveOk);
    ::close(devNull);
    void* data = nullptr;
    std::uint64_t length = 0;
    ASSERT_EQ(zipWriterGetMemory(writer, &data, &length), ArchiveOk);
    // The reader works on the memory obtained from the writer, so the writer is closed only after
    // the reader is done.
    ZipHandle* zip = zipReaderOpen(data, length, ZipKindMemory, nullptr);
    ASSERT_NE(zip, nullptr);
    for (const int index : {0, 1}) {
        std::string back;
        char chunk[40];
        std::uint64_t got = 0;
        // Repeated calls with the same index continue where the last one stopped. The 100 bytes
        // arrive as 40, 40 and 20: ArchiveMore means that data remains, and ArchiveOk comes with
        // the final piece. Moving to the other index starts that entry from its beginning.
        EXPECT_EQ(zipReaderExtract(zip, index, chunk, sizeof chunk, ZipKindMemory, &got), ArchiveMore);
        back.append(chunk, got);
        EXPECT_EQ(zipReaderExtract(zip, index, chunk, sizeof chunk, ZipKindMemory, &got), ArchiveMore);
        back.append(chunk, got);
        EXPECT_EQ(zipReaderExtract(zip, index, chunk, sizeof chunk, ZipKindMemory, &got), ArchiveOk);
        EXPECT_EQ(got, 20u);
        back.append(chunk, got);
        EXPECT_EQ(back, hundred);
    }
    char one[4];
    // An empty entry is finished on the first call, so there is no ArchiveMore.
    EXPECT_EQ(zipReaderExtract(zip, 2, one, sizeof one, ZipKindMemory), ArchiveOk);
    zipHandleClose(zip);
    zipHandleClose(writer);
}

// Damaged data no longer extracts as success, and leaves no file behind.
TEST(ZipReaderExtraction, DamagedEntriesAreReported)
{
    kvtest::TempDir dir;
    const std::string text(5000, 'q');
    for (const char* name : {"stored.gz", "deflated.txt"}) {
        SCOPED_TRACE(name);
        const std::string zipPath = dir.file("d.zip");
        ZipHandle* writer = zipWriterCreate(zipPath.c_str(), 0, ZipKindFileName, nullptr);
        ASSERT_EQ(zipWriterAddMemory(writer, name, text.data(), text.size()), ArchiveOk);
        ASSERT_EQ(zipHandleClose(writer), ArchiveOk);
        auto bytes = readBytes(zipPath);
        // The parsed offsets are reused for the second damage below. They stay valid because the
        // changes alter bytes without moving any.
        const auto entries = archivetest::parseZip(bytes);
        // Flip a bit in the middle of the data.
        bytes[entries[0].dataOffset + entries[0].compressedSize / 2] ^= 0x01;
        archivetest::writeBytes(zipPath, bytes);
        ZipHandle* zip = zipReaderOpen(zipPath.c_str(), 0, ZipKindFileName, nullptr);
        ASSERT_NE(zip, nullptr);
        std::string back(text.size(), '\0');
        const ZipResult toMemory = zipReaderExtract(zip, 0, back.data(), back.size(), ZipKindMemory);
        // A flipped bit can break the compressed stream itself or just yield wrong bytes that fail
        // the CRC. Which one depends on the data, so both codes are accepted.
        EXPECT_TRUE(toMemory == ArchiveCorrupt || toMemory == ArchiveFlate) << toMemory;
        const std::string target = dir.file("out.txt");
        const ZipResult toFile =
            zipReaderExtract(zip, 0, const_cast<char*>(target.c_str()), 0, ZipKindFileName);
        EXPECT_TRUE(toFile == ArchiveCorrupt || toFile == ArchiveFlate) << toFile;
        // The file was created while extracting and the damage found only then, so it has to be
        // removed again.
        EXPECT_NE(::access(target.c_str(), F_OK), 0);
        zipHandleClose(zip);

        // A local header that disagrees with the central record.
        bytes = readBytes(zipPath);
        // Offset 14 of the local header holds its CRC; the central copy is left as it was. The
        // mismatch is already reported when the entry is queried, before any data is extracted.
        bytes[entries[0].localOffset + 14] ^= 0xFF; // CRC-32
        archivetest::writeBytes(zipPath, bytes);
        zip = zipReaderOpen(zipPath.c_str(), 0, ZipKindFileName, nullptr);
        ASSERT_NE(zip, nullptr);
        ZipEntryInfo info;
        EXPECT_EQ(zipReaderGetEntry(zip, 0, &info), ArchiveCorrupt);
        zipHandleClose(zip);
    }
}

TEST(ZipReaderOpen, PrefixedArchivesHandlesAndRefusals)
{
    kvtest::TempDir dir;
    std::vector<std::uint8_t> memory(8192);
    ZipHandle* writer = zipWriterCreate(memory.data(), memory.size(), ZipKindMemory, nullptr);
    const std::string text = "self-extracting payload";
    ASSERT_EQ(zipWriterAddMemory(writer, "p.txt", text.data(), text.size()), ArchiveOk);
    void* data = nullptr;
    std::uint64_t length = 0;
    ASSERT_EQ(zipWriterGetMemory(writer, &data, &length), ArchiveOk);
    // Puts 4096 bytes in front of the archive. Its stored offsets still count from its own start,
    // so an offset of 0 now lies at 4096 and the reader has to add the difference.
    std::vector<std::uint8_t> sfx(4096, 0x90);
    // Copies only the finished archive, not the whole 8192-byte buffer, so the end record stays at
    // the end of the file. As a copy it also outlives the writer closed next.
    sfx.insert(sfx.end(), memory.begin(), memory.begin() + long(length));
    zipHandleClose(writer);
    archivetest::writeBytes(dir.file("sfx.bin"), sfx);

    ZipHandle* zip = zipReaderOpen(dir.file("sfx.bin").c_str(), 0, ZipKindFileName, nullptr);
    ASSERT_NE(zip, nullptr);
    ZipResult result = ArchiveOk;
    EXPECT_EQ(extractToString(zip, 0, &result), text);
    EXPECT_EQ(result, ArchiveOk);
    zipHandleClose(zip);

    // A descriptor positioned at the archive's start.
    const int fd = ::open(dir.file("sfx.bin").c_str(), O_RDONLY);
    // The position of the descriptor at the time of opening marks where the archive begins, which
    // is 4096 here.
    ASSERT_EQ(::lseek(fd, 4096, SEEK_SET), 4096);
    zip = zipReaderOpen(&fd, 0, ZipKindHandle, nullptr);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(extractToString(zip, 0, &result), text);
    zipHandleClose(zip);
    ::close(fd);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe cannot seek, and the reader has to find that out before reading: nothing was written
    // and the write end is open, so a read would block.
    EXPECT_EQ(zipReaderOpen(&fds[0], 0, ZipKindHandle, nullptr), nullptr);
    char message[100];
    zipReaderResultText(ArchiveRecent, message, sizeof message);
    EXPECT_STREQ(message, "Zip-bug: trying to seek the unseekable");
    ::close(fds[0]);
    ::close(fds[1]);
    kvtest::writeFile(dir.file("text.txt"), "not a zip at all");
    // These 16 bytes are fewer than the 22 of an end record, so no archive can be found in them.
    // Like the missing file, it gives a null handle.
    EXPECT_EQ(zipReaderOpen(dir.file("text.txt").c_str(), 0, ZipKindFileName, nullptr), nullptr);
    EXPECT_EQ(zipReaderOpen(dir.file("missing.zip").c_str(), 0, ZipKindFileName, nullptr), nullptr);
    ZipEntryInfo info;
    EXPECT_EQ(zipReaderGetEntry(nullptr, 0, &info), ArchiveBadArguments);
    // The buffer can be reused, as the earlier archive was copied to a file. Readers and writers
    // share one handle type, so the kind is checked at run time: a writer given to a reader call
    // yields ArchiveModeMix, and a null handle ArchiveBadArguments.
    ZipHandle* w = zipWriterCreate(memory.data(), memory.size(), ZipKindMemory, nullptr);
    EXPECT_EQ(zipReaderGetEntry(w, 0, &info), ArchiveModeMix);
    EXPECT_FALSE(isZipReaderHandle(w));
    zipHandleClose(w);
}

} // namespace
