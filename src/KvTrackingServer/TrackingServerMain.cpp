/*
 * Starts the window program: installs the fault stack dump, then enters wxWidgets.
 */
#include <wx/app.h>

#include "KvTrackingServer/ServerShell.h"
#include "KvVexalBase/VexalStackWalker.h"

wxIMPLEMENT_APP_NO_MAIN(kivora::shell::kivoraVexalServerApp);

int main(int argc, char** argv)
{
    mvr::installFaultStackDump();
    return wxEntry(argc, argv);
}
