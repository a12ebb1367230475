// The log viewer's document without a window, over real files: opening
// logs written by the logger and files it never writes (empty, cut,
// corrupt, old format, not a log), refresh after the file grew, the text
// limit, switches applied to the records held, saving the shown text,
// finding text, the recent-file list and the file type.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sys/stat.h>

#include "Internal/Reporting/Logger.h"
#include "LogFiles.h"
#include "LogViewer/LogDocumentModel.h"
#include "LogViewer/RecentFiles.h"
#include "Platform/Registry/Registry.h"

using namespace kivora::logviewer;
using lvtest::LogFileBuilder;
namespace fs = std::filesystem;

namespace {

// The text the document shows in place of a record once the reader meets values it cannot accept.
const char* kErrorLine = "UNRECOVERABLE ERROR FOUND READING THE LOG FILE";

// Splits at CR LF and expects the text to end with one. "a\r\n\r\n" gives "a" and "", and an empty
// text gives no lines at all. Text after the last break is reported as a test failure and left out
// of the result.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            // EXPECT and not ASSERT, because the fatal form returns without a value and would not
            // compile in a function that returns one.
            EXPECT_EQ(start, text.size()) << "text after the last line break";
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
}

// A logger of its own writing into a folder of the test.
class PrivateLog {
public:
    // Keeps the log in the test's own folder, apart from any other logger's files.
    explicit PrivateLog(const std::string& folder)
    {
        m_logger.setLogDirectory(nullptr, nullptr, folder.c_str());
    }
    void write(int developer, int level, const std::string& text)
    {
        // The text goes through "%s", so a percent sign in it is not taken as a format. Function
        // and line are fixed, which is why the tests can expect "writer::run" and "(9)" in every
        // message written here.
        m_logger.logMessage("src/w.cpp", 9, "writer::run", developer, level, true, "%s", text.c_str());
    }
    std::string path() const { return m_logger.getLogFilePath(); }

private:
    kivora::Logger m_logger;
};

// Three outcomes are told apart. Without a complete header at the start the file doesn't open; a
// record cut off at the end is dropped silently, as its writer may not have finished it; an
// impossible value inside a record gives the error line and ends the reading.
TEST(LogDocumentOpen, FilesOfEveryKind)
{
    kvtest::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
        std::vector<std::string> lines; // message column only; "!" the reader's error line
    };
    // Returns a new builder by value on each call, so the cases don't add to each other's bytes.
    auto log = [] { return LogFileBuilder().header(); };
    // A header takes a line of its own, which is empty, so "reopened.kvl" has a second empty line
    // where its second header stands. In "corrupt-process-id.kvl" the value 0x100000001 needs more
    // than 32 bits: "kept" stays, the error line follows, and the valid record "never" after it is
    // not reached.
    const Case cases[] = {
        {"empty.kvl", "", false, {}},
        {"no-header.kvl", LogFileBuilder().record("x").bytes(), false, {}},
        {"text.kvl", "2026-12-19 hello\r\n", false, {}},
        {"short-header.kvl", log().cut(1).bytes(), false, {}},
        {"header-only.kvl", log().bytes(), true, {""}},
        {"records.kvl", log().record("one").record("two", 1, 2).bytes(), true, {"", "one ", "two "}},
        {"cut-last-record.kvl",
         log().record("kept").record("this one is cut").cut(5).bytes(),
         true,
         {"", "kept "}},
        {"cut-in-first-word.kvl", log().record("kept").word(1).cut(3).bytes(), true, {"", "kept "}},
        {"corrupt-process-id.kvl",
         log().record("kept").word(0).word(0).word(0x100000001ull).record("never").bytes(),
         true,
         {"", "kept ", "!"}},
        {"corrupt-text-length.kvl",
         log().record("kept").word(0).word(0).word(1).word(2).word(0).word(0).word(600).bytes(),
         true,
         {"", "kept ", "!"}},
        {"reopened.kvl",
         log().record("first run").header().record("second run").bytes(),
         true,
         {"", "first run ", "", "second run "}},
        {"old-format.kvl",
         LogFileBuilder().header(1).oldRecord("old one").oldRecord("old dev", 1).bytes(),
         true,
         {"", "old one ", "old dev "}},
        {"garbage-after-header.kvl", log().raw(std::string(300, '\x5A')).bytes(), true, {"", "!"}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        kvtest::writeFile(path, c.bytes);
        LogDocumentModel doc;
        // These four columns are on by default; switching them off leaves the message and the
        // blank after it.
        doc.toggle(SW_DATE);
        doc.toggle(SW_TIME);
        doc.toggle(SW_FUNCTION_NAME);
        doc.toggle(SW_FILE_LINE_NUMBER);
        ASSERT_EQ(doc.open(path), c.opens) << c.name;
        // The path is remembered even when the file doesn't open.
        EXPECT_EQ(doc.path(), path);
        if (!c.opens) {
            EXPECT_EQ(doc.text(), "") << c.name;
            EXPECT_TRUE(doc.records().empty()) << c.name;
            continue;
        }
        const auto lines = linesOf(doc.text());
        // Must stop the test on a mismatch, because the loop indexes both lists with the same
        // counter.
        ASSERT_EQ(lines.size(), c.lines.size()) << c.name << ":\n" << doc.text();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (c.lines[i] == "!")
                EXPECT_EQ(lines[i], std::string(kErrorLine) + " ") << c.name;
            else
                EXPECT_EQ(lines[i], c.lines[i]) << c.name << " line " << i;
        }
    }
}

