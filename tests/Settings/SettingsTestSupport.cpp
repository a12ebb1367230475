#include "SettingsTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "Internal/Reporting/Logger.h"

namespace settingstest {

namespace {

// Every capture alive receives each message of the process logger.
std::mutex g_mutex;
std::vector<std::string*> g_captures;

void collect(const char*, int, const char* function, int developer, int level, bool, const char* message)
{
    std::lock_guard lock(g_mutex);
    for (std::string* text : g_captures) {
        *text += developer ? "DEV " : "";
        *text += kivora::Logger::levelName(level);
        *text += ' ';
        *text += function;
        *text += ": ";
        *text += message;
        *text += '\n';
    }
}

}  // namespace

struct LogCapture::State {
    std::string text;
    kivora::Logger::LogMsgCallback hook;
};

LogCapture::LogCapture() : m_state(std::make_unique<State>())
{
    static std::atomic<std::uint8_t> next{1};
    m_state->hook.id[0] = next++;
    m_state->hook.id[15] = 0x5e;
    m_state->hook.function = &collect;
    {
        std::lock_guard lock(g_mutex);
        g_captures.push_back(&m_state->text);
    }
    kivora::Logger::getInstance()->addCallback(m_state->hook);
}

LogCapture::~LogCapture()
{
    kivora::Logger::getInstance()->removeCallback(m_state->hook);
    std::lock_guard lock(g_mutex);
    g_captures.erase(std::find(g_captures.begin(), g_captures.end(), &m_state->text));
}

std::string LogCapture::text() const
{
    std::lock_guard lock(g_mutex);
    return m_state->text;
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
