// Takes the clients' start-up mutex for an automatic shutdown, on a thread
// of its own so that the server thread never blocks on it. Once it owns the
// mutex it posts a ShutdownMutexEvent to the server and keeps holding the
// mutex on the same thread (a mutex belongs to the thread that took it, and
// one whose thread ended is seen as abandoned by the next client) until
// stop: when the shutdown is aborted, or when the server is destroyed.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "Platform/Kernel/Event.h"

namespace kivora::platform {
class Mutex;
}

namespace mvr {

class VexalServer;

class ShutdownMutexGrabber {
public:
    // Creates or opens the named mutex (owner and the kivora group may use
    // it) and starts the thread "ShutdownMutexGrabber". When the mutex
    // cannot be made the failure is logged and no thread starts (started()
    // is false): the shutdown then never completes.
    ShutdownMutexGrabber(const std::string& mutexName, VexalServer* server);
    // Stops the thread; an owned mutex is released first.
    ~ShutdownMutexGrabber();
    ShutdownMutexGrabber(const ShutdownMutexGrabber&) = delete;
    ShutdownMutexGrabber& operator=(const ShutdownMutexGrabber&) = delete;

    bool started() const { return m_thread.joinable(); }
    // True from the moment the mutex is owned until it is released.
    bool ownsMutex() const { return m_owned.load(); }
    // Ends the wait, or releases an owned mutex, and joins the thread.
    void stop();

private:
    void run();

    std::shared_ptr<kivora::platform::Mutex> m_mutex;
    VexalServer* m_server;
    kivora::platform::Event m_stop{true};
    std::atomic<bool> m_owned{false};
    std::thread m_thread;
};

}  // namespace mvr
