// The Direct3D 11.1 detection plug-in: draws into the application's DXGI
// 1.2 stereo swap chain, whose back buffer holds the left eye in slice 0
// and the right eye in slice 1. No vendor driver is involved.
#pragma once

#include "Tidewell/Detection/StereoPatternWindow.h"
#include "Platform/Graphics/Direct3D.h"

#include <memory>

namespace kivora {

class StereoPatternWindowD3D11_1 : public IStereoPatternWindow {
public:
    ~StereoPatternWindowD3D11_1() override { StereoPatternWindowD3D11_1::shutdown(); }

    // The rectangle and the vendor id are not used. True when the system
    // offers windowed stereo.
    bool initialize(int x, int y, int width, int height, const char* vendorId, void* swapChain) override;
    // False when the back buffer's slices cannot be viewed or a present
    // fails.
    bool showPattern(int durationMs) override;
    bool shutdown() override;

private:
    platform::graphics::SwapChain* m_swapChain = nullptr;
    std::shared_ptr<platform::graphics::Device> m_dxgiDevice;
    platform::graphics::Device* m_device = nullptr;
    platform::graphics::DeviceContext* m_context = nullptr;
    std::shared_ptr<platform::graphics::Adapter> m_adapter;
    std::shared_ptr<platform::graphics::Factory> m_factory;
};

}  // namespace kivora
