/*
 * Turns log records into the words of the binary log and reads whole log files back into arrays of
 * LogLine. On the way out encodeRecord passes numbers and strings through putWord; on the way back
 * LogFileReader undoes this with decodeWord, so encodeRecord and readRecord must keep the same
 * field order. Each header met in a file becomes an item of its own and sets the version by which
 * the records after it are read. Logger::readLogFile collects items until the data ends or proves
 * corrupt, then hands them to the caller, who gives them back through Logger::freeLogLines.
 */
#include "Internal/Reporting/BinaryLog.h"
#include "Internal/Reporting/Logger.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

namespace kivora {

// LogFileReader::next stores a version 2 header as processId 0x200000000: low half zero, high half
// 2. A record's nonzero 32-bit process id lands in the low half and fails the test, and so does a
// blank LogLine, whose id is 0.
bool LogLine::isVersionMarker() const
{
    return time.year == 0 && time.month == 0 && time.day == 0 && sourceFileLength == 0 &&
           functionLength == 0 && messageLength == 0 && sourceFile[0] == 0 && message[0] == 0 &&
           (processId & 0xFFFFFFFFull) == 0 && processId != 0;
}

namespace binlog {
namespace {

// The bytes end up as the complement of the value, highest byte first: on a little-endian machine
// 2 becomes FF FF FF FF FF FF FF FD. Copying with memcpy lets out have any alignment.
void putWord(unsigned char* out, std::uint64_t value)
{
    const std::uint64_t stored = encodeWord(value);
    std::memcpy(out, &stored, 8);
}

// The first argument takes the lowest 16 bits, which is where readRecord looks for it: 2024, 3, 2,
// 5 gives 0x00050002000307E8.
std::uint64_t packTime(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    return std::uint64_t(a) | std::uint64_t(b) << 16 | std::uint64_t(c) << 32 |
           std::uint64_t(d) << 48;
}

}  // namespace

// Needs room for kHeaderSize bytes at out: 32 of pattern and 8 of version.
void writeHeader(unsigned char* out)
{
    for (std::size_t i = 0; i < kHeaderPatternSize; i += 2) {
        out[i] = 0x00;
        out[i + 1] = 0xFF;
    }
    // The version does not go through putWord, so LogFileReader::next must take it without
    // decodeWord.
    const std::uint64_t version = kFormatVersion;  // plain little-endian
    std::memcpy(out + kHeaderPatternSize, &version, 8);
}

bool isHeaderPattern(const unsigned char* bytes)
{
    for (std::size_t i = 0; i < kHeaderPatternSize; i += 2) {
        if (bytes[i] != 0x00 || bytes[i + 1] != 0xFF) {
            return false;
        }
    }
    return true;
}

std::size_t encodeString(unsigned char* out, std::string_view text)
{
    // Text of 512 bytes or more is cut to 511, which leaves one byte of the reader's 512-byte
    // field for the zero.
    const std::size_t length = text.size() < kLogTextSize ? text.size() : kLogTextSize - 1;
    putWord(out, length);
    // Whole words of text, then the last one with the rest, the zero byte
    // and zero padding.
    const std::size_t full = length / 8;
    unsigned char* body = out + 8;
    for (std::size_t w = 0; w < full; ++w) {
        std::uint64_t value;
        std::memcpy(&value, text.data() + w * 8, 8);
        putWord(body + w * 8, value);
    }
    // This word is written even when no text is left for it, so a zero byte always follows the
    // text: 8 bytes of text give full = 1 and a second word that is all zero.
    std::uint64_t last = 0;
    std::memcpy(&last, text.data() + full * 8, length - full * 8);
    putWord(body + full * 8, last);
    // 5 bytes of text take 16 bytes in the file, the longest text of 511 takes 520.
    return 8 + (full + 1) * 8;
}

// Three empty strings give a record of 104 bytes, three strings of full length 1616, which is
// exactly kMaxRecordSize.
std::size_t encodeRecord(unsigned char* out, const RecordFields& f)
{
    unsigned char* p = out;
    putWord(p, packTime(f.time.year, f.time.month, f.time.dayOfWeek, f.time.day));
    putWord(p + 8, packTime(f.time.hour, f.time.minute, f.time.second, f.time.milliseconds));
    putWord(p + 16, f.processId);
    putWord(p + 24, f.threadId);
    // Widened with its sign, so that -1 is read back as -1 from the 64-bit word.
    putWord(p + 32, static_cast<std::uint64_t>(static_cast<std::int64_t>(f.developer)));
    putWord(p + 40, static_cast<std::uint64_t>(static_cast<std::int64_t>(f.level)));
    p += 48;
    p += encodeString(p, f.sourceFile);
    putWord(p, static_cast<std::uint64_t>(static_cast<std::int64_t>(f.line)));
    p += 8;
    p += encodeString(p, f.function);
    p += encodeString(p, f.message);
    return static_cast<std::size_t>(p - out);
}

}  // namespace binlog

namespace {

// Reads one log file item by item. Every read reports the end of the file,
// so the item that runs into it can be dropped.
class LogFileReader {
public:
    explicit LogFileReader(std::FILE* file) : m_file(file) {}

