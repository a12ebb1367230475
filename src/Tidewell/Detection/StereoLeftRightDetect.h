// The core's side of left/right stereo detection. While the tracking
// board's left/right detector runs, the application's graphics pipeline
// shows a known pattern (white to the left eye, black to the right) through
// the detection plug-in of its graphics interface, and the detector asks
// the system client whether the board has found the eye order.
//
// Each stereo buffer owns one. The system client may ask for a detection at
// any time (on a thread of its own); the request is kept and run by the
// next checkPendingRequest, on the application's thread.
#pragma once

#include "Tidewell/Stereo/StereoBuffer.h"

#include <functional>
#include <memory>
#include <mutex>

namespace kivora {

class DisplayManager;
class ILeftRightSystemClient;
class IStereoPatternWindow;

class StereoLeftRightDetect : public IStereoLeftRightDetect {
public:
    // Takes one use of the shared session (through `client`, which may be
    // null for a system client that is missing), loads the pattern window
    // of the graphics interface and, with a valid session, registers for
    // the system client's detection requests. `displays` gives the core's
    // display list when a detection runs. Both must outlive the detector.
    StereoLeftRightDetect(int graphicsApi, void* device, ILeftRightSystemClient* client,
                          std::function<DisplayManager*()> displays);
    ~StereoLeftRightDetect() override;
    StereoLeftRightDetect(const StereoLeftRightDetect&) = delete;
    StereoLeftRightDetect& operator=(const StereoLeftRightDetect&) = delete;

    void setDeviceShared(bool shared) override { m_deviceShared = shared; }
    // One detection: true when the eye order was found.
    bool detect(int durationMs, int maxPasses) override;
    // Runs detect(200, 16) when the system client asked since the last check.
    void checkPendingRequest() override;

    bool isDeviceShared() const { return m_deviceShared; }
    bool hasPatternWindow() const { return m_window != nullptr; }
    void* getSession() const { return m_session; }
    bool isRequestPending() const;

private:
    // Shared with the listener, which the system client may still call from
    // one of its threads after the detector is gone.
    struct Requests {
        std::mutex lock;
        bool pending = false;
        bool detached = false;
    };
    class AutoDetectionListener;

    int m_graphicsApi;
    void* m_device;
    bool m_deviceShared = false;
    ILeftRightSystemClient* m_client;
    std::function<DisplayManager*()> m_displays;
    void* m_session = nullptr;
    std::shared_ptr<Requests> m_requests;
    std::unique_ptr<AutoDetectionListener> m_listener;
    IStereoPatternWindow* m_window = nullptr;
    bool m_usesPlugins = false;
};

} // namespace kivora
