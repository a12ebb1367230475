// Zip writer: the headers it writes entry by entry, what Info-ZIP and
// Python accept of it, and its failures.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ArchiveTestSupport.h"
#include "KvServerBase/Archive/ZipReader.h"
#include "KvServerBase/Archive/ZipWriter.h"
#include "TestSupport.h"

namespace {

using archivetest::ParsedEntry;
using archivetest::parseZip;
using archivetest::quote;
using archivetest::readBytes;
using archivetest::run;

// Builds small archives with the zip writer and checks them three ways: a parser for header
// fields, unzip and Python for acceptance, and return codes for misuse. A handle is created on a
// file name, a descriptor or a memory block, takes entries one by one, and is finished by
// zipHandleClose, for memory usually after zipWriterGetMemory. writeSample runs this whole path
// for the main header and interop tests, which look at the bytes it returns or the sample.zip it
// leaves behind. The other tests drive a handle themselves, since they need a certain order of
// calls or a failure midway.
const char* const kPassword = "pa$$ word";

std::string logText(std::size_t lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
        text += "2026-12-19 00:00:" + std::to_string(i % 60) + " STATUS tracking frame " + std::to_string(i) +
                "\n";
    return text;
}

// Returns a reference into the caller's vector, which must outlive it. The first match wins. A
// missing name throws, which fails the running test instead of handing back an entry with made-up
// values.
const ParsedEntry& entryNamed(const std::vector<ParsedEntry>& entries, const std::string& name)
{
    for (const ParsedEntry& e : entries) {
        if (e.name == name)
            return e;
    }
    throw std::runtime_error("no entry " + name);
}

// Picks the kind of target: File is opened by name, Pipe is a descriptor that cannot seek back,
// and Memory is a fixed block. The seek limit is why the expected flags below differ for a pipe.
enum class Output { File, Pipe, Memory };

// Writes logs\a.txt (a file, deflated), b.gz (memory, stored) and the
// folder dir into an archive on the given output; returns its bytes.
std::vector<std::uint8_t> writeSample(const kvtest::TempDir& dir, Output output, const char* password,
                                      const std::string& gzData)
{
    // The file source needs real contents on disk. It stays in the folder after the call, so the
    // Python check can compare the extracted bytes with it.
    kvtest::writeFile(dir.file("a.txt"), logText(500));
    const std::string zipPath = dir.file("sample.zip");
    ZipHandle* zip = nullptr;
    int fds[2] = {-1, -1};
    std::vector<std::uint8_t> piped;
    // Started only for a pipe. A pipe holds a limited amount, so without a thread emptying it the
    // writer could block in the middle of an entry and the test would hang.
    std::thread drain;
    std::vector<std::uint8_t> memory(1 << 20);
    switch (output) {
    case Output::File:
        zip = zipWriterCreate(zipPath.c_str(), 0, ZipKindFileName, password);
        break;
    case Output::Pipe:
        EXPECT_EQ(::pipe(fds), 0);
        // The descriptor is copied into the lambda while piped is captured by reference. The main
        // thread must therefore not touch piped until the join. The loop ends when read gives 0
        // (write end closed) or an error.
        drain = std::thread([&piped, fd = fds[0]] {
            std::uint8_t chunk[4096];
            ssize_t n = 0;
            while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
                piped.insert(piped.end(), chunk, chunk + n);
        });
        zip = zipWriterCreate(&fds[1], 0, ZipKindHandle, password);
        break;
    case Output::Memory:
        zip = zipWriterCreate(memory.data(), memory.size(), ZipKindMemory, password);
        break;
    }
    // Checks in this function use EXPECT, since the ASSERT forms of GoogleTest return without a
    // value and do not compile in a function that returns a vector.
    EXPECT_NE(zip, nullptr);
    // One entry of each source: a file, a memory block and a folder. The names are given with a
    // backslash and without a trailing slash; the archive holds them as logs/a.txt and dir/.
    EXPECT_EQ(zipWriterAddFile(zip, "logs\\a.txt", dir.file("a.txt").c_str()), ArchiveOk);
    EXPECT_EQ(zipWriterAddMemory(zip, "b.gz", gzData.data(), gzData.size()), ArchiveOk);
    EXPECT_EQ(zipWriterAddFolder(zip, "dir"), ArchiveOk);
    std::vector<std::uint8_t> bytes;
    // zipWriterGetMemory finishes the archive and gives its length. Only that many bytes are
    // copied from the 1 MiB block, so the unused tail does not reach the parser.
    if (output == Output::Memory) {
        void* data = nullptr;
        std::uint64_t length = 0;
        EXPECT_EQ(zipWriterGetMemory(zip, &data, &length), ArchiveOk);
        bytes.assign(memory.begin(), memory.begin() + static_cast<long>(length));
    }
    EXPECT_EQ(zipHandleClose(zip), ArchiveOk);
    // The order matters: the handle is closed first so the end of the archive goes into the pipe,
    // then the write end is closed so the reader sees end of file, then the join makes piped
    // complete and free to read.
    if (output == Output::Pipe) {
        ::close(fds[1]);
        drain.join();
        ::close(fds[0]);
        bytes = piped;
    }
    if (output == Output::File)
        bytes = readBytes(zipPath);
    // Puts the bytes of a pipe or memory archive under the same name as a file archive, so the
    // interop test can pass sample.zip to the outside programs whatever the output was.
    archivetest::writeBytes(zipPath, bytes);
    return bytes;
}

// One row names the archive to build (output and password) and a single entry in it to check. The
// flags are expected alike in the local and the central header.
struct FlagCase {
    Output output;
    bool password;
    const char* entry;
    std::uint16_t flags; // local and central
    bool descriptor;
    std::uint16_t method;
};

// In the zip flags, bit 0 (value 1) means encrypted and bit 3 (value 8) means that a descriptor
// follows the data. An encrypted b.gz thus has 1 + 8 = 9. A folder in a password archive stays
// unencrypted: 0 in a file, 8 on a pipe. The 2 of a deflated entry appears only in rows without a
// descriptor.
const FlagCase kFlagCases[] = {
    {Output::File, false, "logs/a.txt", 2, false, 8},   {Output::File, false, "b.gz", 0, false, 0},
    {Output::File, false, "dir/", 0, false, 0},         {Output::File, true, "logs/a.txt", 9, true, 8},
    {Output::File, true, "b.gz", 9, true, 0},           {Output::File, true, "dir/", 0, false, 0},
    {Output::Pipe, false, "logs/a.txt", 8, true, 8},    {Output::Pipe, false, "b.gz", 8, true, 0},
    {Output::Pipe, false, "dir/", 8, true, 0},          {Output::Pipe, true, "logs/a.txt", 9, true, 8},
    {Output::Pipe, true, "b.gz", 9, true, 0},           {Output::Pipe, true, "dir/", 8, true, 0},
    {Output::Memory, false, "logs/a.txt", 2, false, 8}, {Output::Memory, true, "b.gz", 9, true, 0},
};

const char* outputName(Output o)
{
    return o == Output::File ? "file" : o == Output::Pipe ? "pipe" : "memory";
}

TEST(ZipWriterHeaders, FlagsDescriptorsAndSizesHoldEntryByEntry)
{
    const std::string gzData(3000, 'g');
    // Each row writes its own archive in a fresh folder, although several rows share the same
    // output and password. A row can thus be added or removed without affecting the others.
    for (const FlagCase& c : kFlagCases) {
        SCOPED_TRACE(std::string(outputName(c.output)) + (c.password ? " with password " : " ") + c.entry);
        kvtest::TempDir dir;
        const auto bytes = writeSample(dir, c.output, c.password ? kPassword : nullptr, gzData);
        const auto entries = parseZip(bytes);
        ASSERT_EQ(entries.size(), 3u);
        const ParsedEntry& e = entryNamed(entries, c.entry);
        EXPECT_EQ(e.localFlags, c.flags);
        EXPECT_EQ(e.centralFlags, c.flags);
        EXPECT_EQ(e.hasDescriptor, c.descriptor);
        EXPECT_EQ(e.method, c.method);
        EXPECT_EQ(e.madeBy, 0x0B17);
        // The password belongs to the archive, but the folder entry has no data to encrypt, so the
        // folder is left out.
        const bool encrypted = c.password && std::string(c.entry) != "dir/";
        // Without a descriptor the local header has to carry the final CRC and sizes itself, so it
        // must agree with the central one. With a descriptor these values follow the data, and the
        // local fields are not compared here.
        if (!c.descriptor) {
            EXPECT_EQ(e.localCrc, e.crc);
            EXPECT_EQ(e.localCompressedSize, e.compressedSize);
            EXPECT_EQ(e.localUncompressedSize, e.uncompressedSize);
        }
        if (std::string(c.entry) == "b.gz") {
            EXPECT_EQ(e.uncompressedSize, gzData.size());
            // A stored entry grows only by the 12-byte encryption header: 3000 bytes stay 3000
            // without a password and become 3012 with one.
            EXPECT_EQ(e.compressedSize, gzData.size() + (encrypted ? 12 : 0));
            // Checked for descriptor rows as well: size and method of a stored memory block are
            // known before its data is written, so the local header can hold the right size even
            // on a pipe.
            EXPECT_EQ(e.localCompressedSize, gzData.size() + (encrypted ? 12 : 0));
            EXPECT_EQ(e.externalAttributes, 0x80000000u);
        }
        if (std::string(c.entry) == "dir/") {
            EXPECT_EQ(e.externalAttributes, 0x41C00010u);
        }
        // Extended time stamps: three times locally, the last-write time centrally.
        ASSERT_EQ(e.localExtra.size(), 17u);
        EXPECT_EQ(e.localExtra[0], 'U');
        EXPECT_EQ(e.localExtra[1], 'T');
        // The length counts what follows the four bytes of tag and length: one flag byte and three
        // times of four bytes, 1 + 3 * 4 = 13, which makes 17 in all. The 7 below sets one bit for
        // each of the three times.
        EXPECT_EQ(e.localExtra[2], 13);
        EXPECT_EQ(e.localExtra[4], 7);
        ASSERT_EQ(e.centralExtra.size(), 9u);
        // Only one time is stored centrally: 1 + 4 = 5 bytes after the four header bytes, so 9 in
        // all. The flag byte is not part of the comparison below.
        EXPECT_EQ(e.centralExtra[2], 5);
        // Offset 5 skips the tag, the length and the flag byte in both fields. The four central
        // bytes must equal the first local time, which is the last-write time.
        EXPECT_TRUE(std::equal(e.centralExtra.begin() + 5, e.centralExtra.end(), e.localExtra.begin() + 5));
    }
}

TEST(ZipWriterHeaders, NamesAndStoredExtensions)
{
    struct Case {
        const char* given;
        const char* stored;
        std::uint16_t method;
    };
    // The method follows from the extension, without regard to case: x.ZIP and c.Gz are stored.
    // The whole extension has to match, so z.zipx is deflated although it begins like zip. A
    // leading slash is kept, and a name without extension is deflated.
    const Case cases[] = {
        {"logs\\a.txt", "logs/a.txt", 8},
        {"x.ZIP", "x.ZIP", 0},
        {"y.tgz", "y.tgz", 0},
        {"z.zipx", "z.zipx", 8},
        {"c.Gz", "c.Gz", 0},
        {"archive.Z", "archive.Z", 0},
        {"noext", "noext", 8},
        {"/abs/p.arj", "/abs/p.arj", 0},
    };
    std::vector<std::uint8_t> memory(1 << 16);
    ZipHandle* zip = zipWriterCreate(memory.data(), memory.size(), ZipKindMemory, nullptr);
    ASSERT_NE(zip, nullptr);
    // Nine bytes gain little from deflate, yet the method is still expected to be 8. The choice
    // rests on the name and not on whether the data shrinks.
    const std::string data = "some data";
    for (const Case& c : cases)
        ASSERT_EQ(zipWriterAddMemory(zip, c.given, data.data(), data.size()), ArchiveOk) << c.given;
    void* out = nullptr;
    std::uint64_t length = 0;
    ASSERT_EQ(zipWriterGetMemory(zip, &out, &length), ArchiveOk);
    const auto entries = parseZip(std::vector<std::uint8_t>(memory.begin(), memory.begin() + long(length)));
    EXPECT_EQ(zipHandleClose(zip), ArchiveOk);
    ASSERT_EQ(entries.size(), std::size(cases));
    // Entries are compared by index, so this also holds the writer to keeping them in the order
    // they were added.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, cases[i].stored);
        EXPECT_EQ(entries[i].method, cases[i].method) << cases[i].given;
    }
}