    enum class Result { Item, End, Corrupt };

    // Reads a header or a record. The caller passes the same version variable to every call: a
    // header sets it, and the records that follow depend on it.
    Result next(LogLine& line, std::uint64_t& version)
    {
        // Kept because the 32 bytes read next may prove to be the start of a record.
        const long start = std::ftell(m_file);
        unsigned char pattern[binlog::kHeaderPatternSize];
        const std::size_t got = std::fread(pattern, 1, sizeof pattern, m_file);
        if (got == 0) {
            return Result::End;
        }
        // A record cannot be mistaken for a header in practice: decoded as a date, the pattern
        // would mean the year 65280.
        if (got == sizeof pattern && binlog::isHeaderPattern(pattern)) {
            std::uint64_t plain;
            if (std::fread(&plain, 1, 8, m_file) != 8) {
                return Result::End;
            }
            version = plain;
            line.processId = plain << 32;
            return Result::Item;
        }
        // Going back also clears the end-of-file state left by a short read. A tail of fewer than
        // 32 bytes then runs out of data in readRecord and ends the file.
        if (std::fseek(m_file, start, SEEK_SET) != 0) {
            return Result::End;
        }
        return readRecord(line, version);
    }

private:
    bool word(std::uint64_t& value)
    {
        std::uint64_t stored;
        if (std::fread(&stored, 1, 8, m_file) != 8) {
            return false;
        }
        value = binlog::decodeWord(stored);
        return true;
    }

    // Reads a string into `text`; a length that does not fit the field is
    // corruption.
    Result string(char* text, std::uint64_t& length)
    {
        std::uint64_t stored;
        if (!word(stored)) {
            return Result::End;
        }
        if (stored >= kLogTextSize) {
            return Result::Corrupt;
        }
        // Counts the zero byte in, to match encodeString: 5 bytes need 1 word, 8 need 2. The
        // largest accepted length, 511, needs 64 words, which just fills body.
        const std::size_t words = (stored + 1 + 7) / 8;
        unsigned char body[kLogTextSize];
        for (std::size_t w = 0; w < words; ++w) {
            std::uint64_t value;
            if (!word(value)) {
                return Result::End;
            }
            std::memcpy(body + w * 8, &value, 8);
        }
        std::memcpy(text, body, stored);
        text[stored] = 0;
        length = stored + 1;
        return Result::Item;
    }

