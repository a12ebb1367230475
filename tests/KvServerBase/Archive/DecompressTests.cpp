// Archive extractor: GNU tar plain and gzip-compressed, zip, gzip; damaged
// and hostile archives; the zip helpers and the rebuild.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ArchiveTestSupport.h"
#include "KvServerBase/Archive/Decompress.h"
#include "TestSupport.h"

namespace {

using archivetest::quote;
using archivetest::run;

// Uses lstat so that a symbolic link counts as existing even when its target does not. The checks
// that links are not recreated depend on this.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A board-like log tree: folders, nested files, an empty folder.
void makeLogTree(const kvtest::TempDir& dir)
{
    // A failed ASSERT here leaves only this helper; the calling test runs on with an incomplete
    // tree.
    ASSERT_EQ(run("mkdir -p " + quote(dir.file("src/var/log/app")) + " " + quote(dir.file("src/empty"))), 0);
    // The 3001 bytes span several 512-byte tar blocks, so extraction has to join blocks and drop
    // the padding of the last one.
    kvtest::writeFile(dir.file("src/var/log/messages"), std::string(3000, 'm') + "\n");
    kvtest::writeFile(dir.file("src/var/log/app/app.log"), "application log\n");
    kvtest::writeFile(dir.file("src/boot.txt"), "");
}

TEST(DecompressTar, GnuTarPlainAndGzipExtractCompletely)
{
    // Both rounds use the name logs.tar, so the gzip layer has to be recognised from the content.
    // The reported type is Tar either way.
    for (const char* flags : {"-cf", "-czf"}) {
        SCOPED_TRACE(flags);
        kvtest::TempDir dir;
        makeLogTree(dir);
        ASSERT_EQ(run("tar -C " + quote(dir.file("src")) + " " + flags + " " + quote(dir.file("logs.tar")) +
                      " var empty boot.txt"),
                  0);
        // The first time is the access time, the second the modification time. They are one second
        // apart and lie in the past, so the check on the extracted file can tell them from each
        // other and from the time of extraction.
        ASSERT_EQ(
            ::utimensat(AT_FDCWD, dir.file("logs.tar").c_str(),
                        std::array<timespec, 2>{timespec{1600000000, 0}, timespec{1600000001, 0}}.data(), 0),
            0);
        Decompress::Decompress archive;
        ASSERT_TRUE(archive.open(dir.file("logs.tar"))) << archive.lastError();
        EXPECT_EQ(archive.type(), Decompress::Decompress::Tar);
        EXPECT_EQ(archive.getEntryCount(), 7); // var/ var/log/ var/log/app/ 2 files, empty/, boot.txt
        EXPECT_TRUE(archive.extractAll());
        archive.close();
        // With no target given, extraction goes to a folder beside the archive, named after it
        // without the extension: logs.tar unpacks into logs/.
        EXPECT_EQ(kvtest::readFile(dir.file("logs/var/log/messages")),
                  kvtest::readFile(dir.file("src/var/log/messages")));
        EXPECT_EQ(kvtest::readFile(dir.file("logs/var/log/app/app.log")), "application log\n");
        EXPECT_TRUE(exists(dir.file("logs/boot.txt")));
        struct stat st {};
        ASSERT_EQ(::stat(dir.file("logs/empty").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        ASSERT_EQ(::stat(dir.file("logs/var/log/messages").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1600000001); // the archive's times
    }
}

// Builds a tar of three files with Python and damages the third header.
TEST(DecompressTar, DamagedThirdHeaderEndsTheArchive)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("mk.py"),
                      "import tarfile, io, sys\n"
                      "t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)\n"
                      "for n in ('a.txt', 'b.txt', 'c.txt', 'd.txt'):\n"
                      "    d = (n * 300).encode()\n"
                      "    i = tarfile.TarInfo(n); i.size = len(d); t.addfile(i, io.BytesIO(d))\n"
                      "t.close()\n");
    // Each member repeats its 5-character name 300 times, which gives the 1500 bytes the offsets
    // below rely on.
    ASSERT_EQ(run("python3 " + quote(dir.file("mk.py")) + " " + quote(dir.file("d.tar"))), 0);
    auto bytes = archivetest::readBytes(dir.file("d.tar"));
    const std::size_t third = 2 * (512 + 1536); // each entry: header + 1500 bytes padded to 1536
    // Byte 10 lies in the name field, behind the end of "c.txt". Changing it leaves the visible
    // name as it was but alters the byte sum, so the header no longer matches its stored checksum.
    bytes[third + 10] ^= 0x55;
    archivetest::writeBytes(dir.file("d.tar"), bytes);
    Decompress::Decompress archive;
    ASSERT_TRUE(archive.open(dir.file("d.tar")));
    // Reading stops at the damaged header, so d.txt is not counted either although its own header
    // is intact.
    EXPECT_EQ(archive.getEntryCount(), 2);
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    std::string name;
    // Positions count from zero and only 0 and 1 are left, so 3 is refused with a message and the
    // archive stays usable for the next read.
    EXPECT_FALSE(archive.readEntry(3, &data, &length, &name));
    EXPECT_EQ(archive.lastError(), "Invalid file position !");
    ASSERT_TRUE(archive.readEntry(1, &data, &length, &name));
    EXPECT_EQ(name, "b.txt");
    EXPECT_EQ(length, 1500u);
    // The entries before the damage extract as a success; the early end is not reported as a
    // failure.
    EXPECT_TRUE(archive.extractAll());
    EXPECT_TRUE(exists(dir.file("d/a.txt")));
    EXPECT_FALSE(exists(dir.file("d/c.txt")));
}

// Entry data handed out is followed by a NUL even where the archive has no
// zero byte after it: a tar cut right after the data, data followed by
// other bytes, and a gzip whose content ends the file.
TEST(DecompressTar, EntryDataIsAlwaysFollowedByANul)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("mk.py"),
                      "import tarfile, io, sys, gzip\n"
                      "b = io.BytesIO(); t = tarfile.open(fileobj=b, mode='w', format=tarfile.USTAR_FORMAT)\n"
                      "i = tarfile.TarInfo('a.txt'); i.size = 5; t.addfile(i, io.BytesIO(b'hello')); t.close()\n"
                      "raw = b.getvalue()\n"
                      "open(sys.argv[1] + '/cut.tar', 'wb').write(raw[:517])\n"
                      "open(sys.argv[1] + '/dirty.tar', 'wb').write(raw[:517] + b'X' * 507)\n"
                      "open(sys.argv[1] + '/cut.tar.gz', 'wb').write(gzip.compress(raw[:517]))\n"
                      "open(sys.argv[1] + '/text.gz', 'wb').write(gzip.compress(b'hello'))\n");
    // The script cuts at 517 bytes, the 512-byte header plus the 5 bytes of "hello". The dirty
    // variant adds 507 bytes of X to reach 1024, so its block is complete but has no zero after
    // the data.
    ASSERT_EQ(run("python3 " + quote(dir.file("mk.py")) + " " + quote(dir.path())), 0);
    struct Case {
        const char* file;
        Decompress::Decompress::Type type;
    };
    // The type follows the content inside the gzip layer: a compressed tar is a Tar, and
    // compressed plain text is a GZip.
    const Case cases[] = {
        {"cut.tar", Decompress::Decompress::Tar},
        {"dirty.tar", Decompress::Decompress::Tar},
        {"cut.tar.gz", Decompress::Decompress::Tar},
        {"text.gz", Decompress::Decompress::GZip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Decompress::Decompress archive;
        ASSERT_TRUE(archive.open(dir.file(c.file)));
        EXPECT_EQ(archive.type(), c.type);
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        std::string name;
        ASSERT_TRUE(archive.readEntry(0, &data, &length, &name));
        ASSERT_EQ(length, 5u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "hello");
        // Reads one byte past the reported length on purpose. That byte has to be readable and
        // zero, so the text can be used as a C string; it is not counted in the length.
        EXPECT_EQ(data[length], 0);
    }
}

// Climbing and absolute names land inside the extraction folder; links are
// not recreated; data that runs past the end is refused.
TEST(DecompressTar, HostileEntriesWriteNothingOutside)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("mk.py"),
                      "import tarfile, io, sys\n"
                      "t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)\n"
                      "def add(name, data=b'', kind=tarfile.REGTYPE, link=''):\n"
                      "    i = tarfile.TarInfo(name); i.size = len(data); i.type = kind; i.linkname = link\n"
                      "    t.addfile(i, io.BytesIO(data))\n"
                      "add('../x', b'climb')\n"
                      "add('/abs/y', b'absolute')\n"
                      "add('ok/../../z', b'middle')\n"
                      "add('link', kind=tarfile.SYMTYPE, link='/etc/passwd')\n"
                      "add('hard', kind=tarfile.LNKTYPE, link='../x')\n"
                      "t.close()\n");
    // The archive sits one folder down so that a climbing name has somewhere to land within the
    // temporary folder. From in/h, "../x" would reach in/x, and the checks cover the level above
    // as well.
    ASSERT_EQ(::mkdir(dir.file("in").c_str(), 0755), 0);
    ASSERT_EQ(run("python3 " + quote(dir.file("mk.py")) + " " + quote(dir.file("in/h.tar"))), 0);
    Decompress::Decompress archive;
    ASSERT_TRUE(archive.open(dir.file("in/h.tar")));
    // The two links count as entries even though extraction creates nothing for them, and
    // extractAll still reports success.
    EXPECT_EQ(archive.getEntryCount(), 5);
    EXPECT_TRUE(archive.extractAll());
    EXPECT_FALSE(exists(dir.file("in/x")));
    EXPECT_FALSE(exists(dir.file("x")));
    EXPECT_FALSE(exists(dir.file("z")));
    EXPECT_FALSE(exists(dir.file("in/z")));
    EXPECT_EQ(kvtest::readFile(dir.file("in/h/x")), "climb");
    EXPECT_EQ(kvtest::readFile(dir.file("in/h/abs/y")), "absolute");
    // Parent steps are dropped from the name, not resolved: "ok/../../z" keeps its first folder
    // and becomes ok/z.
    EXPECT_EQ(kvtest::readFile(dir.file("in/h/ok/z")), "middle");
    EXPECT_FALSE(exists(dir.file("in/h/link")));
    EXPECT_FALSE(exists(dir.file("in/h/hard")));
    archive.close();

    // The last entry claims more data than the archive holds.
    auto bytes = archivetest::readBytes(dir.file("in/h.tar"));
    // Keeps the first header and only two bytes of its data. The size field at 124 is octal text,
    // so 1000 there claims 512 bytes.
    bytes.resize(512 + 2);
    std::memcpy(bytes.data() + 124, "00000001000", 11); // size 512
    // The changed size needs a new checksum, or the header itself would be rejected before its
    // size is looked at. The sum runs over the 512 header bytes with the 8 bytes of the checksum
    // field counted as spaces (32 each).
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? 32u : bytes[i];
    std::snprintf(reinterpret_cast<char*>(bytes.data()) + 148, 8, "%06o", sum);
    archivetest::writeBytes(dir.file("in/cut.tar"), bytes);
    ASSERT_TRUE(archive.open(dir.file("in/cut.tar")));
    EXPECT_EQ(archive.getEntryCount(), 1);
    EXPECT_FALSE(archive.extract(0));
    EXPECT_EQ(archive.lastError(), "Entry data runs past the end of the archive !");
    // The refusal has to come before the target is created, so that no partial file remains.
    EXPECT_FALSE(exists(dir.file("in/cut/x")));
}