// An empty source file is a valid entry, unlike an empty memory block, which is refused with
// ArchiveBadArguments. It keeps method 8 and so needs a real deflate stream, not zero bytes of
// data.
TEST(ZipWriterHeaders, EmptyFileIsOneFinalEmptyDeflateBlock)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("empty.log"), "");
    const std::string zipPath = dir.file("e.zip");
    ZipHandle* zip = zipWriterCreate(zipPath.c_str(), 0, ZipKindFileName, nullptr);
    ASSERT_EQ(zipWriterAddFile(zip, "empty.log", dir.file("empty.log").c_str()), ArchiveOk);
    ASSERT_EQ(zipHandleClose(zip), ArchiveOk);
    const auto bytes = readBytes(zipPath);
    const auto entries = parseZip(bytes);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].method, 8);
    EXPECT_EQ(entries[0].uncompressedSize, 0u);
    // The shortest stream is a final block with fixed codes: 1 bit for final, 2 for the type and 7
    // zero bits for the end of block. These 10 bits fill two bytes, lowest bit first: 0x03, 0x00.
    ASSERT_EQ(entries[0].compressedSize, 2u);
    EXPECT_EQ(bytes[entries[0].dataOffset], 0x03);
    EXPECT_EQ(bytes[entries[0].dataOffset + 1], 0x00);
    EXPECT_EQ(run("unzip -tq " + quote(zipPath)), 0);
}

