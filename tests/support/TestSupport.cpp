/*
 * Gives tests scratch folders, CPU and environment settings that end with their scope, plus file
 * access and child processes. Each guard records the earlier state in its constructor and puts it
 * back in its destructor. A Child writes its output to a temporary file, so output() can read it
 * without a pipe that could fill up; running() collects the exit status, and wait() polls it
 * through waitFor().
 */
#include "TestSupport.h"

#include "Platform/Environment/Environment.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kvtest {

OneCpu::OneCpu()
{
    // The earlier mask is read first; if that fails, m_pinned stays false and the destructor
    // changes nothing.
    if (pthread_getaffinity_np(pthread_self(), sizeof m_before, &m_before) != 0)
        return;
    const int cpu = sched_getcpu();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu < 0 ? 0 : cpu, &one);
    m_pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

OneCpu::~OneCpu()
{
    if (m_pinned)
        pthread_setaffinity_np(pthread_self(), sizeof m_before, &m_before);
}

TempDir::TempDir()
{
    std::string pattern = kivora::platform::getEnvOr("TMPDIR", "/tmp") + "/kvtest-XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so it needs a writable copy with a
    // terminating zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    m_path = buf.data();
}

TempDir::~TempDir()
{
    // The error code keeps remove_all() from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name))
{
    // An empty m_old means the variable was not set, so the destructor unsets it instead of
    // leaving an empty value.
    m_old = kivora::platform::getEnv(m_name.c_str());
    if (value)
        kivora::platform::setEnv(m_name.c_str(), *value);
    else
        kivora::platform::unsetEnv(m_name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        kivora::platform::setEnv(m_name.c_str(), *m_old);
    else
        kivora::platform::unsetEnv(m_name.c_str());
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Checks once more at the limit, since the condition may have come true during the last
        // sleep.
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env, bool ownGroup)
    : m_ownGroup(ownGroup)
{
    std::string pattern = kivora::platform::getEnvOr("TMPDIR", "/tmp") + "/kvchild-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    m_outPath = buf.data();
    m_pid = fork();
    if (m_pid == 0) {
        if (ownGroup)
            setpgid(0, 0);
        // Both streams share one open file and its offset, so neither overwrites the other.
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv() fails; _exit() skips the exit handlers and buffered output
        // copied from the parent.
        _exit(127);
    }
    close(fd);
    // Set on both sides, so the group exists before the caller signals it.
    if (ownGroup && m_pid > 0)
        setpgid(m_pid, m_pid);
}

Child::~Child()
{
    if (running()) {
        ::kill(m_ownGroup ? -m_pid : m_pid, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    unlink(m_outPath.c_str());
}

std::string Child::output() const { return readFile(m_outPath); }

bool Child::running()
{
    // waitpid() hands out an exit status once, so later calls rely on the stored one.
    if (m_status || m_pid <= 0)
        return false;
    int st = 0;
    pid_t r = waitpid(m_pid, &st, WNOHANG);
    if (r == m_pid) {
        // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137.
        m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int Child::wait(std::chrono::milliseconds limit)
{
    if (!waitFor([this] { return !running(); }, limit))
        return -1;
    return m_status.value_or(-1);
}

void Child::kill(int sig)
{
    if (running())
        ::kill(m_pid, sig);
}

void Child::interrupt()
{
    if (m_ownGroup && running())
        ::kill(-m_pid, SIGINT);
}

}  // namespace kvtest
