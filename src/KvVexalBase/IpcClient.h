// The sending side of one IPC connection. The object either connects to a
// listening port or adopts a socket that is already connected (an accepted
// one, or one whose receiving is done by a listener). A posted message goes
// out at once when nothing is queued and the socket takes it without
// blocking; otherwise it waits in a queue for the dispatcher thread of the
// object. Callers never wait for the network.
#pragma once

#include "Internal/Common/KernelGuards.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/MvQueue.h"
#include "Platform/Kernel/CriticalSection.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

namespace mvr {

// The IPv4 address of a host: a dotted address as it is, else the name
// resolved ("." means "localhost"); INADDR_NONE (logged) when it does not
// resolve. Network byte order.
in_addr_t mapServerNameToAddr(const std::string& host);

class IpcClient {
public:
    struct Timing {
        int connectWaitMs = 2000;  // wait for a non-blocking connect
        int stopWaitMs = 5000;     // wait for the dispatcher before it is logged
        int wouldBlockLimit = 100; // 1 ms retries of a full socket before a batch stops
    };

    IpcClient() : IpcClient(Timing{}) {}
    explicit IpcClient(const Timing& timing);
    // Stops and joins the dispatcher, then closes the connection.
    virtual ~IpcClient();
    IpcClient(const IpcClient&) = delete;
    IpcClient& operator=(const IpcClient&) = delete;

    // Connects to the port on the host (a previous connection is closed).
    virtual bool ipcConnect(int port, const std::string& mailboxName, std::string host);
    // The port is the one the mailbox name selects.
    virtual bool ipcConnect(const std::string& mailboxName, std::string host);
    // Sends on an already connected socket. The caller keeps its socket: the
    // object sends on a duplicate of it, so the two close independently,
    // while getSocket still names the caller's socket.
    virtual bool ipcAttach(int socket, const std::string& name, const std::string& host);
    virtual int getSocket() const { return m_socket.load(); }

    // Queues a copy of header and payload (the payload size and send time
    // are written into the caller's message first). C2S_REGISTER and
    // S2C_PING go to the front of the queue. Always true.
    virtual bool postMessage(IpcMessage& message);
    // Queues an image message buffer without copying it.
    bool postMessage(IpcMessageBuffer&& imageMessage);

    void closeConnection();
    void closeConnectionLocked() { closeConnection(); }
    // False without a socket, when the peer has closed or the socket failed.
    bool isSocketAlive() const;
    bool isLocalServer() const { return m_localServer; }
    bool isRemoteServer() const { return !m_localServer; }
    double getAverageWriteTime() const { return m_averageWriteTime.load(); }
    const std::string& getInstanceId() const { return m_instanceId; }

    // The table's payload size (see ipcPayloadSizeFor) and the send time of
    // the message's direction.
    static void setPayloadSize(IpcMessage& message);

protected:
    // Held by the dispatcher for a whole batch and by closeConnection; the
    // dispatcher only tries it, so a holder delays sending.
    kivora::platform::CriticalSection& connectionLock() { return m_connectionLock; }
    bool m_localServer = true;

private:
    // A message on its way: owned bytes, or the caller's bytes while a post
    // tries to send at once (they are copied before the message waits).
    struct Outgoing {
        std::unique_ptr<uint8_t[]> data;
        size_t size = 0;
        const uint8_t* borrowed = nullptr;
        const uint8_t* bytes() const { return data ? data.get() : borrowed; }
        const IpcMessage& header() const { return *reinterpret_cast<const IpcMessage*>(bytes()); }
    };
    static Outgoing owned(Outgoing&& message);

    enum class SendResult { Done, WouldBlock, Failed };

    bool ipcConnectCore(int port, const std::string& mailboxName, const std::string& host);
    // Writes what is left of the message without blocking; `sent` advances.
    // Connection lock held.
    SendResult sendSome(const Outgoing& message, size_t& sent);
    void recordWriteTime(const Outgoing& message, double t0);
    void enqueue(Outgoing&& message, bool jumpQueue);
    void dispatcherLoop();
    void dispatchMessageQueue();
    void closeSocketLocked();

    Timing m_timing;
    kivora::platform::CriticalSection m_connectionLock;
    std::string m_instanceId;

    std::mutex m_queueMutex;
    std::deque<Outgoing> m_queue;
    kivora::Event m_stopEvent{true};
    kivora::Event m_queueEvent{false};
    std::thread m_dispatcher;

    // Guarded by the connection lock.
    std::atomic<int> m_socket{-1}; // the connection as callers know it
    int m_sendFd = -1;             // what the dispatcher writes to
    sockaddr_in m_remoteAddress{};
    // A message that went out in part before the socket filled up; it is
    // finished first, so the stream never carries half a message.
    Outgoing m_partial;
    size_t m_partialSent = 0;
    std::atomic<bool> m_waitWritable{false};

    mvQueue<double> m_writeTimes;
    std::atomic<double> m_averageWriteTime{0.0};
};

} // namespace mvr