TEST(ZipWriterHeaders, EncryptionHeadersAreRandom)
{
    std::vector<std::uint8_t> memory(1 << 16);
    ZipHandle* zip = zipWriterCreate(memory.data(), memory.size(), ZipKindMemory, kPassword);
    // The names end in .gz so that both entries are stored. The plain bytes going into the
    // encryption are then the same, byte for byte.
    const std::string data(100, 'x');
    ASSERT_EQ(zipWriterAddMemory(zip, "one.gz", data.data(), data.size()), ArchiveOk);
    ASSERT_EQ(zipWriterAddMemory(zip, "two.gz", data.data(), data.size()), ArchiveOk);
    void* out = nullptr;
    std::uint64_t length = 0;
    ASSERT_EQ(zipWriterGetMemory(zip, &out, &length), ArchiveOk);
    const std::vector<std::uint8_t> bytes(memory.begin(), memory.begin() + long(length));
    // bytes is a copy of the finished archive, so the handle can go before the parsing.
    zipHandleClose(zip);
    const auto entries = parseZip(bytes);
    // The comparison covers 11 of the 12 header bytes. The last one carries a check value in this
    // encryption and is not purely random, so it would prove nothing.
    ASSERT_EQ(entries.size(), 2u);
    // Same password and plain bytes: only the random header makes them differ.
    EXPECT_FALSE(std::equal(bytes.begin() + long(entries[0].dataOffset),
                            bytes.begin() + long(entries[0].dataOffset + 11),
                            bytes.begin() + long(entries[1].dataOffset)));
}

