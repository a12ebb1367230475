// Helpers for the service framework's tests: the shared log capture, an
// event owner that records what a listener posts, and the loopback peers of
// LoopbackPeer.h.
#pragma once

#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalEvents.h"
#include "LogCapture.h"
#include "LoopbackPeer.h"

#include "TestSupport.h"

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vexaltest {

using LogRecord = kvtest::LogCapture::Record;

// The shared capture of the process logger; text matches anywhere in a message.
class LogCapture : public kvtest::LogCapture {
public:
    std::vector<LogRecord> snapshot() const { return records(); }
    bool contains(const std::string& text) const { return countContaining(text) > 0; }
};

// An owner that keeps every listener event it is given, in arrival order.
class Collector : public mvr::VexalEventHandler {
public:
    void onEvent(const mvr::VexalEvent&) override {}
    void postEvent(const mvr::VexalEvent& event) override
    {
        auto* listenerEvent = dynamic_cast<const mvr::IpcListenerEvent*>(&event);
        if (!listenerEvent)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.emplace_back(new mvr::IpcListenerEvent(*listenerEvent));
    }
    size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }
    bool waitForCount(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        return kvtest::waitFor([&] { return count() >= n; }, limit);
    }
    // Copies of the messages received so far (header and the first bytes).
    struct Seen {
        uint32_t id;
        uint32_t payloadSize;
        uint32_t sequence;
        int socket;
        double c2sSend, c2sReceive, s2cSend, s2cReceive;
        std::vector<uint8_t> bytes; // the whole copied message
    };
    std::vector<Seen> seen() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Seen> out;
        for (const auto& event : m_events) {
            const mvr::IpcMessage& m = event->getMessage();
            const auto* raw = reinterpret_cast<const uint8_t*>(&m);
            out.push_back({m.messageId, m.payloadSize, m.sequenceNumber, event->getSocket(), m.c2sSendTime,
                           m.c2sReceiveTime, m.s2cSendTime, m.s2cReceiveTime,
                           std::vector<uint8_t>(raw, raw + event->getMessageLength())});
        }
        return out;
    }
    // Sockets whose IPC_CONNECTION_CLOSED has arrived.
    std::vector<int> closedSockets() const
    {
        std::vector<int> closed;
        for (const Seen& s : seen())
            if (s.id == mvr::IPC_CONNECTION_CLOSED)
                closed.push_back(s.socket);
        return closed;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<mvr::IpcListenerEvent>> m_events;
};

// Holds a critical section from a thread of its own until released, as a
// busy holder elsewhere would (the holding thread could enter it again).
class HoldFromAnotherThread {
public:
    explicit HoldFromAnotherThread(kivora::platform::CriticalSection& section)
    {
        m_thread = std::thread([&] {
            section.enter();
            m_held.set();
            m_release.wait(kivora::platform::kInfinite);
            section.leave();
        });
        m_held.wait(kivora::platform::kInfinite);
    }
    ~HoldFromAnotherThread() { release(); }
    void release()
    {
        m_release.set();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    kivora::Event m_held{true};
    kivora::Event m_release{true};
    std::thread m_thread;
};

// The wire bytes of one message: header with the given size and a payload
// filled with a pattern.
inline std::vector<uint8_t> wireMessage(uint32_t id, uint32_t payloadSize, uint32_t sequence = 0)
{
    std::vector<uint8_t> bytes(mvr::kIpcHeaderSize + payloadSize);
    std::memcpy(bytes.data() + 0, &payloadSize, 4);
    std::memcpy(bytes.data() + 8, &sequence, 4);
    std::memcpy(bytes.data() + 12, &id, 4);
    for (uint32_t i = 0; i < payloadSize; ++i)
        bytes[mvr::kIpcHeaderSize + i] = static_cast<uint8_t>(i * 7 + sequence);
    return bytes;
}

// True once the peer has closed the connection (reads and drops data).
inline bool peerClosed(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return kvtest::waitFor(
        [&] {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        limit);
}

} // namespace vexaltest
