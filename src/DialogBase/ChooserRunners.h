// The file and folder choosers of the window programs run through these
// slots: a caller builds the chooser and hands it to the runner, which
// shows it and gives what was chosen (nothing when cancelled). Tests put
// runners of their own in the slots.
#pragma once

#include <wx/arrstr.h>
#include <wx/dirdlg.h>
#include <wx/string.h>

#include <functional>

class wxFileDialog;

namespace kivora {

// A folder chooser that keeps the folder it starts at (GTK's chooser
// gives it back only after it was shown).
class FolderChooser : public wxDirDialog {
public:
    FolderChooser(wxWindow* parent, const wxString& message, const wxString& startFolder,
                  long style = wxDD_DEFAULT_STYLE)
        : wxDirDialog(parent, message, startFolder, style), m_startFolder(startFolder)
    {
    }
    const wxString& startFolder() const { return m_startFolder; }

private:
    wxString m_startFolder;
};

// The chosen files: one for a single-file chooser, several with
// wxFD_MULTIPLE; none when cancelled.
using FileChooserRunner = std::function<wxArrayString(wxFileDialog& dialog)>;
// The chosen folder, empty when cancelled.
using FolderChooserRunner = std::function<wxString(FolderChooser& dialog)>;

FileChooserRunner& fileChooserRunner();
FolderChooserRunner& folderChooserRunner();

// Runs a single-file chooser: the chosen path, empty when cancelled.
wxString chooseFile(wxFileDialog& dialog);

}  // namespace kivora