TEST(DecompressTypes, ZipGzipTextAndNotOpened)
{
    kvtest::TempDir dir;
    Decompress::Decompress archive;
    // Without an open archive the count is -1, which keeps that case apart from an archive with
    // zero entries.
    EXPECT_EQ(archive.getEntryCount(), -1);
    EXPECT_EQ(archive.lastError(), "Archive not opened");

    kvtest::writeFile(dir.file("plain.txt"), std::string(2000, 't'));
    EXPECT_FALSE(archive.open(dir.file("plain.txt")));
    EXPECT_EQ(archive.lastError(), "Could not determine archive type !");

    // gzip of something that is not a tar: one entry named unknown.
    kvtest::writeFile(dir.file("note.src"), "just some gzip content\n");
    ASSERT_EQ(run("gzip -c " + quote(dir.file("note.src")) + " > " + quote(dir.file("note.gz"))), 0);
    ASSERT_TRUE(archive.open(dir.file("note.gz")));
    EXPECT_EQ(archive.type(), Decompress::Decompress::GZip);
    EXPECT_EQ(archive.getEntryCount(), 1);
    std::string name;
    // A gzip reports one entry but has no name to give, so the name query fails while extraction
    // by position works. Callers listing entries have to allow for that.
    EXPECT_FALSE(archive.getEntryName(0, &name));
    EXPECT_EQ(archive.lastError(), "GetItemName not on supported on GZip");
    EXPECT_TRUE(archive.extract(0));
    EXPECT_EQ(kvtest::readFile(dir.file("note/unknown")), "just some gzip content\n");
    archive.close();

    // A zip named .tar is a zip; an encrypted one lists but does not extract.
    ZipHandle* writer = zipWriterCreate(dir.file("z.tar").c_str(), 0, ZipKindFileName, "pw");
    ASSERT_EQ(zipWriterAddMemory(writer, "in/zip.txt", "zipped", 6), ArchiveOk);
    ASSERT_EQ(zipWriterAddFolder(writer, "folder"), ArchiveOk);
    ASSERT_EQ(zipHandleClose(writer), ArchiveOk);
    ASSERT_TRUE(archive.open(dir.file("z.tar")));
    EXPECT_EQ(archive.type(), Decompress::Decompress::Zip);
    EXPECT_EQ(archive.getEntryCount(), 2);
    ASSERT_TRUE(archive.getEntryName(0, &name));
    EXPECT_EQ(name, "in/zip.txt");
    EXPECT_FALSE(archive.extract(0));
    EXPECT_EQ(archive.lastError(), "Could not unzip file at the specified position from the archive !");
    // The folder entry extracts although the file beside it does not, so a locked file does not
    // spoil the other entries.
    EXPECT_TRUE(archive.extract(1)); // the folder entry becomes a folder
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("z/folder").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    archive.close();

    writer = zipWriterCreate(dir.file("open.zip").c_str(), 0, ZipKindFileName, nullptr);
    ASSERT_EQ(zipWriterAddFolder(writer, "f"), ArchiveOk);
    ASSERT_EQ(zipWriterAddMemory(writer, "f/in.txt", "zipped", 6), ArchiveOk);
    ASSERT_EQ(zipHandleClose(writer), ArchiveOk);
    ASSERT_TRUE(archive.open(dir.file("open.zip")));
    EXPECT_TRUE(archive.extractAll());
    EXPECT_EQ(kvtest::readFile(dir.file("open/f/in.txt")), "zipped");
    kvtest::writeFile(dir.file("same.txt"), "zipped");
    // Same length as the entry and different only in the last letter, so the check must compare
    // contents and not just sizes.
    kvtest::writeFile(dir.file("other.txt"), "zipper");
    // Position 1 is the file, as the folder was added first.
    EXPECT_TRUE(archive.verifyEntry(1, dir.file("same.txt")));
    EXPECT_FALSE(archive.verifyEntry(1, dir.file("other.txt")));
    // Verification must leave no unpacked copy next to the file it compares with.
    EXPECT_FALSE(exists(dir.file("_unzipsame.txt")));
}

