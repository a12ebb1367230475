// The Direct3D 10 detection plug-in: the shared pattern window on the
// application's swap chain, with the AMD (quad-buffer stereo) and NVIDIA
// (NVAPI stereo) drivers. The NVIDIA driver clears whatever render target
// the application left bound.
#pragma once

#include "KVSP_LRDetect/AmdQuadBufferDxgi.h"
#include "KVSP_LRDetect/NvApiKit.h"
#include "KVSP_LRDetect/StereoPatternWindowDirect3D.h"
#include "Platform/Graphics/Direct3D.h"

namespace kivora {

// Common base of the two drivers below; it lets the window template hold either one through a
// single type bound to a DXGI swap chain.
class IStereoDriverD3D10 : public lrdetect::StereoDriver<platform::graphics::SwapChain> {};

// Forwards each call to the shared DXGI implementation. It needs no destructor of its own, because
// m_stereo shuts itself down when destroyed.
class StereoDriverAmdD3D10 : public IStereoDriverD3D10 {
public:
    Result initialize(platform::graphics::SwapChain* swapChain) override { return m_stereo.initialize(swapChain); }
    Result shutdown() override { return m_stereo.shutdown(); }
    Result drawEye(int eye) override { return m_stereo.drawEye(eye); }
    Result present() override { return m_stereo.present(); }

private:
    lrdetect::AmdQuadBufferDxgi m_stereo{platform::graphics::DeviceApi::Direct3D10};
};

// Unlike the AMD driver it has no surfaces of its own: both eyes go to one target, told apart by
// NVAPI's active eye.
class StereoDriverNVidiaD3D10 : public IStereoDriverD3D10 {
public:
    ~StereoDriverNVidiaD3D10() override { release(); }
    Result initialize(platform::graphics::SwapChain* swapChain) override;
    Result shutdown() override;
    Result drawEye(int eye) override;
    Result present() override;

private:
    // Not virtual, so the destructor can share it with shutdown without relying on virtual
    // dispatch.
    void release();
    // Borrowed from the caller of initialize and never released here; null makes present fail.
    platform::graphics::SwapChain* m_swapChain = nullptr;
    std::shared_ptr<platform::graphics::Device> m_device;
    // Null means there is no handle to destroy.
    lrdetect::nvapi::StereoHandle m_stereoHandle = nullptr;
};

// Supplies the shared window with what is specific to Direct3D 10: the two drivers and the way to
// find the window.
class StereoPatternWindowD3D10
    : public lrdetect::StereoPatternWindowDirect3D<platform::graphics::SwapChain, IStereoDriverD3D10> {
protected:
    std::unique_ptr<IStereoDriverD3D10> createAmdDriver() override { return std::make_unique<StereoDriverAmdD3D10>(); }
    std::unique_ptr<IStereoDriverD3D10> createNVidiaDriver() override
    {
        return std::make_unique<StereoDriverNVidiaD3D10>();
    }
    platform::graphics::Window* applicationWindow() override
    {
        // m_device is a swap chain here, not a Direct3D device, so the window comes from the swap
        // chain's description. Without one the result is null.
        return m_device ? m_device->desc().outputWindow : nullptr;
    }
};

}  // namespace kivora
