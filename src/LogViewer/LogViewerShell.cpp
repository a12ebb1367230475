// The log viewer's application, frames, About box and file handling.
#include "LogViewer/LogViewerShell.h"

#include <climits>
#include <unistd.h>

#include <wx/button.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/FileVersionInfo.h"

namespace kivora::logviewer {

namespace {

constexpr int kCaptionButtonIndex = 1;
constexpr int kReleasedBitmap = 202;
constexpr int kPressedBitmap = 201;

std::string utf8(const wxString& text)
{
    return text.utf8_string();
}

// A path as a menu label: "&" doubled, tabs (which would start an
// accelerator) as blanks.
wxString menuLabelOfPath(std::size_t index, const std::string& path)
{
    // wxWidgets reads a single "&" as the mark of a shortcut letter. Index 0 with "/tmp/a&b.kvl"
    // gives "&1 /tmp/a&&b.kvl", which shows the path unchanged and puts the shortcut on the 1.
    wxString label = wxString::FromUTF8(path);
    label.Replace("&", "&&");
    label.Replace("\t", " ");
    return wxString::Format("&%zu %s", index + 1, label);
}

// The "&File" menu: with a document open it carries the document's
// commands too.
wxMenu* buildFileMenu(bool document)
{
    auto* file = new wxMenu;
    file->Append(wxID_OPEN, "&Open...\tCtrl+O");
    file->Append(wxID_CLOSE, "&Close");
    if (document) {
        file->Append(wxID_SAVEAS, "Save &As...");
        file->Append(ID_REFRESH, "Refresh\tF5");
        file->AppendSeparator();
        file->Append(wxID_PRINT, "&Print...\tCtrl+P");
        file->Append(wxID_PREVIEW, "Print Pre&view");
    }
    file->Append(wxID_PRINT_SETUP, "P&rint Setup...");
    file->AppendSeparator();
    // The recent-file list goes here (refreshRecentMenus).
    file->AppendSeparator();
    // The two separators in a row are the slot for the recent files. fillRecentMenu finds them
    // from this entry's position, so nothing may come between the lower separator and Exit.
    file->Append(wxID_EXIT, "E&xit");
    return file;
}

// Splits switchTable into two menus by its column flag: true gives the Columns menu, false the
// Filter menu, both in table order.
wxMenu* buildSwitchMenu(bool columns)
{
    auto* menu = new wxMenu;
    for (const SwitchInfo& s : switchTable()) {
        if (s.column != columns)
            continue;
        wxMenuItem* item =
            menu->AppendCheckItem(menuIdOfSwitch(s.which), s.menuText, s.prompt ? s.prompt : "");
        item->Check(s.defaultOn);
    }
    return menu;
}

// Takes out the old entries before inserting the new ones, so it can run repeatedly on one menu.
// An empty list leaves a disabled entry under the first recent id, which the next call removes
// like a real one.
void fillRecentMenu(wxMenu* menu, const std::vector<std::string>& files)
{
    if (!menu)
        return;
    for (std::size_t i = 0; i < kRecentFileCount; ++i) {
        while (wxMenuItem* item = menu->FindChildItem(ID_RECENT_FILE1 + static_cast<int>(i)))
            menu->Destroy(item);
    }
    // Before the separator above "E&xit".
    size_t exitAt = 0;
    // A position of 0 would make exitAt - 1 wrap round, as size_t has no negative values.
    if (!menu->FindChildItem(wxID_EXIT, &exitAt) || exitAt == 0)
        return;
    // In the menu without a document, the separators are at 3 and 4 and Exit at 5, so the first
    // file goes in at 4 and the second at 5, each pushing the lower separator down.
    const size_t at = exitAt - 1;
    if (files.empty()) {
        menu->Insert(at, ID_RECENT_FILE1, "Recent File");
        menu->Enable(ID_RECENT_FILE1, false);
        return;
    }
    for (std::size_t i = 0; i < files.size() && i < kRecentFileCount; ++i)
        menu->Insert(at + i, ID_RECENT_FILE1 + static_cast<int>(i), menuLabelOfPath(i, files[i]));
}

wxString programPath()
{
    char path[PATH_MAX];
    // readlink adds no terminating zero, so its result is passed on as the length. On failure it
    // returns -1 and the path comes back empty.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? wxString::FromUTF8(path, static_cast<size_t>(n)) : wxString();
}

}  // namespace

// Menu entries get their ids here, so a handler must use the same mapping: command 0x8003 becomes
// wxID_HIGHEST + 4.
int menuIdOfSwitch(LogSwitch which)
{
    return menuIdOfCommand(switchInfo(which).command);
}

void reportFailure(wxWindow* parent, const char* action, const std::string& message)
{
    // The message goes in as an argument, not as the format, since a "%" in a file name would
    // otherwise be read as a conversion.
    KV_ERROR("%s: %s", action, message.c_str());
    wxWindow* top = parent ? wxGetTopLevelParent(parent) : nullptr;
    wxMessageBox(wxString::FromUTF8(message), action, wxOK | wxICON_ERROR, top);
}

// Null when there is no application object or it is of another class, so callers check the result
// first.
CLogViewerApp* theApp()
{
    return dynamic_cast<CLogViewerApp*>(wxTheApp);
}

// ---- About box ---------------------------------------------------------------------

CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString("About ") + kAppTitle, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE)
{
    struct Line {
        int id;
        const char* text;
    };
    // The field names serve as first texts and stay visible if readAboutFields fails. The ids let
    // SetText and text() find the labels again.
    const Line lines[] = {{IDC_DESCRIPTION, "FileDescription"},
                          {IDC_VERSION, "ProductVersion"},
                          {IDC_COMPANY, "CompanyName"},
                          {IDC_LEGAL, "LegalCopyright"},
                          {IDC_DATE, "FileDate"}};
    auto* texts = new wxBoxSizer(wxVERTICAL);
    for (const Line& l : lines)
        texts->Add(new wxStaticText(this, l.id, l.text), 0, wxALL, 2);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(texts, 1, wxALL | wxEXPAND, 8);
    top->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizerAndFit(top);

    AboutFields fields;
    if (readAboutFields(fields)) {
        SetText(IDC_DESCRIPTION, fields.description);
        SetText(IDC_VERSION, fields.productVersion);
        SetText(IDC_COMPANY, fields.company);
        SetText(IDC_LEGAL, fields.legal);
        SetText(IDC_DATE, fields.fileDate);
        // The box was sized for the field names, so it is fitted again to the real texts.
        Fit();
    }
}

