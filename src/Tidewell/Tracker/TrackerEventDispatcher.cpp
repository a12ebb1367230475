/*
 * Puts the plug-ins' event interface on top of a message queue. A source pointer is cast to the
 * queue's source type when it goes in and back to a pointer just before the handler is called.
 * Every handler shares one calling function and is itself the bound object, so the queue needs to
 * know nothing about handler signatures.
 */
#include "Tidewell/Tracker/TrackerEventDispatcher.h"

#include <cstring>

namespace kivora {

namespace {

// The one calling function of every function delegate: the bound object is
// the function itself.
void callFunction(void* function, MessageQueue::Source source, const void* payload, void* userData)
{
    const auto fn = reinterpret_cast<ITrackerEventDispatcher::EventFunction>(function);
    fn(reinterpret_cast<const void*>(source), payload, userData);
}

} // namespace

TrackerEventDispatcher::TrackerEventDispatcher()
{
    // The capacity is set before the delivery thread starts, so the thread never runs on a queue
    // without its limits.
    m_queue.setCapacity(kQueueCapacity, kMaxEventBytes);
    m_queue.startAutoDelivery(true);
}

TrackerEventDispatcher::~TrackerEventDispatcher()
{
    m_queue.stopAutoDelivery();
}

const void* TrackerEventDispatcher::anySource()
{
    return reinterpret_cast<const void*>(MessageQueue::kAnySource);
}

MessageQueue::Listener TrackerEventDispatcher::delegateOf(EventFunction fn)
{
    // The same fn gives the same pair each time, so removal rebuilds the delegate instead of
    // looking up a stored one.
    return MessageQueue::Listener(reinterpret_cast<void*>(fn), &callFunction);
}

void TrackerEventDispatcher::addEventHandler(EventFunction fn, const void* source, int eventType,
                                             void* userData)
{
    if (!fn)
        return;
    m_queue.addListener(delegateOf(fn), reinterpret_cast<MessageQueue::Source>(source), eventType, userData);
}

void TrackerEventDispatcher::removeEventHandler(EventFunction fn, void* userData)
{
    m_queue.removeListener(delegateOf(fn), userData);
}

void TrackerEventDispatcher::removeLatestEventHandler(EventFunction fn)
{
    m_queue.removeListener(delegateOf(fn));
}

int TrackerEventDispatcher::postEvent(const void* source, int eventType, const void* data, int length)
{
    // Handlers read a whole event record from every payload; a shorter
    // event is posted as a record whose missing bytes are zero.
    if (length >= 0 && length < int(sizeof(KVTrackerEventData)) && (data || length == 0)) {
        KVTrackerEventData record{};
        // Length 0 may come with null data, which memcpy must not be given; the event then goes
        // out as an all-zero record.
        if (length > 0)
            std::memcpy(&record, data, size_t(length));
        return m_queue.post(reinterpret_cast<MessageQueue::Source>(source), eventType, &record,
                            int(sizeof record))
                   ? 1
                   : 0;
    }
    // Full-size and longer events go unpadded. A negative length, or null data with a positive
    // length, also lands here and is left to the queue to judge.
    return m_queue.post(reinterpret_cast<MessageQueue::Source>(source), eventType, data, length) ? 1 : 0;
}

} // namespace kivora
