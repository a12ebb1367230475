/*
 * Runs Direct3D-style devices, views, shaders and swap chains on OpenGL. SwapChain::create makes
 * the GL context, the device and the single back buffer together; the device's create methods then
 * check their arguments and make further objects, draw renders into one layer of an array texture,
 * and present waits for a blank and copies the back buffer to the window. GL work relies on
 * activate() having made the device's context current. Textures, buffers and shaders refer to
 * their device weakly, so they do not keep it alive, while a swap chain does.
 */
#include "Platform/Graphics/Direct3D.h"

#include "Platform/Graphics/DriverSettings.h"
#include "Platform/Graphics/GlInternal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace kivora::platform::graphics {

namespace {

// Formats a texture may have, by family: a view must be of the texture's
// family.
int formatFamily(uint32_t format)
{
    // 0 marks a format that createTexture2D and SwapChain::create refuse. A view format outside
    // the two families therefore never equals its texture's family in createRenderTargetView.
    switch (format) {
    case 27:  // R8G8B8A8 typeless
    case kFormatR8G8B8A8Unorm:
    case 29:  // R8G8B8A8 sRGB
        return 1;
    case kFormatB8G8R8A8Unorm:
    case kFormatB8G8R8A8Typeless:
    case kFormatB8G8R8A8UnormSrgb:
        return 2;
    default:
        return 0;
    }
}

int componentsOfFormat(uint32_t format)
{
    // Only float formats are listed because draw passes GL_FLOAT for each attribute; 0 makes
    // createInputLayout refuse the element.
    switch (format) {
    case kFormatR32G32B32A32Float:
        return 4;
    case 6:  // R32G32B32 float
        return 3;
    case kFormatR32G32Float:
        return 2;
    case 41:  // R32 float
        return 1;
    default:
        return 0;
    }
}

bool validSampleCount(uint32_t count)
{
    return count == 1 || count == 2 || count == 4 || count == 8;
}

float clamp01(float v)
{
    return v < 0 ? 0.0f : (v > 1 ? 1.0f : v);
}

unsigned compileGl(GLenum type, const std::string& text)
{
    // Needs a current context. A failed compile gives 0, which GL never uses as a shader name, so
    // callers can test for it.
    const GLuint shader = glCreateShader(type);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

// ---- Texture2D

Texture2D::Texture2D(const std::shared_ptr<Device>& device, const TextureDesc& desc, bool eyeCopy)
    : m_device(device.get()), m_deviceRef(device), m_desc(desc), m_eyeCopy(eyeCopy), m_layers(desc.arraySize + (eyeCopy ? 1 : 0))
{
    // The eye copy is one extra layer behind the array's own: arraySize 1 with a copy gives layers
    // 0 and 1, and targetLayer picks layer 1 for the right eye.
    m_device->activate();
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D_ARRAY, m_texture);
    // Storage is single-sampled RGBA8 whatever format and sample count were asked for; m_desc
    // keeps the requested values for the checks made on views.
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, static_cast<GLsizei>(desc.width),
                 static_cast<GLsizei>(desc.height), static_cast<GLsizei>(m_layers), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    // Only level 0 exists. Without this limit a mipmapping filter would treat the texture as
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
    m_framebuffers.assign(m_layers, 0);
    // New textures start black and opaque, as a fresh swap chain shows.
    for (uint32_t layer = 0; layer < m_layers; ++layer) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer(layer));
        // glClear obeys the scissor box, so a leftover scissor would leave part of the layer
        // undefined.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

Texture2D::~Texture2D()
{
    // Names may be deleted only with the device's own context current; in another context the same
    // numbers could belong to other objects. Once the device's last owner has let go, lock() gives
    // null and no GL call is made.
    const std::shared_ptr<Device> device = m_deviceRef.lock();
    if (!device || !device->activate())
        return;
    for (unsigned fb : m_framebuffers)
        if (fb)
            glDeleteFramebuffers(1, &fb);
    glDeleteTextures(1, &m_texture);
}

unsigned Texture2D::framebuffer(uint32_t layer)
{
    // 0 is also GL's name for the window's framebuffer, so callers must keep the layer in range or
    // they would render to the window.
    if (layer >= m_layers)
        return 0;
    // Made on first use and then kept. Creating one leaves it bound, while a later call binds
    // nothing, so callers bind the returned name themselves.
    if (!m_framebuffers[layer]) {
        glGenFramebuffers(1, &m_framebuffers[layer]);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[layer]);
        glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, m_texture, 0, static_cast<GLint>(layer));
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
    }
    return m_framebuffers[layer];
}

