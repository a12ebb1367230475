/*
 * Keeps one X display connection and one framebuffer configuration for the process, and builds
 * windows, drawing surfaces and GLX contexts on them. A window owns its surface, the surface takes
 * a pixel format once, and only then can a context be created for it and made current. Two
 * thread-local pointers remember the current pair, and drawing calls check them against GLX before
 * relying on them. Stereo is emulated: selecting a back-left or back-right buffer binds an
 * off-screen eye framebuffer, and the swap puts both eyes side by side into the window. X errors
 * are caught by scoped traps, and drawing calls and swaps are also written to the thread's
 * innermost call log.
 */
#include "Platform/Graphics/GlInternal.h"

#include "Platform/Environment/Environment.h"
#include "Platform/Graphics/DriverSettings.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace kivora::platform::graphics {

namespace detail {

namespace {

// The display can be open while config is still null, when no visual fits. A set config is
// therefore the sign that setup succeeded; until then error holds the reason.
struct XState {
    Display* display = nullptr;
    GLXFBConfig config = nullptr;
    XVisualInfo* visual = nullptr;
    Colormap colormap = 0;
    std::string error;
};

// The static initialiser runs setup once, even when several threads arrive together, and a failed
// setup is not tried again. The state is never freed, so destructors that run late in the process
// can still reach the display.
XState& xState()
{
    static XState* state = [] {
        auto* s = new XState;
        // Xlib needs this before its other calls if threads are to share the display connection.
        XInitThreads();
        s->display = XOpenDisplay(nullptr);
        if (!s->display) {
            s->error = "cannot open the X display";
            if (const std::optional<std::string> name = getEnv("DISPLAY"))
                s->error += " \"" + *name + "\"";
            else
                s->error += " (DISPLAY is not set)";
            return s;
        }
        const int attributes[] = {GLX_X_RENDERABLE, True,   GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                                  GLX_RGBA_BIT,     GLX_DOUBLEBUFFER,  True,   GLX_RED_SIZE,   8,
                                  GLX_GREEN_SIZE,   8,      GLX_BLUE_SIZE,     8,              GLX_DEPTH_SIZE,
                                  24,               None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(s->display, DefaultScreen(s->display), attributes, &count);
        // Takes the first configuration whose visual has 24 colour bits and stops there. The depth
        // test is about colour; the 24 in the attribute list is the depth buffer. The chosen
        // visual is kept for the colormap, the rejected ones are freed here.
        for (int i = 0; configs && i < count && !s->config; ++i) {
            XVisualInfo* visual = glXGetVisualFromFBConfig(s->display, configs[i]);
            if (visual && visual->depth == 24) {
                s->config = configs[i];
                s->visual = visual;
            } else if (visual) {
                XFree(visual);
            }
        }
        // This frees the array alone; the configuration handle copied out of it stays valid.
        if (configs)
            XFree(configs);
        if (!s->config) {
            s->error = "the X server offers no double-buffered OpenGL visual";
            return s;
        }
        s->colormap = XCreateColormap(s->display, RootWindow(s->display, s->visual->screen), s->visual->visual,
                                      AllocNone);
        return s;
    }();
    return *state;
}

// One flag for the whole process, because Xlib's error handler is process-wide too. trapLock()
// keeps traps of different threads from mixing their errors.
std::atomic<bool> g_xErrorSeen{false};

// Xlib's default handler ends the process on a protocol error. Returning from this one lets the
// program go on and ask the trap what happened.
int recordXError(Display*, XErrorEvent*)
{
    g_xErrorSeen = true;
    return 0;
}

// Recursive because traps nest on one thread: create() still holds its trap when setStateHints()
// opens another.
std::recursive_mutex& trapLock()
{
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace

// Null unless setup went all the way through, so callers need no separate check of glConfig().
Display* xDisplay()
{
    XState& s = xState();
    return s.config ? s.display : nullptr;
}

GLXFBConfig glConfig()
{
    return xState().config;
}

std::string xError()
{
    return xState().error;
}

// The sync comes before the handler is changed, so errors of earlier requests reach the handler
// that was in force for them. Opening a trap also clears the flag, so an outer trap must be asked
// for its result before an inner one is opened.
XErrorTrap::XErrorTrap()
{
    trapLock().lock();
    if (Display* display = xDisplay())
        XSync(display, False);
    g_xErrorSeen = false;
    m_previous = XSetErrorHandler(recordXError);
}

// Waits for the server once more, so that late errors of the trapped requests still land in
// recordXError and not in the restored handler. Errors nobody asked about are dropped here.
XErrorTrap::~XErrorTrap()
{
    if (Display* display = xDisplay())
        XSync(display, False);
    XSetErrorHandler(m_previous);
    trapLock().unlock();
}

// X requests are buffered and their errors arrive later, hence the sync before the answer. Reading
// clears the flag, so a second call reports on the requests made since the first, which is how
// create() checks the window and then its properties.
bool XErrorTrap::failed()
{
    if (Display* display = xDisplay())
        XSync(display, False);
    return g_xErrorSeen.exchange(false);
}

GLXContext createGlxContext()
{
    Display* display = xDisplay();
    if (!display)
        return nullptr;
    XErrorTrap trap;
    // The null share list gives every context its own textures and framebuffers. Eye buffers can
    // therefore be deleted only while the context that made them is current.
    GLXContext context = glXCreateNewContext(display, glConfig(), GLX_RGBA_TYPE, nullptr, True);
    if (trap.failed() && context) {
        glXDestroyContext(display, context);
        return nullptr;
    }
    return context;
}

// Samples one pixel in the middle of each half of the back buffer, where the two eyes lie in a
// stereo frame: for 800 x 600 these are (200, 300) and (600, 300). It must run before the swap,
// after which the back buffer's content is undefined. The read framebuffer and read buffer are
// left changed for the caller to restore.
void recordFrame(std::vector<FrameRecord>& frames, bool stereo, int windowWidth, int windowHeight)
{
    FrameRecord record;
    record.stereo = stereo;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(windowWidth / 4, windowHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, record.left);
    glReadPixels(windowWidth * 3 / 4, windowHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, record.right);
    // Keeps the latest 256 frames: the oldest goes before the next is added.
    if (frames.size() >= 256)
        frames.erase(frames.begin());
    frames.push_back(record);
}

}  // namespace detail

namespace {

// Per thread, as the GL current context is. The two are set and cleared together, so both are null
// or neither is.
thread_local DrawingSurface* t_surface = nullptr;
thread_local GlContext* t_context = nullptr;

std::mutex& errorLock()
{
    static std::mutex lock;
    return lock;
}

std::string& windowError()
{
    static std::string text;
    return text;
}

// One text serves all threads. Success does not clear it, so it means something only right after a
// failed call.
void setWindowError(const std::string& text)
{
    std::lock_guard<std::mutex> lock(errorLock());
    windowError() = text;
}

// The formats every surface offers, all on the layer's one visual: stereo
// (kept off screen) first, then mono.
std::vector<PixelFormat> offeredFormats()
{
    std::vector<PixelFormat> formats;
    if (DriverSettings::current().glStereo) {
        PixelFormat stereo;
        stereo.stereo = true;
        stereo.stereoEmulated = true;
        formats.push_back(stereo);
    }
    formats.push_back(PixelFormat{});
    // Indexes start at 1 so that 0 can mean "no format chosen". With the stereo setting on, stereo
    // is 1 and mono 2; with it off, mono is 1.
    for (size_t i = 0; i < formats.size(); ++i)
        formats[i].index = static_cast<int>(i) + 1;
    return formats;
}

// The context that owns the buffers must be current, since the names mean nothing in another one.
// Zeroing the names makes a repeated call harmless.
void releaseEyeBuffers(GlContext::Native& native)
{
    if (native.eyeFramebuffer[0]) {
        glDeleteFramebuffers(2, native.eyeFramebuffer);
        glDeleteTextures(2, native.eyeColor);
    }
    native.eyeFramebuffer[0] = native.eyeFramebuffer[1] = 0;
    native.eyeColor[0] = native.eyeColor[1] = 0;
    native.eyeWidth = native.eyeHeight = 0;
    native.stereoSurface = nullptr;
}

// The off-screen eye buffers of the current context for the current
// surface, made or resized to the window.
bool ensureEyeBuffers(GlContext::Native& native, DrawingSurface& surface)
{
    const int width = surface.window().width();
    const int height = surface.window().height();
    // Buffers are reused only for the same surface at the same size. After a resize from 800 x 600
    // to 1024 x 768 the test fails and both eyes are made anew.
    if (native.stereoSurface == &surface && native.eyeWidth == width && native.eyeHeight == height)
        return true;
    releaseEyeBuffers(native);
    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGenTextures(2, native.eyeColor);
    glGenFramebuffers(2, native.eyeFramebuffer);
    for (int eye = 0; eye < 2; ++eye) {
        glBindTexture(GL_TEXTURE_2D, native.eyeColor[eye]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The default minifying filter expects mipmaps, and these textures have level 0 only.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, native.eyeFramebuffer[eye]);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, native.eyeColor[eye], 0);
    }
    glBindTexture(GL_TEXTURE_2D, previousTexture);
    const bool complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (!complete) {
        releaseEyeBuffers(native);
        return false;
    }
    // Recorded only once the framebuffer is complete, so the early return above cannot accept a
    // failed set.
    native.stereoSurface = &surface;
    native.eyeWidth = width;
    native.eyeHeight = height;
    return true;
}

}  // namespace

// ---- Window

namespace {

// Guards both lists below, windows and contexts alike.
std::mutex& windowsLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<Window*>& liveWindows()
{
    static std::vector<Window*> windows;
    return windows;
}

// Contexts alive now, so that a window that goes first can take back the
// eye buffers a context keeps for it.
std::vector<GlContext*>& liveContexts()
{
    static std::vector<GlContext*> contexts;
    return contexts;
}

}  // namespace

Window::Window(const WindowDesc& desc, unsigned long id)
    : m_desc(desc), m_id(id), m_surface(std::make_unique<DrawingSurface>(*this))
{
    // From here findByTitle() can hand out this window's address; the destructor takes it off the
    // list again.
    std::lock_guard<std::mutex> lock(windowsLock());
    liveWindows().push_back(this);
}

// With equal titles the window created first wins. The lock covers the search alone and the caller
// does not own the result, so the window must be kept alive elsewhere while the pointer is used.
Window* Window::findByTitle(const std::string& title)
{
    std::lock_guard<std::mutex> lock(windowsLock());
    for (Window* window : liveWindows())
        if (window->m_desc.title == title)
            return window;
    return nullptr;
}

std::unique_ptr<Window> Window::create(const WindowDesc& desc)
{
    Display* display = detail::xDisplay();
    if (!display) {
        setWindowError(detail::xError());
        return nullptr;
    }
    if (desc.width <= 0 || desc.height <= 0 || desc.width > 32767 || desc.height > 32767) {
        setWindowError("window size " + std::to_string(desc.width) + " x " + std::to_string(desc.height) +
                       " is out of range");
        return nullptr;
    }
    // The X protocol carries window positions as signed 16-bit numbers, so larger values would not
    // arrive intact.
    if (desc.x < -32768 || desc.x > 32767 || desc.y < -32768 || desc.y > 32767) {
        setWindowError("window position is out of range");
        return nullptr;
    }
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, detail::glConfig());
    if (!visual) {
        setWindowError("the OpenGL visual is gone");
        return nullptr;
    }
    detail::XErrorTrap trap;
    XSetWindowAttributes attributes{};
    // A window whose visual differs from its parent's needs a colormap and a border pixel of its
    // own; inheriting them would make the server refuse it with a match error.
    attributes.colormap =
        XCreateColormap(display, RootWindow(display, visual->screen), visual->visual, AllocNone);
    attributes.border_pixel = 0;
    attributes.background_pixel = 0;
    attributes.override_redirect = desc.popup ? True : False;
    attributes.event_mask = StructureNotifyMask | ExposureMask;
    const ::Window id = XCreateWindow(display, RootWindow(display, visual->screen), desc.x, desc.y,
                                      static_cast<unsigned>(desc.width), static_cast<unsigned>(desc.height), 0,
                                      visual->depth, InputOutput, visual->visual,
                                      CWColormap | CWBorderPixel | CWBackPixel | CWOverrideRedirect | CWEventMask,
                                      &attributes);
    XFree(visual);
    // XCreateWindow hands out the id without waiting for the server, so a nonzero id proves
    // nothing until the trap has synced.
    if (trap.failed() || !id) {
        setWindowError("the X server refused the window");
        return nullptr;
    }
    XStoreName(display, id, desc.title.c_str());
    // XClassHint takes pointers to non-const characters, hence the copy. It serves as both
    // instance name and class name.
    std::string className = desc.className;
    XClassHint hint{className.data(), className.data()};
    XSetClassHint(display, id, &hint);
    XSizeHints size{};
    size.flags = PPosition | PSize;
    size.x = desc.x;
    size.y = desc.y;
    size.width = desc.width;
    size.height = desc.height;
    XSetWMNormalHints(display, id, &size);
    // No Window object owns the id yet, so it has to be destroyed by hand. After the constructor
    // below, the destructor does that.
    if (trap.failed()) {
        XDestroyWindow(display, id);
        setWindowError("the X server refused the window's properties");
        return nullptr;
    }
    auto window = std::unique_ptr<Window>(new Window(desc, id));
    window->setStateHints(false);
    return window;
}

// Rewrites the whole state property from the argument and m_desc.topMost. A topmost window thus
// keeps its "above" state on leaving fullscreen, while another loses both states and the property
// is deleted.
void Window::setStateHints(bool fullscreen)
{
    Display* display = detail::xDisplay();
    if (!display)
        return;
    const Atom property = XInternAtom(display, "_NET_WM_STATE", False);
    std::vector<Atom> states;
    if (fullscreen)
        states.push_back(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
    if (fullscreen || m_desc.topMost)
        states.push_back(XInternAtom(display, "_NET_WM_STATE_ABOVE", False));
    detail::XErrorTrap trap;
    // For format 32 Xlib reads an array of longs, whatever their size in memory. Atom is an
    // unsigned long, so the vector can be passed as it is.
    if (states.empty())
        XDeleteProperty(display, m_id, property);
    else
        XChangeProperty(display, m_id, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
}

// The stored rectangle changes only after the server has accepted the new one, so on failure
// m_desc and the generation stay as they were. The raised generation tells makeCurrent() that the
// surface has not yet taken up its size.
bool Window::setRect(int x, int y, int width, int height)
{
    Display* display = detail::xDisplay();
    if (!display || width <= 0 || height <= 0 || width > 32767 || height > 32767 || x < -32768 || x > 32767 ||
        y < -32768 || y > 32767)
        return false;
    detail::XErrorTrap trap;
    XMoveResizeWindow(display, m_id, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (trap.failed())
        return false;
    m_desc.x = x;
    m_desc.y = y;
    m_desc.width = width;
    m_desc.height = height;
    ++m_generation;
    // The calling thread's context takes up the new size at once; others
    // when they are next made current.
    if (t_surface == m_surface.get() && t_context)
        makeCurrent(t_surface, t_context);
    return true;
}

bool Window::setFullscreen(bool on)
{
    Display* display = detail::xDisplay();
    if (!display)
        return false;
    // A repeated request must stop here: a second switch to fullscreen would otherwise save the
    // fullscreen rectangle as the windowed one.
    if (on == m_fullscreen)
        return true;
    if (on) {
        // Copied before setRect() overwrites m_desc, but stored only once the resize has worked. A
        // window at (100, 50) of 800 x 600 gets exactly those four values back on leaving
        // fullscreen.
        const WindowDesc windowed = m_desc;
        const int screen = DefaultScreen(display);
        if (!setRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)))
            return false;
        m_windowed = windowed;
        setStateHints(true);
        detail::XErrorTrap trap;
        XRaiseWindow(display, m_id);
    } else {
        if (!setRect(m_windowed.x, m_windowed.y, m_windowed.width, m_windowed.height))
            return false;
        setStateHints(false);
    }
    m_fullscreen = on;
    return true;
}

std::string Window::lastError()
{
    std::lock_guard<std::mutex> lock(errorLock());
    return windowError();
}

// Eye buffers kept for this surface are freed first, then the thread's earlier pair is restored,
// and the X window goes last, because a context can be made current only on a window that still
// exists.
Window::~Window()
{
    std::vector<GlContext*> contexts;
    {
        std::lock_guard<std::mutex> lock(windowsLock());
        std::erase(liveWindows(), this);
        // The list is copied so that the GL work below runs without the lock.
        contexts = liveContexts();
    }
    DrawingSurface* surface = t_surface;
    GlContext* current = t_context;
    for (GlContext* context : contexts) {
        GlContext::Native& native = context->native();
        if (native.stereoSurface != m_surface.get())
            continue;
        if (makeCurrent(m_surface.get(), context))
            releaseEyeBuffers(native);
        // Cleared even if the context could not be made current, so that it does not keep a
        // pointer to a surface about to go.
        native.stereoSurface = nullptr;
    }
    // The loop may have made other contexts current. The pair is forgotten before the earlier one
    // is restored, so if that fails the thread records nothing instead of this dying surface.
    if (surface != m_surface.get() && (t_surface != surface || t_context != current)) {
        t_surface = nullptr;
        t_context = nullptr;
        makeCurrent(surface, current);
    }
    if (t_surface == m_surface.get())
        makeCurrent(nullptr, nullptr);
    if (Display* display = detail::xDisplay()) {
        detail::XErrorTrap trap;
        XDestroyWindow(display, m_id);
    }
}

void Window::show()
{
    Display* display = detail::xDisplay();
    if (!display)
        return;
    detail::XErrorTrap trap;
    XMapRaised(display, m_id);
}

bool Window::isShown() const
{
    Display* display = detail::xDisplay();
    if (!display)
        return false;
    detail::XErrorTrap trap;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, m_id, &attributes) || trap.failed())
        return false;
    // IsViewable asks for more than a mapped window: all its ancestors must be mapped too.
    return attributes.map_state == IsViewable;
}

