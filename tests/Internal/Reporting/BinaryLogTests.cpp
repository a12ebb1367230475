/*
 * Checks the binary log format from both ends: the exact bytes the encoder makes, and the lines
 * the reader returns for files put together by hand. The builder follows the layout without
 * calling the encoder, so that a mistake shared by writer and reader cannot hide itself. Its calls
 * chain in file order, a header and then records, and write() stores the result in a temporary
 * folder for the reader. The reader cases include appended runs, files cut short, damaged values
 * and the older version 1 layout.
 */
#include "Internal/Reporting/BinaryLog.h"
#include "Internal/Reporting/Logger.h"
#include "LogReading.h"
#include "TestSupport.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using kivora::Logger;
namespace binlog = kivora::binlog;

namespace {

using Bytes = std::vector<unsigned char>;

// Turns pairs of hex digits into bytes. Spaces may stand between pairs but not inside one, because
// each step takes two characters: "FF FC" gives two bytes.
Bytes hex(const char* text)
{
    Bytes out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// Builds log files byte by byte, independently of the writer: each word is
// stored big-endian with every byte inverted.
struct FileBuilder {
    Bytes bytes;
    // Sixteen pairs of 00 FF and then the version, 40 bytes in all. The version is stored with its
    // low byte first and is not inverted, unlike the words of a record: 2 becomes 02 and seven
    // zero bytes.
    FileBuilder& header(std::uint64_t version = 2)
    {
        for (int i = 0; i < 16; ++i) {
            bytes.push_back(0x00);
            bytes.push_back(0xFF);
        }
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(static_cast<unsigned char>(version >> (8 * i)));
        }
        return *this;
    }
    // Goes from the highest byte down and inverts each: 3 becomes seven bytes FF and then FC.
    FileBuilder& word(std::uint64_t v)
    {
        for (int i = 7; i >= 0; --i) {
            bytes.push_back(static_cast<unsigned char>(~(v >> (8 * i))));
        }
        return *this;
    }
    // Takes the stored length apart from the text, so that a test can write a length that does not
    // match.
    FileBuilder& text(const std::string& s, std::uint64_t storedLength)
    {
        word(storedLength);
        std::string padded = s;
        // One byte for the closing zero, then rounded up to whole words: 7 characters take 8
        // bytes, 8 take 16, and an empty text still takes 8.
        padded.resize((s.size() + 1 + 7) / 8 * 8, '\0');
        for (std::size_t w = 0; w < padded.size(); w += 8) {
            // The characters of each word go out in reverse, as for a little-endian number written
            // high byte first. "abc" gives five bytes FF and then 9C 9D 9E, the inverses of c, b
            // and a.
            for (int i = 7; i >= 0; --i) {
                bytes.push_back(static_cast<unsigned char>(~padded[w + i]));
            }
        }
        return *this;
    }
    FileBuilder& text(const std::string& s) { return text(s, s.size()); }
    // Version 1 records have neither the thread word nor the level word. Everything else is the
    // same in both versions, and the order of the words is the format itself.
    FileBuilder& record(std::uint64_t pid, const std::string& message, int version = 2)
    {
        // 2026-12-19 (Saturday) 01:02:03.456
        word(2026 | 12ull << 16 | 6ull << 32 | 19ull << 48);
        // Four 16-bit fields to a word, the first in the lowest bits: hour, minute, second,
        // milliseconds. The word before holds year, month, day of the week and day in the same
        // way, with Saturday as 6.
        word(1 | 2ull << 16 | 3ull << 32 | 456ull << 48);
        word(pid);
        if (version >= 2) {
            word(77);  // thread
        }
        word(1);  // developer
        if (version >= 2) {
            word(2);  // level
        }
        text("src.cpp");
        // Widened with its sign to 64 bits, so the reader must get -5 back and not a large
        // positive number.
        word(static_cast<std::uint64_t>(-5));  // line
        text("ns::f");
        text(message);
        return *this;
    }
    std::string write(const kvtest::TempDir& dir, const char* name) const
    {
        const std::string path = dir.file(name);
        kvtest::writeFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
};

Bytes encodeString(const std::string& s)
{
    unsigned char out[binlog::kMaxRecordSize];
    const std::size_t n = binlog::encodeString(out, s);
    return Bytes(out, out + n);
}

}  // namespace

TEST(BinaryLogFormat, GoldenBytes)
{
    const std::uint64_t stored = binlog::encodeWord(3);
    Bytes word(8);
    // Compares the bytes as they lie in memory, since their order is the point of the check and
    // the numeric value would depend on the machine.
    std::memcpy(word.data(), &stored, 8);
    EXPECT_EQ(word, hex("FF FF FF FF FF FF FF FC"));
    EXPECT_EQ(binlog::decodeWord(stored), 3u);

    EXPECT_EQ(encodeString("abc"), hex("FFFFFFFFFFFFFFFC FFFFFFFFFF9C9D9E"));
    // Seven characters and the zero byte fill one word; eight need two.
    EXPECT_EQ(encodeString("abcdefg"), hex("FFFFFFFFFFFFFFF8 FF98999A9B9C9D9E"));
    EXPECT_EQ(encodeString("abcdefgh"),
              hex("FFFFFFFFFFFFFFF7 979899 9A9B9C9D9E FFFFFFFFFFFFFFFF"));
    // One word for the length 0 and one for the closing zero byte, all inverted to FF.
    EXPECT_EQ(encodeString(""), hex("FFFFFFFFFFFFFFFF FFFFFFFFFFFFFFFF"));

    unsigned char header[binlog::kHeaderSize];
    binlog::writeHeader(header);
    EXPECT_EQ(Bytes(header, header + 40),
              hex("00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF00FF"
                  "0200000000000000"));
}

TEST(BinaryLogFormat, RecordMatchesAnIndependentEncoding)
{
    binlog::RecordFields f;
    f.time = {2026, 12, 6, 19, 1, 2, 3, 456};
    f.processId = 4242;
    f.threadId = 77;
    f.developer = 1;
    f.level = 2;
    f.sourceFile = "src.cpp";
    f.line = -5;
    f.function = "ns::f";
    f.message = "hello";
    unsigned char out[binlog::kMaxRecordSize];
    const std::size_t n = binlog::encodeRecord(out, f);
    FileBuilder expected;
    expected.record(4242, "hello");
    EXPECT_EQ(Bytes(out, out + n), expected.bytes);
}

TEST(BinaryLogReader, RecordsAndVersionMarkersInFileOrder)
{
    kvtest::TempDir dir;
    FileBuilder b;
    // A header in the middle of the file is what a second run leaves when it appends. It must come
    // back as a line in its place, which makes five lines from two headers and three records.
    b.header().record(10, "one").record(0x100000000ull, "two").header().record(11, "three");
    const auto log = kvtest::readLog(b.write(dir, "a.kvl"));
    ASSERT_TRUE(log.ok);
    ASSERT_EQ(log.lines.size(), 5u);
    EXPECT_TRUE(log.lines[0].isVersionMarker());
    // A marker line carries the version in the upper half of processId, so version 2 reads as 2
    // shifted up by 32 bits.
    EXPECT_EQ(log.lines[0].processId, 2ull << 32);
    const auto& one = log.lines[1];
    EXPECT_EQ(one.time.year, 2026);
    EXPECT_EQ(one.time.month, 12);
    EXPECT_EQ(one.time.dayOfWeek, 6);
    EXPECT_EQ(one.time.day, 19);
    EXPECT_EQ(one.time.hour, 1);
    EXPECT_EQ(one.time.minute, 2);
    EXPECT_EQ(one.time.second, 3);
    EXPECT_EQ(one.time.milliseconds, 456);
    EXPECT_EQ(one.processId, 10u);
    EXPECT_EQ(one.threadId, 77u);
    EXPECT_EQ(one.developer, 1);
    EXPECT_EQ(one.level, 2);
    EXPECT_STREQ(one.sourceFile, "src.cpp");
    // The lengths returned count the closing zero: 8 for the seven characters of "src.cpp",
    // although the file stores 7.
    EXPECT_EQ(one.sourceFileLength, 8u);
    EXPECT_EQ(one.line, -5);
    EXPECT_STREQ(one.function, "ns::f");
    EXPECT_EQ(one.functionLength, 6u);
    EXPECT_STREQ(one.message, "one");
    EXPECT_EQ(one.messageLength, 4u);
    EXPECT_STREQ(log.lines[2].message, "two");  // the largest accepted process id
    EXPECT_TRUE(log.lines[3].isVersionMarker());
    EXPECT_STREQ(log.lines[4].message, "three");
}

TEST(BinaryLogReader, EdgeFiles)
{
    kvtest::TempDir dir;
    struct Case {
        const char* name;
        FileBuilder file;
        bool ok;
        std::vector<std::string> messages;  // "#" = version marker, "!" = error line
    };
    // Ends after three words of the second record, the two for the time and the process id. An
    // unfinished record is dropped without an error line.
    FileBuilder cutAfterPid;
    cutAfterPid.header().record(10, "kept");
    cutAfterPid.word(2026).word(1).word(12);
    FileBuilder cutInText;
    cutInText.header().record(10, "kept").record(10, "this one is cut");
    // Three bytes fewer leave the last word of the message incomplete, and the whole record goes
    // with it.
    cutInText.bytes.resize(cutInText.bytes.size() - 3);
    FileBuilder badPid;
    // One above the largest process id accepted. The reader adds an error line and stops, so
    // "never" must not appear.
    badPid.header().record(10, "kept").record(0x100000001ull, "bad").record(10, "never");
    FileBuilder longLength;
    longLength.header().record(10, "kept");
    // The six words before the text are a valid start of a record, so the length 512 is the first
    // thing wrong with it.
    longLength.word(0).word(0).word(10).word(1).word(0).word(0).text("x", 512);
    FileBuilder hugeLength;
    // Adding 1 for the closing zero to this length wraps to 0, so it must be refused before any
    // such sum is trusted.
    hugeLength.header().word(0).word(0).word(10).word(1).word(0).word(0).text("x", ~0ull);
    FileBuilder v1;
    v1.header(1).record(10, "old", 1);
    FileBuilder noHeader;
    noHeader.record(10, "x");
    FileBuilder patternOnly;
    patternOnly.header();
    patternOnly.bytes.resize(32);
    FileBuilder trailingHeader;
    trailingHeader.header().record(10, "a").header();

    // ok is false only where the file does not begin with a complete header. Damage further on
    // leaves it true and keeps the lines read before it.
    const Case cases[] = {
        {"header-only", FileBuilder().header(), true, {"#"}},
        {"cut-after-pid", cutAfterPid, true, {"#", "kept"}},
        {"cut-in-text", cutInText, true, {"#", "kept"}},
        {"bad-pid", badPid, true, {"#", "kept", "!"}},
        {"length-512", longLength, true, {"#", "kept", "!"}},
        {"huge-length", hugeLength, true, {"#", "!"}},
        {"version-1", v1, true, {"#", "old"}},
        {"trailing-header", trailingHeader, true, {"#", "a", "#"}},
        {"no-header", noHeader, false, {}},
        {"pattern-without-version", patternOnly, false, {}},
        {"empty", FileBuilder(), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto log = kvtest::readLog(c.file.write(dir, c.name));
        EXPECT_EQ(log.ok, c.ok);
        ASSERT_EQ(log.lines.size(), c.messages.size());
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            const auto& line = log.lines[i];
            if (c.messages[i] == "#") {
                EXPECT_TRUE(line.isVersionMarker());
            } else if (c.messages[i] == "!") {
                EXPECT_STREQ(line.message, "UNRECOVERABLE ERROR FOUND READING THE LOG FILE");
                EXPECT_EQ(line.messageLength, std::strlen(line.message));
                EXPECT_EQ(line.level, 2);
                EXPECT_EQ(line.developer, 0);
                EXPECT_EQ(line.processId, 0u);
                // A lower bound is all that can be checked, as the time is not the record's: the
                // two bad length cases store 0 for it.
                EXPECT_GE(line.time.year, 2024);
            } else {
                EXPECT_STREQ(line.message, c.messages[i].c_str());
            }
        }
    }
    // Reads the file the loop above left in dir. The thread and level that version 1 lacks come
    // back as 0.
    const auto v1log = kvtest::readLog(dir.file("version-1"));
    ASSERT_EQ(v1log.lines.size(), 2u);
    EXPECT_EQ(v1log.lines[0].markerVersion(), 1u);
    EXPECT_EQ(v1log.lines[1].threadId, 0u);
    EXPECT_EQ(v1log.lines[1].level, 0);
    EXPECT_EQ(v1log.lines[1].developer, 1);
}

TEST(BinaryLogReader, MissingFilesAndFreeing)
{
    // Neither null nor a real array, and with a count of 5, so that a failing call can be seen to
    // reset both. The pointer must never be followed.
    kivora::LogLine** lines = reinterpret_cast<kivora::LogLine**>(1);
    int count = 5;
    EXPECT_FALSE(Logger::readLogFile(nullptr, &lines, &count));
    EXPECT_EQ(lines, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(Logger::readLogFile("", &lines, &count));
    EXPECT_FALSE(Logger::readLogFile("/nonexistent/x.kvl", &lines, &count));
    kvtest::TempDir dir;
    EXPECT_FALSE(Logger::readLogFile(dir.path().c_str(), &lines, &count));
    // After a failed read there is nothing to free, and the result says so.
    EXPECT_FALSE(Logger::freeLogLines(&lines, 0));

    const std::string path = FileBuilder().header().record(1, "x").write(dir, "f.kvl");
    ASSERT_TRUE(Logger::readLogFile(path.c_str(), &lines, &count));
    // The version marker counts as a line beside the one record.
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(Logger::freeLogLines(&lines, count));
    EXPECT_EQ(lines, nullptr);
}
