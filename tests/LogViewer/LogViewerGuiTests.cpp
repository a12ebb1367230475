// The log viewer's windows under Xvfb, driven in this process through menu
// events, the way the menus send them: logs written by the real logger are
// opened from the command line, the menu, the recent-file list and a drop;
// the column and filter commands change the text and their check marks;
// refresh, save as text, a second window, find, printing, the caption
// button's About box, close and exit. A picture of the window is saved.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/printdlg.h>
#include <wx/timer.h>

#include "Internal/Reporting/Logger.h"
#include "LogFiles.h"
#include "LogViewer/LogViewerShell.h"
#include "GuiTestKit.h"
#include "TestSupport.h"

using namespace kivora::logviewer;
using namespace kvtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The one application object the tests share, set by the factory at the end of the file. Each test
// starts an instance on it through start(), and TearDown ends that instance again.
CLogViewerApp* g_app = nullptr;
// What a file dialog was asked, and the answer the test gives.
struct FileDialogSeen {
    std::string message;
    std::string wildcard;
    long style;
};

// A logger of the test's own, writing a log named after this program.
class PrivateLog {
public:
    explicit PrivateLog(const std::string& folder)
    {
        // A folder inside the test's temporary directory keeps these records apart from any other
        // log of the same program name.
        m_logger.setLogDirectory(nullptr, nullptr, folder.c_str());
    }
    void write(int developer, int level, const std::string& text)
    {
        // The text goes in as an argument of "%s", so a percent sign in it is not read as a
        // format. The fixed file, line and function are what the tests look for as "in
        // src/w.cpp(9)" and "at writer::run".
        m_logger.logMessage("src/w.cpp", 9, "writer::run", developer, level, true, "%s", text.c_str());
    }
    std::string path() const { return m_logger.getLogFilePath(); }
    std::string name() const { return fs::path(path()).filename().string(); }

private:
    kivora::Logger m_logger;
};

// Splits at each CR LF and drops whatever follows the last one. "\r\na\r\n" gives an empty line
// and "a", so the empty line of a header marker is counted too.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class LogViewerWindowTest : public ::testing::Test {
protected:
    // Replaces the file dialog with a recorder and writes five records before any window exists.
    // Nothing is opened here, because each test chooses its own files through start().
    void SetUp() override
    {
        // Kept for TearDown, since the replacement captures this fixture and must not outlive it.
        m_runner = kivora::fileChooserRunner();
        kivora::fileChooserRunner() = [this](wxFileDialog& dialog) {
            fileDialogs.push_back({dialog.GetMessage().utf8_string(), dialog.GetWildcard().utf8_string(),
                                   dialog.GetWindowStyle()});
            wxArrayString chosen;
            // An empty list is how a cancelled dialog is answered, so a test cancels by leaving
            // nextPath empty.
            if (!nextPath.empty())
                chosen.push_back(wxString::FromUTF8(nextPath));
            return chosen;
        };
        log.write(0, 0, "public status one");
        log.write(1, 0, "developer status");
        log.write(0, 1, "public warning");
        log.write(1, 2, "developer error");
        log.write(0, 2, "public error");
    }
    void TearDown() override
    {
        // The frame may be gone already, as after the exit command.
        if (CMainFrame* frame = g_app->frame()) {
            frame->Close(true);
            // A closed frame is destroyed later from the event loop, so events have to run until
            // the application has let go of it. Only then may the instance be ended.
            pumpUntil([] { return g_app->frame() == nullptr; });
        }
        g_app->ExitInstance();
        kivora::fileChooserRunner() = m_runner;
    }

    // Starts the instance as a command line with these files would. A failed check here does not
    // stop the test, so the result can be null and callers assert on it before use.
    CMainFrame* start(const std::vector<std::string>& files)
    {
        EXPECT_TRUE(g_app->InitInstance(files));
        CMainFrame* frame = g_app->frame();
        EXPECT_TRUE(frame);
        if (frame)
            pumpUntil([frame] { return frame->IsShownOnScreen(); }, 3s);
        pumpOnce();
        return frame;
    }
    // A menu command as the menu of `window` sends it.
    void command(wxWindow* window, int id)
    {
        // The window's tab is chosen first, as the user would.
        if (auto* child = dynamic_cast<CChildFrame*>(window))
            child->Activate();
        // Lets the tab change take effect first, so the command meets the window it is meant for
        // as the active one.
        pumpOnce();
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(window);
        // The event is handled before this call returns and climbs to the parent windows if the
        // child does not take it. The pump after it runs what the handler only queued, such as the
        // destruction of a window.
        window->ProcessWindowEvent(event);
        pumpOnce();
    }
    // Returns a list of its own, so a test can close windows while it walks through it.
    std::vector<CChildFrame*> children() { return g_app->frame()->childFrames(); }
    // A count other than one is recorded as a failure but does not end the test. The result is
    // null only when there is no window at all.
    CChildFrame* onlyChild()
    {
        pumpOnce();
        const auto all = children();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? nullptr : all.front();
    }
    static std::string viewText(CChildFrame* child) { return child->view()->GetLogText(); }
    static CLogViewerDoc* documentOf(CChildFrame* child) { return child->view()->document(); }
    static bool isChecked(CChildFrame* child, int id)
    {
        wxMenuBar* bar = child->GetMenuBar();
        // Check marks are set by update events, normally sent when a menu opens. Without this call
        // the marks would be those of the last update. A missing item also counts as unchecked.
        bar->UpdateMenus();
        wxMenuItem* item = bar->FindItem(id);
        return item && item->IsChecked();
    }
    // Message boxes' captions, other dialogs' titles.
    std::vector<std::string> captions() const { return recorder.titles(); }

    // Must stay above log, whose folder is taken from it: members are built in the order of their
    // declaration and destroyed in reverse.
    kvtest::TempDir dir;
    PrivateLog log{dir.file("logs")};
    // Every modal dialog is answered with OK without showing it; the About
    // box's texts are kept.
    std::vector<std::string> aboutTexts;
    kvtest::ModalRecorder recorder{[this](wxDialog& dialog, const kvtest::ModalRecorder::Shown&) {
        if (auto* about = dynamic_cast<CAboutDlg*>(&dialog)) {
            // The order of the ids fixes the meaning of aboutTexts[0] to aboutTexts[4] in the
            // About box test.
            for (int id : {CAboutDlg::IDC_DESCRIPTION, CAboutDlg::IDC_VERSION, CAboutDlg::IDC_COMPANY,
                           CAboutDlg::IDC_LEGAL, CAboutDlg::IDC_DATE})
                aboutTexts.push_back(about->text(id).utf8_string());
        }
        return int(wxID_OK);
    }};
    std::vector<FileDialogSeen> fileDialogs;
    // Stays in force for each later dialog until a test changes it.
    std::string nextPath;