// Returns RGBA rows from the top down with alpha 255, or an empty image if the window is not
// viewable or the server refuses. The viewable test comes first because XGetImage on an unmapped
// window is an error.
Image Window::readPixels()
{
    Image image;
    Display* display = detail::xDisplay();
    if (!display)
        return image;
    detail::XErrorTrap trap;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, m_id, &attributes) || attributes.map_state != IsViewable)
        return image;
    XImage* picture = XGetImage(display, m_id, 0, 0, static_cast<unsigned>(m_desc.width),
                                static_cast<unsigned>(m_desc.height), AllPlanes, ZPixmap);
    if (trap.failed() || !picture) {
        if (picture)
            XDestroyImage(picture);
        return image;
    }
    // Shifts a channel down to bit 0 and scales it to 0..255. With mask 0xF800 the shift is 11 and
    // max 31, so a stored 16 becomes 16 * 255 / 31 = 131; an 8-bit channel comes through
    // unchanged. An empty mask must leave early, as the loop would find no set bit to stop at.
    auto channel = [](unsigned long pixel, unsigned long mask) -> uint8_t {
        if (!mask)
            return 0;
        int shift = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
    };
    image.width = m_desc.width;
    image.height = m_desc.height;
    image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const unsigned long pixel = XGetPixel(picture, x, y);
            uint8_t* out = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
            out[0] = channel(pixel, picture->red_mask);
            out[1] = channel(pixel, picture->green_mask);
            out[2] = channel(pixel, picture->blue_mask);
            out[3] = 255;
        }
    }
    XDestroyImage(picture);
    return image;
}

