// The exported operations of the auto-update library over one update
// checker, with its dialogs in the host's wxWidgets windows.
#include "Platform/Update/WinSparkle.h"

#include "Platform/Update/UpdateChecker.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

using kivora::platform::update::CheckOutcome;
using kivora::platform::update::CheckResult;
using kivora::platform::update::UpdateChecker;

namespace {

constexpr const char* kTitle = "Software Update";
// Ids above wxID_HIGHEST cannot collide with the stock ids of wxWidgets, such as the wxID_CANCEL
// that the same dialog uses.
constexpr int kIdInstall = wxID_HIGHEST + 1;
constexpr int kIdSkip = wxID_HIGHEST + 2;

// The one state behind the exported functions. Host callbacks, modal dialogs and joins run with
// the mutex released: it is not recursive, and a callback may call an exported setter that locks
// it again.
struct State {
    UpdateChecker checker;
    std::mutex mutex; // the fields below
    bool modal = false;
    bool autoCheckAtStart = true;
    wxWindow* parent = nullptr;
    win_sparkle_can_shutdown_callback_t canShutdown = nullptr;
    win_sparkle_shutdown_request_callback_t shutdownRequest = nullptr;
    win_sparkle_ui_hook_t uiHook = nullptr;
    std::thread background;
    // Claimed with exchange() before a check starts and cleared by the worker as its last step;
    // being atomic, it is used without the mutex.
    std::atomic<bool> backgroundRunning{false};
    wxDialog* openDialog = nullptr; // a dialog shown without a modal loop
};

State& state()
{
    // Created on first use and not deleted, so no destructor runs at exit; destroying a
    // std::thread that is still joinable would terminate the process.
    static State* s = new State; // outlives the host's static tear-down
    return *s;
}

// Constructing a std::string from a null pointer is undefined, so a null from a C caller becomes
// an empty string.
std::string textOf(const char* s)
{
    return s ? std::string(s) : std::string();
}

// Also false before the host has created its wxApp; texts then go to standard error instead of a
// window.
bool hostHasGui()
{
    return wxTheApp != nullptr && wxTheApp->IsGUI();
}

struct Texts {
    std::string heading;
    std::string message;
};

Texts textsFor(const CheckResult& r, const std::string& app)
{
    // Error leaves the switch and shares the closing return, which also covers a value outside the
    // enum.
    switch (r.outcome) {
    case CheckOutcome::UpdateAvailable:
        return {"A new version of " + app + " is available!",
                app + " " + r.item.shortVersion + " is now available; you have " +
                    (r.currentVersion.empty() ? std::string("an unknown version") : r.currentVersion) +
                    ". Would you like to install it now?"};
    case CheckOutcome::UpToDate:
        return {"You're up to date!",
                app + " " + r.currentVersion + " is currently the newest version available."};
    case CheckOutcome::Error:
        break;
    }
    return {"Update Error!",
            "An error occurred in retrieving update information: " + r.error + ". Please try again later."};
}

// The library's own dialog: heading, message, release notes and the
// buttons of the outcome. Returns a WIN_SPARKLE_CHOICE_... for a modal one.
class UpdateDialog : public wxDialog {
public:
    // Keeps its own copy of the result, since a dialog shown without a modal loop outlives the
    // caller's one. Without a parent, wxDIALOG_NO_PARENT stops wxWidgets from picking a top-level
    // window of the application by itself.
    UpdateDialog(wxWindow* parent, const CheckResult& result, const Texts& texts)
        : wxDialog(parent, wxID_ANY, kTitle, wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | (parent ? 0 : wxDIALOG_NO_PARENT)),
          m_result(result)
    {
        SetName("WinSparkleDialog");
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* heading = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(texts.heading));
        heading->SetName("WinSparkleHeading");
        wxFont bold = heading->GetFont();
        bold.MakeBold().MakeLarger();
        heading->SetFont(bold);
        sizer->Add(heading, 0, wxALL, 10);
        auto* message = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(texts.message));
        message->SetName("WinSparkleMessage");
        message->Wrap(420);
        sizer->Add(message, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        if (result.outcome == CheckOutcome::UpdateAvailable) {
            if (!result.item.description.empty()) {
                auto* notes =
                    new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(result.item.description),
                                   wxDefaultPosition, wxSize(420, 140), wxTE_MULTILINE | wxTE_READONLY);
                notes->SetName("WinSparkleReleaseNotes");
                sizer->Add(notes, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
            }
            buttons->Add(new wxButton(this, kIdSkip, "Skip This Version"), 0, wxRIGHT, 6);
            buttons->Add(new wxButton(this, wxID_CANCEL, "Remind Me Later"), 0, wxRIGHT, 6);
            auto* install = new wxButton(this, kIdInstall, "Install Update");
            install->SetDefault();
            buttons->Add(install);
        } else {
            // OK carries wxID_CANCEL, so the button and the Escape key give the same id, which
            // choiceOf() maps to LATER.
            auto* ok = new wxButton(this, wxID_CANCEL, "OK");
            ok->SetDefault();
            buttons->Add(ok);
        }
        sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
        SetSizerAndFit(sizer);
        SetEscapeId(wxID_CANCEL);
        Bind(wxEVT_BUTTON, &UpdateDialog::onButton, this);
        Bind(wxEVT_CLOSE_WINDOW, &UpdateDialog::onClose, this);
    }

