// The document of one log file, its text views and their printout.
#include <wx/dc.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "Internal/Reporting/Logger.h"
#include "LogViewer/LogViewerShell.h"

namespace kivora::logviewer {

// The wxWidgets document templates create documents and views through this class information,
// which needs a default constructor in both classes.
wxIMPLEMENT_DYNAMIC_CLASS(CLogViewerDoc, wxDocument);
wxIMPLEMENT_DYNAMIC_CLASS(CLogViewerView, wxView);

namespace {

std::string utf8(const wxString& text)
{
    return text.utf8_string();
}

}  // namespace

// ---- document -------------------------------------------------------------------

CLogViewerDoc::CLogViewerDoc()
{
    // Each handler copies the switch value, since the loop variable ends with its iteration. The
    // update handler reads the model, so the check marks follow the switches without being set
    // elsewhere.
    for (const SwitchInfo& s : switchTable()) {
        const int id = menuIdOfSwitch(s.which);
        Bind(wxEVT_MENU, [this, which = s.which](wxCommandEvent&) { ToggleSwitch(which); }, id);
        Bind(wxEVT_UPDATE_UI, [this, which = s.which](wxUpdateUIEvent& e) { e.Check(m_model.isOn(which)); },
            id);
    }
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Refresh(); }, ID_REFRESH);
}

CLogViewerDoc::~CLogViewerDoc() = default;

// Null while the document has no view.
CLogViewerView* CLogViewerDoc::firstView() const
{
    return dynamic_cast<CLogViewerView*>(GetFirstView());
}

bool CLogViewerDoc::OnNewDocument()
{
    // A log is only ever opened, never made.
    return false;
}

bool CLogViewerDoc::OnCreate(const wxString&, long flags)
{
    // The window comes once the file has been read, so that a file that
    // does not open leaves none behind.
    m_createFlags = flags;
    return true;
}

// Reads the file first and creates a window only on success. The model raises its revision during
// the read, so FillView later sees an already open window as out of date and fills it again.
bool CLogViewerDoc::OnOpenDocument(const wxString& filename)
{
    // An absolute path keeps Refresh on the same file if the working directory changes.
    wxFileName name(filename);
    name.MakeAbsolute();
    const std::string path = utf8(name.GetFullPath());
    if (CLogViewerView* view = firstView())
        view->SetLogText({});
    bool opened;
    {
        // The inner block ends the busy cursor before a failure message appears.
        wxBusyCursor wait;
        opened = m_model.open(path);
    }
    if (!opened) {
        reportFailure(GetDocumentWindow(), "Open",
                      "Cannot open the log file \"" + path + "\": " + unreadableReason(path) + ".");
        return false;
    }
    // The name is set before a view is created, because the view takes its title from it. The
    // second argument notifies existing views, which then update their titles through
    // OnChangeFilename.
    SetFilename(name.GetFullPath(), true);
    SetDocumentSaved(true);
    Modify(false);
    // A new view fills itself in its own OnCreate, so the FillView below matters for a view that
    // was already there.
    if (GetViews().empty() && !GetDocumentTemplate()->CreateView(this, m_createFlags))
        return false;
    FillView();
    if (CLogViewerApp* app = theApp()) {
        app->recentFiles().add(path);
        if (CMainFrame* frame = app->frame())
            frame->refreshRecentMenus();
    }
    return true;
}

// After a failure the model keeps its text and revision, so FillView leaves the window as it is,
// scroll position included.
void CLogViewerDoc::Refresh()
{
    bool read;
    {
        wxBusyCursor wait;
        read = m_model.refresh();
    }
    if (!read)
        reportFailure(GetDocumentWindow(), "Refresh",
                      "Cannot read the log file \"" + m_model.path() +
                          "\" again: " + unreadableReason(m_model.path()) + ".");
    FillView();
}

void CLogViewerDoc::ToggleSwitch(LogSwitch which)
{
    m_model.toggle(which);
    FillView();
}

// Puts the model's text into the first view only; other views are not filled until they become the
// first.
void CLogViewerDoc::FillView()
{
    CLogViewerView* view = firstView();
    // wxWidgets adds a view to the document before the view's OnCreate runs, so a call can arrive
    // while the text control does not exist yet.
    if (!view || !view->text())
        return;
    // Both tests are needed: a different first view has to be filled even at the same revision.
    // Skipping an up-to-date view avoids a needless jump to the end of the text.
    if (view == m_filledView && m_filledRevision == m_model.revision())
        return;
    view->SetLogText(m_model.text());
    m_filledView = view;
    m_filledRevision = m_model.revision();
}

