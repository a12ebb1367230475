// KvPelko64: the tracking viewer.
#include "KvCameraViewCore/ViewerProgram.h"
#include "KvPelko/kivoraPelkoDlg.h"

// The dialog lives inside the callback, so it is destroyed before runViewerProgram gets control
// back.
int main(int argc, char** argv)
{
    return kivora::viewers::runViewerProgram(argc, argv, [](const char* options) {
        kivora::viewers::kivoraPelkoDlg dialog(options);
        dialog.ShowModal();
    });
}
