#include "LogCapture.h"

#include "Internal/Reporting/Logger.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kvtest {

struct LogCapture::State {
    std::string text;
    std::vector<std::string> messages;
    bool withFunction = false;
    kivora::Logger::LogMsgCallback hook;
};

namespace {

std::mutex g_mutex;
std::vector<LogCapture::State*>& captures()
{
    static std::vector<LogCapture::State*> all;
    return all;
}

}  // namespace

// The logger's hook: appends the message to every capture alive.
static void collect(const char*, int, const char* function, int developer, int level, bool, const char* message)
{
    std::lock_guard lock(g_mutex);
    for (LogCapture::State* state : captures()) {
        std::string& text = state->text;
        text += developer ? "DEV " : "";
        text += kivora::Logger::levelName(level);
        text += ' ';
        if (state->withFunction) {
            text += function;
            text += ": ";
        }
        text += message;
        text += '\n';
        state->messages.emplace_back(message ? message : "");
    }
}

LogCapture::LogCapture(bool withFunction) : m_state(std::make_unique<State>())
{
    static std::atomic<std::uint8_t> next{1};
    m_state->withFunction = withFunction;
    m_state->hook.id[0] = next++;
    m_state->hook.id[15] = 0xc1;
    m_state->hook.function = &collect;
    {
        std::lock_guard lock(g_mutex);
        captures().push_back(m_state.get());
    }
    kivora::Logger::getInstance()->addCallback(m_state->hook);
}

LogCapture::~LogCapture()
{
    kivora::Logger::getInstance()->removeCallback(m_state->hook);
    std::lock_guard lock(g_mutex);
    auto& all = captures();
    all.erase(std::find(all.begin(), all.end(), m_state.get()));
}

std::string LogCapture::text() const
{
    std::lock_guard lock(g_mutex);
    return m_state->text;
}

std::vector<std::string> LogCapture::messages() const
{
    std::lock_guard lock(g_mutex);
    return m_state->messages;
}

int LogCapture::countMessage(const std::string& message) const
{
    std::lock_guard lock(g_mutex);
    return int(std::count(m_state->messages.begin(), m_state->messages.end(), message));
}

int LogCapture::countOf(const std::string& part) const
{
    const std::string all = text();
    int n = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size()))
        ++n;
    return n;
}

}  // namespace kvtest
