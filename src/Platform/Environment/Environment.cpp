#include "Platform/Environment/Environment.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <pthread.h>
#include <shared_mutex>

namespace kivora::platform {
namespace {

// Readers share the lock; a write (which may move the C library's table of
// variables) holds it alone. fork() holds it too, so that no thread is in
// the middle of a read or write when the child is made; the child, whose
// only thread is the one that forked (under another thread id, so the lock
// cannot be released there), starts with a fresh lock.
std::shared_mutex& environmentLock()
{
    // Never destroyed: threads may still read during the exit.
    alignas(std::shared_mutex) static unsigned char storage[sizeof(std::shared_mutex)];
    static std::shared_mutex* const lock = [] {
        auto* created = new (storage) std::shared_mutex;
        ::pthread_atfork([] { environmentLock().lock(); }, [] { environmentLock().unlock(); },
                         [] { new (&environmentLock()) std::shared_mutex; });
        return created;
    }();
    return *lock;
}

} // namespace

std::optional<std::string> getEnv(const char* name)
{
    std::shared_lock lock(environmentLock());
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

std::string getEnvOr(const char* name, const std::string& fallback)
{
    std::optional<std::string> value = getEnv(name);
    return value && !value->empty() ? *std::move(value) : fallback;
}

bool setEnv(const char* name, const std::string& value)
{
    std::unique_lock lock(environmentLock());
    return ::setenv(name, value.c_str(), 1) == 0;
}

bool unsetEnv(const char* name)
{
    std::unique_lock lock(environmentLock());
    return ::unsetenv(name) == 0;
}

} // namespace kivora::platform
