/*
 * Carries out Direct3D 9 calls with OpenGL: images to draw into are array textures, with two eye
 * layers for the back buffer and one for other targets, while lockable surfaces are plain memory
 * without GL objects. Pixels reach a layer through clear or stretchRect, with layerFor choosing
 * the eye, and present blits the layers into the window. Unlocking a communication surface decodes
 * its packet and changes the device's stereo state, which steers later copies and presents. The
 * device's context must be current before framebuffer is called. Images are stored top row first,
 * and present turns them over for GL's bottom-up window.
 */
#include "Platform/Graphics/Direct3D9.h"

#include "Platform/Graphics/DriverSettings.h"
#include "Platform/Graphics/GlInternal.h"

#include <algorithm>
#include <cstring>

namespace kivora::platform::graphics {

namespace {

// Both formats take 4 bytes a pixel, which the pitch and memory size calculations rely on, and
// both are stored as GL_RGBA8 when they have a texture.
bool isColorFormat(uint32_t format)
{
    return format == kFormat9A8R8G8B8 || format == kFormat9X8R8G8B8;
}

// Multisample types the devices offer (0 is none), with quality 0 only.
bool validMultiSample(uint32_t type, uint32_t quality)
{
    return (type == 0 || type == 2 || type == 4 || type == 8) && quality == 0;
}

bool validRect(const Rect& r, uint32_t width, uint32_t height)
{
    // The sign tests come first, so the casts to unsigned cannot turn a negative edge into a huge
    // number. Right and bottom are exclusive: in a surface 640 wide, left 600 with right 640
    // passes and right 641 fails. Empty and mirrored rectangles fail as well.
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           static_cast<uint32_t>(r.right) <= width && static_cast<uint32_t>(r.bottom) <= height;
}

}  // namespace

// ---- Surface9

Surface9::Surface9(const std::shared_ptr<Device9>& device, const SurfaceDesc9& desc, bool backBuffer)
    : m_device(device.get()), m_deviceRef(device), m_desc(desc), m_backBuffer(backBuffer)
{
}

Surface9::~Surface9()
{
    // Holding the device here keeps its context alive until the deletes are done. While the device
    // itself is being destroyed the weak pointer is already expired, so its surfaces skip the
    // deletes and leave their names to the dying context. The device's context stays current
    // afterwards.
    const std::shared_ptr<Device9> device = m_deviceRef.lock();
    if (!m_texture || !device || !device->activate())
        return;
    for (unsigned fb : m_framebuffers)
        if (fb)
            glDeleteFramebuffers(1, &fb);
    glDeleteTextures(1, &m_texture);
}

unsigned Surface9::framebuffer(uint32_t layer)
{
    // Zero also names the window's own framebuffer in GL, so a caller that binds the result must
    // pass a layer the surface has.
    if (!m_texture || layer >= m_layers)
        return 0;
    // Made on first use and kept. Making one changes both the read and the draw binding, so the
    // create functions call this for each layer up front; later calls then only look up the name
    // and leave present's and stretchRect's bindings alone.
    if (!m_framebuffers[layer]) {
        glGenFramebuffers(1, &m_framebuffers[layer]);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[layer]);
        glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, m_texture, 0, static_cast<GLint>(layer));
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
    }
    return m_framebuffers[layer];
}

Result Surface9::lockRect(LockedRect9* locked, const Rect* rect, uint32_t /*flags*/)
{
    // Only off-screen plain surfaces have memory, so this test turns away the back buffer and
    // render targets. A second lock fails until unlockRect is called, and failed locks are not
    // counted.
    if (!locked || m_memory.empty() || m_locked)
        return kInvalidCall;
    if (rect && !validRect(*rect, m_desc.width, m_desc.height))
        return kInvalidCall;
    const int pitch = static_cast<int>(m_desc.width) * 4;
    size_t offset = 0;
    // The pointer starts at the rectangle's first pixel but the pitch stays that of the whole
    // surface. For width 64 the pitch is 256, so a rectangle at left 3, top 2 starts at 2 * 256 +
    // 3 * 4 = 524.
    if (rect)
        offset = static_cast<size_t>(rect->top) * pitch + static_cast<size_t>(rect->left) * 4;
    locked->pitch = pitch;
    locked->bits = m_memory.data() + offset;
    m_locked = true;
    ++m_lockCount;
    return kOk;
}

