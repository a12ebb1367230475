// The Direct3D 11 detection plug-in: the shared pattern window on the
// application's swap chain, with the AMD (quad-buffer stereo) and NVIDIA
// (NVAPI stereo) drivers.
#pragma once

#include "KVSP_LRDetect/AmdQuadBufferDxgi.h"
#include "KVSP_LRDetect/NvApiKit.h"
#include "KVSP_LRDetect/StereoPatternWindowDirect3D.h"
#include "Platform/Graphics/Direct3D.h"

namespace kivora {

// Gives the AMD and NVIDIA drivers one type, which the window template and the two create methods
// below use.
class IStereoDriverD3D11 : public lrdetect::StereoDriver<platform::graphics::SwapChain> {};

// A thin adapter: the work and the cleanup are in m_stereo, whose destructor releases everything
// when this object goes.
class StereoDriverAmdD3D11 : public IStereoDriverD3D11 {
public:
    Result initialize(platform::graphics::SwapChain* swapChain) override { return m_stereo.initialize(swapChain); }
    Result shutdown() override { return m_stereo.shutdown(); }
    Result drawEye(int eye) override { return m_stereo.drawEye(eye); }
    Result present() override { return m_stereo.present(); }

private:
    // The API value is the only difference from the Direct3D 10 driver; it selects the extension's
    // entry point and the immediate context.
    lrdetect::AmdQuadBufferDxgi m_stereo{platform::graphics::DeviceApi::Direct3D11};
};

// Keeps its own views of the back buffer, so unlike the Direct3D 10 driver it does not depend on
// what the application has bound.
class StereoDriverNVidiaD3D11 : public IStereoDriverD3D11 {
public:
    // The class name is spelled out because a destructor does not dispatch to further derived
    // classes; this version runs in any case.
    ~StereoDriverNVidiaD3D11() override { StereoDriverNVidiaD3D11::shutdown(); }
    Result initialize(platform::graphics::SwapChain* swapChain) override;
    Result shutdown() override;
    Result drawEye(int eye) override;
    Result present() override;

private:
    // Borrowed from the caller of initialize, which must keep it alive until shutdown.
    platform::graphics::SwapChain* m_swapChain = nullptr;
    std::shared_ptr<platform::graphics::Device> m_device;
    // Not owned: it belongs to m_device and is cleared together with it.
    platform::graphics::DeviceContext* m_context = nullptr;
    std::shared_ptr<platform::graphics::Texture2D> m_backBuffer;
    std::shared_ptr<platform::graphics::RenderTargetView> m_leftView;
    std::shared_ptr<platform::graphics::RenderTargetView> m_rightView;
    lrdetect::nvapi::StereoHandle m_stereoHandle = nullptr;
};

// Adds the Direct3D 11 drivers and the window lookup to the shared pattern window.
class StereoPatternWindowD3D11
    : public lrdetect::StereoPatternWindowDirect3D<platform::graphics::SwapChain, IStereoDriverD3D11> {
protected:
    std::unique_ptr<IStereoDriverD3D11> createAmdDriver() override { return std::make_unique<StereoDriverAmdD3D11>(); }
    std::unique_ptr<IStereoDriverD3D11> createNVidiaDriver() override
    {
        return std::make_unique<StereoDriverNVidiaD3D11>();
    }
    platform::graphics::Window* applicationWindow() override
    {
        // The template's m_device is the swap chain, whose description names the output window;
        // null when there is none.
        return m_device ? m_device->desc().outputWindow : nullptr;
    }
};

}  // namespace kivora