private:
    kivora::FileChooserRunner m_runner;
};

TEST_F(LogViewerWindowTest, ALogFromTheCommandLineShowsInItsOwnWindowAndIsPictured)
{
    CMainFrame* frame = start({log.path()});
    ASSERT_TRUE(frame);
    CChildFrame* child = onlyChild();
    ASSERT_TRUE(child);
    EXPECT_EQ(child->GetTitle().utf8_string(), log.name());
    // The frame's caption follows the active document window through events, so it is awaited
    // instead of compared at once.
    EXPECT_TRUE(pumpUntil([&] {
        return frame->GetTitle().utf8_string() == "Kivora Logfile Viewer - " + log.name();
    })) << frame->GetTitle();

    // The default columns: date, time, message, function and source line.
    const std::string text = viewText(child);
    EXPECT_EQ(text, documentOf(child)->model().text());
    const auto lines = linesOf(text);
    // One empty line for the file's header marker and one line for each of the five records.
    ASSERT_EQ(lines.size(), 6u) << text;
    EXPECT_EQ(lines[0], "");
    const char* messages[] = {"public status one", "developer status", "public warning", "developer error",
                              "public error"};
    for (int i = 0; i < 5; ++i) {
        // The logger stamps the real time, so only its shape can be checked; the rest of the line
        // is matched literally, with the parentheses around the 9 escaped.
        EXPECT_TRUE(
            std::regex_match(lines[i + 1], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )" +
                                                      std::string(messages[i]) + R"( at writer::run \(9\))")))
            << lines[i + 1];
    }
    EXPECT_TRUE(child->view()->text()->HasFlag(wxTE_READONLY));
    EXPECT_TRUE(child->view()->text()->HasFlag(wxTE_WORDWRAP));

    // The menus of an open document, with their check marks.
    wxMenuBar* bar = child->GetMenuBar();
    std::vector<std::string> menus;
    for (size_t i = 0; i < bar->GetMenuCount(); ++i)
        menus.push_back(bar->GetMenuLabel(i).utf8_string());
    EXPECT_EQ(menus, (std::vector<std::string>{"&File", "&Edit", "Columns", "Fil&ter", "&Window"}));
    // Walks the same table the menus are described by, so a switch without a menu item, or with
    // the wrong label, start state or help text, fails here. A switch may have no prompt, in which
    // case its help must be empty.
    for (const SwitchInfo& s : switchTable()) {
        wxMenuItem* item = bar->FindItem(menuIdOfSwitch(s.which));
        ASSERT_TRUE(item) << s.menuText;
        EXPECT_EQ(item->GetItemLabel().utf8_string(), s.menuText);
        EXPECT_TRUE(item->IsCheckable());
        EXPECT_EQ(isChecked(child, menuIdOfSwitch(s.which)), s.defaultOn) << s.menuText;
        EXPECT_EQ(item->GetHelp().utf8_string(), s.prompt ? s.prompt : "");
    }
    struct Item {
        int id;
        std::string label;
    };
    // Labels are compared with their mnemonics and with the accelerator after the tab, so a
    // changed shortcut fails as well. The last row shows that opening a log has put it first in
    // the recent-file list.
    const Item items[] = {
        {wxID_OPEN, "&Open...\tCtrl+O"},       {wxID_CLOSE, "&Close"},
        {wxID_SAVEAS, "Save &As..."},          {ID_REFRESH, "Refresh\tF5"},
        {wxID_PRINT, "&Print...\tCtrl+P"},     {wxID_PREVIEW, "Print Pre&view"},
        {wxID_PRINT_SETUP, "P&rint Setup..."}, {wxID_EXIT, "E&xit"},
        {wxID_COPY, "&Copy\tCtrl+C"},          {wxID_FIND, "&Find\tCtrl+F"},
        {ID_WINDOW_NEW, "&New Window"},        {wxID_MDI_WINDOW_CASCADE, "&Cascade"},
        {wxID_MDI_WINDOW_TILE_HORZ, "&Tile"},  {wxID_MDI_WINDOW_ARRANGE_ICONS, "&Arrange Icons"},
        {ID_RECENT_FILE1, "&1 " + log.path()}};
    for (const Item& i : items) {
        wxMenuItem* item = bar->FindItem(i.id);
        ASSERT_TRUE(item) << i.label;
        EXPECT_EQ(item->GetItemLabel().utf8_string(), i.label);
    }
    // Without a document the frame's own menu: no document commands.
    wxMenu* file = frame->fileMenu();
    EXPECT_TRUE(file->FindItem(wxID_OPEN) && file->FindItem(wxID_CLOSE) && file->FindItem(wxID_PRINT_SETUP) &&
                file->FindItem(wxID_EXIT));
    EXPECT_FALSE(file->FindItem(wxID_SAVEAS) || file->FindItem(ID_REFRESH) || file->FindItem(wxID_PRINT));

    // The caption button sits at the top right of the frame.
    const wxRect button = frame->captionButton()->GetScreenRect();
    // The client area is brought into screen coordinates to be comparable with the button's
    // rectangle. The button must start in the right half of the frame and end no more than two
    // pixels below the top of the client area.
    const wxRect client(frame->ClientToScreen(wxPoint(0, 0)), frame->GetClientSize());
    EXPECT_TRUE(frame->captionButton()->IsShownOnScreen());
    EXPECT_GT(button.GetLeft(), frame->GetScreenRect().GetLeft() + frame->GetSize().GetWidth() / 2);
    EXPECT_LE(button.GetBottom(), client.GetTop() + 2);

    // Drawing reaches the screen some time after the window is shown, so the picture is taken
    // again until enough dark pixels appear, for at most 20 rounds of 250 ms, about five seconds.
    bool drawn = false;
    for (int attempt = 0; attempt < 20 && !drawn; ++attempt) {
        pumpFor(250ms);
        drawn = countPixels(picture(frame, "KvLogViewer"), isDark, 100) > 200;
    }
    EXPECT_TRUE(drawn) << "the log's text does not show in " << pictureFile("KvLogViewer");
}

