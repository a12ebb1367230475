// Base of every event posted between threads: an immutable, cloneable object
// stamped with a time on the performance clock (seconds).
#pragma once

#include <memory>

namespace mvr {

class VexalEvent {
public:
    explicit VexalEvent(double time) : m_time(time) {}
    VexalEvent(const VexalEvent& other) = default;
    VexalEvent& operator=(const VexalEvent&) = delete;
    virtual ~VexalEvent() = default;

    // A heap copy of the most derived object; the queue owns it.
    virtual std::unique_ptr<VexalEvent> clone() const = 0;

    double getTime() const { return m_time; }

private:
    double m_time;
};

} // namespace mvr

// Declares the clone of an event class through its copy constructor.
#define MVR_VEXAL_EVENT_CLONE(Class)                                                                         \
    std::unique_ptr<::mvr::VexalEvent> clone() const override                                                \
    {                                                                                                        \
        return std::make_unique<Class>(*this);                                                               \
    }