    // Each id other than install and skip means later, so leaving the dialog by wxID_CANCEL
    // changes nothing.
    static int choiceOf(int id)
    {
        return id == kIdInstall ? WIN_SPARKLE_CHOICE_INSTALL
                                : (id == kIdSkip ? WIN_SPARKLE_CHOICE_SKIP : WIN_SPARKLE_CHOICE_LATER);
    }

private:
    void onButton(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);
    CheckResult m_result;
};

// Declared early because onButton() calls it, while its definition builds on install() and tell()
// further down.
void apply(int choice, const CheckResult& result);

void UpdateDialog::onButton(wxCommandEvent& event)
{
    const int id = event.GetId();
    if (id != kIdInstall && id != kIdSkip && id != wxID_CANCEL) {
        event.Skip();
        return;
    }
    // Only the id is handed back here: present() waits in ShowModal() and applies the choice
    // itself, so applying it here as well would do it twice.
    if (IsModal()) {
        EndModal(id);
        return;
    }
    // A dialog without a modal loop acts on its own button.
    const CheckResult result = m_result;
    {
        // Clears the entry only if it is still this dialog; present() may have put a newer one
        // there.
        std::lock_guard lock(state().mutex);
        if (state().openDialog == this)
            state().openDialog = nullptr;
    }
    // From here on only the local copy of the result is used: apply() can open a message box,
    // whose event loop may delete this dialog together with m_result.
    Destroy();
    apply(choiceOf(id), result);
}

void UpdateDialog::onClose(wxCloseEvent& event)
{
    if (IsModal()) {
        EndModal(wxID_CANCEL);
        return;
    }
    {
        // Forgotten before the dialog goes, so that neither present() nor win_sparkle_cleanup()
        // calls Destroy() on a window that no longer exists.
        std::lock_guard lock(state().mutex);
        if (state().openDialog == this)
            state().openDialog = nullptr;
    }
    event.Skip(); // destroys the dialog
}

void tell(const std::string& heading, const std::string& message)
{
    if (hostHasGui()) {
        wxWindow* parent = nullptr;
        {
            // The parent is copied out, so the lock is not held while the message box runs its own
            // event loop.
            std::lock_guard lock(state().mutex);
            parent = state().parent;
        }
        wxMessageDialog box(parent, wxString::FromUTF8(message), wxString::FromUTF8(heading),
                            wxOK | wxICON_WARNING);
        box.ShowModal();
    } else {
        std::fprintf(stderr, "%s: %s\n", heading.c_str(), message.c_str());
    }
}

// Works in a fixed order: ask the host, launch the installer, request the shutdown. A refusal or a
// failed launch ends it early, so the host is told to close only after a successful launch.
// Without a can-shutdown callback the host counts as ready.
void install(const CheckResult& result)
{
    win_sparkle_can_shutdown_callback_t canShutdown;
    win_sparkle_shutdown_request_callback_t shutdownRequest;
    {
        std::lock_guard lock(state().mutex);
        canShutdown = state().canShutdown;
        shutdownRequest = state().shutdownRequest;
    }
    const std::string app = state().checker.appName();
    if (canShutdown && canShutdown() == 0) {
        tell(kTitle, app + " cannot be closed now; the update was not installed. Please try again later.");
        return;
    }
    std::string error;
    if (!kivora::platform::update::launchInstaller(result.item.enclosureUrl, error)) {
        tell("Update Error!", "The update could not be installed: " + error + ".");
        return;
    }
    if (shutdownRequest)
        shutdownRequest();
}

