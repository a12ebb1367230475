// Test helpers: temporary folders, scoped environment, child processes and
// polling waits. Tests never sleep for a fixed time to wait for an outcome;
// they poll a condition with a generous bound.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kvtest {

// Folder of the built programs and modules.
inline const char* binDir() { return KV_BIN_DIR; }
inline const char* sourceDir() { return KV_SOURCE_DIR; }

// A fresh folder under $TMPDIR, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets (or with nullopt unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Keeps the calling thread, and the threads it starts meanwhile, on the CPU
// it runs on now; the earlier affinity returns on destruction. With a waker
// and the thread it wakes on one CPU, the woken thread runs at once, while
// the waker is still inside its call.
class OneCpu {
public:
    OneCpu();
    ~OneCpu();
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;
    bool pinned() const { return m_pinned; }

private:
    cpu_set_t m_before{};
    bool m_pinned = false;
};

// Polls `done` every few milliseconds until it holds or `limit` passes. The
// default is generous, for a machine busy with other tests: a wait that is
// meant to run out passes a limit of its own.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(60));

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);

// A child process started with fork/exec; its standard output and error go
// to a file that can be read at any time. Killed (SIGKILL) on destruction
// if still running. With `ownGroup` it leads a process group of its own, and
// `interrupt` signals the whole group, as Ctrl-C in a terminal does.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::pair<std::string, std::string>>& env = {}, bool ownGroup = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return m_pid; }
    std::string output() const;
    bool running();
    // Waits for the exit; returns the exit code, 128+signal for a signal, or
    // -1 when the child is still running after `limit`.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
    void kill(int sig);
    // SIGINT to the child's process group (a child started with ownGroup).
    void interrupt();

private:
    pid_t m_pid = -1;
    bool m_ownGroup = false;
    std::string m_outPath;
    std::optional<int> m_status;
};

}  // namespace kvtest

// The only skips a test may make, each saying why: a piece of the machine
// that is not there (root, uinput, a notification area, ...), or a case
// that the other build type covers. Anything else that stops a test from
// running is a failure, since it may hide a fault of the product.
#define KV_SKIP_ABSENT(piece) GTEST_SKIP() << "absent on this machine: " << piece
#define KV_SKIP_OTHER_BUILD(what) GTEST_SKIP() << "not in this build type: " << what
