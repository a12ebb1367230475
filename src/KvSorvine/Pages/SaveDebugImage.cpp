/*
 * Collects a folder, a root name and an image type, packs them into one fixed-layout record and
 * has the client send it as a save request. The same page switches the server's recording and
 * shows its state. The constructor creates the controls and binds their events; OnInitDialog then
 * sets the starting values. After that, update polls the recording state, while the Download
 * button is enabled only as updateDownloadEnable finds both texts filled.
 */
#include "KvSorvine/Pages/SaveDebugImage.h"

#include "DialogBase/ChooserRunners.h"
#include "Internal/Reporting/Logger.h"
#include "KvClientBase/VexalClient.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstring>

namespace kivora::sorvine {

SaveDebugImage::SaveDebugImage(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int index)
    : SorvineParamBase(parent, host, client, IDD, index)
{
    // The position in this list is the number onDownload writes into the record, so the order must
    // not change.
    const wxString types[] = {
        "SegmentMode",   "GrayscaleMode",          "ObjectMode", "InterleavedGrayscaleMode",
        "PrecisionMode", "BitPackedPrecisionMode", "MJPEGMode"};
    new wxStaticText(this, wxID_ANY, "Image Type", wxPoint(10, 14));
    m_type = new wxComboBox(this, IDC_IMAGE_TYPE, wxEmptyString, wxPoint(110, 10), wxSize(240, -1), 7, types,
                            wxCB_READONLY);
    new wxStaticText(this, wxID_ANY, "Directory", wxPoint(10, 50));
    new wxTextCtrl(this, IDC_DIRECTORY, wxEmptyString, wxPoint(110, 46), wxSize(360, -1));
    new wxButton(this, IDC_BROWSE, "...", wxPoint(475, 46), wxSize(40, -1));
    new wxStaticText(this, wxID_ANY, "Root Name", wxPoint(10, 86));
    new wxTextCtrl(this, IDC_ROOT_NAME, wxEmptyString, wxPoint(110, 82), wxSize(360, -1));
    new wxButton(this, IDC_DOWNLOAD, "Download", wxPoint(110, 118), wxSize(120, -1));
    new wxCheckBox(this, IDC_REQUESTED, "Requested", wxPoint(10, 170));
    auto* realtime = new wxCheckBox(this, IDC_REALTIME, "Realtime", wxPoint(130, 170));
    // Disabled because it only reports what the server says; the user's wish goes into the
    // Requested box.
    realtime->Disable();
    new wxTextCtrl(this, IDC_RECORD_FILE, wxEmptyString, wxPoint(10, 200), wxSize(460, -1), wxTE_READONLY);

    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { onBrowse(); }, IDC_BROWSE);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { onDownload(); }, IDC_DOWNLOAD);
    Bind(
        wxEVT_TEXT, [this](wxCommandEvent&) { updateDownloadEnable(); }, IDC_ROOT_NAME);
    Bind(
        wxEVT_CHECKBOX,
        [this](wxCommandEvent& event) {
            // While the host is maximised the tick is not sent, just as update does not poll then.
            if (m_client && !(m_host && m_host->isMaximised()))
                m_client->setRecordData(event.IsChecked());
        },
        IDC_REQUESTED);
}

void SaveDebugImage::OnInitDialog()
{
    // Entry 4 is PrecisionMode, the same type onDownload falls back to when nothing is selected.
    m_type->SetSelection(4);
    const std::string folder = defaultFolder();
    if (!folder.empty())
        SetDlgItemTextIfChanged(IDC_DIRECTORY, wxString::FromUTF8(folder));
    // The root name starts empty, so there is nothing to download yet.
    FindWindow(IDC_DOWNLOAD)->Disable();
}

void SaveDebugImage::updateDownloadEnable()
{
    const bool both =
        !shownText(FindWindow(IDC_DIRECTORY)).empty() && !shownText(FindWindow(IDC_ROOT_NAME)).empty();
    FindWindow(IDC_DOWNLOAD)->Enable(both);
}

// Starts in the folder shown, or in the default one if the field is empty. An empty result from
// the chooser leaves the page as it was.
void SaveDebugImage::onBrowse()
{
    wxString start = shownText(FindWindow(IDC_DIRECTORY));
    if (start.empty())
        start = wxString::FromUTF8(defaultFolder());
    FolderChooser chooser(this, "Save Debug Images Directory", start,
                          wxDD_DEFAULT_STYLE | wxDD_NEW_DIR_BUTTON);
    const wxString chosen = folderChooserRunner()(chooser);
    if (chosen.empty())
        return;
    SetDlgItemTextIfChanged(IDC_DIRECTORY, chosen);
    // Only the root name's text event refreshes the button, so a newly chosen folder has to do it
    // here.
    updateDownloadEnable();
}

void SaveDebugImage::onDownload()
{
    const std::string folder = shownText(FindWindow(IDC_DIRECTORY)).utf8_string();
    const std::string root = shownText(FindWindow(IDC_ROOT_NAME)).utf8_string();
    if (folder.empty() || root.empty() || !m_client)
        return;
    // The record holds 260 characters of each; a longer text is refused
    // rather than cut to another folder or name.
    for (const std::string* text : {&folder, &root}) {
        // The size counts UTF-8 bytes, not letters, so a two-byte character uses up two of the
        // limit.
        if (text->size() > kRecordPathLimit) {
            const std::string message = pathTooLongText(*text);
            KV_ERROR("%s", message.c_str());
            wxMessageBox(wxString::FromUTF8(message), kErrorCaption, wxOK | wxICON_ERROR, this);
            return;
        }
    }
    // The zero fill ends both texts. The folder starts at 8 and the root name at 269, which leaves
    // 261 bytes for 260 characters and a closing zero; the type follows at 532.
    alignas(8) uint8_t record[mvr::kSaveDebugImagesRecordSize] = {};
    std::memcpy(record + 8, folder.data(), folder.size());
    std::memcpy(record + 269, root.data(), root.size());
    const int selected = m_type->GetSelection();
    const int32_t type = selected == wxNOT_FOUND ? 4 : selected;
    std::memcpy(record + 532, &type, sizeof type);
    m_client->saveDebugImages(record);
}

// Asks for the recording state each cycle; if the request fails, the last state stays on the page.
void SaveDebugImage::update()
{
    if (!m_client || (m_host && m_host->isMaximised()))
        return;
    alignas(8) uint8_t record[mvr::kRecordDataRecordSize] = {};
    if (!m_client->getRecordData(record))
        return;
    int32_t recording = 0;
    std::memcpy(&recording, record, sizeof recording);
    SetDlgItemCheckIfChanged(IDC_REALTIME, recording == 1);
    // The file name starts at byte 4, and strnlen stops after 264 bytes if no zero ends it.
    SetDlgItemTextIfChanged(IDC_RECORD_FILE, wxString::FromUTF8(std::string(
                                                 reinterpret_cast<const char*>(record + 4),
                                                 strnlen(reinterpret_cast<const char*>(record + 4), 264))));
}

} // namespace kivora::sorvine
