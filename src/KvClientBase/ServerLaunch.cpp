/*
 * Chooses the tracking server's program, finds its file, filters the client's options for it and
 * starts it as a detached process. The results fit together: resolveServerProgram gives a name or
 * path, findServerProgramFile turns that into a file or an empty string, and launchDetached
 * accepts only an absolute path, plus arguments such as those serverOptionsFromClientOptions
 * returns. No state is kept between calls, but the searches read environment variables afresh each
 * time, so their results can change with them.
 */
#include "KvClientBase/ServerLaunch.h"

#include "Internal/Common/FeatureFlags.h"
#include "Internal/Reporting/Logger.h"
#include "Platform/Environment/Environment.h"
#include "Platform/Module/ProgramNames.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mvr {

namespace {

constexpr const char* kReleaseProgram = "KVTrackingServer.exe";
constexpr const char* kDebugProgram = "KVTrackingServer_D.exe";
constexpr size_t kMaxOptionValue = 260;

// A colon counts too, so "C:server.exe" is treated as a path and is not searched for by name.
bool holdsPathCharacter(const std::string& name)
{
    return name.find_first_of(":/\\") != std::string::npos;
}

// Folders of PATH that are absolute; empty and relative entries would name
// the current folder and are skipped.
std::vector<std::string> absolutePathFolders()
{
    std::vector<std::string> folders;
    const std::optional<std::string> path = kivora::platform::getEnv("PATH");
    if (!path)
        return folders;
    for (const std::string& folder : splitString(*path, ":")) {
        if (!folder.empty() && folder.front() == '/')
            folders.push_back(folder);
    }
    return folders;
}

// The first match in folder order wins; an empty string means no folder holds the file.
std::string findInFolders(const std::string& program, const std::vector<std::string>& folders)
{
    const std::string file = kivora::platform::mapProgramName(program);
    for (const std::string& folder : folders) {
        const std::string found = kivora::platform::findFileIgnoringCase(folder, file);
        if (!found.empty())
            return found;
    }
    return {};
}

// The module's own folder comes first, so a server beside it wins over one in PATH.
std::vector<std::string> searchFolders()
{
    std::vector<std::string> folders;
    const std::string library = kivora::getModuleFolder();
    if (!library.empty())
        folders.push_back(library);
    for (const std::string& folder : absolutePathFolders())
        folders.push_back(folder);
    return folders;
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// Keeps empty pieces: "a  b" split at a space gives "a", "" and "b", and an empty text gives one
// empty piece. An empty delimiter returns the whole text as one piece.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t found = delimiter.empty() ? std::string::npos : text.find(delimiter, start);
        if (found == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        start = found + delimiter.size();
    }
}

// Splits at spaces but rejoins tokens while a quote is open. A token with exactly one quote mark
// opens or closes it: -LOGDIR="/my logs" arrives as two such tokens and leaves as one argument,
// quotes included. A quote that is not closed takes in the rest of the text.
std::vector<std::string> splitQuotedArguments(const std::string& options)
{
    std::vector<std::string> arguments;
    bool inQuote = false;
    for (const std::string& token : splitString(options, " ")) {
        const bool oneQuote = std::count(token.begin(), token.end(), '"') == 1;
        if (inQuote) {
            // Empty tokens count here, so repeated spaces inside quotes survive.
            arguments.back() += " " + token;
            if (oneQuote)
                inQuote = false;
            continue;
        }
        if (token.empty())
            continue;
        arguments.push_back(token);
        if (oneQuote)
            inQuote = true;
    }
    return arguments;
}

std::vector<std::string> serverOptionsFromClientOptions(const std::string& options)
{
    static constexpr const char kLogDir[] = "-LOGDIR=";
    std::vector<std::string> known;
    for (const std::string& argument : splitQuotedArguments(options)) {
        // The option name matches in any case; kLogDir is 8 characters without its terminator.
        if (argument.size() < sizeof kLogDir - 1 || strncasecmp(argument.c_str(), kLogDir, sizeof kLogDir - 1) != 0) {
            KV_DEV_WARN("Option %s is not passed to the server.", argument.c_str());
            continue;
        }
        std::string value = argument.substr(sizeof kLogDir - 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Length is checked after the outer quotes are gone. The cast keeps bytes from 0x80 up, as
        // in UTF-8 names, from comparing as negative and being refused.
        const bool bad = value.empty() || value.size() > kMaxOptionValue ||
                         std::any_of(value.begin(), value.end(), [](char c) {
                             return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"';
                         });
        if (bad) {
            KV_DEV_WARN("Option %s is not passed to the server: bad value.", argument.c_str());
            continue;
        }
        // Rebuilt with the upper-case name and no quotes: -logdir="/my logs" becomes -LOGDIR=/my
        // logs, still a single argument.
        known.push_back(kLogDir + value);
    }
    return known;
}

// A path is returned unchanged, and the environment folder is joined on without checking that the
// file exists. Only the debug name is searched for, falling back to the bare release name.
std::string resolveServerProgram(const std::string& program)
{
    if (holdsPathCharacter(program))
        return program;
    if (const std::optional<std::string> folder = kivora::platform::getEnv("KIVORA_VEXAL_SERVER_DIRECTORY"))
        return *folder + "/" + program;
    if (strcasecmp(program.c_str(), kDebugProgram) == 0) {
        const std::string found = findInFolders(program, searchFolders());
        return found.empty() ? std::string(kReleaseProgram) : found;
    }
    return program;
}

std::string findServerProgramFile(const std::string& program)
{
    if (program.empty())
        return {};
    if (!holdsPathCharacter(program))
        return findInFolders(program, searchFolders());
    // A path: the mapped file, or the same name ignoring case in its folder.
    std::string mapped = kivora::platform::mapProgramName(program);
    for (char& c : mapped) {
        if (c == '\\')
            c = '/';
    }
    const size_t slash = mapped.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : mapped.substr(0, slash);
    // A file directly under the root is refused as well, since its folder part is empty.
    if (folder.empty() || folder.front() != '/')
        return {};  // only absolute folders: a relative one would follow the current folder
    const std::string file = slash == std::string::npos ? mapped : mapped.substr(slash + 1);
    std::string found = kivora::platform::findFileIgnoringCase(folder, file);
    // If the folder lookup finds nothing, a path that stat accepts is still used, with its links
    // resolved.
    if (found.empty() && isRegularFile(mapped)) {
        char resolved[PATH_MAX];
        if (realpath(mapped.c_str(), resolved))
            found = resolved;
    }
    return found;
}

// True means that exec succeeded, not that the server is ready. On false, errno holds the reason.
bool launchDetached(const std::string& path, const std::vector<std::string>& arguments)
{
    if (path.empty() || path.front() != '/') {
        errno = ENOENT;
        return false;
    }
    std::vector<std::string> storage;
    storage.push_back(path);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    // These pointers refer into storage, which must not change until exec.
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through the pipe; a successful
    // exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        errno = error;
        return false;
    }
    if (child == 0) {
        close(report[0]);
        setsid();
        // The second fork lets the first child exit at once and be reaped below, so the server is
        // never a child of the client that it would have to wait for.
        const pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            // If standard input was closed, open may itself return 0, and closing that would undo
            // the redirection.
            if (devNull != STDIN_FILENO)
                close(devNull);
        }
        // Nothing of the client reaches the server but the pipe (close on exec).
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != report[1])
                close(fd);
        }
        execve(argv[0], argv.data(), environ);
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    // Without this the read below would never see end of file, because the parent would still hold
    // a write end.
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == sizeof error) {
        errno = error;
        return false;
    }
    // A failed second fork also ends the pipe without an error number, so only the child's exit
    // status of 1 reveals it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        errno = ECHILD;
        return false;
    }
    return true;
}

}  // namespace mvr
