/*
 * Runs the tracking server inside a wxWidgets window that shows its log. The application object
 * creates the frame, starts power notifications and then the server; if the server fails to start,
 * it takes the frame down again. Log lines may come from other threads: a hook formats them under
 * one lock and posts them to the window's thread, where the pane trims its oldest text. Closing
 * first asks the server to stop, waits for it, and only then ends notifications, removes the tray
 * icon and destroys the frame.
 */
#include "KvTrackingServer/ServerShell.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <pthread.h>
#include <strings.h>

#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/filedlg.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statbmp.h>
#include <wx/button.h>

#include "Internal/Common/FeatureFlags.h"
#include "KvServerBase/BoardAddresses.h"
#include "KvVexalBase/FileVersionInfo.h"
#include "KvVexalBase/VexalStackWalker.h"
#include "KvVexalBase/VexalThread.h"
#include "Platform/Environment/Environment.h"

namespace kivora::shell {

namespace {

// The frame of the process and the pane's display level, under one lock
// that the log hook holds for its whole run.
std::mutex g_logLock;
// Set by the frame's constructor and cleared by its destructor, both under g_logLock, so the log
// hook sees either a live frame or null.
CMainFrame* g_frame = nullptr;
int g_displayLevel = 0;
// True until the first log message, which reads the display level from the environment; later
// changes to the variable have no effect.
bool g_displayLevelUnread = true;

constexpr int kCaptionButtonIndex = 1;
constexpr int kReleasedBitmap = 202;
constexpr int kPressedBitmap = 201;

// Compares only as many characters as the prefix has. A text shorter than the prefix does not
// match, because its terminating zero differs.
bool startsWithNoCase(const char* text, const char* prefix)
{
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The program's icon, drawn: a dark square with a light ring.
wxBitmap programBitmap(int size)
{
    wxBitmap bitmap(size, size);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(wxColour(32, 48, 80)));
    dc.Clear();
    // The ring scales with the icon: at size 32 the pen is 32 / 10 = 3 pixels wide. The lower
    // bound of 1 keeps a line at sizes below 10.
    dc.SetPen(wxPen(wxColour(120, 200, 255), std::max(1, size / 10)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawCircle(size / 2, size / 2, size / 3);
    // Takes the bitmap out of the drawing context before it is returned, since a bitmap still
    // selected there must not be used elsewhere.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

wxIcon programIcon(int size)
{
    wxIcon icon;
    icon.CopyFromBitmap(programBitmap(size));
    return icon;
}

// The format must hold exactly two %s places, the first for the exception text and the second for
// the place where it was caught.
void logCaught(const char* format, const char* text, const char* where)
{
    kivora::Logger::getInstance()->logMessage(__FILE__, __LINE__, "CMainFrame::WindowProc_CPP", LOG_DEVELOPER,
                                              LOG_ERROR, false, format, text, where);
}

}  // namespace

// One shared object, created on first use. InitInstance takes the power source from it and
// InitVexal the server parts, so replacements must be in place before those run; the pane limit is
// read again for every line.
ShellOptions& shellOptions()
{
    static ShellOptions options;
    return options;
}

// The lock covers only the reading of the pointer. It does not keep the frame alive for the
// caller.
CMainFrame* mainFrame()
{
    std::lock_guard lock(g_logLock);
    return g_frame;
}

// Reads options from index 1 on, skipping the program name; unknown arguments are ignored. The
// offsets 9 and 8 are the lengths of the two prefixes, so -LOGDIR=/tmp/x stores /tmp/x.
void applyCommandLineOptions(int argc, char** argv)
{
    for (int i = 1; i < argc && argv; ++i) {
        const char* a = argv[i];
        if (!a)
            continue;
        if (startsWithNoCase(a, "-VISIBLE=")) {
            // Read, but changes nothing.
            if (a[9] != '\0')
                (void)std::atoi(a + 9);
        } else if (startsWithNoCase(a, "-LOGDIR=")) {
            kivora::platform::setEnv("KIVORA_LOG_DIRECTORY", a + 8);
        }
    }
}

// Turns a setting into a display level without regard to case: DEV gives 1, while PUBLIC, null,
// empty and unknown values give 0. At most 255 characters are looked at.
int displayLevelFrom(const char* value)
{
    if (!value || !*value)
        return 0;
    const std::string text(value, strnlen(value, 255));
    if (strcasecmp(text.c_str(), "PUBLIC") == 0)
        return 0;
    if (strcasecmp(text.c_str(), "DEV") == 0)
        return 1;
    return 0;
}

// Yields the finished pane line, or nothing when the message must not be shown. A message with
// developer 1 is dropped at display level 0 and shown at level 1.
std::optional<std::string> formatPaneLine(int developer, int level, bool noHooks, const char* text, int displayLevel,
                                          const struct timespec& now)
{
    if (!text || noHooks || developer > displayLevel)
        return std::nullopt;
    // Reported on stderr and not through the logger: the hook calls this while it holds g_logLock,
    // which is not recursive, so a log line raised here could come back and block on that lock.
    if (std::strlen(text) > kPaneMaxMessage) {
        std::fputs("CMainFrame::MsgCallback: szMsg is too long\n", stderr);
        return std::nullopt;
    }
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    const char letter = level == 0 ? 'S' : level == 1 ? 'W' : level == 2 ? 'E' : '?';
    char prefix[64];
    // The month counts from 0 and the year from 1900 in std::tm, hence the two corrections.
    // Nanoseconds are cut to milliseconds, so 42000000 prints as 042.
    std::snprintf(prefix, sizeof prefix, "%02d/%02d/%04d %02d:%02d:%02d.%03d [%c] ", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000), letter);
    return std::string(prefix) + text + "\r\n";
}

// Tells how many characters to drop from the front so that the new text fits, with 10 to spare.
// With limit 1000, 990 present and 30 new, it cuts 30 + 990 - 1000 + 10 = 30 and the pane ends at
// 990. The cut cannot exceed what is present, so a line longer than the limit empties the pane and
// still goes in whole.
size_t paneCutLength(size_t limit, size_t current, size_t length)
{
    if (length + current <= limit)
        return 0;
    return std::min(current, length + current - limit + 10);
}

// ---- server ----------------------------------------------------------------

VexalServerWithHook::VexalServerWithHook(int argc, char** argv, CMainFrame* frame, mvr::VexalServerParts parts)
    : VexalServer(kivora::Logger::getInstance(), argc, argv, frame, "VexalIpc", mvr::boardDefaultAddress(), 7772, false,
                  std::move(parts)),
      m_hwndNotify(frame)
{
}

// Stops the server while the derived part, with its pointer to the frame, still exists.
VexalServerWithHook::~VexalServerWithHook() { quit(); }

void VexalServerWithHook::shutdownHook()
{
    // On the server thread: the frame closes on its own thread.
    CMainFrame* frame = m_hwndNotify;
    // The lambda captures the frame pointer and not the server, so the queued call does not depend
    // on the server object still being there when it runs.
    frame->CallAfter([frame] { frame->Close(); });
}

// ---- log pane --------------------------------------------------------------

kivoraTrackingServerView::kivoraTrackingServerView(wxWindow* parent)
    : wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                 wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_WORDWRAP)
{
    SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE)));
}

