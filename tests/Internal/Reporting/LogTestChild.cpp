// A program that logs for the multi-process tests of the logger.
//   KvLogTestChild log <text> <count>          logs <count> public and developer messages
//   KvLogTestChild hold <ready> <release>       logs, creates <ready>, waits for <release>
//   KvLogTestChild hook <text>                  logs with a hook that echoes to stdout
#include "Internal/Reporting/Logger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void echoHook(const char*, int, const char*, int, int, bool, const char* message)
{
    std::printf("hook: %s\n", message);
    std::fflush(stdout);
}

bool exists(const char* path)
{
    struct stat st{};
    return stat(path, &st) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "log" && argc == 4) {
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            KV_STATUS("%s %d", argv[2], i);
            KV_DEV_WARN("%s dev %d", argv[2], i);
        }
        return 0;
    }
    if (mode == "hold" && argc == 4) {
        KV_STATUS("holding");
        std::FILE* ready = std::fopen(argv[2], "w");
        if (ready) {
            std::fclose(ready);
        }
        while (!exists(argv[3])) {
            usleep(5000);
        }
        KV_STATUS("released");
        return 0;
    }
    if (mode == "hook") {
        kivora::Logger::LogMsgCallback hook;
        hook.id.fill(7);
        hook.function = echoHook;
        kivora::Logger::getInstance()->addCallback(hook);
        KV_STATUS("%s", argv[2]);
        KV_DEV_STATUS("%s dev", argv[2]);
        return 0;
    }
    return 2;
}