// ---- DrawingSurface

int DrawingSurface::choosePixelFormat(const PixelFormatRequest& request) const
{
    const std::vector<PixelFormat> formats = offeredFormats();
    int best = 0;
    int bestScore = -1;
    for (const PixelFormat& format : formats) {
        // Stereo weighs 4, more than double buffering and depth together (2 + 1), so a format
        // matching in stereo alone beats one matching in everything else. On a tie the earlier
        // format stays. Some format is always returned, even if it meets none of the wishes.
        int score = 0;
        if (format.stereo == request.stereo)
            score += 4;
        if (format.doubleBuffer == request.doubleBuffer)
            score += 2;
        if (format.depthBits >= request.depthBits)
            score += 1;
        if (score > bestScore) {
            bestScore = score;
            best = format.index;
        }
    }
    return best;
}

bool DrawingSurface::describePixelFormat(int index, PixelFormat* format) const
{
    const std::vector<PixelFormat> formats = offeredFormats();
    if (index < 1 || index > static_cast<int>(formats.size()) || !format)
        return false;
    *format = formats[index - 1];
    return true;
}

// The format can be chosen once; later calls succeed only if they name the same one. Stereo is
// compared as well as the index, because index 1 is stereo or mono depending on the driver setting
// at the time of the call.
bool DrawingSurface::setPixelFormat(int index)
{
    PixelFormat format;
    if (!describePixelFormat(index, &format))
        return false;
    if (m_format.index)
        return m_format.index == index && m_format.stereo == format.stereo;
    m_format = format;
    return true;
}

