// The tracking server program's shell: the frame window with the log pane,
// the notification-area icon and its menu, the caption button with the
// About box, and the order of start and exit around the server object.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/fdrepdlg.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>

#include "CaptionButton/CaptionButton.h"
#include "CaptionButton/CaptionButtonControl.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/ServerDefaultParts.h"
#include "KvServerBase/VexalServer.h"
#include "Platform/Power/PowerEvents.h"

namespace kivora::shell {

constexpr const char* kServerTitle = "Kivora Tracking Server";
constexpr const char* kWindowThreadName = "Server Main Window";
// The log pane holds at most this many characters.
constexpr size_t kPaneTextLimit = 0xA00000;
// Longer log texts are not shown in the pane.
constexpr size_t kPaneMaxMessage = 2044;

// Menu and notification-menu commands (the toolkit keeps command ids
// below 0x7FFF).
enum : int {
    ID_FORCE_EXIT = wxID_HIGHEST + 73,
    ID_SHOW_SERVER = wxID_HIGHEST + 77,
    ID_HIDE_SERVER = wxID_HIGHEST + 78,
    IDR_TRAYMENU = 310,
};

// What the program is built with; tests replace the parts and the limits.
struct ShellOptions {
    std::function<mvr::VexalServerParts()> parts = [] { return mvr::defaultServerParts(); };
    size_t paneTextLimit = kPaneTextLimit;
    std::function<std::unique_ptr<platform::PowerEventSource>()> powerSource = [] {
        return platform::createDefaultPowerSource();
    };
};
ShellOptions& shellOptions();

// Reads "-LOGDIR=" (sets KIVORA_LOG_DIRECTORY, also to an empty value) and
// "-VISIBLE=" (no effect), both without regard to case.
void applyCommandLineOptions(int argc, char** argv);

// The display level of the pane: 0 public messages only, 1 developer ones
// too, from KIVORA_VEXAL_DISPLAY_LOG ("PUBLIC" or "DEV", any case).
int displayLevelFrom(const char* value);
// The pane line of one log message, or nothing when it is not shown:
// "MM/DD/YYYY hh:mm:ss.mmm [S] text\r\n" (W for warnings, E for errors).
std::optional<std::string> formatPaneLine(int developer, int level, bool noHooks, const char* text, int displayLevel,
                                          const struct timespec& now);
// Characters to drop from the start of the pane before a line of `length`
// is appended to `current` characters under `limit`.
size_t paneCutLength(size_t limit, size_t current, size_t length);

class CMainFrame;

// The window server: its shutdown hook closes the frame.
class VexalServerWithHook : public mvr::VexalServer {
public:
    VexalServerWithHook(int argc, char** argv, CMainFrame* frame, mvr::VexalServerParts parts);
    ~VexalServerWithHook() override;
    void shutdownHook() override;

private:
    CMainFrame* m_hwndNotify;
};

class kivoraTrackingServerView : public wxTextCtrl {
public:
    explicit kivoraTrackingServerView(wxWindow* parent);
    // Appends one line, first dropping the oldest text when the limit would
    // be passed; returns the length appended.
    int AppendLogText(const std::string& line, size_t limit);
};

class CAboutDlg : public wxDialog {
public:
    explicit CAboutDlg(wxWindow* parent);
    // The texts shown (description, product version, company, copyright, date).
    wxString text(int id) const;
    enum : int { IDC_DESCRIPTION = 1000, IDC_COPYRIGHT = 1001, IDC_COMPANY = 1002, IDC_VERSION = 1003, IDC_DATE = 1285 };

private:
    void SetText(int id, const std::string& text);
};

class TrackingServerTaskBarIcon;

class CMainFrame : public wxFrame {
public:
    CMainFrame();
    ~CMainFrame() override;

    bool InitVexal_CPP(int argc, char** argv);
    bool IsOkToExit(bool force);
    bool NotifyTrayIcon(int action);
    void ShowTrayMenu();
    int AppendLogText(const std::string& line);
    void OnHitCaptionButton(int index, int pressed);
    static void MsgCallback(const char* sourceFile, int line, const char* function, int developer, int level,
                            bool noHooks, const char* message);

    VexalServerWithHook* server() const { return m_server.get(); }
    kivoraTrackingServerView* view() const { return m_view; }
    CaptionButtonControl* captionButton() const { return m_captionControl; }
    CaptionButtonSet& captionButtons() { return m_captionButtons; }
    bool isClosing() const { return m_closing.load(); }
    bool hasTrayIcon() const { return m_trayIcon != nullptr; }
    // Shows the About box modally (the caption button's action).
    void showAbout();
    void onPowerNotification(const platform::PowerNotification& notification);
    bool saveText(const wxString& path);
    void setPowerSource(std::unique_ptr<platform::PowerEventSource> source) { m_power = std::move(source); }
    // Ends the power and session notifications.
    void endNotifications();

private:
    bool InitVexal(int argc, char** argv);
    void OnClose(wxCloseEvent& event);
    void OnForceExit(wxCommandEvent& event);
    void OnIconize(wxIconizeEvent& event);
    void OnSave(wxCommandEvent& event);
    void OnSaveAs(wxCommandEvent& event);
    void OnFind(wxCommandEvent& event);
    void OnFindNext(wxFindDialogEvent& event);
    void OnDisplayChanged(wxDisplayChangedEvent& event);
    void OnActivate(wxActivateEvent& event);

    kivora::Logger::LogMsgCallback m_logHook;
    std::mutex m_logLock;
    std::unique_ptr<VexalServerWithHook> m_server;
    std::atomic<bool> m_closing{false};
    CaptionButtonSet m_captionButtons;
    CaptionButtonControl* m_captionControl = nullptr;
    kivoraTrackingServerView* m_view = nullptr;
    std::unique_ptr<TrackingServerTaskBarIcon> m_trayIcon;
    std::unique_ptr<platform::PowerEventSource> m_power;
    wxString m_path;
    wxFindReplaceData m_findData;
    wxFindReplaceDialog* m_findDialog = nullptr;
};

class TrackingServerTaskBarIcon : public wxTaskBarIcon {
public:
    explicit TrackingServerTaskBarIcon(CMainFrame* frame);
    wxMenu* CreatePopupMenu() override;

private:
    CMainFrame* m_frame;
};

class kivoraVexalServerApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
    // Every handler of the window runs inside this guard: what it throws is
    // logged (with a stack dump when those are on) and the program goes on.
    void CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const override;
    CMainFrame* frame() const { return m_frame; }
    // The start-up without the application's message loop (tests).
    bool InitInstance(int argc, char** argv);

private:
    CMainFrame* m_frame = nullptr;
};

// The notification menu of the frame (caller owns it): Hide is enabled only
// while the frame is visible and not minimised, Show only otherwise.
wxMenu* buildTrayMenu(CMainFrame* frame);
// The one frame of the process, or null.
CMainFrame* mainFrame();
// A picture of the frame as a PNG file; false when it cannot be taken.
bool saveWindowPicture(wxWindow* window, const std::string& path);

}  // namespace kivora::shell
