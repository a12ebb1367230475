/*
 * Shows a stereo test pattern by clearing the back-left buffer to white and the back-right buffer
 * to black, then swapping, until the time is up. initialize settles between two modes, which
 * showPattern and shutdown tell apart by m_applicationWindow: drawing with the application's
 * current context, or in a topmost popup with its own surface and context. The two C functions at
 * the end tie the class to the plug-in manager.
 */
#include "KVSP_LRDetect/GL/StereoPatternWindowGL.h"

#include "KVSP_LRDetect/PluginEntry.h"
#include "KVSP_LRDetect/StereoDriverChoice.h"

#include <GL/gl.h>

namespace kivora {

namespace gfx = platform::graphics;

namespace {

constexpr const char* kWindowClass = "StereoPatternWindowGLClass";
constexpr const char* kWindowTitle = "StereoPatternWindowGL";

}  // namespace

bool StereoPatternWindowGL::initialize(int x, int y, int width, int height, const char* /*vendorId*/, void* window)
{
    // A non-null handle settles the mode: when it is refused the call fails, and no popup is made
    // in its place.
    if (window) {
        // A handle that is not a window is refused rather than drawn into.
        m_applicationWindow = gfx::fromHandle<gfx::Window>(window);
        return m_applicationWindow != nullptr;
    }
    m_applicationWindow = nullptr;

    gfx::WindowDesc desc;
    desc.className = kWindowClass;
    desc.title = kWindowTitle;
    desc.x = x;
    desc.y = y;
    desc.width = width;
    desc.height = height;
    desc.popup = true;
    desc.topMost = true;
    m_ownWindow = gfx::Window::create(desc);
    if (!m_ownWindow)
        return false;
    // Borrowed from m_ownWindow, so it is valid only as long as that window lives.
    m_ownSurface = &m_ownWindow->surface();

    gfx::PixelFormatRequest request;
    request.stereo = true;
    request.doubleBuffer = true;
    request.colorBits = 24;
    request.depthBits = 32;
    // The closest format is taken even when it has no stereo.
    const int format = m_ownSurface->choosePixelFormat(request);
    gfx::PixelFormat described;
    m_ownSurface->describePixelFormat(format, &described);
    // The surface must have its pixel format before an OpenGL context can be created on it.
    m_ownSurface->setPixelFormat(format);
    m_ownContext = gfx::GlContext::create(*m_ownSurface);
    return m_ownContext != nullptr;
}

bool StereoPatternWindowGL::showPattern(int durationMs)
{
    gfx::DrawingSurface* previousSurface = gfx::currentSurface();
    gfx::GlContext* previousContext = gfx::currentContext();
    gfx::DrawingSurface* surface = nullptr;
    if (m_applicationWindow) {
        // The caller must be on the thread where its context is current on a surface of this
        // window; otherwise nothing is drawn.
        if (!previousSurface || &previousSurface->window() != m_applicationWindow)
            return false;
        gfx::makeCurrent(previousSurface, previousContext);
        surface = previousSurface;
    } else {
        // True after a failed initialize and after shutdown, when there is nothing to draw with.
        if (!m_ownSurface || !m_ownContext)
            return false;
        gfx::makeCurrent(m_ownSurface, m_ownContext.get());
        m_ownWindow->show();
        surface = m_ownSurface;
    }

    // The application's context gets back the draw buffer and clear
    // colour it had, so that its next frame is drawn as before.
    unsigned savedBuffer = 0;
    float savedColor[4] = {0, 0, 0, 0};
    if (m_applicationWindow) {
        savedBuffer = gfx::drawBuffer();
        gfx::currentClearColor(savedColor);
    }

    // With start 5000 and durationMs 2000, frames are drawn until the clock reads 7000. A duration
    // of zero or less draws no frame and still returns true.
    const long start = lrdetect::processMilliseconds();
    while (lrdetect::processMilliseconds() < start + durationMs) {
        gfx::selectDrawBuffer(GL_BACK_LEFT);
        // The clear colour is context state shared by both buffers, so it is set again before each
        // eye's clear.
        gfx::clearColor(1, 1, 1, 1);
        gfx::clear(GL_COLOR_BUFFER_BIT);
        gfx::selectDrawBuffer(GL_BACK_RIGHT);
        gfx::clearColor(0, 0, 0, 1);
        gfx::clear(GL_COLOR_BUFFER_BIT);
        // A failed swap ends the pattern early, but the state below is still restored and the
        // result is still true.
        if (!surface->swapBuffers())
            break;
    }

    if (m_applicationWindow) {
        gfx::selectDrawBuffer(savedBuffer);
        gfx::clearColor(savedColor[0], savedColor[1], savedColor[2], savedColor[3]);
        return true;
    }
    // Detaches the popup's context from the thread first, so that none stays current when the
    // caller had none.
    gfx::makeCurrent(nullptr, nullptr);
    if (previousSurface && previousContext)
        gfx::makeCurrent(previousSurface, previousContext);
    return true;
}

bool StereoPatternWindowGL::shutdown()
{
    if (m_applicationWindow)
        return true;
    // The context goes before its window: it frees its buffers on it.
    m_ownContext.reset();
    m_ownSurface = nullptr;
    m_ownWindow.reset();
    return true;
}

}  // namespace kivora

extern "C" KV_PLUGIN_EXPORT int kvPluginInitialize(const KVPluginServices* services)
{
    return kivora::lrdetect::registerPatternWindow<kivora::StereoPatternWindowGL>(services, "StereoPatternWindowGL");
}

extern "C" KV_PLUGIN_EXPORT int kvPluginShutdown()
{
    return 0;
}
