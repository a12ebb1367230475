// A small service program driven by the service manager, used by the tests.
// It behaves as a service host does: reports START_PENDING then RUNNING,
// pauses and continues on request, and stops through a stop sequence on the
// control thread. Options (from its installed command line):
//   --stop-delay-ms N   the stop takes N ms, advancing the check point
//   --stall-stop        the stop reports STOP_PENDING once and never ends
//   --no-pause          pause and continue are not accepted
//   --no-dispatcher     exits at once without connecting
//   --crash-on-pause    ends with SIGABRT when asked to pause
// Every start parameter is printed as "arg[i]=..." on its output.
#include "Platform/Kernel/Event.h"
#include "Platform/Service/Service.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace kivora::platform;

namespace {

int g_stopDelayMs = 0;
bool g_stallStop = false;
bool g_noPause = false;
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

uint32_t handler(uint32_t control, uint32_t, void*, void* context)
{
    if (context != &g_status)
        return EINVAL;
    switch (control) {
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
    g_status.controlsAccepted = kAcceptStop | (g_noPause ? 0 : kAcceptPauseContinue);
    g_status.waitHint = 5000;
    report(kServiceStartPending, 0, 5000);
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

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--stop-delay-ms" && i + 1 < argc)
            g_stopDelayMs = std::atoi(argv[++i]);
        else if (a == "--stall-stop")
            g_stallStop = true;
        else if (a == "--no-pause")
            g_noPause = true;
        else if (a == "--crash-on-pause")
            g_crashOnPause = true;
        else if (a == "--no-dispatcher")
            return 3;
    }
    if (!startServiceDispatcher(serviceMain)) {
        std::printf("dispatcher: %s\n", std::strerror(errno));
        return 2;
    }
    return 0;
}