Result Surface9::unlockRect()
{
    if (!m_locked)
        return kInvalidCall;
    // Cleared before the command runs, so a refused command still leaves the surface unlocked and
    // ready for the next packet.
    m_locked = false;
    if (m_desc.format == kFourCcAqbs)
        return carryOutCommand();
    return kOk;
}

Result Surface9::carryOutCommand()
{
    const uint8_t* packet = m_memory.data();
    uint32_t signature = 0;
    uint32_t command = 0;
    uint64_t resultAddress = 0;
    uint32_t outputSize = 0;
    uint64_t outputAddress = 0;
    uint32_t inputSize = 0;
    uint64_t inputAddress = 0;
    // The fields are copied out with memcpy because the 8-byte pointers at offsets 12, 24 and 36
    // need not be aligned for a direct read; 12 and 36 are not multiples of 8.
    std::memcpy(&signature, packet + 0, 4);
    std::memcpy(&command, packet + 8, 4);
    std::memcpy(&resultAddress, packet + 12, 8);
    std::memcpy(&outputSize, packet + 20, 4);
    std::memcpy(&outputAddress, packet + 24, 8);
    std::memcpy(&inputSize, packet + 32, 4);
    std::memcpy(&inputAddress, packet + 36, 8);
    if (signature != kStereoPacketSignature)
        return kFail;  // not a stereo command: nothing is written anywhere

    // The packet is kept before the command is judged, so refused and unknown commands appear in
    // the list too, as long as the signature matched. Input of more than 4096 bytes is left out of
    // the copy, but the packet itself is still kept.
    StereoPacket9 kept;
    kept.bytes.assign(packet, packet + std::min(kStereoPacketSize, m_memory.size()));
    if (inputAddress && inputSize > 0 && inputSize <= 4096) {
        const auto* input = reinterpret_cast<const uint8_t*>(inputAddress);
        kept.input.assign(input, input + inputSize);
    }
    // The oldest packet makes room, which keeps the list at 256 entries in order of arrival.
    if (m_packets.size() >= 256)
        m_packets.erase(m_packets.begin());
    m_packets.push_back(std::move(kept));

    // Read anew for each command, so a changed settings file takes effect at the next unlock.
    const DriverSettings settings = DriverSettings::current();
    Device9& device = *m_device;
    bool ok = false;
    switch (command) {
    case kStereoEnable:
        // Enabling has to come first: the other two commands fail while m_amdStereo is false. No
        // command here turns it off again.
        if (settings.amd9EnableOk) {
            device.m_amdStereo = true;
            ok = true;
        }
        break;
    case kStereoGetLineOffset:
        if (device.m_amdStereo && outputAddress && outputSize >= 4) {
            std::memcpy(reinterpret_cast<void*>(outputAddress), &settings.amd9LineOffset, 4);
            ok = true;
        }
        break;
    case kStereoSelectEye:
        if (device.m_amdStereo && inputAddress && inputSize >= 4) {
            uint32_t eye = 0;
            std::memcpy(&eye, reinterpret_cast<const void*>(inputAddress), 4);
            // Any other eye number fails the command and leaves the previously selected eye in
            // force.
            if (eye <= 1) {
                device.m_destinationEye = eye == 1 ? StereoDevice::kRight : StereoDevice::kLeft;
                ok = true;
            }
        }
        break;
    default:
        break;
    }
    // The caller learns the outcome twice, from the packet's status (0 or -1) and from the
    // unlock's result. An unknown command reports -1 as well; a null status pointer is skipped.
    const int32_t status = ok ? 0 : -1;
    if (resultAddress)
        std::memcpy(reinterpret_cast<void*>(resultAddress), &status, 4);
    return ok ? kOk : kFail;
}

// ---- Device9

