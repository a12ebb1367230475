// The Direct3D 10, 11 and 11.1 device layer: devices, swap chains with
// their back buffers, textures, views, shaders and the drawing commands
// the stereo pattern windows issue, rendered with OpenGL into the swap
// chain's window.
//
// Textures keep their rows from the top, as Direct3D addresses them, so
// viewports and texture coordinates mean what they mean in Direct3D.
//
// Multisampling: swap chains and textures may have 1, 2, 4 or 8 samples a
// pixel. A multisampled resource is kept as its resolved image (one colour
// a pixel), so a stretch copy or a shader read of it reads that image, and
// readTexture and a presented frame show the resolved frame. Views follow
// Direct3D's rules: a multisampled texture is viewed whole or through the
// multisampled dimensions, never as a plain 2-D texture (array).
//
// Full screen: setFullscreenState(true) makes the output window cover its
// screen above other windows; false gives it back its earlier rectangle.
//
// Sync intervals: vertical blanks come at the swap chain's refresh rate
// (60 Hz when its mode gives none) on CLOCK_MONOTONIC, blank k at k
// periods. A present with interval n >= 1 returns after the n-th blank
// that follows it; interval 0 never waits. Each present records its blank.
//
// How a presented frame shows in the window:
// - a mono frame fills the window;
// - a stereo frame shows the left eye in the window's left half and the
//   right eye in its right half. A frame is stereo when the swap chain was
//   made with stereo (two-slice back buffer), when the NVIDIA driver routes
//   the device's drawing by active eye, or when AMD quad-buffer stereo is
//   on for the device (left eye above the line offset, right eye from it
//   down).
#pragma once

#include "Platform/Graphics/GraphicsTypes.h"
#include "Platform/Graphics/ShaderCompiler.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// The layer is shared by the application and the plug-ins it loads: its
// types keep default visibility in modules built with hidden visibility.
#pragma GCC visibility push(default)

namespace kivora::platform::graphics {

class Window;
class GlContext;
class Device;
class SwapChain;

enum class DeviceApi { Direct3D10, Direct3D11, Direct3D11_1 };

enum BindFlag : uint32_t {
    kBindVertexBuffer = 0x1,
    kBindShaderResource = 0x8,
    kBindRenderTarget = 0x20,
};

enum class Topology : uint32_t { Undefined = 0, TriangleList = 4, TriangleStrip = 5 };

struct Viewport {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    float minDepth = 0;
    float maxDepth = 1;
};

struct TextureDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mipLevels = 1;
    uint32_t arraySize = 1;
    uint32_t format = kFormatUnknown;
    uint32_t sampleCount = 1;
    uint32_t sampleQuality = 0;
    uint32_t usage = 0;
    uint32_t bindFlags = 0;
    uint32_t cpuAccessFlags = 0;
    uint32_t miscFlags = 0;
};

// The drawing state every stereo driver can steer: eye routing (NVIDIA:
// drawing into a swap chain's back buffer goes to the active eye's copy)
// and the eye that routing sends to. Shared by Direct3D 9 and later.
class StereoDevice : public Object {
public:
    enum Eye { kLeft = 0, kRight = 1 };
    void setEyeRouting(bool on) { m_eyeRouting = on; }
    bool eyeRouting() const { return m_eyeRouting; }
    void setActiveEye(Eye eye) { m_activeEye = eye; }
    Eye activeEye() const { return m_activeEye; }

protected:
    bool m_eyeRouting = false;
    Eye m_activeEye = kLeft;
};

class Texture2D : public Object {
public:
    ~Texture2D() override;
    const TextureDesc& desc() const { return m_desc; }
    Device& device() { return *m_device; }

