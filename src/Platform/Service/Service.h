// Our own service manager: a table of installed services, a manager process
// that starts a service program in the background and keeps its status, and
// the control channel between callers, the manager and the service program.
//
// Callers (installer, tools, clients) open the manager and a service by its
// installed name, then start it with arguments, send it controls and query
// its status. The service program connects back through the dispatcher,
// registers its control handler and reports its status; the manager relays
// controls to that handler and keeps the last reported status.
//
// Everything lives in one folder: $KIVORA_SERVICE_ROOT, else
// /var/lib/kivora/services. It holds the table file "services.table", the
// manager's socket "manager.sock" and one output file per service program
// ("<name>.log"). The machine's init system is never touched.
//
// Access: the manager serves root fully; members of the service's control
// group ("kivora") may open the manager, query, start, stop, pause, continue
// and interrogate; creating, deleting and changing a service is for root
// only; everyone else is refused (EACCES).
//
// Failures return false or null with errno set, as the kernel layer does:
// ENOENT no such service (or no manager running), EEXIST service exists,
// EACCES refused, ESRCH service not running, EOPNOTSUPP control not
// accepted, EBUSY the service cannot take a control now, EALREADY already
// running, EIDRM the service was deleted (its open handles still query and
// control it until the program ends), ETIMEDOUT the program did not connect
// or answer in time, ECONNABORTED the program ended before it connected,
// EPROTO a damaged message.
//
// A service program's standard output and error go to "<name>.log" in the
// folder; the manager runs it as the table's account (root may run it as any
// user; another manager only as itself).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivora::platform {

// Service types, start types and error controls of the table.
constexpr uint32_t kServiceKernelDriver = 0x1;
constexpr uint32_t kServiceFileSystemDriver = 0x2;
constexpr uint32_t kServiceOwnProcess = 0x10;
constexpr uint32_t kServiceShareProcess = 0x20;
constexpr uint32_t kServiceInteractiveProcess = 0x100;
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceDemandStart = 3;
constexpr uint32_t kServiceErrorNormal = 1;

// Service states.
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;
constexpr uint32_t kServiceContinuePending = 5;
constexpr uint32_t kServicePausePending = 6;
constexpr uint32_t kServicePaused = 7;

// Controls.
constexpr uint32_t kControlStop = 1;
constexpr uint32_t kControlPause = 2;
constexpr uint32_t kControlContinue = 3;
constexpr uint32_t kControlInterrogate = 4;
constexpr uint32_t kControlShutdown = 5;
constexpr uint32_t kControlParamChange = 6;
constexpr uint32_t kControlNetBindChange = 7;
constexpr uint32_t kControlHardwareProfileChange = 12;
constexpr uint32_t kControlPowerEvent = 13;
constexpr uint32_t kControlSessionChange = 14;
constexpr uint32_t kControlPreshutdown = 15;

// Controls a service accepts (bits of controlsAccepted).
constexpr uint32_t kAcceptStop = 0x1;
constexpr uint32_t kAcceptPauseContinue = 0x2;
constexpr uint32_t kAcceptShutdown = 0x4;
constexpr uint32_t kAcceptParamChange = 0x8;
constexpr uint32_t kAcceptNetBindChange = 0x10;
constexpr uint32_t kAcceptHardwareProfileChange = 0x20;
constexpr uint32_t kAcceptPowerEvent = 0x40;
constexpr uint32_t kAcceptSessionChange = 0x80;
constexpr uint32_t kAcceptPreshutdown = 0x100;

// Win32 exit code the manager records when a program ends without having
// reported that it stopped.
constexpr uint32_t kExitProcessAborted = 1067;
// Service flag: the service runs in a process that must always run.
constexpr uint32_t kServiceRunsInSystemProcess = 0x1;

// Rights asked for when opening the manager or a service.
constexpr uint32_t kManagerConnect = 0x0001;
constexpr uint32_t kManagerCreateService = 0x0002;
constexpr uint32_t kManagerEnumerateService = 0x0004;
constexpr uint32_t kManagerAllAccess = 0xF003F;
constexpr uint32_t kServiceQueryConfig = 0x0001;
constexpr uint32_t kServiceChangeConfig = 0x0002;
constexpr uint32_t kServiceQueryStatus = 0x0004;
constexpr uint32_t kServiceEnumerateDependents = 0x0008;
constexpr uint32_t kServiceStart = 0x0010;
constexpr uint32_t kServiceStop = 0x0020;
constexpr uint32_t kServicePauseContinue = 0x0040;
constexpr uint32_t kServiceInterrogate = 0x0080;
constexpr uint32_t kServiceUserDefinedControl = 0x0100;
constexpr uint32_t kDelete = 0x10000;
constexpr uint32_t kReadControl = 0x20000;
constexpr uint32_t kWriteDac = 0x40000;
constexpr uint32_t kWriteOwner = 0x80000;
constexpr uint32_t kServiceAllAccess = 0xF01FF;