Result Device9::create(Window* focusWindow, const PresentParameters9& parameters, std::shared_ptr<Device9>* device)
{
    if (!device)
        return kInvalidCall;
    // Emptied first, so after any later failure the caller holds no device.
    device->reset();
    Window* window = parameters.deviceWindow ? parameters.deviceWindow : focusWindow;
    if (!window || !isColorFormat(parameters.backBufferFormat) ||
        !validMultiSample(parameters.multiSampleType, parameters.multiSampleQuality) ||
        parameters.backBufferCount == 0 || parameters.backBufferCount > 3)
        return kInvalidCall;
    // A zero width or height takes the window's size at this moment. The filled-in values are what
    // is stored, and the upper limit is checked after the filling so it covers both sources.
    PresentParameters9 pp = parameters;
    if (pp.backBufferWidth == 0)
        pp.backBufferWidth = static_cast<uint32_t>(window->width());
    if (pp.backBufferHeight == 0)
        pp.backBufferHeight = static_cast<uint32_t>(window->height());
    if (pp.backBufferWidth > 16384 || pp.backBufferHeight > 16384)
        return kInvalidCall;
    DrawingSurface& surface = window->surface();
    // A pixel format the window already has is kept. The context is created from the surface, so
    // the format must be settled before that.
    if (!surface.pixelFormat()) {
        PixelFormatRequest request;
        if (!surface.setPixelFormat(surface.choosePixelFormat(request)))
            return kFail;
    }
    std::unique_ptr<GlContext> context = GlContext::create(surface);
    if (!context)
        return kNotAvailable;
    // The constructor is private, so make_shared cannot reach it. m_self must be set right away
    // because the later create functions lock it to hand surfaces their device.
    auto made = std::shared_ptr<Device9>(new Device9(*window, std::move(context)));
    made->m_self = made;
    if (!made->activate())
        return kNotAvailable;
    made->m_creation.focusWindow = focusWindow;
    made->m_parameters = pp;
    SurfaceDesc9 desc;
    desc.format = pp.backBufferFormat;
    desc.usage = 1;  // render target
    desc.multiSampleType = pp.multiSampleType;
    desc.multiSampleQuality = pp.multiSampleQuality;
    desc.width = pp.backBufferWidth;
    desc.height = pp.backBufferHeight;
    // The back buffer keeps a second layer: the right eye's image.
    auto buffer = std::shared_ptr<Surface9>(new Surface9(made, desc, true));
    buffer->m_layers = 2;
    glGenTextures(1, &buffer->m_texture);
    glBindTexture(GL_TEXTURE_2D_ARRAY, buffer->m_texture);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, static_cast<GLsizei>(desc.width),
                 static_cast<GLsizei>(desc.height), 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
    buffer->m_framebuffers.assign(2, 0);
    // glTexImage3D without data leaves the texels undefined, so both eyes start as opaque black.
    // The scissor test is turned off because it would limit the clear.
    for (uint32_t layer = 0; layer < 2; ++layer) {
        glBindFramebuffer(GL_FRAMEBUFFER, buffer->framebuffer(layer));
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    made->m_backBuffer = buffer;
    // The back buffer is render target 0 from the start, so clear works without a setRenderTarget
    // call.
    made->m_targets[0] = buffer;
    made->m_viewport = {0, 0, desc.width, desc.height, 0, 1};
    *device = made;
    return kOk;
}

Device9::~Device9()
{
    // The surfaces are let go while the context still exists, and the context is released from
    // being current before the member that owns it is destroyed. A surface the application still
    // holds outlives the device but no longer reaches it.
    for (auto& target : m_targets)
        target.reset();
    m_backBuffer.reset();
    if (currentContext() == m_context.get())
        makeCurrent(nullptr, nullptr);
}

bool Device9::activate()
{
    return makeCurrent(&m_window.surface(), m_context.get());
}

Result Device9::createOffscreenPlainSurface(uint32_t width, uint32_t height, uint32_t format, uint32_t pool,
                                            std::shared_ptr<Surface9>* surface)
{
    if (!surface)
        return kInvalidCall;
    surface->reset();
    // Only the default and system memory pools pass. The 4096 limit keeps the memory at or below
    // 4096 * 4096 * 4 bytes, which is 64 MiB.
    if (width == 0 || height == 0 || width > 4096 || height > 4096 || pool > kPoolSystemMem ||
        pool == kPoolManaged)
        return kInvalidCall;
    if (format == kFourCcAqbs) {
        // Only the AMD display driver knows the communication surface.
        if (!DriverSettings::current().amd9Present)
            return kInvalidCall;
    } else if (!isColorFormat(format)) {
        return kInvalidCall;
    }
    SurfaceDesc9 desc;
    desc.format = format;
    desc.pool = pool;
    desc.width = width;
    desc.height = height;
    // No texture is made, so no GL context is needed, and setRenderTarget, stretchRect and
    // readSurface refuse this surface.
    auto made = std::shared_ptr<Surface9>(new Surface9(m_self.lock(), desc, false));
    made->m_memory.assign(static_cast<size_t>(width) * height * 4, kNewSurfaceByte);
    *surface = made;
    return kOk;
}

Result Device9::createRenderTarget(uint32_t width, uint32_t height, uint32_t format, uint32_t multiSample,
                                   uint32_t quality, bool lockable, std::shared_ptr<Surface9>* surface)
{
    if (!surface)
        return kInvalidCall;
    surface->reset();
    // Lockable targets are refused because a render target has no memory for lockRect to hand out.
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || !isColorFormat(format) ||
        !validMultiSample(multiSample, quality) || lockable)
        return kInvalidCall;
    if (!activate())
        return kFail;
    SurfaceDesc9 desc;
    desc.format = format;
    desc.usage = 1;
    desc.multiSampleType = multiSample;
    desc.multiSampleQuality = quality;
    desc.width = width;
    desc.height = height;
    auto made = std::shared_ptr<Surface9>(new Surface9(m_self.lock(), desc, false));
    made->m_layers = 1;
    glGenTextures(1, &made->m_texture);
    glBindTexture(GL_TEXTURE_2D_ARRAY, made->m_texture);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 1, 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
    made->m_framebuffers.assign(1, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, made->framebuffer(0));
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    *surface = made;
    return kOk;
}