// The order matters: the eyes are put together in the back buffer, the frame is sampled from it,
// and then it is swapped. The call is logged even if the swap cannot take place. If this surface
// is not current on the thread, only the swap itself is done.
bool DrawingSurface::swapBuffers()
{
    GlCallLog::record(GlCall::swap());
    Display* display = detail::xDisplay();
    if (!display || !m_format.index)
        return false;
    if (t_surface == this && t_context) {
        GlContext::Native& native = t_context->native();
        const bool stereo = native.stereoSurface == this && native.eyeFramebuffer[0];
        if (stereo) {
            // Both eyes side by side in the window's back buffer.
            GLint draw = 0;
            GLint read = 0;
            GLint drawBuffer = 0;
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
            const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
            // The scissor test also clips framebuffer blits and would cut the eyes off.
            glDisable(GL_SCISSOR_TEST);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            // The query answers for the framebuffer bound at that moment, so it has to follow the
            // bind to 0.
            glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
            glDrawBuffer(GL_BACK);
            const int w = native.eyeWidth;
            const int h = native.eyeHeight;
            for (int eye = 0; eye < 2; ++eye) {
                glBindFramebuffer(GL_READ_FRAMEBUFFER, native.eyeFramebuffer[eye]);
                glReadBuffer(GL_COLOR_ATTACHMENT0);
                // Squeezes each eye to half width. For w = 801 the left eye fills 0 to 400 and the
                // right 400 to 801, so the halves meet without a gap at odd widths too.
                glBlitFramebuffer(0, 0, w, h, eye * w / 2, 0, eye ? w : w / 2, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            }
            glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
            if (draw == 0)
                glDrawBuffer(drawBuffer);
            if (scissor)
                glEnable(GL_SCISSOR_TEST);
        }
        GLint read = 0;
        GLint readBuffer = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        glGetIntegerv(GL_READ_BUFFER, &readBuffer);
        detail::recordFrame(m_frames, stereo, m_window.width(), m_window.height());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
        // recordFrame() changes the read buffer of framebuffer 0. The saved value belongs to
        // whichever framebuffer was bound, so it is put back only if that was 0.
        if (read == 0)
            glReadBuffer(readBuffer);
    }
    detail::XErrorTrap trap;
    glXSwapBuffers(display, m_window.nativeId());
    return !trap.failed();
}

// ---- GlContext

GlContext::GlContext(std::unique_ptr<Native> native) : m_native(std::move(native))
{
    std::lock_guard<std::mutex> lock(windowsLock());
    liveContexts().push_back(this);
}

// The surface must already have its format, but nothing of it goes into the context. All windows
// use the one configuration, so the context can later be made current on another surface.
std::unique_ptr<GlContext> GlContext::create(DrawingSurface& surface)
{
    if (!surface.pixelFormat())
        return nullptr;
    GLXContext context = detail::createGlxContext();
    if (!context)
        return nullptr;
    auto native = std::make_unique<Native>();
    native->context = context;
    return std::unique_ptr<GlContext>(new GlContext(std::move(native)));
}

GlContext::~GlContext()
{
    {
        std::lock_guard<std::mutex> lock(windowsLock());
        std::erase(liveContexts(), this);
    }
    Display* display = detail::xDisplay();
    if (!display || !m_native->context)
        return;
    // Freeing the eye buffers may make this context current for a moment, so the thread's pair is
    // noted first and restored below, unless this very context was the current one.
    DrawingSurface* surface = t_surface;
    GlContext* context = t_context;
    if (m_native->eyeFramebuffer[0] && m_native->stereoSurface) {
        // The eye buffers belong to this context: free them in it.
        if (makeCurrent(m_native->stereoSurface, this))
            releaseEyeBuffers(*m_native);
    }
    if (context == this) {
        makeCurrent(nullptr, nullptr);
    } else if (t_context == this) {
        t_surface = nullptr;
        t_context = nullptr;
        makeCurrent(surface, context);
    }
    // GLX puts off destroying a context while it is current, which is why the thread has let go of
    // it by now.
    glXDestroyContext(display, m_native->context);
}

// ---- current surface and context

bool makeCurrent(DrawingSurface* surface, GlContext* context)
{
    Display* display = detail::xDisplay();
    if (!display)
        return false;
    // Two nulls release the thread's context; a single null is refused and changes nothing.
    if (!surface || !context) {
        if (surface || context)
            return false;
        glXMakeCurrent(display, None, nullptr);
        t_surface = nullptr;
        t_context = nullptr;
        return true;
    }
    if (!surface->pixelFormat())
        return false;
    GlContext::Native& native = context->native();
    const Window& window = surface->window();
    const bool sized = surface->m_sizedGeneration == window.geometryGeneration();
    // The remembered pair alone is not enough, since other code on the thread may have called GLX
    // directly; hence the question to GLX. A size not yet taken up also forces the full path.
    if (t_surface == surface && t_context == context && glXGetCurrentContext() == native.context && sized)
        return true;
    detail::XErrorTrap trap;
    if (!glXMakeCurrent(display, window.nativeId(), native.context) || trap.failed())
        return false;
    // This swap goes straight to GLX, so it appears neither in the call log nor among the recorded
    // frames. The generation is kept by the surface, so one swap serves every context used on it.
    if (!sized) {
        // The GL driver reads a window's new size at its next swap: one
        // swap now, while nothing of the next frame is drawn, lets that
        // frame fill the window.
        glXSwapBuffers(display, window.nativeId());
        surface->m_sizedGeneration = window.geometryGeneration();
    }
    t_surface = surface;
    t_context = context;
    return true;
}

// Returns null when another library has made its own context current, even though the thread's
// pointers are still set.
DrawingSurface* currentSurface()
{
    if (t_context && glXGetCurrentContext() == t_context->native().context)
        return t_surface;
    return nullptr;
}

GlContext* currentContext()
{
    if (t_context && glXGetCurrentContext() == t_context->native().context)
        return t_context;
    return nullptr;
}

namespace {

// A context is current on this thread that is not one of this layer's.
bool foreignContextCurrent()
{
    return !currentContext() && glXGetCurrentContext();
}

}  // namespace

// On an emulated stereo format, back-left and back-right lead to the framebuffers of eye 0 and eye
// 1. Other buffers go to GL directly. With no context of this layer, the call is passed on to a
// foreign one if there is one, and is otherwise only logged.
void selectDrawBuffer(unsigned buffer)
{
    GlCallLog::record(GlCall::selectDrawBuffer(buffer));
    DrawingSurface* surface = currentSurface();
    GlContext* context = currentContext();
    if (!surface || !context) {
        if (foreignContextCurrent())
            glDrawBuffer(buffer);
        return;
    }
    GlContext::Native& native = context->native();
    const PixelFormat* format = surface->pixelFormat();
    if (format && format->stereoEmulated && (buffer == GL_BACK_LEFT || buffer == GL_BACK_RIGHT)) {
        if (!ensureEyeBuffers(native, *surface))
            return;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, native.eyeFramebuffer[buffer == GL_BACK_RIGHT ? 1 : 0]);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        return;
    }
    GLint draw = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    // Leaves an eye framebuffer before choosing a window buffer, because GL_BACK is not valid on a
    // framebuffer object. A framebuffer the caller bound itself stays bound.
    if (native.eyeFramebuffer[0] &&
        (static_cast<GLuint>(draw) == native.eyeFramebuffer[0] || static_cast<GLuint>(draw) == native.eyeFramebuffer[1]))
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(buffer);
}

