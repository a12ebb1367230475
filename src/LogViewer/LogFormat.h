// How the log viewer turns one record of a binary log into a line of text:
// the fifteen switches of its "Columns" and "Fil&ter" menus and the line
// format they select.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Internal/Reporting/BinaryLog.h"

namespace kivora::logviewer {

// The switches, in the order of the menus.
enum LogSwitch : int {
    SW_LINE_NUMBER,
    SW_DATE,
    SW_TIME,
    SW_PROCESS_ID,
    SW_THREAD_ID,
    SW_SEVERITY,
    SW_MESSAGE,
    SW_FUNCTION_NAME,
    SW_FILE_NAME,
    SW_FILE_LINE_NUMBER,
    SW_PUBLIC_MESSAGES,
    SW_DEVELOPER_MESSAGES,
    SW_STATUS_MESSAGES,
    SW_WARNING_MESSAGES,
    SW_ERROR_MESSAGES,
    kSwitchCount
};

struct SwitchInfo {
    LogSwitch which;
    // The viewer's command number of the switch's menu item.
    int command;
    const char* menuText;
    bool defaultOn;
    // The status-bar prompt of the item, or null.
    const char* prompt;
    // A column (true) or a filter (false).
    bool column;
};

// Every switch with its command, menu text, default and prompt.
const std::array<SwitchInfo, kSwitchCount>& switchTable();
const SwitchInfo& switchInfo(LogSwitch which);

// The command that re-reads the open file.
constexpr int kRefreshCommand = 32782;

class LogSwitches {
public:
    // Every switch at its default.
    LogSwitches();
    bool isOn(LogSwitch which) const { return m_on[which]; }
    void set(LogSwitch which, bool on) { m_on[which] = on; }
    void toggle(LogSwitch which) { m_on[which] = !m_on[which]; }

private:
    std::array<bool, kSwitchCount> m_on{};
};

// A file-header marker: every field zero but the process id, whose upper 32
// bits hold the header's format version (zero for a version 0 header).
bool isHeaderMarker(const LogLine& line);

// The level name of the severity column ("STATUS", "WARN", "ERROR", else
// "UNKNWN").
const char* severityName(std::int64_t level);

// One record as a line of text ending in "\r\n", or an empty text when the
// record yields no line (a developer flag other than 0 and 1). `counter`
// is incremented first and its new value is the line number. `version` is
// the format version of the header in force for the record: below 2, every
// record counts as a status message. A filtered-out record keeps only its
// line number. Texts that are not UTF-8 are shown byte by byte as Latin-1.
std::string FormatLogLine(const LogLine& line, unsigned& counter, std::uint32_t version,
                          const LogSwitches& switches);

// `text` as valid UTF-8: valid sequences as they are, every other byte as
// the Latin-1 character of its value.
std::string toValidUtf8(const char* text, std::size_t length);

}  // namespace kivora::logviewer
