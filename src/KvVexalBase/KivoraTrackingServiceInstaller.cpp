/*
 * Installs, removes, controls and queries the tracking service through the platform's service
 * manager. The calls taking a machine name open their own handles with Initialize; the others work
 * on handles the caller already opened. Operations that change the service hold one named mutex,
 * then send a control and poll with WaitToEnterState until the state is reached or progress stops.
 * Restart combines Stop, a wait, an optional RNDIS toggle and Start. Failures come back as
 * negative numbers or false, and are mostly printed and logged on the way.
 */
#include "KvVexalBase/KivoraTrackingServiceInstaller.h"

#include "Internal/Common/Helpers.h"
#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/VersionCollection.h"
#include "KvVexalBase/VexalHardwareConnection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Prints and logs a developer message naming the calling operation.
#define KV_PRINT_AND_LOG(level, ...)                                                            \
    do {                                                                                        \
        static constexpr auto kvFunctionName_ =                                                 \
            ::kivora::detail::makeFunctionName(__PRETTY_FUNCTION__);                            \
        ::mvr::printAndLog(__FILE__, __LINE__, kvFunctionName_.text, ::kivora::LOG_DEVELOPER,   \
                           (level), __VA_ARGS__);                                               \
    } while (0)
// The qualified name of the calling operation, for helpers that log for it.
#define KV_OPERATION_NAME()                                                                     \
    ([] {                                                                                       \
        static constexpr auto name = ::kivora::detail::makeFunctionName(__PRETTY_FUNCTION__);  \
        return name.text;                                                                       \
    }())
// Both stay macros so that the logged file, line and function are those of the caller; a helper
// function would record its own position.
#define KV_PL_STATUS(...) KV_PRINT_AND_LOG(::kivora::LOG_STATUS, __VA_ARGS__)
#define KV_PL_ERROR(...) KV_PRINT_AND_LOG(::kivora::LOG_ERROR, __VA_ARGS__)

