// A recursive lock for the threads of one process: the holding thread may
// enter again and must leave as often. Also usable with std::lock_guard.
#pragma once

#include <pthread.h>

namespace kivora::platform {

class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter();
    // Enters only when no other thread holds it; never blocks.
    bool tryEnter();
    void leave();

    void lock() { enter(); }
    bool try_lock() { return tryEnter(); }
    void unlock() { leave(); }

private:
    pthread_mutex_t m_mutex;
};

} // namespace kivora::platform
