// The board's file servers for the transfer tests: vsftpd and OpenSSH's sshd
// on 127.0.0.1 inside the test's own network namespace. Each runs in a
// private mount namespace that carries its own passwd, shadow and PAM files
// (two test accounts that exist nowhere else) and, for sshd, the board's
// calibration folder /mnt/app/mv_sys/cal mapped onto a temporary folder, so
// nothing on the machine changes. The servers stop with the object.
#pragma once

#include "KvVexalBase/TFtp.h"
#include "TestSupport.h"

#include <memory>
#include <string>

namespace mvrtest {

class BoardFileServers {
public:
    static constexpr int kFtpPort = 2121;
    static constexpr int kSshPort = 2222;
    static constexpr const char* kPassword = "board-test-pw"; // the SCP account's password

    BoardFileServers();
    ~BoardFileServers();

    // Start and wait until the port answers; false (with `error`) when not.
    bool startFtp();
    bool startSsh();
    void stopSsh();
    // A new host key for sshd, taken at its next start.
    bool changeHostKey();

    // The FTP login's folder (the board's transfer folder).
    std::string ftpRoot() const { return m_dir.file("board"); }
    // What the SSH server sees as /mnt/app/mv_sys/cal.
    std::string calibrationFolder() const { return m_dir.file("mnt/app/mv_sys/cal"); }
    std::string knownHostsPath() const { return m_dir.file("known_hosts"); }

    mvr::BoardLogin ftpLogin() const;
    mvr::BoardLogin scpLogin() const;
    const std::string& error() const { return m_error; }

private:
    bool prepare();
    bool run(const std::string& program, const std::vector<std::string>& args, std::string* output = nullptr);
    bool startServer(std::unique_ptr<kvtest::Child>& child, const std::string& mounts,
                     const std::string& command, int port, const char* name);
    bool waitForPort(int port, kvtest::Child& child, const char* name);
    std::string namespaceScript(const std::string& mounts, const std::string& command) const;

    kvtest::TempDir m_dir;
    std::unique_ptr<kvtest::Child> m_ftp;
    std::unique_ptr<kvtest::Child> m_ssh;
    int m_hostKeys = 0;
    bool m_ready = false;
    std::string m_error;
};

} // namespace mvrtest
