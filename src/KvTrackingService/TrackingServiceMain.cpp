/*
 * Installs the fault stack dump, then runs the tracking service.
 */
#include "KvTrackingService/TrackingServiceHost.h"
#include "KvVexalBase/VexalStackWalker.h"

int main(int argc, char** argv)
{
    mvr::installFaultStackDump();
    return mvr::runTrackingService(argc, argv);
}
