/*
 * Finds the console program and runs it. consoleProgramPath builds an absolute path and checks it
 * step by step, giving an empty string and a reason at the first failure. runProgramAndWait starts
 * such a path as a child process and blocks until it ends.
 */
#include "ControlPanel/ConsoleProgram.h"

#include "Platform/Module/Module.h"
#include "Platform/Module/ProgramNames.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kivora::controlpanel {

std::string consoleProgramPath(const std::string& folder, std::string* why)
{
    // Lets each check end in one return; the reason is dropped when the caller passed no `why`.
    const auto refuse = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return std::string();
    };
    if (folder.empty() || folder.front() != '/')
        return refuse("the folder \"" + folder + "\" is not absolute");
    std::string path = folder;
    // Trailing slashes go, so "/opt/kv//" becomes "/opt/kv"; the size test keeps a lone "/" from
    // becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    path += "/" + kivora::platform::mapProgramName(kConsoleProgramName);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return refuse(path + ": " + std::strerror(errno));
    // The same rule as for the libraries loaded at run time: nobody but
    // the owner may have put it there.
    const std::string refusal = kivora::platform::moduleFileRefusal(path);
    if (!refusal.empty())
        return refuse(path + ": " + refusal);
    if (::access(path.c_str(), X_OK) != 0)
        return refuse(path + " is not executable");
    return path;
}

int runProgramAndWait(const std::string& path, const std::vector<std::string>& args)
{
    if (path.empty() || path.front() != '/')
        return -1;
    // Holds borrowed pointers, so path and args must outlive the spawn. For the firmware update
    // the list is the path, "u" and the closing null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn reports a program that cannot be executed as its result.
    if (::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait; without the retry the function would return while the child
    // still runs.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace kivora::controlpanel
