// One record as a line of text: each column, each filter, header markers,
// old-format records, line numbers, texts that are not UTF-8 and fields of
// the largest size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogFiles.h"
#include "LogViewer/LogFormat.h"

using namespace kivora::logviewer;
using lvtest::makeLine;
using lvtest::makeMarker;
using lvtest::RecordSpec;

namespace {

// Switches with exactly these columns on and every message shown.
LogSwitches columns(std::initializer_list<LogSwitch> on)
{
    // A new LogSwitches starts from the table's defaults, where the audience and level filters are
    // on. Only entries marked as columns are cleared here, so no record is filtered unless a test
    // turns a filter off itself.
    LogSwitches s;
    for (const SwitchInfo& info : switchTable()) {
        if (info.column)
            s.set(info.which, false);
    }
    // This has to follow the clearing loop, which would otherwise switch the requested columns off
    // again.
    for (LogSwitch w : on)
        s.set(w, true);
    return s;
}

std::string format(const kivora::LogLine& line, const LogSwitches& s, std::uint32_t version = 2)
{
    // FormatLogLine raises the counter before it prints it, so a start of 0 gives each line
    // formatted here the number 00001.
    unsigned counter = 0;
    return FormatLogLine(line, counter, version, s);
}

// Pins the menu command numbers, labels and defaults of the whole switch table, so a renumbered
// command or a changed default shows up here before it reaches the window tests.
TEST(LogSwitchTable, CommandsTextsDefaultsAndPrompts)
{
    struct Case {
        LogSwitch which;
        int command;
        const char* text;
        bool on;
    };
    const Case cases[] = {
        {SW_LINE_NUMBER, 32771, "Line Number", false},
        {SW_DATE, 32772, "Date", true},
        {SW_TIME, 32773, "Time", true},
        {SW_PROCESS_ID, 32774, "Process ID", false},
        {SW_THREAD_ID, 32780, "Thread ID", false},
        {SW_SEVERITY, 32799, "Severity", false},
        {SW_MESSAGE, 32775, "Message", true},
        {SW_FUNCTION_NAME, 32776, "Function Name", true},
        {SW_FILE_NAME, 32777, "File Name", false},
        {SW_FILE_LINE_NUMBER, 32779, "File Line Number", true},
        {SW_PUBLIC_MESSAGES, 32786, "&Public Messages", true},
        {SW_DEVELOPER_MESSAGES, 32785, "&Developer Messages", true},
        {SW_STATUS_MESSAGES, 32787, "&Status Messages", true},
        {SW_WARNING_MESSAGES, 32788, "&Warning Messages", true},
        {SW_ERROR_MESSAGES, 32790, "&Error Messages", true},
    };
    // A default-constructed set must agree with the table's defaultOn flags. The loop checks both,
    // since they could drift apart.
    const LogSwitches defaults;
    for (const Case& c : cases) {
        EXPECT_EQ(switchInfo(c.which).command, c.command) << c.text;
        EXPECT_STREQ(switchInfo(c.which).menuText, c.text);
        EXPECT_EQ(switchInfo(c.which).defaultOn, c.on) << c.text;
        EXPECT_EQ(defaults.isOn(c.which), c.on) << c.text;
    }
    EXPECT_STREQ(switchInfo(SW_STATUS_MESSAGES).prompt, "Filter messages by log level: Status");
    EXPECT_STREQ(switchInfo(SW_WARNING_MESSAGES).prompt, "Filter messages by log level: Warning");
    EXPECT_STREQ(switchInfo(SW_DEVELOPER_MESSAGES).prompt, "Filter messages by log level: Developer");
    EXPECT_EQ(kRefreshCommand, 32782);
}

TEST(FormatLogLine, EachColumnAlone)
{
    // Level 1 prints as WARN, which the default level 0 would not show apart from STATUS.
    RecordSpec r;
    r.level = 1;
    const auto line = makeLine(r);
    struct Case {
        std::vector<LogSwitch> on;
        const char* expected;
    };
    // The columns up to the function name each bring their own trailing space. The file name and
    // source line bring none, so that together they join as "in src/a.cpp(42)". With no column on,
    // the line end still remains.
    const Case cases[] = {
        {{}, "\r\n"},
        {{SW_LINE_NUMBER}, "00001 \r\n"},
        {{SW_DATE}, "2026-12-19 \r\n"},
        {{SW_TIME}, "01:02:03.456 \r\n"},
        {{SW_PROCESS_ID}, "[1234] \r\n"},
        {{SW_THREAD_ID}, "[0077] \r\n"},
        {{SW_SEVERITY}, "[  WARN] \r\n"},
        {{SW_MESSAGE}, "hello \r\n"},
        {{SW_FUNCTION_NAME}, "at ns::f \r\n"},
        {{SW_FILE_NAME}, "in src/a.cpp\r\n"},
        {{SW_FILE_LINE_NUMBER}, "(42)\r\n"},
        {{SW_FILE_NAME, SW_FILE_LINE_NUMBER}, "in src/a.cpp(42)\r\n"},
        {{SW_DATE, SW_TIME, SW_MESSAGE, SW_FUNCTION_NAME, SW_FILE_LINE_NUMBER},
         "2026-12-19 01:02:03.456 hello at ns::f (42)\r\n"},
        {{SW_LINE_NUMBER, SW_DATE, SW_TIME, SW_PROCESS_ID, SW_THREAD_ID, SW_SEVERITY, SW_MESSAGE,
          SW_FUNCTION_NAME, SW_FILE_NAME, SW_FILE_LINE_NUMBER},
         "00001 2026-12-19 01:02:03.456 [1234] [0077] [  WARN] hello at ns::f in src/a.cpp(42)\r\n"},
    };
    for (const Case& c : cases) {
        LogSwitches s = columns({});
        for (LogSwitch w : c.on)
            s.set(w, true);
        EXPECT_EQ(format(line, s), c.expected);
    }
    // The defaults.
    EXPECT_EQ(format(line, LogSwitches()), "2026-12-19 01:02:03.456 hello at ns::f (42)\r\n");
}

TEST(FormatLogLine, NumbersAndNamesOfTheColumns)
{
    struct Case {
        RecordSpec record;
        LogSwitch column;
        const char* expected;
    };
    // Builds a default record with one field changed, so each row of the table names only the
    // value it is about.
    auto with = [](auto change) {
        RecordSpec r;
        change(r);
        return r;
    };
    // Ids are padded to at least four digits but never cut: 7 gives [0007], 4194304 keeps all
    // seven digits, and 0xFFFFFFFF prints unsigned. Severity names are right-aligned to six
    // characters. An empty message still leaves its separating space.
    const Case cases[] = {
        {with([](RecordSpec& r) { r.processId = 7; }), SW_PROCESS_ID, "[0007] \r\n"},
        {with([](RecordSpec& r) { r.processId = 4194304; }), SW_PROCESS_ID, "[4194304] \r\n"},
        {with([](RecordSpec& r) { r.threadId = 0xFFFFFFFFu; }), SW_THREAD_ID, "[4294967295] \r\n"},
        {with([](RecordSpec& r) { r.level = 0; }), SW_SEVERITY, "[STATUS] \r\n"},
        {with([](RecordSpec& r) { r.level = 2; }), SW_SEVERITY, "[ ERROR] \r\n"},
        {with([](RecordSpec& r) { r.level = 3; }), SW_SEVERITY, "[UNKNWN] \r\n"},
        {with([](RecordSpec& r) { r.level = -1; }), SW_SEVERITY, "[UNKNWN] \r\n"},
        {with([](RecordSpec& r) { r.line = -5; }), SW_FILE_LINE_NUMBER, "(-5)\r\n"},
        {with([](RecordSpec& r) { r.message = ""; }), SW_MESSAGE, " \r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format(makeLine(c.record), columns({c.column})), c.expected);
    // A level that only its upper bits tell from 0 is no status.
    auto line = makeLine(RecordSpec{});
    // The value is set on the finished record because RecordSpec holds only 32 bits. The lower
    // half of 0x100000000 is 0, so a formatter that narrowed the level to 32 bits would print
    // STATUS.
    line.level = 0x100000000ll;
    EXPECT_EQ(format(line, columns({SW_SEVERITY})), "[UNKNWN] \r\n");
    // Here the lower half is 2, which a narrowed comparison would take for ERROR.
    EXPECT_STREQ(severityName(0x100000002ll), "UNKNWN");
}

TEST(FormatLogLine, FiltersByAudienceAndLevel)
{
    struct Case {
        int developer;
        long long level;
        std::uint32_t version;
        LogSwitch off; // kSwitchCount: none
        const char* expected;
    };
    // A filtered record keeps its numbered line and loses only the columns after the number, so
    // line numbers stay the same whichever filters are on.
    const char* shown = "00001 hello \r\n";
    const char* blank = "00001 \r\n";
    // A record shows only if both its audience and its level pass. Developer flag 1 with level 2
    // goes blank when errors are off, although developer messages are still on.
    const Case cases[] = {
        {0, 0, 2, kSwitchCount, shown},
        {0, 0, 2, SW_PUBLIC_MESSAGES, blank},
        {0, 0, 2, SW_DEVELOPER_MESSAGES, shown},
        {1, 0, 2, SW_DEVELOPER_MESSAGES, blank},
        {1, 0, 2, SW_PUBLIC_MESSAGES, shown},
        {0, 0, 2, SW_STATUS_MESSAGES, blank},
        {0, 1, 2, SW_WARNING_MESSAGES, blank},
        {0, 1, 2, SW_STATUS_MESSAGES, shown},
        {0, 2, 2, SW_ERROR_MESSAGES, blank},
        {0, 2, 2, SW_WARNING_MESSAGES, shown},
        {1, 2, 2, SW_ERROR_MESSAGES, blank},
        // Any other level counts as a status message.
        {0, 7, 2, SW_STATUS_MESSAGES, blank},
        {0, -3, 2, SW_STATUS_MESSAGES, blank},
        {0, 7, 2, SW_WARNING_MESSAGES, shown},
        // Before version 2 every record is a status message.
        {0, 2, 1, SW_ERROR_MESSAGES, shown},
        {0, 2, 1, SW_STATUS_MESSAGES, blank},
        {0, 1, 0, SW_STATUS_MESSAGES, blank},
        {0, 1, 3, SW_WARNING_MESSAGES, blank},
        // A developer flag other than 0 and 1 yields no line at all.
        {2, 0, 2, kSwitchCount, ""},
        {-1, 0, 2, kSwitchCount, ""},
    };
    for (const Case& c : cases) {
        RecordSpec r;
        r.developer = c.developer;
        auto line = makeLine(r);
        line.level = c.level;
        LogSwitches s = columns({SW_LINE_NUMBER, SW_MESSAGE});
        // kSwitchCount is the "none" value of the table and no real switch, so it must not reach
        // set().
        if (c.off != kSwitchCount)
            s.set(c.off, false);
        EXPECT_EQ(format(line, s, c.version), c.expected)
            << "developer " << c.developer << " level " << c.level << " version " << c.version;
    }
}

TEST(FormatLogLine, HeaderMarkersAreEmptyLinesWhateverTheFilters)
{
    struct Case {
        kivora::LogLine line;
        bool marker;
    };
    // A marker keeps its version in the upper half of the process id and zero in the lower half.
    // makeMarker(2) holds 0x200000000; with the lowest bit set it becomes 0x200000001 and is read
    // as a record.
    auto allZero = kivora::LogLine{};
    auto lowBits = makeMarker(2);
    lowBits.processId |= 1; // a process id, not a marker
    const Case cases[] = {
        {makeMarker(2), true}, {makeMarker(1), true}, {allZero, true},
        {lowBits, false},      {makeLine({}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isHeaderMarker(c.line), c.marker);

    // Date, time and the other default columns are still on here, yet the marker's line carries
    // none of them. Only the line number is ever added to it.
    LogSwitches s;
    s.set(SW_PUBLIC_MESSAGES, false);
    s.set(SW_STATUS_MESSAGES, false);
    EXPECT_EQ(format(makeMarker(2), s), "\r\n");
    s.set(SW_LINE_NUMBER, true);
    unsigned counter = 2;
    EXPECT_EQ(FormatLogLine(makeMarker(1), counter, 0, s), "00003 \r\n");
}

TEST(FormatLogLine, TheCounterCountsEveryRecordAndNumbersItsLine)
{
    const LogSwitches s = columns({SW_LINE_NUMBER});
    RecordSpec odd;
    odd.developer = 5;
    const std::vector<kivora::LogLine> lines = {makeMarker(2), makeLine({}), makeLine(odd), makeLine({})};
    // The counter wraps from its largest value to 0 on the first record, so the marker gets 0 and
    // the first real record 1. The record with developer flag 5 takes number 2 without giving a
    // line, which is why the text goes from 00001 to 00003.
    unsigned counter = static_cast<unsigned>(-1);
    std::string text;
    for (const auto& l : lines)
        text += FormatLogLine(l, counter, 2, s);
    EXPECT_EQ(text, "00000 \r\n00001 \r\n00003 \r\n");
    EXPECT_EQ(counter, 3u);
    // Five digits are a minimum width, so the sixth digit must not be cut off.
    counter = 123455;
    EXPECT_EQ(FormatLogLine(makeLine({}), counter, 2, s), "123456 \r\n");
}

TEST(FormatLogLine, TextsThatAreNotUtf8ShowByteByByte)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    // Valid UTF-8 passes unchanged. In the other rows each byte from 0x80 up is taken as the
    // character of that number: 0xE9 becomes C3 A9. The first long literal is split before the "e"
    // because a hex escape would otherwise take that letter as one more digit.
    const Case cases[] = {
        {"plain", "plain"},
        {"gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x98\x80",
         "gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"caf\xE9", "caf\xC3\xA9"},                               // Latin-1
        {"\xE2\x82", "\xC3\xA2\xC2\x82"},                         // cut sequence
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                         // overlong
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},             // surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"}, // past U+10FFFF
        {"\xFF", "\xC3\xBF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toValidUtf8(c.text.data(), c.text.size()), c.shown);
        RecordSpec r;
        r.message = c.text;
        r.function = c.text;
        // The same bytes go through two columns, so both the message and the function name must be
        // converted, not just one of them.
        EXPECT_EQ(format(makeLine(r), columns({SW_MESSAGE, SW_FUNCTION_NAME})),
                  c.shown + " at " + c.shown + " \r\n");
    }
}

TEST(FormatLogLine, FieldsOfTheLargestSizeShowWhole)
{
    // makeLine keeps at most kLogTextSize - 1 characters, so these lengths must stay within that
    // for the texts to arrive whole.
    RecordSpec r;
    r.message = std::string(511, 'm');
    r.function = std::string(511, 'f');
    r.sourceFile = std::string(511, 's');
    LogSwitches all = columns({SW_LINE_NUMBER, SW_DATE, SW_TIME, SW_PROCESS_ID, SW_THREAD_ID, SW_SEVERITY,
                               SW_MESSAGE, SW_FUNCTION_NAME, SW_FILE_NAME, SW_FILE_LINE_NUMBER});
    const std::string line = format(makeLine(r), all);
    EXPECT_EQ(line, "00001 2026-12-19 01:02:03.456 [1234] [0077] [STATUS] " + r.message + " at " +
                        r.function + " in " + r.sourceFile + "(42)\r\n");

    // A field without its zero byte ends at the field's size.
    auto full = makeLine({});
    // Overwrites the terminating zero as well. Formatting must stop at the end of the array
    // instead of running on into whatever follows it in the record.
    std::memset(full.message, 'x', sizeof full.message);
    full.messageLength = sizeof full.message;
    EXPECT_EQ(format(full, columns({SW_MESSAGE})), std::string(kivora::kLogTextSize, 'x') + " \r\n");
}

}  // namespace