Result Device9::backBuffer(uint32_t swapChain, uint32_t index, std::shared_ptr<Surface9>* surface)
{
    if (!surface)
        return kInvalidCall;
    surface->reset();
    // A device may be created with up to three back buffers, but one image stands for them all and
    // only index 0 can be fetched.
    if (swapChain != 0 || index != 0)
        return kInvalidCall;
    *surface = m_backBuffer;
    return kOk;
}

Result Device9::setRenderTarget(uint32_t index, const std::shared_ptr<Surface9>& surface)
{
    // Target 0 can be replaced but never emptied, while a null surface clears slots 1 to 3. The
    // slot shares ownership, so a bound target stays alive after the application drops it.
    if (index >= 4 || (index == 0 && !surface))
        return kInvalidCall;
    if (surface && (!surface->m_texture || surface->m_device != this))
        return kInvalidCall;
    m_targets[index] = surface;
    // Changing target 0 discards a viewport set earlier, so setViewport has to follow
    // setRenderTarget; the other slots leave it alone.
    if (index == 0)
        m_viewport = {0, 0, surface->desc().width, surface->desc().height, 0, 1};
    return kOk;
}

Result Device9::renderTarget(uint32_t index, std::shared_ptr<Surface9>* surface) const
{
    if (!surface || index >= 4)
        return kInvalidCall;
    *surface = m_targets[index];
    return *surface ? kOk : kNotAvailable;
}

// Picks the eye layer to write. The AMD eye counts for copies only, while eye routing counts for
// clears and copies alike. With AMD stereo on, the right eye selected and routing off, a
// stretchRect to the back buffer goes to layer 1 but a clear goes to layer 0. Surfaces other than
// the back buffer have just layer 0.
uint32_t Device9::layerFor(const Surface9& surface, bool copy) const
{
    if (!surface.isBackBuffer())
        return 0;
    if (copy && m_amdStereo && m_destinationEye == kRight)
        return 1;
    if (m_eyeRouting && m_activeEye == kRight)
        return 1;
    return 0;
}

