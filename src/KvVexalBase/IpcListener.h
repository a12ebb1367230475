// The receiving side of the IPC transport: a worker thread that (optionally)
// listens on a loopback port, accepts connections and runs one receive thread
// per connection. Each receive thread reads whole messages, stamps their
// receive time and posts each one to the owner as an IpcListenerEvent; when
// the connection ends, for whatever reason, it posts IPC_CONNECTION_CLOSED
// with the socket in the payload.
#pragma once

#include "Internal/Common/KernelGuards.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/MvQueue.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalThread.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

namespace mvr {

class IpcListener;

// How a receive thread, which sleeps in a blocking read of its socket, is
// told to stop: the request is flagged, then the socket's reading side is
// shut down, which ends the read at once. The descriptor is shut only while
// the thread still holds it open, so a closed number that names another
// connection by now is never touched.
class ReceiveStop {
public:
    explicit ReceiveStop(int fd) : m_fd(fd) {}
    void request();
    bool requested() const { return m_requested.load(std::memory_order_acquire); }
    // Closes the thread's descriptor; later requests only flag.
    void closeDescriptor();

private:
    std::mutex m_mutex;
    int m_fd; // guarded by m_mutex; -1 once closed
    std::atomic<bool> m_requested{false};
};

// One receive thread's connection. `socket` is the number the owner knows
// the connection by; `fd` is what the thread reads (the accepted socket
// itself, or a duplicate of an attached one).
struct dataSocketProcArgs {
    IpcListener* listener = nullptr;
    int socket = -1;
    int fd = -1;
    uint64_t connectionId = 0;  // unique in the process, never reused
    sockaddr_in address{};  // peer of an accepted connection, local address of an attached one
    std::shared_ptr<kivora::Event> stopEvent;
    std::shared_ptr<ReceiveStop> stop; // set with the stop event; ends the thread's read
};

class IpcListener : public VexalThread {
public:
    // Decides whether an accepted connection is served; false closes it.
    // Runs on the accept thread before any byte is read.
    using AcceptFilter = std::function<bool(int socket, const sockaddr_in& peer)>;

    struct Options {
        VexalThread::Timing thread;
        int bindRetryMs = 1000;      // while the server port is taken
        int socketListWaitMs = 2000; // limit of the socket-list lock when removing
        AcceptFilter acceptFilter;
    };

    // Starts the listener thread at once. listen zero: no listening socket,
    // only attached sockets are served. The owner must outlive the listener.
    IpcListener(const std::string& name, VexalEventHandler* owner, int listen)
        : IpcListener(name, owner, listen, Options{})
    {
    }
    IpcListener(const std::string& name, VexalEventHandler* owner, int listen, Options options);
    ~IpcListener() override;

    // Closes the listening socket, stops every receive thread and the
    // listener thread, and waits for all of them: no event is posted to the
    // owner after quit returns.
    void quit() override;

    // The bound port, or -1 when there is none (or the lock is busy).
    int getListenPortNum();
    // Serves an already connected socket; the caller keeps its socket (the
    // thread reads a duplicate) and events name it.
    bool ipcAttach(int socket);
    bool removeClientDataSock(int socket, bool signal);
    // The same for the connection with this id; false when it is gone.
    bool removeConnection(uint64_t connectionId, bool signal);
    // A new descriptor of a live connection (the caller closes it), or -1
    // when the connection has ended: a closed connection's socket number
    // may already name another peer.
    int duplicateConnection(uint64_t connectionId);
    bool removeAllClientDataSock();
    double getAverageTime() const { return m_averageTime; }

protected:
    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t attempt) override;
    bool threadPreWait() override { return true; }
    int threadWorker() override;
    int threadExit() override { return 0; }

private:
    struct Receiver {
        dataSocketProcArgs args;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    bool startReceiver(int socket, int fd, const sockaddr_in& address, const char* origin);
    void receiveLoop(const dataSocketProcArgs& args);
    void postConnectionClosed(int socket, uint64_t connectionId);
    // Removes the first listed connection that matches; what names it in
    // the log line of a busy list.
    bool removeSocketEntry(const std::function<bool(const dataSocketProcArgs&)>& match, bool signal,
                           const char* what);
    // Sets the entry's stop event and ends its thread's read; false when the
    // event could not be set.
    static bool signalStop(const dataSocketProcArgs& args);
    void reapFinishedReceivers();
    void closeListenSocketLocked();

    Options m_options;
    int m_listenFd = -1;
    sockaddr_in m_listenAddress{};
    kivora::Event m_acceptEvent{false}; // never set: the wait of a listener without a port
    std::timed_mutex m_listenMutex;
    int m_listen;
    std::timed_mutex m_socketListMutex;
    std::vector<dataSocketProcArgs> m_socketList;
    uint64_t m_nextConnectionId = 1;  // guarded by m_socketListMutex
    std::string m_name;
    VexalEventHandler* m_owner;
    mvQueue<double> m_timingQueue;
    double m_averageTime = 0.0;

    std::mutex m_receiversMutex;
    std::list<std::unique_ptr<Receiver>> m_receivers;
    bool m_stopping = false; // guarded by m_receiversMutex
};

} // namespace mvr
