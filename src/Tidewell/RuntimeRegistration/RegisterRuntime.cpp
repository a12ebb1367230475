// KvRegisterRuntime <folder>: names the folder the SDK runtime folder in the
// machine's key store ("Path64"), where SDK applications and the core look
// for the core, its plug-ins and TrackerConfig.yml. Exit code 0 on success,
// 1 when the folder or the store is refused, 2 for a wrong command line.
#include "Platform/Module/Module.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <runtime folder>\n", argc > 0 ? argv[0] : "KvRegisterRuntime");
        return 2;
    }
    std::string error;
    if (!kivora::platform::registerRuntimeFolder(argv[1], error)) {
        std::fprintf(stderr, "KvRegisterRuntime: %s\n", error.c_str());
        return 1;
    }
    std::printf("runtime folder: %s\n", argv[1]);
    return 0;
}