wxString CAboutDlg::text(int id) const
{
    const wxWindow* w = FindWindow(id);
    return w ? w->GetLabel() : wxString();
}

void CAboutDlg::SetText(int id, const std::string& text)
{
    if (wxWindow* w = FindWindow(id))
        w->SetLabel(wxString::FromUTF8(text));
}

// ---- document window ------------------------------------------------------------------

CChildFrame::CChildFrame(wxDocument* doc, CLogViewerView* view, CMainFrame* parent)
    : wxDocMDIChildFrame(doc, view, parent, wxID_ANY, doc->GetUserReadableName(), wxDefaultPosition,
                         wxDefaultSize, wxDEFAULT_FRAME_STYLE | wxMAXIMIZE),
      m_main(parent), m_view(view)
{
    m_fileMenu = buildFileMenu(true);
    auto* edit = new wxMenu;
    edit->Append(wxID_COPY, "&Copy\tCtrl+C");
    edit->Append(wxID_FIND, "&Find\tCtrl+F");
    auto* window = new wxMenu;
    window->Append(ID_WINDOW_NEW, "&New Window");
    window->Append(wxID_MDI_WINDOW_CASCADE, "&Cascade");
    window->Append(wxID_MDI_WINDOW_TILE_HORZ, "&Tile");
    window->Append(wxID_MDI_WINDOW_ARRANGE_ICONS, "&Arrange Icons");
    auto* bar = new wxMenuBar;
    bar->Append(m_fileMenu, "&File");
    bar->Append(edit, "&Edit");
    bar->Append(buildSwitchMenu(true), "Columns");
    bar->Append(buildSwitchMenu(false), "Fil&ter");
    bar->Append(window, "&Window");
    SetMenuBar(bar);
    // Comes after the File menu is built, because addChild fills that menu's recent files at once.
    m_main->addChild(this);

    Bind(wxEVT_MENU,
        [this](wxCommandEvent&) {
            if (wxTextCtrl* text = m_view ? m_view->text() : nullptr)
                text->Copy();
        },
        wxID_COPY);
    Bind(wxEVT_UPDATE_UI,
        [this](wxUpdateUIEvent& e) {
            wxTextCtrl* text = m_view ? m_view->text() : nullptr;
            e.Enable(text && text->CanCopy());
        },
        wxID_COPY);
    Bind(wxEVT_MENU, &CChildFrame::OnFind, this, wxID_FIND);
}

