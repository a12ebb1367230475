#include "KvVexalBase/VexalEventHandler.h"

#include "KvVexalBase/VexalEvents.h"

namespace mvr {

VexalEventHandler::~VexalEventHandler()
{
    std::lock_guard<std::timed_mutex> lock(m_queueMutex);
    m_queue.clear();
}

void VexalEventHandler::postEvent(const VexalEvent& event)
{
    queueEvent(event.clone());
}

void VexalEventHandler::queueEvent(std::unique_ptr<VexalEvent> event)
{
    bool wasEmpty;
    {
        std::lock_guard<std::timed_mutex> lock(m_queueMutex);
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(event));
    }
    // A queue that held events already has its signal pending (the owner
    // takes the whole queue after each wake), so only the first event of a
    // batch signals: one wake-up and one system call per batch, not per event.
    if (wasEmpty)
        m_pending.set();
}

void VexalEventHandler::postEvents(const std::vector<GlimraOfMarlixesEvent>& events)
{
    std::vector<std::unique_ptr<VexalEvent>> copies;
    copies.reserve(events.size());
    for (const GlimraOfMarlixesEvent& event : events)
        copies.push_back(event.clone());
    bool wasEmpty;
    {
        std::lock_guard<std::timed_mutex> lock(m_queueMutex);
        wasEmpty = m_queue.empty();
        for (auto& copy : copies)
            m_queue.push_back(std::move(copy));
    }
    if (wasEmpty)
        m_pending.set();
}

int VexalEventHandler::removeFirstQueued(const std::function<bool(const VexalEvent&)>& match, int waitStepMs,
                                         const std::function<void()>& onWait)
{
    while (!m_queueMutex.try_lock_for(std::chrono::milliseconds(waitStepMs))) {
        if (onWait)
            onWait();
    }
    std::unique_ptr<VexalEvent> removed;
    int index = -1;
    for (size_t i = 0; i < m_queue.size(); ++i) {
        if (match(*m_queue[i])) {
            removed = std::move(m_queue[i]);
            m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(i));
            index = static_cast<int>(i);
            break;
        }
    }
    m_queueMutex.unlock();
    return index;
}

void VexalEventHandler::processEvents()
{
    // The queue and the spare trade places, so neither the posting thread's
    // push nor this batch allocates once both have grown to the usual size.
    std::vector<std::unique_ptr<VexalEvent>> batch;
    {
        std::lock_guard<std::timed_mutex> lock(m_queueMutex);
        batch.swap(m_spare);
        batch.swap(m_queue);
    }
    for (auto& event : batch) {
        onEvent(*event);
        event.reset();
    }
    batch.clear();
    std::lock_guard<std::timed_mutex> lock(m_queueMutex);
    if (batch.capacity() > m_spare.capacity())
        m_spare.swap(batch);
}

} // namespace mvr