namespace mvr {

namespace pf = kivora::platform;

namespace {

// Who besides root may control the service: the "kivora" group.
constexpr const char* kServiceSecurityText = "group:kivora";
// Built during static initialization, so Create must not be called from the initializer of another
// global.
const std::vector<std::string> kDependencies = {"LanmanServer", "Netman", "PlugPlay", "Dhcp",
                                                "hidserv"};

// Rights when opening the manager and the service.
constexpr uint32_t kManagerReadRights = 0x20005;
// Initialize asks for these only as root and without a machine name; otherwise it opens the
// manager with the read rights.
constexpr uint32_t kManagerCreateRights = 0xF003F;
constexpr uint32_t kServiceAdminRights = 0xF01FF;
// A subset of the administrator's rights: 0xF01FF without the bits 0xD0002.
constexpr uint32_t kServiceUserRights = 0x201FD;

// Named, so it also excludes other programs. Restart holds it while the inner Restart, Stop and
// Start each take it again on the same thread, so it has to be a mutex its owner can re-enter.
kivora::MutexHandle g_installerMutex;
std::once_flag g_installerMutexOnce;

// Read afresh on each round of WaitToEnterState, so a change from another thread applies from the
// next poll on.
std::atomic<int> g_minSleepMs{5000};
std::atomic<int> g_maxSleepMs{20000};

// Expects an errno value. Where no platform call ran to set errno, as with a null service, callers
// pass EBADF or EINVAL instead, since errno would then be left over from something else.
std::string lastErrorText(int error) { return kivora::win32ErrorText(error); }

// What WaitToEnterState needs to know about one target state.
struct WaitTargetInfo {
    const char* name;
    // Reaching this state ends the wait with success.
    uint32_t wanted;
    // The one state tolerated on the way; anything else ends the wait with -2.
    uint32_t pending;
    // Logged when the first query already shows the wanted state.
    const char* alreadyText;
};
// Indexed directly by the START, PAUSE and STOP constants, so the rows must keep the order of
// those values.
const WaitTargetInfo kTargets[] = {
    {"START", pf::kServiceRunning, pf::kServiceStartPending,
     "Service is already running or in process of starting."},
    {"PAUSE", pf::kServicePaused, pf::kServicePausePending,
     "Service is already paused or in process of pausing."},
    {"STOP", pf::kServiceStopped, pf::kServiceStopPending,
     "Service has already stopped or in process of stopping."},
};

// A null argv gives an empty list. A null element becomes an empty string, so later arguments keep
// their positions: {"a", null, "b"} gives "a", "", "b".
std::vector<std::string> startArguments(int argc, char** argv)
{
    std::vector<std::string> args;
    if (!argv)
        return args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

// Forward slashes as separators, no doubled separators, "." and ".." resolved.
std::string canonicalExecutablePath(const char* path)
{
    // Traced for \opt\\kivora\bin\..\svc: the slashes are turned to /opt//kivora/bin/../svc, the
    // doubled one is dropped to give /opt/kivora/bin/../svc, and normalizing leaves
    // /opt/kivora/svc.
    std::string p = path ? path : "";
    for (char& ch : p)
        if (ch == '\\')
            ch = '/';
    // The search restarts at the front after each replacement, so longer runs shrink too: "///"
    // becomes "//", then "/".
    for (size_t at; (at = p.find("//")) != std::string::npos;)
        p.replace(at, 2, "/");
    // Purely textual: the file need not exist, and symbolic links are not followed.
    std::string normal = std::filesystem::path(p).lexically_normal().string();
    return normal.empty() ? p : normal;
}

}  // namespace

// Tests the effective user, so a program raised to root through sudo counts as administrator.
bool isProcessAdministrator() { return ::geteuid() == 0; }

// Sends the control, then waits for the state it leads to: 0, -1 when the
// control failed, or the negative result of the wait.
int KivoraTrackingServiceInstaller::controlAndWait(pf::ServiceManager* manager,
                                                   pf::Service* service, uint32_t control,
                                                   int target, const char* operation)
{
    ServiceStatusProcess status;
    if (!service || !service->control(control, &status)) {
        // Used for the log text alone; a control other than stop or pause is named CONTINUE.
        const char* name = control == pf::kControlStop    ? "SERVICE_CONTROL_STOP"
                           : control == pf::kControlPause ? "SERVICE_CONTROL_PAUSE"
                                                          : "SERVICE_CONTROL_CONTINUE";
        printAndLog(__FILE__, __LINE__, operation, kivora::LOG_DEVELOPER, kivora::LOG_ERROR,
                    "ControlService(%s) failed: (%s)", name,
                    lastErrorText(service ? errno : EBADF).c_str());
        return -1;
    }
    // Each state query in the wait is a fresh one; the status filled by control() is not used.
    int result = WaitToEnterState(manager, service, target);
    return result < 0 ? result : 0;
}

// Each operation calls this before it locks. The attempt is made once per process: after a failure
// the handle stays empty and later calls do not try again, which is why the outer Restart tests
// it.
void createInstallerMutex()
{
    std::call_once(g_installerMutexOnce, [] {
        kivora::RaiiSecurityDescriptor security(2);
        g_installerMutex = pf::Mutex::create(kInstallerMutexName, false,
                                             security.getSecurityAttributes());
        if (!g_installerMutex)
            std::fprintf(stderr, "Could not create the service installer mutex (%s)\n",
                         std::strerror(errno));
    });
}

// Writes the message to standard output with a newline added, then hands the same format and
// arguments to the logger. The format must match its arguments as for printf.
void printAndLog(const char* sourceFile, int line, const char* function, int developer, int level,
                 const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // vprintf consumes the list it is given, so the console gets a copy and the logger the
    // original.
    va_list copy;
    va_copy(copy, args);
    std::vprintf(format, copy);
    va_end(copy);
    std::printf("\n");
    std::fflush(stdout);
    kivora::Logger::getInstance()->logMessage_va_list(sourceFile, line, function, developer, level,
                                                      false, format, args);
    va_end(args);
}

// WaitToEnterState passes both values to std::clamp, which requires that the minimum not exceed
// the maximum; callers must keep them in that order.
void KivoraTrackingServiceInstaller::setWaitTiming(const WaitTiming& timing)
{
    g_minSleepMs = timing.minSleepMs;
    g_maxSleepMs = timing.maxSleepMs;
}

// Returns 0 as soon as the manager is open, even if the service could not be opened, so callers
// must test the service handle separately. On -1 both handles are empty.
int KivoraTrackingServiceInstaller::Initialize(ScManagerHandle& manager, ScServiceHandle& service,
                                               const char* machineName)
{
    bool administrator = isProcessAdministrator();
    manager = pf::ServiceManager::open(!machineName && administrator ? kManagerCreateRights
                                                                     : kManagerReadRights);
    if (!manager) {
        KV_PL_ERROR("OpenSCManager failed (%s)", lastErrorText(errno).c_str());
        // Drops a handle the caller may have passed in from earlier, so that a failure never
        // leaves a service without its manager.
        service.reset();
        return -1;
    }
    // Failure is not reported here: a service that is not installed is a normal answer for Exists
    // and the first step of an installation.
    service = manager->openService(kTrackingServiceName,
                                   administrator ? kServiceAdminRights : kServiceUserRights);
    return 0;
}

// Answers whether the service can be opened, so one that refuses the requested rights also reads
// as absent.
bool KivoraTrackingServiceInstaller::Exists(const char* machineName)
{
    KV_PL_STATUS("Checking for the existence of the tracking service...");
    ScManagerHandle manager;
    ScServiceHandle service;
    return Initialize(manager, service, machineName) == 0 && manager && service;
}

// A service that is still starting counts as running. A failed query gives -1, which matches
// neither state and so returns false.
bool KivoraTrackingServiceInstaller::IsRunning(const char* machineName)
{
    ScManagerHandle manager;
    ScServiceHandle service;
    if (Initialize(manager, service, machineName) != 0 || !service)
        return false;
    ServiceStatusProcess status;
    int state = Status(manager.get(), service.get(), &status);
    return state == int(pf::kServiceRunning) || state == int(pf::kServiceStartPending);
}

// Returns 0 when the service was created and 1 when it existed and had its security set again.
// Failures are -1 for the security text, -2 for a null manager, -3 for applying the security and
// -4 for the creation itself.
int KivoraTrackingServiceInstaller::Create(pf::ServiceManager* manager, pf::Service* service,
                                           const char* executablePath,
                                           const char* serverArguments)
{
    createInstallerMutex();
    kivora::RaiiMutex guard(g_installerMutex);
    KV_PL_STATUS("Request to CREATE service.");
    pf::ServiceSecurity security;
    if (!pf::parseServiceSecurity(kServiceSecurityText, &security)) {
        KV_PL_ERROR("Failed to create the Security Descriptor: (%s)", lastErrorText(EINVAL).c_str());
        return -1;
    }
    if (!manager) {
        KV_PL_ERROR("Failed to connect to the Service Control Manager: (%s)",
                    lastErrorText(EBADF).c_str());
        return -2;
    }
    // An existing service keeps its configuration: the executable path and arguments passed in are
    // not applied to it.
    if (service) {
        if (!service->setSecurity(security)) {
            KV_PL_ERROR("Failed to adjust the security on the Service: (%s)",
                        lastErrorText(errno).c_str());
            return -3;
        }
        return 1;
    }
    pf::ServiceConfig config;
    config.name = kTrackingServiceName;
    config.displayName = kTrackingServiceDisplayName;
    config.serviceType = pf::kServiceOwnProcess;
    config.startType = pf::kServiceAutoStart;
    config.errorControl = pf::kServiceErrorNormal;
    // The quotes keep a path with spaces in one piece and let Version find its end. For /opt/my
    // app/svc with the arguments -x the result is "/opt/my app/svc" -x.
    config.binaryPath = "\"" + canonicalExecutablePath(executablePath) + "\"";
    if (serverArguments && *serverArguments)
        config.binaryPath += std::string(" ") + serverArguments;
    config.dependencies = kDependencies;
    // A dedicated account or the installing user, never an all-powerful one
    // chosen silently.
    config.account = pf::defaultServiceAccount();
    config.security = pf::ServiceSecurity{};  // applied below, as for an existing service
    auto created = manager->createService(config, kManagerCreateRights);
    if (!created) {
        KV_PL_ERROR("Failed to create the service: (%s)", lastErrorText(errno).c_str());
        return -4;
    }
    // The service stays registered if this fails; a later call given its handle takes the branch
    // for existing services and repeats just this step.
    if (!created->setSecurity(security)) {
        KV_PL_ERROR("Failed to adjust the security on the Service: (%s)",
                    lastErrorText(errno).c_str());
        return -3;
    }
    return 0;
}

// Requests the removal and nothing more: it sends no stop control and does not wait for a running
// service to end.
int KivoraTrackingServiceInstaller::Delete(pf::ServiceManager* manager, pf::Service* service)
{
    (void)manager;
    createInstallerMutex();
    kivora::RaiiMutex guard(g_installerMutex);
    KV_PL_STATUS("Request to DELETE service.");
    if (!service || !service->remove()) {
        KV_PL_ERROR("DeleteService failed: (%s)", lastErrorText(service ? errno : EBADF).c_str());
        return -1;
    }
    return 0;
}

// Returns 0 once the service runs, -1 when the start request fails, or the negative result of the
// wait.
int KivoraTrackingServiceInstaller::Start(pf::ServiceManager* manager, pf::Service* service,
                                          int argc, char** argv)
{
    createInstallerMutex();
    kivora::RaiiMutex guard(g_installerMutex);
    KV_PL_STATUS("Request to START service.");
    ServiceStatusProcess status;
    int state = Status(manager, service, &status);
    if (state == int(pf::kServiceRunning)) {
        KV_PL_STATUS("Service is already running.");
        return 0;
    }
    // A service already starting gets no second request, and the call joins the wait for it. A
    // failed query (-1) still leads to the attempt, where a null service is caught.
    if (state != int(pf::kServiceStartPending)) {
        KV_PL_STATUS("attempting to Start service.");
        if (!service || !service->start(startArguments(argv ? argc : 0, argv))) {
            KV_PL_ERROR("StartService failed: (%s)", lastErrorText(service ? errno : EBADF).c_str());
            return -1;
        }
    }
    int result = WaitToEnterState(manager, service, START);
    return result < 0 ? result : 0;
}

// True means that Stop returned 0, which includes a service still on its way to stopping; callers
// needing it fully stopped have to wait themselves.
bool KivoraTrackingServiceInstaller::StopService(const char* machineName)
{
    ScManagerHandle manager;
    ScServiceHandle service;
    if (Initialize(manager, service, machineName) != 0 || !service)
        return false;
    return Stop(manager.get(), service.get()) == 0;
}

int KivoraTrackingServiceInstaller::Stop(pf::ServiceManager* manager, pf::Service* service)
{
    createInstallerMutex();
    kivora::RaiiMutex guard(g_installerMutex);
    KV_PL_STATUS("Request to STOP service.");
    ServiceStatusProcess status;
    int state = Status(manager, service, &status);
    if (state == int(pf::kServiceStopped)) {
        KV_PL_STATUS("Service is already stopped.");
        return 0;
    }
    // Returns without waiting, so 0 does not promise a stopped service. Restart therefore waits
    // once more after calling this.
    if (state == int(pf::kServiceStopPending)) {
        KV_PL_STATUS("Service is already in process of stopping.");
        return 0;
    }
    return controlAndWait(manager, service, pf::kControlStop, STOP, KV_OPERATION_NAME());
}

// Opens its own handles and gives up at once if the mutex is taken, whereas the other operations
// ask for the lock without a zero timeout.
int KivoraTrackingServiceInstaller::Restart(int rndisPause, int argc, char** argv,
                                            const char* machineName)
{
    createInstallerMutex();
    // Without a mutex, restarts by several programs could not be kept apart, so none is begun.
    if (!g_installerMutex)
        return -1;
    kivora::RaiiMutex guard(g_installerMutex, 0);
    if (!guard.owned())
        return -1;  // another program is restarting the service
    KV_PL_STATUS("Request to RESTART service [1].");
    ScManagerHandle manager;
    ScServiceHandle service;
    int result = Initialize(manager, service, machineName);
    // The overload takes rndisPause last, while this one takes it first; argc is an int as well,
    // so swapped arguments would still compile.
    if (result == 0 && manager && service)
        result = Restart(manager.get(), service.get(), argc, argv, rndisPause);
    return result;
}

// The order matters: the service must be fully stopped before the driver is toggled, and the
// toggle must be over before the start request. A failed stop or wait ends the sequence, so the
// service is not started again in that case.
int KivoraTrackingServiceInstaller::Restart(pf::ServiceManager* manager, pf::Service* service,
                                            int argc, char** argv, int rndisPause)
{
    createInstallerMutex();
    kivora::RaiiMutex guard(g_installerMutex);
    KV_PL_STATUS("Request to RESTART service [2].");
    int result = Stop(manager, service);
    if (result < 0)
        return result;
    // Returns at once when Stop has already waited; the wait does its work when Stop found the
    // service in the stop-pending state.
    result = WaitToEnterState(manager, service, STOP);
    if (result < 0)
        return result;
    // A negative rndisPause skips the toggle; 0 is a valid pause and still performs it.
    if (rndisPause >= 0) {
        KV_PL_STATUS("Toggling the state of the RNDIS driver [3].");
        VexalHardwareConnection::ToggleRndis(rndisPause);
    }
    return Start(manager, service, argc, argv);
}

// Sends the control without querying the state first, unlike Stop and Resume, so the answer for an
// already paused service comes from the service manager.
int KivoraTrackingServiceInstaller::Pause(pf::ServiceManager* manager, pf::Service* service)
{
    createInstallerMutex();
    kivora::RaiiMutex guard(g_installerMutex);
    KV_PL_STATUS("Request to PAUSE service.");
    return controlAndWait(manager, service, pf::kControlPause, PAUSE, KV_OPERATION_NAME());
}

int KivoraTrackingServiceInstaller::Resume(pf::ServiceManager* manager, pf::Service* service)
{
    createInstallerMutex();
    kivora::RaiiMutex guard(g_installerMutex);
    KV_PL_STATUS("Request to RESUME service.");
    ServiceStatusProcess status;
    int state = Status(manager, service, &status);
    // Just these two states end the call early. A failed query goes on to controlAndWait, which
    // reports a null service as -1.
    if (state == int(pf::kServiceRunning) || state == int(pf::kServiceStartPending)) {
        KV_PL_STATUS("Service is already running or in process of starting.");
        return 0;
    }
    return controlAndWait(manager, service, pf::kControlContinue, START, KV_OPERATION_NAME());
}

// The return value tells whether the manager could be opened, not whether a version was found:
// with no service installed it is 0 and the entry stays zeroed.
int KivoraTrackingServiceInstaller::Version(VersionEntry* out, const char* machineName)
{
    if (!out)
        return -1;
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    KV_PL_STATUS("Query service Version.");
    ScManagerHandle manager;
    ScServiceHandle service;
    int result = Initialize(manager, service, machineName);
    pf::ServiceConfig config;
    if (manager && service && service->queryConfig(&config)) {
        std::string path = config.binaryPath;
        // Undoes the quoting done by Create: "/opt/my app/svc" -x loses its first quote, then is
        // cut at the next one, leaving /opt/my app/svc. If the closing quote is absent, find gives
        // npos and the rest is kept whole.
        if (!path.empty() && path[0] == '"') {
            path.erase(0, 1);
            path = path.substr(0, path.find('"'));
        }
        getModuleVersionEntry(*out, path.c_str(), false);
    }
    return result;
}

// Returns the current state, or -1 when the query fails, which is 0xFFFFFFFF read as an int. out
// may be null if the caller wants just the state.
int KivoraTrackingServiceInstaller::Status(pf::ServiceManager* manager, pf::Service* service,
                                           ServiceStatusProcess* out)
{
    (void)manager;
    ServiceStatusProcess local;
    ServiceStatusProcess& status = out ? *out : local;
    status = ServiceStatusProcess{};
    status.currentState = 0xFFFFFFFF;
    if (!service || !service->queryStatus(&status)) {
        KV_PL_ERROR("QueryServiceStatusEx failed (%s)", lastErrorText(service ? errno : EBADF).c_str());
        // Set again because queryStatus was handed this struct; the failure value must hold
        // whatever it wrote there.
        status.currentState = 0xFFFFFFFF;
    }
    return int(status.currentState);
}

// Logs each part of the status as readable text. Returns -1 if the query fails, otherwise 0, even
// when some values are unknown.
int KivoraTrackingServiceInstaller::PrintStatus(pf::ServiceManager* manager, pf::Service* service)
{
    ServiceStatusProcess s;
    if (Status(manager, service, &s) == -1)
        return -1;
    switch (s.serviceType) {
    case 1:
        KV_PL_STATUS("Service Type: The service is a device driver.");
        break;
    case 2:
        KV_PL_STATUS("Service Type: The service is a file system driver.");
        break;
    case 16:
        KV_PL_STATUS("Service Type: The service runs in its own process.");
        break;
    case 32:
        KV_PL_STATUS("Service Type: The service shares a process with other services.");
        break;
    case 256:
        KV_PL_STATUS("Service Type: The service can interact with the desktop.");
        break;
    default:
        KV_PL_STATUS("Service Type: Unknown.");
    }
    // Indexed by the state number, which starts at 1, so slot 0 is a filler. State 4, for example,
    // picks the running text.
    static const char* const kStates[] = {
        nullptr,
        "Current State: The service has stopped.",
        "Current State: The service is starting.",
        "Current State: The service is stopping.",
        "Current State: The service is running.",
        "Current State: The service is about to continue.",
        "Current State: The service is pausing.",
        "Current State: The service is paused.",
    };
    // Keeps the index inside kStates; the upper bound has to change together with the table.
    if (s.currentState >= 1 && s.currentState <= 7)
        KV_PL_STATUS("%s", kStates[s.currentState]);
    else
        KV_PL_STATUS("Current State: Unknown.");

    KV_PL_STATUS("Current Controls Accepted State:");
    struct Accepted {
        uint32_t bit;
        const char* text;
    };
    // Matched bit by bit, so several lines may be printed, in table order: 0x3 gives the pause
    // line (0x2) and then the stop line (0x1).
    static const Accepted kAccepted[] = {
        {0x10, "  The service is a network component that can accept changes in its binding "
               "without being stopped and restarted."},
        {0x8, "  The service can reread its startup parameters without being stopped and "
              "restarted."},
        {0x2, "  The service can be paused and continued."},
        {0x100, "  The service can perform preshutdown tasks."},
        {0x4, "  The service is notified when system shutdown occurs."},
        {0x1, "  The service can be stopped."},
        {0x20, "  The service is notified when the computer's hardware profile has changed."},
        {0x40, "  The service is notified when the computer's power status has changed."},
        {0x80, "  The service is notified when the computer's session status has changed."},
    };
    bool any = false;
    for (const auto& a : kAccepted) {
        if (s.controlsAccepted & a.bit) {
            KV_PL_STATUS("%s", a.text);
            any = true;
        }
    }
    // Reached with no accepted controls at all (0) as well as with bits the table does not list.
    if (!any)
        KV_PL_ERROR("  Unknown.");
    KV_PL_STATUS("Exit Code: %d", int(s.win32ExitCode));
    KV_PL_STATUS("Service Specific Exit Code: %d", int(s.serviceSpecificExitCode));
    KV_PL_STATUS("Check Point: %d", int(s.checkPoint));
    KV_PL_STATUS("Wait Hint: %d", int(s.waitHint));
    KV_PL_STATUS("Process Identifier: %d", int(s.processId));
    if (s.serviceFlags == 0)
        KV_PL_STATUS("Service Flags: The service is running in a process that is not a system "
                     "process, or it is not running.");
    else if (s.serviceFlags == 1)
        KV_PL_STATUS("Service Flags: The service runs in a system process that must always be "
                     "running.");
    else
        KV_PL_STATUS("Service Flags: Unknown.");
    return 0;
}

// Polls until the target state is reached. The control must have been sent before, because a
// service that is neither in the wanted nor in the pending state is refused. Returns 0 on success,
// -1 for an invalid target, -2 for any other state, -3 when progress stops and -999 when a query
// fails.
int KivoraTrackingServiceInstaller::WaitToEnterState(pf::ServiceManager* manager,
                                                     pf::Service* service, int target)
{
    // target indexes kTargets below, so values outside the table must be turned away here.
    if (target < START || target > STOP) {
        KV_PL_ERROR("Cannot wait for invalid state.");
        return -1;
    }
    const WaitTargetInfo& t = kTargets[target];
    KV_PL_STATUS("Waiting for %s.", t.name);
    ServiceStatusProcess s;
    if (Status(manager, service, &s) == -1)
        return -999;
    if (s.currentState == t.wanted) {
        KV_PL_STATUS("%s", t.alreadyText);
        return 0;
    }
    if (s.currentState != t.pending) {
        KV_PL_ERROR("Not trying to enter desired state.");
        return -2;
    }
    // The time of the last progress seen, not of the start of the wait, so a slow service may take
    // longer than its hint in total.
    double since = kivora::getPerformanceTimeMs();
    uint32_t checkPoint = s.checkPoint;
    for (;;) {
        // Sleeps a tenth of the service's own hint, held within the limits. With the defaults, a
        // hint of 30000 ms gives 3000, raised to 5000; 100000 gives 10000; 300000 gives 30000,
        // lowered to 20000.
        int sleepMs = std::clamp(int(s.waitHint / 10), g_minSleepMs.load(), g_maxSleepMs.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        if (Status(manager, service, &s) == -1) {
            KV_PL_ERROR("Status has failed.");
            return -999;
        }
        // Tested before the timeout, so a service that arrived during a long sleep still counts as
        // success.
        if (s.currentState == t.wanted) {
            KV_PL_STATUS("Reached desired state.");
            return 0;
        }
        if (s.currentState != t.pending) {
            KV_PL_ERROR("Not trying to enter desired state.");
            return -2;
        }
        double now = kivora::getPerformanceTimeMs();
        // A higher check point is the service's sign of progress and restarts the clock. Otherwise
        // the time since the last progress is held against the latest hint: with a hint of 3000 ms
        // and a sleep of 5000 ms, the first poll without progress already ends the wait.
        if (s.checkPoint > checkPoint) {
            checkPoint = s.checkPoint;
            since = now;
        } else if (now - since > double(s.waitHint)) {
            KV_PL_ERROR("Timed out waiting for service to stop.");
            return -3;
        }
    }
}

}  // namespace mvr
