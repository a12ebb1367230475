// Base of every owner of an event queue. Any thread posts; the queue keeps a
// heap clone of each event and signals the pending-events event, on which the
// owner's thread waits; that thread drains the whole queue in posting order.
#pragma once

#include "Internal/Common/KernelGuards.h"
#include "KvVexalBase/VexalEvent.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mvr {

class GlimraOfMarlixesEvent;

class VexalEventHandler {
public:
    VexalEventHandler() = default;
    // Frees every event still queued without handing it to onEvent.
    virtual ~VexalEventHandler();
    VexalEventHandler(const VexalEventHandler&) = delete;
    VexalEventHandler& operator=(const VexalEventHandler&) = delete;

    // Receives one event on the owner's thread; dispatch on its class.
    virtual void onEvent(const VexalEvent& event) = 0;
    // Queues a clone of the event; the caller keeps its own.
    virtual void postEvent(const VexalEvent& event);
    // Queues the event itself, without a clone, where the owner takes posts
    // as they are; an owner that looks at its posts (an override of the
    // other form) gets them there.
    virtual void postEvent(std::unique_ptr<VexalEvent> event) { postEvent(static_cast<const VexalEvent&>(*event)); }
    // Takes the whole queue at once and hands each event to onEvent in order,
    // freeing it right after. Events posted meanwhile wait for the next call.
    virtual void processEvents();

    // Queues clones of all events under one hold of the lock, signalling once.
    void postEvents(const std::vector<GlimraOfMarlixesEvent>& events);

    // Auto-reset; the owning thread returns its wait item from threadSetup.
    kivora::Event& getEventSignal() { return m_pending; }

protected:
    // The queueing of both posts: one signal for the first event of a batch.
    void queueEvent(std::unique_ptr<VexalEvent> event);
    // Removes and frees the first queued event that `match` accepts; returns
    // its index in the queue, or -1. Waits for the queue lock waitStepMs at a
    // time, calling onWait after each step that timed out.
    int removeFirstQueued(const std::function<bool(const VexalEvent&)>& match, int waitStepMs,
                          const std::function<void()>& onWait);

private:
    std::timed_mutex m_queueMutex;
    std::vector<std::unique_ptr<VexalEvent>> m_queue;
    std::vector<std::unique_ptr<VexalEvent>> m_spare; // empty; its storage becomes the next queue
    kivora::Event m_pending{false};
};

} // namespace mvr
