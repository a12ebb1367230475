// KvSystemClientTest64: the system client tester.
#include "KvCameraViewCore/ViewerProgram.h"
#include "SystemClientTest/SystemClientTestDlg.h"

int main(int argc, char** argv)
{
    return kivora::viewers::runViewerProgram(
        argc, argv,
        [](const char* options) {
            // ShowModal returns only once the dialog is closed, and the local dialog is destroyed
            // before runViewerProgram gets control back.
            kivora::testers::SystemClient_TestDlg dialog(options);
            dialog.ShowModal();
        },
        kivora::viewers::kTesterCommandLine);
}
