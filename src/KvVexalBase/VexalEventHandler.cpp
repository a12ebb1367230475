#include "KvVexalBase/VexalEventHandler.h"

#include "KvVexalBase/VexalEvents.h"

namespace mvr {

VexalEventHandler::~VexalEventHandler()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.clear();
}

void VexalEventHandler::postEvent(const VexalEvent& event)
{
    std::unique_ptr<VexalEvent> copy = event.clone();
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.push_back(std::move(copy));
    }
    m_pending.set();
}

void VexalEventHandler::postEvents(const std::vector<GlimraOfMarlixesEvent>& events)
{
    std::vector<std::unique_ptr<VexalEvent>> copies;
    copies.reserve(events.size());
    for (const GlimraOfMarlixesEvent& event : events)
        copies.push_back(event.clone());
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        for (auto& copy : copies)
            m_queue.push_back(std::move(copy));
    }
    m_pending.set();
}

void VexalEventHandler::processEvents()
{
    std::vector<std::unique_ptr<VexalEvent>> batch;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        batch.swap(m_queue);
    }
    for (auto& event : batch) {
        onEvent(*event);
        event.reset();
    }
}

}  // namespace mvr
