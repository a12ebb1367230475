/*
 * Runs one cycle of acquiring, announcing, holding and releasing a named mutex on a worker thread.
 * The constructor opens the mutex and starts the worker; run() waits for ownership or for the stop
 * event, raises the owned flag, posts the mutex to the server and then sleeps until stop(). The
 * same event ends both waits.
 */
#include "KvServerBase/ShutdownMutexGrabber.h"

#include <cerrno>

#include "Internal/Common/Helpers.h"
#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/VexalServer.h"
#include "KvServerBase/VexalServerEvents.h"
#include "Platform/Kernel/NamedObjects.h"

namespace mvr {

ShutdownMutexGrabber::ShutdownMutexGrabber(const std::string& mutexName, VexalServer* server) : m_server(server)
{
    kivora::RaiiSecurityDescriptor security(2);
    std::unique_ptr<kivora::platform::Mutex> mutex =
        kivora::platform::Mutex::create(mutexName, false, security.getSecurityAttributes());
    if (!mutex) {
        // Saved first, because the logging calls could change errno.
        const int err = errno;
        KV_LOG(kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "CreateMutex(%s) failed (err=%d - \"%s\").",
               mutexName.c_str(), err, kivora::win32ErrorText(err).c_str());
        return;
    }
    m_mutex = std::move(mutex);
    // Started only after m_mutex is set, since run() uses it at once.
    m_thread = std::thread([this] { run(); });
    setThreadName(m_thread.native_handle(), "ShutdownMutexGrabber");
}

ShutdownMutexGrabber::~ShutdownMutexGrabber() { stop(); }

void ShutdownMutexGrabber::stop()
{
    m_stop.set();
    // A thread cannot join itself, so a stop() from the worker only sets the event.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void ShutdownMutexGrabber::run()
{
    const kivora::platform::WaitStatus status = m_mutex->acquire(kivora::platform::kInfinite, &m_stop);
    if (status == kivora::platform::WaitStatus::Abandoned) {
        // A client ended while starting a server: no shutdown now.
        m_mutex->release();
        return;
    }
    if (status != kivora::platform::WaitStatus::Signalled)
        return;
    m_owned.store(true);
    m_server->postEvent(ShutdownMutexEvent(m_mutex));
    m_stop.wait(kivora::platform::kInfinite);
    m_mutex->release();
    m_owned.store(false);
}

}  // namespace mvr