// A zip entry that claims gigabytes reads what is there and fails its size
// check; the claim is not allocated up front.
TEST(DecompressTypes, ZipEntryClaimingHugeSizeFailsWithoutAllocatingIt)
{
    kvtest::TempDir dir;
    ZipHandle* writer = zipWriterCreate(dir.file("big.zip").c_str(), 0, ZipKindFileName, nullptr);
    ASSERT_EQ(zipWriterAddMemory(writer, "a.txt", "zipped", 6), ArchiveOk);
    ASSERT_EQ(zipHandleClose(writer), ArchiveOk);
    auto bytes = archivetest::readBytes(dir.file("big.zip"));
    // Overwrites four bytes at the given distance from each match of the signature, staying inside
    // the buffer. The claim 0xE6000000 is 3858759680 bytes, for an entry that holds 6.
    const auto patch = [&bytes](const char* signature, std::size_t offset) {
        for (std::size_t at = 0; at + offset + 4 <= bytes.size(); ++at) {
            if (std::memcmp(bytes.data() + at, signature, 4) == 0) {
                const std::uint32_t huge = 0xE6000000u;
                std::memcpy(bytes.data() + at + offset, &huge, 4);
            }
        }
    };
    // The same false size goes into the local header and the central record. Were they to differ,
    // the entry could fail for the mismatch and the size check would not be reached.
    patch("PK\x03\x04", 22); // local header: uncompressed size
    patch("PK\x01\x02", 24); // central directory: uncompressed size
    patch("PK\x07\x08", 12); // data descriptor, when there is one
    archivetest::writeBytes(dir.file("big.zip"), bytes);

    Decompress::Decompress archive;
    ASSERT_TRUE(archive.open(dir.file("big.zip")));
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    std::string name;
    // The read must fail in the ordinary way, with the usual message, rather than end in an
    // allocation error.
    EXPECT_FALSE(archive.readEntry(0, &data, &length, &name));
    EXPECT_EQ(archive.lastError(), "Could not unzip file at the specified position from the archive !");
}