Buffer::~Buffer()
{
    const std::shared_ptr<Device> device = m_deviceRef.lock();
    if (device && device->activate())
        glDeleteBuffers(1, &m_buffer);
}

Shader::~Shader()
{
    const std::shared_ptr<Device> device = m_deviceRef.lock();
    if (device && device->activate() && m_shader)
        glDeleteShader(m_shader);
}

// ---- DeviceContext

void DeviceContext::setRenderTargets(const std::vector<std::shared_ptr<RenderTargetView>>& views)
{
    m_targets.clear();
    for (const auto& view : views)
        if (view)
            m_targets.push_back(view);
}

std::shared_ptr<RenderTargetView> DeviceContext::renderTarget() const
{
    // Only the first bound view is ever drawn into; with none bound, draw counts a skipped draw.
    return m_targets.empty() ? nullptr : m_targets.front();
}

void DeviceContext::clearRenderTargetView(RenderTargetView* view, const float rgba[4])
{
    if (!view || !m_owner.activate())
        return;
    Texture2D& texture = *view->texture();
    glDisable(GL_SCISSOR_TEST);
    glClearColor(clamp01(rgba[0]), clamp01(rgba[1]), clamp01(rgba[2]), clamp01(rgba[3]));
    // While the right eye is routed, targetLayer sends the single slice of an eye-copy texture to
    // the copy, so this clears the right eye's picture and leaves the left one alone.
    for (uint32_t slice = view->firstSlice(); slice < view->firstSlice() + view->sliceCount(); ++slice) {
        glBindFramebuffer(GL_FRAMEBUFFER, texture.framebuffer(m_owner.targetLayer(*view, slice)));
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void DeviceContext::setShaderResource(unsigned slot, std::shared_ptr<ShaderResourceView> view)
{
    // A null view unbinds the slot by removing its entry; draw then finds nothing there and binds
    // texture 0.
    if (view)
        m_resources[slot] = std::move(view);
    else
        m_resources.erase(slot);
}

void DeviceContext::setVertexBuffer(unsigned slot, std::shared_ptr<Buffer> buffer, uint32_t stride, uint32_t offset)
{
    // Other slots are ignored, in line with createInputLayout, which refuses elements that read
    // from them.
    if (slot != 0)
        return;
    m_vertexBuffer = std::move(buffer);
    m_stride = stride;
    m_vertexOffset = offset;
}

void DeviceContext::draw(uint32_t vertexCount, uint32_t startVertex)
{
    const std::shared_ptr<RenderTargetView> target = renderTarget();
    // A draw has no result to return, so incomplete state, a topology other than the two triangle
    // kinds or a lost context shows only in the m_skippedDraws count.
    if (!target || !m_vertexShader || !m_pixelShader || !m_layout || !m_vertexBuffer || m_viewports.empty() ||
        (m_topology != Topology::TriangleStrip && m_topology != Topology::TriangleList) || !m_owner.activate()) {
        ++m_skippedDraws;
        return;
    }
    // This call must come before m_vertexArray and m_sampler are used, because program() creates
    // both with the first pair that links.
    const unsigned program = m_owner.program(*m_vertexShader, *m_pixelShader);
    if (!program) {
        ++m_skippedDraws;
        return;
    }
    // Only the first viewport counts. Its y is passed without a flip, since row 0 of a texture is
    // the top row; show turns the picture over for the window.
    const Viewport& vp = m_viewports.front();
    // Only the view's first slice is drawn into, even when the view covers several.
    glBindFramebuffer(GL_FRAMEBUFFER, target->texture()->framebuffer(m_owner.targetLayer(*target, target->firstSlice())));
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glViewport(static_cast<GLint>(vp.x), static_cast<GLint>(vp.y), static_cast<GLsizei>(vp.width),
               static_cast<GLsizei>(vp.height));
    glUseProgram(program);
    glBindVertexArray(m_owner.m_vertexArray);
    // glVertexAttribPointer records the buffer bound at the time of the call, so this binding must
    // come before the loop.
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer->glBuffer());
    for (const InputLayout::Attribute& a : m_layout->attributes()) {
        glEnableVertexAttribArray(a.location);
        // The pointer argument is a byte position in the bound buffer: with element offset 12,
        // vertex offset 40 and stride 20, vertex 0 reads at byte 52 and vertex 1 at 72.
        glVertexAttribPointer(a.location, a.components, GL_FLOAT, GL_FALSE, static_cast<GLsizei>(m_stride),
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(a.offset + m_vertexOffset)));
    }
    glActiveTexture(GL_TEXTURE0);
    const auto resource = m_resources.find(m_pixelShader->info().textureSlot);
    glBindTexture(GL_TEXTURE_2D_ARRAY, resource == m_resources.end() ? 0 : resource->second->texture()->glTexture());
    // Filter and addressing come from the decoded pixel shader. One sampler object serves all
    // draws of the device, so its parameters are set again each time; while bound it overrides the
    // texture's own.
    const GLint filter = m_pixelShader->info().pointFilter ? GL_NEAREST : GL_LINEAR;
    const GLint wrap = m_pixelShader->info().clampAddressing ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glSamplerParameteri(m_owner.m_sampler, GL_TEXTURE_MIN_FILTER, filter);
    glSamplerParameteri(m_owner.m_sampler, GL_TEXTURE_MAG_FILTER, filter);
    glSamplerParameteri(m_owner.m_sampler, GL_TEXTURE_WRAP_S, wrap);
    glSamplerParameteri(m_owner.m_sampler, GL_TEXTURE_WRAP_T, wrap);
    glBindSampler(0, m_owner.m_sampler);
    // Acts on the program in use, so it must follow glUseProgram. A shader without this uniform
    // gives location -1, which GL ignores.
    glUniform1i(glGetUniformLocation(program, "kv_texture"), 0);
    glDrawArrays(m_topology == Topology::TriangleStrip ? GL_TRIANGLE_STRIP : GL_TRIANGLES,
                 static_cast<GLint>(startVertex), static_cast<GLsizei>(vertexCount));
    // The vertex array is shared by all draws: an attribute left enabled would make a later layout
    // with fewer attributes still fetch from an old buffer.
    for (const InputLayout::Attribute& a : m_layout->attributes())
        glDisableVertexAttribArray(a.location);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---- Device

Device::Device(DeviceApi api, Window& window, std::unique_ptr<GlContext> context)
    : DeviceContext(*this), m_api(api), m_window(window), m_context(std::move(context))
{
}

Device::~Device()
{
    // Bound state holds resources of this device: drop it while the
    // context can still free them.
    m_targets.clear();
    m_resources.clear();
    m_layout.reset();
    m_vertexBuffer.reset();
    m_vertexShader.reset();
    m_pixelShader.reset();
    if (activate()) {
        for (const auto& [shaders, program] : m_programs)
            glDeleteProgram(program);
        if (m_vertexArray)
            glDeleteVertexArrays(1, &m_vertexArray);
        if (m_sampler)
            glDeleteSamplers(1, &m_sampler);
    }
    // The context is released here because m_context is destroyed right after this body and must
    // not still be current then.
    if (currentContext() == m_context.get())
        makeCurrent(nullptr, nullptr);
}

bool Device::activate()
{
    return makeCurrent(&m_window.surface(), m_context.get());
}

Device* Device::as(DeviceApi api)
{
    // An 11.1 device also answers as 11, but an 11 device does not answer as 11.1, and a Direct3D
    // 10 device answers only as itself.
    if (api == m_api || (api == DeviceApi::Direct3D11 && m_api == DeviceApi::Direct3D11_1))
        return this;
    return nullptr;
}

DeviceContext* Device::immediateContext()
{
    // Device derives from DeviceContext, so the immediate context is the device itself; Direct3D
    // 10 has no separate context object.
    return m_api == DeviceApi::Direct3D10 ? nullptr : this;
}

std::shared_ptr<Adapter> Device::adapter()
{
    // Made once and kept, so repeated calls return the same adapter and factory. The version
    // decides isWindowedStereoEnabled, which needs 2 and so is false for devices before 11.1.
    if (!m_adapter) {
        m_adapter = std::shared_ptr<Adapter>(new Adapter);
        m_adapter->m_factory = std::shared_ptr<Factory>(new Factory);
        m_adapter->m_factory->m_version = m_api == DeviceApi::Direct3D11_1 ? 2 : 1;
    }
    return m_adapter;
}

uint32_t Device::targetLayer(const RenderTargetView& view, uint32_t slice) const
{
    // With arraySize 1 the right eye gets layer 1 and the left eye keeps slice 0. Textures without
    // the copy are never rerouted, so application render targets hold whatever was drawn last.
    if (view.texture()->hasEyeCopy() && m_eyeRouting && m_activeEye == kRight)
        return view.texture()->desc().arraySize;  // the right eye's copy
    return slice;
}

Result Device::createTexture2D(const TextureDesc& desc, std::shared_ptr<Texture2D>* texture)
{
    if (!texture)
        return kInvalidArgument;
    // Cleared before the checks, so that a failure leaves null and never an old object; the create
    // methods below do the same.
    texture->reset();
    if (desc.width == 0 || desc.height == 0 || desc.width > 16384 || desc.height > 16384 || desc.arraySize == 0 ||
        desc.arraySize > 2048 || desc.mipLevels > 1 || !validSampleCount(desc.sampleCount) ||
        (desc.sampleCount == 1 && desc.sampleQuality != 0) || formatFamily(desc.format) == 0)
        return kInvalidArgument;
    if (!activate())
        return kFail;
    // m_self is set by SwapChain::create right after construction. Without it lock() would give
    // null, and the texture's constructor uses the device at once. Only a swap chain's back buffer
    // gets an eye copy, hence false.
    texture->reset(new Texture2D(m_self.lock(), desc, false));
    return kOk;
}

Result Device::createRenderTargetView(const std::shared_ptr<Texture2D>& texture, const RenderTargetViewDesc* desc,
                                      std::shared_ptr<RenderTargetView>* view)
{
    if (!view)
        return kInvalidArgument;
    view->reset();
    if (!texture || &texture->device() != this || !(texture->desc().bindFlags & kBindRenderTarget))
        return kInvalidArgument;
    auto made = std::shared_ptr<RenderTargetView>(new RenderTargetView);
    made->m_texture = texture;
    // Without a description the view covers the whole array.
    made->m_first = 0;
    made->m_count = texture->desc().arraySize;
    if (desc) {
        if (formatFamily(desc->format) != formatFamily(texture->desc().format) || desc->mipSlice != 0)
            return kInvalidArgument;
        // A multisampled texture takes only the multisampled dimensions.
        const bool multisampled = texture->desc().sampleCount > 1;
        switch (desc->dimension) {
        case RenderTargetViewDesc::kTexture2DArray:
        case RenderTargetViewDesc::kTexture2DMSArray:
            if (multisampled != (desc->dimension == RenderTargetViewDesc::kTexture2DMSArray))
                return kInvalidArgument;
            // Comparing with the remainder avoids a sum that could wrap. With 4 slices, first 3
            // and size 2, the remainder is 1 and the view is refused; the test of firstArraySlice
            // before it keeps the subtraction from going below zero.
            if (desc->arraySize == 0 || desc->firstArraySlice >= texture->desc().arraySize ||
                desc->arraySize > texture->desc().arraySize - desc->firstArraySlice)
                return kInvalidArgument;
            made->m_first = desc->firstArraySlice;
            made->m_count = desc->arraySize;
            break;
        case RenderTargetViewDesc::kTexture2D:
        case RenderTargetViewDesc::kTexture2DMS:
            // The plain dimensions name no slice, so they fit only a one-slice texture; the back
            // buffer of a stereo swap chain has two and needs an array view.
            if (multisampled != (desc->dimension == RenderTargetViewDesc::kTexture2DMS) ||
                texture->desc().arraySize != 1)
                return kInvalidArgument;
            break;
        default:
            return kInvalidArgument;
        }
    }
    *view = made;
    return kOk;
}

Result Device::createShaderResourceView(const std::shared_ptr<Texture2D>& texture,
                                        std::shared_ptr<ShaderResourceView>* view)
{
    if (!view)
        return kInvalidArgument;
    view->reset();
    // The view has no description of its own: draw binds the whole array texture behind it.
    if (!texture || &texture->device() != this || !(texture->desc().bindFlags & kBindShaderResource))
        return kInvalidArgument;
    auto made = std::shared_ptr<ShaderResourceView>(new ShaderResourceView);
    made->m_texture = texture;
    *view = made;
    return kOk;
}

Result Device::createBuffer(size_t size, uint32_t bindFlags, const void* data, std::shared_ptr<Buffer>* buffer)
{
    if (!buffer)
        return kInvalidArgument;
    buffer->reset();
    // The limit is 268435456 bytes, and only vertex buffers are offered.
    if (size == 0 || size > (1u << 28) || !(bindFlags & kBindVertexBuffer))
        return kInvalidArgument;
    if (!activate())
        return kFail;
    auto made = std::shared_ptr<Buffer>(new Buffer(m_self.lock()));
    made->m_size = size;
    glGenBuffers(1, &made->m_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, made->m_buffer);
    // With data null the storage is allocated but its contents are undefined.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), data, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    *buffer = made;
    return kOk;
}

Result Device::createVertexShader(const ShaderCode& code, std::shared_ptr<VertexShader>* shader)
{
    if (!shader)
        return kInvalidArgument;
    shader->reset();
    ShaderInfo info;
    // Code that cannot be decoded or is for another stage is kInvalidArgument; kFail below means
    // that GL refused the context or the translated source.
    if (!decodeShader(code, &info) || info.stage != ShaderInfo::kVertex)
        return kInvalidArgument;
    if (!activate())
        return kFail;
    auto made = std::shared_ptr<VertexShader>(new VertexShader(m_self.lock()));
    made->m_info = info;
    made->m_shader = compileGl(GL_VERTEX_SHADER, glslSource(info));
    // The unfinished object is dropped with m_shader 0, which ~Shader does not try to delete.
    if (!made->m_shader)
        return kFail;
    *shader = made;
    return kOk;
}

Result Device::createPixelShader(const ShaderCode& code, std::shared_ptr<PixelShader>* shader)
{
    if (!shader)
        return kInvalidArgument;
    shader->reset();
    ShaderInfo info;
    if (!decodeShader(code, &info) || info.stage != ShaderInfo::kPixel)
        return kInvalidArgument;
    if (!activate())
        return kFail;
    auto made = std::shared_ptr<PixelShader>(new PixelShader(m_self.lock()));
    // Kept beyond compiling, because draw reads the texture slot, filter and addressing from it.
    made->m_info = info;
    made->m_shader = compileGl(GL_FRAGMENT_SHADER, glslSource(info));
    if (!made->m_shader)
        return kFail;
    *shader = made;
    return kOk;
}

Result Device::createInputLayout(const std::vector<InputElement>& elements, const ShaderCode& vertexCode,
                                 std::shared_ptr<InputLayout>* layout)
{
    if (!layout)
        return kInvalidArgument;
    layout->reset();
    ShaderInfo info;
    if (!decodeShader(vertexCode, &info) || info.stage != ShaderInfo::kVertex || elements.empty())
        return kInvalidArgument;
    auto made = std::shared_ptr<InputLayout>(new InputLayout);
    // One flag per shader input, set when an element supplies it, so that inputs left without data
    // are found after the loop.
    std::vector<bool> fed(info.inputs.size(), false);
    for (const InputElement& e : elements) {
        std::string semantic = e.semantic;
        // Semantic names ignore letter case in Direct3D: "TexCoord" becomes "TEXCOORD" before it
        // is compared with the decoded input.
        std::transform(semantic.begin(), semantic.end(), semantic.begin(), ::toupper);
        const int components = componentsOfFormat(e.format);
        if (e.inputSlot != 0 || !e.perVertex || components == 0)
            return kInvalidArgument;
        bool matched = false;
        for (size_t i = 0; i < info.inputs.size(); ++i) {
            if (info.inputs[i].semantic == semantic && info.inputs[i].semanticIndex == e.semanticIndex) {
                // The input's index in info.inputs becomes the attribute location that draw
                // enables, so it must match the location in the generated GLSL.
                made->m_attributes.push_back({static_cast<unsigned>(i), components, e.offset});
                fed[i] = true;
                matched = true;
            }
        }
        if (!matched)
            return kInvalidArgument;
    }
    if (std::find(fed.begin(), fed.end(), false) != fed.end())
        return kInvalidArgument;  // a shader input with no element
    *layout = made;
    return kOk;
}

unsigned Device::program(VertexShader& vs, PixelShader& ps)
{
    // Shader names are usable as a key although shaders can be deleted first: a shader still
    // attached to a program keeps its name until that program goes, and cached programs live as
    // long as the device.
    const auto key = std::make_pair(vs.glShader(), ps.glShader());
    const auto it = m_programs.find(key);
    if (it != m_programs.end())
        return it->second;
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs.glShader());
    glAttachShader(program, ps.glShader());
    // Takes effect only when the program is linked, so it must come before glLinkProgram.
    glBindFragDataLocation(program, 0, "kv_color");
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // A pair that fails is not cached, so each later draw with it tries to link again and is
    // skipped.
    if (!ok) {
        glDeleteProgram(program);
        return 0;
    }
    if (!m_vertexArray)
        glGenVertexArrays(1, &m_vertexArray);
    if (!m_sampler)
        glGenSamplers(1, &m_sampler);
    m_programs[key] = program;
    return program;
}

