#include "KvSetAutoExposure/AutoExposureTool.h"
#include "KvVexalBase/VexalStackWalker.h"

int main(int argc, char** argv)
{
    // The machine-wide instance check comes before anything else runs.
    mvr::autoexposure::SingleInstance instance;
    mvr::installFaultStackDump();
    return mvr::autoexposure::runAutoExposureTool(instance, argc, argv);
}
