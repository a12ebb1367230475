#include "SettingsTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace settingstest {

// The settings messages go to the standard error stream until the process
// logger takes them: the stream is sent to a file for the capture's life.
struct LogCapture::State {
    kvtest::TempDir dir;
    std::string path = dir.file("log.txt");
    int savedFd = -1;
};

LogCapture::LogCapture() : m_state(std::make_unique<State>())
{
    std::fflush(stderr);
    m_state->savedFd = ::dup(STDERR_FILENO);
    FILE* file = std::fopen(m_state->path.c_str(), "w");
    ::dup2(::fileno(file), STDERR_FILENO);
    std::fclose(file);
}

LogCapture::~LogCapture()
{
    std::fflush(stderr);
    ::dup2(m_state->savedFd, STDERR_FILENO);
    ::close(m_state->savedFd);
}

std::string LogCapture::text() const
{
    std::fflush(stderr);
    return kvtest::readFile(m_state->path);
}

SettingsFixture::SettingsFixture()
    : m_user(m_dir.file("user")),
      m_allUsers(m_dir.file("allusers")),
      m_userEnv("UserProfile", m_user),
      m_allUsersEnv("AllUsersProfile", m_allUsers)
{
    std::filesystem::create_directories(m_user);
    std::filesystem::create_directories(m_allUsers);
}

void SettingsFixture::write(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    kvtest::writeFile(path, content);
}

bool SettingsFixture::exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

}  // namespace settingstest
