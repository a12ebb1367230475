// A scripted system client for the left/right detector: the shared session,
// the listener list and the tracking board's detector are set by the test,
// and every call is counted.
#pragma once

#include "KvClientBase/SystemClientListeners.h"
#include "Tidewell/Detection/LeftRightSystemClient.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tidewelltest {

class FakeLeftRightSystemClient : public kivora::ILeftRightSystemClient {
public:
    static void* session() { return reinterpret_cast<void*>(uintptr_t(0x1e57)); }

    void* sessionToGive = session();
    int beginStatus = 0;
    bool beginStarts = true;
    // The state call that first reports the order found (1-based); 0: never.
    int foundOnStateCall = 0;
    int stateStatus = 0;

    int acquires = 0, releases = 0, adds = 0, removes = 0;
    int begins = 0, states = 0, ends = 0;
    bool wrongSession = false; // a call came with another session than the one given

    void* acquireSession() override
    {
        ++acquires;
        return sessionToGive;
    }
    void releaseSession(void* s) override
    {
        ++releases;
        check(s);
    }
    int addLeftRightAutoDetectionListener(void* s, kivora::system::LeftRightAutoDetectionListener* l) override
    {
        ++adds;
        check(s);
        std::lock_guard<std::mutex> lock(m_lock);
        listeners.push_back(l);
        return 0;
    }
    int removeLeftRightAutoDetectionListener(void* s,
                                             kivora::system::LeftRightAutoDetectionListener* l) override
    {
        ++removes;
        check(s);
        std::lock_guard<std::mutex> lock(m_lock);
        listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
        return 0;
    }
    int beginLeftRightDetection(void* s, bool* started) override
    {
        ++begins;
        check(s);
        *started = beginStatus == 0 && beginStarts;
        return beginStatus;
    }
    int getLeftRightDetectionState(void* s, bool* found, uint32_t* side, double* seconds) override
    {
        ++states;
        check(s);
        *found = foundOnStateCall > 0 && states >= foundOnStateCall;
        *side = *found ? 1u : ~0u;
        *seconds = *found ? 2.5 : -1.0;
        return stateStatus;
    }
    int endLeftRightDetection(void* s, bool* found, uint32_t* side, double* seconds) override
    {
        ++ends;
        check(s);
        *found = false;
        *side = ~0u;
        *seconds = -1.0;
        return 0;
    }

    // Back to the first script, no calls counted.
    void reset()
    {
        sessionToGive = session();
        beginStatus = 0;
        beginStarts = true;
        foundOnStateCall = 0;
        stateStatus = 0;
        acquires = releases = adds = removes = begins = states = ends = 0;
        wrongSession = false;
        std::lock_guard<std::mutex> lock(m_lock);
        listeners.clear();
    }

    // The listeners registered now.
    std::vector<kivora::system::LeftRightAutoDetectionListener*> registered()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return listeners;
    }

private:
    void check(void* s)
    {
        if (s != sessionToGive)
            wrongSession = true;
    }
    std::mutex m_lock;
    std::vector<kivora::system::LeftRightAutoDetectionListener*> listeners;
};

} // namespace tidewelltest