// Acts on a choice from the dialog or the hook. A result without an update is ignored whatever the
// choice, and LATER or an unknown value from a hook does nothing, so the version is not marked as
// skipped.
void apply(int choice, const CheckResult& result)
{
    if (result.outcome != CheckOutcome::UpdateAvailable)
        return;
    if (choice == WIN_SPARKLE_CHOICE_SKIP)
        state().checker.skipVersion(result.item.version);
    else if (choice == WIN_SPARKLE_CHOICE_INSTALL)
        install(result);
}

// Shows a result on the calling (GUI) thread.
void present(const CheckResult& result)
{
    // Tries the outlets in order: the host's hook, standard error without a GUI, a modal dialog,
    // then a dialog that stays open on its own. The settings are copied under one lock, so they
    // belong together even if another thread changes them meanwhile.
    State& s = state();
    const std::string app = s.checker.appName();
    win_sparkle_ui_hook_t hook;
    bool modal;
    wxWindow* parent;
    {
        std::lock_guard lock(s.mutex);
        hook = s.uiHook;
        modal = s.modal;
        parent = s.parent;
    }
    if (hook) {
        const std::string error = result.outcome == CheckOutcome::Error ? result.error : std::string();
        const std::string version =
            result.outcome == CheckOutcome::UpdateAvailable ? result.item.shortVersion : std::string();
        // The report holds bare pointers into these strings and into result, which live until the
        // hook has returned. The outcome goes out as a plain integer, so CheckOutcome must keep
        // the numbering of the WIN_SPARKLE_ outcome constants.
        const win_sparkle_report report{static_cast<int>(result.outcome), app.c_str(),
                                        result.currentVersion.c_str(),    version.c_str(),
                                        result.item.description.c_str(),  error.c_str()};
        apply(hook(&report), result);
        return;
    }
    const Texts texts = textsFor(result, app);
    // Nobody can choose here, so an available update is only announced and not installed.
    if (!hostHasGui()) {
        std::fprintf(stderr, "%s: %s %s\n", kTitle, texts.heading.c_str(), texts.message.c_str());
        return;
    }
    if (modal) {
        UpdateDialog dialog(parent, result, texts);
        dialog.CentreOnParent();
        const int id = dialog.ShowModal();
        apply(UpdateDialog::choiceOf(id), result);
        return;
    }
    {
        // One dialog without a modal loop is kept at a time: a newer result replaces the one still
        // open, and no choice is applied for the old one.
        std::lock_guard lock(s.mutex);
        if (s.openDialog) {
            s.openDialog->Destroy();
            s.openDialog = nullptr;
        }
    }
    // Allocated on the heap because it stays open after this function returns; Destroy() deletes
    // it later.
    auto* dialog = new UpdateDialog(parent, result, texts);
    {
        std::lock_guard lock(s.mutex);
        s.openDialog = dialog;
    }
    dialog->CentreOnParent();
    dialog->Show();
}

// Presents on the GUI thread: at once when called there, else queued.
void presentOnGuiThread(const CheckResult& result)
{
    // Without a GUI there is no event loop to queue on, so the result is handled on the calling
    // thread.
    if (!hostHasGui() || wxIsMainThread()) {
        present(result);
        return;
    }
    // The lambda holds its own copy, as the worker's result is gone by the time the event loop
    // runs it.
    wxTheApp->CallAfter([result] { present(result); });
}

// Moves the handle out under the lock and joins it unlocked: the worker may need the same mutex in
// present(), so joining with the lock held could deadlock. Does nothing when there is no thread.
void joinBackground()
{
    State& s = state();
    std::thread finished;
    {
        std::lock_guard lock(s.mutex);
        finished = std::move(s.background);
    }
    if (finished.joinable())
        finished.join();
}