TEST_F(LogViewerWindowTest, ColumnAndFilterCommandsChangeTheTextAndTheirCheckMarks)
{
    start({log.path()});
    CChildFrame* child = onlyChild();
    ASSERT_TRUE(child);
    struct Case {
        LogSwitch which;
        std::vector<std::string> present; // after the command, in the text
        std::vector<std::string> absent;
    };
    char pid[32];  // shown with at least four digits ("[0711]")
    // Padded in the same way as the process id column, so that a short id matches too.
    std::snprintf(pid, sizeof pid, "[%04ld]", static_cast<long>(::getpid()));
    // The commands add up from row to row. The rows that look for blank numbered lines such as
    // "\r\n00002 \r\n" need the line numbers an earlier row turned on, so the order must not
    // change.
    const Case cases[] = {
        {SW_SEVERITY, {"[STATUS] public status one", "[  WARN] public warning", "[ ERROR] public error"}, {}},
        {SW_LINE_NUMBER, {"00000 \r\n00001 ", "00005 "}, {}},
        {SW_PROCESS_ID, {pid}, {}},
        {SW_FILE_NAME, {"in src/w.cpp(9)"}, {}},
        {SW_DATE, {}, {"2026-", "202"}},
        {SW_DEVELOPER_MESSAGES,
         {"\r\n00002 \r\n", "\r\n00004 \r\n"},
         {"developer status", "developer error"}},
        {SW_WARNING_MESSAGES, {"\r\n00003 \r\n"}, {"public warning"}},
        {SW_MESSAGE, {"public"}, {"public status one at"}}, // the menu turns it back on below
    };
    for (const Case& c : cases) {
        const int id = menuIdOfSwitch(c.which);
        // A command toggles its switch, so the mark is compared with its state before the command
        // instead of a fixed value.
        const bool before = isChecked(child, id);
        command(child, id);
        EXPECT_NE(isChecked(child, id), before) << switchInfo(c.which).menuText;
        const std::string text = viewText(child);
        EXPECT_EQ(text, documentOf(child)->model().text());
        if (c.which == SW_MESSAGE) {
            // Off: the message is gone, the function stays.
            EXPECT_EQ(text.find("public status one"), std::string::npos);
            EXPECT_NE(text.find("at writer::run"), std::string::npos);
            // The second command switches the column on again, and the message must return to its
            // place before the function name.
            command(child, id);
            EXPECT_NE(viewText(child).find("public status one at writer::run"), std::string::npos);
            continue;
        }
        for (const auto& p : c.present)
            EXPECT_NE(text.find(p), std::string::npos) << switchInfo(c.which).menuText << ": " << p << "\n"
                                                       << text;
        for (const auto& a : c.absent)
            EXPECT_EQ(text.find(a), std::string::npos) << switchInfo(c.which).menuText << ": " << a << "\n"
                                                       << text;
    }
    // The commands only change what is shown: the document never counts as modified.
    EXPECT_FALSE(documentOf(child)->IsModified());
}