CChildFrame::~CChildFrame()
{
    // The Find box is bound to this window's handlers and uses its m_findData, so it must not
    // outlast the window.
    if (m_findDialog)
        m_findDialog->Destroy();
    // Without this, refreshRecentMenus would go on to use the menu of a destroyed window.
    m_main->removeChild(this);
}

// The document manager sends document commands to its current view. If that is still another
// window's view, this one is activated first, so that Refresh or Print acts on the right log.
// Update events get the same treatment, so that menu states are worked out for this document too.
bool CChildFrame::TryBefore(wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    if ((type == wxEVT_MENU || type == wxEVT_UPDATE_UI) && m_view && m_view->GetDocumentManager() &&
        m_view->GetDocumentManager()->GetCurrentView() != m_view)
        m_view->Activate(true);
    return wxDocMDIChildFrame::TryBefore(event);
}

void CChildFrame::OnFind(wxCommandEvent&)
{
    if (m_findDialog) {
        m_findDialog->Raise();
        return;
    }
    // The dialog keeps a pointer to m_findData. As a member, the data outlives the dialog and
    // brings back the last search text and options when it is opened again.
    m_findDialog = new wxFindReplaceDialog(this, &m_findData, "Find");
    // The box's searches go to this window's text.
    m_findDialog->Bind(wxEVT_FIND, &CChildFrame::OnFindEvent, this);
    m_findDialog->Bind(wxEVT_FIND_NEXT, &CChildFrame::OnFindEvent, this);
    m_findDialog->Bind(wxEVT_FIND_CLOSE, [this](wxFindDialogEvent&) {
        if (m_findDialog)
            m_findDialog->Destroy();
        // OnFind takes a non-null pointer as an open box, so without this reset the next Ctrl+F
        // would raise a destroyed one.
        m_findDialog = nullptr;
    });
    m_findDialog->Show();
}

void CChildFrame::OnFindEvent(wxFindDialogEvent& event)
{
    FindNext(event.GetFindString(), event.GetFlags());
}

// Searches from the edge of the selection, not from the start of the text. With 11 to 16 selected,
// a downward search starts at 16 and an upward one at 11, so repeated calls move on from the last
// match. When nothing is found the selection stays as it was.
bool CChildFrame::FindNext(const wxString& what, int flags)
{
    wxTextCtrl* text = m_view ? m_view->text() : nullptr;
    if (!text)
        return false;
    const std::wstring haystack = text->GetValue().ToStdWstring();
    const std::wstring needle = what.ToStdWstring();
    long from = 0, to = 0;
    text->GetSelection(&from, &to);
    const bool down = (flags & wxFR_DOWN) != 0;
    const long found = findInText(haystack, needle, down ? to : from, down, (flags & wxFR_MATCHCASE) != 0,
                                  (flags & wxFR_WHOLEWORD) != 0);
    if (found < 0) {
        wxBell();
        return false;
    }
    text->SetSelection(found, found + static_cast<long>(needle.size()));
    text->ShowPosition(found);
    return true;
}

// ---- frame --------------------------------------------------------------------------