// The counterpart of selectDrawBuffer(): a bound eye framebuffer is reported as GL_BACK_LEFT or
// GL_BACK_RIGHT, so callers can save and restore the value without knowing of the emulation.
// Returns 0 with no context at all.
unsigned drawBuffer()
{
    GlContext* context = currentContext();
    if (!context && !foreignContextCurrent())
        return 0;
    GLint draw = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    // Framebuffer 0 must skip this test, since missing eye buffers have the name 0 too and the
    // window would pass for the left eye.
    if (context && draw) {
        const GlContext::Native& native = context->native();
        if (static_cast<GLuint>(draw) == native.eyeFramebuffer[0])
            return GL_BACK_LEFT;
        if (static_cast<GLuint>(draw) == native.eyeFramebuffer[1])
            return GL_BACK_RIGHT;
    }
    GLint buffer = 0;
    glGetIntegerv(GL_DRAW_BUFFER, &buffer);
    return static_cast<unsigned>(buffer);
}

void clearColor(float red, float green, float blue, float alpha)
{
    GlCallLog::record(GlCall::clearColor(red, green, blue, alpha));
    // Any current context will do here, including one from outside this layer. Without one, the
    // call is logged and GL is left alone.
    if (glXGetCurrentContext())
        glClearColor(red, green, blue, alpha);
}