// Must run on the window's thread. The line is converted first because the pane counts characters,
// not UTF-8 bytes, and the result is the number of characters written.
int kivoraTrackingServerView::AppendLogText(const std::string& line, size_t limit)
{
    const wxString text = wxString::FromUTF8(line);
    const size_t current = static_cast<size_t>(GetLastPosition());
    const size_t cut = paneCutLength(limit, current, text.length());
    if (cut > 0)
        Remove(0, static_cast<long>(cut));
    // The user may have placed the caret or a selection anywhere in the pane, so the end is set
    // explicitly before writing.
    SetInsertionPointEnd();
    WriteText(text);
    return static_cast<int>(text.length());
}

// ---- About box ---------------------------------------------------------------

CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "About Kivora Tracking Server", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE)
{
    struct Line {
        int id;
        const char* text;
    };
    // The labels start out as the field names themselves. They remain visible if readAboutFields
    // fails, and are replaced by id otherwise.
    const Line lines[] = {{IDC_DESCRIPTION, "FileDescription"},
                          {IDC_VERSION, "ProductVersion"},
                          {IDC_COMPANY, "CompanyName"},
                          {IDC_COPYRIGHT, "LegalCopyright"},
                          {IDC_DATE, "FileDate"}};
    auto* texts = new wxBoxSizer(wxVERTICAL);
    for (const Line& l : lines)
        texts->Add(new wxStaticText(this, l.id, l.text), 0, wxALL, 2);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(texts, 1, wxALL, 8);
    row->Add(new wxStaticBitmap(this, wxID_ANY, programBitmap(32)), 0, wxALL, 8);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(row, 1, wxEXPAND);
    top->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizerAndFit(top);

    AboutFields fields;
    if (readAboutFields(fields)) {
        SetText(IDC_DESCRIPTION, fields.description);
        SetText(IDC_VERSION, fields.productVersion);
        SetText(IDC_COMPANY, fields.company);
        SetText(IDC_COPYRIGHT, fields.legal);
        SetText(IDC_DATE, fields.fileDate);
        // The real texts differ in width from the field names the dialog was first sized for.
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

// ---- notification icon -----------------------------------------------------------

TrackingServerTaskBarIcon::TrackingServerTaskBarIcon(CMainFrame* frame) : m_frame(frame)
{
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, [this](wxTaskBarIconEvent&) {
        m_frame->Iconize(false);
        m_frame->Show(true);
        m_frame->Raise();
        m_frame->SetFocus();
    });
}

// Builds a new menu on each call, so the enabled entries match the window's state at that moment.
// The caller takes ownership: ShowTrayMenu frees the menu itself, while wxWidgets deletes the one
// returned from CreatePopupMenu.
wxMenu* buildTrayMenu(CMainFrame* frame)
{
    auto* menu = new wxMenu;
    menu->Append(ID_HIDE_SERVER, "&Hide Kivora Tracking Server");
    menu->Append(ID_SHOW_SERVER, "&Show Kivora Tracking Server");
    menu->AppendSeparator();
    menu->Append(wxID_EXIT, "E&xit Kivora Tracking Server");
    // A minimised frame counts as hidden, so exactly one of Hide and Show is enabled.
    const bool visible = frame->IsShown() && !frame->IsIconized();
    menu->Enable(ID_HIDE_SERVER, visible);
    menu->Enable(ID_SHOW_SERVER, !visible);
    menu->Bind(wxEVT_MENU, [frame](wxCommandEvent& e) {
        switch (e.GetId()) {
        case ID_HIDE_SERVER: frame->Show(false); break;
        case ID_SHOW_SERVER:
            frame->Iconize(false);
            frame->Show(true);
            break;
        case wxID_EXIT: frame->Close(); break;
        default: break;
        }
    });
    return menu;
}

wxMenu* TrackingServerTaskBarIcon::CreatePopupMenu() { return buildTrayMenu(m_frame); }

// ---- frame ----------------------------------------------------------------------

CMainFrame::CMainFrame()
    : wxFrame(nullptr, wxID_ANY, "Untitled - kvTrackingServer", wxDefaultPosition, wxSize(640, 400),
              wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxCLOSE_BOX)
{
    m_captionButtons.AddButton(kCaptionButtonIndex, kReleasedBitmap, kPressedBitmap, false,
                               [this](int index, int pressed) { OnHitCaptionButton(index, pressed); });
    mvr::setThreadName(pthread_self(), kWindowThreadName);
    SetIcon(programIcon(32));

    auto* file = new wxMenu;
    file->Append(wxID_SAVE, "&Save\tCtrl+S");
    file->Append(wxID_SAVEAS, "Save &As...");
    file->AppendSeparator();
    file->Append(wxID_EXIT, "E&xit");
    file->Append(ID_FORCE_EXIT, "Force Exit");
    auto* edit = new wxMenu;
    edit->Append(wxID_FIND, "&Find\tCtrl+F");
    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(edit, "&Edit");
    SetMenuBar(bar);

    auto* strip = new wxBoxSizer(wxHORIZONTAL);
    strip->AddStretchSpacer();
    m_captionControl = new CaptionButtonControl(this, m_captionButtons, kCaptionButtonIndex);
    strip->Add(m_captionControl, 0, wxALL, 1);
    m_view = new kivoraTrackingServerView(this);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(strip, 0, wxEXPAND);
    top->Add(m_view, 1, wxEXPAND);
    SetSizer(top);
    Layout();

    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_MENU, &CMainFrame::OnForceExit, this, ID_FORCE_EXIT);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, wxID_EXIT);
    Bind(wxEVT_MENU, &CMainFrame::OnSave, this, wxID_SAVE);
    Bind(wxEVT_MENU, &CMainFrame::OnSaveAs, this, wxID_SAVEAS);
    Bind(wxEVT_MENU, &CMainFrame::OnFind, this, wxID_FIND);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Show(false); }, ID_HIDE_SERVER);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        Iconize(false);
        Show(true);
    }, ID_SHOW_SERVER);
    Bind(wxEVT_ICONIZE, &CMainFrame::OnIconize, this);
    Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) { ShowTrayMenu(); });
    Bind(wxEVT_DISPLAY_CHANGED, &CMainFrame::OnDisplayChanged, this);
    Bind(wxEVT_ACTIVATE, &CMainFrame::OnActivate, this);
    Bind(wxEVT_FIND, &CMainFrame::OnFindNext, this);
    Bind(wxEVT_FIND_NEXT, &CMainFrame::OnFindNext, this);
    Bind(wxEVT_FIND_CLOSE, [this](wxFindDialogEvent&) {
        if (m_findDialog)
            m_findDialog->Destroy();
        // Cleared so that the next Find command creates a new dialog instead of raising a
        // destroyed one.
        m_findDialog = nullptr;
    });

    {
        // The frame is published before the hook is added, and the log pane was created earlier
        // still, so the first line to arrive finds both.
        std::lock_guard lock(g_logLock);
        g_frame = this;
    }
    // A fresh GUID gives this frame's hook its own id. The same m_logHook record is handed back to
    // the logger in the destructor to remove it.
    kivora::GUID guid{};
    kivora::createGuid(guid);
    m_logHook.id = kivora::logHookId(guid);
    m_logHook.function = &CMainFrame::MsgCallback;
    kivora::Logger::getInstance()->addCallback(m_logHook);

    // On a desktop without a notification area m_trayIcon stays null. NotifyTrayIcon then returns
    // false, and minimising no longer hides the frame.
    if (wxTaskBarIcon::IsAvailable()) {
        m_trayIcon = std::make_unique<TrackingServerTaskBarIcon>(this);
        NotifyTrayIcon(0);
    }
}