CMainFrame::CMainFrame(wxDocManager* manager)
    : wxDocMDIParentFrame(manager, nullptr, wxID_ANY, kFrameTitle, wxDefaultPosition, wxSize(900, 640))
{
    // The callback captures this, which holds because the button set is a member of the frame and
    // goes with it.
    m_captionButtons.AddButton(kCaptionButtonIndex, kReleasedBitmap, kPressedBitmap, false,
                               [this](int index, int pressed) { OnHitCaptionButton(index, pressed); });

    m_fileMenu = buildFileMenu(false);
    auto* bar = new wxMenuBar;
    bar->Append(m_fileMenu, "&File");
    SetMenuBar(bar);

    // The caption button at the top right, above the document windows.
    wxToolBar* strip = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxTB_NODIVIDER);
    strip->AddStretchableSpace();
    m_captionControl = new shell::CaptionButtonControl(strip, m_captionButtons, kCaptionButtonIndex);
    strip->AddControl(m_captionControl);
    strip->Realize();
    CreateStatusBar();
    // InitInstance loads the list before it makes the frame, so the menu starts out filled.
    refreshRecentMenus();

    // SetDropTarget takes ownership of its object, so the frame and the client area, which covers
    // most of it, need one each.
    auto* drop = new LogFileDropTarget(this);
    SetDropTarget(drop);
    if (wxWindow* client = GetClientWindow())
        client->SetDropTarget(new LogFileDropTarget(this));

    Bind(wxEVT_ACTIVATE, &CMainFrame::OnActivate, this);
    Bind(wxEVT_MENU, &CMainFrame::OnNewWindow, this, ID_WINDOW_NEW);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Cascade(); }, wxID_MDI_WINDOW_CASCADE);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Tile(); }, wxID_MDI_WINDOW_TILE_HORZ);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { ArrangeIcons(); }, wxID_MDI_WINDOW_ARRANGE_ICONS);
    // The id range is inclusive, hence the - 1: eight files use ID_RECENT_FILE1 to ID_RECENT_FILE1
    // + 7.
    Bind(wxEVT_MENU, &CMainFrame::OnRecentFile, this, ID_RECENT_FILE1,
         ID_RECENT_FILE1 + static_cast<int>(kRecentFileCount) - 1);
    // Checking at idle time catches activation, renaming and closing of document windows without a
    // handler for each. Skip lets the toolkit's own idle work go on.
    Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
        updateTitle();
        e.Skip();
    });
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::addChild(CChildFrame* child)
{
    m_children.push_back(child);
    fillRecentMenu(child->fileMenu(),
                   theApp() ? theApp()->recentFiles().files() : std::vector<std::string>{});
}

void CMainFrame::removeChild(CChildFrame* child)
{
    std::erase(m_children, child);
}

void CMainFrame::refreshRecentMenus()
{
    const std::vector<std::string> files =
        theApp() ? theApp()->recentFiles().files() : std::vector<std::string>{};
    fillRecentMenu(m_fileMenu, files);
    for (CChildFrame* child : m_children)
        fillRecentMenu(child->fileMenu(), files);
}

void CMainFrame::updateTitle()
{
    wxString title = kFrameTitle;
    wxMDIChildFrame* active = GetActiveChild();
    // A window leaves m_children in its destructor, so this test and IsBeingDeleted keep the title
    // of a closing window out of the frame's.
    if (active && std::find(m_children.begin(), m_children.end(), active) != m_children.end() &&
        !active->IsBeingDeleted())
        title += " - " + active->GetTitle();
    // Runs at every idle event, so the title is set only when it has changed.
    if (GetTitle() != title)
        SetTitle(title);
}

void CMainFrame::openFiles(const std::vector<std::string>& paths)
{
    // With a path and wxDOC_SILENT, wxDocManager picks the template through FindTemplateForPath
    // and shows no file dialog. One file that fails does not stop the rest.
    for (const std::string& path : paths)
        m_docManager->CreateDocument(wxString::FromUTF8(path), wxDOC_SILENT);
}

// Passes the new active state to the caption buttons, along with whether the frame is disabled, as
// it is behind a modal box. The control is redrawn only if OnNcActivate returns true, and Skip
// keeps the toolkit's own activation handling.
void CMainFrame::OnActivate(wxActivateEvent& event)
{
    if (m_captionButtons.OnNcActivate(event.GetActive(), false, !IsEnabled()) && m_captionControl)
        m_captionControl->Refresh();
    event.Skip();
}

void CMainFrame::OnHitCaptionButton(int index, int pressed)
{
    if (index != kCaptionButtonIndex || pressed != 1)
        return;
    // Toggled before the About box opens, since showAbout does not return until the box is closed.
    if (CCaptionButton* b = m_captionButtons.button(kCaptionButtonIndex))
        b->Toggle();
    showAbout();
}

void CMainFrame::showAbout()
{
    CAboutDlg about(this);
    about.ShowModal();
}