void startBackgroundCheck()
{
    State& s = state();
    // exchange() returns the previous value, so of two simultaneous callers only one sees false
    // and goes on.
    if (s.backgroundRunning.exchange(true))
        return; // one check at a time
    // A finished thread stays joinable, and assigning over a joinable std::thread terminates the
    // process. The old worker has already cleared its flag, so this wait is short.
    joinBackground();
    std::lock_guard lock(s.mutex);
    s.background = std::thread([] {
        const CheckResult result = state().checker.check(true);
        if (result.outcome == CheckOutcome::UpdateAvailable)
            presentOnGuiThread(result);
        state().backgroundRunning.store(false);
    });
}

} // namespace

extern "C" {

// The settings must be made before this call: the due test uses them as they stand now, and
// disabling the check at start has no effect afterwards.
void win_sparkle_init(void)
{
    bool atStart;
    {
        std::lock_guard lock(state().mutex);
        atStart = state().autoCheckAtStart;
    }
    if (atStart && state().checker.automaticCheckDue(std::time(nullptr)))
        startBackgroundCheck();
}

// Joins first, so that no worker is left to queue another result. With a GUI the worker only
// queues and does not wait for the GUI thread, so that thread can join it here.
void win_sparkle_cleanup(void)
{
    joinBackground();
    State& s = state();
    wxDialog* open = nullptr;
    {
        std::lock_guard lock(s.mutex);
        open = s.openDialog;
        s.openDialog = nullptr;
    }
    if (open && hostHasGui() && wxIsMainThread())
        open->Destroy();
}

void win_sparkle_set_appcast_url(const char* url)
{
    state().checker.setAppcastUrl(textOf(url));
}

void win_sparkle_set_app_details(const char* company_name, const char* app_name, const char* app_version)
{
    state().checker.setAppDetails(textOf(company_name), textOf(app_name), textOf(app_version));
}

void win_sparkle_set_app_build_version(const char* build)
{
    state().checker.setAppBuildVersion(textOf(build));
}

void win_sparkle_set_registry_path(const char* path)
{
    state().checker.setRegistryPath(textOf(path));
}

// The underscore keeps the parameter from hiding the function state().
void win_sparkle_set_automatic_check_for_updates(int state_)
{
    state().checker.setAutomaticChecks(state_ != 0);
}

int win_sparkle_get_automatic_check_for_updates(void)
{
    return state().checker.automaticChecks() ? 1 : 0;
}

void win_sparkle_set_update_check_interval(int interval)
{
    state().checker.setCheckIntervalSeconds(interval);
}

int win_sparkle_get_update_check_interval(void)
{
    return state().checker.checkIntervalSeconds();
}

time_t win_sparkle_get_last_check_time(void)
{
    return state().checker.lastCheckTime();
}

void win_sparkle_set_can_shutdown_callback(win_sparkle_can_shutdown_callback_t callback)
{
    std::lock_guard lock(state().mutex);
    state().canShutdown = callback;
}

void win_sparkle_set_shutdown_request_callback(win_sparkle_shutdown_request_callback_t callback)
{
    std::lock_guard lock(state().mutex);
    state().shutdownRequest = callback;
}

// The check itself runs on the calling thread and blocks it; only the presentation moves to the
// GUI thread.
void win_sparkle_check_update_with_ui(void)
{
    presentOnGuiThread(state().checker.check(false));
}

void win_sparkle_check_update_without_ui(void)
{
    startBackgroundCheck();
}

void win_sparkle_set_dialog_modal(bool modal)
{
    std::lock_guard lock(state().mutex);
    state().modal = modal;
}

// Only the pointer is stored, so the host must keep the window alive, or set null, for as long as
// a result may be shown.
void win_sparkle_set_parent_window(void* window)
{
    std::lock_guard lock(state().mutex);
    state().parent = static_cast<wxWindow*>(window);
}

// Null brings the library's own dialog back. The hook is read anew for each result, so a change
// applies from the next one.
void win_sparkle_set_ui_hook(win_sparkle_ui_hook_t hook)
{
    std::lock_guard lock(state().mutex);
    state().uiHook = hook;
}

void win_sparkle_disable_auto_check_at_start(void)
{
    std::lock_guard lock(state().mutex);
    state().autoCheckAtStart = false;
}

} // extern "C"
