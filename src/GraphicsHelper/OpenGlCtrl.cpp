/*
 * Draws an image with overlays, or a lit 3D scene, into a GL canvas window, and keeps the image
 * buffers and drawables it draws from. Create opens the window and, through Init, the mutex and
 * the GL context; the context's own state is set up by the first frame. A frame goes through
 * drawFrame, which holds the mutex and the context by an AutoWglContext, loads the matrices from
 * m_view and runs the 2D or 3D pass. Zooming, panning and reconfiguring change m_view under the
 * same mutex, so they can't alter a frame halfway. They don't redraw: the change shows with the
 * next DrawToScreen.
 */
#include "GraphicsHelper/OpenGlCtrl.h"

#include "GraphicsHelper/BackImageTransfer.h"
#include "GraphicsHelper/GlResources.h"
#include "GraphicsHelper/OpenGlCanvas.h"

#include <wx/dcclient.h>
#include <wx/glcanvas.h>
#include <wx/image.h>
#include <wx/menu.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace kivora::graphics {

// ---------------------------------------------------------------------------
// Reports

namespace {

// Held while the sink runs, so lines from several threads don't mix. It is not recursive: a sink
// must neither replace itself nor cause another report.
std::mutex g_reportMutex;
DebugReportSink g_reportSink;

// The text, then " error: " and the system's text for the last error when
// there is one, as one line.
void debugReport(const std::string& text, int error)
{
    // The caller's text is cut to 511 characters before the system's text is added, so a long
    // message can't push the error out.
    std::string line = text.substr(0, 511);
    if (error != 0) {
        line += " error: ";
        line += std::strerror(error);
    }
    std::lock_guard<std::mutex> lock(g_reportMutex);
    if (g_reportSink)
        g_reportSink(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

// An empty sink sends reports back to stderr. Once this returns, the former sink is no longer
// running, since reports call it under the same lock.
void setDebugReportSink(DebugReportSink sink)
{
    std::lock_guard<std::mutex> lock(g_reportMutex);
    g_reportSink = std::move(sink);
}

// ---------------------------------------------------------------------------
// Callback identifiers: time-ordered (version 1 layout) UUIDs, strictly
// increasing within the process.

namespace {

// Joins a 60-bit time stamp with eight random bytes that are drawn once per process. The time part
// makes ids differ within the process, the random part between processes.
std::array<uint8_t, 16> sequentialUuid()
{
    static std::atomic<uint64_t> last{0};
    static const std::array<uint8_t, 8> node = [] {
        std::random_device device;
        std::array<uint8_t, 8> n{};
        for (auto& b : n)
            b = uint8_t(device());
        return n;
    }();
    // 100 ns intervals since 1582-10-15, the UUID epoch.
    const uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count() /
                                  100) +
                         0x01B21DD213814000ull;
    uint64_t previous = last.load();
    uint64_t stamp;
    do {
        // Takes the clock unless it has not moved past the last stamp: with both at 1000 the
        // result is 1001. A clock set back therefore can't repeat an id.
        stamp = std::max(now, previous + 1);
    } while (!last.compare_exchange_weak(previous, stamp));
    std::array<uint8_t, 16> id{};
    const uint32_t timeLow = uint32_t(stamp);
    const uint16_t timeMid = uint16_t(stamp >> 32);
    // Keeps the top 12 bits of the time and puts the version number 1 in the highest four bits.
    const uint16_t timeHigh = uint16_t(((stamp >> 48) & 0x0FFF) | 0x1000);
    // The three time fields are stored low byte first, whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i)
        id[i] = uint8_t(timeLow >> (8 * i));
    id[4] = uint8_t(timeMid);
    id[5] = uint8_t(timeMid >> 8);
    id[6] = uint8_t(timeHigh);
    id[7] = uint8_t(timeHigh >> 8);
    for (int i = 0; i < 8; ++i)
        id[8 + i] = node[i];
    // The two highest bits of this byte mark the UUID variant and must be binary 10; six random
    // bits remain. 0xFF becomes 0xBF.
    id[8] = uint8_t((id[8] & 0x3F) | 0x80);
    return id;
}

} // namespace

MouseDownCallback::MouseDownCallback() : id(sequentialUuid()) {}

// The id belongs to the object, not to the function: two callbacks built from the same function
// still get different ids.
MouseDownCallback::MouseDownCallback(Function function) : callback(std::move(function)), id(sequentialUuid())
{
}

// ---------------------------------------------------------------------------
// The window

// ---------------------------------------------------------------------------
// AutoWglContext

AutoWglContext::AutoWglContext(wxGLCanvas* window, wxGLContext* context, platform::Mutex* mutex,
                               const char* callerName)
    : m_callerName(callerName ? callerName : ""), m_mutex(mutex)
{
    if (m_mutex) {
        const platform::WaitStatus status = m_mutex->acquire(platform::kInfinite);
        // An abandoned mutex counts as held: its former owner ended without releasing it, and
        // ownership has passed to this thread. The destructor releases just what was obtained
        // here.
        m_holdsMutex = status == platform::WaitStatus::Signalled || status == platform::WaitStatus::Abandoned;
    }
    // The thread's current binding is noted before it is replaced, so guards can be nested and
    // other GL code on this thread finds its context again.
    m_previousDisplay = glXGetCurrentDisplay();
    m_previousDraw = glXGetCurrentDrawable();
    m_previousRead = glXGetCurrentReadDrawable();
    m_previousContext = glXGetCurrentContext();
    // Failure doesn't throw; users of the guard must test IsCurrent() before the first GL call.
    m_current = MakeCurrent(window, context);
}

AutoWglContext::~AutoWglContext()
{
    const GLXContext previous = static_cast<GLXContext>(m_previousContext);
    // Switching contexts flushes and costs time, so nothing is done if the binding is already the
    // former one, as after a failed MakeCurrent.
    if (glXGetCurrentContext() != previous || glXGetCurrentDrawable() != m_previousDraw) {
        Display* display = static_cast<Display*>(m_previousDisplay);
        // No former display means that no context was current before. The display in use now then
        // serves to unbind the context.
        if (!display)
            display = glXGetCurrentDisplay();
        if (display) {
            if (!glXMakeContextCurrent(display, m_previousDraw, m_previousRead, previous))
                debugReport(m_callerName + ": restoring the previous GL context failed", 0);
        }
    }
    m_previousContext = nullptr;
    m_previousDisplay = nullptr;
    // Released last: a GLX context can be current in one thread at a time, so a waiting thread
    // must not go ahead before it is unbound here.
    if (m_holdsMutex)
        m_mutex->release();
}

bool AutoWglContext::MakeCurrent(wxGLCanvas* window, wxGLContext* context)
{
    // A window that is not realized has no drawable yet: nothing to make
    // current, and nothing to report.
    if (!window || !context || !window->IsShownOnScreen())
        return false;
    // Cleared so that an error reported below can't be left over from an earlier call.
    errno = 0;
    if (context->SetCurrent(*window))
        return true;
    const int error = errno;
    char text[512];
    std::snprintf(text, sizeof text, "%s: wglMakeCurrent(%d, %d)", m_callerName.c_str(),
                  int(window->GetXWindow() & 0x7FFFFFFF),
                  int(reinterpret_cast<uintptr_t>(context) & 0x7FFFFFFF));
    debugReport(text, error);
    return false;
}

// ---------------------------------------------------------------------------
// Construction and window

namespace {
constexpr const char* kDrawToScreen = "kivora::graphics::OpenGlCtrl::DrawToScreen";
// 67,108,864 pixels. The bound also keeps a valid pixel count within int, the type it is later
// converted to for m_imageBufferSize.
constexpr long long kMaxImagePixels = 8192LL * 8192LL;
} // namespace

OpenGlCtrl::OpenGlCtrl() : OpenGlCtrl(Orthographic2D, false) {}

// Sets up the view state for the mode; there is no window or context until Create is called.
OpenGlCtrl::OpenGlCtrl(PerspectiveEnum mode, bool) : m_view(mode) {}

// Tears down from the GPU side outwards: display lists while the context is current, the context,
// the pixel buffers, the mutex, the drawables and at last the window.
OpenGlCtrl::~OpenGlCtrl()
{
    if (m_context) {
        // The lists are built by the first frame, so a context that has never drawn has none to
        // delete.
        if (m_contextPrepared) {
            // The guard's scope ends before m_context is reset and before m_mutex is reset: its
            // destructor unbinds the context and releases that mutex. If the window is already
            // gone, the guard isn't current and the lists go with the context.
            AutoWglContext guard(m_canvas, m_context.get(), m_mutex.get(),
                                 "kivora::graphics::OpenGlCtrl::~OpenGlCtrl");
            if (guard.IsCurrent()) {
                if (m_fontListBase)
                    glDeleteLists(m_fontListBase, 96);
                if (m_circleList)
                    glDeleteLists(m_circleList, 1);
            }
        }
        m_context.reset();
    }
    m_backImageType = Grey8;
    // Buffers supplied from outside go through forgetUserBuffers, not through the release of the
    // view's own buffers.
    if (m_userBuffer)
        forgetUserBuffers();
    freeOwnBuffers();
    m_imageBufferSize = 0;
    m_mutex.reset();
    ClearDrawableObjects();
    if (m_canvas) {
        // Detached first, so the canvas's destructor doesn't call canvasDestroyed on this
        // half-destroyed object.
        m_canvas->detach();
        m_canvas->Destroy();
        m_canvas = nullptr;
    }
}

bool OpenGlCtrl::Create(const RECT& rect, wxWindow* parent, int id)
{
    // One window per view: a second call while the window exists changes nothing and returns
    // false.
    if (m_canvas || !parent)
        return false;
    // Stereo and a 32-bit depth buffer where the display has them, else the
    // best the display offers.
    std::vector<wxGLAttributes> candidates(5);
    candidates[0].PlatformDefaults().RGBA().DoubleBuffer().Depth(32).Stereo().EndList();
    candidates[1].PlatformDefaults().RGBA().DoubleBuffer().Depth(32).EndList();
    candidates[2].PlatformDefaults().RGBA().DoubleBuffer().Depth(24).EndList();
    candidates[3].PlatformDefaults().RGBA().DoubleBuffer().Depth(16).EndList();
    candidates[4].PlatformDefaults().DoubleBuffer().EndList();
    const wxGLAttributes* chosen = nullptr;
    for (const wxGLAttributes& a : candidates) {
        // The first supported set wins, so the list must run from the most to the least demanding.
        if (wxGLCanvas::IsDisplaySupported(a)) {
            chosen = &a;
            break;
        }
    }
    if (!chosen) {
        debugReport("InitOpenGLStuff ChoosePixelFormat: no OpenGL visual", 0);
        return false;
    }
    // The parent owns the window, as with other wx children, and may delete it first; m_canvas is
    // therefore a plain pointer that canvasDestroyed clears. Sizes below 1 are raised to 1.
    m_canvas = new OpenGlCanvas(this, parent, *chosen, id == 0 ? wxID_ANY : id, wxPoint(rect.left, rect.top),
                                wxSize(std::max(rect.width(), 1), std::max(rect.height(), 1)));
    m_canvas->Raise();
    Init();
    return true;
}

bool OpenGlCtrl::IsWindow() const
{
    return m_canvas != nullptr;
}

wxGLCanvas* OpenGlCtrl::GetWindow() const
{
    return m_canvas;
}

// Called from the canvas's destructor. With m_canvas null the size getters return 0 and drawFrame
// stops at its guard; the context itself stays until this object is destroyed.
void OpenGlCtrl::canvasDestroyed()
{
    // The parent destroyed the window first: the context has nothing left
    // to draw into.
    m_canvas = nullptr;
}

int OpenGlCtrl::GetCanvasWidth() const
{
    return m_canvas ? m_canvas->GetSize().GetWidth() : 0;
}

int OpenGlCtrl::GetCanvasHeight() const
{
    return m_canvas ? m_canvas->GetSize().GetHeight() : 0;
}

void OpenGlCtrl::Init()
{
    m_view.setCanvasScaleX(1.0);
    m_view.setCanvasScaleY(1.0);
    m_view.setCanvasScaleZ(1.0);
    m_userBuffer = false;
    m_backImageType = Grey8;
    m_displayMode = 1;
    m_redrawEnabled = true;
    m_view.setMouseMode(MouseSelect);
    m_grey8 = nullptr;
    m_grey16 = nullptr;
    m_rgb = nullptr;
    m_rgba = nullptr;
    m_drawBackImage = true;
    m_imageBufferSize = 0;
    m_rectWhole = {};
    m_view.setImageSize(0, 0);
    m_skipPixels = m_skipRows = 0;
    // Has to exist before InitOpenGLStuff, which locks it.
    m_mutex = platform::Mutex::create("");
    m_view.clearCopies();
    InitOpenGLStuff();
    // Set last: until then DrawToScreen2D returns without drawing.
    m_initialised = true;
}

void OpenGlCtrl::InitOpenGLStuff()
{
    // The glyphs are drawn by the window system once, before any GL
    // context of a view is current.
    fontGlyphs();
    m_context = std::make_unique<wxGLContext>(m_canvas);
    // A failed context leaves the window in place and m_context null, and drawFrame then returns
    // false.
    if (!m_context->IsOK()) {
        debugReport("InitOpenGLStuff wglCreateContext( hDC )", 0);
        m_context.reset();
    }
    RaiiMutex lock(m_mutex);
    m_view.setWindowSize(GetCanvasWidth(), GetCanvasHeight());
    m_view.initialProjection();
    // The context is first made current by the first frame, which also sets
    // up its GL state, font and circle lists (prepareContext). Binding it now,
    // while the X server may not yet have given the new window its size,
    // would leave the GL drawing into a one-pixel drawable until the first
    // swap.
}

// Runs once, from drawFrame, where the context is already current. That is a precondition: the GL
// calls and the GLX queries below act on the current context and drawable.
void OpenGlCtrl::prepareContext()
{
    if (m_contextPrepared)
        return;
    m_contextPrepared = true;
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    // A shape drawn later at the same depth as an earlier one still shows; under GL's default,
    // GL_LESS, it would be dropped.
    glDepthFunc(GL_LEQUAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    // Scaling in the modelview matrix changes the length of normals as well, which would brighten
    // or darken lit surfaces; this makes them unit length again.
    glEnable(GL_NORMALIZE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    BuildFont();
    BuildCircle();
    // Presenting a frame never waits for the vertical retrace.
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (display && drawable) {
        // The extension string is checked before the function is looked up, because
        // glXGetProcAddress may return a non-null pointer for a function the display doesn't
        // support.
        const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
        if (extensions && std::strstr(extensions, "GLX_EXT_swap_control")) {
            using SwapInterval = void (*)(Display*, GLXDrawable, int);
            if (auto f = reinterpret_cast<SwapInterval>(
                    glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT"))))
                f(display, drawable, 0);
        } else if (extensions && std::strstr(extensions, "GLX_MESA_swap_control")) {
            using SwapInterval = int (*)(unsigned);
            // This variant takes no drawable: it acts on the current context, while the EXT one is
            // set for a drawable.
            if (auto f = reinterpret_cast<SwapInterval>(
                    glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA"))))
                f(0);
        }
    }
}

// Compiles one display list per glyph, with list m_fontListBase + i for glyph i. The base is
// handed to the 2D drawables, which can then draw text without touching the bitmaps.
void OpenGlCtrl::BuildFont()
{
    const auto& glyphs = fontGlyphs();
    m_fontListBase = glGenLists(96);
    // 0 means that GL could not reserve the lists; the base stays 0, which the destructor takes as
    // nothing to delete.
    if (m_fontListBase == 0)
        return;
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Glyph rows are packed to whole bytes without padding. GL unpacks the bitmap while the list
    // is compiled, so these settings matter here and not when the text is drawn.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    for (int i = 0; i < 96; ++i) {
        const GlyphBitmap& g = glyphs[i];
        glNewList(m_fontListBase + i, GL_COMPILE);
        // An empty glyph, such as a blank, passes no bits, but its advance still moves the raster
        // position to the next character.
        glBitmap(g.width, g.height, g.xOrigin, g.yOrigin, g.advance, 0.0f,
                 g.bits.empty() ? nullptr : g.bits.data());
        glEndList();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

// Compiles a filled polygon of 20 corners, 18 degrees apart, on a radius of 5 units around the
// origin: corner 0 is (5, 0) and corner 5 is (0, 5).
void OpenGlCtrl::BuildCircle()
{
    m_circleList = glGenLists(1);
    if (m_circleList == 0)
        return;
    glNewList(m_circleList, GL_COMPILE);
    glBegin(GL_POLYGON);
    for (int i = 0; i < 20; ++i) {
        const float angle = float(i) * float(M_PI) / 10.0f;
        glVertex2f(5.0f * std::cos(angle), 5.0f * std::sin(angle));
    }
    glEnd();
    glEndList();
}

// ---------------------------------------------------------------------------
// Configuration

void OpenGlCtrl::ChangeImageParams(int width, int height, bool forceRebuild, ImageType type)
{
    RaiiMutex lock(m_mutex);
    m_backImageType = type;
    if (m_userBuffer)
        forgetUserBuffers();
    // Widened before the multiplication: 50000 x 50000 is 2,500,000,000, too much for an int, and
    // a wrapped product could pass the limit below.
    const long long pixels = (long long)width * height;
    const bool valid = width > 0 && height > 0 && pixels <= kMaxImagePixels;
    int currentWidth = m_rectWhole.width();
    int currentHeight = m_rectWhole.height();
    // The own buffer grows but doesn't shrink: after 1000 x 1000, a 640 x 480 image needs 307,200
    // pixels and fits the 1,000,000 already there. A larger image drops the old buffer, and the
    // zeroed size then forces a rebuild.
    if (valid && m_imageBufferSize < pixels) {
        freeOwnBuffers();
        m_imageBufferSize = 0;
        currentWidth = currentHeight = 0;
    }
    const bool rebuild = !m_grey8 || m_rectWhole.left != 0 || m_rectWhole.top != 0 || currentWidth != width ||
                         currentHeight != height || forceRebuild;
    if (!rebuild)
        return;
    if (valid) {
        m_rectWhole = {0, 0, width, height};
        if (m_imageBufferSize < pixels)
            m_imageBufferSize = int(pixels);
        // Allocation follows the capacity and not the new image's size, so m_imageBufferSize stays
        // true for a buffer of another type as well.
        const size_t size = size_t(m_imageBufferSize);
        const bool present = (type == Grey8 && m_grey8) || (type == Grey16 && m_grey16) ||
                             (type == Rgb24 && m_rgb) || (type == Rgba32 && m_rgba);
        if (!present) {
            // Frees the buffer of the former type before the new one is made: the draw code takes
            // the first non-null pointer, so an old one left behind could be drawn instead.
            freeOwnBuffers();
            switch (type) {
            case Grey8:
                // The trailing () zeroes the elements, so a new grey image starts black and not
                // with random memory.
                m_grey8 = new unsigned char[size]();
                break;
            case Grey16:
                m_grey16 = new unsigned short[size]();
                break;
            case Rgb24:
                m_rgb = new RGBpixel[size]();
                break;
            case Rgba32:
                m_rgba = new uint32_t[size]();
                break;
            }
        }
    }
    // A rejected size can get here too; the rectangle is then unchanged and the view is rebuilt
    // from it.
    m_view.setImageSize(m_rectWhole.width(), m_rectWhole.height());
    m_view.setWindowSize(GetCanvasWidth(), GetCanvasHeight());
    m_view.rebuild();
}

void OpenGlCtrl::SetImageWidth(int width)
{
    ChangeImageParams(width, GetImageHeight(), false, Grey8);
}

void OpenGlCtrl::SetImageHeight(int height)
{
    ChangeImageParams(GetImageWidth(), height, false, Grey8);
}

// Changes the rectangle and the view's image size but allocates nothing. If the rectangle asks for
// more rows than the buffer holds, DrawToScreen2D leaves out the surplus.
void OpenGlCtrl::SetRectWhole(const RECT& rect)
{
    m_rectWhole = rect;
    m_view.setImageSize(rect.width(), rect.height());
}

void OpenGlCtrl::OnSizing(int width, int height)
{
    // Image views keep the viewport of their last configuration: programs
    // that resize a view configure it again. Scene views follow the size.
    if (m_view.imageMode() || height <= 0)
        return;
    RaiiMutex lock(m_mutex);
    m_view.resizeScene(width, height);
}

// ---------------------------------------------------------------------------
// Drawables

void OpenGlCtrl::Draw(DrawableObject2D* drawable)
{
    // The view takes ownership and deletes the object in ClearDrawableObjects2D. It must come from
    // new and be added once, as a second entry would be deleted twice. Objects are drawn in the
    // order they were added.
    if (drawable)
        m_objects2D.push_back(drawable);
}

void OpenGlCtrl::Draw(DrawableObject3D* drawable)
{
    // Owned in the same way, and deleted by ClearDrawableObjects3D.
    if (drawable)
        m_objects3D.push_back(drawable);
}

// Stores a copy, so unlike with Draw the caller keeps the original and may change or delete it
// afterwards.
void OpenGlCtrl::DrawFixed(DrawableObject2D* d)
{
    if (!d)
        return;
    // Copied as the first class of this list it belongs to.
    DrawableObject2D* copy = nullptr;
    // The order of the tests matters: an object of a derived class matches its base as well, and
    // the copy then has just the class that was tested.
    if (auto* p = dynamic_cast<Dot*>(d))
        copy = new Dot(*p);
    else if (auto* p = dynamic_cast<Cross*>(d))
        copy = new Cross(*p);
    else if (auto* p = dynamic_cast<Square*>(d))
        copy = new Square(*p);
    else if (auto* p = dynamic_cast<Line*>(d))
        copy = new Line(*p);
    else if (auto* p = dynamic_cast<Arrow*>(d))
        copy = new Arrow(*p);
    else if (auto* p = dynamic_cast<LineToDot*>(d))
        copy = new LineToDot(*p);
    else if (auto* p = dynamic_cast<Ellipse*>(d))
        copy = new Ellipse(*p);
    else if (auto* p = dynamic_cast<Circle*>(d))
        copy = new Circle(*p);
    else if (auto* p = dynamic_cast<Rect*>(d))
        copy = new Rect(*p);
    else if (auto* p = dynamic_cast<Contour*>(d))
        copy = new Contour(*p);
    else if (auto* p = dynamic_cast<ContourVec*>(d))
        copy = new ContourVec(*p);
    else if (auto* p = dynamic_cast<Annotation*>(d))
        copy = new Annotation(*p);
    // An object of a class not listed above leaves copy null and is not added.
    if (copy)
        m_fixed2D.push_back(copy);
}

void OpenGlCtrl::ClearDrawableObjects2D()
{
    // Deletes the drawables handed to Draw as well as the copies made by DrawFixed; pointers the
    // caller still has to the former are invalid afterwards.
    for (DrawableObject2D* d : m_objects2D)
        delete d;
    m_objects2D.clear();
    for (DrawableObject2D* d : m_fixed2D)
        delete d;
    m_fixed2D.clear();
}

void OpenGlCtrl::ClearDrawableObjects3D()
{
    for (DrawableObject3D* d : m_objects3D)
        delete d;
    m_objects3D.clear();
}

void OpenGlCtrl::ClearDrawableObjects()
{
    ClearDrawableObjects2D();
    ClearDrawableObjects3D();
}

void OpenGlCtrl::Clear()
{
    ClearDrawableObjects();
    ClearBackImage();
}

// ---------------------------------------------------------------------------
// Rendering

void OpenGlCtrl::DrawToScreen()
{
    drawFrame(nullptr);
}

// Returns false, with the image untouched, if the context can't be made current or the client area
// is empty.
bool OpenGlCtrl::DrawToImage(wxImage& image)
{
    return drawFrame(&image);
}

// Draws one frame into the back buffer, copies it to readBack if given, and then shows it. The
// guard keeps the mutex until the function returns, so the matrices, image and window size can't
// be changed meanwhile by methods that lock it.
bool OpenGlCtrl::drawFrame(wxImage* readBack)
{
    AutoWglContext guard(m_canvas, m_context.get(), m_mutex.get(), kDrawToScreen);
    // Also covers a missing canvas or context, since MakeCurrent rejects null for both; m_canvas
    // can be used without a test from here on.
    if (!guard.IsCurrent())
        return false;
    prepareContext();
    const auto& viewport = m_view.viewport();
    // Viewport and matrices are loaded afresh for each frame, because m_view is changed without a
    // current context and GL learns of it here.
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(m_view.projection().data());
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(m_view.modelview().data());
    glDrawBuffer(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_ACCUM_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (m_view.imageMode())
        DrawToScreen2D();
    else
        DrawToScreen3D();
    glFlush();
    bool ok = true;
    if (readBack) {
        const wxSize size = m_canvas->GetClientSize();
        const int w = std::max(size.GetWidth(), 0), h = std::max(size.GetHeight(), 0);
        ok = w > 0 && h > 0;
        if (ok) {
            std::vector<unsigned char> pixels(size_t(w) * h * 3);
            // Read before SwapBuffers, as the contents of the back buffer are undefined after a
            // swap.
            glReadBuffer(GL_BACK);
            // Rows must be packed without padding to match the vector: at a width of 5 a row has
            // 15 bytes, and GL's default alignment of 4 would place rows 16 bytes apart and write
            // past the end.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
            glPixelStorei(GL_PACK_SKIP_ROWS, 0);
            glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
            // GL rows run upwards; image rows downwards.
            wxImage out(w, h, false);
            unsigned char* data = out.GetData();
            // Image row 0 takes the last GL row: with a height of 100, row 0 comes from row 99 and
            // row 99 from row 0.
            for (int row = 0; row < h; ++row)
                std::memcpy(data + size_t(row) * w * 3, pixels.data() + size_t(h - 1 - row) * w * 3,
                            size_t(w) * 3);
            *readBack = out;
        }
    }
    // The swap happens for a read-back too, so DrawToImage also updates the window.
    m_canvas->SwapBuffers();
    return ok;
}

// Pixels that may be read from the current buffer: the size given for an outside buffer, else the
// allocated capacity, which can exceed the image.
size_t OpenGlCtrl::drawableCapacity() const
{
    return m_userBuffer ? m_userPixels : size_t(std::max(m_imageBufferSize, 0));
}

// Draws the image first, then the drawables that move and scale with it, then the fixed ones.
// Scales and offsets come from the modelview copy in m_view, so no matrix has to be read back from
// GL.
void OpenGlCtrl::DrawToScreen2D()
{
    if (!m_initialised)
        return;
    const auto& mv = m_view.modelviewCopy();
    // The matrix is stored by columns: elements 0 and 5 are the x and y scales, 12 and 13 the
    // translation.
    const double m0 = mv[0], m5 = mv[5], m12 = mv[12], m13 = mv[13];
    const double sx = m_view.canvasScaleX(), sy = m_view.canvasScaleY();
    const int W = m_rectWhole.width(), H = m_rectWhole.height();

    glDisable(GL_BLEND);
    if (W > 0 && H > 0) {
        glRasterPos2i(0, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        // Rows in memory stay W pixels apart even when fewer are drawn; without this, a partly
        // skipped image would come out slanted.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, W);
        // A negative y zoom makes glDrawPixels place successive rows downwards, which suits an
        // image stored from the top row.
        glPixelZoom(float(m0 * sx), -float(m5 * sy));
        int drawnWidth = W, drawnHeight = H, kx = 0, ky = 0;
        GLboolean valid = GL_FALSE;
        // If the image's origin lies outside the view volume, GL marks the raster position invalid
        // and glDrawPixels draws nothing, even though part of the image may be visible. The loop
        // looks for a starting pixel further inside.
        glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
        for (int attempt = 0; attempt < 5 && !valid; ++attempt) {
            if (m12 < 0) {
                imageSkipAttempt(attempt, m12, m0, kx, drawnWidth);
                glPixelStorei(GL_UNPACK_SKIP_PIXELS, std::max(kx, 0));
            }
            if (m13 < 0) {
                imageSkipAttempt(attempt, m13, m5, ky, drawnHeight);
                glPixelStorei(GL_UNPACK_SKIP_ROWS, std::max(ky, 0));
            }
            // The raster position moves to the same pixel that the skip settings start from, so
            // the visible part stays where it belongs.
            glRasterPos2i(kx, ky);
            glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
        }
        m_skipPixels = kx;
        m_skipRows = ky;
        // Only whole rows inside the buffer are handed over.
        const size_t capacity = drawableCapacity();
        if (kx >= 0 && ky >= 0 && drawnWidth > 0 && drawnHeight > 0 && size_t(W) > 0) {
            // With 307,200 pixels and W = 640 there are 480 rows. Starting at row 100 with 400
            // rows to draw would end at 500, so the height is cut to 380.
            const size_t rowsInBuffer = capacity / size_t(W);
            if (size_t(ky) + size_t(drawnHeight) > rowsInBuffer)
                drawnHeight = int(rowsInBuffer > size_t(ky) ? rowsInBuffer - size_t(ky) : 0);
        }
        // The image's first pixel centre lies on a window pixel centre, where
        // implementations differ on which pixel a zoomed image starts at; a
        // quarter pixel towards the image's inside settles it.
        if (valid)
            glBitmap(0, 0, 0.0f, 0.0f, -0.25f, 0.25f, nullptr);
        if (m_drawBackImage && valid && kx >= 0 && ky >= 0 && kx < W && ky < H && drawnWidth > 0 &&
            drawnHeight > 0) {
            // The non-null pointer decides format and element type, in this order.
            if (m_grey8)
                glDrawPixels(drawnWidth, drawnHeight, GL_LUMINANCE, GL_UNSIGNED_BYTE, m_grey8);
            else if (m_grey16)
                glDrawPixels(drawnWidth, drawnHeight, GL_LUMINANCE, GL_UNSIGNED_SHORT, m_grey16);
            else if (m_rgba)
                glDrawPixels(drawnWidth, drawnHeight, GL_RGBA, GL_UNSIGNED_BYTE, m_rgba);
            else if (m_rgb)
                glDrawPixels(drawnWidth, drawnHeight, GL_RGB, GL_UNSIGNED_BYTE, m_rgb);
        }
        // Pixel store settings belong to the context and outlast this call; left as they are, they
        // would skew later uploads that expect the defaults.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    }

    GLint matrixMode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    if (matrixMode != GL_MODELVIEW)
        glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The canvas scale applies to these drawables just as it did to the image's pixel zoom, which
    // keeps them aligned with the image.
    glScaled(sx, sy, 1.0);
    for (DrawableObject2D* d : m_objects2D)
        d->Draw(m_fontListBase, m_circleList);
    glPopMatrix();
    // Fixed drawables get the inverse scales and the negated translation to cancel the view's zoom
    // and pan: at a scale of 2 they are given 0.5. A zero scale has no inverse, so they are left
    // out then.
    if (m0 != 0.0 && m5 != 0.0) {
        for (DrawableObject2D* d : m_fixed2D)
            d->Draw(m_fontListBase, m_circleList, 1.0 / m0, 1.0 / m5, {-m12, -m13});
    }
    if (matrixMode != GL_MODELVIEW)
        glMatrixMode(GLenum(matrixMode));
    // Drawables may have turned blending on; this returns to GL's defaults for the next frame.
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
}

void OpenGlCtrl::DrawToScreen3D()
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_NORMALIZE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Lets the colour set by a drawable's glColor calls act as its material, which lighting would
    // otherwise ignore.
    glEnable(GL_COLOR_MATERIAL);
    const GLfloat ambient[] = {0.5f, 0.5f, 0.5f, 1.0f};
    const GLfloat diffuse[] = {0.7f, 0.7f, 0.7f, 1.0f};
    const GLfloat specular[] = {0.9f, 0.9f, 0.9f, 0.0f};
    const GLfloat position[] = {0.2f, 0.2f, 0.6f, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    // GL transforms the position by the modelview matrix in force at this call. Set before the
    // scene matrix is loaded, the light stays put while the scene turns; after it, the light would
    // turn along.
    glLightfv(GL_LIGHT0, GL_POSITION, position); // in the base view
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const GLfloat materialSpecular[] = {0.9f, 0.9f, 0.9f, 0.0f};
    const GLfloat materialColour[] = {1.0f, 1.0f, 1.0f, 1.0f};
    glMaterialfv(GL_FRONT, GL_SPECULAR, materialSpecular);
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, materialColour);
    // The highest exponent GL accepts, giving a small, sharp highlight.
    glMaterialf(GL_FRONT, GL_SHININESS, 128.0f);

    glPushMatrix();
    glLoadMatrixf(m_view.sceneModelview().data());
    m_view.setSceneCopies();
    // Guards the scene matrix around the whole list, not around single objects: a drawable that
    // changes the matrix must restore it, or the next one is drawn displaced.
    glPushMatrix();
    for (DrawableObject3D* d : m_objects3D)
        d->Draw();
    glPopMatrix();
    glPopMatrix();
    // Waits until the scene is completely drawn, so drawFrame reads back or swaps a finished
    // picture.
    glFinish();
}

// ---------------------------------------------------------------------------
// View transform

void OpenGlCtrl::SetZoom(double factor)
{
    // The same mutex that drawFrame holds, so a zoom made from another thread waits for the
    // running frame to end.
    RaiiMutex lock(m_mutex);
    m_view.setZoom(factor);
}

void OpenGlCtrl::SetZoomAbsolute(double zoom)
{
    RaiiMutex lock(m_mutex);
    m_view.setZoomAbsolute(zoom);
}

void OpenGlCtrl::Zoom1X()
{
    RaiiMutex lock(m_mutex);
    m_view.zoom1X();
}

void OpenGlCtrl::Pan(const PointD& delta)
{
    // The lock covers the whole update, so a frame sees the view from before or after the pan and
    // not a mix of both.
    RaiiMutex lock(m_mutex);
    m_view.pan(delta);
}

void OpenGlCtrl::ResetPan()
{
    RaiiMutex lock(m_mutex);
    m_view.resetPan();
}

void OpenGlCtrl::CenterImage()
{
    RaiiMutex lock(m_mutex);
    m_view.centerImage();
}

void OpenGlCtrl::FitImage()
{
    RaiiMutex lock(m_mutex);
    m_view.fitImage();
}

void OpenGlCtrl::UpdateProjectionMatrices()
{
    RaiiMutex lock(m_mutex);
    m_view.updateProjectionMatrices();
}

void OpenGlCtrl::SetupPerspective(int width, int height)
{
    RaiiMutex lock(m_mutex);
    // Takes the size from the caller and not from the canvas, so the two can differ.
    m_view.setupPerspective(width, height);
}

} // namespace kivora::graphics
