/*
 * Starts and ends the program. OnInit stops early if another instance runs or the layouts fail to
 * load; otherwise it registers the screens, shows the main menu and starts the update check. The
 * working directory is set before any layout is read, since the media paths are relative. OnExit
 * shuts the updater down and releases the instance lock.
 */
#include "ControlPanel/ControlPanelApp.h"

#include "ControlPanel/ComponentRegistry.h"
#include "ControlPanel/ControlPanelFrame.h"
#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/QcAutoUpdate.h"
#include "ControlPanel/RuntimeLibrary.h"

#include "Internal/Reporting/Logger.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/snglinst.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <string_view>
#include <vector>

using kivora::controlpanel::QcAutoUpdate;

// The string table of the program: resource 101 holds the update feed URL.
// A build sets it with KV_CONTROL_PANEL_FEED_URL; empty uses the default.
#ifndef KV_RESOURCE_FEED_URL
#define KV_RESOURCE_FEED_URL ""
#endif
#ifndef KV_UPDATE_HOST
#define KV_UPDATE_HOST "https://updates.kivora.example"
#endif

namespace {

constexpr const char* kLayoutFolder = "Media/ControlPanel";

// Copies string resource `id` into the buffer as LoadString does; 0 when
// there is none or it does not fit whole (a cut URL would name another feed).
int loadStringResource(int id, char* buffer, size_t size)
{
    if (id != 101 || size == 0)
        return 0;
    static constexpr char kText[] = KV_RESOURCE_FEED_URL;
    const std::string_view text(kText, sizeof kText - 1);
    // A text as long as the buffer is refused too, because the terminator needs a byte: a size of
    // 64 takes at most 63 characters.
    if (text.empty() || text.size() >= size)
        return 0;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = '\0';
    return static_cast<int>(text.size());
}

bool loadLayouts()
{
    if (!wxDirExists(kLayoutFolder))
        return false;
    std::vector<wxString> files;
    wxString name;
    wxDir dir(kLayoutFolder);
    for (bool more = dir.GetFirst(&name, "*.xrc", wxDIR_FILES); more; more = dir.GetNext(&name))
        files.push_back(wxString(kLayoutFolder) + "/" + name);
    if (files.empty())
        return false;
    // Sorting makes the load order independent of how the directory lists its files.
    std::sort(files.begin(), files.end());
    bool loaded = true;
    // Load stands left of &&, so the remaining files are still loaded after one fails, while the
    // result stays false.
    for (const wxString& file : files)
        loaded = wxXmlResource::Get()->Load(file) && loaded;
    return loaded;
}

} // namespace

int showErrorBox(const char* text)
{
    return wxMessageBox(wxString::FromUTF8(text), "KV Error", wxOK | wxICON_WARNING);
}

ControlPanelApp::~ControlPanelApp()
{
    // Covers a start-up that returned false, after which wxWidgets does not call OnExit. After a
    // normal exit the pointer is already null and the delete does nothing.
    delete m_checker;
    m_checker = nullptr;
}

std::string ControlPanelApp::feedUrl()
{
    char buffer[kResourceBufferSize] = {};
    if (loadStringResource(101, buffer, sizeof buffer) > 0 && buffer[0] != '\0')
        return buffer;
    return std::string(KV_UPDATE_HOST) + kFeedPath;
}

std::string ControlPanelApp::mediaParentFolder()
{
    const std::string folder = kivora::controlpanel::programFolder();
    // An empty result makes OnInit leave the working directory as it is.
    if (folder.empty() || !wxDirExists(wxString::FromUTF8(folder + "/Media")))
        return {};
    return folder;
}

bool ControlPanelApp::OnInit()
{
#ifdef NDEBUG
    wxLog::SetLogLevel(wxLOG_Info);
#endif
    ControlPanelModel::setErrorPresenter(&showErrorBox);
    ControlPanelModel::getInstance();

    // Kept in a member because the instance lock lasts only as long as this object.
    m_checker = new wxSingleInstanceChecker(kInstanceName);
    if (m_checker->IsAnotherRunning()) {
        KV_WARN("Another Kivora Control Panel instance is already running, aborting.");
        return false;
    }

    const std::string folder = mediaParentFolder();
    if (!folder.empty())
        wxSetWorkingDirectory(wxString::FromUTF8(folder));

    // Needed before any picture or screen is made: wxImage reads PNG only through a registered
    // handler, and XRC builds controls through its own.
    wxInitAllImageHandlers();
    wxXmlResource::Get()->InitAllHandlers();
    if (!loadLayouts()) {
        ControlPanelModel::reportError("Error loading .xrc resources.");
        return false;
    }

    registerControlPanelComponents();
    m_frame = new ControlPanelFrame(nullptr);
    if (!m_frame->Show())
        ControlPanelModel::reportError("Error displaying Main Menu frame.");

    QcAutoUpdate::Initialize();
    // The updater's options are set between Initialize and Start.
    QcAutoUpdate::win_sparkle_disable_auto_check_at_start();
    QcAutoUpdate::win_sparkle_set_parent_window(static_cast<wxWindow*>(m_frame));
    QcAutoUpdate::win_sparkle_set_dialog_modal(true);
    const std::string url = feedUrl();
    QcAutoUpdate::Start(kRegistryPath, url.c_str());
    return true;
}

int ControlPanelApp::OnExit()
{
    // The updater is cleaned up before the lock goes, so a new instance cannot pass the check
    // while cleanup is still running.
    QcAutoUpdate::win_sparkle_cleanup();
    delete m_checker;
    m_checker = nullptr;
    return 0;
}