// Archives of every output, with and without a password, pass Info-ZIP's
// test and Python's zipfile, which also returns the original bytes.
TEST(ZipWriterInterop, InfoZipAndPythonAcceptEveryOutput)
{
    // This is plain text and not gzip data. Only the name b.gz decides that it is stored, and
    // neither program looks inside.
    const std::string gzData = logText(50);
    for (const Output output : {Output::File, Output::Pipe, Output::Memory}) {
        for (const bool password : {false, true}) {
            SCOPED_TRACE(std::string(outputName(output)) + (password ? " with password" : ""));
            kvtest::TempDir dir;
            writeSample(dir, output, password ? kPassword : nullptr, gzData);
            const std::string zipPath = quote(dir.file("sample.zip"));
            std::string out;
            if (password) {
                // The password contains a space and dollar signs, which the shell would split and
                // expand. It therefore has to go through quote, here and in the Python call.
                EXPECT_EQ(run("unzip -P " + quote(kPassword) + " -t " + zipPath, &out), 0) << out;
                // A wrong password has to make unzip fail. Otherwise an archive that was never
                // encrypted would pass the check above unnoticed.
                EXPECT_NE(run("unzip -P wrong -t " + zipPath, &out), 0) << out;
            } else {
                EXPECT_EQ(run("unzip -t " + zipPath, &out), 0) << out;
            }
            // A failed assert ends Python with a nonzero exit code, which is what the test looks
            // at; the traceback is in out for the message. testzip reads each entry and returns
            // None when all CRCs match.
            const std::string script = "import sys, zipfile\n"
                                       "z = zipfile.ZipFile(sys.argv[1])\n"
                                       "if sys.argv[2]: z.setpassword(sys.argv[2].encode())\n"
                                       "assert z.testzip() is None\n"
                                       "assert z.read('logs/a.txt') == open(sys.argv[3], 'rb').read()\n"
                                       "assert z.read('b.gz') == open(sys.argv[4], 'rb').read()\n"
                                       "assert z.getinfo('dir/').is_dir()\n";
            kvtest::writeFile(dir.file("check.py"), script);
            // The bytes of b.gz came from memory, so the script needs a file to compare them with.
            kvtest::writeFile(dir.file("b.expected"), gzData);
            EXPECT_EQ(run("python3 " + quote(dir.file("check.py")) + " " + zipPath + " " +
                              quote(password ? kPassword : "") + " " + quote(dir.file("a.txt")) + " " +
                              quote(dir.file("b.expected")),
                          &out),
                      0)
                << out;
        }
    }
}

