// The tracking service host: runs the tracking server object as the service
// "Kivora Tracking Service" under the service manager, without a window and
// without automatic shutdown after the last client (a system suspend still
// stops it). Stop, pause, continue, power and session controls arrive
// through the manager; power and session notifications also arrive through
// the system's power event source.
#pragma once

#include <functional>

#include "KvServerBase/ServerDefaultParts.h"
#include "KvServerBase/ServerNeighbours.h"

namespace mvr {

constexpr const char* kTrackingServiceTableName = "Kivora Tracking Service";

struct TrackingServiceOptions {
    // The stop reports STOPPED at the latest this long after it began.
    int stopWaitMs = 30000;
    // After quit returned, the server thread is given this long to end.
    int serverThreadWaitMs = 15000;
    // While stopping, the check point advances this often, so that callers
    // waiting for the stop see it progress.
    int checkPointIntervalMs = 1000;
    // The wait hint reported with every status.
    int waitHintMs = 5000;
    // Runs between the server's quit and its destruction.
    std::function<void()> beforeServerDestroyed;
    std::function<VexalServerParts()> parts = [] { return defaultServerParts(); };
};

// The program's entry: keeps the command line for the server, makes the
// program's folder the current one and runs the service dispatcher. Returns
// 0, also when the program was not started by the service manager (it then
// does nothing).
int runTrackingService(int argc, char** argv, const TrackingServiceOptions& options = {});

}  // namespace mvr
