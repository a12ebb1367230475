// The Direct3D 9 device layer: a device with its one swap chain, surfaces,
// render targets, clears, stretch copies and presents, rendered with
// OpenGL into the device's window, and the AMD display driver's
// communication surface.
//
// AMD quad-buffer stereo of Direct3D 9: an off-screen plain surface of
// format "AQBS" is the driver's communication surface. A stereo command
// packet written at its start is carried out when the surface is unlocked
// (64-bit layout, packed on 4 bytes):
//   0 u32 signature 0x53544552 ("RETS")   4 u32 size (not read)
//   8 u32 command                         12 pointer to a 32-bit status
//  20 u32 output size                     24 pointer to the output
//  32 u32 input size                      36 pointer to the input
// Commands: 1 enable stereo; 5 get the line offset (4 bytes out); 8 select
// the eye (4 bytes in: 1 right, 0 left) that the following stretch copies
// to the back buffer go to. With stereo on, a present shows the left eye
// in the window's left half and the right eye in its right half; so does
// NVIDIA eye routing. A mono present fills the window. The surface keeps
// each packet it carried out and counts its locks.
//
// New lockable surfaces are filled with kNewSurfaceByte. Devices and
// render targets may be multisampled (types 2, 4 and 8, quality 0); they
// are kept as their resolved image, so stretch copies and read-backs of
// them see the resolved frame.
#pragma once

#include "Platform/Graphics/Direct3D.h"

#include <memory>
#include <vector>

// The layer is shared by the application and the plug-ins it loads: its
// types keep default visibility in modules built with hidden visibility.
#pragma GCC visibility push(default)

namespace kivora::platform::graphics {

class Window;
class GlContext;
class Device9;

constexpr uint32_t kFourCcAqbs = 0x53425141;  // "AQBS"
constexpr uint32_t kStereoPacketSignature = 0x53544552;
enum StereoCommand9 : uint32_t {
    kStereoEnable = 1,
    kStereoGetLineOffset = 5,
    kStereoSelectEye = 8,
};

constexpr uint8_t kNewSurfaceByte = 0xCD;
// Bytes of a stereo command packet in a 64-bit process.
constexpr size_t kStereoPacketSize = 44;

// A packet as the communication surface carried it out: its bytes, and
// the input data its input pointer pointed to then.
struct StereoPacket9 {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> input;
};

enum Pool9 : uint32_t { kPoolDefault = 0, kPoolManaged = 1, kPoolSystemMem = 2 };
enum ClearFlags9 : uint32_t { kClearTarget = 1, kClearZBuffer = 2, kClearStencil = 4 };
enum Filter9 : uint32_t { kFilterNone = 0, kFilterPoint = 1, kFilterLinear = 2 };

struct SurfaceDesc9 {
    uint32_t format = kFormat9Unknown;
    uint32_t type = 1;  // surface
    uint32_t usage = 0;
    uint32_t pool = kPoolDefault;
    uint32_t multiSampleType = 0;
    uint32_t multiSampleQuality = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct LockedRect9 {
    int pitch = 0;
    void* bits = nullptr;
};

struct Viewport9 {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    float minZ = 0;
    float maxZ = 1;
};

struct DisplayMode9 {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t refreshRate = 0;
    uint32_t format = kFormat9Unknown;
};

struct CreationParameters9 {
    uint32_t adapter = 0;
    uint32_t deviceType = 1;  // hardware
    Window* focusWindow = nullptr;
    uint32_t behaviorFlags = 0;
};

struct PresentParameters9 {
    uint32_t backBufferWidth = 0;
    uint32_t backBufferHeight = 0;
    uint32_t backBufferFormat = kFormat9X8R8G8B8;
    uint32_t backBufferCount = 1;
    uint32_t multiSampleType = 0;
    uint32_t multiSampleQuality = 0;
    Window* deviceWindow = nullptr;  // must outlive the device
    bool windowed = true;
};

class Surface9 : public Object {
public:
    ~Surface9() override;
    const SurfaceDesc9& desc() const { return m_desc; }
    // Off-screen plain surfaces only; a surface is locked once at a time.
    Result lockRect(LockedRect9* locked, const Rect* rect, uint32_t flags);
    // On the communication surface the display driver carries out the
    // command written into it; a command it refuses fails the unlock.
    Result unlockRect();

