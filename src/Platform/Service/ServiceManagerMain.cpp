// KvServiceManager: runs the service manager for $KIVORA_SERVICE_ROOT (or
// the folder given with --root) until SIGTERM or SIGINT.
#include "Platform/Service/ServiceManagerServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Reads the options, serves until a signal arrives and stops in order. Exit codes are 2 for bad
// usage, 1 when the server cannot start and 0 after a signal. An option given last without its
// value also ends in the usage text.
int main(int argc, char** argv)
{
    kivora::platform::ServiceManagerServer::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) {
            options.root = argv[++i];
        } else if (a == "--connect-timeout-ms" && i + 1 < argc) {
            options.connectTimeoutMs = std::atoi(argv[++i]);
        } else if (a == "--control-timeout-ms" && i + 1 < argc) {
            options.controlTimeoutMs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: KvServiceManager [--root DIR] [--connect-timeout-ms N] "
                         "[--control-timeout-ms N]\n");
            return 2;
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // sigwait needs these signals blocked in each thread, and new threads inherit the mask set
    // here.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts
    // Writing to a closed connection then fails with EPIPE instead of ending the manager.
    std::signal(SIGPIPE, SIG_IGN);

    kivora::platform::ServiceManagerServer server(options);
    if (!server.start()) {
        std::fprintf(stderr, "KvServiceManager: cannot serve %s (%s)\n", server.root().c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("KvServiceManager: serving %s\n", server.root().c_str());
    // Without the flush, a reader on a pipe might not see the line while the process sits in
    // sigwait.
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
    return 0;
}
