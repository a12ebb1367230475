// The server's event sink as the tracking module tests see it: every
// tracking event the module posted, with its sub-code, record id and
// payload. Shared by the tests of both tracking modules.
#pragma once

#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalEvents.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace kvtest {

// One event the module posted.
struct Posted {
    int code = 0;
    uint32_t id = 0;
    std::vector<uint8_t> payload;

    template <typename Record> Record as() const
    {
        Record r;
        std::memcpy(&r, payload.data(), sizeof r);
        return r;
    }
};

class TestSink : public mvr::VexalEventHandler {
public:
    void onEvent(const mvr::VexalEvent& event) override
    {
        const auto* e = dynamic_cast<const mvr::GlimraOfMarlixesEvent*>(&event);
        if (!e)
            return;
        Posted p;
        p.code = e->getCode();
        p.id = e->getRecord().messageId;
        if (p.code == mvr::GLIMRA_EVENT_TRACKING_DATA)
            p.payload.assign(e->getRecord().payload, e->getRecord().payload + mvr::kIpcMaxPayloadSize);
        std::lock_guard<std::mutex> l(m_mutex);
        m_events.push_back(std::move(p));
    }
    // Drains the queue and returns everything received so far.
    std::vector<Posted> events()
    {
        processEvents();
        std::lock_guard<std::mutex> l(m_mutex);
        return m_events;
    }
    int count(int code, int id = -1)
    {
        int n = 0;
        for (const Posted& p : events())
            if (p.code == code && (id < 0 || int(p.id) == id))
                ++n;
        return n;
    }
    void clear()
    {
        processEvents();
        std::lock_guard<std::mutex> l(m_mutex);
        m_events.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<Posted> m_events;
};

} // namespace kvtest