    unsigned framebuffer(uint32_t layer);
    bool isBackBuffer() const { return m_backBuffer; }

    // The communication surface's packets (the latest 256) and the times
    // it was locked.
    const std::vector<StereoPacket9>& carriedOut() const { return m_packets; }
    int lockCount() const { return m_lockCount; }

private:
    friend class Device9;
    Surface9(const std::shared_ptr<Device9>& device, const SurfaceDesc9& desc, bool backBuffer);
    Result carryOutCommand();
    // Surfaces do not keep their device (its render targets keep them);
    // their GL objects go with the device's context when it goes first.
    Device9* m_device;
    std::weak_ptr<Device9> m_deviceRef;
    SurfaceDesc9 m_desc;
    bool m_backBuffer;
    std::vector<uint8_t> m_memory;  // lockable surfaces
    bool m_locked = false;
    int m_lockCount = 0;
    std::vector<StereoPacket9> m_packets;
    unsigned m_texture = 0;
    uint32_t m_layers = 0;
    std::vector<unsigned> m_framebuffers;
};

class Device9 : public StereoDevice {
public:
    static Result create(Window* focusWindow, const PresentParameters9& parameters, std::shared_ptr<Device9>* device);
    ~Device9() override;

    CreationParameters9 creationParameters() const { return m_creation; }
    Result createOffscreenPlainSurface(uint32_t width, uint32_t height, uint32_t format, uint32_t pool,
                                       std::shared_ptr<Surface9>* surface);
    Result createRenderTarget(uint32_t width, uint32_t height, uint32_t format, uint32_t multiSample,
                              uint32_t quality, bool lockable, std::shared_ptr<Surface9>* surface);
    // Back buffer `index` of swap chain `swapChain` (the device has one).
    Result backBuffer(uint32_t swapChain, uint32_t index, std::shared_ptr<Surface9>* surface);
    Result setRenderTarget(uint32_t index, const std::shared_ptr<Surface9>& surface);
    Result renderTarget(uint32_t index, std::shared_ptr<Surface9>* surface) const;
    // color: A8R8G8B8. Clears the whole render target 0 when no rectangles.
    Result clear(uint32_t rectCount, const Rect* rects, uint32_t flags, uint32_t color, float z, uint32_t stencil);
    Result displayMode(uint32_t swapChain, DisplayMode9* mode) const;
    Result setViewport(const Viewport9& viewport);
    Viewport9 viewport() const { return m_viewport; }
    Result stretchRect(Surface9* source, const Rect* sourceRect, Surface9* destination, const Rect* destinationRect,
                       uint32_t filter);
    Result present(const Rect* source, const Rect* destination, Window* window, const void* dirtyRegion);

    // The AMD driver's stereo state, as its commands left it.
    bool amdStereo() const { return m_amdStereo; }
    Eye destinationEye() const { return m_destinationEye; }

    int presentCount() const { return m_presentCount; }
    const std::vector<FrameRecord>& presentedFrames() const { return m_frames; }
    Image readSurface(Surface9& surface, uint32_t layer);
    bool activate();

private:
    friend class Surface9;
    Device9(Window& window, std::unique_ptr<GlContext> context) : m_window(window), m_context(std::move(context)) {}
    uint32_t layerFor(const Surface9& surface, bool copy) const;

    Window& m_window;
    std::unique_ptr<GlContext> m_context;
    std::weak_ptr<Device9> m_self;
    CreationParameters9 m_creation;
    PresentParameters9 m_parameters;
    std::shared_ptr<Surface9> m_backBuffer;
    std::shared_ptr<Surface9> m_targets[4];
    Viewport9 m_viewport;
    bool m_amdStereo = false;
    Eye m_destinationEye = kLeft;
    int m_presentCount = 0;
    std::vector<FrameRecord> m_frames;
};

}  // namespace kivora::platform::graphics

#pragma GCC visibility pop
