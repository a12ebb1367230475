/*
 * Turns one binary log record into a line of text, guided by a table of switches and a set of
 * on/off states that starts from the table's defaults. FormatLogLine first settles whether the
 * record gives a full line, a bare one or none, then appends the columns that are on. Text fields
 * pass through a UTF-8 check on the way. The caller carries the line counter from call to call and
 * supplies the header version that decides how levels are filtered.
 */
#include "LogViewer/LogFormat.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace kivora::logviewer {

namespace {

// Entries must stay in the order of the LogSwitch values, because switchInfo uses the value as an
// index.
const std::array<SwitchInfo, kSwitchCount> kSwitches = {{
    {SW_LINE_NUMBER, 32771, "Line Number", false, nullptr, true},
    {SW_DATE, 32772, "Date", true, nullptr, true},
    {SW_TIME, 32773, "Time", true, nullptr, true},
    {SW_PROCESS_ID, 32774, "Process ID", false, nullptr, true},
    {SW_THREAD_ID, 32780, "Thread ID", false, nullptr, true},
    {SW_SEVERITY, 32799, "Severity", false, nullptr, true},
    {SW_MESSAGE, 32775, "Message", true, nullptr, true},
    {SW_FUNCTION_NAME, 32776, "Function Name", true, nullptr, true},
    {SW_FILE_NAME, 32777, "File Name", false, nullptr, true},
    {SW_FILE_LINE_NUMBER, 32779, "File Line Number", true, nullptr, true},
    {SW_PUBLIC_MESSAGES, 32786, "&Public Messages", true, nullptr, false},
    {SW_DEVELOPER_MESSAGES, 32785, "&Developer Messages", true, "Filter messages by log level: Developer",
     false},
    {SW_STATUS_MESSAGES, 32787, "&Status Messages", true, "Filter messages by log level: Status", false},
    {SW_WARNING_MESSAGES, 32788, "&Warning Messages", true, "Filter messages by log level: Warning", false},
    {SW_ERROR_MESSAGES, 32790, "&Error Messages", true, nullptr, false},
}};

// A text field up to its first zero byte, at most the field's size.
std::string fieldText(const char* text)
{
    return toValidUtf8(text, strnlen(text, kLogTextSize));
}

// Output beyond 63 characters is cut, so only numbers and severity names go through here; the
// record's texts are appended directly.
void appendf(std::string& out, const char* format, auto... args)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n > 0)
        out.append(buffer, static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n)
                                                                       : sizeof buffer - 1);
}

// The length of the UTF-8 sequence at `p` (at most `left` bytes), 0 when
// it is not a valid one (overlong forms, surrogates and values past
// U+10FFFF included).
std::size_t utf8SequenceLength(const unsigned char* p, std::size_t left)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    std::size_t n;
    std::uint32_t value;
    // A lead byte of C0 or C1 could only start an overlong form, so two-byte sequences begin at
    // C2.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        value = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the field is invalid, and no byte past the end is read.
    if (left < n)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 2, then 130, then 8364, which is
        // U+20AC.
        value = value << 6 | (p[i] & 0x3F);
    }
    // These checks need the whole value: ED A0 80 has a valid shape but gives the surrogate D800,
    // and F4 90 80 80 gives 110000, past the last code point.
    if ((n == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (n == 4 && (value < 0x10000 || value > 0x10FFFF)))
        return 0;
    return n;
}

}  // namespace

const std::array<SwitchInfo, kSwitchCount>& switchTable()
{
    return kSwitches;
}

const SwitchInfo& switchInfo(LogSwitch which)
{
    return kSwitches[which];
}

LogSwitches::LogSwitches()
{
    for (const SwitchInfo& s : kSwitches)
        m_on[s.which] = s.defaultOn;
}

