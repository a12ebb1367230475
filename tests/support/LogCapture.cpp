/*
 * Collects log messages in memory so that a test can count, search or wait for them. Each capture
 * hooks one shared function into the logger, and that function copies a message into the state of
 * the captures listed at that moment. One mutex guards the list and the records in it, because
 * messages may arrive on other threads while a test reads. Queries work on the records gathered
 * since construction or the last clear, and the waits repeat such queries until they hold or the
 * limit passes.
 */
#include "LogCapture.h"

#include "Internal/Reporting/Logger.h"
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kvtest {

struct LogCapture::State {
    std::vector<Record> records;
    bool withFunction = false;
    kivora::Logger::LogMsgCallback hook;
};

namespace {

std::mutex g_mutex;
// Holds bare pointers: a state is listed only between its capture's constructor and destructor,
// which own it.
std::vector<LogCapture::State*>& captures()
{
    static std::vector<LogCapture::State*> all;
    return all;
}

// With a function, a developer record gives "DEV ", the level name, then "f: message" and a
// newline.
std::string line(const LogCapture::Record& r, bool withFunction)
{
    std::string text = r.developer ? "DEV " : "";
    text += kivora::Logger::levelName(r.level);
    text += ' ';
    if (withFunction) {
        text += r.function;
        text += ": ";
    }
    text += r.message;
    text += '\n';
    return text;
}

}  // namespace

// The logger's hook: appends the message to every capture alive.
static void collect(const char*, int, const char* function, int developer, int level, bool, const char* message)
{
    // Null text becomes empty here, since a std::string can't be built from a null pointer.
    LogCapture::Record record{developer, level, function ? function : "", message ? message : ""};
    // Read once, at the first message; setting the variable later changes nothing, and even an
    // empty value turns the echo on.
    static const bool echo = std::getenv("KV_TEST_LOG_ECHO") != nullptr;  // to follow a test's log as it runs
    if (echo)
        std::fprintf(stderr, "LOG %s\n", record.message.c_str());
    std::lock_guard lock(g_mutex);
    for (LogCapture::State* state : captures())
        state->records.push_back(record);
}

LogCapture::LogCapture(bool withFunction) : m_state(std::make_unique<State>())
{
    static std::atomic<std::uint8_t> next{1};
    m_state->withFunction = withFunction;
    m_state->hook.id[0] = next++;
    m_state->hook.id[15] = 0xc1;
    m_state->hook.function = &collect;
    {
        // Listed before the hook goes in, so the first message already finds this state. The lock
        // ends before the logger is called, as collect() takes the same non-recursive mutex.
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
    // Must happen before m_state is freed, or collect() would write through a dangling pointer.
    all.erase(std::find(all.begin(), all.end(), m_state.get()));
}

std::string LogCapture::text() const
{
    std::lock_guard lock(g_mutex);
    std::string all;
    for (const Record& r : m_state->records)
        all += line(r, m_state->withFunction);
    return all;
}

std::vector<std::string> LogCapture::messages() const
{
    std::lock_guard lock(g_mutex);
    std::vector<std::string> out;
    out.reserve(m_state->records.size());
    for (const Record& r : m_state->records)
        out.push_back(r.message);
    return out;
}

int LogCapture::countMessage(const std::string& message) const
{
    std::lock_guard lock(g_mutex);
    return int(std::count_if(m_state->records.begin(), m_state->records.end(),
                             [&](const Record& r) { return r.message == message; }));
}

// Counts occurrences in the formatted text, not records: level and function names match too, and
// one record can count twice. Matches don't overlap, so "aa" in "aaaa" gives 2. text() takes the
// lock, so locking here would deadlock.
int LogCapture::countOf(const std::string& part) const
{
    const std::string all = text();
    int n = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size()))
        ++n;
    return n;
}

std::vector<LogCapture::Record> LogCapture::records() const
{
    std::lock_guard lock(g_mutex);
    return m_state->records;
}

std::vector<LogCapture::Record> LogCapture::find(const std::string& part) const
{
    std::vector<Record> found;
    // records() returns a copy, so moving out of it leaves the capture intact.
    for (Record& r : records())
        if (r.message.find(part) != std::string::npos)
            found.push_back(std::move(r));
    return found;
}

int LogCapture::countContaining(const std::string& part) const
{
    std::lock_guard lock(g_mutex);
    return int(std::count_if(m_state->records.begin(), m_state->records.end(),
                             [&](const Record& r) { return r.message.find(part) != std::string::npos; }));
}

int LogCapture::countStartingWith(const std::string& prefix) const
{
    std::lock_guard lock(g_mutex);
    // rfind from position 0 tests only the start of the message instead of searching all of it.
    return int(std::count_if(m_state->records.begin(), m_state->records.end(),
                             [&](const Record& r) { return r.message.rfind(prefix, 0) == 0; }));
}

void LogCapture::clear()
{
    std::lock_guard lock(g_mutex);
    m_state->records.clear();
}

bool LogCapture::waitFor(const std::string& part, int count, std::chrono::milliseconds limit) const
{
    // The qualified name is needed, as the member waitFor hides the free function.
    return kvtest::waitFor([&] { return countContaining(part) >= count; }, limit);
}

bool LogCapture::waitUntil(const std::function<bool(const std::vector<Record>&)>& done,
                           std::chrono::milliseconds limit) const
{
    // The predicate gets a copy with the mutex released, so it may log or query this capture.
    return kvtest::waitFor([&] { return done(records()); }, limit);
}

}  // namespace kvtest
