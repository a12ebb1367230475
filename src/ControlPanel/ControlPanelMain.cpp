#include "ControlPanel/ControlPanelApp.h"

#include "KvVexalBase/VexalStackWalker.h"

wxIMPLEMENT_APP_NO_MAIN(ControlPanelApp);

int main(int argc, char** argv)
{
    // The release build keeps wxWidgets' debug assertions out.
    wxDISABLE_ASSERTS_IN_RELEASE_BUILD();
    mvr::installFaultStackDump();
    return wxEntry(argc, argv);
}