TEST(ZipWriterInterop, PositionedHandleKeepsDataInFront)
{
    kvtest::TempDir dir;
    const std::string path = dir.file("sfx.zip");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string stub(1000, 'S');
    // The write leaves the descriptor at position 1000, and the writer has to begin there and not
    // at the start of the file.
    ASSERT_EQ(::write(fd, stub.data(), stub.size()), ssize_t(stub.size()));
    ZipHandle* zip = zipWriterCreate(&fd, 0, ZipKindHandle, nullptr);
    const std::string text = logText(20);
    ASSERT_EQ(zipWriterAddMemory(zip, "t.txt", text.data(), text.size()), ArchiveOk);
    ASSERT_EQ(zipHandleClose(zip), ArchiveOk);
    ::close(fd);
    std::string out;
    EXPECT_EQ(run("unzip -t " + quote(path), &out), 0) << out;
    // unzip reports extra bytes when the recorded offsets do not count the data in front. The
    // first entry's offset must therefore be 1000 and not 0.
    EXPECT_EQ(out.find("extra bytes"), std::string::npos) << out;
}

TEST(ZipWriterErrors, HandleStateAndMemorySize)
{
    EXPECT_EQ(zipWriterAddFolder(nullptr, "x"), ArchiveBadArguments);
    EXPECT_EQ(zipWriterCreate(nullptr, 0, ZipKindMemory, nullptr), nullptr);
    char text[300];
    // ArchiveRecent asks for the text of the latest failure. It is read before the next failing
    // call, which could put another reason in its place.
    zipWriterResultText(ArchiveRecent, text, sizeof text);
    EXPECT_STREQ(text, "Caller: not enough space allocated for memory zipfile");
    EXPECT_EQ(zipWriterCreate("x", 0, 7, nullptr), nullptr);

    std::vector<std::uint8_t> memory(4096);
    ZipHandle* zip = zipWriterCreate(memory.data(), memory.size(), ZipKindMemory, nullptr);
    const std::string data = "abc";
    // Refused arguments and a missing source file do not spoil the handle: the valid add that
    // follows these four calls still succeeds. Only failures while writing the output stick.
    EXPECT_EQ(zipWriterAddMemory(zip, "", data.data(), data.size()), ArchiveBadArguments);
    EXPECT_EQ(zipWriterAddMemory(zip, "m", nullptr, 3), ArchiveBadArguments);
    EXPECT_EQ(zipWriterAddMemory(zip, "m", data.data(), 0), ArchiveBadArguments);
    EXPECT_EQ(zipWriterAddFile(zip, "n", "/no/such/file"), ArchiveNoFile);
    zipWriterResultText(ArchiveRecent, text, sizeof text);
    EXPECT_STREQ(text, "Couldn't create/open file");
    ASSERT_EQ(zipWriterAddMemory(zip, "m", data.data(), data.size()), ArchiveOk);
    void* out = nullptr;
    std::uint64_t length = 0;
    ASSERT_EQ(zipWriterGetMemory(zip, &out, &length), ArchiveOk);
    // Fetching the memory has written the end of the archive, so nothing can be added behind it.
    // The handle itself still closes with ArchiveOk.
    EXPECT_EQ(zipWriterAddMemory(zip, "late", data.data(), data.size()), ArchiveEnded);
    EXPECT_EQ(zipHandleClose(zip), ArchiveOk);

    // The memory target must be larger than the archive.
    for (const std::uint64_t extra : {0u, 1u}) {
        // The length of the archive just made serves as the measure, since the same name and data
        // are added again. With N bytes, a target of N fails with ArchiveMemorySize and one of N +
        // 1 succeeds and reports N.
        std::vector<std::uint8_t> exact(length + extra);
        ZipHandle* tight = zipWriterCreate(exact.data(), exact.size(), ZipKindMemory, nullptr);
        ASSERT_EQ(zipWriterAddMemory(tight, "m", data.data(), data.size()), ArchiveOk);
        std::uint64_t got = 0;
        EXPECT_EQ(zipWriterGetMemory(tight, &out, &got), extra == 0 ? ArchiveMemorySize : ArchiveOk);
        zipHandleClose(tight);
        if (extra == 1) {
            EXPECT_EQ(got, length);
        }
    }

    // A self-mapped memory area.
    ZipHandle* mapped = zipWriterCreate(nullptr, 8192, ZipKindMemory, kPassword);
    // A null pointer is accepted here because a size comes with it. With size 0, as at the top of
    // this test, creation fails.
    ASSERT_NE(mapped, nullptr);
    ASSERT_EQ(zipWriterAddMemory(mapped, "m", data.data(), data.size()), ArchiveOk);
    ASSERT_EQ(zipWriterGetMemory(mapped, &out, &length), ArchiveOk);
    // The reader works directly on the area mapped by the writer. It is therefore closed first,
    // and the writer only after it.
    ZipHandle* reader = zipReaderOpen(out, length, ZipKindMemory, kPassword);
    ASSERT_NE(reader, nullptr);
    // Zeroed so that the three extracted bytes are followed by a terminator, which the string
    // comparison needs.
    char back[8] = {};
    EXPECT_EQ(zipReaderExtract(reader, 0, back, 3, ZipKindMemory), ArchiveOk);
    EXPECT_STREQ(back, "abc");
    zipHandleClose(reader);
    EXPECT_EQ(zipHandleClose(mapped), ArchiveOk);

    // The text is cut to fit, but the return value is the full length: a buffer of 5 takes four
    // characters and the terminator, while 23 is returned. A caller can thus tell that text was
    // lost.
    const std::size_t full = zipWriterResultText(0x12345678u, text, 5);
    EXPECT_EQ(full, std::string("unknown zip result code").size());
    EXPECT_STREQ(text, "unkn");
}