CMainFrame::~CMainFrame()
{
    // No log line reaches the frame once it goes; the hook is gone before
    // the server stops and logs.
    kivora::Logger::getInstance()->removeCallback(m_logHook);
    {
        std::lock_guard lock(g_logLock);
        if (g_frame == this)
            g_frame = nullptr;
    }
    // Notifications end before the server is released, because their handler forwards them to
    // m_server.
    endNotifications();
    m_server.reset();
    if (m_trayIcon) {
        m_trayIcon->RemoveIcon();
        m_trayIcon.reset();
    }
}

// Action 2 removes the icon; any other value, such as the 0 and 1 used here, sets the icon and its
// tooltip, which is cut to 127 characters.
bool CMainFrame::NotifyTrayIcon(int action)
{
    if (!m_trayIcon)
        return false;
    if (action == 2)
        return m_trayIcon->RemoveIcon();
    return m_trayIcon->SetIcon(wxBitmapBundle(programBitmap(32)), wxString(kServerTitle).Left(127));
}

void CMainFrame::ShowTrayMenu()
{
    // PopupMenu returns only after the menu has closed, so the menu can be freed at the end of
    // this method.
    std::unique_ptr<wxMenu> menu(buildTrayMenu(this));
    Raise();
    PopupMenu(menu.get());
}

