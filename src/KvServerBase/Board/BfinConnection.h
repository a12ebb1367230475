// The one TCP connection from the tracking server to the tracking board. Its
// thread waits until the board's subnet is attached, connects, reconnects
// after every loss, reassembles board packets and posts them as events.
// Other threads send through sendPacket.
#pragma once

#include "KvServerBase/Board/BfinEvents.h"
#include "KvServerBase/Board/BfinPacket.h"
#include "KvServerBase/Board/BfinReassembly.h"
#include "KvServerBase/Board/BfinTaskIds.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalThread.h"
#include "Platform/Kernel/Event.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <string>

namespace mvr {

// What the connection needs of the board messenger that owns it.
class BfinMessengerLink {
public:
    virtual ~BfinMessengerLink() = default;
    // The board session stops being ready (the connection came up or went down).
    virtual void clearBoardSessionReady() = 0;
    // Resets the board session state after a connect or a loss.
    virtual void setConnectionReady() = 0;
    virtual void resetMissedPings() = 0;
    // Queues a packet with payload on the messenger's own event queue.
    virtual void postMessengerEvent(const VexalEvent& event) = 0;
    // Posts one task of the connect sequence without waiting for it; `flag`
    // is the task's on/enable argument where it has one.
    virtual bool postConnectTask(BfinMessengerTaskId id, bool flag) = 0;
};

class BfinConnectionBase : public VexalThread {
public:
    using VexalThread::VexalThread;
    virtual bool isReady() const = 0;
    virtual bool isOpen() const = 0;
    virtual bool sendPacket(BfinPacketBuffer& packet) = 0;
    virtual const char* getHostName() const = 0;
    virtual void onConnect(bool ledsOn) = 0;
    // Signalling this event while the socket has nothing pending closes the
    // connection in the next round of the connection thread.
    virtual kivora::platform::Event& getSocketEvent() = 0;
    // Closes the connection in the next round of the connection thread,
    // whatever else is pending on the socket.
    virtual void requestClose() = 0;
};

class BfinConnectionSocket : public BfinConnectionBase {
public:
    struct Options {
        uint16_t port = 7772;
        int setupFailurePauseMs = 1000;  // socket setup, immediate and other connect failures
        int connectWaitMs = 200;         // wait for a started connect
        int unreachablePauseMs = 200;    // after network or host unreachable
        // After a started connect that failed otherwise (refused: the board's
        // host is up, its application is not listening). Linux reports this at
        // once, so without a pause the loop would spin and flood the log.
        int refusedPauseMs = 1000;
        int connectTimeoutPauseMs = 100; // after a connect that did not finish in time
        int sendWaitMs = 10000;          // wait for a blocked send to continue
        // A byte that follows the connected flag too (1 up, 0 down): the
        // server's board-link-up byte; may be null.
        unsigned char* linkUpByte = nullptr;
    };

    // Resolves the host once; on failure (logged) the object has no thread
    // and never connects. `connected` is the server's board-connected flag
    // (may be null). Starts the thread "BfinConnectionSocket".
    BfinConnectionSocket(const char* hostName, VexalEventHandler* server, std::atomic<bool>* connected,
                         BfinMessengerLink* messenger);
    BfinConnectionSocket(const char* hostName, VexalEventHandler* server, std::atomic<bool>* connected,
                         BfinMessengerLink* messenger, const Options& options);
    ~BfinConnectionSocket() override;

    void quit() override;
    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t attempt) override;
    bool threadPreWait() override;
    int threadWorker() override;
    int threadExit() override;

    bool isReady() const override;
    bool isOpen() const override;
    bool sendPacket(BfinPacketBuffer& packet) override;
    const char* getHostName() const override { return m_hostName; }
    void onConnect(bool ledsOn) override;
    kivora::platform::Event& getSocketEvent() override { return m_forceEvent; }
    void requestClose() override;

    // Failed connect attempts since the last success (one counter per process).
    static int getConnectAttemptCount();
    // Connect calls made by this object (diagnostics).
    int getConnectCallCount() const { return m_connectCalls.load(); }
    bool isWaitingForNetwork() const { return m_waitingForNetwork.load(); }
    bool hasThread() const { return m_resolved; }

private:
    bool waitQuitAware(int ms);
    bool isNetworkReady();
    bool waitNetworkReady();
    bool postConnect(int fd);
    void closeSocketLocked();
    void closeConnection(bool errorOccurred, unsigned events);
    void resetSessionAfterLoss();
    bool doSockRead();
    void setConnected(bool on);

    char m_hostName[50] = {};
    Options m_options;
    std::atomic<bool>* m_connected;
    std::atomic<bool> m_ownConnected{false};
    std::atomic<bool> m_ready{false};
    VexalEventHandler* m_server;
    BfinReassembly m_in;
    sockaddr_in m_target{};
    BfinMessengerLink* m_messenger;
    bool m_resolved = false;

    // The socket and everything a close changes are guarded by this lock;
    // the connection thread and a failing sender both close under it, and
    // the one that closes a socket reports its loss once.
    mutable std::mutex m_socketMutex;
    int m_socket = -1;
    uint64_t m_generation = 0;   // one per opened socket
    bool m_wantWrite = false;    // a sender waits for the socket to take more bytes
    bool m_lossPending = false;  // a sender closed the socket; the thread resets the session
    std::atomic<bool> m_closeRequested{false};
    std::mutex m_connectLock;    // held for one connect attempt

    int m_pollFd = -1;  // epoll set of the socket and the wake-up events: the thread's wait object
    kivora::platform::Event m_forceEvent{false};  // forced close (when nothing else is pending)
    kivora::platform::Event m_kickEvent{false};   // a round without closing (first round, loss reset)
    kivora::platform::Event m_sendEvent{false};   // the socket can take more bytes
    std::atomic<int> m_connectCalls{0};
    std::atomic<bool> m_waitingForNetwork{false};
};

}  // namespace mvr
