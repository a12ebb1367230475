// Log files and records for the log viewer's tests: files built record by
// record with the log format's own encoders (for versions, corrupt records
// and cut files the writer never makes), and records in memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Internal/Reporting/BinaryLog.h"
#include "TestSupport.h"

namespace lvtest {

using kivora::LogLine;
namespace binlog = kivora::binlog;

// 2026-12-19 (a Saturday) 01:02:03.456, as every built record carries.
constexpr kivora::LogTime kTime{2026, 12, 6, 19, 1, 2, 3, 456};

struct RecordSpec {
    std::string message = "hello";
    std::int32_t developer = 0;
    std::int32_t level = 0;
    std::uint32_t processId = 1234;
    std::uint32_t threadId = 77;
    std::string sourceFile = "src/a.cpp";
    std::int32_t line = 42;
    std::string function = "ns::f";
};

class LogFileBuilder {
public:
    LogFileBuilder& header(std::uint64_t version = binlog::kFormatVersion)
    {
        unsigned char h[binlog::kHeaderSize];
        binlog::writeHeader(h);
        std::memcpy(h + binlog::kHeaderPatternSize, &version, 8);
        m_bytes.append(reinterpret_cast<const char*>(h), sizeof h);
        return *this;
    }
    // A record as the writer makes it (version 2).
    LogFileBuilder& record(const RecordSpec& r)
    {
        binlog::RecordFields f;
        f.time = kTime;
        f.processId = r.processId;
        f.threadId = r.threadId;
        f.developer = r.developer;
        f.level = r.level;
        f.sourceFile = r.sourceFile;
        f.line = r.line;
        f.function = r.function;
        f.message = r.message;
        unsigned char out[binlog::kMaxRecordSize];
        m_bytes.append(reinterpret_cast<const char*>(out), binlog::encodeRecord(out, f));
        return *this;
    }
    LogFileBuilder& record(const std::string& message, std::int32_t developer = 0, std::int32_t level = 0)
    {
        RecordSpec r;
        r.message = message;
        r.developer = developer;
        r.level = level;
        return record(r);
    }
    // A record of the old format (version 1): no thread id and no level.
    LogFileBuilder& oldRecord(const std::string& message, std::int32_t developer = 0)
    {
        word(pack(kTime.year, kTime.month, kTime.dayOfWeek, kTime.day));
        word(pack(kTime.hour, kTime.minute, kTime.second, kTime.milliseconds));
        word(1234);
        word(static_cast<std::uint64_t>(developer));
        text("src/old.cpp");
        word(7);
        text("old::f");
        return text(message);
    }
    LogFileBuilder& word(std::uint64_t value)
    {
        const std::uint64_t stored = binlog::encodeWord(value);
        m_bytes.append(reinterpret_cast<const char*>(&stored), 8);
        return *this;
    }
    LogFileBuilder& text(const std::string& s)
    {
        unsigned char out[8 + kivora::kLogTextSize + 8];
        m_bytes.append(reinterpret_cast<const char*>(out), binlog::encodeString(out, s));
        return *this;
    }
    LogFileBuilder& raw(const std::string& bytes)
    {
        m_bytes += bytes;
        return *this;
    }
    // Drops the last `n` bytes (a record cut by a crash of the writer).
    LogFileBuilder& cut(std::size_t n)
    {
        m_bytes.resize(m_bytes.size() > n ? m_bytes.size() - n : 0);
        return *this;
    }
    const std::string& bytes() const { return m_bytes; }
    std::string write(const kvtest::TempDir& dir, const std::string& name) const
    {
        const std::string path = dir.file(name);
        kvtest::writeFile(path, m_bytes);
        return path;
    }

private:
    static std::uint64_t pack(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
    {
        return std::uint64_t(a) | std::uint64_t(b) << 16 | std::uint64_t(c) << 32 | std::uint64_t(d) << 48;
    }
    std::string m_bytes;
};

// A record in memory, as the reader returns it.
inline LogLine makeLine(const RecordSpec& r)
{
    LogLine l;
    l.time = kTime;
    l.processId = r.processId;
    l.threadId = r.threadId;
    l.developer = r.developer;
    l.level = r.level;
    auto put = [](char* field, std::uint64_t& length, const std::string& text) {
        std::memcpy(field, text.data(), std::min(text.size(), kivora::kLogTextSize - 1));
        length = std::min(text.size(), kivora::kLogTextSize - 1) + 1;
    };
    put(l.sourceFile, l.sourceFileLength, r.sourceFile);
    l.line = r.line;
    put(l.function, l.functionLength, r.function);
    put(l.message, l.messageLength, r.message);
    return l;
}

// A header marker of `version` as the reader returns it.
inline LogLine makeMarker(std::uint32_t version)
{
    LogLine l;
    l.processId = std::uint64_t(version) << 32;
    return l;
}

}  // namespace lvtest
