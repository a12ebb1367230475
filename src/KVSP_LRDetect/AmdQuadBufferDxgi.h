// AMD quad-buffer stereo on a Direct3D 10 or 11 swap chain, the work of
// StereoDriverAmdD3D10 and StereoDriverAmdD3D11: the left eye is drawn
// into back buffer 0, the right eye into a texture of its own that present
// copies into the back buffer's rows from the driver's line offset down
// (a fixed 1920 x 1080 viewport), where quad-buffer stereo takes it from.
#pragma once

#include "Platform/Graphics/AmdExtension.h"
#include "Platform/Graphics/Direct3D.h"

#include <memory>

namespace kivora::lrdetect {

class AmdQuadBufferDxgi {
public:
    // api: Direct3D10 (extension entry "AmdDxExtCreate", commands on the
    // device) or Direct3D11 ("AmdDxExtCreate11", the immediate context).
    explicit AmdQuadBufferDxgi(platform::graphics::DeviceApi api) : m_api(api) {}
    ~AmdQuadBufferDxgi() { shutdown(); }

    platform::graphics::Result initialize(platform::graphics::SwapChain* swapChain);
    platform::graphics::Result shutdown();
    platform::graphics::Result drawEye(int eye);
    platform::graphics::Result present();

    uint32_t lineOffset() const { return m_lineOffset; }

private:
    platform::graphics::Result build();

    platform::graphics::DeviceApi m_api;
    int m_lineOffset = 0;
    std::shared_ptr<platform::graphics::amd::Extension> m_extension;
    std::shared_ptr<platform::graphics::amd::QuadBufferStereo> m_stereo;
    platform::graphics::SwapChain* m_swapChain = nullptr;
    std::shared_ptr<platform::graphics::Device> m_device;
    platform::graphics::DeviceContext* m_context = nullptr;
    std::shared_ptr<platform::graphics::RenderTargetView> m_leftView;
    std::shared_ptr<platform::graphics::Texture2D> m_rightTexture;
    std::shared_ptr<platform::graphics::RenderTargetView> m_rightView;
    std::shared_ptr<platform::graphics::ShaderResourceView> m_rightResource;
    std::shared_ptr<platform::graphics::VertexShader> m_vertexShader;
    std::shared_ptr<platform::graphics::InputLayout> m_inputLayout;
    std::shared_ptr<platform::graphics::PixelShader> m_pixelShader;
    std::shared_ptr<platform::graphics::Buffer> m_vertexBuffer;
};

}  // namespace kivora::lrdetect