    Result readRecord(LogLine& line, std::uint64_t version)
    {
        std::uint64_t date, clock, value;
        if (!word(date) || !word(clock) || !word(line.processId)) {
            return Result::End;
        }
        line.time = LogTime{std::uint16_t(date), std::uint16_t(date >> 16),
                            std::uint16_t(date >> 32), std::uint16_t(date >> 48),
                            std::uint16_t(clock), std::uint16_t(clock >> 16),
                            std::uint16_t(clock >> 32), std::uint16_t(clock >> 48)};
        if (line.processId > binlog::kMaxProcessId) {
            return Result::Corrupt;
        }
        // Records before version 2 have no thread id and no level; both fields then keep the zero
        // of a new LogLine.
        if (version >= 2) {
            if (!word(line.threadId)) {
                return Result::End;
            }
        }
        if (!word(value)) {
            return Result::End;
        }
        line.developer = static_cast<std::int64_t>(value);
        if (version >= 2) {
            if (!word(value)) {
                return Result::End;
            }
            line.level = static_cast<std::int64_t>(value);
        }
        if (Result r = string(line.sourceFile, line.sourceFileLength); r != Result::Item) {
            return r;
        }
        if (!word(value)) {
            return Result::End;
        }
        line.line = static_cast<std::int64_t>(value);
        if (Result r = string(line.function, line.functionLength); r != Result::Item) {
            return r;
        }
        return string(line.message, line.messageLength);
    }

    std::FILE* m_file;
};

// Carries the time of reading, since the damaged record supplies none that could be used.
LogLine* corruptionLine()
{
    auto* line = new LogLine();
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    line->time = LogTime{std::uint16_t(tm.tm_year + 1900), std::uint16_t(tm.tm_mon + 1),
                         std::uint16_t(tm.tm_wday),        std::uint16_t(tm.tm_mday),
                         std::uint16_t(tm.tm_hour),        std::uint16_t(tm.tm_min),
                         std::uint16_t(tm.tm_sec),         std::uint16_t(tv.tv_usec / 1000)};
    line->level = LOG_ERROR;
    std::strcpy(line->message, binlog::kCorruptionMessage);
    line->messageLength = std::strlen(binlog::kCorruptionMessage);
    return line;
}

}  // namespace

bool Logger::readLogFile(const char* path, LogLine*** lines, int* count)
{
    // The outputs are cleared before any check, so the caller finds null and 0 after every
    // failure.
    if (lines) {
        *lines = nullptr;
    }
    if (count) {
        *count = 0;
    }
    if (!path || !*path || !lines || !count) {
        return false;
    }
    struct stat st{};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        return false;
    }
    unsigned char header[binlog::kHeaderSize];
    if (std::fread(header, 1, sizeof header, file) != sizeof header ||
        !binlog::isHeaderPattern(header)) {
        std::fclose(file);
        return false;
    }
    // The header is read a second time by the loop, where it becomes the first item and sets
    // version.
    std::rewind(file);

    std::vector<LogLine*> items;
    bool ok = true;
    try {
        LogFileReader reader(file);
        std::uint64_t version = 0;
        for (;;) {
            auto* line = new LogLine();
            const auto result = reader.next(*line, version);
            // Also reached when the last record is incomplete: that record is dropped, the ones
            // before it are kept and the call still succeeds.
            if (result == LogFileReader::Result::End) {
                delete line;
                break;
            }
            // Records vary in length, so the start of the next one is unknown after damage.
            // Reading stops here with one error line at the end, and the call returns true.
            if (result == LogFileReader::Result::Corrupt) {
                delete line;
                items.push_back(nullptr);  // room first, so the error line cannot leak
                items.back() = corruptionLine();
                break;
            }
            try {
                items.push_back(line);
            } catch (...) {
                delete line;
                throw;
            }
        }
    } catch (...) {
        // Out of memory: nothing half-read is handed out.
        for (LogLine* line : items) {
            delete line;
        }
        items.clear();
        ok = false;
    }
    std::fclose(file);
    if (!ok) {
        return false;
    }
    // A failed allocation gives null here instead of throwing, because the lines are now outside
    // the try block and must be freed by hand.
    auto** array = new (std::nothrow) LogLine*[items.empty() ? 1 : items.size()];
    if (!array) {
        for (LogLine* line : items) {
            delete line;
        }
        return false;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        array[i] = items[i];
    }
    *lines = array;
    *count = static_cast<int>(items.size());
    return true;
}

// The count must be the one readLogFile gave. Clearing the caller's pointer makes a second call
// return false instead of freeing twice.
bool Logger::freeLogLines(LogLine*** lines, int count)
{
    if (!lines || !*lines) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        delete (*lines)[i];
    }
    delete[] * lines;
    *lines = nullptr;
    return true;
}

}  // namespace kivora