    // GL objects: a two-dimensional texture array; swap-chain buffers of a
    // mono chain carry one extra layer, the right eye's copy.
    unsigned glTexture() const { return m_texture; }
    uint32_t layers() const { return m_layers; }
    bool hasEyeCopy() const { return m_eyeCopy; }
    unsigned framebuffer(uint32_t layer);

private:
    friend class Device;
    friend class SwapChain;
    Texture2D(const std::shared_ptr<Device>& device, const TextureDesc& desc, bool eyeCopy);
    // Resources do not keep their device: its bound state keeps them.
    // Their GL objects go with the device's context when it goes first.
    Device* m_device;
    std::weak_ptr<Device> m_deviceRef;
    TextureDesc m_desc;
    bool m_eyeCopy;
    uint32_t m_layers;
    unsigned m_texture = 0;
    std::vector<unsigned> m_framebuffers;
};

struct RenderTargetViewDesc {
    enum Dimension : uint32_t { kTexture2D = 4, kTexture2DArray = 5, kTexture2DMS = 6, kTexture2DMSArray = 7 };
    uint32_t format = kFormatUnknown;
    Dimension dimension = kTexture2D;
    uint32_t mipSlice = 0;
    uint32_t firstArraySlice = 0;
    uint32_t arraySize = 1;
};

class RenderTargetView : public Object {
public:
    const std::shared_ptr<Texture2D>& texture() const { return m_texture; }
    uint32_t firstSlice() const { return m_first; }
    uint32_t sliceCount() const { return m_count; }

private:
    friend class Device;
    std::shared_ptr<Texture2D> m_texture;
    uint32_t m_first = 0;
    uint32_t m_count = 1;
};

class ShaderResourceView : public Object {
public:
    const std::shared_ptr<Texture2D>& texture() const { return m_texture; }

private:
    friend class Device;
    std::shared_ptr<Texture2D> m_texture;
};

class Buffer : public Object {
public:
    ~Buffer() override;
    size_t size() const { return m_size; }
    unsigned glBuffer() const { return m_buffer; }

private:
    friend class Device;
    explicit Buffer(const std::shared_ptr<Device>& device) : m_deviceRef(device) {}
    std::weak_ptr<Device> m_deviceRef;
    size_t m_size = 0;
    unsigned m_buffer = 0;
};

class Shader : public Object {
public:
    ~Shader() override;
    const ShaderInfo& info() const { return m_info; }
    unsigned glShader() const { return m_shader; }

private:
    friend class Device;
    explicit Shader(const std::shared_ptr<Device>& device) : m_deviceRef(device) {}
    std::weak_ptr<Device> m_deviceRef;
    ShaderInfo m_info;
    unsigned m_shader = 0;
};
class VertexShader : public Shader {
    using Shader::Shader;
    friend class Device;
};
class PixelShader : public Shader {
    using Shader::Shader;
    friend class Device;
};

struct InputElement {
    std::string semantic;
    uint32_t semanticIndex = 0;
    uint32_t format = kFormatUnknown;
    uint32_t inputSlot = 0;
    uint32_t offset = 0;
    bool perVertex = true;
};

class InputLayout : public Object {
public:
    struct Attribute {
        unsigned location;
        int components;
        uint32_t offset;
    };
    const std::vector<Attribute>& attributes() const { return m_attributes; }

private:
    friend class Device;
    std::vector<Attribute> m_attributes;
};

// The drawing commands. A Direct3D 10 device issues them itself; a
// Direct3D 11 device through its immediate context (the same state).
class DeviceContext {
public:
    virtual ~DeviceContext() = default;

