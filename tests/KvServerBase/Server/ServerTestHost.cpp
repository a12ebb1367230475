// A minimal host of the server for process tests: no window, no board, no
// tracking module. Prints "ready" once the server runs and stops cleanly on
// SIGTERM or SIGINT. A server that refuses to start (another instance runs)
// ends the program with exit code 3.
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <pthread.h>

#include "Internal/Reporting/Logger.h"
#include "KvServerBase/VexalServer.h"

namespace {

class HostServer : public mvr::VexalServer {
public:
    HostServer(int argc, char** argv)
        : mvr::VexalServer(kivora::Logger::getInstance(), argc, argv, nullptr, "VexalIpc", "", 7772, false)
    {
    }
    ~HostServer() override { quit(); }
    void shutdownHook() override {}
};

}  // namespace

int main(int argc, char** argv)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before any thread starts, so only sigwait below sees them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<HostServer> server;
    try {
        server = std::make_unique<HostServer>(argc, argv);
    } catch (const char* message) {
        std::fprintf(stderr, "Caught exception: \"%s\" in: InitVexal\n", message);
        return 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Caught exception: \"%s\" in: InitVexal\n", e.what());
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server->quit();
    server.reset();
    return 0;
}