Image Device::readTexture(Texture2D& texture, uint32_t slice)
{
    Image image;
    // The range is layers(), not arraySize, so slice 1 of a one-slice back buffer with an eye copy
    // reads the right eye. A refusal returns an image without pixels.
    if (&texture.device() != this || slice >= texture.layers() || !activate())
        return image;
    image.width = static_cast<int>(texture.desc().width);
    image.height = static_cast<int>(texture.desc().height);
    image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, texture.framebuffer(slice));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return image;
}

// ---- Factory

bool Factory::isWindowedStereoEnabled() const
{
    return m_version >= 2 && DriverSettings::current().windowedStereo;
}

// ---- SwapChain

Result SwapChain::create(DeviceApi api, const SwapChainDesc& desc, std::shared_ptr<Device>* device,
                         std::shared_ptr<SwapChain>* swapChain)
{
    if (!device || !swapChain)
        return kInvalidArgument;
    device->reset();
    swapChain->reset();
    if (!desc.outputWindow || desc.buffer.width == 0 || desc.buffer.height == 0 || desc.buffer.width > 16384 ||
        desc.buffer.height > 16384 || formatFamily(desc.buffer.format) == 0 || desc.bufferCount == 0 ||
        !validSampleCount(desc.sampleCount) || (desc.sampleCount == 1 && desc.sampleQuality != 0) ||
        !(desc.bufferUsage & kBindRenderTarget))
        return kInvalidArgument;
    // Stereo chains need an 11.1 device and the driver's windowed stereo setting; otherwise the
    // call fails before the window is touched.
    if (desc.stereo && (api != DeviceApi::Direct3D11_1 || !DriverSettings::current().windowedStereo))
        return kInvalidCall;
    DrawingSurface& surface = desc.outputWindow->surface();
    // A pixel format the window already has is kept. A format without stereo is enough, since show
    // places both eyes side by side in the ordinary back buffer.
    if (!surface.pixelFormat()) {
        PixelFormatRequest request;
        request.stereo = false;
        if (!surface.setPixelFormat(surface.choosePixelFormat(request)))
            return kFail;
    }
    std::unique_ptr<GlContext> context = GlContext::create(surface);
    if (!context)
        return kNotAvailable;
    auto made = std::shared_ptr<Device>(new Device(api, *desc.outputWindow, std::move(context)));
    made->m_self = made;
    if (!made->activate())
        return kNotAvailable;
    auto chain = std::shared_ptr<SwapChain>(new SwapChain);
    chain->m_device = made;
    chain->m_desc = desc;
    chain->m_version1 = api == DeviceApi::Direct3D11_1;
    TextureDesc buffer;
    buffer.width = desc.buffer.width;
    buffer.height = desc.buffer.height;
    // Stereo gives two real slices, otherwise one slice plus the eye copy made below. Either way
    // the back buffer has layers 0 and 1, which show relies on when it copies both eyes.
    buffer.arraySize = desc.stereo ? 2 : 1;
    buffer.format = desc.buffer.format;
    buffer.sampleCount = desc.sampleCount;
    buffer.sampleQuality = desc.sampleQuality;
    // The back buffer can always be a render target; of the requested usage only shader reading is
    // passed on.
    buffer.bindFlags = kBindRenderTarget | (desc.bufferUsage & kBindShaderResource);
    chain->m_backBuffer.reset(new Texture2D(made, buffer, !desc.stereo));
    *device = made;
    *swapChain = chain;
    return kOk;
}

