// The log viewer's document without a window: the records of one open log
// file, read through the logger's reader, the switches that choose columns
// and messages, the text the document's first window shows, refresh of a
// growing file and saving that text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Internal/Reporting/BinaryLog.h"
#include "LogViewer/LogFormat.h"

namespace kivora::logviewer {

// The most characters the view holds; the oldest records are left out
// first when a file's text would be longer.
constexpr std::size_t kTextLimit = 0xB00000;

// The records of one read, owned: freed through the logger's reader.
class LogRecords {
public:
    LogRecords() = default;
    ~LogRecords();
    LogRecords(const LogRecords&) = delete;
    LogRecords& operator=(const LogRecords&) = delete;

    // Frees what was read, then reads `path`. False when the reader fails
    // (then nothing is held).
    bool load(const std::string& path);
    void clear();

    int count() const { return m_count; }
    bool empty() const { return m_count == 0; }
    const LogLine& operator[](int i) const { return *m_lines[i]; }
    // The format version in force for each record: that of the nearest
    // header marker before it (0 when there is none).
    const std::vector<std::uint32_t>& versions() const { return m_versions; }

private:
    LogLine** m_lines = nullptr;
    int m_count = 0;
    std::vector<std::uint32_t> m_versions;
};

// The text of the records as the view shows it, at most `limit` characters
// (bytes of UTF-8). The newest records that fit are taken, each line
// numbered by its record's index in the file from 0; where the numbered
// lines still run over, the text loses its oldest characters up to the
// line break that follows, so that it starts with an empty line.
std::string buildShownText(const LogRecords& records, const LogSwitches& switches, std::size_t limit);

// Why `path` cannot be shown as a log: the system's error text when it
// cannot be opened, else that it is no log file.
std::string unreadableReason(const std::string& path);

// Writes `text` to `path` through a temporary file in the same folder that
// is renamed over it, so that the file holds the whole text or stays as it
// was. False with the reason in `error`.
bool writeTextFile(const std::string& path, const std::string& text, std::string& error);

// The position of `what` in `text` searching down from `from` or up from
// before `from`, or -1. Without `matchCase` letters compare without regard
// to case; with `wholeWord` a match must not touch a letter, digit or
// underscore on either side.
long findInText(const std::wstring& text, const std::wstring& what, long from, bool down, bool matchCase,
                bool wholeWord);

class LogDocumentModel {
public:
    explicit LogDocumentModel(std::size_t textLimit = kTextLimit) : m_limit(textLimit) {}

    // Remembers the path, empties the shown text, drops the records and
    // reads the file. False when it cannot be read or yields no record.
    bool open(const std::string& path);
    // Drops the records and reads the same path again. False when it
    // cannot be read or yields no record; the shown text then stays.
    bool refresh();
    // Flips one switch and builds the text again from the records held.
    void toggle(LogSwitch which);
    bool isOn(LogSwitch which) const { return m_switches.isOn(which); }
    const LogSwitches& switches() const { return m_switches; }

    const std::string& path() const { return m_path; }
    const LogRecords& records() const { return m_records; }
    // The text the first window shows; its revision changes with every
    // change of the text.
    const std::string& text() const { return m_text; }
    unsigned revision() const { return m_revision; }
    std::size_t textLimit() const { return m_limit; }

    // Writes the shown text, unchanged, to `path`.
    bool saveText(const std::string& path, std::string& error) const
    {
        return writeTextFile(path, m_text, error);
    }

private:
    // Builds the text from the records; with no records leaves it alone.
    void fill();
    void setText(std::string text);

    std::size_t m_limit;
    std::string m_path;
    LogRecords m_records;
    LogSwitches m_switches;
    std::string m_text;
    unsigned m_revision = 0;
};

}  // namespace kivora::logviewer
