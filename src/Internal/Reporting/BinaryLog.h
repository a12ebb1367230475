// The binary log file (".kvl"): 64-bit words, each stored as the bitwise NOT
// of its byte-swapped value, written little-endian. A 40-byte header opens
// every run of records; records carry time, process, thread, developer flag,
// level, source file, line, function and message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kivora {

// Local time of a record: the eight 16-bit fields of a calendar time
// (year, month, day of week, day, hour, minute, second, millisecond).
struct LogTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t dayOfWeek = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

// Size of each text field of a read record; a stored text holds at most
// kLogTextSize - 1 bytes.
constexpr std::size_t kLogTextSize = 512;

// One item read from a binary log: a record, a version marker (all zero but
// the process id, whose upper 32 bits hold the header's version) or the
// final error line of a corrupt file. Length fields hold the text size with
// its zero byte.
struct LogLine {
    LogTime time;
    std::uint64_t processId = 0;
    std::uint64_t threadId = 0;
    std::int64_t developer = 0;
    std::int64_t level = 0;
    std::uint64_t sourceFileLength = 0;
    char sourceFile[kLogTextSize] = {};
    std::int64_t line = 0;
    std::uint64_t functionLength = 0;
    char function[kLogTextSize] = {};
    std::uint64_t messageLength = 0;
    char message[kLogTextSize] = {};

    bool isVersionMarker() const;
    std::uint32_t markerVersion() const { return static_cast<std::uint32_t>(processId >> 32); }
};

namespace binlog {

constexpr std::size_t kHeaderSize = 40;
constexpr std::size_t kHeaderPatternSize = 32;
constexpr std::uint64_t kFormatVersion = 2;
// Largest process id a record may carry; anything above marks corruption.
constexpr std::uint64_t kMaxProcessId = 0x100000000ull;
// Longest record of version 2: six words and three strings of at most
// kLogTextSize bytes each with their length words.
constexpr std::size_t kMaxRecordSize = 6 * 8 + 3 * (8 + kLogTextSize) + 8;
constexpr const char* kCorruptionMessage = "UNRECOVERABLE ERROR FOUND READING THE LOG FILE";

inline std::uint64_t encodeWord(std::uint64_t value) { return ~__builtin_bswap64(value); }
inline std::uint64_t decodeWord(std::uint64_t stored) { return __builtin_bswap64(~stored); }

// Writes the file header (pattern and format version) to `out`.
void writeHeader(unsigned char* out);
bool isHeaderPattern(const unsigned char* bytes);

struct RecordFields {
    LogTime time;
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    std::int32_t developer = 0;
    std::int32_t level = 0;
    std::string_view sourceFile;
    std::int32_t line = 0;
    std::string_view function;
    std::string_view message;
};

// Encodes one string at `out`: the length word and the text words. Text
// longer than kLogTextSize - 1 bytes is cut to that. Returns the bytes written.
std::size_t encodeString(unsigned char* out, std::string_view text);

// Encodes a version 2 record at `out` (room for kMaxRecordSize bytes);
// returns its size.
std::size_t encodeRecord(unsigned char* out, const RecordFields& fields);

}  // namespace binlog
}  // namespace kivora
