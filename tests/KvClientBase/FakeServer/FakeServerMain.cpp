// The fake tracking server as a program, for launch tests: one instance per
// machine (a named mutex), answers like FakeServer, sets the clients'
// start-up event once it listens, and appends its process id to the file
// KV_FAKE_SERVER_PID_FILE names. Ends on SIGTERM or after
// KV_FAKE_SERVER_LIFETIME_MS (default 60 s). With KV_FAKE_SERVER_SILENT set
// it only notes its id and ends, never answering.
#include "FakeServer.h"

#include "Platform/Kernel/NamedObjects.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv)
{
    if (std::getenv("KV_FAKE_SERVER_SILENT")) {
        if (const char* pidFile = std::getenv("KV_FAKE_SERVER_PID_FILE")) {
            if (FILE* f = std::fopen(pidFile, "a")) {
                std::fprintf(f, "%d\n", static_cast<int>(getpid()));
                std::fclose(f);
            }
        }
        return 0;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    auto instance = kivora::platform::Mutex::create("Global\\KvFakeTrackingServerInstance");
    const auto owned = instance ? instance->acquire(0) : kivora::platform::WaitStatus::Failed;
    // A killed predecessor leaves the mutex abandoned: this instance owns it then.
    if (owned != kivora::platform::WaitStatus::Signalled && owned != kivora::platform::WaitStatus::Abandoned) {
        std::fprintf(stderr, "another fake server runs\n");
        return 3;
    }
    clienttest::FakeServer::Options options;
    options.pingPeriodMs = 200;
    clienttest::FakeServer server(options);
    if (!server.start()) {
        std::fprintf(stderr, "cannot listen\n");
        return 2;
    }
    if (const char* pidFile = std::getenv("KV_FAKE_SERVER_PID_FILE")) {
        if (FILE* f = std::fopen(pidFile, "a")) {
            std::fprintf(f, "%d", static_cast<int>(getpid()));
            for (int i = 1; i < argc; ++i)
                std::fprintf(f, " %s", argv[i]);
            std::fprintf(f, "\n");
            std::fclose(f);
        }
    }
    if (auto started = kivora::platform::NamedEvent::open("Global\\VexalIpcCreateEvent"))
        started->set();
    const char* lifetime = std::getenv("KV_FAKE_SERVER_LIFETIME_MS");
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetime ? std::atoi(lifetime) : 60000);
    while (!g_stop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.stop();
    instance->release();
    return 0;
}
