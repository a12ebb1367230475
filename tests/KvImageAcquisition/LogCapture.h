// Collects the messages written through a logger, for tests that check
// what an acquisition object logged.
#pragma once

#include "Internal/Reporting/Logger.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace kvtest {

// Hooks into a logger for the object's lifetime and stores each message text in a vector that
// tests query by whole line or by substring. The logger's callback carries no context pointer, so
// the static hook finds its object through one static pointer; keep only one capture alive at a
// time. A mutex guards the vector, so queries can run while another thread logs.
class LogCapture {
public:
    explicit LogCapture(kivora::Logger* logger = kivora::Logger::getInstance()) : m_logger(logger) {
        // Set before addCallback(), so a message that arrives right after registration already
        // finds its object.
        instance() = this;
        m_callback.id = {0x4c, 0x6f, 0x67, 0x43, 0x61, 0x70, 0x74, 0x75, 0x72, 0x65, 1, 2, 3, 4, 5, 6};
        m_callback.function = &LogCapture::hook;
        m_logger->addCallback(m_callback);
    }
    ~LogCapture() {
        m_logger->removeCallback(m_callback);
        instance() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_lines;
    }
    int count(const std::string& text) const {
        std::lock_guard<std::mutex> l(m_mutex);
        return int(std::count(m_lines.begin(), m_lines.end(), text));
    }
    bool contains(const std::string& part) const {
        std::lock_guard<std::mutex> l(m_mutex);
        for (const auto& line : m_lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    kivora::Logger* logger() const { return m_logger; }

private:
    static LogCapture*& instance() {
        static LogCapture* current = nullptr;
        return current;
    }
    static void hook(const char*, int, const char*, int, int, bool, const char* message) {
        if (LogCapture* self = instance()) {
            std::lock_guard<std::mutex> l(self->m_mutex);
            // A null message becomes an empty line, because a std::string can't be built from a
            // null pointer.
            self->m_lines.push_back(message ? message : "");
        }
    }

    kivora::Logger* m_logger;
    kivora::Logger::LogMsgCallback m_callback;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace kvtest
