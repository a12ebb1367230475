/*
 * Switches on the driver's quad-buffer stereo for a full-screen swap chain and shows one colour
 * per eye. initialize takes the device from the swap chain and build creates the views, shaders
 * and quad once, so drawEye only clears an eye's surface and present only binds, draws the copy
 * and flips. A step that fails returns at once and leaves what was already created in the members,
 * and shutdown releases it. A frame is a drawEye for each eye followed by one present.
 */
#include "KVSP_LRDetect/AmdQuadBufferDxgi.h"

#include "KVSP_LRDetect/LeftRightDetectHLSL.h"
#include "KVSP_LRDetect/StereoDriverChoice.h"

#include <vector>

namespace kivora::lrdetect {

namespace gfx = platform::graphics;

namespace {

constexpr uint32_t kStrictness = 0x800;
// drawEye clears the right texture as a render target and present samples it as a shader resource,
// so it needs both flags.
constexpr uint32_t kRightEyeBindFlags = gfx::kBindRenderTarget | gfx::kBindShaderResource;  // 0x28

// The field order is fixed by the input elements in build: four floats of position fill bytes 0 to
// 15 and the texture coordinates start at byte 16. The size is also the stride present passes.
struct QuadVertex {
    float x, y, z, w;
    float u, v;
};
static_assert(sizeof(QuadVertex) == 24);

// Strip order: top left, top right, bottom left, bottom right. Clip space y grows upward and v
// grows downward, so the corner (-1, 1) pairs with (0, 0) and the copy stays upright.
constexpr QuadVertex kQuad[4] = {
    {-1, 1, 0.5f, 1, 0, 0},
    {1, 1, 0.5f, 1, 1, 0},
    {-1, -1, 0.5f, 1, 0, 1},
    {1, -1, 0.5f, 1, 1, 1},
};

// Refresh rates are compared as written, not as reduced fractions: 120/1 and 120000/1000 count as
// different modes.
bool sameMode(const gfx::ModeDesc& a, const gfx::ModeDesc& b)
{
    return a.width == b.width && a.height == b.height && a.format == b.format &&
           a.refreshRate.numerator == b.refreshRate.numerator &&
           a.refreshRate.denominator == b.refreshRate.denominator;
}

}  // namespace

gfx::Result AmdQuadBufferDxgi::initialize(gfx::SwapChain* swapChain)
{
    if (!swapChain)
        return gfx::kFail;
    m_swapChain = swapChain;
    swapChain->setFullscreenState(true, nullptr);
    std::shared_ptr<gfx::Device> device = swapChain->device();
    // as() serves here only as a test that the device speaks the chosen API; its result is not
    // kept.
    if (!device || !device->as(m_api))
        return gfx::kFail;
    m_device = device;
    // A Direct3D 10 device takes drawing commands itself, while Direct3D 11 has a separate
    // immediate context. Storing either as a DeviceContext lets drawEye and present ignore the
    // API. The pointer is not owned and depends on m_device staying alive.
    m_context = m_api == gfx::DeviceApi::Direct3D10 ? static_cast<gfx::DeviceContext*>(m_device.get())
                                                    : m_device->immediateContext();
    if (!m_context)
        return gfx::kFail;
    return build();
}

gfx::Result AmdQuadBufferDxgi::build()
{
    const gfx::amd::LoadedModule* module = gfx::amd::findLoadedModule(kAmdExtensionLibrary);
    if (!module)
        return gfx::kFail;
    const char* entryName = m_api == gfx::DeviceApi::Direct3D10 ? "AmdDxExtCreate" : "AmdDxExtCreate11";
    auto create = reinterpret_cast<gfx::amd::CreateExtensionFn>(module->symbol(entryName));
    if (!create || create(m_device.get(), &m_extension) != gfx::kOk || !m_extension)
        return gfx::kFail;
    m_stereo = std::dynamic_pointer_cast<gfx::amd::QuadBufferStereo>(
        m_extension->extensionInterface(gfx::amd::kQuadBufferStereoInterface));
    if (!m_stereo)
        return gfx::kFail;
    // Stereo goes on before the display modes and the line offset are asked for; both answers come
    // from this interface.
    if (m_stereo->enableQuadBufferStereo(true) != gfx::kOk)
        return gfx::kFail;

    // The swap chain's mode must be one of the stereo display modes.
    const gfx::ModeDesc& mode = m_swapChain->desc().buffer;
    uint32_t count = 0;
    // The first call, without an array, only fetches the count; the second fills the array, which
    // is then resized to the count that call reported.
    if (m_stereo->stereoDisplayModes(mode.format, &count, nullptr) != gfx::kOk || count == 0)
        return gfx::kFail;
    std::vector<gfx::ModeDesc> modes(count);
    if (m_stereo->stereoDisplayModes(mode.format, &count, modes.data()) != gfx::kOk)
        return gfx::kFail;
    modes.resize(count);
    bool matched = false;
    for (const gfx::ModeDesc& candidate : modes)
        matched = matched || sameMode(candidate, mode);
    if (!matched)
        return gfx::kFail;

    // An offset of 0 would make present copy the right eye over the left eye's rows, so it counts
    // as failure.
    m_lineOffset = static_cast<int>(m_stereo->lineOffset(m_swapChain));
    if (m_lineOffset == 0)
        return gfx::kFail;

    gfx::TextureDesc desc;
    {
        // The block limits the local back buffer reference to the making of the view; desc is
        // copied out because the right texture is built from it.
        std::shared_ptr<gfx::Texture2D> backBuffer;
        if (m_swapChain->backBuffer(0, &backBuffer) != gfx::kOk ||
            m_device->createRenderTargetView(backBuffer, nullptr, &m_leftView) != gfx::kOk)
            return gfx::kFail;
        desc = backBuffer->desc();
    }
    // Everything but the bind flags is taken over from the back buffer, so the right eye has the
    // same size and format as the left.
    desc.bindFlags = kRightEyeBindFlags;
    if (m_device->createTexture2D(desc, &m_rightTexture) != gfx::kOk ||
        m_device->createRenderTargetView(m_rightTexture, nullptr, &m_rightView) != gfx::kOk ||
        m_device->createShaderResourceView(m_rightTexture, &m_rightResource) != gfx::kOk)
        return gfx::kFail;

    gfx::ShaderCode vertexCode;
    gfx::ShaderCode pixelCode;
    if (gfx::compileShader(kLeftRightDetectHLSL, kLeftRightDetectSourceName, "QuadVS", "vs_4_0", kStrictness,
                           &vertexCode, nullptr) != gfx::kOk ||
        m_device->createVertexShader(vertexCode, &m_vertexShader) != gfx::kOk)
        return gfx::kFail;
    // Direct3D checks these elements against the vertex shader's input signature, which is why the
    // compiled vertexCode is passed along. A change to QuadVertex must be repeated here.
    const std::vector<gfx::InputElement> elements = {
        {"POSITION", 0, gfx::kFormatR32G32B32A32Float, 0, 0, true},
        {"TEXCOORD", 0, gfx::kFormatR32G32Float, 0, 16, true},
    };
    if (m_device->createInputLayout(elements, vertexCode, &m_inputLayout) != gfx::kOk)
        return gfx::kFail;
    if (gfx::compileShader(kLeftRightDetectHLSL, kLeftRightDetectSourceName, "CopyPS", "ps_4_0", kStrictness,
                           &pixelCode, nullptr) != gfx::kOk ||
        m_device->createPixelShader(pixelCode, &m_pixelShader) != gfx::kOk)
        return gfx::kFail;
    if (m_device->createBuffer(sizeof(kQuad), gfx::kBindVertexBuffer, kQuad, &m_vertexBuffer) != gfx::kOk)
        return gfx::kFail;
    return gfx::kOk;
}

// Clears act on the view directly, so no target is bound and the eyes can come in either order.
// The right eye's colour stays in its own texture until present. Any eye other than 0 or 1 fails.
gfx::Result AmdQuadBufferDxgi::drawEye(int eye)
{
    if (!m_context)
        return gfx::kFail;
    // Channels of 255.0: the target's format saturates them to full white.
    static const float white[4] = {255.0f, 255.0f, 255.0f, 255.0f};
    static const float black[4] = {0.0f, 0.0f, 0.0f, 255.0f};
    switch (eye) {
    case 0:
        m_context->clearRenderTargetView(m_leftView.get(), white);
        return gfx::kOk;
    case 1:
        m_context->clearRenderTargetView(m_rightView.get(), black);
        return gfx::kOk;
    default:
        return gfx::kFail;
    }
}

gfx::Result AmdQuadBufferDxgi::present()
{
    if (!m_context || !m_swapChain)
        return gfx::kFail;
    // The left view covers the back buffer, so binding it directs the copy of the right eye there
    // too; the viewport keeps the copy off the left eye's rows.
    m_context->setRenderTargets({m_leftView});
    const std::vector<gfx::Viewport> saved = m_context->viewports();
    gfx::Viewport copy;
    copy.x = 0;
    // With a line offset of 1125, for example, the quad's top edge lands on row 1125 and its last
    // row is 2204.
    copy.y = static_cast<float>(m_lineOffset);
    copy.width = 1920;
    copy.height = 1080;
    copy.minDepth = 0;
    copy.maxDepth = 1;
    m_context->setViewports({copy});
    m_context->setShaderResource(0, m_rightResource);
    m_context->setInputLayout(m_inputLayout);
    m_context->setVertexBuffer(0, m_vertexBuffer, sizeof(QuadVertex), 0);
    m_context->setTopology(gfx::Topology::TriangleStrip);
    m_context->setVertexShader(m_vertexShader);
    m_context->setPixelShader(m_pixelShader);
    m_context->draw(4, 0);
    // Without this the caller's next drawing would still be shifted down by the line offset.
    m_context->setViewports(saved);
    // Sync interval 0 presents without waiting for a vertical blank.
    return m_swapChain->present(0, 0);
}

// Releases in reverse order of creation, with the context pointer cleared before the device it
// depends on. Resetting an empty pointer does nothing, so this also works after a failed
// initialize or a second time, as when the destructor follows an explicit call.
gfx::Result AmdQuadBufferDxgi::shutdown()
{
    m_vertexBuffer.reset();
    m_pixelShader.reset();
    m_inputLayout.reset();
    m_vertexShader.reset();
    m_rightResource.reset();
    m_rightView.reset();
    m_rightTexture.reset();
    m_leftView.reset();
    m_stereo.reset();
    m_extension.reset();
    m_context = nullptr;
    m_device.reset();
    m_swapChain = nullptr;
    return gfx::kOk;
}

}  // namespace kivora::lrdetect