TEST_F(LogViewerWindowTest, RefreshShowsWhatTheLoggerWroteSinceAndAFileThatWentIsReported)
{
    start({log.path()});
    CChildFrame* child = onlyChild();
    ASSERT_TRUE(child);
    EXPECT_EQ(viewText(child).find("written later"), std::string::npos);
    // The record goes into the file while the viewer has it open; the window keeps its old text
    // until the refresh command reads the file again.
    log.write(0, 0, "written later");
    command(child, ID_REFRESH);
    const auto lines = linesOf(viewText(child));
    // The six lines from before and the new record, which must come last.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_NE(lines.back().find("written later at writer::run (9)"), std::string::npos) << lines.back();
    EXPECT_TRUE(recorder.shown().empty());

    const std::string shown = viewText(child);
    // The document still holds the old path, so the next refresh finds no file there.
    fs::rename(log.path(), dir.file("moved.kvl"));
    command(child, ID_REFRESH);
    ASSERT_EQ(captions(), std::vector<std::string>{"Refresh"});
    EXPECT_NE(recorder.shown()[0].message.find("No such file or directory"), std::string::npos)
        << recorder.shown()[0].message;
    // A failed refresh must leave the last good text in place instead of emptying the window.
    EXPECT_EQ(viewText(child), shown);
}

TEST_F(LogViewerWindowTest, SaveAsWritesExactlyWhatIsShown)
{
    start({log.path()});
    CChildFrame* child = onlyChild();
    ASSERT_TRUE(child);
    // Both switches move away from their defaults, so a save that formatted the log afresh with
    // default settings would differ from the window.
    command(child, menuIdOfSwitch(SW_SEVERITY));
    command(child, menuIdOfSwitch(SW_DEVELOPER_MESSAGES));
    fs::create_directories(dir.file("out"));

    nextPath = dir.file("out/shown.log");
    command(child, wxID_SAVEAS);
    ASSERT_EQ(fileDialogs.size(), 1u);
    EXPECT_EQ(fileDialogs[0].message, "Save Vexal Logfile in plain text");
    EXPECT_EQ(fileDialogs[0].wildcard,
              "Log Files (*.log)|*.log|Text Files (*.txt)|*.txt|All Files (*.*)|*.*");
    EXPECT_TRUE(fileDialogs[0].style & wxFD_SAVE);
    EXPECT_TRUE(fileDialogs[0].style & wxFD_OVERWRITE_PROMPT);
    const std::string saved = kvtest::readFile(nextPath);
    EXPECT_EQ(saved, viewText(child));
    EXPECT_NE(saved.find("[ ERROR] public error"), std::string::npos);
    // Both developer records are filtered out, and nothing else in the text contains this word.
    EXPECT_EQ(saved.find("developer"), std::string::npos);
    // The document keeps its log: a refresh reads the log, not the text.
    EXPECT_EQ(documentOf(child)->model().path(), log.path());
    EXPECT_EQ(child->GetTitle().utf8_string(), log.name());

    struct Case {
        std::string chosen;
        std::string file;    // written, or empty
        const char* failure; // caption of the failure box, or null
    };
    // A name without an extension gets ".log", while ".txt" is kept. Cancelling writes nothing and
    // reports nothing. A folder that does not exist and a name with "*" both end in the failure
    // box, although Linux itself would allow the star in a file name.
    const Case cases[] = {
        {dir.file("out/no-extension"), dir.file("out/no-extension.log"), nullptr},
        {dir.file("out/notes.txt"), dir.file("out/notes.txt"), nullptr},
        {"", "", nullptr}, // cancelled
        {dir.file("missing/x.log"), "", "Save As"},
        {dir.file("out/*.log"), "", "Save As"},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so the captions compared below are only those of this save.
        recorder.clear();
        nextPath = c.chosen;
        command(child, wxID_SAVEAS);
        if (!c.file.empty()) {
            EXPECT_EQ(kvtest::readFile(c.file), viewText(child)) << c.chosen;
        }
        EXPECT_EQ(captions(), c.failure ? std::vector<std::string>{c.failure} : std::vector<std::string>{})
            << c.chosen;
    }
    EXPECT_FALSE(fs::exists(dir.file("out/*.log")));
}

