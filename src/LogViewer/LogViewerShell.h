// The log viewer's windows: the application, the frame with its tabbed
// document windows and caption button, the document and its read-only text
// views, the About box and the printout of a view's text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/dnd.h>
#include <wx/docmdi.h>
#include <wx/docview.h>
#include <wx/fdrepdlg.h>
#include <wx/filedlg.h>
#include <wx/prntbase.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "CaptionButton/CaptionButton.h"
#include "CaptionButton/CaptionButtonControl.h"
#include "DialogBase/ChooserRunners.h"
#include "LogViewer/LogDocumentModel.h"
#include "LogViewer/RecentFiles.h"

namespace kivora::logviewer {

constexpr const char* kAppTitle = "Kivora Log Viewer";
constexpr const char* kFrameTitle = "Kivora Logfile Viewer";
constexpr const char* kDocumentName = "KVLogViewer";
constexpr const char* kFilterName = "KVLogViewer Files";
constexpr const char* kSaveTitle = "Save Vexal Logfile in plain text";
constexpr const char* kSaveFilter = "Log Files (*.log)|*.log|Text Files (*.txt)|*.txt|All Files (*.*)|*.*";

// Menu ids. The toolkit keeps ids below 0x7FFF, so the viewer's command
// numbers (0x8000 and up) become ids above the toolkit's own.
constexpr int menuIdOfCommand(int command)
{
    return wxID_HIGHEST + 1 + (command - 0x8000);
}
enum : int {
    ID_REFRESH = menuIdOfCommand(kRefreshCommand),
    ID_WINDOW_NEW = wxID_HIGHEST + 200,
    ID_RECENT_FILE1 = wxID_HIGHEST + 210, // to ID_RECENT_FILE1 + 7
};
int menuIdOfSwitch(LogSwitch which);

// Shows a failed action: a message box whose caption names the action,
// and a public error in the log.
void reportFailure(wxWindow* parent, const char* action, const std::string& message);

class CLogViewerView;
class CMainFrame;

// One open log file.
class CLogViewerDoc : public wxDocument {
public:
    CLogViewerDoc();
    ~CLogViewerDoc() override;

    bool OnCreate(const wxString& path, long flags) override;
    bool OnNewDocument() override;
    bool OnOpenDocument(const wxString& filename) override;
    // Writes the shown text to a file the user chooses; the document keeps
    // its log file.
    bool SaveAs() override;
    bool Save() override { return true; }
    bool IsModified() const override { return false; }
    void OnChangedViewList() override;

    // Re-reads the file and shows it again.
    void Refresh();
    void ToggleSwitch(LogSwitch which);
    // Puts the text into the first view, the one window that shows it.
    void FillView();
    // Writes the shown text to `path`; false after reporting why not.
    bool SaveTextTo(const wxString& path);
    // Titles of the document's windows: the file name, numbered ":1",
    // ":2"... when there are several.
    void UpdateFrameTitles();

    LogDocumentModel& model() { return m_model; }
    CLogViewerView* firstView() const;

private:
    LogDocumentModel m_model;
    CLogViewerView* m_filledView = nullptr;
    unsigned m_filledRevision = 0;
    long m_createFlags = 0;

    wxDECLARE_DYNAMIC_CLASS(CLogViewerDoc);
};

// The read-only, word-wrapped text of a document in its own window.
class CLogViewerView : public wxView {
public:
    CLogViewerView() = default;
    bool OnCreate(wxDocument* doc, long flags) override;
    void OnDraw(wxDC* dc) override;
    bool OnClose(bool deleteWindow = true) override;
    void OnChangeFilename() override;
    wxPrintout* OnCreatePrintout() override;

    CLogViewerDoc* document() const { return static_cast<CLogViewerDoc*>(GetDocument()); }
    wxTextCtrl* text() const { return m_text; }
    // Shows `utf8` in place of the current text.
    void SetLogText(const std::string& utf8);
    std::string GetLogText() const;

private:
    wxTextCtrl* m_text = nullptr;

    wxDECLARE_DYNAMIC_CLASS(CLogViewerView);
};

// A document window: one tab of the frame, with the menus of an open file.
class CChildFrame : public wxDocMDIChildFrame {
public:
    CChildFrame(wxDocument* doc, CLogViewerView* view, CMainFrame* parent);
    ~CChildFrame() override;
    CLogViewerView* view() const { return m_view; }
    wxMenu* fileMenu() const { return m_fileMenu; }
    // Finds the next match of the find dialog's text and selects it; false
    // (with a beep) when there is none.
    bool FindNext(const wxString& what, int flags);
    wxFindReplaceDialog* findDialog() const { return m_findDialog; }

protected:
    // A command from this window's menus is meant for its document, even
    // before the window's activation has reached the document manager.
    bool TryBefore(wxEvent& event) override;

private:
    void OnFind(wxCommandEvent& event);
    void OnFindEvent(wxFindDialogEvent& event);