TEST(DecompressZipHelpers, PairsAndRebuild)
{
    kvtest::TempDir dir;
    EXPECT_EQ(Decompress::zipErrorText(ArchiveBadArguments), "Caller: faulty arguments");
    const std::string zipPath = dir.file("bundle.zip");
    // The bundle is written in stages: created here, filled and closed, then reopened by path for
    // each append further down. The closes matter, because the later steps work on the finished
    // file.
    ZipHandle* writer = Decompress::createBundleZip(zipPath);
    ASSERT_NE(writer, nullptr);
    // A pair is entry name first, source path second. An empty source is refused and the writer
    // remains usable for the pairs that follow.
    EXPECT_EQ(Decompress::addToZip(writer, {"x", ""}), ArchiveBadArguments);
    kvtest::writeFile(dir.file("one.txt"), "first file");
    kvtest::writeFile(dir.file("empty.txt"), "");
    // The empty source file must still yield an entry; the listing below looks for it by name.
    EXPECT_EQ(Decompress::addAllToZip(writer, {{"Server/one.txt", dir.file("one.txt")},
                                               {"Server/empty.txt", dir.file("empty.txt")}}),
              ArchiveOk);
    ASSERT_EQ(zipWriterAddFolder(writer, "Images"), ArchiveOk);
    EXPECT_EQ(Decompress::closeArchive(writer), ArchiveOk);
    ZipHandle* reader = zipReaderOpen(zipPath.c_str(), 0, ZipKindFileName, nullptr);
    // A handle opened for reading refuses additions with its own code, and closes normally
    // afterwards.
    EXPECT_EQ(Decompress::addAllToZip(reader, {{"a", dir.file("one.txt")}}), ArchiveModeMix);
    EXPECT_EQ(Decompress::closeArchive(reader), ArchiveOk);

    kvtest::writeFile(dir.file("two.log"), std::string(100000, '2'));
    // No entry name is passed, so the entry takes the file's own name without its folder: two.log.
    // The pair form below chooses a name freely.
    EXPECT_EQ(Decompress::appendFileToZip(zipPath, dir.file("two.log"), kDefaultBundlePassword), ArchiveOk);
    EXPECT_EQ(
        Decompress::appendToZip(zipPath, {"CoreLibs/three.txt", dir.file("one.txt")}, kDefaultBundlePassword),
        ArchiveOk);
    std::string out;
    // An outside tool tests every entry against its CRC, which shows that appending kept the
    // earlier entries and the directory intact. Its output is reused for the name checks.
    ASSERT_EQ(run("unzip -P " + quote(kDefaultBundlePassword) + " -t " + quote(zipPath), &out), 0) << out;
    for (const char* entry :
         {"Server/one.txt", "Server/empty.txt", "Images/", "two.log", "CoreLibs/three.txt"})
        EXPECT_NE(out.find(entry), std::string::npos) << entry << "\n" << out;
    // With -p only the entry's bytes are printed, so the output can be compared exactly. Any
    // warning would show up too, since run joins the error stream.
    EXPECT_EQ(run("unzip -P " + quote(kDefaultBundlePassword) + " -p " + quote(zipPath) + " two.log", &out),
              0);
    EXPECT_EQ(out, std::string(100000, '2'));

    // Appending does not create an archive. A missing file and an existing file that is no zip are
    // told apart by their codes.
    EXPECT_EQ(Decompress::appendToZip(dir.file("missing.zip"), {"a", dir.file("one.txt")}, nullptr),
              ArchiveNoFile);
    EXPECT_EQ(Decompress::appendToZip(dir.file("one.txt"), {"a", dir.file("one.txt")}, nullptr),
              ArchiveReadError);
}

} // namespace