Result Device9::clear(uint32_t rectCount, const Rect* rects, uint32_t flags, uint32_t color, float /*z*/,
                      uint32_t /*stencil*/)
{
    if ((rectCount > 0 && !rects) || (flags & (kClearZBuffer | kClearStencil)))
        return kInvalidCall;  // the device has no depth or stencil buffer
    if (!(flags & kClearTarget))
        return kOk;
    Surface9* target = m_targets[0].get();
    if (!target || !activate())
        return kInvalidCall;
    glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer(layerFor(*target, false)));
    // The color holds alpha in its top byte, then red, green and blue. 0x80FF4000 becomes red 1.0,
    // green 64 / 255 = 0.25, blue 0 and alpha 128 / 255 = 0.5.
    glClearColor(static_cast<float>((color >> 16) & 0xFF) / 255.0f, static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                 static_cast<float>(color & 0xFF) / 255.0f, static_cast<float>((color >> 24) & 0xFF) / 255.0f);
    if (rectCount == 0) {
        glDisable(GL_SCISSOR_TEST);
        glClear(GL_COLOR_BUFFER_BIT);
    } else {
        // glClear ignores the viewport but obeys the scissor box, so each rectangle becomes one.
        // Its top is used as y without turning over because row 0 of the texture is the image's
        // top row.
        glEnable(GL_SCISSOR_TEST);
        for (uint32_t i = 0; i < rectCount; ++i) {
            const Rect& r = rects[i];
            glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_SCISSOR_TEST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return kOk;
}

Result Device9::displayMode(uint32_t swapChain, DisplayMode9* mode) const
{
    if (!mode || swapChain != 0)
        return kInvalidCall;
    mode->refreshRate = 60;
    mode->format = kFormat9X8R8G8B8;
    Display* display = detail::xDisplay();
    // A windowed device reports the size of the default X screen. A full-screen one, or one
    // without an X display, reports its back buffer size instead.
    if (m_parameters.windowed && display) {
        mode->width = static_cast<uint32_t>(DisplayWidth(display, DefaultScreen(display)));
        mode->height = static_cast<uint32_t>(DisplayHeight(display, DefaultScreen(display)));
    } else {
        mode->width = m_parameters.backBufferWidth;
        mode->height = m_parameters.backBufferHeight;
    }
    return kOk;
}

Result Device9::setViewport(const Viewport9& viewport)
{
    if (viewport.minZ > viewport.maxZ)
        return kInvalidCall;
    m_viewport = viewport;
    return kOk;
}

Result Device9::stretchRect(Surface9* source, const Rect* sourceRect, Surface9* destination,
                            const Rect* destinationRect, uint32_t filter)
{
    // Both surfaces need a texture of this device, since one framebuffer blit runs in a single
    // context. Copying a surface onto itself is refused.
    if (!source || !destination || source == destination || !source->m_texture || !destination->m_texture ||
        source->m_device != this || destination->m_device != this || filter > kFilterLinear)
        return kInvalidCall;
    const Rect whole{0, 0, static_cast<int32_t>(source->desc().width), static_cast<int32_t>(source->desc().height)};
    const Rect wholeDestination{0, 0, static_cast<int32_t>(destination->desc().width),
                                static_cast<int32_t>(destination->desc().height)};
    const Rect& s = sourceRect ? *sourceRect : whole;
    const Rect& d = destinationRect ? *destinationRect : wholeDestination;
    if (!validRect(s, source->desc().width, source->desc().height) ||
        !validRect(d, destination->desc().width, destination->desc().height) || !activate())
        return kInvalidCall;
    glDisable(GL_SCISSOR_TEST);
    // The source is read from layer 0, so a back buffer used as source gives its left image
    // whichever eye is selected.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source->framebuffer(0));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination->framebuffer(layerFor(*destination, true)));
    glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom, GL_COLOR_BUFFER_BIT,
                      filter == kFilterLinear ? GL_LINEAR : GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return kOk;
}

Result Device9::present(const Rect* /*source*/, const Rect* /*destination*/, Window* /*window*/,
                        const void* /*dirtyRegion*/)
{
    if (!activate())
        return kFail;
    Surface9& buffer = *m_backBuffer;
    const int w = static_cast<int>(buffer.desc().width);
    const int h = static_cast<int>(buffer.desc().height);
    const int ww = m_window.width();
    const int wh = m_window.height();
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    auto blit = [&](uint32_t layer, int x0, int x1) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, buffer.framebuffer(layer));
        // The destination runs from wh down to 0, which turns the image over: texture row 0 is the
        // top, while GL counts window rows from the bottom.
        glBlitFramebuffer(0, 0, w, h, x0, wh, x1, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    };
    const bool stereo = m_amdStereo || m_eyeRouting;
    if (stereo) {
        // The halves meet without a gap for odd widths: a window 1281 wide gives the left eye 0 to
        // 640 and the right eye 640 to 1281.
        blit(0, 0, ww / 2);
        blit(1, ww / 2, ww);
    } else {
        blit(0, 0, ww);
    }
    // Recorded and counted before the swap, so a present whose swap fails still shows up in both.
    detail::recordFrame(m_frames, stereo, ww, wh);
    ++m_presentCount;
    return m_window.surface().swapBuffers() ? kOk : kFail;
}

Image Device9::readSurface(Surface9& surface, uint32_t layer)
{
    Image image;
    // The image is returned as constructed, with no pixels filled in, when the surface belongs to
    // another device, has no texture or lacks the layer. Otherwise its first row is the top row.
    if (surface.m_device != this || !surface.m_texture || layer >= surface.m_layers || !activate())
        return image;
    image.width = static_cast<int>(surface.desc().width);
    image.height = static_cast<int>(surface.desc().height);
    image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, surface.framebuffer(layer));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return image;
}

}  // namespace kivora::platform::graphics