// Adds a view to the current document instead of opening the file again, so both windows share one
// document and its model. Does nothing without a document.
void CMainFrame::OnNewWindow(wxCommandEvent&)
{
    wxDocument* doc = m_docManager->GetCurrentDocument();
    if (!doc || !doc->GetDocumentTemplate())
        return;
    doc->GetDocumentTemplate()->CreateView(doc, 0);
}

void CMainFrame::OnRecentFile(wxCommandEvent& event)
{
    CLogViewerApp* app = theApp();
    if (!app)
        return;
    const std::size_t index = static_cast<std::size_t>(event.GetId() - ID_RECENT_FILE1);
    // Works on a copy because remove shifts the list's entries while comparing them with its
    // argument. A reference into the list itself could change its value halfway through.
    const std::vector<std::string> files = app->recentFiles().files();
    if (index >= files.size())
        return;
    // A file that no longer opens leaves the list.
    if (!m_docManager->CreateDocument(wxString::FromUTF8(files[index]), wxDOC_SILENT)) {
        app->recentFiles().remove(files[index]);
        refreshRecentMenus();
    }
}

bool LogFileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& files)
{
    std::vector<std::string> paths;
    for (const wxString& f : files)
        paths.push_back(utf8(f));
    m_frame->openFiles(paths);
    return true;
}

// ---- document manager ----------------------------------------------------------------

wxDocTemplate* LogViewerDocManager::FindTemplateForPath(const wxString&)
{
    // Whatever its name, a file opens as a log.
    wxList& templates = GetTemplates();
    return templates.empty() ? nullptr : static_cast<wxDocTemplate*>(templates.GetFirst()->GetData());
}

wxDocTemplate* LogViewerDocManager::SelectDocumentPath(wxDocTemplate** templates, int noTemplates,
                                                       wxString& path, long, bool)
{
    // A null result tells wxDocManager that nothing was chosen, so no document is made. Cancelling
    // the dialog ends the same way.
    if (noTemplates <= 0)
        return nullptr;
    wxFileDialog dialog(wxTheApp->GetTopWindow(), "Open", GetLastDirectory(), wxEmptyString,
                        wxString(kFilterName) + " (*.kvl)|*.kvl|All Files (*.*)|*.*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    const wxString chosen = kivora::chooseFile(dialog);
    if (chosen.empty())
        return nullptr;
    SetLastDirectory(wxPathOnly(chosen));
    path = chosen;
    // The extension plays no part here, in line with FindTemplateForPath.
    return templates[0];
}

// ---- application ----------------------------------------------------------------------

bool CLogViewerApp::OnInit()
{
    // Every argument that is not an option names a file to open (the
    // toolkit has taken its own options out already).
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const wxString a = argv[i];
        if (!a.empty() && a[0] != '-')
            files.push_back(utf8(a));
    }
    return InitInstance(files);
}

bool CLogViewerApp::InitInstance(const std::vector<std::string>& files)
{
    SetVendorName("Kivora, Inc.");
    SetAppDisplayName(kAppTitle);
    // Must come before the frame is made, as its constructor reads the list.
    m_recent.load();

    m_docManager = std::make_unique<LogViewerDocManager>();
    // The template adds itself to the manager, which owns and deletes it, so the pointer is not
    // kept.
    new wxDocTemplate(m_docManager.get(), kFilterName, "*.kvl", wxEmptyString, "kvl", kDocumentName,
                      "KVLogViewer View", CLASSINFO(CLogViewerDoc), CLASSINFO(CLogViewerView));

    // The toolkit deletes the frame when it is closed. m_frame is a weak reference and turns null
    // then, so frame() never returns a dangling pointer.
    m_frame = new CMainFrame(m_docManager.get());
    SetTopWindow(m_frame);
    // Viewing logs does not depend on the file type, so a failure is only logged and the start
    // goes on.
    if (!registerLogFileType(utf8(programPath())))
        KV_WARN("Cannot register the .kvl file type");
    m_frame->Show(true);
    m_frame->openFiles(files);
    return true;
}

void CLogViewerApp::ExitInstance()
{
    // A second call finds the pointer already empty and does nothing.
    m_docManager.reset();
}

int CLogViewerApp::OnExit()
{
    ExitInstance();
    return wxApp::OnExit();
}

}  // namespace kivora::logviewer
