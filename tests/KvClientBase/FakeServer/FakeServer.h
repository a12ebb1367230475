// A scripted stand-in for the tracking server on 127.0.0.1:50010, built on
// the real transport: it registers clients, answers the requests the client
// core makes, can answer late or never, pings, and closes on request. A
// script sees every request first and may answer it itself. Every request
// is logged (id, payload, arrival order and time) for payload and rate
// checks.
#pragma once

#include "LogCapture.h"

#include "Internal/Common/Clock.h"

#include "KvVexalBase/IpcClient.h"
#include "KvVexalBase/IpcListener.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalThread.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clienttest {

class FakeServer : public mvr::VexalEventHandler, public mvr::VexalThread {
public:
    struct Options {
        bool refuse = false;      // answer registrations with id -1
        bool pingEnabled = true;  // answer to C2S_GET_PING_ENABLE
        int pingPeriodMs = 0;     // S2C_PING to every client; 0: none
        mvr::ReadyFlags ready{1, 1, 1, 1};
        // Stamps the request log; the system clock when none is given.
        const kivora::Clock* clock = nullptr;
    };
    // One request as it arrived.
    struct Request {
        uint32_t id = 0;
        std::vector<uint8_t> payload;  // the payload bytes the header announces
        int order = 0;                 // 0 for the first request since start()
        int64_t timeMs = 0;            // arrival on the log's clock
        int socket = -1;
    };
    // Sees each request first; true when it answered (or dropped) it.
    using Script = std::function<bool(FakeServer&, const mvr::IpcMessage& request, int socket)>;

    FakeServer() : FakeServer(Options{}) {}
    explicit FakeServer(const Options& options);
    ~FakeServer() override;

    // Listens on the server port; true once the port is bound.
    bool start();
    // Closes every connection and the port.
    void stop();

    void setScript(Script script);
    void setPingEnabled(bool on) { m_pingEnabled.store(on); }
    void setReady(mvr::ReadyFlags ready);

    // Answers a request with a reply id and payload, after delayMs.
    void reply(int socket, const mvr::IpcMessage& request, uint32_t replyId, const void* payload, size_t size,
               int delayMs = 0);
    // Sends an event to every registered client.
    void broadcast(uint32_t id, const void* payload, size_t size);

    int count(uint32_t id);
    // The requests in arrival order, all or those of one id.
    std::vector<Request> requests();
    std::vector<Request> requests(uint32_t id);
    void clearRequests();
    int clientCount();
    int lastClientId() const { return m_nextId.load() - 1; }

    void onEvent(const mvr::VexalEvent& event) override;

protected:
    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t) override;
    bool threadPreWait() override { return true; }
    int threadWorker() override;
    int threadExit() override { return 0; }

private:
    struct Delayed {
        int socket;
        std::unique_ptr<mvr::IpcMessage> message;
    };
    void handle(const mvr::IpcMessage& request, int socket);
    void send(int socket, mvr::IpcMessage& message);
    void timerLoop();

    Options m_options;
    std::atomic<bool> m_pingEnabled;
    std::mutex m_mutex;
    mvr::ReadyFlags m_ready;
    Script m_script;
    std::map<int, std::unique_ptr<mvr::IpcClient>> m_senders;
    std::map<uint32_t, int> m_counts;
    std::vector<Request> m_requests;
    int m_nextOrder = 0;
    std::atomic<int> m_nextId{1};
    std::unique_ptr<mvr::IpcListener> m_listener;

    std::mutex m_timerMutex;
    std::condition_variable m_timerWake;
    std::multimap<double, Delayed> m_delayed;
    bool m_timerStop = false;
    std::thread m_timer;
};

// Collects what the process logger is given while it exists, one message a
// line: "<DEV >?<level> <text>".
using LogCapture = kvtest::LogCapture;

}  // namespace clienttest
