// KVTP_MVVexalTest64: the plug-in tester.
#include "KvCameraViewCore/ViewerProgramMain.h"
#include "PluginTest/PluginTestDlg.h"

int main(int argc, char** argv)
{
    return kivora::viewers::runDialogProgram(argc, argv, kivora::viewers::CommandLineVariant::Tester,
                                             [](const std::string& options) {
                                                 kivora::plugintester::KVTP_MVVexal_TestDlg dialog(options);
                                                 dialog.ShowModal();
                                             });
}