// The error line passes through the same columns and switches as a record of error severity.
TEST(LogDocumentOpen, TheReadersErrorLineShowsLikeAnErrorMessage)
{
    kvtest::TempDir dir;
    // The third word of the broken record is the process id, here again too large for 32 bits.
    const std::string path = LogFileBuilder()
                                 .header()
                                 .record("kept")
                                 .word(0)
                                 .word(0)
                                 .word(0x200000000ull)
                                 .write(dir, "corrupt.kvl");
    LogDocumentModel doc;
    doc.toggle(SW_SEVERITY);
    ASSERT_TRUE(doc.open(path));
    const auto lines = linesOf(doc.text());
    ASSERT_EQ(lines.size(), 3u);
    // The error line has no function name and line number 0, so two blanks stand between "at" and
    // "(0)".
    EXPECT_TRUE(
        std::regex_match(lines[2], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[ ERROR\] )"
                                              "UNRECOVERABLE ERROR FOUND READING THE LOG FILE at  \\(0\\)")))
        << lines[2];
    // Hiding a kind of message empties its line but keeps the line break, so the other lines stay
    // where they are.
    doc.toggle(SW_ERROR_MESSAGES);
    EXPECT_EQ(linesOf(doc.text()).back(), "");
}

// The reason is worked out from the path by a separate function, not taken from the document whose
// open failed.
TEST(LogDocumentOpen, WhyAFileDoesNotOpen)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("text.kvl"), "plain text, no log");
    fs::create_directory(dir.file("folder.kvl"));
    struct Case {
        std::string path;
        std::string reason;
    };
    // The first two reasons are the system's error texts; the other two are the viewer's own, for
    // a readable file without a header and for an empty path.
    const Case cases[] = {
        {dir.file("missing.kvl"), "No such file or directory"},
        {dir.file("folder.kvl"), "Is a directory"},
        {dir.file("text.kvl"), "it is not a log file (no log file header)"},
        {"", "no file name was given"},
    };
    for (const Case& c : cases) {
        LogDocumentModel doc;
        EXPECT_FALSE(doc.open(c.path)) << c.path;
        EXPECT_EQ(unreadableReason(c.path), c.reason) << c.path;
    }
}

TEST(LogDocumentOpen, ALogOfTheRealLoggerWithItsColumns)
{
    kvtest::TempDir dir;
    PrivateLog writer(dir.path());
    writer.write(0, 0, "public status");
    writer.write(1, 1, "developer warning");
    // Far above the writer's limit, to show that a cut message is still a complete record that the
    // reader accepts.
    writer.write(0, 2, std::string(5000, 'e')); // the writer keeps 511 bytes of it
    LogDocumentModel doc;
    doc.toggle(SW_SEVERITY);
    doc.toggle(SW_PROCESS_ID);
    ASSERT_TRUE(doc.open(writer.path()));
    const auto lines = linesOf(doc.text());
    ASSERT_EQ(lines.size(), 4u) << doc.text();
    EXPECT_EQ(lines[0], "");
    // The process id is shown with at least four digits ("[0711]").
    char pid[32];
    std::snprintf(pid, sizeof pid, "%04ld", static_cast<long>(::getpid()));
    // The pid consists of digits only, so it can go into the expression without escaping.
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[)" + std::string(pid) + R"(\] )";
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex(stamp + R"(\[STATUS\] public status at writer::run \(9\))")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2],
                                 std::regex(stamp + R"(\[  WARN\] developer warning at writer::run \(9\))")))
        << lines[2];
    // The severity stands directly before the run and " at" directly after it, so 510 or 512
    // characters would not match.
    EXPECT_NE(lines[3].find("[ ERROR] " + std::string(511, 'e') + " at writer::run (9)"), std::string::npos);

    // Developer messages off: an empty line in place of each.
    doc.toggle(SW_DEVELOPER_MESSAGES);
    EXPECT_EQ(linesOf(doc.text())[2], "");
    // Only the message column: the text, a blank and the line break.
    LogDocumentModel plain;
    for (LogSwitch w : {SW_DATE, SW_TIME, SW_FUNCTION_NAME, SW_FILE_LINE_NUMBER})
        plain.toggle(w);
    ASSERT_TRUE(plain.open(writer.path()));
    EXPECT_EQ(linesOf(plain.text())[1], "public status ");
}

