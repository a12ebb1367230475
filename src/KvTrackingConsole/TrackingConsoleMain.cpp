/*
 * Installs the fault dump first, then returns the console's exit code.
 */
#include "KvTrackingConsole/TrackingConsole.h"
#include "KvVexalBase/VexalStackWalker.h"

int main(int argc, char** argv)
{
    mvr::installFaultStackDump();
    mvr::console::TrackingConsole console;
    return console.run(argc, argv);
}
