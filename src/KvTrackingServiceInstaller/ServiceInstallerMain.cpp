/*
 * Installs the fault stack dump, then exits with the tool's result.
 */
#include "KvTrackingServiceInstaller/ServiceInstallerTool.h"
#include "KvVexalBase/VexalStackWalker.h"

int main(int argc, char** argv)
{
    mvr::installFaultStackDump();
    return mvr::installer::runServiceInstallerTool(argc, argv);
}
