// The stereo drivers on their own, outside a pattern window: the AMD
// Direct3D 9 driver's command packets and the eye numbers every driver
// refuses.
#include "DetectionTestSupport.h"
#include "KVSP_LRDetect/AmdQuadBufferDxgi.h"
#include "KVSP_LRDetect/D3D9/StereoPatternWindowD3D9.h"

#include <gtest/gtest.h>

namespace {

using namespace lrtest;

TEST(StereoDriverAmdD3D9, SendCommandRefusesEmptyBuffersAndNeedsItsSurface)
{
    DriverSettingsFile settings;
    settings.write(amd9Settings(64));
    D3D9App app = makeD3D9App(128, 96);
    ASSERT_TRUE(app.device);
    kivora::StereoDriverAmdD3D9 driver;
    uint32_t value = 1;
    // No communication surface before initialize.
    EXPECT_FALSE(driver.sendCommand(gfx::kStereoEnable, nullptr, 0, nullptr, 0));
    ASSERT_EQ(driver.initialize(app.device.get()), gfx::kOk);
    EXPECT_EQ(driver.lineOffset(), 64u);
    // A buffer of size 0 is refused before the surface is touched: the
    // eye selection stays as it was, and the surface is not left locked.
    EXPECT_FALSE(driver.sendCommand(gfx::kStereoGetLineOffset, &value, 0, nullptr, 0));
    EXPECT_FALSE(driver.sendCommand(gfx::kStereoSelectEye, nullptr, 0, &value, 0));
    EXPECT_EQ(app.device->destinationEye(), gfx::StereoDevice::kLeft);
    EXPECT_TRUE(driver.sendCommand(gfx::kStereoSelectEye, nullptr, 0, &value, sizeof(value)));
    EXPECT_EQ(app.device->destinationEye(), gfx::StereoDevice::kRight);
    // A command the display driver does not know fails the unlock.
    EXPECT_FALSE(driver.sendCommand(42, nullptr, 0, nullptr, 0));
    EXPECT_EQ(driver.shutdown(), gfx::kOk);
    EXPECT_FALSE(driver.sendCommand(gfx::kStereoEnable, nullptr, 0, nullptr, 0));
}

TEST(StereoDrivers, EyesOtherThanLeftAndRightAreRefused)
{
    DriverSettingsFile settings;
    settings.write(amd9Settings(64) + nvidiaSettings() + amdSettings(128, 96, 48));
    D3D9App d3d9 = makeD3D9App(128, 96);
    DxgiApp d3d11 = makeDxgiApp(gfx::DeviceApi::Direct3D11, 128, 96);
    ASSERT_TRUE(d3d9.device && d3d11.swapChain);

    kivora::StereoDriverAmdD3D9 amd9;
    kivora::StereoDriverNVidiaD3D9 nvidia9;
    kivora::lrdetect::AmdQuadBufferDxgi amd11(gfx::DeviceApi::Direct3D11);
    ASSERT_EQ(amd9.initialize(d3d9.device.get()), gfx::kOk);
    ASSERT_EQ(nvidia9.initialize(d3d9.device.get()), gfx::kOk);
    ASSERT_EQ(amd11.initialize(d3d11.swapChain.get()), gfx::kOk);
    for (int eye : {-1, 2, 7}) {
        SCOPED_TRACE(eye);
        EXPECT_EQ(amd9.drawEye(eye), gfx::kFail);
        EXPECT_EQ(nvidia9.drawEye(eye), gfx::kFail);
        EXPECT_EQ(amd11.drawEye(eye), gfx::kFail);
    }
    for (int eye : {0, 1}) {
        EXPECT_EQ(amd9.drawEye(eye), gfx::kOk);
        EXPECT_EQ(nvidia9.drawEye(eye), gfx::kOk);
        EXPECT_EQ(amd11.drawEye(eye), gfx::kOk);
    }
    EXPECT_EQ(amd9.shutdown(), gfx::kOk);
    EXPECT_EQ(nvidia9.shutdown(), gfx::kOk);
    EXPECT_EQ(amd11.shutdown(), gfx::kOk);
}

}  // namespace
