#include "Platform/Kernel/CriticalSection.h"

namespace kivora::platform {

CriticalSection::CriticalSection()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection()
{
    pthread_mutex_destroy(&m_mutex);
}

void CriticalSection::enter()
{
    pthread_mutex_lock(&m_mutex);
}

bool CriticalSection::tryEnter()
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}

void CriticalSection::leave()
{
    pthread_mutex_unlock(&m_mutex);
}

} // namespace kivora::platform
