/*
 * Turns one command line into one operation on the tracking service. The tool answers help itself,
 * opens the manager and service handles through the installer class, picks the operation from the
 * first letter of the command word and passes its result back as the return value. Start and
 * restart build a parameter list from the remaining arguments; create tests its path argument and
 * joins the rest into one string. Both handles stay open until the operation has returned.
 */
#include "KvTrackingServiceInstaller/ServiceInstallerTool.h"

#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/KivoraTrackingServiceInstaller.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// Prints and logs one message of the tool with this file, line and "main".
#define KV_TOOL_SAY(developer, level, ...) \
    ::mvr::printAndLog(__FILE__, __LINE__, "main", (developer), (level), __VA_ARGS__)
#define KV_TOOL_USAGE(...) KV_TOOL_SAY(::kivora::LOG_PUBLIC, ::kivora::LOG_STATUS, __VA_ARGS__)
#define KV_TOOL_ERROR(...) KV_TOOL_SAY(::kivora::LOG_DEVELOPER, ::kivora::LOG_ERROR, __VA_ARGS__)

namespace mvr::installer {

namespace {

using Installer = KivoraTrackingServiceInstaller;

// The program name each start parameter list begins with.
constexpr const char* kStartProgramName = "KVTrackingService";
constexpr const char* kRestartProgramName = "KVTrackingService.exe";

const char* const kUsage[] = {
    "KivoraTrackingServiceInstaller <cmd> <args...>",
    "Help   : <cmd>=? <arg>=N/A",
    "Create : <cmd>=c <arg>=full path to executable in quotes followed by optional optional list of Vexal command args",
    "Delete : <cmd>=d <arg>=N/A",
    "Start  : <cmd>=s <arg>=optional list of Vexal command args",
    "sTop   : <cmd>=t <arg>=N/A",
    "Restart: <cmd>=r <arg>=optional list of Vexal command args. Old args not reused",
    "Pause  : <cmd>=p <arg>=N/A",
    "resUme : <cmd>=u <arg>=N/A",
    "stAtus : <cmd>=a <arg>=N/A",
    "Exists : <cmd>=e <arg>=N/A Returns 0 if exists, -1 otherwise.",
    "",
};

void printUsage()
{
    for (const char* line : kUsage)
        KV_TOOL_USAGE("%s", line);
}

// The start parameters of a start or restart: the program name, then the
// arguments after the command word. Empty when no argument follows.
std::vector<std::string> startParameters(int argc, char** argv, const char* programName)
{
    // For "s -x -y" argc is 4 and the list is the program name, -x and -y. A bare "s" gives an
    // empty list, not one that holds just the name.
    std::vector<std::string> parameters;
    if (argc <= 2)
        return parameters;
    parameters.emplace_back(programName);
    for (int i = 2; i < argc; ++i)
        parameters.emplace_back(argv[i]);
    return parameters;
}

// Runs `operation` with the parameters as a char* array (null when empty).
template <typename Operation>
int withParameterArray(std::vector<std::string>& parameters, Operation operation)
{
    // The pointers lead into the caller's strings, so they hold only while those are neither
    // changed nor destroyed; the operation therefore runs before this returns.
    std::vector<char*> array;
    for (std::string& parameter : parameters)
        array.push_back(parameter.data());
    return operation(int(array.size()), array.empty() ? nullptr : array.data());
}

// The service may be null here, because a bare "c" goes ahead without an opened one. A missing
// path and a rejected one return the same code; only the message tells them apart.
int create(kivora::platform::ServiceManager* manager, kivora::platform::Service* service, int argc,
           char** argv)
{
    if (argc - 1 < 2) {
        KV_TOOL_ERROR("Create needs the full path of the service executable.");
        return kExecutablePathMissing;
    }
    // The service runs this program whenever the machine starts: it must be
    // an absolute path to a program that exists, never a name the service
    // manager's folder or search path would complete.
    const std::string path = canonicalExecutablePath(argv[2]);
    std::string why;
    if (!isUsableExecutable(path, why)) {
        KV_TOOL_ERROR("The service executable [%s] cannot be used (%s)", argv[2], why.c_str());
        return kExecutablePathMissing;
    }
    // At least three arguments are certain by now, so without server arguments this is an empty
    // range.
    std::vector<std::string> arguments(argv + 3, argv + argc);
    const std::string serverArguments = joinServerArguments(arguments);
    return Installer::Create(manager, service, argv[2], serverArguments.c_str());
}

int runCommand(char letter, kivora::platform::ServiceManager* manager, kivora::platform::Service* service,
               int argc, char** argv)
{
    // Whole words work too, but only their first letter counts: "pause" pauses, while "stop" runs
    // Start, since Stop is "t".
    switch (letter) {
    case 'a':
        return Installer::PrintStatus(manager, service);
    case 'c':
        return create(manager, service, argc, argv);
    case 'd':
        return Installer::Delete(manager, service);
    case 'e':
        return Installer::Exists(nullptr) ? 0 : -1;
    case 'p':
        return Installer::Pause(manager, service);
    case 'r': {
        // The pause is part of the command word, so the arguments after it are left for the
        // service.
        const int pause = restartAdapterPause(argv[1]);
        std::vector<std::string> parameters = startParameters(argc, argv, kRestartProgramName);
        return withParameterArray(parameters, [&](int count, char** array) {
            return Installer::Restart(manager, service, count, array, pause);
        });
    }
    case 's': {
        std::vector<std::string> parameters = startParameters(argc, argv, kStartProgramName);
        return withParameterArray(parameters, [&](int count, char** array) {
            return Installer::Start(manager, service, count, array);
        });
    }
    case 't':
        return Installer::Stop(manager, service);
    case 'u':
        return Installer::Resume(manager, service);
    default:
        KV_TOOL_ERROR("Invalid arguments. Use KivoraTrackingServiceInstaller ? to printout the list of valid "
                      "arguments.");
        return kInvalidCommand;
    }
}

}  // namespace

bool isHelpArgument(const char* argument)
{
    for (const char* help : {"?", "/?", "-h", "--help"}) {
        if (strcasecmp(argument, help) == 0)
            return true;
    }
    return false;
}

// A bare "r" gives -1, "r15" gives 15 and "restart" gives 0, so a missing suffix stays distinct
// from one without a number.
int restartAdapterPause(const char* commandWord)
{
    if (!commandWord || std::strlen(commandWord) <= 1)
        return -1;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(commandWord + 1, &end, 10);
    if (end == commandWord + 1)
        return 0;  // no digits after the letter
    // strtoll stops at the limits of long long, so even a longer number ends up here as INT_MAX
    // instead of wrapping in the cast.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

std::string joinServerArguments(const std::vector<std::string>& arguments)
{
    std::string joined;
    // Each argument is followed by a space, the last one too: -x and -y give "-x -y ", and an
    // empty list gives an empty string.
    for (const std::string& argument : arguments)
        joined += argument + " ";
    return joined;
}

std::string canonicalExecutablePath(const std::string& path)
{
    std::string p = path;
    for (char& ch : p) {
        if (ch == '\\')
            ch = '/';
    }
    // The search restarts from the front after each replacement, so a run such as "///" shrinks to
    // one slash.
    for (size_t at; (at = p.find("//")) != std::string::npos;)
        p.replace(at, 2, "/");
    // Works on the text alone, without touching the disk: "/opt\kv//bin/../srv" becomes
    // "/opt/kv/srv".
    const std::string normal = std::filesystem::path(p).lexically_normal().string();
    return normal.empty() ? p : normal;
}

bool isUsableExecutable(const std::string& canonicalPath, std::string& why)
{
    if (canonicalPath.empty() || canonicalPath.front() != '/') {
        why = "not an absolute path";
        return false;
    }
    struct stat info {};
    if (::stat(canonicalPath.c_str(), &info) != 0) {
        why = kivora::win32ErrorText(errno);
        return false;
    }
    // A directory can pass the execute check below, so it has to be turned away here. stat follows
    // links, so a link to a regular file is accepted.
    if (!S_ISREG(info.st_mode)) {
        why = "not a regular file";
        return false;
    }
    if (::access(canonicalPath.c_str(), X_OK) != 0) {
        why = kivora::win32ErrorText(errno);
        return false;
    }
    return true;
}

int runServiceInstallerTool(int argc, char** argv)
{
    kivora::Logger::getInstance()->setLogSubdirectory("MVVexal");
    // Help is answered before the service manager is contacted, so it works where that cannot be
    // opened.
    if (argc < 2 || isHelpArgument(argv[1])) {
        printUsage();
        return 0;
    }

    ScManagerHandle manager;
    ScServiceHandle service;
    const int initialized = Installer::Initialize(manager, service, nullptr);
    // Kept at once, since later calls may overwrite errno before the message below uses it.
    const int openError = errno;
    if (initialized != 0)
        return initialized;

    const char* command = argv[1];
    const char letter = char(std::tolower(static_cast<unsigned char>(command[0])));
    // Only "c" or "C" alone may go on without an opened service; "create" needs one like the other
    // commands.
    const bool singleLetterCreate = letter == 'c' && command[1] == '\0';
    if (!singleLetterCreate && !service) {
        KV_TOOL_ERROR("OpenService [%s] failed (%s)", command, kivora::win32ErrorText(openError).c_str());
        manager.reset();
        return kServiceNotOpened;
    }

    const int result = runCommand(letter, manager.get(), service.get(), argc, argv);
    // The service handle is closed before the manager it was opened through.
    service.reset();
    manager.reset();
    return result;
}

}  // namespace mvr::installer
