#include "Internal/Message/MessageQueue.h"

#include "Platform/Kernel/Futex.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <new>

namespace kivora {

namespace {

// Slot layout: source (8 bytes), type (4), length (4), then the payload.
constexpr size_t kSourceOffset = 0;
constexpr size_t kTypeOffset = 8;
constexpr size_t kLengthOffset = 12;

bool matches(const MessageQueue::ListenerRecord& r, MessageQueue::Source source, int type)
{
    return (r.source == MessageQueue::kAnySource || r.source == source) &&
           (r.type == MessageQueue::kAnyType || r.type == type);
}

} // namespace

MessageQueue::MessageQueue() = default;

MessageQueue::~MessageQueue()
{
    stopAutoDelivery();
}

int MessageQueue::freeSlots(int32_t read, int32_t write) const
{
    if (m_capacityEffective == 0)
        return 0;
    if (read == write)
        return m_capacityEffective;
    int free = read - write - 1;
    if (read < write)
        free += m_capacityRaw;
    return free;
}

bool MessageQueue::setCapacity(int count, int maxMessageSize)
{
    if (count < 0 || maxMessageSize < 0)
        return false;
    // Both locks for the whole change: no post may write into, and no
    // delivery read from, a ring that is being replaced. The read lock is
    // taken first, as a delivery whose listener posts takes them.
    std::lock_guard<std::recursive_mutex> readLock(m_readLock);
    std::lock_guard<std::mutex> writeLock(m_writeLock);
    if (m_readCursor.load(std::memory_order_acquire) != m_writeCursor.load(std::memory_order_acquire))
        return false;
    // Slots are rounded up to 8 bytes so that every payload is 8-byte
    // aligned for the records (with doubles) that listeners read from it.
    const int64_t stride = (int64_t(maxMessageSize) + kSlotHeaderBytes + 7) & ~int64_t(7);
    const int64_t slots = int64_t(count) + 1;
    const int64_t bytes = stride * slots;
    if (stride > INT_MAX || slots > INT_MAX || bytes > INT_MAX)
        return false;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(bytes)]());
    if (!buffer)
        return false;
    m_buffer = std::move(buffer);
    m_bufferBytes = size_t(bytes);
    m_capacityRaw = int(slots);
    m_capacityEffective = count;
    m_slotStride = int(stride);
    m_maxMessageSize = maxMessageSize;
    m_readCursor.store(0, std::memory_order_release);
    m_writeCursor.store(0, std::memory_order_release);
    return true;
}

bool MessageQueue::post(Source source, int type, const void* data, int length)
{
    if (length < 0 || (length > 0 && !data))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_writeLock);
        if (length > m_maxMessageSize)
            return false;
        const int32_t read = m_readCursor.load(std::memory_order_acquire);
        const int32_t write = m_writeCursor.load(std::memory_order_relaxed);
        if (freeSlots(read, write) <= 0)
            return false;
        uint8_t* slot = m_buffer.get() + size_t(write) * size_t(m_slotStride);
        const int32_t type32 = type;
        const int32_t length32 = length;
        std::memcpy(slot + kSourceOffset, &source, sizeof source);
        std::memcpy(slot + kTypeOffset, &type32, sizeof type32);
        std::memcpy(slot + kLengthOffset, &length32, sizeof length32);
        if (length > 0)
            std::memcpy(slot + kSlotHeaderBytes, data, size_t(length));
        m_writeCursor.store((write + 1) % m_capacityRaw, std::memory_order_release);
    }
    // One wake per delivery round: the posts that find a wake pending make
    // no system call. The fence orders the cursor's store before the flag's
    // read, against the delivery loop's clear-then-read (see deliveryLoop).
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_wakePending.exchange(1, std::memory_order_acq_rel) == 0)
        wakeDeliverer();
    return true;
}

bool MessageQueue::addListener(const Listener& delegate, Source source, int type, void* userData)
{
    std::lock_guard<std::recursive_mutex> lock(m_readLock);
    m_listeners.push_back(Entry{ListenerRecord{source, type, delegate, userData}, false});
    return true;
}

bool MessageQueue::removeListener(const Listener& delegate)
{
    return removeListenerWhere(delegate, false, nullptr);
}

bool MessageQueue::removeListener(const Listener& delegate, void* userData)
{
    return removeListenerWhere(delegate, true, userData);
}

bool MessageQueue::removeListenerWhere(const Listener& delegate, bool matchUserData, void* userData)
{
    std::lock_guard<std::recursive_mutex> lock(m_readLock);
    for (size_t i = m_listeners.size(); i-- > 0;) {
        Entry& e = m_listeners[i];
        if (e.removed || e.record.delegate != delegate || (matchUserData && e.record.userData != userData))
            continue;
        if (m_dispatchDepth > 0) {
            // The delivering thread (this one) is walking the list.
            e.removed = true;
            m_hasRemoved = true;
        } else {
            m_listeners.erase(m_listeners.begin() + std::ptrdiff_t(i));
        }
        return true;
    }
    return false;
}

void MessageQueue::compactListeners()
{
    if (!m_hasRemoved)
        return;
    std::erase_if(m_listeners, [](const Entry& e) { return e.removed; });
    m_hasRemoved = false;
}

