// Installs, removes, starts, stops, pauses, resumes, restarts and queries the
// tracking service "KivoraTrackingService" through the service manager, and
// waits until it reaches a wanted state. Every step is printed on standard
// output and written to the process log as a developer message. Operations
// that change the service hold one installer mutex shared by all processes;
// the outer Restart only tries it, so that of several programs that find the
// server missing at once only one restarts the service.
#pragma once

#include "Platform/Service/Service.h"

#include <cstdint>
#include <memory>

namespace mvr {

struct VersionEntry;

using ScManagerHandle = std::unique_ptr<kivora::platform::ServiceManager>;
using ScServiceHandle = std::unique_ptr<kivora::platform::Service>;
using ServiceStatusProcess = kivora::platform::ServiceStatusProcess;

constexpr const char* kTrackingServiceName = "KivoraTrackingService";
constexpr const char* kTrackingServiceDisplayName = "Kivora Tracking Service";
constexpr const char* kInstallerMutexName = "Global\\{A73C9A82-180A-4f72-900D-EBF69105EFE2}CreateMutex";

// Whether the caller runs with administrator rights (as root).
bool isProcessAdministrator();
// Makes the installer mutex once per process; it is kept until the process ends.
void createInstallerMutex();
// Prints the formatted text and a line end on standard output, then logs the
// same message with the given audience and level.
void printAndLog(const char* sourceFile, int line, const char* function, int developer, int level,
                 const char* format, ...) __attribute__((format(printf, 6, 7)));

class KivoraTrackingServiceInstaller {
public:
    // Wait targets of WaitToEnterState.
    enum Target { START = 0, PAUSE = 1, STOP = 2 };

    // The pause between status reads while waiting: a tenth of the wait hint,
    // clamped to these bounds.
    struct WaitTiming {
        int minSleepMs = 5000;
        int maxSleepMs = 20000;
    };
    static void setWaitTiming(const WaitTiming& timing);

    virtual ~KivoraTrackingServiceInstaller() = default;

    // 0 when the manager opened (the service may still be null), -1 when not.
    static int Initialize(ScManagerHandle& manager, ScServiceHandle& service,
                          const char* machineName);
    static bool Exists(const char* machineName);
    static bool IsRunning(const char* machineName);
    // 0 created; 1 existed, its access rules applied again; -1 the rules
    // could not be built; -2 no manager; -3 the rules could not be applied;
    // -4 the service could not be created.
    static int Create(kivora::platform::ServiceManager* manager, kivora::platform::Service* service,
                      const char* executablePath, const char* serverArguments);
    static int Delete(kivora::platform::ServiceManager* manager, kivora::platform::Service* service);
    static int Start(kivora::platform::ServiceManager* manager, kivora::platform::Service* service,
                     int argc, char** argv);
    static bool StopService(const char* machineName);
    static int Stop(kivora::platform::ServiceManager* manager, kivora::platform::Service* service);
    // -1 at once when another restart holds the installer mutex.
    static int Restart(int rndisPause, int argc, char** argv, const char* machineName);
    static int Restart(kivora::platform::ServiceManager* manager, kivora::platform::Service* service,
                       int argc, char** argv, int rndisPause);
    static int Pause(kivora::platform::ServiceManager* manager, kivora::platform::Service* service);
    static int Resume(kivora::platform::ServiceManager* manager, kivora::platform::Service* service);
    // The version entry of the installed program; -1 when out is null or the
    // manager did not open.
    static int Version(VersionEntry* out, const char* machineName);
    // The current state, or -1 when the status could not be read.
    static int Status(kivora::platform::ServiceManager* manager, kivora::platform::Service* service,
                      ServiceStatusProcess* out);
    static int PrintStatus(kivora::platform::ServiceManager* manager,
                           kivora::platform::Service* service);
    // 0 reached or already there; -1 invalid target; -2 neither the wanted
    // nor the pending state; -3 timed out; -999 the status could not be read.
    static int WaitToEnterState(kivora::platform::ServiceManager* manager,
                                kivora::platform::Service* service, int target);

private:
    static int controlAndWait(kivora::platform::ServiceManager* manager,
                              kivora::platform::Service* service, uint32_t control, int target,
                              const char* operation);
};

}  // namespace mvr
