/*
 * Keeps one replaceable runner per chooser kind in a function-local static, built on first call;
 * assigning through the returned reference changes what later calls run.
 */
#include "DialogBase/ChooserRunners.h"

#include <wx/filedlg.h>

namespace kivora {

FileChooserRunner& fileChooserRunner()
{
    static FileChooserRunner runner = [](wxFileDialog& dialog) {
        wxArrayString paths;
        if (dialog.ShowModal() != wxID_OK)
            return paths;
        // wxFileDialog's GetPath does not support wxFD_MULTIPLE, so such choosers need GetPaths.
        if (dialog.HasFlag(wxFD_MULTIPLE))
            dialog.GetPaths(paths);
        else
            paths.push_back(dialog.GetPath());
        return paths;
    };
    return runner;
}

FolderChooserRunner& folderChooserRunner()
{
    static FolderChooserRunner runner = [](FolderChooser& dialog) {
        return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
    };
    return runner;
}

wxString chooseFile(wxFileDialog& dialog)
{
    const wxArrayString chosen = fileChooserRunner()(dialog);
    // Cancelling gives an empty array, which has no element 0.
    return chosen.empty() ? wxString() : chosen[0];
}

}  // namespace kivora
