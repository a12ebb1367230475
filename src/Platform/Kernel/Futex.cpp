#include "Platform/Kernel/Futex.h"

#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kivora::platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit word");

void futexWait(std::atomic<uint32_t>& word, uint32_t seen, int timeoutMs, bool shared)
{
    timespec rel{};
    rel.tv_sec = timeoutMs / 1000;
    rel.tv_nsec = long(timeoutMs % 1000) * 1000000L;
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), shared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE, seen,
              timeoutMs < 0 ? nullptr : &rel, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>& word, int count, bool shared)
{
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, count,
              nullptr, nullptr, 0);
}

} // namespace kivora::platform