// Reports failure by exception and not by its result. InitVexal_CPP is the entry that turns
// exceptions into false.
bool CMainFrame::InitVexal(int argc, char** argv)
{
    m_server = std::make_unique<VexalServerWithHook>(argc, argv, this, shellOptions().parts());
    mvr::VexalServer::UpdatePowerSettings();
    NotifyTrayIcon(1);
    SetTitle(wxString(kServerTitle) + ": " + mvr::kServerVersionText);
    return true;
}

bool CMainFrame::InitVexal_CPP(int argc, char** argv)
{
    try {
        return InitVexal(argc, argv);
    } catch (const std::exception& e) {
        KV_LOG(LOG_DEVELOPER, LOG_ERROR, "Caught exception: \"%s\" in: InitVexal", e.what());
    } catch (const char* text) {
        KV_LOG(LOG_DEVELOPER, LOG_ERROR, "Caught exception: \"%s\" in: InitVexal", text);
    } catch (...) {
        KV_LOG(LOG_DEVELOPER, LOG_ERROR, "Caught unknown exception in: InitVexal");
    }
    // An exception may come after the server was stored, for instance from the power settings or
    // the title, so a server that is already there is released as well.
    m_server.reset();
    return false;
}

// Returns false only when the server refuses an unforced shutdown. Without a server there is
// nothing to ask, and a forced exit skips the question.
bool CMainFrame::IsOkToExit(bool force)
{
    if (!m_server)
        return true;
    KV_STATUS("Kivora Tracking Server attempting shutdown...");
    if (!force && !m_server->attemptShutdown())
        return false;
    KV_STATUS("Kivora Tracking Server exiting...");
    m_server->quit();
    // Blocks the window's thread until the server has stopped. Calls the server posts to the frame
    // in this time stay queued and are handled later, if the frame still exists.
    while (m_server->isRunning())
        wxMilliSleep(1);
    kivora::Logger::getInstance()->logMessage(__FILE__, __LINE__, "CMainFrame::IsOkToExit", LOG_PUBLIC, LOG_STATUS,
                                              true, "Kivora Tracking Server has exited - bye");
    return true;
}

