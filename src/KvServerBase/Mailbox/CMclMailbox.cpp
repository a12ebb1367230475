/*
 * Passes fixed-size messages between threads through a ring kept in one byte vector: a small
 * header with the read and write indexes, then the slots. Post takes a free count, fills a slot
 * under the guard and then raises the pending count; Pop does the reverse, and Peek only borrows a
 * pending count. Both sides wait on their semaphore before they touch the guard, so a blocked
 * thread does not hold up the other side. Mailboxes of one name find the same Section through a
 * process-wide registry of weak pointers.
 */
#include "KvServerBase/Mailbox/CMclMailbox.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <vector>

namespace {

// Header at the start of the section, then the slots.
constexpr size_t kHeaderSize = 20;
// Byte offsets of five 32-bit header values; the last ends at byte 20, where slot 0 begins.
constexpr size_t kSlotCountAt = 0, kSlotSizeAt = 4, kHeaderSizeAt = 8, kReadAt = 12, kWriteAt = 16;

// The count changes only under m_mutex; acquiring needs it above zero, and release refuses to lift
// it past m_max.
class CountingSemaphore {
public:
    CountingSemaphore(unsigned initial, unsigned maximum) : m_count(initial), m_max(maximum) {}
    bool acquireFor(unsigned long ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked again after each wake-up, so a spurious one does not take a
        // count that isn't there.
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_count > 0; }))
            return false;
        --m_count;
        return true;
    }
    void acquire()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_count > 0; });
        --m_count;
    }
    bool release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_count >= m_max)
            return false;
        ++m_count;
        m_cv.notify_one();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    unsigned m_count;
    unsigned m_max;
};

// memcpy reads the value without alignment or aliasing demands on the byte buffer; the caller must
// keep at + 4 within the vector.
uint32_t getU32(const std::vector<uint8_t>& m, size_t at)
{
    uint32_t v;
    std::memcpy(&v, &m[at], sizeof v);
    return v;
}

void setU32(std::vector<uint8_t>& m, size_t at, uint32_t v) { std::memcpy(&m[at], &v, sizeof v); }

}  // namespace

// Shared state of all mailboxes with one name. With no call in progress the two counts add up to
// the slot count: all free at first, none pending. Four slots of 16 bytes need 20 + 64 = 84 bytes.
struct CMclMailbox::Section {
    Section(unsigned slots, unsigned size)
        : memory(kHeaderSize + size_t(slots) * size, 0), freeCount(slots, kMclSemaphoreMaximum),
          pendingCount(0, kMclSemaphoreMaximum)
    {
    }
    std::vector<uint8_t> memory;
    std::timed_mutex guard;
    CountingSemaphore freeCount;
    CountingSemaphore pendingCount;
};

namespace {
std::mutex g_registryMutex;
// Call with g_registryMutex held. The weak pointers don't keep a section alive; only the mailboxes
// do.
std::map<std::string, std::weak_ptr<CMclMailbox::Section>>& registry()
{
    static std::map<std::string, std::weak_ptr<CMclMailbox::Section>> sections;
    return sections;
}
}  // namespace

CMclMailbox::CMclMailbox(unsigned slotCount, unsigned slotSize, const char* name)
    : m_slotCount(slotCount), m_slotSize(slotSize)
{
    // Zero slots would break the index modulo, and more than 100 would exceed what the semaphores
    // can count.
    if (slotCount == 0 || slotCount > kMclSemaphoreMaximum || slotSize == 0) {
        m_status = kMclInvalidParameter;
        throw kMclInvalidParameter;
    }
    std::string key = name ? name : "";
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        if (!key.empty()) {
            auto it = registry().find(key);
            if (it != registry().end())
                m_section = it->second.lock();
        }
        // Still null for an unnamed mailbox, an unknown name, or an entry whose section has
        // already expired; the last is overwritten below.
        if (!m_section) {
            try {
                m_section = std::make_shared<Section>(slotCount, slotSize);
            } catch (const std::bad_alloc&) {
                m_status = kMclNotEnoughMemory;
                throw kMclNotEnoughMemory;
            }
            m_createdNew = true;
            if (!key.empty())
                registry()[key] = m_section;
        }
    }
    std::lock_guard<std::timed_mutex> guard(m_section->guard);
    auto& m = m_section->memory;
    if (m_createdNew) {
        setU32(m, kSlotCountAt, slotCount);
        setU32(m, kSlotSizeAt, slotSize);
        setU32(m, kHeaderSizeAt, kHeaderSize);
        setU32(m, kReadAt, 0);
        setU32(m, kWriteAt, 0);
        m_status = 0;
    } else {
        m_status = key.empty() ? 0 : kMclAlreadyExists;
        if (getU32(m, kSlotCountAt) != slotCount || getU32(m, kSlotSizeAt) != slotSize) {
            m_status = kMclInvalidParameter;
            throw kMclInvalidParameter;
        }
    }
}