// The document holds the records it has read and builds the text from them. This test checks when
// each of the two is renewed, and when the text outlives the records.
TEST(LogDocumentRefresh, AGrowingFileShowsItsNewRecordsAndAFileThatWentKeepsTheText)
{
    kvtest::TempDir dir;
    PrivateLog writer(dir.path());
    writer.write(0, 0, "first");
    LogDocumentModel doc;
    ASSERT_TRUE(doc.open(writer.path()));
    // The header counts as a record, so one message makes two.
    EXPECT_EQ(doc.records().count(), 2);
    const unsigned before = doc.revision();
    writer.write(0, 1, "second");
    writer.write(1, 0, "third");
    ASSERT_TRUE(doc.refresh());
    EXPECT_EQ(doc.records().count(), 4);
    EXPECT_NE(doc.revision(), before);
    const auto lines = linesOf(doc.text());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[2].find(" second at writer::run (9)"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(" third at "), std::string::npos) << lines[3];

    // The switches apply to the records held: no new read.
    const std::string shown = doc.text();
    // With the file moved away a new read would fail, so correct text after the toggles proves
    // that it was built from the records in memory.
    fs::rename(writer.path(), dir.file("moved.kvl"));
    doc.toggle(SW_LINE_NUMBER);
    // Line numbers are record indices, padded to five digits: the header is 0, "first" is 1,
    // "second" is 2 and "third" is 3.
    EXPECT_EQ(linesOf(doc.text())[3].substr(0, 6), "00003 ");
    doc.toggle(SW_LINE_NUMBER);
    EXPECT_EQ(doc.text(), shown);

    // Refresh of a file that is gone: no records, the text stays.
    const unsigned kept = doc.revision();
    // A failed refresh drops the records but leaves text and revision alone, so code that watches
    // the revision sees no change.
    EXPECT_FALSE(doc.refresh());
    EXPECT_TRUE(doc.records().empty());
    EXPECT_EQ(doc.text(), shown);
    EXPECT_EQ(doc.revision(), kept);
    doc.toggle(SW_SEVERITY); // nothing to build from
    EXPECT_EQ(doc.text(), shown);

    // Back in place, a further refresh reads it again.
    fs::rename(dir.file("moved.kvl"), writer.path());
    writer.write(0, 0, "fourth");
    ASSERT_TRUE(doc.refresh());
    // The severity column appears because the switch changed while there were no records was kept,
    // and applies to the text built now.
    EXPECT_NE(doc.text().find("[STATUS] fourth"), std::string::npos);
}

TEST(LogDocumentLimit, OnlyTheNewestRecordsThatFitAreShownNumberedByTheirIndex)
{
    kvtest::TempDir dir;
    LogFileBuilder file;
    file.header();
    for (int i = 1; i <= 10; ++i)
        file.record("m");
    const std::string path = file.write(dir, "ten.kvl");
    // The limit counts whole lines from the newest backwards. With 35, three lines take 30 and a
    // fourth would need 40; 30 fits exactly; 29 leaves room for two; 9 holds none. The header's
    // line "00000 \r\n" has 8 characters, so all eleven records need 10 * 10 + 8 = 108.
    struct Case {
        std::size_t limit;
        std::string text;
    };
    // Each record's line is "000NN m \r\n" (10 characters).
    const Case cases[] = {
        {35, "00008 m \r\n00009 m \r\n00010 m \r\n"},
        {30, "00008 m \r\n00009 m \r\n00010 m \r\n"},
        {29, "00009 m \r\n00010 m \r\n"},
        {10, "00010 m \r\n"},
        {9, ""},
        {108, "00000 \r\n00001 m \r\n00002 m \r\n00003 m \r\n00004 m \r\n00005 m \r\n00006 m \r\n00007 m \r\n"
              "00008 m \r\n00009 m \r\n00010 m \r\n"},
    };
    for (const Case& c : cases) {
        LogDocumentModel doc(c.limit);
        for (LogSwitch w : {SW_LINE_NUMBER, SW_DATE, SW_TIME, SW_FUNCTION_NAME, SW_FILE_LINE_NUMBER})
            doc.toggle(w);
        ASSERT_TRUE(doc.open(path));
        EXPECT_EQ(doc.text(), c.text) << "limit " << c.limit;
        EXPECT_LE(doc.text().size(), c.limit);
    }
    // The default limit is 11 * 1024 * 1024 characters.
    EXPECT_EQ(LogDocumentModel().textLimit(), 11534336u);
}