// wxWidgets calls this whenever a view is added or removed. With no view left the base class may
// delete the document, so the function returns without touching a member afterwards.
void CLogViewerDoc::OnChangedViewList()
{
    if (GetViews().empty()) {
        // The last window went: the document goes with it.
        wxDocument::OnChangedViewList();
        return;
    }
    // When the window that showed the text closed, the next one shows it.
    if (firstView() != m_filledView) {
        m_filledView = nullptr;
        FillView();
    }
    UpdateFrameTitles();
}

// A single window shows the plain name; two show "trace.log:1" and "trace.log:2". Numbers follow
// the order of the view list, so closing the first window renumbers the rest.
void CLogViewerDoc::UpdateFrameTitles()
{
    const wxString name = GetUserReadableName();
    const wxList& views = GetViews();
    int number = 0;
    for (wxList::compatibility_iterator node = views.GetFirst(); node; node = node->GetNext()) {
        auto* view = static_cast<wxView*>(node->GetData());
        ++number;
        if (wxWindow* frame = view->GetFrame()) {
            const wxString title = views.GetCount() > 1 ? wxString::Format("%s:%d", name, number) : name;
            // The label is set only when it differs, since this runs on every change of the view
            // list.
            if (frame->GetLabel() != title)
                frame->SetLabel(title);
        }
    }
    if (CLogViewerApp* app = theApp()) {
        if (CMainFrame* frame = app->frame())
            frame->updateTitle();
    }
}

bool CLogViewerDoc::SaveTextTo(const wxString& chosen)
{
    std::string path = utf8(chosen);
    const wxFileName name(chosen);
    // The dialog starts with "*.log" as its name, so accepting it unchanged would otherwise create
    // a file with a star in its name.
    if (name.GetFullName().find_first_of("*?") != wxString::npos) {
        reportFailure(GetDocumentWindow(), "Save As",
                      "\"" + utf8(name.GetFullName()) +
                          "\" is not a file name; choose a name for the text file.");
        return false;
    }
    // The default extension.
    if (!name.HasExt() && !name.GetName().empty())
        path += ".log";
    // "trace" has become "trace.log" by now, while "trace.txt" is kept. A path without a name gets
    // no extension, so that writeTextFile can refuse it instead of creating a file called ".log".
    std::string error;
    bool saved;
    {
        wxBusyCursor wait;
        saved = m_model.saveText(path, error);
    }
    if (!saved)
        reportFailure(GetDocumentWindow(), "Save As",
                      "Cannot save the text to \"" + path + "\": " + error + ".");
    return saved;
}

// Replaces the framework's saving, which would rename the document to the chosen file. Here the
// document keeps the log's name, so Refresh goes on reading the log.
bool CLogViewerDoc::SaveAs()
{
    wxFileDialog dialog(GetDocumentWindow(), kSaveTitle, wxEmptyString, "*.log", kSaveFilter,
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    const wxString path = kivora::chooseFile(dialog);
    if (path.empty())
        return false;
    return SaveTextTo(path);
}

// ---- view --------------------------------------------------------------------------

bool CLogViewerView::OnCreate(wxDocument* doc, long)
{
    // Without a main frame to hold the child window the view cannot exist; returning false makes
    // CreateView fail, and with it OnOpenDocument.
    CMainFrame* main = theApp() ? theApp()->frame() : nullptr;
    if (!main)
        return false;
    auto* frame = new CChildFrame(doc, this, main);
    m_text = new wxTextCtrl(frame, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxTE_NOHIDESEL);
    m_text->SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE)));
    // The text control and the frame must both be in place before FillView and UpdateFrameTitles,
    // which skip a view that lacks them.
    SetFrame(frame);
    frame->Show(true);
    document()->FillView();
    document()->UpdateFrameTitles();
    Activate(true);
    return true;
}

// The text control paints itself and printing uses LogTextPrintout, so nothing is drawn here.
void CLogViewerView::OnDraw(wxDC*) {}

bool CLogViewerView::OnClose(bool deleteWindow)
{
    // Closing one window of several leaves the document open; the document
    // goes with its last window.
    Activate(false);
    if (deleteWindow) {
        if (wxWindow* frame = GetFrame())
            frame->Destroy();
        // The frame is on its way out; clearing it makes UpdateFrameTitles pass over this view.
        SetFrame(nullptr);
    }
    return true;
}

void CLogViewerView::OnChangeFilename()
{
    if (CLogViewerDoc* doc = document())
        doc->UpdateFrameTitles();
}

