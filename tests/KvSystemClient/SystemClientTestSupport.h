// Shared pieces of the system client tests: a service control that finds no
// service, fast client timing, and a fake server script that keeps a copy
// of every request it sees.
#pragma once

#include "FakeServer.h"
#include "KvClientBase/VexalClient.h"

#include <map>
#include <memory>
#include <mutex>

namespace sctest {

class NoService : public mvr::ServerServiceControl {
public:
    bool exists(const char*) override { return false; }
    void version(mvr::VersionEntry& entry, const char*) override { entry = mvr::VersionEntry{}; }
    int restart(int, const std::vector<std::string>&, const char*) override { return -1; }
};

inline mvr::VexalClientTiming fastTiming()
{
    mvr::VexalClientTiming timing;
    timing.startupMutexWaitMs = 2000;
    timing.startupRetryPauseMs = 10;
    timing.startupEventWaitMs = 200;
    timing.startupAttempts = 2;
    timing.pollPeriodMs = 20;
    timing.pingSilenceMs = 60000;
    timing.pingEnabledPeriodMs = 100;
    return timing;
}

// The requests a fake server saw, newest per id.
class RequestLog {
public:
    void record(const mvr::IpcMessage& request)
    {
        std::lock_guard lock(m_mutex);
        auto copy = std::make_unique<mvr::IpcMessage>(request);
        m_last[request.messageId] = std::move(copy);
        ++m_counts[request.messageId];
    }
    // A copy of the newest request of this id; null when none came.
    std::unique_ptr<mvr::IpcMessage> last(uint32_t id)
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_last.find(id);
        return found == m_last.end() ? nullptr : std::make_unique<mvr::IpcMessage>(*found->second);
    }
    int count(uint32_t id)
    {
        std::lock_guard lock(m_mutex);
        return m_counts[id];
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_last.clear();
        m_counts.clear();
    }

private:
    std::mutex m_mutex;
    std::map<uint32_t, std::unique_ptr<mvr::IpcMessage>> m_last;
    std::map<uint32_t, int> m_counts;
};

}  // namespace sctest