TEST(LogDocumentLimit, LineNumbersWiderThanEstimatedCutTheOldestLineAndLeaveAnEmptyFirstLine)
{
    // Past record 99999 a line number has six digits; the walk from the
    // newest record counts from 1 and so estimates five.
    kvtest::TempDir dir;
    LogFileBuilder file;
    file.header();
    for (int i = 1; i <= 100002; ++i)
        file.record("m");
    const std::string path = file.write(dir, "many.kvl");
    // At an estimated 10 characters a line, the limit of 30 admits three records: 100000, 100001
    // and 100002. Their real lines have 11 characters each, 33 in all, which is 3 too many.
    LogDocumentModel doc(30);
    for (LogSwitch w : {SW_LINE_NUMBER, SW_DATE, SW_TIME, SW_FUNCTION_NAME, SW_FILE_LINE_NUMBER})
        doc.toggle(w);
    ASSERT_TRUE(doc.open(path));
    // Record 0 is the header, so the last of the 100002 messages has index 100002.
    EXPECT_EQ(doc.records().count(), 100003);
    // The excess is taken from the oldest line: the text of record 100000 goes and only its line
    // break stays. The result has 2 + 11 + 11 = 24 characters, within the limit.
    EXPECT_EQ(doc.text(), "\r\n100001 m \r\n100002 m \r\n");
}

TEST(LogDocumentSave, TheShownTextIsWrittenExactlyThroughATemporaryFile)
{
    kvtest::TempDir dir;
    PrivateLog writer(dir.path());
    writer.write(0, 0, "saved line");
    // The byte E9 is an accented e in a single-byte Western code page; the document shows it, and
    // saves it, as the UTF-8 pair C3 A9 checked below.
    writer.write(1, 2, "caf\xE9");
    LogDocumentModel doc;
    ASSERT_TRUE(doc.open(writer.path()));
    // Toggled after opening, so that the saved text has a column that depends on the switches:
    // what is saved is the view, not the log file.
    doc.toggle(SW_THREAD_ID);
    fs::create_directory(dir.file("out"));

    struct Case {
        std::string path;
        bool ok;
        const char* error; // part of the reason
    };
    // Much longer than the text to be saved, so any old bytes left behind the new text would fail
    // the comparison.
    kvtest::writeFile(dir.file("out/existing.log"), std::string(100000, 'o'));
    ::chmod(dir.file("out/existing.log").c_str(), 0640);
    const Case cases[] = {
        {dir.file("out/new.log"), true, ""},
        {dir.file("out/existing.log"), true, ""},
        {dir.file("missing/x.log"), false, "cannot create a file in its folder: No such file or directory"},
        {dir.file("out"), false, "Is a directory"},
        {dir.file("out") + "/", false, "no file name was given"},
        {"", false, "no file name was given"},
    };
    // The same document is saved again after each outcome; a failed save must not disturb the ones
    // that worked.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(doc.saveText(c.path, error), c.ok) << c.path;
        // For the successful cases the expected part is empty and is found in any string, so this
        // line tests the reason of the failures only.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
        if (c.ok) {
            EXPECT_EQ(kvtest::readFile(c.path), doc.text()) << c.path;
        }
    }
    EXPECT_NE(doc.text().find("caf\xC3\xA9"), std::string::npos);
    // An existing file keeps its mode, a new one gets the usual one.
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("out/existing.log").c_str(), &st), 0);
    // Replacing a file by a temporary one would normally give it the temporary file's mode, so the
    // old mode has to be carried over.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat(dir.file("out/new.log").c_str(), &st), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once; files
    // created in between would get too wide a mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022, for example, a new file gets 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    // No temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.file("out")))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"existing.log", "new.log"}));
}