void currentClearColor(float rgba[4])
{
    // The zeros are the answer when no context is current.
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
    if (glXGetCurrentContext())
        glGetFloatv(GL_COLOR_CLEAR_VALUE, rgba);
}

void clear(unsigned mask)
{
    GlCallLog::record(GlCall::clear(mask));
    if (glXGetCurrentContext())
        glClear(mask);
}

// ---- call log

bool GlCall::operator==(const GlCall& other) const
{
    // Colours are compared bit by bit: 0.0 and -0.0 count as different, while a NaN equals its
    // exact copy.
    return kind == other.kind && value == other.value && std::memcmp(color, other.color, sizeof color) == 0;
}

// Gives one line of text for a call: selecting GL_BACK_LEFT reads "selectDrawBuffer 0x402", a
// half-grey clear colour "clearColor (0.5, 0.5, 0.5, 1)".
std::string describe(const GlCall& call)
{
    auto hex = [](unsigned value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", value);
        return std::string(text);
    };
    auto number = [](float value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
        return std::string(text);
    };
    switch (call.kind) {
    case GlCall::Kind::SelectDrawBuffer:
        return "selectDrawBuffer " + hex(call.value);
    case GlCall::Kind::ClearColor:
        return "clearColor (" + number(call.color[0]) + ", " + number(call.color[1]) + ", " +
               number(call.color[2]) + ", " + number(call.color[3]) + ")";
    case GlCall::Kind::Clear:
        return "clear " + hex(call.value);
    case GlCall::Kind::Swap:
        return "swap";
    }
    return "?";
}

