// Moving files to and from the tracking board's own FTP and SCP servers
// (libcurl, with libssh2 for SCP). Each call is one blocking transfer; the
// three outputs are libcurl's figures for it (bytes moved, total seconds,
// average bytes per second) and start at 0.
//
// Downloads write into a temporary file beside the local path and move it
// into place only when the transfer completed: a transfer that received
// nothing creates no file, and a broken one leaves no half-written file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace mvr {

// The file-system rights local files are opened with: those of the client a
// transfer is for.
struct LocalIdentity {
    uid_t uid;
    gid_t gid;
};

// Takes on the identity's file-system rights for the calling thread for its
// lifetime (no identity: the process's own). `ok` is false when they could
// not be taken; local files must then not be touched.
class ScopedLocalIdentity {
public:
    explicit ScopedLocalIdentity(const std::optional<LocalIdentity>& identity);
    ~ScopedLocalIdentity();
    ScopedLocalIdentity(const ScopedLocalIdentity&) = delete;
    ScopedLocalIdentity& operator=(const ScopedLocalIdentity&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_changed = false;
    bool m_ok = true;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// Runs `action` with the identity's file-system rights; false when they
// could not be taken (the action does not run) or the action failed. Keep
// logging out of the action: the log files are the server's own.
bool asLocalIdentity(const std::optional<LocalIdentity>& identity, const std::function<bool()>& action);

// How to log in to the board and how long to go on. The board's own login
// is the default; the password is never logged.
struct BoardLogin {
    std::string user = "root";
    std::string password;
    int port = 0; // 0: the protocol's port (21, 22)
    // SCP: the known-hosts file that holds the board's host key. A host seen
    // for the first time is recorded; a host whose key changed is refused.
    // Empty: "$HOME/.ssh/known_hosts".
    std::string knownHostsPath;
    // Polled while the transfer runs; true aborts it.
    std::function<bool()> cancelled;
    // Local files are opened, created and replaced with these rights.
    std::optional<LocalIdentity> localIdentity;
};

bool tftp_toFenna(const char* host, const char* localPath, const char* remotePath, double* size, double* time,
                  double* speed, const BoardLogin& login = BoardLogin{});
bool tftp_fromFenna(const char* host, const char* remotePath, const char* localPath, double* size,
                    double* time, double* speed, const BoardLogin& login = BoardLogin{});
bool scp_to_Velmora(const char* host, const char* localPath, const char* remotePath, const char* password,
                    double* size, double* time, double* speed, const BoardLogin& login = BoardLogin{});
bool scp_from_Velmora(const char* host, const char* remotePath, const char* localPath, const char* password,
                      double* size, double* time, double* speed, const BoardLogin& login = BoardLogin{});

// The URL path of a board file name: each '/'-separated part escaped.
// False for an empty name or one that holds control characters.
bool boardUrlPath(const std::string& name, std::string& out);

} // namespace mvr
