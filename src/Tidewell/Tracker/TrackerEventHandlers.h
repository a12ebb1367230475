// The application's tracker event handlers: one record per registration
// (target handle, one event type, callback, source, userData), each
// registered with the dispatcher as a handler whose userData is the
// record. The dispatcher's delivery thread calls the application's
// callback under the set's lock, only for records still in the set.
//
// The entry point's context owns one of these; its add and remove event
// handler opcodes resolve the target handle and call add and remove.
#pragma once

#include "Tidewell/Tracker/KVTracker.h"

#include <mutex>
#include <set>
#include <vector>

namespace kivora {

class ITrackerEventDispatcher;
class TrackerTarget;

// One registration (40 bytes).
struct KVTWEventHandler {
    KVTWObject* targetHandle; // the handle the application registered with
    int eventType;            // a single type, never KV_TRACKER_EVENT_ALL
    KVTrackerEventHandlerFunc callback;
    const void* source; // the target source or capability the events come from
    void* userData;
};
static_assert(sizeof(KVTWEventHandler) == 40, "event handler record layout");

class TrackerEventHandlers {
public:
    static constexpr int kOk = 0;
    static constexpr int kInvalidParameter = 4;
    static constexpr int kInvalidHandle = 6;

    TrackerEventHandlers();
    // Frees the records still registered, without unregistering them: the
    // dispatcher must be gone already (or call clear(dispatcher) first).
    ~TrackerEventHandlers();
    TrackerEventHandlers(const TrackerEventHandlers&) = delete;
    TrackerEventHandlers& operator=(const TrackerEventHandlers&) = delete;

    // Registers callback for each type of eventType (the eight event types
    // for KV_TRACKER_EVENT_ALL) that the target has a source for. kOk when
    // at least one type was registered; kInvalidParameter for a null
    // callback or dispatcher or when nothing was registered;
    // kInvalidHandle for a null target. The same callback added twice is
    // called twice per event.
    int add(KVTWObject* targetHandle, TrackerTarget* target, ITrackerEventDispatcher* dispatcher,
            int eventType, KVTrackerEventHandlerFunc callback, void* userData);
    // Removes the registrations of that handle and callback: every type for
    // KV_TRACKER_EVENT_ALL, else the first (lowest record address) of that
    // type. kOk when something was removed, else kInvalidParameter. Once it
    // returns, the callback is not called again for what it removed.
    int remove(KVTWObject* targetHandle, ITrackerEventDispatcher* dispatcher, int eventType,
               KVTrackerEventHandlerFunc callback);
    // Unregisters (when dispatcher is non-null) and frees every record.
    void clear(ITrackerEventDispatcher* dispatcher);

    size_t size() const;

    // The types a registration of eventType stands for.
    static std::vector<int> typesOf(int eventType);
    // The object of the target that posts events of this type: the target
    // source (0x101-0x200), its button (0x201-0x300), tap (0x301-0x400) or
    // slider (0x401-0x500) capability of index 0; null when none.
    static const void* sourceOf(const TrackerTarget& target, int eventType);

private:
    struct Registration {
        KVTWEventHandler record;
        TrackerEventHandlers* owner;
    };
    // The dispatcher's callback for every registration.
    static void onEvent(const void* source, const void* payload, void* userData);

    // Recursive, so that a callback may add or remove handlers.
    mutable std::recursive_mutex m_lock;
    std::set<Registration*> m_records;
};

} // namespace kivora