// The lock lets one thread read or clear the calls while the thread that made the log goes on
// recording.
struct GlCallLog::State {
    mutable std::mutex lock;
    std::vector<GlCall> calls;
};

namespace {

thread_local GlCallLog* t_callLog = nullptr;

}  // namespace

// Logs form a stack per thread: the new one remembers the log it covers and puts it back when it
// goes.
GlCallLog::GlCallLog() : m_state(std::make_unique<State>()), m_outer(t_callLog)
{
    t_callLog = this;
}

GlCallLog::~GlCallLog()
{
    // A log that goes out of order leaves the thread's log as it is.
    if (t_callLog == this)
        t_callLog = m_outer;
}

std::vector<GlCall> GlCallLog::calls() const
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->calls;
}

// calls() returns a copy, so the texts are built without holding the lock.
std::vector<std::string> GlCallLog::described() const
{
    std::vector<std::string> texts;
    for (const GlCall& call : calls())
        texts.push_back(describe(call));
    return texts;
}

void GlCallLog::clear()
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->calls.clear();
}

// Only the innermost log of the calling thread receives the call; logs it covers miss what happens
// meanwhile. Without a log the call is dropped.
void GlCallLog::record(const GlCall& call)
{
    if (GlCallLog* log = t_callLog) {
        std::lock_guard<std::mutex> lock(log->m_state->lock);
        log->m_state->calls.push_back(call);
    }
}

}  // namespace kivora::platform::graphics