    void setRenderTargets(const std::vector<std::shared_ptr<RenderTargetView>>& views);
    // The first bound render target, null when none is bound.
    std::shared_ptr<RenderTargetView> renderTarget() const;
    void clearRenderTargetView(RenderTargetView* view, const float rgba[4]);
    std::vector<Viewport> viewports() const { return m_viewports; }
    void setViewports(const std::vector<Viewport>& viewports) { m_viewports = viewports; }
    void setShaderResource(unsigned slot, std::shared_ptr<ShaderResourceView> view);
    void setInputLayout(std::shared_ptr<InputLayout> layout) { m_layout = std::move(layout); }
    void setVertexBuffer(unsigned slot, std::shared_ptr<Buffer> buffer, uint32_t stride, uint32_t offset);
    void setTopology(Topology topology) { m_topology = topology; }
    void setVertexShader(std::shared_ptr<VertexShader> shader) { m_vertexShader = std::move(shader); }
    void setPixelShader(std::shared_ptr<PixelShader> shader) { m_pixelShader = std::move(shader); }
    void draw(uint32_t vertexCount, uint32_t startVertex);

    // Commands that did nothing because their state was incomplete.
    int skippedDraws() const { return m_skippedDraws; }

protected:
    explicit DeviceContext(Device& device) : m_owner(device) {}
    Device& m_owner;
    std::vector<std::shared_ptr<RenderTargetView>> m_targets;
    std::vector<Viewport> m_viewports;
    std::map<unsigned, std::shared_ptr<ShaderResourceView>> m_resources;
    std::shared_ptr<InputLayout> m_layout;
    std::shared_ptr<Buffer> m_vertexBuffer;
    uint32_t m_stride = 0;
    uint32_t m_vertexOffset = 0;
    Topology m_topology = Topology::Undefined;
    std::shared_ptr<VertexShader> m_vertexShader;
    std::shared_ptr<PixelShader> m_pixelShader;
    int m_skippedDraws = 0;
};

class Adapter;
class Factory;

class Device : public StereoDevice, public DeviceContext {
public:
    ~Device() override;
    DeviceApi api() const { return m_api; }
    // The device as the interface of `api`, null when it has none (a
    // Direct3D 11.1 device is a Direct3D 11 device too).
    Device* as(DeviceApi api);
    // The immediate context of a Direct3D 11 or 11.1 device; null for
    // Direct3D 10, whose device issues the commands itself.
    DeviceContext* immediateContext();
    std::shared_ptr<Adapter> adapter();
    // A new reference to this device.
    std::shared_ptr<Device> shared() { return m_self.lock(); }

    Result createTexture2D(const TextureDesc& desc, std::shared_ptr<Texture2D>* texture);
    // desc null: a view of the whole texture in its own format.
    Result createRenderTargetView(const std::shared_ptr<Texture2D>& texture, const RenderTargetViewDesc* desc,
                                  std::shared_ptr<RenderTargetView>* view);
    Result createShaderResourceView(const std::shared_ptr<Texture2D>& texture,
                                    std::shared_ptr<ShaderResourceView>* view);
    Result createBuffer(size_t size, uint32_t bindFlags, const void* data, std::shared_ptr<Buffer>* buffer);
    Result createVertexShader(const ShaderCode& code, std::shared_ptr<VertexShader>* shader);
    Result createPixelShader(const ShaderCode& code, std::shared_ptr<PixelShader>* shader);
    Result createInputLayout(const std::vector<InputElement>& elements, const ShaderCode& vertexCode,
                             std::shared_ptr<InputLayout>* layout);

    // AMD quad-buffer stereo (switched by the AMD driver extension): the
    // right eye's image starts at row lineOffset of the back buffer.
    void setQuadBufferStereo(bool on, uint32_t lineOffset)
    {
        m_quadBufferStereo = on;
        m_lineOffset = lineOffset;
    }
    bool quadBufferStereo() const { return m_quadBufferStereo; }
    uint32_t lineOffset() const { return m_lineOffset; }

    // The pixels of one slice of a texture (rows from the top).
    Image readTexture(Texture2D& texture, uint32_t slice);

    // Makes the device's GL context current on the calling thread.
    bool activate();
    Window& window() { return m_window; }

private:
    friend class SwapChain;
    friend class DeviceContext;
    Device(DeviceApi api, Window& window, std::unique_ptr<GlContext> context);
    unsigned program(VertexShader& vs, PixelShader& ps);
    // The GL layer a view's slice draws to, following eye routing.
    uint32_t targetLayer(const RenderTargetView& view, uint32_t slice) const;

