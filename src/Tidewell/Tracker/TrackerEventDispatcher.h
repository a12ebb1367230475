// The core's event dispatcher: plug-ins post their targets' events into
// one message queue (511 messages of at most 1024 bytes), whose delivery
// thread, running from construction to destruction, calls the handlers
// registered for the event's source and type.
#pragma once

#include "Internal/Message/MessageQueue.h"
#include "Tidewell/Tracker/TrackerInterfaces.h"

namespace kivora {

class TrackerEventDispatcher : public ITrackerEventDispatcher {
public:
    static constexpr int kQueueCapacity = 511;
    static constexpr int kMaxEventBytes = 1024;

    // Sets up the queue and starts its delivery thread.
    TrackerEventDispatcher();
    // Stops the delivery thread (waiting for a delivery in progress).
    ~TrackerEventDispatcher() override;

    // Registrations are told apart by function and userData: removing one
    // function's registration never removes another function's.
    void addEventHandler(EventFunction fn, const void* source, int eventType, void* userData) override;
    void removeEventHandler(EventFunction fn, void* userData) override;
    void removeLatestEventHandler(EventFunction fn) override;
    // An event shorter than a KVTrackerEventData is queued as a whole
    // record padded with zero bytes, so handlers never read past it.
    int postEvent(const void* source, int eventType, const void* data, int length) override;

    // The source value that matches every source.
    static const void* anySource();
    // Events queued and not yet delivered.
    int queuedEvents() const { return m_queue.queuedMessages(); }

private:
    static MessageQueue::Listener delegateOf(EventFunction fn);
    MessageQueue m_queue;
};

} // namespace kivora
