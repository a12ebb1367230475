/*
 * Drives NVIDIA stereo on a Direct3D 11 swap chain and registers the pattern window with the
 * plug-in host. initialize makes a stereo handle and two views of the same back buffer; drawEye
 * selects the eye in NVAPI, then binds and clears that eye's view, and present shows both. After
 * shutdown the null context and swap chain make drawEye and present fail.
 */
#include "KVSP_LRDetect/D3D11/StereoPatternWindowD3D11.h"

#include "KVSP_LRDetect/PluginEntry.h"

namespace kivora {

namespace gfx = platform::graphics;
namespace nvapi = lrdetect::nvapi;

gfx::Result StereoDriverNVidiaD3D11::initialize(gfx::SwapChain* swapChain)
{
    if (!swapChain)
        return gfx::kFail;
    m_swapChain = swapChain;
    m_device = swapChain->device();
    if (!m_device || !m_device->as(gfx::DeviceApi::Direct3D11))
        return gfx::kFail;
    m_context = m_device->immediateContext();
    if (lrdetect::nvStereoCreateHandleFromDevice(m_device.get(), &m_stereoHandle) != nvapi::kOk)
        return gfx::kFail;
    unsigned char activated = 0;
    if (lrdetect::nvStereoIsActivated(m_stereoHandle, &activated) != nvapi::kOk)
        return gfx::kFail;
    // Both views are made from the same buffer with the same default description, so they do not
    // separate the eyes by themselves. The active eye set in drawEye does.
    if (swapChain->backBuffer(0, &m_backBuffer) != gfx::kOk ||
        m_device->createRenderTargetView(m_backBuffer, nullptr, &m_leftView) != gfx::kOk ||
        m_device->createRenderTargetView(m_backBuffer, nullptr, &m_rightView) != gfx::kOk)
        return gfx::kFail;
    return gfx::kOk;
}

gfx::Result StereoDriverNVidiaD3D11::drawEye(int eye)
{
    if (!m_context)
        return gfx::kFail;
    static const float white[4] = {1, 1, 1, 1};
    static const float black[4] = {0, 0, 0, 1};
    switch (eye) {
    case 0:
        // The eye is selected first so that the bind and the clear after it apply to that eye. The
        // call's status is not part of the result.
        lrdetect::nvStereoSetActiveEye(m_stereoHandle, nvapi::kEyeLeft);
        m_context->setRenderTargets({m_leftView});
        m_context->clearRenderTargetView(m_leftView.get(), white);
        return gfx::kOk;
    case 1:
        lrdetect::nvStereoSetActiveEye(m_stereoHandle, nvapi::kEyeRight);
        m_context->setRenderTargets({m_rightView});
        m_context->clearRenderTargetView(m_rightView.get(), black);
        return gfx::kOk;
    default:
        return gfx::kFail;
    }
}

gfx::Result StereoDriverNVidiaD3D11::present()
{
    // Sync interval 1 waits for a vertical blank, which holds a drawing loop to the display's
    // refresh rate.
    return m_swapChain ? m_swapChain->present(1, 0) : gfx::kFail;
}

gfx::Result StereoDriverNVidiaD3D11::shutdown()
{
    m_backBuffer.reset();
    m_leftView.reset();
    m_rightView.reset();
    m_context = nullptr;
    m_device.reset();
    // The handle is tested and then nulled, so the destructor can run this again after an explicit
    // shutdown without destroying it twice.
    if (m_stereoHandle) {
        lrdetect::nvStereoDestroyHandle(m_stereoHandle);
        m_stereoHandle = nullptr;
    }
    m_swapChain = nullptr;
    return gfx::kOk;
}

}  // namespace kivora

// Host entry point: the shared registration gets the window class and its name, and its result
// goes back to the host.
extern "C" KV_PLUGIN_EXPORT int kvPluginInitialize(const KVPluginServices* services)
{
    return kivora::lrdetect::registerPatternWindow<kivora::StereoPatternWindowD3D11>(services,
                                                                                    "StereoPatternWindowD3D11");
}

extern "C" KV_PLUGIN_EXPORT int kvPluginShutdown()
{
    return 0;
}