// May be called repeatedly: the exit handlers and the destructor both use it, and after the first
// call m_power is null.
void CMainFrame::endNotifications()
{
    if (m_power)
        m_power->stop();
    m_power.reset();
}

void CMainFrame::OnClose(wxCloseEvent& event)
{
    if (!IsOkToExit(false)) {
        // The server's refusal counts only if the close can be vetoed. If it cannot, the frame
        // goes on closing in spite of it.
        if (event.CanVeto()) {
            event.Veto();
            return;
        }
    }
    // Only the first accepted close gets past this point; a repeated one is vetoed where possible.
    // From here on the flag also makes MsgCallback drop log lines.
    if (m_closing.exchange(true)) {
        if (event.CanVeto())
            event.Veto();
        return;
    }
    endNotifications();
    NotifyTrayIcon(2);
    Destroy();
}

void CMainFrame::OnForceExit(wxCommandEvent&)
{
    // The result needs no check, since a forced call does not return false.
    IsOkToExit(true);
    NotifyTrayIcon(2);
    endNotifications();
    Destroy();
}

// Hiding is tied to the tray icon because without it a hidden frame could not be brought back from
// the desktop.
void CMainFrame::OnIconize(wxIconizeEvent& event)
{
    // Minimised, the frame leaves the task bar and stays reachable through
    // the notification icon (where the desktop offers one).
    if (event.IsIconized() && m_trayIcon)
        Show(false);
    event.Skip();
}

void CMainFrame::OnActivate(wxActivateEvent& event)
{
    const bool enabled = IsEnabled();
    if (m_captionButtons.OnNcActivate(event.GetActive(), false, !enabled) && m_captionControl)
        m_captionControl->Refresh();
    event.Skip();
}

void CMainFrame::OnDisplayChanged(wxDisplayChangedEvent& event)
{
    const wxSize size = wxGetDisplaySize();
    KV_STATUS("Detected Change in Windows Display Resolution: Depth=%d bits per pixel Hor=%d pixels Vert=%d pixels",
              wxDisplayDepth(), size.GetWidth(), size.GetHeight());
    if (m_server)
        m_server->EnableTimerIDLRAfterUnlock();
    event.Skip();
}

// Runs on the window's thread, as InitInstance posts each notification there. One that comes while
// no server exists is dropped.
void CMainFrame::onPowerNotification(const platform::PowerNotification& n)
{
    if (m_server)
        m_server->OnPowerNotification(n);
}