// Uses ChangeValue because, unlike SetValue, it sends no text-changed event.
void CLogViewerView::SetLogText(const std::string& text)
{
    if (!m_text)
        return;
    // One change with drawing held back.
    m_text->Freeze();
    m_text->ChangeValue(wxString::FromUTF8(text));
    // The newest lines in sight, as after appending them one by one.
    m_text->SetInsertionPointEnd();
    m_text->Thaw();
    m_text->ShowPosition(m_text->GetLastPosition());
}

std::string CLogViewerView::GetLogText() const
{
    return m_text ? utf8(m_text->GetValue()) : std::string();
}

// Prints what this view's control holds at the time of the call, not the model's text.
wxPrintout* CLogViewerView::OnCreatePrintout()
{
    return new LogTextPrintout(document() ? document()->GetUserReadableName() : wxString(),
                               m_text ? m_text->GetValue() : wxString());
}

// ---- printout ---------------------------------------------------------------------

LogTextPrintout::LogTextPrintout(const wxString& title, const wxString& text)
    : wxPrintout(title), m_text(text)
{
}

// Runs both when the lines are wrapped and before each page is drawn, so that scale, font and
// margins agree. A page 1000 wide loses 50 on each side and keeps 900.
wxRect LogTextPrintout::prepareDc()
{
    // Text as large as on the screen, inside a margin of a twentieth of
    // the page.
    MapScreenSizeToPage();
    wxDC* dc = GetDC();
    dc->SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE)));
    dc->SetTextForeground(*wxBLACK);
    wxRect page = GetLogicalPageRect();
    page.Deflate(page.GetWidth() / 20, page.GetHeight() / 20);
    return page;
}

// Wraps the whole text and records where each page begins; the other methods rely on these lists.
// The font is fixed-width, so the width of one "M" gives the characters per line.
void LogTextPrintout::OnPreparePrinting()
{
    m_lines.clear();
    m_pageStarts.clear();
    if (!GetDC())
        return;
    const wxRect page = prepareDc();
    wxCoord charWidth = 1, charHeight = 1;
    GetDC()->GetTextExtent("M", &charWidth, &charHeight);
    // At a width of 900 and characters of 10, a line holds 90, so 200 characters become pieces of
    // 90, 90 and 20. The lower limits of 1 prevent a division by zero and a step of 0 that would
    // never end the loops below.
    const std::size_t perLine =
        std::max<std::size_t>(1, static_cast<std::size_t>(page.GetWidth() / std::max(1, charWidth)));
    m_linesPerPage = std::max(1, page.GetHeight() / std::max(1, charHeight));
    // Each line of the text, wrapped at the page width.
    wxString line;
    auto flush = [&] {
        // An empty line needs its own entry, because the loop below would add none and the blank
        // line would vanish.
        if (line.empty()) {
            m_lines.emplace_back();
            return;
        }
        for (std::size_t at = 0; at < line.length(); at += perLine)
            m_lines.push_back(line.Mid(at, perLine));
    };
    for (wxUniChar c : m_text) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            flush();
            line.clear();
            continue;
        }
        line += c;
    }
    // Catches a last line without a line break; text that ends in a break gains no extra line.
    if (!line.empty())
        flush();
    // With 130 lines and 60 to a page, the pages start at 0, 60 and 120.
    for (std::size_t at = 0; at < m_lines.size(); at += static_cast<std::size_t>(m_linesPerPage))
        m_pageStarts.push_back(at);
    // An empty text still gets one page, which is printed blank.
    if (m_pageStarts.empty())
        m_pageStarts.push_back(0);
}

bool LogTextPrintout::HasPage(int page)
{
    return page >= 1 && page <= pageCount();
}

void LogTextPrintout::GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo)
{
    *minPage = 1;
    *maxPage = pageCount();
    *pageFrom = 1;
    *pageTo = pageCount();
}

bool LogTextPrintout::OnPrintPage(int page)
{
    if (!HasPage(page) || !GetDC())
        return false;
    // The mapping and font are set again for each page, as they belong to the device context and
    // not to the printout.
    const wxRect area = prepareDc();
    wxCoord charWidth = 1, charHeight = 1;
    GetDC()->GetTextExtent("M", &charWidth, &charHeight);
    // Pages count from 1, the list of starts from 0.
    const std::size_t first = m_pageStarts[static_cast<std::size_t>(page - 1)];
    const std::size_t end = std::min(m_lines.size(), first + static_cast<std::size_t>(m_linesPerPage));
    wxCoord y = area.GetTop();
    for (std::size_t i = first; i < end; ++i, y += charHeight)
        GetDC()->DrawText(m_lines[i], area.GetLeft(), y);
    return true;
}

}  // namespace kivora::logviewer