    CMainFrame* m_main;
    CLogViewerView* m_view;
    wxMenu* m_fileMenu = nullptr;
    wxFindReplaceData m_findData{wxFR_DOWN};
    wxFindReplaceDialog* m_findDialog = nullptr;
};

class CAboutDlg : public wxDialog {
public:
    explicit CAboutDlg(wxWindow* parent);
    enum : int {
        IDC_DESCRIPTION = 1000,
        IDC_DATE = 1001,
        IDC_LEGAL = 1002,
        IDC_COMPANY = 1003,
        IDC_VERSION = 1004,
    };
    wxString text(int id) const;

private:
    void SetText(int id, const std::string& text);
};

// The frame: the menus without a document, the tabs of the document
// windows, the caption button at the top right and the status bar.
class CMainFrame : public wxDocMDIParentFrame {
public:
    explicit CMainFrame(wxDocManager* manager);
    ~CMainFrame() override;

    CaptionButtonSet& captionButtons() { return m_captionButtons; }
    shell::CaptionButtonControl* captionButton() const { return m_captionControl; }
    void OnHitCaptionButton(int index, int pressed);
    void showAbout();

    wxMenu* fileMenu() const { return m_fileMenu; }
    const std::vector<CChildFrame*>& childFrames() const { return m_children; }
    void addChild(CChildFrame* child);
    void removeChild(CChildFrame* child);
    // Lists the recent files in every "&File" menu.
    void refreshRecentMenus();
    // "Kivora Logfile Viewer", followed by " - " and the active window's
    // title while a document window is active.
    void updateTitle();
    // Opens each file as a document of its own (dropped files, the command
    // line, the recent-file list).
    void openFiles(const std::vector<std::string>& paths);

private:
    void OnActivate(wxActivateEvent& event);
    void OnNewWindow(wxCommandEvent& event);
    void OnRecentFile(wxCommandEvent& event);

    CaptionButtonSet m_captionButtons;
    shell::CaptionButtonControl* m_captionControl = nullptr;
    wxMenu* m_fileMenu = nullptr;
    std::vector<CChildFrame*> m_children;
};

// The text of a view on printed pages.
class LogTextPrintout : public wxPrintout {
public:
    LogTextPrintout(const wxString& title, const wxString& text);
    void OnPreparePrinting() override;
    bool OnPrintPage(int page) override;
    bool HasPage(int page) override;
    void GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) override;
    int pageCount() const { return static_cast<int>(m_pageStarts.size()); }

private:
    // The font and the text area of the page, in logical units.
    wxRect prepareDc();

    wxString m_text;
    std::vector<wxString> m_lines;
    std::vector<std::size_t> m_pageStarts;
    int m_linesPerPage = 1;
};

// Opens dropped log files.
class LogFileDropTarget : public wxFileDropTarget {
public:
    explicit LogFileDropTarget(CMainFrame* frame) : m_frame(frame) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

private:
    CMainFrame* m_frame;
};

// The document manager: any file opens as a log, and the recent-file list
// is the viewer's own.
class LogViewerDocManager : public wxDocManager {
public:
    wxDocTemplate* FindTemplateForPath(const wxString& path) override;
    wxDocTemplate* SelectDocumentPath(wxDocTemplate** templates, int noTemplates, wxString& path, long flags,
                                      bool save = false) override;
    void AddFileToHistory(const wxString&) override {}
};

class CLogViewerApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
    // The start-up without the application's message loop (tests): the
    // document manager and type, the frame, the file type, then each file
    // of the command line. False when the frame cannot be made.
    bool InitInstance(const std::vector<std::string>& files);
    // Drops the document manager after the frame has gone.
    void ExitInstance();

    CMainFrame* frame() const { return m_frame.get(); }
    wxDocManager* docManager() const { return m_docManager.get(); }
    RecentFileList& recentFiles() { return m_recent; }

private:
    std::unique_ptr<wxDocManager> m_docManager;
    wxWeakRef<CMainFrame> m_frame;
    RecentFileList m_recent;
};

CLogViewerApp* theApp();

}  // namespace kivora::logviewer
