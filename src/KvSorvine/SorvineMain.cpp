// KvSorvine64: the engineering console.
#include "KvCameraViewCore/ViewerProgram.h"
#include "KvSorvine/SorvineDlg.h"

int main(int argc, char** argv)
{
    // The dialog lives on the callback's stack, so it is destroyed as soon as ShowModal returns.
    return kivora::viewers::runViewerProgram(argc, argv, [](const char* options) {
        kivora::sorvine::SorvineDlg dialog(options);
        dialog.ShowModal();
    });
}
