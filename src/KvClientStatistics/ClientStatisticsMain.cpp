// KvClientStatistics64: the client statistics viewer.
#include "KvCameraViewCore/ViewerProgram.h"
#include "KvClientStatistics/KvClientStatisticsDlg.h"

int main(int argc, char** argv)
{
    return kivora::viewers::runViewerProgram(argc, argv, [](const char* options) {
        // The dialog can live on the stack because ShowModal returns only after it has been
        // closed.
        kivora::viewers::KvClientStatisticsDlg dialog(options);
        dialog.ShowModal();
    });
}
