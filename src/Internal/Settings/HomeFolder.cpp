/*
 * Finds the profile folders below which the settings file is kept. A kind is first turned into a
 * raw folder from the environment, with the password database or a fixed path as fallback. The
 * result is then compared with the home of user 0, and a match is replaced by the all-users
 * folder.
 */
#include "Internal/Settings/HomeFolder.h"

#include "Platform/Environment/Environment.h"

#include <cstdlib>
#include <strings.h>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace kivora {

namespace {

const char* const kAllUsersFallback = "/var/lib/kivora";

std::string homeOfUser(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 for a user that does not exist, and only the null result pointer
    // shows it.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    // pw_dir points into the local buffer, so the text must be copied into the returned string.
    return found->pw_dir;
}

// The raw folder of a kind before the system-account rule.
bool rawFolder(int kind, std::string& folder)
{
    switch (kind) {
    case kUserHome:
        if (std::optional<std::string> value = platform::getEnv("UserProfile")) {
            folder = *std::move(value);
            return true;
        }
        if (std::optional<std::string> home = platform::getEnv("HOME")) {
            folder = *std::move(home);
            return true;
        }
        {
            std::string home = homeOfUser(::getuid());
            if (home.empty())
                return false;
            folder = home;
        }
        return true;
    case kAllUsersHome:
    case kAllUsersHome2:
        folder = platform::getEnv("AllUsersProfile").value_or(kAllUsersFallback);
        return true;
    case kKivoraHome:
        if (std::optional<std::string> value = platform::getEnv("KIVORA_HOME")) {
            folder = *std::move(value);
            return true;
        }
        return false;
    default:
        return false;
    }
}

}  // namespace

const std::string& getSystemProfileFolder()
{
    static const std::string folder = homeOfUser(0);
    return folder;
}

bool getHomeFolder(int kind, std::string& folder)
{
    // Working on a local string keeps the caller's folder unchanged on failure.
    std::string value;
    if (!rawFolder(kind, value))
        return false;
    // Leaving kAllUsersHome out of the check ends the recursion below after one step, even when
    // the all-users folder is itself the system profile folder.
    if (kind != kAllUsersHome) {
        const std::string& system = getSystemProfileFolder();
        if (!system.empty() && ::strcasecmp(value.c_str(), system.c_str()) == 0)
            return getHomeFolder(kAllUsersHome, folder);
    }
    folder = value;
    return true;
}

bool getHomeSubfolder(int kind, const std::string& name, std::string& folder)
{
    std::string home;
    if (!getHomeFolder(kind, home))
        return false;
    folder = home + "/" + name;
    return true;
}

}  // namespace kivora
