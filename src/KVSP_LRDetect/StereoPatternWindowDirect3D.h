// The pattern window the Direct3D 9, 10 and 11 plug-ins share: it works on
// the application's device (Direct3D 9) or swap chain (Direct3D 10 and 11)
// and hands the vendor-specific stereo work to a driver chosen by the
// adapter's vendor id.
#pragma once

#include "Tidewell/Detection/StereoPatternWindow.h"
#include "KVSP_LRDetect/StereoDriverChoice.h"
#include "Platform/Graphics/GraphicsTypes.h"
#include "Platform/Graphics/Window.h"

#include <memory>

namespace kivora::lrdetect {

using platform::graphics::Result;

// The shape of IStereoDriverD3D9, IStereoDriverD3D10 and
// IStereoDriverD3D11: results are 0 for success or a failure code.
template <typename Device>
class StereoDriver {
public:
    using Result = platform::graphics::Result;
    virtual ~StereoDriver() = default;
    // Builds what the driver needs on the application's device or swap chain.
    virtual Result initialize(Device* device) = 0;
    // Releases what initialize built; 0.
    virtual Result shutdown() = 0;
    // Prepares the image of eye 0 (left, white) or eye 1 (right, black).
    virtual Result drawEye(int eye) = 0;
    // Presents the stereo frame.
    virtual Result present() = 0;
};

template <typename Device, typename Driver>
class StereoPatternWindowDirect3D : public IStereoPatternWindow {
public:
    ~StereoPatternWindowDirect3D() override { StereoPatternWindowDirect3D::shutdown(); }

    // The rectangle is not used. A device of the wrong kind counts as none.
    bool initialize(int /*x*/, int /*y*/, int /*width*/, int /*height*/, const char* vendorId,
                    void* device) override
    {
        m_device = platform::graphics::fromHandle<Device>(device);
        if (!m_device)
            return false;
        switch (stereoVendorOf(vendorId)) {
        case StereoVendor::kAmd:
            m_driver = createAmdDriver();
            break;
        case StereoVendor::kNVidia:
            m_driver = createNVidiaDriver();
            break;
        case StereoVendor::kNone:
            return false;
        }
        // A driver whose initialize failed stays attached until shutdown.
        return m_driver && m_driver->initialize(m_device) == 0;
    }

    // Without an attached driver (no initialize) nothing is shown.
    bool showPattern(int durationMs) override
    {
        if (!m_driver)
            return true;
        if (platform::graphics::Window* window = applicationWindow())
            window->show();
        const long start = processMilliseconds();
        while (processMilliseconds() < start + durationMs) {
            m_driver->drawEye(0);
            m_driver->drawEye(1);
            m_driver->present();
        }
        return true;
    }

    bool shutdown() override
    {
        if (m_driver) {
            m_driver->shutdown();
            m_driver.reset();
        }
        return true;
    }

    // What the window has now (for tests).
    Driver* driver() const { return m_driver.get(); }

protected:
    virtual std::unique_ptr<Driver> createAmdDriver() = 0;
    virtual std::unique_ptr<Driver> createNVidiaDriver() = 0;
    // The application's window, found through its device; null when none.
    virtual platform::graphics::Window* applicationWindow() = 0;

    Device* m_device = nullptr;
    std::unique_ptr<Driver> m_driver;
};

}  // namespace kivora::lrdetect
