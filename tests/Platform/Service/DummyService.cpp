// A small service program driven by the service manager, used by the tests.
// It behaves as a service host does: reports START_PENDING then RUNNING,
// pauses and continues on request, and stops through a stop sequence on the
// control thread. Options (from its installed command line):
//   --start-delay-ms N  the start takes N ms, advancing the check point
//   --stop-delay-ms N   the stop takes N ms, advancing the check point
//   --stall-stop        the stop reports STOP_PENDING once and never ends
//   --no-pause          pause and continue are not accepted
//   --no-stop           stop is not accepted
//   --accept-notices    shutdown and session changes are accepted too
//   --no-dispatcher     exits at once without connecting
//   --crash-on-pause    ends with SIGABRT when asked to pause
//   --send-garbage      says hello, then sends a cut status and waits
// Every start parameter is printed as "arg[i]=..." on its output.
#include "Platform/Kernel/Event.h"
#include "Platform/Service/Service.h"
#include "Platform/Service/ServiceWire.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

using namespace kivora::platform;

namespace {

int g_startDelayMs = 0;
int g_stopDelayMs = 0;
bool g_stallStop = false;
bool g_noPause = false;
bool g_noStop = false;
bool g_acceptNotices = false;
bool g_crashOnPause = false;

ServiceStatusHandle* g_handle = nullptr;
ServiceStatus g_status;
Event g_quit(true);
Event g_mainDone(true);

void report(uint32_t state, uint32_t checkPoint = 0, uint32_t waitHint = 0)
{
    g_status.currentState = state;
    g_status.checkPoint = checkPoint;
    g_status.waitHint = waitHint;
    setServiceStatus(g_handle, g_status);
}

void stopSequence()
{
    if (g_status.currentState == kServiceStopped)
        return;
    if (g_stallStop) {
        report(kServiceStopPending, 1, 300);
        return;  // never advances; the manager ends the program at tear-down
    }
    report(kServiceStopPending, 1, 1000);
    g_quit.set();
    g_mainDone.wait(30000);
    report(kServiceStopped);
}

uint32_t handler(uint32_t control, uint32_t eventType, void* eventData, void* context)
{
    if (context != &g_status)
        return EINVAL;
    uint32_t session =
        eventData ? static_cast<ServiceSessionNotification*>(eventData)->sessionId : 0;
    std::printf("control=%u event=%u session=%u\n", control, eventType, session);
    std::fflush(stdout);
    switch (control) {
    case kControlShutdown:
    case kControlStop:
        stopSequence();
        return 0;
    case kControlPause:
        if (g_crashOnPause)
            std::abort();
        report(kServicePausePending, 1, 1000);
        report(kServicePaused);
        return 0;
    case kControlContinue:
        report(kServiceContinuePending, 1, 1000);
        report(kServiceRunning);
        return 0;
    default:
        setServiceStatus(g_handle, g_status);
        return 0;
    }
}

void serviceMain(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i)
        std::printf("arg[%d]=%s\n", i, argv[i]);
    std::fflush(stdout);
    // The program names itself by its display name; the manager does not care.
    g_handle = registerServiceControlHandler("Kivora Tracking Service", handler, &g_status);
    if (!g_handle)
        return;
    g_status.serviceType = kServiceOwnProcess;
    g_status.controlsAccepted = (g_noStop ? 0 : kAcceptStop) | (g_noPause ? 0 : kAcceptPauseContinue) |
                                (g_acceptNotices ? kAcceptShutdown | kAcceptSessionChange : 0);
    g_status.waitHint = 5000;
    report(kServiceStartPending, 0, 1000);
    for (uint32_t checkPoint = 1; checkPoint * 20 <= uint32_t(g_startDelayMs); ++checkPoint) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        report(kServiceStartPending, checkPoint, 1000);
    }
    report(kServiceRunning);
    g_quit.wait(-1);
    // The stop takes a while: the check point advances every 20 ms.
    uint32_t checkPoint = 1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_stopDelayMs);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        report(kServiceStopPending, ++checkPoint, 1000);
    }
    g_mainDone.set();
}

int sendGarbage()
{
    const char* text = std::getenv("KIVORA_SERVICE_FD");
    int fd = text ? std::atoi(text) : -1;
    wire::send(fd, wire::Writer(wire::ProgramConnected).u32(uint32_t(getpid())).data());
    wire::send(fd, wire::Writer(wire::ProgramStatus).u32(4).data());
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--start-delay-ms" && i + 1 < argc)
            g_startDelayMs = std::atoi(argv[++i]);
        else if (a == "--stop-delay-ms" && i + 1 < argc)
            g_stopDelayMs = std::atoi(argv[++i]);
        else if (a == "--stall-stop")
            g_stallStop = true;
        else if (a == "--no-pause")
            g_noPause = true;
        else if (a == "--no-stop")
            g_noStop = true;
        else if (a == "--accept-notices")
            g_acceptNotices = true;
        else if (a == "--crash-on-pause")
            g_crashOnPause = true;
        else if (a == "--no-dispatcher")
            return 3;
        else if (a == "--send-garbage")
            return sendGarbage();
    }
    if (!startServiceDispatcher(serviceMain)) {
        std::printf("dispatcher: %s\n", std::strerror(errno));
        return 2;
    }
    return 0;
}
