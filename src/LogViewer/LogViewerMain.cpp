/*
 * Starts the log viewer, installing the fault stack dump before wxWidgets takes control.
 */
#include <wx/app.h>

#include "KvVexalBase/VexalStackWalker.h"
#include "LogViewer/LogViewerShell.h"

wxIMPLEMENT_APP_NO_MAIN(kivora::logviewer::CLogViewerApp);

int main(int argc, char** argv)
{
    mvr::installFaultStackDump();
    return wxEntry(argc, argv);
}