void MessageQueue::dispatch(const uint8_t* slot)
{
    Source source = 0;
    int32_t type = 0;
    int32_t length = 0;
    std::memcpy(&source, slot + kSourceOffset, sizeof source);
    std::memcpy(&type, slot + kTypeOffset, sizeof type);
    std::memcpy(&length, slot + kLengthOffset, sizeof length);
    const void* payload = length > 0 ? slot + kSlotHeaderBytes : nullptr;
    // Listeners added by a listener during this message wait for the next.
    const size_t count = m_listeners.size();
    for (size_t i = 0; i < count && i < m_listeners.size(); ++i) {
        if (m_listeners[i].removed)
            continue;
        const ListenerRecord record = m_listeners[i].record; // the list may grow during the call
        if (!matches(record, source, type) || !record.delegate.isBound())
            continue;
        try {
            record.delegate(source, payload, record.userData);
        } catch (...) {
            // A throwing listener must not end the delivery of the others.
        }
    }
}

int MessageQueue::deliver(int maxMessages)
{
    std::lock_guard<std::recursive_mutex> lock(m_readLock);
    const int32_t read = m_readCursor.load(std::memory_order_relaxed);
    const int32_t write = m_writeCursor.load(std::memory_order_acquire);
    const int queued = m_capacityEffective - freeSlots(read, write);
    if (queued > 0 && maxMessages > 0 && m_dispatchDepth == 0) {
        ++m_dispatchDepth;
        // Each slot is handed back to the posters as soon as its listeners
        // have returned, so that a long round does not fill the ring.
        for (int32_t i = read; i != write;) {
            dispatch(m_buffer.get() + size_t(i) * size_t(m_slotStride));
            i = (i + 1) % m_capacityRaw;
            m_readCursor.store(i, std::memory_order_release);
        }
        --m_dispatchDepth;
        compactListeners();
    }
    return queued;
}

void MessageQueue::wakeDeliverer()
{
    // The word is set already: a loop that has not gone to sleep yet finds
    // it set and does not sleep, so no wake is lost.
    platform::futexWake(m_wakePending, 1);
}

void MessageQueue::deliveryLoop()
{
    // The pending flag is cleared before the cursors are read: a post that
    // this round misses finds the flag clear, sets it and wakes the loop, so
    // the wait below returns for it. The loop looks at its stop flag at
    // least once a wait period.
    using Clock = std::chrono::steady_clock;
    while (!m_stopRequested.load()) {
        m_wakePending.store(0, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        deliver(0xFFFF);
        const auto deadline = Clock::now() + std::chrono::milliseconds(kDeliveryWaitMs);
        while (m_wakePending.load(std::memory_order_acquire) == 0 && !m_stopRequested.load()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            platform::futexWait(m_wakePending, 0, int(left));
        }
    }
}

void MessageQueue::startAutoDelivery(bool threaded)
{
    std::unique_lock<std::mutex> lock(m_autoLock);
    if (m_autoRunning)
        return;
    m_stopRequested = false;
    m_autoRunning = true;
    m_autoThreaded = threaded;
    if (threaded) {
        try {
            m_autoThread = std::thread([this] { deliveryLoop(); });
            m_loopThread = m_autoThread.get_id();
        } catch (const std::system_error&) {
            m_autoRunning = false;
        }
        return;
    }
    m_loopThread = std::this_thread::get_id();
    lock.unlock();
    deliveryLoop();
    lock.lock();
    m_autoRunning = false;
    m_loopThread = std::thread::id();
    m_autoDone.notify_all();
}

void MessageQueue::stopAutoDelivery()
{
    std::unique_lock<std::mutex> lock(m_autoLock);
    if (!m_autoRunning)
        return;
    m_stopRequested = true;
    m_wakePending.store(1, std::memory_order_release);
    wakeDeliverer();
    if (m_loopThread == std::this_thread::get_id()) {
        // Called by a listener on the delivering thread: the loop ends after
        // this delivery; a later stop from another thread waits for it.
        return;
    }
    if (m_autoThreaded) {
        std::thread thread = std::move(m_autoThread);
        lock.unlock();
        if (thread.joinable())
            thread.join();
        lock.lock();
        m_autoRunning = false;
        m_loopThread = std::thread::id();
        m_autoDone.notify_all();
    } else {
        m_autoDone.wait(lock, [this] { return !m_autoRunning; });
    }
}

int MessageQueue::capacity() const
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    return m_capacityEffective;
}

int MessageQueue::maxMessageSize() const
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    return m_maxMessageSize;
}

int MessageQueue::slotStride() const
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    return m_slotStride;
}

int MessageQueue::queuedMessages() const
{
    // The ring changes only under both locks, so the write lock alone keeps
    // it still; the read cursor is read without the lock of its writer.
    std::lock_guard<std::mutex> lock(m_writeLock);
    return m_capacityEffective - freeSlots(m_readCursor.load(std::memory_order_acquire),
                                           m_writeCursor.load(std::memory_order_acquire));
}

bool MessageQueue::isAutoDelivering() const
{
    std::lock_guard<std::mutex> lock(m_autoLock);
    return m_autoRunning;
}

} // namespace kivora
