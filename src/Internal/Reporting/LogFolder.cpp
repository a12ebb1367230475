/*
 * Works out folder names for the logger and creates the folders. The functions that choose a
 * folder only build text and leave the disk unchanged; ensureExists does the creating through
 * makeFolders and reports failure as an empty string.
 */
#include "Internal/Reporting/LogFolder.h"

#include "Platform/Environment/Environment.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kivora::logfolder {

// Works on the text alone, without looking at the disk: "/a//b/../c" gives "/a/c/". Empty input,
// "." and "a/.." all give an empty string.
std::string normalise(const std::string& folder)
{
    std::string path = folder;
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) {
            next = path.size();
        }
        std::string part = path.substr(pos, next - pos);
        if (part == "..") {
            // A ".." takes away the part before it. With nothing to take away it is dropped at the
            // root, so "/.." gives "/", but kept in a relative path, so "../x/../.." gives
            // "../../".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string result = absolute ? "/" : "";
    for (const std::string& part : parts) {
        result += part;
        result += '/';
    }
    if (result.size() > PATH_MAX) {
        result.resize(PATH_MAX);
    }
    return result;
}

std::string fromEnvironment()
{
    std::string folder = platform::getEnvOr("KIVORA_LOG_DIRECTORY", "");
    folder.erase(std::remove(folder.begin(), folder.end(), '"'), folder.end());
    // A folder longer than the system takes cannot hold files.
    if (folder.size() >= PATH_MAX) {
        return {};
    }
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

std::string defaultFolder()
{
    if (access("/var/log/kivora", W_OK) == 0) {
        return "/var/log/kivora/";
    }
    // Without HOME this becomes a path below the current folder.
    return platform::getEnvOr("HOME", ".") + "/.local/state/kivora/logs/";
}

namespace {

bool makeFolders(const std::string& folder)
{
    std::string partial;
    std::size_t pos = 0;
    while (pos < folder.size()) {
        std::size_t next = folder.find('/', pos);
        if (next == std::string::npos) {
            next = folder.size();
        }
        partial = folder.substr(0, next);
        pos = next + 1;
        if (partial.empty()) {
            continue;
        }
        // An existing parent is no error, nor is one that another process has just made. A plain
        // file of that name passes here too, which is why the whole path is checked again at the
        // end.
        if (mkdir(partial.c_str(), 0775) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat st{};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ensureExists(const std::string& folder)
{
    if (folder.empty()) {
        return folder;
    }
    struct stat st{};
    if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return folder;  // an existing relative folder stays relative
    }
    std::string target = folder;
    if (target.front() != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) {
            return {};
        }
        // Made absolute so that a later change of the current folder does not move the logs.
        target = std::string(cwd) + "/" + target;
    }
    return makeFolders(target) ? target : std::string();
}

}  // namespace kivora::logfolder
