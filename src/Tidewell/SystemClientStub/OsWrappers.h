// The small operating-system wrappers the SDK core builds on: a recursive
// mutex, a scoped lock, an event and a thread, each owning one object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace kivora::os {

// Unnamed, not initially owned, recursive for the owning thread (callers
// rely on taking it again on the same thread).
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { m_mutex.lock(); }
    // Takes the mutex only when it is free (or already ours); never waits.
    bool tryLock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a Mutex from construction to destruction.
class ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~ScopedLock() { m_mutex.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex& m_mutex;
};

// Unnamed, initially not signalled. An auto-reset event releases one wait
// per set and is reset by it; a manual-reset event stays signalled until
// reset.
class Event {
public:
    explicit Event(bool autoReset) : m_autoReset(autoReset) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Waits without limit.
    void wait();
    // Whether the event was signalled within timeoutMs.
    bool wait(uint32_t timeoutMs);

private:
    const bool m_autoReset;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_signalled = false;
};

// A thread that runs function(argument) and keeps its result as the exit
// code. The destructor lets a thread that was not joined run on (it is
// never stopped by force).
class Thread {
public:
    using Function = uint32_t (*)(void* argument);

    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False (id 0) when the thread could not be created or one runs already.
    bool start(Function function, void* argument);
    // Waits without limit for the thread to end; returns at once when there
    // is none.
    void join();
    // The system's id of the thread, 0 when none was started.
    uint32_t id() const { return m_id; }
    // The function's result once the thread has been joined.
    uint32_t exitCode() const { return m_exitCode; }

private:
    struct State;
    std::thread m_thread;
    std::shared_ptr<State> m_state;
    uint32_t m_id = 0;
    uint32_t m_exitCode = 0;
};

} // namespace kivora::os
