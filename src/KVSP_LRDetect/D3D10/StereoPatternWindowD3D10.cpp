/*
 * Drives NVIDIA stereo on a Direct3D 10 swap chain by switching NVAPI's active eye and clearing
 * the bound render target, and registers the pattern window with the plug-in host. initialize
 * obtains the device and the stereo handle, drawEye uses both, and release gives them up for
 * shutdown and the destructor alike.
 */
#include "KVSP_LRDetect/D3D10/StereoPatternWindowD3D10.h"

#include "KVSP_LRDetect/PluginEntry.h"

namespace kivora {

namespace gfx = platform::graphics;
namespace nvapi = lrdetect::nvapi;

gfx::Result StereoDriverNVidiaD3D10::initialize(gfx::SwapChain* swapChain)
{
    if (!swapChain)
        return gfx::kFail;
    m_swapChain = swapChain;
    {
        // The DXGI device reference goes at once; the Direct3D 10 one stays.
        const std::shared_ptr<gfx::Device> dxgiDevice = swapChain->device();
        if (!dxgiDevice || !dxgiDevice->as(gfx::DeviceApi::Direct3D10))
            return gfx::kFail;
        m_device = dxgiDevice;
    }
    if (lrdetect::nvStereoCreateHandleFromDevice(m_device.get(), &m_stereoHandle) != nvapi::kOk)
        return gfx::kFail;
    // The call needs somewhere to put the flag, but only its status decides the result; the flag's
    // value is not examined.
    unsigned char activated = 0;
    if (lrdetect::nvStereoIsActivated(m_stereoHandle, &activated) != nvapi::kOk)
        return gfx::kFail;
    return gfx::kOk;
}

gfx::Result StereoDriverNVidiaD3D10::drawEye(int eye)
{
    if (!m_device || (eye != 0 && eye != 1))
        return gfx::kFail;
    // Channels of 255.0: the target's format saturates them to full white.
    static const float white[4] = {255.0f, 255.0f, 255.0f, 255.0f};
    static const float black[4] = {0.0f, 0.0f, 0.0f, 255.0f};
    // The target is looked up on each call, so a target the application binds in between is picked
    // up.
    const std::shared_ptr<gfx::RenderTargetView> target = m_device->renderTarget();
    const nvapi::Status status =
        lrdetect::nvStereoSetActiveEye(m_stereoHandle, eye == 0 ? nvapi::kEyeLeft : nvapi::kEyeRight);
    // The active eye must be set before this clear, since it decides which eye receives it. With
    // nothing bound the clear is skipped and the result still reflects the eye switch alone.
    if (target)
        m_device->clearRenderTargetView(target.get(), eye == 0 ? white : black);
    return status != nvapi::kOk ? gfx::kFail : gfx::kOk;
}

gfx::Result StereoDriverNVidiaD3D10::present()
{
    return m_swapChain ? m_swapChain->present(1, 0) : gfx::kFail;
}

void StereoDriverNVidiaD3D10::release()
{
    // The handle was created from the device, so it is destroyed while the device reference is
    // still held. Nulling it keeps a second call from destroying it twice.
    if (m_stereoHandle) {
        lrdetect::nvStereoDestroyHandle(m_stereoHandle);
        m_stereoHandle = nullptr;
    }
    m_device.reset();
    m_swapChain = nullptr;
}

gfx::Result StereoDriverNVidiaD3D10::shutdown()
{
    release();
    return gfx::kOk;
}

}  // namespace kivora

// Host entry point: hands the window class and its name to the shared registration and passes its
// result on.
extern "C" KV_PLUGIN_EXPORT int kvPluginInitialize(const KVPluginServices* services)
{
    return kivora::lrdetect::registerPatternWindow<kivora::StereoPatternWindowD3D10>(services,
                                                                                    "StereoPatternWindowD3D10");
}

extern "C" KV_PLUGIN_EXPORT int kvPluginShutdown()
{
    return 0;
}
