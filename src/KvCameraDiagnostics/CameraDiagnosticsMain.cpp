// KvCameraDiagnostics64: the camera test program.
#include "KvCameraDiagnostics/KvCameraDiagnosticsDlg.h"
#include "KvCameraViewCore/ViewerProgramMain.h"

int main(int argc, char** argv)
{
    return kivora::viewers::runDialogProgram(
        argc, argv, kivora::viewers::CommandLineVariant::Viewer, [](const std::string& options) {
            kivora::viewers::KvCameraDiagnosticsDlg dialog(options.c_str());
            dialog.ShowModal();
        });
}
