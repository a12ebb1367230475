// The application's stereo rendering on one graphics device. It owns the
// detector that finds the eye order of the stereo output: a full detection
// on the first update, later ones only when the system client asks.
#pragma once

#include <functional>
#include <memory>

namespace kivora {

// The eye-order detector a stereo buffer drives.
class IStereoLeftRightDetect {
public:
    virtual ~IStereoLeftRightDetect() = default;
    // When set, the application's device is handed to the pattern window.
    virtual void setDeviceShared(bool shared) = 0;
    // Shows the pattern in bursts of `durationMs` until the order is found or
    // `maxPasses` bursts ran; true when found.
    virtual bool detect(int durationMs, int maxPasses) = 0;
    // Detects when the system client asked for it since the last check.
    virtual void checkPendingRequest() = 0;
};

class StereoBuffer {
public:
    // Makes the detector for a graphics interface and device.
    using DetectorFactory =
        std::function<std::unique_ptr<IStereoLeftRightDetect>(int graphicsApi, void* device)>;

    static constexpr int kPatternDurationMs = 200;
    static constexpr int kMaxPatternPasses = 16;

    // `device` is the application's graphics device (may be null), never
    // dereferenced here. Without a factory, or when it gives no detector,
    // updates do nothing and synchronisation fails.
    StereoBuffer(int graphicsApi, void* device, const DetectorFactory& makeDetector);
    ~StereoBuffer();
    StereoBuffer(const StereoBuffer&) = delete;
    StereoBuffer& operator=(const StereoBuffer&) = delete;

    void setDeviceShared(bool shared);
    bool isDeviceShared() const { return m_deviceShared; }
    int getGraphicsApi() const { return m_graphicsApi; }
    void* getDevice() const { return m_device; }

    // Once per frame: the first call runs a detection, later calls only a
    // requested one. The outcome is not reported.
    void update();
    // Runs a detection now; true when the eye order was found.
    bool sync();

private:
    bool m_deviceShared = false;
    int m_graphicsApi;
    void* m_device;
    std::unique_ptr<IStereoLeftRightDetect> m_detector;
    bool m_firstUpdatePending = true;
};

}  // namespace kivora
