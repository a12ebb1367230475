// KVTP_MVVexalTest64: the plug-in tester.
#include "KvCameraViewCore/ViewerProgram.h"
#include "PluginTest/PluginTestDlg.h"

int main(int argc, char** argv)
{
    return kivora::viewers::runViewerProgram(
        argc, argv,
        [](const char* options) {
            // The options become a std::string here, so they must not be null. ShowModal blocks,
            // keeping this local dialog alive until closed.
            kivora::plugintester::KVTP_MVVexal_TestDlg dialog(options);
            dialog.ShowModal();
        },
        kivora::viewers::kTesterCommandLine);
}