void CMainFrame::OnHitCaptionButton(int index, int pressed)
{
    if (index != kCaptionButtonIndex || pressed != 1)
        return;
    // Toggled before the dialog opens, because showAbout does not return until the dialog is
    // closed.
    if (CCaptionButton* b = m_captionButtons.button(kCaptionButtonIndex))
        b->Toggle();
    showAbout();
}

void CMainFrame::showAbout()
{
    CAboutDlg about(this);
    about.ShowModal();
}

// Writes the whole pane as UTF-8 over any earlier content; binary mode leaves line ends as they
// are. If the file cannot be opened the stream is in a failed state, the write does nothing and
// the result is false.
bool CMainFrame::saveText(const wxString& path)
{
    std::ofstream out(path.utf8_string(), std::ios::binary | std::ios::trunc);
    const std::string text = m_view->GetValue().utf8_string();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

void CMainFrame::OnSave(wxCommandEvent& event)
{
    if (m_path.empty()) {
        OnSaveAs(event);
        return;
    }
    if (!saveText(m_path))
        KV_ERROR("Could not save the log to %s", m_path.utf8_string().c_str());
}

void CMainFrame::OnSaveAs(wxCommandEvent&)
{
    wxFileDialog dialog(this, "Save As", wxEmptyString, "log", "Log Files (*.log)|*.log",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return;
    // The path is kept before the write is tried, so a later Save goes to the same file even if
    // this attempt fails.
    m_path = dialog.GetPath();
    if (!saveText(m_path))
        KV_ERROR("Could not save the log to %s", m_path.utf8_string().c_str());
}

void CMainFrame::OnFind(wxCommandEvent&)
{
    if (m_findDialog) {
        m_findDialog->Raise();
        return;
    }
    // The dialog is modeless, so its searches arrive as events in OnFindNext. m_findData is a
    // member because the dialog goes on using it after this method returns.
    m_findDialog = new wxFindReplaceDialog(this, &m_findData, "Find");
    m_findDialog->Show();
}

// Searches from the end of the current selection and wraps to the start if nothing follows. In
// "abc abc" with the first abc selected, the next hit is at 4; the search after that starts at 7,
// finds nothing and wraps to 0.
void CMainFrame::OnFindNext(wxFindDialogEvent& event)
{
    const wxString text = m_view->GetValue();
    const wxString what = event.GetFindString();
    const bool matchCase = (event.GetFlags() & wxFR_MATCHCASE) != 0;
    long from = 0, to = 0;
    m_view->GetSelection(&from, &to);
    const wxString hay = matchCase ? text : text.Lower();
    const wxString needle = matchCase ? what : what.Lower();
    size_t at = hay.find(needle, static_cast<size_t>(to));
    if (at == wxString::npos)
        at = hay.find(needle);
    // An empty search text is found at any position, so it is excluded here and leaves the
    // selection alone.
    if (at != wxString::npos && !needle.empty())
        m_view->SetSelection(static_cast<long>(at), static_cast<long>(at + needle.length()));
}

int CMainFrame::AppendLogText(const std::string& line)
{
    if (!m_view)
        return 0;
    return m_view->AppendLogText(line, shellOptions().paneTextLimit);
}

// Called by the logger, possibly on a thread other than the window's, so it does not touch any
// control. It settles the display level, formats the line and posts it, holding g_logLock
// throughout; the frame's destructor needs that lock to clear g_frame and so cannot pass a running
// hook.
void CMainFrame::MsgCallback(const char*, int, const char*, int developer, int level, bool noHooks,
                             const char* message)
{
    std::lock_guard lock(g_logLock);
    if (g_displayLevelUnread) {
        g_displayLevelUnread = false;
        if (const std::string value = kivora::platform::getEnvOr("KIVORA_VEXAL_DISPLAY_LOG", "");
            !value.empty()) {
            // A value that is neither DEV nor PUBLIC leaves the level at its initial 0.
            if (strcasecmp(value.c_str(), "DEV") == 0)
                g_displayLevel = 1;
            else if (strcasecmp(value.c_str(), "PUBLIC") == 0)
                g_displayLevel = 0;
        }
    }
    CMainFrame* frame = g_frame;
    if (!message || !frame || frame->m_closing.load())
        return;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::optional<std::string> line = formatPaneLine(developer, level, noHooks, message, g_displayLevel, now);
    if (!line)
        return;
    // The line crosses to the window's thread; a frame gone by then drops it.
    frame->CallAfter([frame, text = std::move(*line)] { frame->AppendLogText(text); });
}

// ---- application -------------------------------------------------------------------

bool kivoraVexalServerApp::InitInstance(int argc, char** argv)
{
    // Registers the PNG handler among others; saveWindowPicture could not write its file without
    // it.
    wxInitAllImageHandlers();
    // Comes before the frame and the server are created, so that the log directory is already in
    // the environment when they start.
    applyCommandLineOptions(argc, argv);
    m_frame = new CMainFrame;
    SetTopWindow(m_frame);
    m_frame->Show(true);
    // Power and session notifications of this user's session.
    if (auto source = shellOptions().powerSource()) {
        // A local copy, because the callback outlives this method and m_frame may be set to null
        // further down.
        CMainFrame* frame = m_frame;
        if (source->start([frame](const platform::PowerNotification& n) {
                // The notification is copied into a call for the window's thread. It is handled
                // once the event loop runs, after the server start below has succeeded or failed.
                frame->CallAfter([frame, n] { frame->onPowerNotification(n); });
            }))
            m_frame->setPowerSource(std::move(source));
        else
            KV_WARN("Power and session notifications are not received (%s)", std::strerror(errno));
    }
    // Undoes the steps above by hand: tray icon, notifications, then the frame. Returning false
    // from here makes OnInit fail, which ends the program.
    if (!m_frame->InitVexal_CPP(argc, argv)) {
        m_frame->NotifyTrayIcon(2);
        m_frame->endNotifications();
        m_frame->Destroy();
        m_frame = nullptr;
        return false;
    }
    m_frame->Update();
    return true;
}

bool kivoraVexalServerApp::OnInit()
{
    // Static, so that the argument pointers handed to the server stay valid after OnInit has
    // returned.
    static std::vector<std::string> storage;
    static std::vector<char*> args;
    storage.clear();
    for (int i = 0; i < argc; ++i)
        storage.push_back(argv[i].utf8_string());
    args.clear();
    // Pointers are taken only once storage is complete, since a push_back that reallocates would
    // move the strings and leave earlier pointers dangling.
    for (std::string& s : storage)
        args.push_back(s.data());
    // Keeps the C convention that argv[argc] is null.
    args.push_back(nullptr);
    return InitInstance(argc, args.data());
}

int kivoraVexalServerApp::OnExit() { return wxApp::OnExit(); }

// Wraps the wxWidgets event dispatch so that an exception thrown by a handler is logged and the
// event loop carries on. The part after the catch blocks is reached only after an exception,
// because the normal path returns inside the try.
void kivoraVexalServerApp::CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const
{
    try {
        wxApp::CallEventHandler(handler, functor, event);
        return;
    } catch (const std::exception& e) {
        logCaught("Caught exception: \"%s\" in: %s", e.what(), kWindowThreadName);
    } catch (const char* text) {
        logCaught("Caught exception: \"%s\" in: %s", text, kWindowThreadName);
    } catch (...) {
        kivora::Logger::getInstance()->logMessage(__FILE__, __LINE__, "CMainFrame::WindowProc_CPP", LOG_DEVELOPER,
                                                  LOG_ERROR, false, "Caught unknown exception in: %s",
                                                  kWindowThreadName);
    }
    if (mvr::VexalThread::isStackWalkerEnabled())
        mvr::VexalStackWalker::instance().walkStack();
}

// Copies the window's rectangle from the screen, so anything lying over the window appears in the
// picture too. A null or hidden window gives false.
bool saveWindowPicture(wxWindow* window, const std::string& path)
{
    if (!window || !window->IsShown())
        return false;
    const wxRect rect = window->GetScreenRect();
    wxBitmap bitmap(rect.GetWidth(), rect.GetHeight());
    wxMemoryDC memory(bitmap);
    wxScreenDC screen;
    if (!memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.GetX(), rect.GetY()))
        return false;
    // The bitmap is released from the memory context first, because it has to be free of any
    // context before it is saved.
    memory.SelectObject(wxNullBitmap);
    return bitmap.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}

}  // namespace kivora::shell