SwapChain::~SwapChain() = default;

Result SwapChain::setFullscreenState(bool fullscreen, Object* /*output*/)
{
    // m_fullscreen changes only after the window has switched, so a failure leaves the old state
    // recorded.
    if (!m_desc.outputWindow->setFullscreen(fullscreen))
        return kFail;
    m_fullscreen = fullscreen;
    return kOk;
}

Result SwapChain::backBuffer(uint32_t index, std::shared_ptr<Texture2D>* texture)
{
    if (!texture)
        return kInvalidArgument;
    texture->reset();
    // There is one back buffer texture whatever bufferCount says, so only index 0 exists.
    if (index != 0)
        return kInvalidArgument;
    *texture = m_backBuffer;
    return kOk;
}

Result SwapChain::window(Window** window) const
{
    if (!window)
        return kInvalidArgument;
    *window = nullptr;
    if (!m_version1)
        return kNoInterface;
    *window = m_desc.outputWindow;
    return kOk;
}

int64_t SwapChain::refreshPeriodNs() const
{
    // Rounded up, so that n periods never span less time than n refreshes;
    // at most a day, so that blank times stay far inside their range.
    Rational rate = m_desc.buffer.refreshRate;
    // A rate with a zero in it counts as 60 Hz, which also keeps the division below from dividing
    // by zero.
    if (rate.numerator == 0 || rate.denominator == 0)
        rate = {60, 1};
    constexpr uint64_t kDayNs = 86400ULL * 1000000000ULL;
    // Adding numerator - 1 rounds up: 60/1 gives 1000000059 / 60 = 16666667 ns, where plain
    // division would give 16666666.
    const uint64_t period = (1000000000ULL * rate.denominator + rate.numerator - 1) / rate.numerator;
    return static_cast<int64_t>(std::clamp<uint64_t>(period, 1, kDayNs));
}