TEST_F(LogViewerWindowTest, OpenThroughTheMenuAndFilesThatDoNotOpen)
{
    CMainFrame* frame = start({});
    ASSERT_TRUE(frame);
    EXPECT_TRUE(children().empty());
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Kivora Logfile Viewer");

    nextPath = log.path();
    command(frame, wxID_OPEN);
    ASSERT_EQ(fileDialogs.size(), 1u);
    EXPECT_EQ(fileDialogs[0].message, "Open");
    EXPECT_EQ(fileDialogs[0].wildcard, "KVLogViewer Files (*.kvl)|*.kvl|All Files (*.*)|*.*");
    ASSERT_EQ(children().size(), 1u);
    // The same file again: its window comes forward, no second one.
    command(frame, wxID_OPEN);
    pumpOnce();
    // Opening finds the document by its path, so the count stays at one although the dialog was
    // answered twice.
    EXPECT_EQ(children().size(), 1u);

    kvtest::writeFile(dir.file("notes.txt"), "2026-12-19 01:02:03 just text\r\n");
    kvtest::writeFile(dir.file("empty.kvl"), "");
    // After one good record come three words in the place where oldRecord puts the time and the
    // process id. 0x300000000 is 3 shifted up by 32 bits, the form of a header marker of version
    // 3, and reading stops there with an error line.
    kvtest::writeFile(
        dir.file("corrupt.kvl"),
        lvtest::LogFileBuilder().header().record("before").word(0).word(0).word(0x300000000ull).bytes());
    struct Case {
        std::string path;
        const char* reason; // part of the failure message; null: it opens
    };
    const Case cases[] = {
        {dir.file("notes.txt"), "it is not a log file"},
        {dir.file("empty.kvl"), "it is not a log file"},
        {dir.file("missing.kvl"), "No such file or directory"},
        {dir.file("corrupt.kvl"), nullptr},
    };
    for (const Case& c : cases) {
        recorder.clear();
        // Windows of earlier rows stay open, so each row compares with the count just before its
        // own command.
        const std::size_t before = children().size();
        nextPath = c.path;
        command(frame, wxID_OPEN);
        pumpOnce();
        if (c.reason) {
            ASSERT_EQ(captions(), std::vector<std::string>{"Open"}) << c.path;
            EXPECT_NE(recorder.shown()[0].message.find(c.reason), std::string::npos)
                << recorder.shown()[0].message;
            // A window made for the failed document may go away only in a later event, so the
            // count is awaited instead of read once.
            EXPECT_TRUE(pumpUntil([&] { return children().size() == before; }))
                << "no window stays: " << c.path;
        } else {
            EXPECT_TRUE(recorder.shown().empty());
            ASSERT_EQ(children().size(), before + 1);
            CChildFrame* opened = children().back();
            // The damaged file still opens and ends in an error line. Its text starts at column 24
            // because the default date takes 11 characters with its space and the time 13.
            EXPECT_EQ(linesOf(viewText(opened)).back().find("UNRECOVERABLE ERROR FOUND READING THE LOG FILE"),
                      24u)
                << viewText(opened);
        }
    }
}

TEST_F(LogViewerWindowTest, AFileThatDoesNotOpenFromTheCommandLineLeavesTheEmptyFrame)
{
    // The missing file comes first on purpose: its failure must not keep the second file from
    // opening.
    CMainFrame* frame = start({dir.file("missing.kvl"), log.path()});
    ASSERT_TRUE(frame);
    ASSERT_EQ(captions(), std::vector<std::string>{"Open"});
    EXPECT_NE(recorder.shown()[0].message.find(dir.file("missing.kvl")), std::string::npos);
    EXPECT_TRUE(pumpUntil([&] { return children().size() == 1; }));
    // The failed document must be gone from the manager too, not just its window.
    EXPECT_EQ(g_app->docManager()->GetDocuments().GetCount(), 1u);
}

