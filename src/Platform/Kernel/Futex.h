// Waits on and wakes a 32-bit word directly (Linux futex): the cheapest way
// for one thread to sleep until another changes a flag. Words shared by
// processes (in shared memory) need shared = true.
#pragma once

#include <atomic>
#include <cstdint>

namespace kivora::platform {

// Sleeps while the word holds `seen`, at most timeoutMs (negative: no limit).
// Returns at once when it holds another value; may also return on a wake,
// a signal or for no reason, so callers look at the word again.
void futexWait(std::atomic<uint32_t>& word, uint32_t seen, int timeoutMs, bool shared = false);
// Wakes up to `count` threads sleeping on the word.
void futexWake(std::atomic<uint32_t>& word, int count, bool shared = false);

} // namespace kivora::platform
