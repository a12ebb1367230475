// The tracking viewer's "Save Data for Customer Support" group: the folder,
// the additional files, the image type, the request and its wait of up to
// 90 seconds, and the messages.
#include "DialogBase/ChooserRunners.h"
#include "Internal/Common/FeatureFlags.h"
#include "Internal/Reporting/Logger.h"
#include "KvPelko/PelkoRules.h"
#include "KvPelko/kivoraPelkoDlg.h"
#include "Platform/Environment/Environment.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <sys/stat.h>

#include <cstdlib>

namespace kivora::viewers {

namespace {

// A missing control, or one that is not a text field, reads as empty, which the callers treat as
// no folder given.
wxString fieldValue(wxWindow* dialog, int id)
{
    auto* edit = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(id));
    return edit ? edit->GetValue() : wxString();
}

wxListBox* fileList(wxWindow* dialog)
{
    return dynamic_cast<wxListBox*>(dialog->FindWindow(kivoraPelkoDlg::IDC_SUPPORT_FILES));
}

// Only a regular file counts. The request's folder and the answer's path share one record field,
// so a field that still holds the folder fails here as a directory.
bool fileExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void kivoraPelkoDlg::onViewsCreated()
{
    // Item 0 is "Segmented"; without this the drop-down would start with nothing selected.
    if (auto* type = dynamic_cast<wxChoice*>(FindWindow(IDC_SUPPORT_IMAGE_TYPE)))
        type->SetSelection(0);
    const std::string shown = fieldValue(this, IDC_SUPPORT_DIRECTORY).utf8_string();
    // Kept in a local because the c_str() pointer handed to defaultSupportFolder points into it.
    const std::optional<std::string> variable = kivora::platform::getEnv("KIVORA_VEXAL_LOG_DIRECTORY");
    const std::string folder =
        defaultSupportFolder(kivora::Logger::getInstance()->getLogDirectory(), shown,
                             variable ? variable->c_str() : nullptr, kivora::getCurrentFolder());
    if (!folder.empty())
        setTextIfChanged(this, IDC_SUPPORT_DIRECTORY, wxString::FromUTF8(folder));
}

// Reads the list box itself, which is the only store of the chosen files, in display order.
std::vector<std::string> kivoraPelkoDlg::additionalFiles() const
{
    std::vector<std::string> files;
    if (auto* list = fileList(const_cast<kivoraPelkoDlg*>(this))) {
        for (unsigned i = 0; i < list->GetCount(); ++i)
            files.push_back(list->GetString(i).utf8_string());
    }
    return files;
}

void kivoraPelkoDlg::OnBnClickedBrowse()
{
    // The dialog opens at the folder already in the field, then at the variable's folder, then at
    // the working folder.
    std::string start = fieldValue(this, IDC_SUPPORT_DIRECTORY).utf8_string();
    if (start.empty()) {
        start = withoutQuotes(kivora::platform::getEnv("KIVORA_VEXAL_LOG_DIRECTORY").value_or(""));
        if (start.empty())
            start = kivora::getCurrentFolder();
    }
    kivora::FolderChooser browser(this, kBrowseTitle, wxString::FromUTF8(start), wxDD_DEFAULT_STYLE | wxDD_NEW_DIR_BUTTON);
    const wxString chosen = kivora::folderChooserRunner()(browser);
    // An empty result means the chooser was cancelled, so the field and the Save button stay as
    // they were.
    if (chosen.empty())
        return;
    setTextIfChanged(this, IDC_SUPPORT_DIRECTORY, chosen);
    if (wxWindow* save = FindWindow(IDC_SUPPORT_SAVE))
        save->Enable(!fieldValue(this, IDC_SUPPORT_DIRECTORY).empty());
}

void kivoraPelkoDlg::OnBnClickedAdd()
{
    wxFileDialog dialog(this, kAddFilesTitle, wxEmptyString, "*.*", "All Files (*.*)|*.*",
                        wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST | wxFD_SHOW_HIDDEN);
    dialog.SetFilterIndex(0);
    const wxArrayString chosen = kivora::fileChooserRunner()(dialog);
    wxListBox* list = fileList(this);
    if (!list)
        return;
    // Collects the paths that did not fit, so that one message can name them together; duplicates
    // are skipped without being reported.
    std::vector<std::string> refused;
    bool full = false;
    for (const wxString& path : chosen) {
        // The second argument makes the comparison ignore case.
        if (list->FindString(path, false) != wxNOT_FOUND)
            continue;
        // The request has room for 25 paths of at most 260 characters.
        if (path.utf8_string().size() > kSupportMaxPath) {
            refused.push_back(path.utf8_string());
            continue;
        }
        // With 24 entries one more path is accepted, and from 25 on each is refused. This keeps
        // the list within the record, so buildSupportRequest has no files to drop.
        if (list->GetCount() >= kSupportMaxFiles) {
            full = true;
            refused.push_back(path.utf8_string());
            continue;
        }
        list->Append(path);
    }
    if (refused.empty())
        return;
    std::string message = full ? formatText("The archive takes at most %zu additional files; not added:",
                                            kSupportMaxFiles)
                               : formatText("Paths longer than %zu characters cannot be archived; not added:",
                                            kSupportMaxPath);
    for (const std::string& path : refused)
        message += "\n" + path;
    // The message goes in as an argument, not as the format, because a path may contain percent
    // signs.
    KV_ERROR("%s", message.c_str());
    wxMessageBox(wxString::FromUTF8(message), kAddFilesTitle, wxOK | wxICON_ERROR, this);
}

void kivoraPelkoDlg::OnBnClickedClear()
{
    if (wxListBox* list = fileList(this))
        list->Clear();
}

// The message box is modal, so the log line is written only after the user has closed it.
void kivoraPelkoDlg::reportDownloadFailure(const std::string& message)
{
    wxMessageBox(wxString::FromUTF8(message), kDownloadErrorCaption, wxOK | wxICON_ERROR, this);
    KV_DEV_ERROR("%s", message.c_str());
}

// Builds the record, has the client process it and reads the archive's path back from it. The
// result is true only if the client reports success and that path names an existing regular file.
bool kivoraPelkoDlg::OnBnClickedBtnSaveDebugData()
{
    // Cleared first, so that a failed attempt does not leave the path of an earlier archive on
    // display.
    setTextIfChanged(this, IDC_SUPPORT_OUTPUT, wxEmptyString);
    const std::string folder = fieldValue(this, IDC_SUPPORT_DIRECTORY).utf8_string();
    if (folder.empty())
        return false;
    // No tick requests run while the viewer waits for the archive.
    stopTick();
    // The destructor restarts the tick on every return below, after any failure message has been
    // closed.
    struct RestartTick {
        kivoraPelkoDlg* dialog;
        ~RestartTick() { dialog->startTick(); }
    } restart{this};

    // Checked before the record is built: buildSupportRequest refuses such a folder and would
    // leave the uninitialised record unfilled. Past this point it cannot fail, so its result is
    // not tested.
    if (folder.size() > kSupportMaxPath) {
        reportDownloadFailure(
            formatText("Path to the folder,\"%s\", is longer than %d characters.", folder.c_str(), int(kSupportMaxPath)));
        return false;
    }
    auto* type = dynamic_cast<wxChoice*>(FindWindow(IDC_SUPPORT_IMAGE_TYPE));
    uint8_t record[kSupportRecordSize];
    buildSupportRequest(type ? type->GetSelection() : 0, folder, additionalFiles(), record);
    const bool answered = client() && client()->saveLogfilesAndDebugImages(record);
    // Without a client the record still holds the request, so the failure message then names the
    // requested folder.
    const std::string path = supportAnswerPath(record);
    if (!answered || !fileExists(path)) {
        reportDownloadFailure("Failed to download the file: " + path);
        return false;
    }
    // The additional files are dropped only after success; after a failure they stay listed for
    // another try.
    OnBnClickedClear();
    setTextIfChanged(this, IDC_SUPPORT_OUTPUT, wxString::FromUTF8(path));
    KV_DEV_STATUS("The downloaded file, \"%s\" was successfully transferred.", path.c_str());
    return true;
}

}  // namespace kivora::viewers