// The status of a service with its process.
struct ServiceStatusProcess {
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
    uint32_t processId = 0;
    uint32_t serviceFlags = 0;
};

// The status a service program reports.
struct ServiceStatus {
    uint32_t serviceType = kServiceOwnProcess;
    uint32_t currentState = kServiceStopped;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

// Who may control a service besides root: the members of this group.
struct ServiceSecurity {
    std::string controlGroup;
};
// Reads a security text: "group:<name>" (members of <name> may query and
// control), or "root" (nobody but root). False for anything else.
bool parseServiceSecurity(const std::string& text, ServiceSecurity* out);

// One entry of the service table.
struct ServiceConfig {
    std::string name;         // installed name; services are found by it only
    std::string displayName;
    uint32_t serviceType = kServiceOwnProcess;
    uint32_t startType = kServiceDemandStart;
    uint32_t errorControl = kServiceErrorNormal;
    std::string binaryPath;   // the program, in double quotes when it has blanks, then arguments
    std::vector<std::string> dependencies;
    std::string account;      // user the program runs as; empty: the installing user
    ServiceSecurity security{"kivora"};
};

// The folder of the table and sockets.
std::string serviceRoot();
// The account a service created now runs under when none is given: the
// "kivora" user when it exists, else the user who asked for root rights
// (SUDO_USER), else the calling user.
std::string defaultServiceAccount();
// Splits a command line at blanks, keeping double-quoted parts together.
std::vector<std::string> splitCommandLine(const std::string& line);

class Service;

// A connection to the manager. Opening fails (ENOENT or ECONNREFUSED) when
// no manager runs for the folder, EACCES when the caller may not have the
// rights asked for.
class ServiceManager {
public:
    static std::unique_ptr<ServiceManager> open(uint32_t desiredAccess);
    ~ServiceManager();
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    // Opens an installed service by name (not by display name).
    std::unique_ptr<Service> openService(const std::string& name, uint32_t desiredAccess);
    // Adds a service to the table (root only); EEXIST when the name is taken.
    std::unique_ptr<Service> createService(const ServiceConfig& config, uint32_t desiredAccess);

private:
    friend class Service;
    explicit ServiceManager(int fd);
    int m_fd;
};

// An open service. Each call is one request to the manager.
class Service {
public:
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const std::string& name() const { return m_name; }

    // Starts the program with these start parameters (given to its service
    // main after the service name). Returns once the program has connected
    // through its dispatcher; EALREADY when it runs.
    bool start(const std::vector<std::string>& arguments);
    // Sends a control (stop, pause, continue, interrogate, or a user-defined
    // one from 128 to 255) to the program's handler and returns the status
    // after the handler returned. The status also comes with most refusals.
    bool control(uint32_t control, ServiceStatusProcess* status);
    // Delivers a notification of the system (shutdown, power, session,
    // parameter, binding and hardware-profile changes) with its event type;
    // for a session change the handler's event data is a
    // ServiceSessionNotification with sessionId. Root only; EOPNOTSUPP when
    // the service did not ask for it.
    bool notify(uint32_t control, uint32_t eventType, uint32_t sessionId,
                ServiceStatusProcess* status);
    bool queryStatus(ServiceStatusProcess* status);
    bool queryConfig(ServiceConfig* config);
    bool setSecurity(const ServiceSecurity& security);
    // Removes the service from the table (root only); a running program is
    // left to end on its own, after which the entry is gone.
    bool remove();

private:
    friend class ServiceManager;
    Service(int fd, std::string name);
    int m_fd;
    std::string m_name;
};

// ---- Service side: what a service program uses ----------------------------

using ServiceMainFunction = void (*)(int argc, char** argv);
// The event data of a session change.
struct ServiceSessionNotification {
    uint32_t size = sizeof(ServiceSessionNotification);
    uint32_t sessionId = 0;
};
// Returns 0 when the control was handled, else an error (errno value) that
// the caller of the control sees.
using ServiceControlHandler = uint32_t (*)(uint32_t control, uint32_t eventType, void* eventData,
                                           void* context);
struct ServiceStatusHandle;

// Connects to the manager that started this program and runs serviceMain on
// a thread of its own with the service name and the start parameters; this
// thread then delivers controls to the registered handler, one at a time.
// Returns true once the service reported STOPPED (and its main returned or
// was given a few seconds), false at once (ENOTCONN) when the program was not
// started by the manager.
bool startServiceDispatcher(ServiceMainFunction serviceMain);
// Registers the handler; the name is the program's own (it may be the
// display name) and does not select anything. Null before the dispatcher runs.
ServiceStatusHandle* registerServiceControlHandler(const char* name, ServiceControlHandler handler,
                                                   void* context);
bool setServiceStatus(ServiceStatusHandle* handle, const ServiceStatus& status);

}  // namespace kivora::platform
