/*
 * Gives the settings tests private profile folders, pointing UserProfile and AllUsersProfile into
 * a temporary directory so that code which looks up either variable lands there.
 */
#include "SettingsTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "Internal/Reporting/Logger.h"

namespace settingstest {

SettingsFixture::SettingsFixture()
    : m_user(m_dir.file("user")),
      m_allUsers(m_dir.file("allusers")),
      m_userEnv("UserProfile", m_user),
      m_allUsersEnv("AllUsersProfile", m_allUsers)
{
    // Both folders exist before a test body runs, while the settings files themselves do not.
    std::filesystem::create_directories(m_user);
    std::filesystem::create_directories(m_allUsers);
}

void SettingsFixture::write(const std::string& path, const std::string& content)
{
    // The Kivora subfolder is missing until the first write.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    kvtest::writeFile(path, content);
}

bool SettingsFixture::exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

}  // namespace settingstest
