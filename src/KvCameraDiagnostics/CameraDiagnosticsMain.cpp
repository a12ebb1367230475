// KvCameraDiagnostics64: the camera test program.
#include "KvCameraDiagnostics/KvCameraDiagnosticsDlg.h"
#include "KvCameraViewCore/ViewerProgram.h"

// runViewerProgram hands the option string to the callback. ShowModal blocks until the dialog
// closes, and the dialog is destroyed before the callback returns.
int main(int argc, char** argv)
{
    return kivora::viewers::runViewerProgram(argc, argv, [](const char* options) {
        kivora::viewers::KvCameraDiagnosticsDlg dialog(options);
        dialog.ShowModal();
    });
}
