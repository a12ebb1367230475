// Capture layer for USB video cameras: enumerates the machine's capture
// devices once, opens a device in a frame size, keeps each open device's
// newest frame as 24-bit pixels (blue, green, red) on its own grabbing
// thread, and reads or sets the exposure control.
//
// The process-wide instance is made at first use: the simulated layer when
// one was installed or KIVORA_USB_CAPTURE is "simulated", otherwise the
// V4L2 layer over OpenCV's video capture.
#pragma once

#include "Platform/Camera/Scene.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivora::platform {

struct CaptureMediaType {
    int width = 0;
    int height = 0;
    unsigned frameRateNumerator = 0;
    unsigned frameRateDenominator = 0;
};

struct CaptureExposure {
    long value = 0;  // the control's current value
    long minimum = 0;
    long maximum = 0;
};

class CaptureLayer {
public:
    virtual ~CaptureLayer() = default;
    virtual int deviceCount() = 0;
    // Media type `index` of a device; all zero beyond the list.
    virtual CaptureMediaType mediaType(int device, int index) = 0;
    virtual bool open(int device, int width, int height, unsigned frameRate) = 0;
    virtual bool isOpen(int device) = 0;
    // Starts the device's capture at the first call; whether a new frame came.
    virtual bool pollNewFrame(int device) = 0;
    // Copies the newest frame (width x height x 3 bytes) with the rows in
    // reverse order of the layer's buffer; false, buffer untouched, when no
    // frame is held or the size differs.
    virtual bool copyFrame(int device, unsigned char* bgr, int width, int height) = 0;
    virtual std::u16string deviceName(int device) = 0;
    // False when the device has no exposure control (values then 0).
    virtual bool exposure(int device, CaptureExposure& out) = 0;
    virtual bool setExposure(int device, long value) = 0;
    virtual void close(int device) = 0;

    static CaptureLayer& instance();
    // Installs the process-wide layer; only before its first use.
    static bool install(std::unique_ptr<CaptureLayer> layer);
};

std::unique_ptr<CaptureLayer> makeV4l2CaptureLayer();

// Devices that play the scene: each device shows one camera of the rig in
// colour. The layer's buffer is bottom-up (as a DIB), so copyFrame hands
// out top-down images.
class SimulatedCaptureLayer : public CaptureLayer {
public:
    struct Device {
        std::u16string name;
        CaptureMediaType type{640, 480, 30, 1};
        CaptureExposure exposure{-6, -13, -1};
        int cameraNumber = 1;        // rig camera it shows
        bool failOpen = false;       // open() fails
        bool reportsClosed = false;  // open() succeeds but isOpen() stays false
        bool hasFrames = true;       // copyFrame() fails when false
    };

    explicit SimulatedCaptureLayer(std::vector<Device> devices,
                                   scene::Scene scene = scene::Scene::stillStation());
    // Four devices named "Sim Camera N", one per rig camera in acquisition order.
    static std::vector<Device> stationDevices();

    int deviceCount() override;
    CaptureMediaType mediaType(int device, int index) override;
    bool open(int device, int width, int height, unsigned frameRate) override;
    bool isOpen(int device) override;
    bool pollNewFrame(int device) override;
    bool copyFrame(int device, unsigned char* bgr, int width, int height) override;
    std::u16string deviceName(int device) override;
    bool exposure(int device, CaptureExposure& out) override;
    bool setExposure(int device, long value) override;
    void close(int device) override;

    // Records for tests.
    int copies(int device) const;
    int opens(int device) const;
    int closes(int device) const;
    long exposureValue(int device) const;
    // The image a copyFrame would hand out now (top-down, BGR).
    cv::Mat currentImage(int device) const;

private:
    struct State {
        Device dev;
        bool open = false;
        bool capturing = false;
        int copies = 0, opens = 0, closes = 0;
    };
    bool valid(int device) const { return device >= 0 && device < int(m_devices.size()); }
    mutable std::mutex m_mutex;
    std::vector<State> m_devices;
    scene::Scene m_scene;
};

}  // namespace kivora::platform
