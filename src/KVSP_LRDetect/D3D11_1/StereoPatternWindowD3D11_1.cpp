/*
 * Shows white to the left eye and black to the right through the two array slices of a stereo back
 * buffer, using DXGI alone. initialize walks from the swap chain to its device, adapter and
 * factory to ask whether windowed stereo is on. showPattern makes its two views afresh on each
 * call, then clears and presents until the time is up, blocking the caller.
 */
#include "KVSP_LRDetect/D3D11_1/StereoPatternWindowD3D11_1.h"

#include "KVSP_LRDetect/PluginEntry.h"
#include "KVSP_LRDetect/StereoDriverChoice.h"
#include "Platform/Graphics/Window.h"

namespace kivora {

namespace gfx = platform::graphics;

bool StereoPatternWindowD3D11_1::initialize(int /*x*/, int /*y*/, int /*width*/, int /*height*/,
                                            const char* /*vendorId*/, void* swapChain)
{
    m_swapChain = gfx::fromHandle<gfx::SwapChain>(swapChain);
    if (!m_swapChain)
        return false;
    m_swapChain->setFullscreenState(true, nullptr);
    m_dxgiDevice = m_swapChain->device();
    if (!m_dxgiDevice)
        return false;
    // as() yields a plain pointer, so m_dxgiDevice has to be kept for as long as m_device is used.
    m_device = m_dxgiDevice->as(gfx::DeviceApi::Direct3D11_1);
    if (!m_device)
        return false;
    m_adapter = m_dxgiDevice->adapter();
    if (!m_adapter)
        return false;
    m_factory = m_adapter->parent();
    // The windowed stereo query came with DXGI 1.2, whose factory interface is version 2; older
    // factories cannot answer it.
    if (!m_factory || m_factory->version() < 2)
        return false;
    m_context = m_device->immediateContext();
    // By now the members are filled in whatever the answer, so a false result does not by itself
    // stop showPattern from drawing.
    return m_factory->isWindowedStereoEnabled();
}

bool StereoPatternWindowD3D11_1::showPattern(int durationMs)
{
    if (!m_swapChain || !m_device || !m_context)
        return false;
    gfx::Window* window = nullptr;
    if (m_swapChain->window(&window) != gfx::kOk || !window)
        return false;
    window->show();

    std::shared_ptr<gfx::RenderTargetView> left;
    std::shared_ptr<gfx::RenderTargetView> right;
    {
        std::shared_ptr<gfx::Texture2D> backBuffer;
        if (m_swapChain->backBuffer(0, &backBuffer) != gfx::kOk)
            return false;
        // Each view covers exactly one slice (arraySize 1). Only firstArraySlice changes between
        // the two, so the rest of the description is reused.
        gfx::RenderTargetViewDesc desc;
        desc.format = gfx::kFormatB8G8R8A8Unorm;
        desc.dimension = gfx::RenderTargetViewDesc::kTexture2DArray;
        desc.mipSlice = 0;
        desc.arraySize = 1;
        desc.firstArraySlice = 0;
        if (m_device->createRenderTargetView(backBuffer, &desc, &left) != gfx::kOk)
            return false;
        desc.firstArraySlice = 1;
        if (m_device->createRenderTargetView(backBuffer, &desc, &right) != gfx::kOk)
            return false;  // the left view goes with its reference
    }

    static const float white[4] = {1, 1, 1, 1};
    static const float black[4] = {0, 0, 0, 1};
    bool presented = true;
    const long start = lrdetect::processMilliseconds();
    // With a start of 1000 and a duration of 500, frames are drawn while the clock reads below
    // 1500. A duration of 0 draws nothing and still returns true.
    while (lrdetect::processMilliseconds() < start + durationMs) {
        m_context->setRenderTargets({left});
        m_context->clearRenderTargetView(left.get(), white);
        m_context->setRenderTargets({right});
        m_context->clearRenderTargetView(right.get(), black);
        // Sync interval 1 ties each frame to a vertical blank, so the loop does not spin. The
        // first failed present ends it.
        if (m_swapChain->present1(1, 0, gfx::PresentParameters{}) != gfx::kOk) {
            presented = false;
            break;
        }
    }
    return presented;
}

bool StereoPatternWindowD3D11_1::shutdown()
{
    // The swap chain stays in full-screen state.
    m_factory.reset();
    m_adapter.reset();
    // The context and device pointers are not owned, so they are cleared before m_dxgiDevice lets
    // the device go.
    m_context = nullptr;
    m_device = nullptr;
    m_dxgiDevice.reset();
    m_swapChain = nullptr;
    return true;
}

}  // namespace kivora

// Host entry point, registering the window class under its name through the shared helper.
extern "C" KV_PLUGIN_EXPORT int kvPluginInitialize(const KVPluginServices* services)
{
    return kivora::lrdetect::registerPatternWindow<kivora::StereoPatternWindowD3D11_1>(
        services, "StereoPatternWindowD3D11_1");
}

extern "C" KV_PLUGIN_EXPORT int kvPluginShutdown()
{
    return 0;
}
