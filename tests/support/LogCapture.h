// Collects the process logger's messages while alive. Every capture alive
// receives each message, as a record (developer flag, level, function,
// message) and as a text line "[DEV ]<LEVEL> [<function>: ]<message>".
// A test that asserts a log line waits for it: waitFor(part) polls until
// enough messages contain the text.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {

class LogCapture {
public:
    struct Record {
        int developer = 0;
        int level = 0;
        std::string function;
        std::string message;
    };

    // withFunction: each text line carries the logging function's name.
    explicit LogCapture(bool withFunction = false);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    // Occurrences of `part` in the text.
    int countOf(const std::string& part) const;
    // The messages alone, in order, and how many equal `message` exactly.
    std::vector<std::string> messages() const;
    int countMessage(const std::string& message) const;

    std::vector<Record> records() const;
    // Records whose message contains `part`, those that start with
    // `prefix`, and their counts.
    std::vector<Record> find(const std::string& part) const;
    int countContaining(const std::string& part) const;
    int countStartingWith(const std::string& prefix) const;
    // Forgets what was captured so far.
    void clear();

    // Polls until at least `count` messages contain `part`; false when
    // `limit` passes first.
    bool waitFor(const std::string& part, int count = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // Polls until `done` holds for the records captured; false when `limit`
    // passes first.
    bool waitUntil(const std::function<bool(const std::vector<Record>&)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    struct State;  // the captured records and the logger hook

private:
    std::unique_ptr<State> m_state;
};

}  // namespace kvtest
