// KvSystemClientTest64: the system client tester.
#include "KvCameraViewCore/ViewerProgramMain.h"
#include "SystemClientTest/SystemClientTestDlg.h"

int main(int argc, char** argv)
{
    return kivora::viewers::runDialogProgram(argc, argv, kivora::viewers::CommandLineVariant::Tester,
                                             [](const std::string& options) {
                                                 kivora::testers::SystemClient_TestDlg dialog(options);
                                                 dialog.ShowModal();
                                             });
}
