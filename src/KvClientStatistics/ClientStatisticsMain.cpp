// KvClientStatistics64: the client statistics viewer.
#include "KvCameraViewCore/ViewerProgramMain.h"
#include "KvClientStatistics/KvClientStatisticsDlg.h"

int main(int argc, char** argv)
{
    return kivora::viewers::runDialogProgram(
        argc, argv, kivora::viewers::CommandLineVariant::Viewer, [](const std::string& options) {
            kivora::viewers::KvClientStatisticsDlg dialog(options.c_str());
            dialog.ShowModal();
        });
}