TEST_F(LogViewerWindowTest, ASecondWindowStaysEmptyAndTheWindowsAreNumbered)
{
    CMainFrame* frame = start({log.path()});
    CChildFrame* first = onlyChild();
    ASSERT_TRUE(first);
    command(first, ID_WINDOW_NEW);
    ASSERT_EQ(children().size(), 2u);
    CChildFrame* second = children()[1];
    // Both windows share one document, so the switches and the log are common to them and only the
    // views differ.
    EXPECT_EQ(documentOf(second), documentOf(first));
    EXPECT_EQ(viewText(second), "");
    // The numbers appear only while a document has more than one window; the title loses its
    // suffix again once one is closed.
    EXPECT_EQ(first->GetTitle().utf8_string(), log.name() + ":1");
    EXPECT_EQ(second->GetTitle().utf8_string(), log.name() + ":2");

    // A command in the second window fills the first one only.
    command(second, menuIdOfSwitch(SW_SEVERITY));
    EXPECT_NE(viewText(first).find("[STATUS]"), std::string::npos);
    EXPECT_EQ(viewText(second), "");
    for (int id : {wxID_MDI_WINDOW_CASCADE, wxID_MDI_WINDOW_TILE_HORZ, wxID_MDI_WINDOW_ARRANGE_ICONS})
        command(second, id);
    EXPECT_EQ(children().size(), 2u);

    // With the first window closed the other one shows the text.
    first->Close();
    ASSERT_TRUE(pumpUntil([&] { return children().size() == 1; }));
    CChildFrame* left = children()[0];
    EXPECT_EQ(left, second);
    EXPECT_NE(viewText(left).find("[STATUS]"), std::string::npos);
    EXPECT_EQ(left->GetTitle().utf8_string(), log.name());
    EXPECT_TRUE(pumpUntil(
        [&] { return frame->GetTitle().utf8_string() == "Kivora Logfile Viewer - " + log.name(); }));
}

TEST_F(LogViewerWindowTest, FindSelectsTheNextMatchAndCopyTakesTheSelection)
{
    start({log.path()});
    CChildFrame* child = onlyChild();
    ASSERT_TRUE(child);
    wxTextCtrl* text = child->view()->text();
    // The search runs from the current selection, so the caret goes to the start to make the first
    // match predictable.
    text->SetSelection(0, 0);
    ASSERT_TRUE(child->FindNext("PUBLIC", wxFR_DOWN));
    EXPECT_EQ(text->GetStringSelection().utf8_string(), "public");
    long from = 0, to = 0;
    text->GetSelection(&from, &to);
    // The first match is still selected, so the search has to go on behind it; finding the same
    // place again would fail the comparison below.
    ASSERT_TRUE(child->FindNext("public", wxFR_DOWN | wxFR_MATCHCASE));
    long from2 = 0, to2 = 0;
    text->GetSelection(&from2, &to2);
    EXPECT_GT(from2, from);
    // Without wxFR_DOWN the search runs upwards from the second match and must land exactly on the
    // first.
    EXPECT_TRUE(child->FindNext("public", 0)); // up again
    text->GetSelection(&from2, &to2);
    EXPECT_EQ(from2, from);
    // The log has the word only in small letters, so the search that succeeded above must fail
    // once case counts.
    EXPECT_FALSE(child->FindNext("PUBLIC", wxFR_DOWN | wxFR_MATCHCASE));
    EXPECT_FALSE(child->FindNext("no such text", wxFR_DOWN));

    // The menu opens the find box, without blocking.
    command(child, wxID_FIND);
    ASSERT_TRUE(child->findDialog());
    EXPECT_TRUE(child->findDialog()->IsShown());
    // Its search goes to the window's text.
    text->SetSelection(0, 0);
    // Builds the event the box's own button would send and passes it through the dialog, so the
    // route from the box to the text is tested and not only FindNext.
    wxFindDialogEvent find(wxEVT_FIND, child->findDialog()->GetId());
    find.SetEventObject(child->findDialog());
    find.SetFindString("developer error");
    find.SetFlags(wxFR_DOWN);
    child->findDialog()->Send(find);
    pumpOnce();
    text->GetSelection(&from2, &to2);
    EXPECT_EQ(text->GetStringSelection().utf8_string(), "developer error") << from2 << "-" << to2;

    // Selects the first "public" again by the positions saved earlier, since the find box has
    // moved the selection.
    text->SetSelection(from, to);
    command(child, wxID_COPY);
    // A display without a usable clipboard skips the rest of the test instead of failing it.
    if (!wxTheClipboard->Open())
        KV_SKIP_ABSENT("a clipboard");
    wxTextDataObject data;
    const bool got = wxTheClipboard->GetData(data);
    wxTheClipboard->Close();
    // The contents are compared only if the clipboard handed over text; getting none is not
    // counted as a failure.
    if (got) {
        EXPECT_EQ(data.GetText().utf8_string(), "public");
    }
}

