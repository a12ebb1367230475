/*
 * Runs left/right detection for one detector: it holds a session, a registered listener and a
 * pattern window from construction to destruction. The listener only sets a flag in a shared
 * request block; checkPendingRequest takes that flag on its caller's thread and runs detect, which
 * alternates between showing the pattern and asking the client for the result. Listeners that were
 * registered are retired rather than destroyed with their detector.
 */
#include "Tidewell/Detection/StereoLeftRightDetect.h"

#include "KvClientBase/SystemClientListeners.h"
#include "Tidewell/Detection/DetectionPlugins.h"
#include "Tidewell/Detection/LeftRightSystemClient.h"
#include "Tidewell/Detection/StereoPatternWindow.h"
#include "Tidewell/Displays/DisplayManager.h"
#include "Tidewell/Displays/DisplaySystemClient.h"

#include <vector>

namespace kivora {

class StereoLeftRightDetect::AutoDetectionListener : public system::LeftRightAutoDetectionListener {
public:
    explicit AutoDetectionListener(std::shared_ptr<Requests> requests) : m_requests(std::move(requests)) {}

    void onRequestAutoDetection() override
    {
        // Only a flag is set, so several requests between two checks lead to one detection. Once
        // detached, requests are dropped.
        std::lock_guard<std::mutex> lock(m_requests->lock);
        if (!m_requests->detached)
            m_requests->pending = true;
    }
    void onAutoDetectionResult(bool, uint32_t, double) override {}

private:
    // Shared ownership keeps the lock and flags valid for a call that arrives after the detector
    // is gone.
    std::shared_ptr<Requests> m_requests;
};

namespace {

// Listeners that were registered with the system client. Its calls run on
// threads of their own that may outlast the unregistration, so such a
// listener is kept (detached from its detector) until the library goes.
struct RetiredListeners {
    std::mutex lock;
    std::vector<std::unique_ptr<system::LeftRightAutoDetectionListener>> listeners;
};

RetiredListeners& retiredListeners()
{
    static RetiredListeners retired;
    return retired;
}

} // namespace

StereoLeftRightDetect::StereoLeftRightDetect(int graphicsApi, void* device, ILeftRightSystemClient* client,
                                             std::function<DisplayManager*()> displays)
    : m_graphicsApi(graphicsApi), m_device(device), m_client(client), m_displays(std::move(displays)),
      m_requests(std::make_shared<Requests>())
{
    // Without a client the session stays null, so the session checks further on also guard the
    // uses of m_client.
    if (m_client)
        m_session = m_client->acquireSession();
    m_listener = std::make_unique<AutoDetectionListener>(m_requests);
    m_window = DetectionPlugins::acquire(m_graphicsApi, &m_usesPlugins);
    // Registered last, because a request may arrive as soon as the client knows the listener.
    if (isValidSession(m_session))
        m_client->addLeftRightAutoDetectionListener(m_session, m_listener.get());
}

StereoLeftRightDetect::~StereoLeftRightDetect()
{
    const bool registered = isValidSession(m_session);
    if (registered) {
        // Unregistering needs the session, so it comes before the session is released.
        m_client->removeLeftRightAutoDetectionListener(m_session, m_listener.get());
        m_client->releaseSession(m_session);
    }
    // Tests the counted use rather than the window, since a use is held even when no window could
    // be made.
    if (m_usesPlugins)
        DetectionPlugins::release(m_window);
    m_window = nullptr;
    {
        // A call already inside the listener finishes first; later ones see `detached` and leave
        // the flag alone.
        std::lock_guard<std::mutex> lock(m_requests->lock);
        m_requests->detached = true;
        m_requests->pending = false;
    }
    if (registered) {
        RetiredListeners& retired = retiredListeners();
        std::lock_guard<std::mutex> lock(retired.lock);
        // A listener that was never registered is not moved here and is destroyed with the
        // detector.
        retired.listeners.push_back(std::move(m_listener));
    }
}

bool StereoLeftRightDetect::isRequestPending() const
{
    std::lock_guard<std::mutex> lock(m_requests->lock);
    return m_requests->pending;
}

void StereoLeftRightDetect::checkPendingRequest()
{
    bool pending = false;
    {
        // The flag is read and cleared in one locked step, and the lock is released before detect
        // runs. A request that arrives during a detection is therefore kept for the next check,
        // and the listener's thread does not wait for the pattern.
        std::lock_guard<std::mutex> lock(m_requests->lock);
        pending = m_requests->pending;
        m_requests->pending = false;
    }
    if (pending)
        detect(StereoBuffer::kPatternDurationMs, StereoBuffer::kMaxPatternPasses);
}

bool StereoLeftRightDetect::detect(int durationMs, int maxPasses)
{
    if (!isValidSession(m_session) || !m_window)
        return false;
    DisplayManager* displays = m_displays ? m_displays() : nullptr;
    Display* display = displays ? displays->findDisplayByType(KVTW_DISPLAY_TYPE_KIVORA, 0) : nullptr;
    if (!display)
        return false;
    int position[2] = {0, 0};
    int resolution[2] = {0, 0};
    display->getPosition(position);
    display->getResolution(resolution);
    const std::string vendorId = display->getAttributeString(KVTW_DISPLAY_ATTRIBUTE_ADAPTER_VENDOR_ID);

    // The pattern covers the area of the first Kivora display. The application's device is passed
    // only when it was marked as shared, otherwise null.
    if (!m_window->initialize(position[0], position[1], resolution[0], resolution[1], vendorId.c_str(),
                              m_deviceShared ? m_device : nullptr)) {
        m_window->shutdown();
        return false;
    }
    bool found = false;
    uint32_t side = 0;
    double seconds = 0.0;
    bool started = false;
    if (m_client->beginLeftRightDetection(m_session, &started) == 0 && started) {
        // Stops at the first pass that reports the eye order: if the third query finds it, the
        // pattern was shown three times. With maxPasses at 0 nothing is shown and the result is
        // false.
        for (int pass = 0; !found && pass < maxPasses; ++pass) {
            m_window->showPattern(durationMs);
            m_client->getLeftRightDetectionState(m_session, &found, &side, &seconds);
        }
    }
    m_window->shutdown();
    // The closing call gets its own variables so that it cannot overwrite the result of the loop.
    bool endFound = false;
    uint32_t endSide = 0;
    double endSeconds = 0.0;
    m_client->endLeftRightDetection(m_session, &endFound, &endSide, &endSeconds);
    return found;
}

} // namespace kivora