bool isHeaderMarker(const LogLine& l)
{
    // Only the lower half of the process id must be zero, since the upper half carries the
    // version. The text fields are judged by their length and first byte.
    const LogTime& t = l.time;
    return t.year == 0 && t.month == 0 && t.dayOfWeek == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 &&
           t.second == 0 && t.milliseconds == 0 && (l.processId & 0xFFFFFFFFull) == 0 && l.threadId == 0 &&
           l.developer == 0 && l.level == 0 && l.sourceFileLength == 0 && l.sourceFile[0] == 0 &&
           l.line == 0 && l.functionLength == 0 && l.function[0] == 0 && l.messageLength == 0 &&
           l.message[0] == 0;
}

const char* severityName(std::int64_t level)
{
    switch (level) {
    case 0:
        return "STATUS";
    case 1:
        return "WARN";
    case 2:
        return "ERROR";
    default:
        return "UNKNWN";
    }
}

// The view converts the text with wxString::FromUTF8, which yields an empty string for invalid
// input, so one stray byte could otherwise blank the whole window.
std::string toValidUtf8(const char* text, std::size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length;) {
        const std::size_t n = utf8SequenceLength(p + i, length - i);
        if (n > 0) {
            out.append(text + i, n);
            i += n;
            continue;
        }
        // Bytes below 0x80 were accepted above, so two bytes are enough here: E9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (p[i] >> 6));
        out += static_cast<char>(0x80 | (p[i] & 0x3F));
        ++i;
    }
    return out;
}

std::string FormatLogLine(const LogLine& line, unsigned& counter, std::uint32_t version,
                          const LogSwitches& sw)
{
    // Counting comes before any return, so a record without a line still uses up its number and
    // later numbers stay equal to the record indexes.
    ++counter;
    std::string out;
    if (sw.isOn(SW_LINE_NUMBER))
        appendf(out, "%05u ", counter);
    // A marker skips the filters and columns, which would otherwise print a date of zeros.
    if (isHeaderMarker(line))
        return out + "\r\n";
    if (line.developer != 0 && line.developer != 1)
        return {};

    const bool audienceShown = sw.isOn(line.developer == 0 ? SW_PUBLIC_MESSAGES : SW_DEVELOPER_MESSAGES);
    // Unknown levels fall under the status switch too: in version 2, level 3 is filtered as status
    // although its severity column reads UNKNWN. Below version 2, level 2 is also filtered as
    // status but reads ERROR.
    LogSwitch levelSwitch = SW_STATUS_MESSAGES;
    if (version >= 2 && line.level == 1)
        levelSwitch = SW_WARNING_MESSAGES;
    else if (version >= 2 && line.level == 2)
        levelSwitch = SW_ERROR_MESSAGES;
    // Audience and level must both be on.
    if (!audienceShown || !sw.isOn(levelSwitch))
        return out + "\r\n";

    const LogTime& t = line.time;
    if (sw.isOn(SW_DATE))
        appendf(out, "%04d-%02d-%02d ", t.year, t.month, t.day);
    if (sw.isOn(SW_TIME))
        appendf(out, "%02d:%02d:%02d.%03d ", t.hour, t.minute, t.second, t.milliseconds);
    if (sw.isOn(SW_PROCESS_ID))
        appendf(out, "[%04ld] ", static_cast<long>(line.processId));
    if (sw.isOn(SW_THREAD_ID))
        appendf(out, "[%04ld] ", static_cast<long>(line.threadId));
    if (sw.isOn(SW_SEVERITY))
        appendf(out, "[%6s] ", severityName(line.level));
    if (sw.isOn(SW_MESSAGE))
        out += fieldText(line.message) + " ";
    if (sw.isOn(SW_FUNCTION_NAME))
        out += "at " + fieldText(line.function) + " ";
    // No space follows the file name, so that the line number joins it, as in "at main in
    // a.cpp(12)". With the default switches a line reads "2024-03-05 09:07:02.045 Started at main
    // (12)".
    if (sw.isOn(SW_FILE_NAME))
        out += "in " + fieldText(line.sourceFile);
    if (sw.isOn(SW_FILE_LINE_NUMBER))
        appendf(out, "(%ld)", static_cast<long>(line.line));
    return out + "\r\n";
}

}  // namespace kivora::logviewer