TEST_F(LogViewerWindowTest, PrintedPagesCarryTheShownTextAndThePreviewHasAWindow)
{
    // Written before the log is opened, because the window shows what the file held at that time.
    // The extra lines make the text run over more than two pages.
    for (int i = 0; i < 300; ++i)
        log.write(0, 0, "line for the printed pages " + std::to_string(i));
    CMainFrame* frame = start({log.path()});
    CChildFrame* child = onlyChild();
    ASSERT_TRUE(child);

    // Pages of a printer of 100 dots per inch, drawn into a picture.
    std::unique_ptr<wxPrintout> printout(child->view()->OnCreatePrintout());
    auto* pages = dynamic_cast<LogTextPrintout*>(printout.get());
    ASSERT_TRUE(pages);
    // 850 by 1100 pixels at 100 dots per inch is a sheet of 8.5 by 11 inches, the same size as the
    // 216 by 279 mm given below.
    wxBitmap paper(850, 1100);
    wxMemoryDC dc(paper);
    pages->SetDC(&dc);
    pages->SetPPIScreen(96, 96);
    pages->SetPPIPrinter(100, 100);
    pages->SetPageSizePixels(850, 1100);
    pages->SetPageSizeMM(216, 279);
    pages->SetPaperRectPixels(wxRect(0, 0, 850, 1100));
    // Normally the print framework sets the device, resolutions and sizes. They must all be in
    // place before this call, which divides the text into pages from them.
    pages->OnPreparePrinting();
    const int count = pages->pageCount();
    EXPECT_GT(count, 2);
    int minPage = 0, maxPage = 0, from = 0, to = 0;
    pages->GetPageInfo(&minPage, &maxPage, &from, &to);
    EXPECT_EQ(minPage, 1);
    EXPECT_EQ(maxPage, count);
    EXPECT_TRUE(pages->HasPage(count));
    // Pages are numbered from 1 to count, so the one after the last must be refused here and by
    // OnPrintPage too.
    EXPECT_FALSE(pages->HasPage(count + 1));
    // A new bitmap has undefined contents, and without a white ground the dark pixels counted
    // later would prove nothing.
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    EXPECT_TRUE(pages->OnPrintPage(1));
    EXPECT_FALSE(pages->OnPrintPage(count + 1));
    // The bitmap has to be released from the device context before it is read as an image.
    dc.SelectObject(wxNullBitmap);
    const wxImage page = paper.ConvertToImage();
    // Each pixel whose three colour values add up to less than 200 of 765 counts as one, since the
    // comparison yields 0 or 1.
    int dark = 0;
    for (int y = 0; y < page.GetHeight(); ++y) {
        for (int x = 0; x < page.GetWidth(); ++x)
            dark += page.GetRed(x, y) + page.GetGreen(x, y) + page.GetBlue(x, y) < 200;
    }
    EXPECT_GT(dark, 1000) << "the first page carries no text";

    // The menu's preview opens a window of its own.
    command(child, wxID_PREVIEW);
    // The command hands back no window, so the preview is looked up among the top-level windows by
    // its type.
    wxPreviewFrame* previewFrame = nullptr;
    for (wxWindow* w : wxTopLevelWindows) {
        if (auto* p = dynamic_cast<wxPreviewFrame*>(w))
            previewFrame = p;
    }
    // A message box instead of a preview means this system cannot provide one, which skips the
    // check.
    if (!recorder.shown().empty())
        KV_SKIP_ABSENT("a print preview: " << recorder.shown()[0].message);
    ASSERT_TRUE(previewFrame);
    previewFrame->Close(true);
    pumpOnce();
    // Closing the preview must not take the main frame with it.
    EXPECT_EQ(g_app->frame(), frame);
}

