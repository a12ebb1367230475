// KvPelko64: the tracking viewer.
#include "KvCameraViewCore/ViewerProgramMain.h"
#include "KvPelko/kivoraPelkoDlg.h"

int main(int argc, char** argv)
{
    return kivora::viewers::runDialogProgram(argc, argv, kivora::viewers::CommandLineVariant::Viewer,
                                             [](const std::string& options) {
                                                 kivora::viewers::kivoraPelkoDlg dialog(options.c_str());
                                                 dialog.ShowModal();
                                             });
}
