/*
 * Answers stereo left/right detection requests over a system client connection of its own. The
 * constructor either ends with a connected client or leaves the handle null, and the null handle
 * turns the public calls into plain failures. Requests reach the listener on client threads and go
 * on to runDetection through the shared state, whose mutex, closed flag and running count let the
 * destructor wait for work in progress before the client is destroyed.
 */
#include "SystemClientTest/SampleLeftRightDetect.h"

#include <memory>
#include <vector>

namespace kivora::testers {

namespace {

// Listeners taken off a client; a call already on its way may still reach
// them, so they stay until the process ends.
void retire(SampleLeftRightDetect::AutoDetectionListener* listener)
{
    // Static, so the list outlives each sample; the mutex covers samples that retire listeners
    // from different threads.
    static std::mutex mutex;
    static std::vector<std::unique_ptr<SampleLeftRightDetect::AutoDetectionListener>> retired;
    std::lock_guard lock(mutex);
    retired.emplace_back(listener);
}

bool localHardwarePresent()
{
    bool present = false;
    bool incomplete = false;
    return scIsLocalHardwarePresent(&present, &incomplete) == SCTW_OK && present;
}

} // namespace

SampleLeftRightDetect::SampleLeftRightDetect(kivora::Clock& clock, Timing timing, HardwareCheck hardware)
    : m_clock(clock), m_timing(timing), m_shared(std::make_shared<Shared>())
{
    m_shared->sample = this;
    // A check passed by the caller replaces the system client's own answer; without hardware no
    // client is created at all.
    if (!(hardware ? hardware() : localHardwarePresent()))
        return;
    m_client = scCreateSystemClient(kClientName);
    if (!scIsValidHandle(m_client)) {
        m_client = nullptr;
        return;
    }
    bool connected = false;
    // Connects only when the new client is not connected yet, then asks again, because the second
    // answer decides whether the client is kept.
    if (scIsConnected(m_client, &connected) != SCTW_OK || !connected) {
        scConnect(m_client, "");
        connected = false;
        if (scIsConnected(m_client, &connected) != SCTW_OK)
            connected = false;
    }
    if (!connected) {
        scDestroySystemClient(m_client);
        m_client = nullptr;
        return;
    }
    // The client is kept whether or not the server gets ready.
    for (int poll = 0; poll < m_timing.readyPolls; ++poll) {
        bool ready = false;
        if (scIsServerReady(m_client, kAllReadyFlags, &ready) == SCTW_OK && ready)
            break;
        // With the default timing this waits at most 100 polls of 100 ms, about ten seconds, on
        // the constructing thread.
        m_clock.sleepMs(m_timing.readyPollMs);
    }
}

SampleLeftRightDetect::~SampleLeftRightDetect()
{
    if (m_listener) {
        if (m_client)
            scRemoveLeftRightAutoDetectionListener(m_client, m_listener);
        retire(m_listener);
        m_listener = nullptr;
    }
    // A detection running on a client thread ends before the client goes.
    {
        std::unique_lock lock(m_shared->mutex);
        // Set under the mutex before waiting, so no new detection can start while the running ones
        // drain.
        m_shared->closed = true;
        m_shared->idle.wait(lock, [this] { return m_shared->running == 0; });
        m_shared->sample = nullptr;
    }
    if (m_client)
        scDestroySystemClient(m_client);
    m_client = nullptr;
}

bool SampleLeftRightDetect::setAutoDetectionListener(void* listenerData)
{
    if (!listenerData || !m_client)
        return false;
    if (m_listener) {
        scRemoveLeftRightAutoDetectionListener(m_client, m_listener);
        retire(m_listener);
        m_listener = nullptr;
    }
    // The listener gets its own reference to the shared state, which therefore outlives the sample
    // for late calls.
    m_listener = new AutoDetectionListener(listenerData, m_shared);
    scAddLeftRightAutoDetectionListener(m_client, m_listener);
    return true;
}

bool SampleLeftRightDetect::runDetection(void* listenerData)
{
    if (!listenerData || !m_client)
        return false;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->closed)
            return false;
        // A request from the listener is counted twice, once there and once here, so the count
        // returns to zero only when both have finished.
        ++m_shared->running;
    }
    const bool found = detect();
    {
        std::lock_guard lock(m_shared->mutex);
        --m_shared->running;
    }
    m_shared->idle.notify_all();
    return found;
}

bool SampleLeftRightDetect::detect()
{
    bool sent = false;
    scBeginLeftRightDetection(m_client, &sent);
    m_clock.sleepMs(m_timing.detectionMs);
    // Stays false unless the end call reports a find; side and duration are fetched but not passed
    // on.
    bool found = false;
    uint32_t side = 0;
    double seconds = 0.0;
    scEndLeftRightDetection(m_client, &found, &side, &seconds);
    return found;
}

void SampleLeftRightDetect::AutoDetectionListener::onRequestAutoDetection()
{
    SampleLeftRightDetect* sample = nullptr;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->closed || !m_shared->sample)
            return;
        sample = m_shared->sample;
        // Held so the sample cannot close between here and runDetection.
        ++m_shared->running;
    }
    sample->runDetection(m_listenerData);
    {
        std::lock_guard lock(m_shared->mutex);
        --m_shared->running;
    }
    // Goes through the listener's own reference, since the sample may be gone once the count has
    // dropped.
    m_shared->idle.notify_all();
}

} // namespace kivora::testers