    DeviceApi m_api;
    Window& m_window;
    std::unique_ptr<GlContext> m_context;
    bool m_quadBufferStereo = false;
    uint32_t m_lineOffset = 0;
    std::map<std::pair<unsigned, unsigned>, unsigned> m_programs;
    unsigned m_vertexArray = 0;
    unsigned m_sampler = 0;
    std::weak_ptr<Device> m_self;
    std::shared_ptr<Adapter> m_adapter;
};

class Factory : public Object {
public:
    // DXGI 1.2 and later: 2.
    int version() const { return m_version; }
    // Whether the system offers stereo swap chains in windows (driver settings).
    bool isWindowedStereoEnabled() const;

private:
    friend class Device;
    int m_version = 1;
};

class Adapter : public Object {
public:
    std::shared_ptr<Factory> parent() const { return m_factory; }

private:
    friend class Device;
    std::shared_ptr<Factory> m_factory;
};

struct SwapChainDesc {
    ModeDesc buffer;
    uint32_t sampleCount = 1;
    uint32_t sampleQuality = 0;
    uint32_t bufferUsage = kBindRenderTarget;
    uint32_t bufferCount = 1;
    Window* outputWindow = nullptr;  // must outlive the swap chain
    bool windowed = true;
    bool stereo = false;  // DXGI 1.2 only: back buffers of two slices
};

struct PresentParameters {
    uint32_t dirtyRectCount = 0;
    const Rect* dirtyRects = nullptr;
    const Rect* scrollRect = nullptr;
    const void* scrollOffset = nullptr;
};

class SwapChain : public Object {
public:
    // A device of `api` and a swap chain on the window. Direct3D 11.1
    // makes a DXGI 1.2 swap chain (which may be stereo when the system
    // allows windowed stereo).
    static Result create(DeviceApi api, const SwapChainDesc& desc, std::shared_ptr<Device>* device,
                         std::shared_ptr<SwapChain>* swapChain);
    ~SwapChain() override;

    // A new reference to the swap chain's device.
    std::shared_ptr<Device> device() const { return m_device; }
    const SwapChainDesc& desc() const { return m_desc; }
    bool isVersion1() const { return m_version1; }
    Result setFullscreenState(bool fullscreen, Object* output);
    bool isFullscreen() const { return m_fullscreen; }
    Result backBuffer(uint32_t index, std::shared_ptr<Texture2D>* texture);
    Result present(uint32_t syncInterval, uint32_t flags);
    // DXGI 1.2 present; kNoInterface on an older swap chain.
    Result present1(uint32_t syncInterval, uint32_t flags, const PresentParameters& parameters);
    // The window the swap chain presents to (DXGI 1.2); kNoInterface on
    // an older swap chain.
    Result window(Window** window) const;

    // What the tests look at.
    int presentCount() const { return m_presentCount; }
    uint32_t lastSyncInterval() const { return m_lastSyncInterval; }
    const std::vector<FrameRecord>& presentedFrames() const { return m_frames; }
    // The length of one refresh in nanoseconds.
    int64_t refreshPeriodNs() const;

private:
    SwapChain() = default;
    Result show(uint64_t blank);
    // Waits for the n-th blank after now (n >= 1) and returns its number;
    // n = 0 returns the latest blank at once.
    uint64_t waitForBlank(uint32_t n) const;
    std::shared_ptr<Device> m_device;
    SwapChainDesc m_desc;
    bool m_version1 = false;
    bool m_fullscreen = false;
    std::shared_ptr<Texture2D> m_backBuffer;
    int m_presentCount = 0;
    uint32_t m_lastSyncInterval = 0;
    std::vector<FrameRecord> m_frames;
};

}  // namespace kivora::platform::graphics

#pragma GCC visibility pop