CMclMailbox::~CMclMailbox()
{
    // The constructor looks names up under this same mutex, so it cannot join a section while its
    // last holder lets go.
    std::lock_guard<std::mutex> lock(g_registryMutex);
    m_section.reset();  // the section goes with its last holder, and its name with it
    for (auto it = registry().begin(); it != registry().end();)
        it = it->second.expired() ? registry().erase(it) : std::next(it);
}

bool CMclMailbox::Post(const void* message, unsigned long timeoutMs)
{
    Section& s = *m_section;
    if (!s.freeCount.acquireFor(timeoutMs))
        return false;
    if (!s.guard.try_lock_for(std::chrono::milliseconds(timeoutMs))) {
        s.freeCount.release();  // nothing was stored: the slot stays free
        return false;
    }
    // With 4 slots of 16 bytes and w = 3, the message goes to byte 20 + 48 = 68 and the write
    // index wraps to 0.
    uint32_t w = getU32(s.memory, kWriteAt);
    std::memcpy(&s.memory[kHeaderSize + size_t(w) * m_slotSize], message, m_slotSize);
    setU32(s.memory, kWriteAt, (w + 1) % m_slotCount);
    s.guard.unlock();
    // Raised only after the copy is complete, so a reader woken by it finds a whole message.
    s.pendingCount.release();
    return true;
}

bool CMclMailbox::Peek(void* message, unsigned long timeoutMs)
{
    Section& s = *m_section;
    // Holding a pending count proves that the slot at the read index is filled.
    if (!s.pendingCount.acquireFor(timeoutMs))
        return false;
    bool copied = false;
    if (s.guard.try_lock_for(std::chrono::milliseconds(timeoutMs))) {
        uint32_t r = getU32(s.memory, kReadAt);
        std::memcpy(message, &s.memory[kHeaderSize + size_t(r) * m_slotSize], m_slotSize);
        s.guard.unlock();
        copied = true;
    }
    s.pendingCount.release();  // the message stays pending
    return copied;
}

bool CMclMailbox::Pop()
{
    Section& s = *m_section;
    // Waits before taking the guard; waiting with it held would keep Post from ever storing the
    // message awaited here.
    s.pendingCount.acquire();
    {
        std::lock_guard<std::timed_mutex> guard(s.guard);
        setU32(s.memory, kReadAt, (getU32(s.memory, kReadAt) + 1) % m_slotCount);
    }
    // Given back only once the read index has moved on, so a writer cannot reuse the slot while it
    // is still the oldest message.
    s.freeCount.release();
    return true;
}

unsigned CMclMailbox::readIndex() const
{
    std::lock_guard<std::timed_mutex> guard(m_section->guard);
    return getU32(m_section->memory, kReadAt);
}

unsigned CMclMailbox::writeIndex() const
{
    std::lock_guard<std::timed_mutex> guard(m_section->guard);
    return getU32(m_section->memory, kWriteAt);
}

// While the lock is held, Post and Peek time out and Pop and the index getters block. It refers to
// the mutex inside the section, so a mailbox on that section must outlive it.
std::unique_lock<std::timed_mutex> CMclMailbox::holdGuard() { return std::unique_lock<std::timed_mutex>(m_section->guard); }
