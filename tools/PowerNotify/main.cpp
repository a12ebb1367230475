// KvPowerNotify: delivers power and session notifications (suspend,
// resume, lock, unlock, or any code) to the tracking server of this user,
// through its power control socket.
//   KvPowerNotify [--socket PATH] COMMAND [COMMAND...]
// Each command is one of "suspend", "resume", "lock [session]",
// "unlock [session]", "power CODE [DATA]", "session CODE [ID]"; give a
// command with arguments as one quoted argument.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Power/PowerEvents.h"

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: KvPowerNotify [--socket PATH] COMMAND [COMMAND...]\n"
                 "  COMMAND: suspend | resume | \"lock [session]\" | \"unlock [session]\" |\n"
                 "           \"power CODE [DATA]\" | \"session CODE [ID]\"\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string path = kivora::platform::defaultPowerControlPath();
    std::string commands;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--socket") {
            if (i + 1 >= argc)
                return usage();
            path = argv[++i];
            continue;
        }
        std::vector<kivora::platform::PowerNotification> parsed;
        if (!kivora::platform::parsePowerCommand(a, &parsed)) {
            std::fprintf(stderr, "KvPowerNotify: unknown command \"%s\"\n", a.c_str());
            return usage();
        }
        commands += a + "\n";
    }
    if (commands.empty())
        return usage();
    if (!kivora::platform::sendPowerCommand(path, commands)) {
        std::fprintf(stderr, "KvPowerNotify: no server listens on %s (%s)\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
