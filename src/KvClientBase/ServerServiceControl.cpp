/*
 * Passes the service questions of a server launch on to the static functions of the installer
 * class, and turns the argument vector into a null-terminated argv for the restart.
 */
#include "KvClientBase/ServerServiceControl.h"

#include "KvVexalBase/KivoraTrackingServiceInstaller.h"

namespace mvr {

bool TrackingServiceControl::exists(const char* machine)
{
    return KivoraTrackingServiceInstaller::Exists(machine);
}

void TrackingServiceControl::version(VersionEntry& entry, const char* machine)
{
    entry = VersionEntry{};
    KivoraTrackingServiceInstaller::Version(&entry, machine);
}

int TrackingServiceControl::restart(int toggle, const std::vector<std::string>& arguments, const char* machine)
{
    // The installer takes writable pointers, so they point into this copy, which lives until
    // Restart returns.
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return KivoraTrackingServiceInstaller::Restart(toggle, static_cast<int>(storage.size()), argv.data(), machine);
}

}  // namespace mvr