TEST(LogDocumentFind, DownUpCaseAndWholeWords)
{
    // The matches for "alpha" without regard to case start at 0, 12, 21 and 29; the line break
    // counts as two characters.
    const std::wstring text = L"Alpha beta\r\nalphabet ALPHA_x alpha";
    struct Case {
        const wchar_t* what;
        long from;
        bool down, matchCase, wholeWord;
        long found;
    };
    // Searching down includes the start position, searching up looks only before it: up from 29
    // finds 21, and up from 0 finds nothing. As a whole word from 1, 12 is refused because "bet"
    // follows, 21 because the underscore counts as part of a word, and 29 is left. A start outside
    // the text is moved to its nearest end, so 400 upwards finds 29 and -5 downwards searches from
    // 0.
    const Case cases[] = {
        {L"alpha", 0, true, false, false, 0},
        {L"alpha", 1, true, false, false, 12},
        {L"alpha", 1, true, true, false, 12},
        {L"Alpha", 1, true, true, false, -1},
        {L"alpha", 1, true, false, true, 29},
        {L"alpha", 29, false, false, false, 21},
        {L"alpha", 29, false, false, true, 0},
        {L"alpha", 0, false, false, false, -1},
        {L"beta\r\nal", 0, true, true, false, 6},
        {L"", 0, true, false, false, -1},
        {L"alpha", 400, false, true, false, 29},
        {L"alpha", -5, true, true, false, 12},
        {L"a much longer text than the text itself, which holds nothing of it", 0, true, false, false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findInText(text, c.what, c.from, c.down, c.matchCase, c.wholeWord), c.found)
            << "\"" << std::string(c.what, c.what + std::wcslen(c.what)) << "\" from " << c.from;
    }
}

TEST(RecentFiles, NewestFirstOnceEachAtMostEightKeptInTheRegistry)
{
    using kivora::platform::RegistryHive;
    RecentFileList list;
    list.load();
    EXPECT_TRUE(list.files().empty());
    // Ten files for eight places: 1 and 2, the oldest, fall out.
    for (int i = 1; i <= 10; ++i)
        list.add("/logs/" + std::to_string(i) + ".kvl");
    // Already in the list, so it moves to the front instead of appearing twice; the empty name
    // after it is ignored.
    list.add("/logs/8.kvl");
    list.add("");
    const std::vector<std::string> expected = {"/logs/8.kvl", "/logs/10.kvl", "/logs/9.kvl", "/logs/7.kvl",
                                               "/logs/6.kvl", "/logs/5.kvl",  "/logs/4.kvl", "/logs/3.kvl"};
    EXPECT_EQ(list.files(), expected);
    EXPECT_EQ(list.listKey(), "Software\\Kivora, Inc.\\Kivora Log Viewer\\Recent File List");
    // No save is called: each change goes to the registry as it is made, with File1 as the newest.
    EXPECT_EQ(kivora::platform::registryGetString(RegistryHive::CurrentUser, list.listKey(), "File1"),
              "/logs/8.kvl");
    EXPECT_EQ(kivora::platform::registryGetString(RegistryHive::CurrentUser, list.listKey(), "File8"),
              "/logs/3.kvl");

    // A second list object shows that the order survives in the registry and not just in the first
    // object.
    RecentFileList again;
    again.load();
    EXPECT_EQ(again.files(), expected);
    again.remove("/logs/10.kvl");
    // Removing a file that isn't listed changes nothing.
    again.remove("/logs/nothing.kvl");
    RecentFileList third;
    third.load();
    // Loaded once more, so the removal is checked in the registry too: the files behind the
    // removed one move up, and 9 now follows 8.
    EXPECT_EQ(third.files().size(), 7u);
    EXPECT_EQ(third.files()[1], "/logs/9.kvl");
    // The list now ends at File7. The value left over at the end must be deleted, or the last file
    // would be loaded twice.
    EXPECT_FALSE(kivora::platform::registryGetString(RegistryHive::CurrentUser, list.listKey(), "File8"));
}

TEST(RecentFiles, TheLogFileTypeOpensWithTheViewer)
{
    using kivora::platform::RegistryHive;
    // Opening by file type works as a chain: the extension names a document class, and the open
    // command under that class names the program.
    ASSERT_TRUE(registerLogFileType("/opt/kivora/KvLogViewer"));
    struct Case {
        const char* key;
        const char* value;
    };
    // Both parts of the command are quoted so that paths with blanks stay one argument; the shell
    // puts the opened file in place of %1.
    const Case cases[] = {
        {"Software\\Classes\\.kvl", "KVLogViewer.Document"},
        {"Software\\Classes\\KVLogViewer.Document", "KVLogViewer"},
        {"Software\\Classes\\KVLogViewer.Document\\shell\\open\\command",
         "\"/opt/kivora/KvLogViewer\" \"%1\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kivora::platform::registryGetString(RegistryHive::CurrentUser, c.key, ""), c.value)
            << c.key;
}

}  // namespace