namespace {

int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

uint64_t SwapChain::waitForBlank(uint32_t n) const
{
    const int64_t period = refreshPeriodNs();
    // Blanks are numbered in whole periods of the monotonic clock, not read from a display. With
    // period 16666667 at 1000000000 ns the latest is 59; n = 1 targets 60, due at 1000000020 ns,
    // so the wait is 20 ns. Waiting for n blanks thus takes at most n periods.
    const uint64_t latest = static_cast<uint64_t>(monotonicNs() / period);
    if (n == 0)
        return latest;
    const uint64_t target = latest + n;
    const int64_t due = static_cast<int64_t>(target) * period;
    timespec until{static_cast<time_t>(due / 1000000000LL), static_cast<long>(due % 1000000000LL)};
    // The deadline is absolute, so resuming after a signal does not lengthen the wait. The error
    // is the return value here, not errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    return target;
}

Result SwapChain::present(uint32_t syncInterval, uint32_t flags)
{
    // Interval 0 is allowed and shows the frame without waiting, under the number of the latest
    // blank.
    if (syncInterval > 4 || flags != 0)
        return kInvalidCall;
    m_lastSyncInterval = syncInterval;
    // The frame is shown once its blank has come.
    return show(waitForBlank(syncInterval));
}

Result SwapChain::present1(uint32_t syncInterval, uint32_t flags, const PresentParameters& parameters)
{
    if (!m_version1)
        return kNoInterface;
    // The rectangles are only checked for a missing array; the whole buffer is shown in any case.
    if (parameters.dirtyRectCount && !parameters.dirtyRects)
        return kInvalidArgument;
    return present(syncInterval, flags);
}

Result SwapChain::show(uint64_t blank)
{
    Device& device = *m_device;
    if (!device.activate())
        return kFail;
    Texture2D& buffer = *m_backBuffer;
    const int w = static_cast<int>(buffer.desc().width);
    const int h = static_cast<int>(buffer.desc().height);
    const int ww = device.window().width();
    const int wh = device.window().height();
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    // Rows of the textures run from the top; the window's from the bottom.
    auto blit = [&](uint32_t layer, int top, int bottom, int x0, int x1) {
        // The constructor already made the framebuffer of each layer. Making one here would bind
        // it for drawing too and take the place of the window set above.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, buffer.framebuffer(layer));
        // The target's y runs from wh to 0, which turns the picture over and stretches it to the
        // window's height.
        glBlitFramebuffer(0, top, w, bottom, x0, wh, x1, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    };
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    bool stereo = true;
    // Checked before quad-buffer stereo, so two separate layers win over one stacked picture. A
    // window 1920 wide shows the left eye in columns 0 to 959 and the right in 960 to 1919; an odd
    // width gives the right eye the extra column.
    if (m_desc.stereo || device.eyeRouting()) {
        blit(0, 0, h, 0, ww / 2);
        blit(1, 0, h, ww / 2, ww);
    } else if (device.quadBufferStereo() && device.lineOffset() > 0 &&
               device.lineOffset() < static_cast<uint32_t>(h)) {
        // Both eyes are stacked in layer 0: with height 2160 and offset 1080, rows 0 to 1079 are
        // the left eye and 1080 to 2159 the right. An offset of 0 or beyond the last row leaves no
        // second picture, and the frame is shown as mono.
        const int offset = static_cast<int>(device.lineOffset());
        blit(0, 0, offset, 0, ww / 2);
        blit(0, offset, h, ww / 2, ww);
    } else {
        blit(0, 0, h, 0, ww);
        stereo = false;
    }
    detail::recordFrame(m_frames, stereo, ww, wh);
    // Belongs to the frame just recorded, so it must follow recordFrame. The frame and the present
    // count stay even when the swap below fails.
    m_frames.back().blank = blank;
    ++m_presentCount;
    return device.window().surface().swapBuffers() ? kOk : kFail;
}

}  // namespace kivora::platform::graphics
