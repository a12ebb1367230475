// Gzip file wrapper: gzip files, plain tar files, and what it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ArchiveTestSupport.h"
#include "KvServerBase/Archive/GZip.h"
#include "TestSupport.h"

namespace {

using archivetest::quote;
using archivetest::run;

TEST(GZipFile, OpensGzipAndPlainTarOnly)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("a.txt"), std::string(5000, 'a'));
    ASSERT_EQ(run("tar -C " + quote(dir.path()) + " -cf " + quote(dir.file("a.tar")) + " a.txt"), 0);
    ASSERT_EQ(run("gzip -k " + quote(dir.file("a.txt"))), 0);

    zlib::CGZip tar;
    ASSERT_TRUE(tar.openForReading(dir.file("a.tar")));
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(tar.readWhole(data));
    // A plain tar passes through unchanged, byte for byte; the wrapper expands only what is
    // compressed.
    EXPECT_EQ(data, archivetest::readBytes(dir.file("a.tar")));
    EXPECT_TRUE(tar.atEnd());
    // An object opened for reading refuses writes without disturbing its state; the close below
    // still succeeds.
    EXPECT_FALSE(tar.write("x", 1));
    EXPECT_FALSE(tar.openForReading(dir.file("a.tar"))); // already open
    EXPECT_TRUE(tar.close());
    // Only the first close succeeds. A closed object reports the end of data, so a loop that reads
    // until the end stops at once.
    EXPECT_FALSE(tar.close());
    EXPECT_TRUE(tar.atEnd());

    zlib::CGZip gz;
    ASSERT_TRUE(gz.openForReading(dir.file("a.txt.gz")));
    std::string text;
    ASSERT_TRUE(gz.readWholeText(text));
    EXPECT_EQ(text, std::string(5000, 'a'));

    zlib::CGZip plain;
    // Text that is neither gzip nor tar is refused, and the object must be back in its closed
    // state afterwards.
    EXPECT_FALSE(plain.openForReading(dir.file("a.txt")));
    EXPECT_FALSE(plain.isOpen());
    EXPECT_EQ(plain.mode(), zlib::CZipper::Closed);

    // A read-only file does not open; an empty one opens with no content.
    ASSERT_EQ(::chmod(dir.file("a.txt.gz").c_str(), 0444), 0);
    zlib::CGZip readOnly;
    // Root may open the file despite its mode, so the refusal can be checked only for other users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(readOnly.openForReading(dir.file("a.txt.gz")));
    }
    kvtest::writeFile(dir.file("empty.gz"), "");
    zlib::CGZip empty;
    ASSERT_TRUE(empty.openForReading(dir.file("empty.gz")));
    // Opening succeeds but there is nothing to read, which readWhole reports as false. Callers
    // cannot take a successful open as a sign of content.
    EXPECT_FALSE(empty.readWhole(data));
}

TEST(GZipFile, WritesWhatZlibReadsBack)
{
    kvtest::TempDir dir;
    zlib::CGZip out;
    // The level is set before the file is opened, and applying the parameters on the open file
    // returns 0.
    out.setLevel(9);
    ASSERT_TRUE(out.openForWriting(dir.file("w.gz")));
    EXPECT_EQ(out.applyParameters(), 0);
    EXPECT_TRUE(out.writeText("hello "));
    // A flush between two writes must not end the stream: the pieces have to come back as one
    // text, "hello world".
    EXPECT_TRUE(out.flush(2));
    EXPECT_TRUE(out.write("world", 5));
    EXPECT_FALSE(out.atEnd());
    // Reading from an object opened for writing yields 0 bytes, and the null buffer is not an
    // issue with a length of zero.
    EXPECT_EQ(out.read(nullptr, 0), 0);
    // The close has to come before gzip reads the file, because it writes the remaining data and
    // the trailer that gzip checks.
    EXPECT_TRUE(out.close());
    std::string text;
    ASSERT_EQ(run("gzip -dc " + quote(dir.file("w.gz")), &text), 0);
    EXPECT_EQ(text, "hello world");
}

} // namespace
