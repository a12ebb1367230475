/*
 * Runs a real vsftpd and a real sshd on loopback, with accounts, configuration and host key made
 * in a temporary directory. The constructor prepares the files, and a start call launches a server
 * in its own mount namespace, where the prepared account files cover the system's, which stay
 * unchanged. Mounting needs root rights. A failed step leaves its text in m_error, and failed
 * preparation blocks later starts. A new host key is used from the next start of sshd.
 */
#include "BoardFileServers.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvrtest {

namespace {

// A completed connect shows that something is listening; the connection is closed at once without
// sending anything.
bool portAnswers(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The lines of the system file whose account is one of `names`.
std::string accounts(const char* path, const std::vector<std::string>& names, bool lockPassword)
{
    std::ifstream in(path);
    std::string line, out;
    while (std::getline(in, line)) {
        std::string name = line.substr(0, line.find(':'));
        for (const auto& n : names) {
            if (name != n)
                continue;
            if (lockPassword) {
                // The search starts at the password field, just behind the first colon. For
                // "root:abc:1:" it finds the colon at 8, and the line becomes "root:*:1:", which
                // no password matches.
                size_t second = line.find(':', name.size() + 1);
                line = name + ":*" + (second == std::string::npos ? std::string(":") : line.substr(second));
            }
            out += line + "\n";
        }
    }
    return out;
}

// For paths put into a shell command. The text itself must not contain a single quote, as that
// would end the quoting.
std::string quoted(const std::string& s)
{
    return "'" + s + "'";
}

} // namespace

BoardFileServers::BoardFileServers()
{
    // A constructor has no return value, so the outcome is kept for startServer() to check.
    m_ready = prepare();
}

BoardFileServers::~BoardFileServers()
{
    stopSsh();
    if (m_ftp) {
        m_ftp->kill(SIGTERM);
        m_ftp->wait();
    }
}

bool BoardFileServers::run(const std::string& program, const std::vector<std::string>& args,
                           std::string* output)
{
    kvtest::Child child(program, args);
    int rc = child.wait();
    // The output is handed over on failure as well, before the exit code is judged.
    if (output)
        *output = child.output();
    if (rc != 0)
        m_error = program + " failed: " + child.output();
    return rc == 0;
}

bool BoardFileServers::prepare()
{
    // mkdir makes one level at a time, so parents stand before their children in the list.
    for (const char* d :
         {"board", "mnt", "mnt/app", "mnt/app/mv_sys", "mnt/app/mv_sys/cal", "etc", "pam", "run"})
        mkdir(m_dir.file(d).c_str(), 0755);

    std::string hash;
    if (!run("/usr/bin/openssl", {"passwd", "-6", "-salt", "kvtestsalt", kPassword}, &hash))
        return false;
    // A line end left in the hash would break the account's shadow entry in two.
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
        hash.pop_back();

    const std::vector<std::string> system = {"root", "nobody", "sshd"};
    // Both test accounts have user id 0 and differ in name, home directory and password entry.
    kvtest::writeFile(m_dir.file("etc/passwd"),
                      accounts("/etc/passwd", system, false) + "kvftp:x:0:0:board ftp test:" + ftpRoot() +
                          ":/bin/sh\n" + "kvboard:x:0:0:board scp test:" + m_dir.path() + ":/bin/sh\n");
    // kvftp has an empty password field, which the PAM file below accepts through nullok; kvboard
    // gets the hash.
    kvtest::writeFile(m_dir.file("etc/shadow"), accounts("/etc/shadow", system, true) +
                                                    "kvftp::19000:0:99999:7:::\n" + "kvboard:" + hash +
                                                    ":19000:0:99999:7:::\n");
    chmod(m_dir.file("etc/shadow").c_str(), 0600);
    kvtest::writeFile(m_dir.file("pam/kvboardftp"),
                      "auth required pam_unix.so nullok\naccount required pam_unix.so\n"
                      "session required pam_unix.so\n");
    // background=NO keeps vsftpd in the foreground, so the child process stays the server that is
    // watched and stopped. The PAM service name must match the file name written above.
    kvtest::writeFile(
        m_dir.file("vsftpd.conf"),
        "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(kFtpPort) +
            "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n"
            "local_umask=022\nlocal_root=" +
            ftpRoot() +
            "\npam_service_name=kvboardftp\nseccomp_sandbox=NO\nsecure_chroot_dir=" + m_dir.file("run") +
            "\npasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=30000\npasv_max_port=30100\n"
            "xferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file=" +
            m_dir.file("vsftpd.log") + "\n");
    return changeHostKey();
}

bool BoardFileServers::changeHostKey()
{
    // Each key gets a new name (hostkey1, hostkey2), because ssh-keygen asks before overwriting an
    // existing file.
    std::string key = m_dir.file("hostkey" + std::to_string(++m_hostKeys));
    if (!run("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key}))
        return false;
    kvtest::writeFile(m_dir.file("sshd_config"),
                      "ListenAddress 127.0.0.1:" + std::to_string(kSshPort) + "\nHostKey " + key +
                          "\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                          "PermitRootLogin yes\nPubkeyAuthentication no\nAuthorizedKeysFile none\n"
                          "StrictModes no\nPidFile none\nPermitEmptyPasswords no\n");
    return true;
}

std::string BoardFileServers::namespaceScript(const std::string& mounts, const std::string& command) const
{
    // With set -e a failed mount ends the script before the server could run on the system's own
    // accounts. The exec replaces the shell, so a signal to the child reaches the server itself.
    // The extra mounts must end with a semicolon.
    return "set -e; mount --bind " + quoted(m_dir.file("etc/passwd")) + " /etc/passwd; mount --bind " +
           quoted(m_dir.file("etc/shadow")) + " /etc/shadow; " + mounts + " exec " + command;
}

bool BoardFileServers::waitForPort(int port, kvtest::Child& child, const char* name)
{
    // The wait also ends when the child exits, so a failed start is noticed early. The second
    // running() check covers a port answered by some other process while the child is gone.
    if (kvtest::waitFor([&] { return portAnswers(port) || !child.running(); }) && child.running())
        return true;
    m_error = std::string(name) + " did not start: " + child.output();
    return false;
}

bool BoardFileServers::startServer(std::unique_ptr<kvtest::Child>& child, const std::string& mounts,
                                   const std::string& command, int port, const char* name)
{
    if (!m_ready)
        return false;
    // Private propagation keeps the mounts from spreading to the rest of the system; they vanish
    // with the namespace.
    child = std::make_unique<kvtest::Child>(
        "/usr/bin/unshare", std::vector<std::string>{"--mount", "--propagation", "private", "--", "/bin/sh",
                                                     "-c", namespaceScript(mounts, command)});
    return waitForPort(port, *child, name);
}

bool BoardFileServers::startFtp()
{
    // The mount covers the whole PAM directory, so vsftpd sees only the service file made for it.
    return startServer(m_ftp, "mount --bind " + quoted(m_dir.file("pam")) + " /etc/pam.d;",
                       "/usr/sbin/vsftpd " + quoted(m_dir.file("vsftpd.conf")), kFtpPort, "vsftpd");
}

bool BoardFileServers::startSsh()
{
    // sshd needs the directory /run/sshd, which is created on a fresh tmpfs so that the real /run
    // is not touched.
    return startServer(m_ssh,
                       "mount -t tmpfs kvtest /run; mkdir -m 755 /run/sshd; mount --bind " +
                           quoted(m_dir.file("mnt")) + " /mnt;",
                       "/usr/sbin/sshd -D -e -f " + quoted(m_dir.file("sshd_config")), kSshPort, "sshd");
}

void BoardFileServers::stopSsh()
{
    if (!m_ssh)
        return;
    m_ssh->kill(SIGTERM);
    m_ssh->wait();
    // Dropping the child makes a second call harmless; waiting first makes sure the old process
    // has ended before a restart.
    m_ssh.reset();
}

mvr::BoardLogin BoardFileServers::ftpLogin() const
{
    mvr::BoardLogin login;
    login.user = "kvftp";
    login.port = kFtpPort;
    return login;
}

mvr::BoardLogin BoardFileServers::scpLogin() const
{
    mvr::BoardLogin login;
    login.user = "kvboard";
    login.port = kSshPort;
    login.knownHostsPath = knownHostsPath();
    return login;
}

} // namespace mvrtest
