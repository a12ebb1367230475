// Command-line tools run as child processes with a chosen standard input
// and working folder: tools that wait for RETURN read it from a file, or
// from a FIFO that keeps them waiting until the test writes a line.
#pragma once

#include "TestSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kvtest {

// The program with `args`, standard input from `inputPath`, in `folder`
// (empty: the test's folder). The exit code is the program's own.
inline std::unique_ptr<Child> childWithInput(const std::string& program, const std::vector<std::string>& args,
                                             const std::string& inputPath, const std::string& folder = "",
                                             std::vector<std::pair<std::string, std::string>> env = {})
{
    std::vector<std::string> shellArgs = {"-c",
                                          "if [ -n \"$KVTEST_FOLDER\" ]; then cd \"$KVTEST_FOLDER\" || exit 126; fi; "
                                          "exec \"$0\" \"$@\" < \"$KVTEST_INPUT\"",
                                          program};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    env.emplace_back("KVTEST_INPUT", inputPath);
    env.emplace_back("KVTEST_FOLDER", folder);
    return std::make_unique<Child>("/bin/sh", shellArgs, env);
}

// A FIFO whose writing end the test holds, so a reader blocks until a line
// is written or the FIFO is closed.
class InputPipe {
public:
    explicit InputPipe(const std::string& path) : m_path(path)
    {
        ::mkfifo(m_path.c_str(), 0600);
        // Read and write: opening does not wait for a reader.
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~InputPipe()
    {
        close();
        ::unlink(m_path.c_str());
    }
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;

    const std::string& path() const { return m_path; }
    bool valid() const { return m_fd >= 0; }
    bool write(const std::string& text)
    {
        return m_fd >= 0 && ::write(m_fd, text.data(), text.size()) == ssize_t(text.size());
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace kvtest
