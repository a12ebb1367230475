// Collects the process logger's messages while alive, one line per message:
// "[DEV ]<LEVEL> [<function>: ]<message>". Every capture alive receives
// each message.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kvtest {

class LogCapture {
public:
    // withFunction: each line carries the logging function's name.
    explicit LogCapture(bool withFunction = false);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() const;
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    int countOf(const std::string& part) const;
    // The messages alone, in order, and how many equal `message` exactly.
    std::vector<std::string> messages() const;
    int countMessage(const std::string& message) const;

    struct State;  // the captured text and the logger hook

private:
    std::unique_ptr<State> m_state;
};

}  // namespace kvtest
