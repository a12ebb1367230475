/*
 * Builds events and threads on the standard library. An Event pairs a flag with a condition
 * variable, so a set made before the wait is not lost. A Thread shares a State with its running
 * function: start reads the id from it, join the exit code.
 */
#include "Tidewell/SystemClientStub/OsWrappers.h"

#include <chrono>
#include <system_error>
#include <unistd.h>

namespace kivora::os {

void Event::set()
{
    std::lock_guard lock(m_lock);
    m_signalled = true;
    // One waiter is enough here, since the first to wake clears the flag again.
    if (m_autoReset)
        m_changed.notify_one();
    else
        m_changed.notify_all();
}

void Event::reset()
{
    std::lock_guard lock(m_lock);
    m_signalled = false;
}

void Event::wait()
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_signalled; });
    if (m_autoReset)
        m_signalled = false;
}

bool Event::wait(uint32_t timeoutMs)
{
    std::unique_lock lock(m_lock);
    // On timeout this returns the flag's state, so a timeout of 0 just polls.
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_signalled; }))
        return false;
    if (m_autoReset)
        m_signalled = false;
    return true;
}

// Shared with the running thread, which may outlive the Thread object.
struct Thread::State {
    std::mutex lock;
    std::condition_variable started;
    uint32_t id = 0;
    uint32_t exitCode = 0;
};

Thread::~Thread()
{
    // Destroying a std::thread that is still joinable would terminate the process.
    if (m_thread.joinable())
        m_thread.detach();
}

bool Thread::start(Function function, void* argument)
{
    // A finished thread stays joinable, so it must be joined before another start.
    if (!function || m_thread.joinable())
        return false;
    auto state = std::make_shared<State>();
    try {
        m_thread = std::thread([state, function, argument] {
            {
                std::lock_guard lock(state->lock);
                state->id = static_cast<uint32_t>(::gettid());
            }
            state->started.notify_all();
            const uint32_t code = function(argument);
            std::lock_guard lock(state->lock);
            state->exitCode = code;
        });
    } catch (const std::system_error&) {
        m_id = 0;
        return false;
    }
    std::unique_lock lock(state->lock);
    // Id 0 means not yet running; testing it also covers a notify that came before this wait.
    state->started.wait(lock, [&] { return state->id != 0; });
    m_id = state->id;
    m_exitCode = 0;
    m_state = std::move(state);
    return true;
}

void Thread::join()
{
    if (!m_thread.joinable())
        return;
    m_thread.join();
    std::lock_guard lock(m_state->lock);
    m_exitCode = m_state->exitCode;
}

} // namespace kivora::os
