// A fixed-size ring of fixed-size message slots that carries messages from
// any number of posting threads to listeners filtered by source and type,
// delivered in post order on one delivering thread (optionally a thread of
// the queue's own, woken by every post).
//
//   kivora::MessageQueue queue;
//   queue.setCapacity(511, 1024);
//   queue.addListener(MessageQueue::Listener::from<&Sink::onMessage>(&sink),
//                     MessageQueue::kAnySource, MessageQueue::kAnyType, nullptr);
//   queue.startAutoDelivery(true);
//   queue.post(source, type, &record, sizeof record);   // from any thread
//   ...
//   queue.stopAutoDelivery();
//
// Posting never allocates and never waits for a listener: a full ring drops
// the new message and post returns false.
#pragma once

#include "delegate/Delegate.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kivora {

class MessageQueue {
public:
    // The identity of the object that posted a message (a pointer value).
    using Source = uintptr_t;
    // Called with the message's source, its payload (null for an empty
    // message; valid only during the call) and the listener's userData.
    using Listener = Delegate<void(Source source, const void* payload, void* userData)>;

    static constexpr Source kAnySource = 0xFFFFFFFFu;
    static constexpr int kAnyType = -1;
    // Bytes of a slot before the payload: source, type, length.
    static constexpr int kSlotHeaderBytes = 16;

    struct ListenerRecord {
        Source source = kAnySource;
        int type = kAnyType;
        Listener delegate;
        void* userData = nullptr;
    };

    MessageQueue();
    // Stops automatic delivery when it still runs, then frees the ring.
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Prepares a ring of `count` messages of at most `maxMessageSize` bytes.
    // False when either is negative, when messages are still queued, or when
    // the ring cannot be had; the old ring is then kept.
    bool setCapacity(int count, int maxMessageSize);

    // Copies one message into the ring. False when length is negative or
    // above the largest payload, when data is null for a non-empty message,
    // or when the ring is full (the message is dropped).
    bool post(Source source, int type, const void* data, int length);

    // Appends a listener; it receives messages whose source equals `source`
    // (kAnySource: every source) and whose type equals `type` (kAnyType:
    // every type). Always true.
    bool addListener(const Listener& delegate, Source source, int type, void* userData);
    // Removes the most recently added listener with this delegate (the same
    // function bound to the same object); false when none matches.
    bool removeListener(const Listener& delegate);
    // The same, but the listener's userData must also be `userData`.
    bool removeListener(const Listener& delegate, void* userData);

    // When maxMessages is above 0, delivers every message queued when the
    // call began to the matching listeners, in post order (messages posted
    // meanwhile wait for the next delivery). Returns the number of messages
    // that were queued when it began, also when maxMessages is 0 or less.
    // A listener that calls deliver on the queue that is calling it delivers
    // nothing.
    int deliver(int maxMessages);

    // Starts the delivery loop: on a new thread when threaded, else on the
    // calling thread until stopAutoDelivery is called from another thread.
    // Does nothing while a loop is running.
    void startAutoDelivery(bool threaded);
    // Ends the delivery loop and waits for it (for the thread, when it runs
    // on one). Called by a listener, it only asks the loop to end.
    void stopAutoDelivery();

    int capacity() const;
    int maxMessageSize() const;
    int slotStride() const;
    int queuedMessages() const;
    bool isAutoDelivering() const;

    // Milliseconds the delivery loop waits for a post before it looks at its
    // stop flag again.
    static constexpr int kDeliveryWaitMs = 1000;

private:
    int freeSlots(int32_t read, int32_t write) const;
    void dispatch(const uint8_t* slot);
    void deliveryLoop();
    void wakeDeliverer();
    void compactListeners();
    bool removeListenerWhere(const Listener& delegate, bool matchUserData, void* userData);

    // Ring geometry and buffer: changed only under both locks.
    int m_capacityEffective = 0;
    int m_capacityRaw = 0;
    int m_slotStride = kSlotHeaderBytes + 8;
    int m_maxMessageSize = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_bufferBytes = 0;

    // Each cursor has one writer (the deliverer, the poster under
    // m_writeLock) and is read by the other side without its lock.
    std::atomic<int32_t> m_readCursor{0};
    std::atomic<int32_t> m_writeCursor{0};

    mutable std::mutex m_writeLock;
    // Held for a whole delivery and for every change of the listener list.
    // Recursive, so that a listener may add or remove listeners of the
    // queue that is calling it.
    mutable std::recursive_mutex m_readLock;
    // Set (1) by the post that wakes the delivery loop and by a stop,
    // cleared (0) by the loop before each round: later posts of the round
    // wake nobody. The loop sleeps on this word (a futex) while it is clear.
    std::atomic<uint32_t> m_wakePending{0};

    // Listener list (under m_readLock). While a delivery walks it, removed
    // records are only marked, and erased when the walk ends.
    struct Entry {
        ListenerRecord record;
        bool removed = false;
    };
    std::vector<Entry> m_listeners;
    int m_dispatchDepth = 0;
    bool m_hasRemoved = false;

    // Automatic delivery.
    mutable std::mutex m_autoLock;
    std::condition_variable m_autoDone;
    bool m_autoRunning = false;
    bool m_autoThreaded = false;
    std::thread m_autoThread;
    std::thread::id m_loopThread; // the thread that runs the loop
    std::atomic<bool> m_stopRequested{false};
};

} // namespace kivora
