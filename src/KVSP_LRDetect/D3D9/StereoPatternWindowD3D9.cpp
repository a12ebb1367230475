/*
 * Shows the left/right pattern on a Direct3D 9 device: the window picks an eye through its driver,
 * clears with the device itself, and presents through the driver. The AMD driver keeps the right
 * eye in a separate surface and talks to the display driver by writing command packets into a
 * special surface; the NVIDIA driver only switches NVAPI's active eye. In both, initialize must
 * succeed first, and the application's device is borrowed, not owned.
 */
#include "KVSP_LRDetect/D3D9/StereoPatternWindowD3D9.h"

#include "KVSP_LRDetect/PluginEntry.h"

#include <cstring>

namespace kivora {

namespace gfx = platform::graphics;
namespace nvapi = lrdetect::nvapi;

namespace {

// Colours are packed as alpha, red, green, blue from the top byte down, so the black keeps its
// alpha at full.
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kOpaqueBlack = 0xFF000000;

// Copies byte by byte because the packet is packed to 4 bytes: in a 64-bit build the result
// pointer sits at offset 12, which is not aligned for 8 bytes. The number of bytes written follows
// from the type of value, so it must match the field's.
template <typename T>
void put(uint8_t* packet, size_t offset, const T& value)
{
    std::memcpy(packet + offset, &value, sizeof(value));
}

}  // namespace

// ---- AMD

bool StereoDriverAmdD3D9::sendCommand(uint32_t command, void* output, uint32_t outputSize, const void* input,
                                      uint32_t inputSize)
{
    if ((output && outputSize == 0) || (input && inputSize == 0))
        return false;
    if (!m_commandSurface)
        return false;
    gfx::LockedRect9 locked;
    if (m_commandSurface->lockRect(&locked, nullptr, 0) != gfx::kOk)
        return false;
    auto* packet = static_cast<uint8_t*>(locked.bits);
    put(packet, offsetof(StereoCommandPacket, signature), gfx::kStereoPacketSignature);
    put(packet, offsetof(StereoCommandPacket, command), command);
    // The display driver gets the address of a member, which remains valid after this function
    // returns.
    put(packet, offsetof(StereoCommandPacket, result), &m_commandResult);
    put(packet, offsetof(StereoCommandPacket, outputSize), outputSize);
    put(packet, offsetof(StereoCommandPacket, output), output);
    put(packet, offsetof(StereoCommandPacket, inputSize), inputSize);
    // The packet holds the address of the input, not a copy, so the caller's variable must live
    // until the unlock below, which triggers the command.
    put(packet, offsetof(StereoCommandPacket, input), input);
    return m_commandSurface->unlockRect() == gfx::kOk;
}

gfx::Result StereoDriverAmdD3D9::initialize(gfx::Device9* device)
{
    if (!device)
        return gfx::kFail;
    m_device = device;
    // This surface is never drawn to or shown; its special format makes it the channel that
    // sendCommand locks and fills.
    if (device->createOffscreenPlainSurface(10, 10, gfx::kFourCcAqbs, gfx::kPoolDefault, &m_commandSurface) !=
        gfx::kOk)
        return gfx::kFail;
    if (!sendCommand(gfx::kStereoEnable, nullptr, 0, nullptr, 0))
        return gfx::kFail;
    if (device->backBuffer(0, 0, &m_backBuffer) != gfx::kOk)
        return gfx::kFail;
    // The answer arrives through the output pointer, straight into m_lineOffset. It is read only
    // after stereo has been enabled, and 0 is treated as no usable offset.
    if (!sendCommand(gfx::kStereoGetLineOffset, &m_lineOffset, sizeof(m_lineOffset), nullptr, 0) ||
        m_lineOffset == 0)
        return gfx::kFail;
    // Size, format and multisampling match the back buffer, so present can copy the whole surface
    // across without scaling.
    const gfx::SurfaceDesc9 desc = m_backBuffer->desc();
    return device->createRenderTarget(desc.width, desc.height, desc.format, desc.multiSampleType,
                                      desc.multiSampleQuality, false, &m_rightSurface);
}

// Only redirects render target 0; the window's next clear does the colouring. Between drawEye and
// that clear nothing else may change the target.
gfx::Result StereoDriverAmdD3D9::drawEye(int eye)
{
    if (!m_device)
        return gfx::kFail;
    switch (eye) {
    case 0:
        return m_device->setRenderTarget(0, m_backBuffer);
    case 1:
        return m_device->setRenderTarget(0, m_rightSurface);
    default:
        return gfx::kFail;
    }
}

gfx::Result StereoDriverAmdD3D9::present()
{
    if (!m_device)
        return gfx::kFail;
    m_device->setRenderTarget(0, m_backBuffer);
    gfx::DisplayMode9 mode;
    m_device->displayMode(0, &mode);
    m_device->setViewport({0, m_lineOffset, mode.width, mode.height, 0.0f, 1.0f});
    // These are variables because sendCommand takes the eye number by address.
    const uint32_t rightEye = 1;
    const uint32_t leftEye = 0;
    // The right eye is selected before the copy so that it lands in the right eye's part of the
    // back buffer. The left eye is selected again afterwards, ready for the next frame's clear.
    sendCommand(gfx::kStereoSelectEye, nullptr, 0, &rightEye, sizeof(rightEye));
    m_device->stretchRect(m_rightSurface.get(), nullptr, m_backBuffer.get(), nullptr, gfx::kFilterLinear);
    sendCommand(gfx::kStereoSelectEye, nullptr, 0, &leftEye, sizeof(leftEye));
    return m_device->present(nullptr, nullptr, nullptr, nullptr);
}

gfx::Result StereoDriverAmdD3D9::shutdown()
{
    // Stereo is not switched off again.
    m_commandSurface.reset();
    // Direct3D 9 cannot reset a device while such default-pool surfaces and back buffer references
    // are still held, so the application depends on their release here.
    m_rightSurface.reset();
    m_backBuffer.reset();
    m_device = nullptr;
    return gfx::kOk;
}

// ---- NVIDIA

gfx::Result StereoDriverNVidiaD3D9::initialize(gfx::Device9* device)
{
    if (!device)
        return gfx::kFail;
    m_device = device;
    if (lrdetect::nvStereoCreateHandleFromDevice(device, &m_stereoHandle) != nvapi::kOk)
        return gfx::kFail;
    unsigned char activated = 0;
    // Success means the query worked; the flag it returns is not looked at.
    if (lrdetect::nvStereoIsActivated(m_stereoHandle, &activated) != nvapi::kOk)
        return gfx::kFail;
    return gfx::kOk;
}

gfx::Result StereoDriverNVidiaD3D9::drawEye(int eye)
{
    if (eye != 0 && eye != 1)
        return gfx::kFail;
    // Nothing is drawn or bound here: NVAPI sends the clears that follow to the chosen eye.
    return lrdetect::nvStereoSetActiveEye(m_stereoHandle, eye == 0 ? nvapi::kEyeLeft : nvapi::kEyeRight) ==
                   nvapi::kOk
               ? gfx::kOk
               : gfx::kFail;
}

gfx::Result StereoDriverNVidiaD3D9::present()
{
    return m_device ? m_device->present(nullptr, nullptr, nullptr, nullptr) : gfx::kFail;
}

gfx::Result StereoDriverNVidiaD3D9::shutdown()
{
    // Nulling the handle lets the destructor call this again after an explicit shutdown.
    if (m_stereoHandle) {
        lrdetect::nvStereoDestroyHandle(m_stereoHandle);
        m_stereoHandle = nullptr;
    }
    m_device = nullptr;
    return gfx::kOk;
}

// ---- pattern window

bool StereoPatternWindowD3D9::showPattern(int durationMs)
{
    // Without a driver there is nothing to show, and that is reported as success.
    if (!m_driver)
        return true;
    if (gfx::Window* window = applicationWindow())
        window->show();
    // The clock starts after the window is shown, so the time that takes does not shorten the
    // pattern.
    const long start = lrdetect::processMilliseconds();
    while (lrdetect::processMilliseconds() < start + durationMs) {
        m_driver->drawEye(0);
        // The clear must directly follow drawEye, which decides where it goes. Only the colour
        // target is cleared, so the depth and stencil values have no effect.
        m_device->clear(0, nullptr, gfx::kClearTarget, kWhite, 1.0f, 0);
        m_driver->drawEye(1);
        m_device->clear(0, nullptr, gfx::kClearTarget, kOpaqueBlack, 1.0f, 0);
        m_driver->present();
    }
    // One closing frame: both eyes black.
    m_driver->drawEye(0);
    // Only the left eye needs clearing here, as the loop's last clear already left the right eye
    // black.
    m_device->clear(0, nullptr, gfx::kClearTarget, kOpaqueBlack, 1.0f, 0);
    m_driver->present();
    return true;
}

}  // namespace kivora

// Host entry point: passes the window class and its name to the shared registration and returns
// its result.
extern "C" KV_PLUGIN_EXPORT int kvPluginInitialize(const KVPluginServices* services)
{
    return kivora::lrdetect::registerPatternWindow<kivora::StereoPatternWindowD3D9>(services,
                                                                                   "StereoPatternWindowD3D9");
}

extern "C" KV_PLUGIN_EXPORT int kvPluginShutdown()
{
    return 0;
}
