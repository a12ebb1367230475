// A client program for the multi-process tests: starts a session with the
// server (launching it when none runs), prints "registered <id>" or
// "failed: <text>", then ends its session.
#include "KvClientBase/VexalClient.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string name = argc > 1 ? argv[1] : "ClientChild";
    mvr::VexalClientTiming timing;
    timing.startupMutexWaitMs = 20000;
    mvr::VexalClient client(name, "", "", name, "", "KVTrackingServer.exe", "VexalIpc", false, timing);
    mvr::VersionEntry server{};
    mvr::VersionEntry version{};
    std::string text;
    if (!client.Start(server, version, text)) {
        std::printf("failed: %s\n", text.c_str());
        return 1;
    }
    std::printf("registered %d\n", client.getSenderId());
    std::fflush(stdout);
    return 0;
}
