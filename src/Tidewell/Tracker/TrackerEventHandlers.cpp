#include "Tidewell/Tracker/TrackerEventHandlers.h"

#include "Tidewell/Tracker/TrackerInterfaces.h"
#include "Tidewell/Tracker/TrackerTarget.h"

namespace kivora {

TrackerEventHandlers::TrackerEventHandlers() = default;

TrackerEventHandlers::~TrackerEventHandlers()
{
    clear(nullptr);
}

std::vector<int> TrackerEventHandlers::typesOf(int eventType)
{
    if (eventType != KV_TRACKER_EVENT_ALL)
        return {eventType};
    return {KV_TRACKER_EVENT_MOVE,       KV_TRACKER_EVENT_BUTTON_PRESS, KV_TRACKER_EVENT_BUTTON_RELEASE,
            KV_TRACKER_EVENT_TAP_PRESS,  KV_TRACKER_EVENT_TAP_RELEASE,  KV_TRACKER_EVENT_TAP_HOLD,
            KV_TRACKER_EVENT_TAP_SINGLE, KV_TRACKER_EVENT_TAP_DOUBLE};
}

const void* TrackerEventHandlers::sourceOf(const TrackerTarget& target, int eventType)
{
    if (eventType >= 0x101 && eventType <= 0x200)
        return target.getSource();
    if (eventType >= 0x201 && eventType <= 0x300)
        return target.getCapability(KV_CAPABILITY_TYPE_BUTTON, 0);
    if (eventType >= 0x301 && eventType <= 0x400)
        return target.getCapability(KV_CAPABILITY_TYPE_TAP, 0);
    if (eventType >= 0x401 && eventType <= 0x500)
        return target.getCapability(KV_CAPABILITY_TYPE_SLIDER, 0);
    return nullptr;
}

int TrackerEventHandlers::add(KVTWObject* targetHandle, TrackerTarget* target,
                              ITrackerEventDispatcher* dispatcher, int eventType,
                              KVTrackerEventHandlerFunc callback, void* userData)
{
    if (!callback || !dispatcher)
        return kInvalidParameter;
    if (!target)
        return kInvalidHandle;
    bool registered = false;
    for (int type : typesOf(eventType)) {
        const void* source = sourceOf(*target, type);
        if (!source)
            continue;
        auto* registration = new Registration{{targetHandle, type, callback, source, userData}, this};
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            m_records.insert(registration);
        }
        // Outside the set's lock: the dispatcher takes its queue's lock,
        // which the delivery thread holds while it waits for the set's.
        dispatcher->addEventHandler(&TrackerEventHandlers::onEvent, source, type, registration);
        registered = true;
    }
    return registered ? kOk : kInvalidParameter;
}

int TrackerEventHandlers::remove(KVTWObject* targetHandle, ITrackerEventDispatcher* dispatcher, int eventType,
                                 KVTrackerEventHandlerFunc callback)
{
    if (!callback)
        return kInvalidParameter;
    // Take the matches out of the set under its lock, so that no callback
    // starts for them from here on; unregister and free them after the
    // lock is released (unregistering waits for a delivery in progress,
    // whose callback may be waiting for this lock).
    std::vector<Registration*> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (auto it = m_records.begin(); it != m_records.end();) {
            const KVTWEventHandler& r = (*it)->record;
            if (r.targetHandle == targetHandle && r.callback == callback &&
                (eventType == KV_TRACKER_EVENT_ALL || r.eventType == eventType)) {
                removed.push_back(*it);
                it = m_records.erase(it);
                if (eventType != KV_TRACKER_EVENT_ALL)
                    break;
            } else {
                ++it;
            }
        }
    }
    for (Registration* registration : removed) {
        if (dispatcher)
            dispatcher->removeEventHandler(&TrackerEventHandlers::onEvent, registration);
        delete registration;
    }
    return removed.empty() ? kInvalidParameter : kOk;
}

void TrackerEventHandlers::clear(ITrackerEventDispatcher* dispatcher)
{
    std::set<Registration*> records;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        records.swap(m_records);
    }
    for (Registration* registration : records) {
        if (dispatcher)
            dispatcher->removeEventHandler(&TrackerEventHandlers::onEvent, registration);
        delete registration;
    }
}

size_t TrackerEventHandlers::size() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_records.size();
}

void TrackerEventHandlers::onEvent(const void* /*source*/, const void* payload, void* userData)
{
    // A registration is freed only after it has been unregistered, which
    // waits for a delivery in progress; so it is still here, though it may
    // have left the set.
    auto* registration = static_cast<Registration*>(userData);
    TrackerEventHandlers* owner = registration->owner;
    std::lock_guard<std::recursive_mutex> lock(owner->m_lock);
    if (!owner->m_records.count(registration) || !payload)
        return;
    // A copy: the callback may remove (and so free) its own registration.
    const KVTWEventHandler record = registration->record;
    record.callback(record.targetHandle, static_cast<const KVTrackerEventData*>(payload), record.userData);
}

} // namespace kivora
