// What the server launch needs of the installed tracking service: whether
// it is installed, the version of its program file, and a restart with
// arguments. Clients use the service manager's tracking service by default.
#pragma once

#include "KvVexalBase/VersionCollection.h"

#include <string>
#include <vector>

namespace mvr {

class ServerServiceControl {
public:
    virtual ~ServerServiceControl() = default;
    virtual bool exists(const char* machine) = 0;
    // The version entry of the service's program file.
    virtual void version(VersionEntry& entry, const char* machine) = 0;
    // Stops the service, waits for it, starts it with the arguments; 0 on
    // success, negative on failure. toggle < 0: the adapter is left alone.
    virtual int restart(int toggle, const std::vector<std::string>& arguments, const char* machine) = 0;
};

// The tracking service through the service manager's installer class.
class TrackingServiceControl : public ServerServiceControl {
public:
    bool exists(const char* machine) override;
    void version(VersionEntry& entry, const char* machine) override;
    int restart(int toggle, const std::vector<std::string>& arguments, const char* machine) override;
};

class NoServerService : public ServerServiceControl {
public:
    bool exists(const char*) override { return false; }
    void version(VersionEntry& entry, const char*) override { entry = VersionEntry{}; }
    int restart(int, const std::vector<std::string>&, const char*) override { return -1; }
};

}  // namespace mvr