TEST_F(LogViewerWindowTest, TheCaptionButtonOpensTheAboutBoxAndIsReleasedAgain)
{
    CMainFrame* frame = start({});
    ASSERT_TRUE(frame);
    kivora::shell::CaptionButtonControl* button = frame->captionButton();
    const CaptionRect r = button->logic()->rect();
    // Clicks the middle of the button's own rectangle. The recorder answers the About box at once,
    // so the call returns with the box already closed and its texts collected.
    EXPECT_TRUE(button->clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    ASSERT_EQ(captions(), std::vector<std::string>{"About Kivora Log Viewer"});
    ASSERT_EQ(aboutTexts.size(), 5u);
    EXPECT_EQ(aboutTexts[0], "Kivora Log Viewer");
    EXPECT_EQ(aboutTexts[1], "4.3.0.28");
    EXPECT_EQ(aboutTexts[2], "Kivora");
    EXPECT_EQ(aboutTexts[3], "Copyright (C) Kivora");
    // The date is checked by shape only: a weekday, a month, a two-digit day, the year and a
    // twelve-hour time, such as "Saturday, December 19, 2026 01:02:03 AM".
    EXPECT_TRUE(
        std::regex_match(aboutTexts[4],
                         std::regex(R"([A-Z][a-z]+day, [A-Z][a-z]+ \d\d, \d{4} \d\d:\d\d:\d\d [AP]M)")))
        << aboutTexts[4];
    // The box opens in the middle of the click, so the button must not be left pressed once the
    // box has closed.
    EXPECT_FALSE(button->logic()->isPressed());
}

TEST_F(LogViewerWindowTest, DroppedFilesAndTheRecentFileListOpenLogs)
{
    PrivateLog other(dir.file("other"));
    other.write(0, 0, "the other log");
    CMainFrame* frame = start({});
    ASSERT_TRUE(frame);
    wxArrayString dropped;
    dropped.Add(wxString::FromUTF8(log.path()));
    dropped.Add(wxString::FromUTF8(other.path()));
    LogFileDropTarget target(frame);
    // Calls the drop handler directly, without a real drag, and expects a window for each of the
    // two files.
    EXPECT_TRUE(target.OnDropFiles(10, 10, dropped));
    ASSERT_EQ(children().size(), 2u);
    // The newest file comes first. The other log was dropped second, so it leads the list.
    EXPECT_EQ(g_app->recentFiles().files(), (std::vector<std::string>{other.path(), log.path()}));
    wxMenuItem* recent = frame->fileMenu()->FindItem(ID_RECENT_FILE1);
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->GetItemLabel().utf8_string(), "&1 " + other.path());

    // Close both; the list opens them again, newest first.
    for (CChildFrame* child : children())
        command(child, wxID_CLOSE);
    ASSERT_TRUE(pumpUntil([&] { return children().empty(); }));
    EXPECT_EQ(g_app->docManager()->GetDocuments().GetCount(), 0u);
    // The second entry is the first log. Opening it moves it to the front, which pushes the other
    // log into the second place used again below.
    command(frame, ID_RECENT_FILE1 + 1);
    ASSERT_EQ(children().size(), 1u);
    EXPECT_EQ(documentOf(children()[0])->model().path(), log.path());
    EXPECT_EQ(g_app->recentFiles().files().front(), log.path());

    // A file that went leaves the list.
    fs::remove(other.path());
    command(frame, ID_RECENT_FILE1 + 1);
    ASSERT_EQ(captions(), std::vector<std::string>{"Open"});
    // The failed opening must take the entry out of the stored list and out of the menu as well.
    EXPECT_EQ(g_app->recentFiles().files(), std::vector<std::string>{log.path()});
    EXPECT_FALSE(frame->fileMenu()->FindItem(ID_RECENT_FILE1 + 1));
}

TEST_F(LogViewerWindowTest, CloseEndsTheDocumentAndExitEndsTheProgram)
{
    CMainFrame* frame = start({log.path()});
    CChildFrame* child = onlyChild();
    ASSERT_TRUE(child);
    command(child, wxID_CLOSE);
    ASSERT_TRUE(pumpUntil([&] { return children().empty(); }));
    EXPECT_EQ(g_app->docManager()->GetDocuments().GetCount(), 0u);
    EXPECT_TRUE(recorder.shown().empty()) << "closing never asks to save";
    EXPECT_TRUE(pumpUntil([&] { return frame->GetTitle().utf8_string() == "Kivora Logfile Viewer"; }));

    // "E&xit" of a document window's menu ends the program.
    command(frame, wxID_OPEN); // cancelled: no path
    nextPath = log.path();
    command(frame, wxID_OPEN);
    // One window also proves that the cancelled dialog before it opened nothing.
    child = onlyChild();
    ASSERT_TRUE(child);
    // The command goes to the document window, not the frame, so it must find its way up to the
    // whole program.
    command(child, wxID_EXIT);
    EXPECT_TRUE(pumpUntil([] { return g_app->frame() == nullptr; }));
    EXPECT_TRUE(recorder.shown().empty());
}

}  // namespace

// The kit needs a plain wxApp pointer, while the assignment keeps the same object under its own
// type, so the tests can call the viewer's methods without a cast.
KVTEST_GUI_APP([]() -> wxApp* { return g_app = new CLogViewerApp; });