// Readers and writers share the ZipHandle type and the close function, so the compiler cannot tell
// them apart. The writer's calls have to check the mode at run time.
TEST(ZipWriterErrors, ReaderHandleIsRefused)
{
    std::vector<std::uint8_t> memory(4096);
    ZipHandle* zip = zipWriterCreate(memory.data(), memory.size(), ZipKindMemory, nullptr);
    void* out = nullptr;
    std::uint64_t length = 0;
    // No entry was added. Finishing still gives a valid archive, which the reader opens.
    ASSERT_EQ(zipWriterGetMemory(zip, &out, &length), ArchiveOk);
    ZipHandle* reader = zipReaderOpen(memory.data(), length, ZipKindMemory, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(zipWriterAddFolder(reader, "x"), ArchiveModeMix);
    EXPECT_FALSE(isZipWriterHandle(reader));
    EXPECT_TRUE(isZipWriterHandle(zip));
    EXPECT_EQ(zipWriterGetMemory(reader, &out, &length), ArchiveModeMix);
    zipHandleClose(reader);
    zipHandleClose(zip);

    kvtest::TempDir dir;
    ZipHandle* file = zipWriterCreate(dir.file("f.zip").c_str(), 0, ZipKindFileName, nullptr);
    EXPECT_EQ(zipWriterGetMemory(file, &out, &length), ArchiveNotMemory);
    zipHandleClose(file);
}

// A failed output write is remembered: the add fails, every later add gives
// ArchiveFailed, and finishing reports the failure.
TEST(ZipWriterErrors, FailedWritesAreSticky)
{
    // On Linux this device can be opened, but each write to it fails for lack of space. Creation
    // therefore succeeds and the error first shows in an add.
    ZipHandle* zip = zipWriterCreate("/dev/full", 0, ZipKindFileName, nullptr);
    ASSERT_NE(zip, nullptr);
    const std::string data = logText(10);
    EXPECT_EQ(zipWriterAddMemory(zip, "a.txt", data.data(), data.size()), ArchiveWriteError);
    EXPECT_EQ(zipWriterAddMemory(zip, "b.txt", data.data(), data.size()), ArchiveFailed);
    // The close gives the first cause again, ArchiveWriteError, and not the general ArchiveFailed
    // of the later add.
    EXPECT_EQ(zipHandleClose(zip), ArchiveWriteError);

    // Deflate output that does not fit a memory area.
    std::vector<std::uint8_t> small(200);
    zip = zipWriterCreate(small.data(), small.size(), ZipKindMemory, nullptr);
    const std::string big = logText(2000);
    // The 2000 lines still need more than 200 bytes after deflate, so the area overflows within
    // the entry. The folder add that follows fails only because the handle has already failed.
    EXPECT_EQ(zipWriterAddMemory(zip, "big.txt", big.data(), big.size()), ArchiveMemorySize);
    EXPECT_EQ(zipWriterAddFolder(zip, "x"), ArchiveFailed);
    zipHandleClose(zip);
}

TEST(ZipWriterErrors, WhatTheFormatCannotHoldIsRefused)
{
    kvtest::TempDir dir;
    ZipHandle* zip = zipWriterCreate(dir.file("many.zip").c_str(), 0, ZipKindFileName, nullptr);
    ASSERT_NE(zip, nullptr);
    // The zip format counts entries in 16 bits, so 65535 is the limit. The names run from d0 to
    // d65534. ASSERT stops at the first failure instead of reporting thousands.
    for (int i = 0; i < 0xFFFF; ++i)
        ASSERT_EQ(zipWriterAddFolder(zip, ("d" + std::to_string(i)).c_str()), ArchiveOk) << i;
    EXPECT_EQ(zipWriterAddFolder(zip, "one-too-many"), ArchiveBadArguments);
    // A stream announced at 4 GiB or more.
    int fds[2];
    // Nothing is ever written to this pipe and its write end stays open, so an add that tried to
    // read it would wait without end.
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(zipWriterAddHandle(zip, "huge", fds[0], 0x100000000ull), ArchiveBadArguments);
    ::close(fds[0]);
    ::close(fds[1]);
    // The refused adds leave the archive intact: it closes without error and still holds the 65535
    // folders.
    ASSERT_EQ(zipHandleClose(zip), ArchiveOk);
    const auto entries = parseZip(readBytes(dir.file("many.zip")));
    EXPECT_EQ(entries.size(), 0xFFFFu);
}

TEST(ZipWriterInterop, StreamSourcesOfKnownAndUnknownSize)
{
    kvtest::TempDir dir;
    const std::string zipPath = dir.file("s.zip");
    ZipHandle* zip = zipWriterCreate(zipPath.c_str(), 0, ZipKindFileName, nullptr);
    const std::string text = logText(300);
    for (const bool known : {true, false}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The thread feeds the pipe while the add reads from it. Closing the write end gives the
        // end of file, the only sign of the end when the size is unknown. It uses fds by
        // reference, so it is joined before the loop leaves their scope.
        std::thread feed([&] {
            ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size()));
            ::close(fds[1]);
        });
        EXPECT_EQ(zipWriterAddHandle(zip, known ? "known.txt" : "unknown.txt", fds[0],
                                     known ? text.size() : ZipSizeUnknown),
                  ArchiveOk);
        feed.join();
        ::close(fds[0]);
    }
    ASSERT_EQ(zipHandleClose(zip), ArchiveOk);
    std::string out;
    EXPECT_EQ(run("unzip -t " + quote(zipPath), &out), 0) << out;
    EXPECT_EQ(run("unzip -p " + quote(zipPath) + " unknown.txt", &out), 0);
    // unzip -t only proves that data and CRC agree. Comparing the text shows that a stream of
    // unknown size was also read to its end.
    EXPECT_EQ(out, text);
}

} // namespace
