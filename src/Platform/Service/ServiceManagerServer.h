// The service manager: keeps the service table, starts service programs in
// the background, relays controls to them and keeps their status. Runs in
// any process (the KvServiceManager program, or a test) until stop.
#pragma once

#include "Platform/Service/Service.h"

#include <memory>
#include <string>

namespace kivora::platform {

class ServiceManagerServer {
public:
    struct Options {
        std::string root;                    // empty: serviceRoot()
        std::string managerGroup = "kivora"; // members may open the manager
        int connectTimeoutMs = 30000;        // a started program must connect within this
        int controlTimeoutMs = 30000;        // a control handler must return within this
        int stopProgramsMs = 5000;           // at stop, programs get this long to end
        bool startAutoServices = true;       // start the automatic services at start
    };

    ServiceManagerServer();
    explicit ServiceManagerServer(const Options& options);
    // Stops when still running.
    ~ServiceManagerServer();
    ServiceManagerServer(const ServiceManagerServer&) = delete;
    ServiceManagerServer& operator=(const ServiceManagerServer&) = delete;

    // Loads the table and listens on the manager socket. False with errno
    // (EADDRINUSE when another manager serves the folder).
    bool start();
    // Sends the shutdown (or preshutdown) control to running programs that
    // accept it and SIGTERM to the others, SIGKILL to what still runs after
    // stopProgramsMs; then closes every connection and removes the socket.
    void stop();

    const std::string& root() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kivora::platform
