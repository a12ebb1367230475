/*
 * Asks the X server directly where a window is and whether it is on top, and keeps a GLX context
 * current for a test. All of it uses the display connection from the graphics layer's internals.
 * The window queries return an empty rectangle or false when there is no display or a request
 * fails, so callers need no error handling.
 */
#include "XServerProbe.h"

#include "Platform/Graphics/GlInternal.h"

namespace gfxtest {

namespace detail = kivora::platform::graphics::detail;

ForeignContext::ForeignContext(unsigned long window)
{
    GLXContext context = detail::createGlxContext();
    m_context = context;
    if (context)
        m_current = glXMakeCurrent(detail::xDisplay(), window, context);
}

ForeignContext::~ForeignContext()
{
    if (!m_context)
        return;
    Display* display = detail::xDisplay();
    if (glXGetCurrentContext() == static_cast<GLXContext>(m_context))
        glXMakeCurrent(display, None, nullptr);
    glXDestroyContext(display, static_cast<GLXContext>(m_context));
}

} // namespace gfxtest

namespace gfxtest {

ScreenRect windowRect(unsigned long window)
{
    Display* display = detail::xDisplay();
    if (!display)
        return {};
    // Set before the first request, so that an error for a window that no longer exists shows in
    // failed().
    detail::XErrorTrap trap;
    ::Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (!XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) || trap.failed())
        return {};
    ::Window child = 0;
    // XGetGeometry gives x and y relative to the parent, so they are replaced here by the window's
    // origin in root coordinates; width and height are kept.
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) || trap.failed())
        return {};
    return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

ScreenRect screenRect()
{
    Display* display = detail::xDisplay();
    if (!display)
        return {};
    const int screen = DefaultScreen(display);
    return {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

// Only direct children of the root are compared, so a window that a window manager has put inside
// a frame gives false.
bool isTopmost(unsigned long window)
{
    Display* display = detail::xDisplay();
    if (!display)
        return false;
    detail::XErrorTrap trap;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) || trap.failed())
        return false;
    // Children come bottom first: the last mapped one is on top.
    bool top = false;
    // Testing before the decrement keeps the unsigned index from wrapping: a count of 3 visits 2,
    // 1, 0, and a count of 0 visits nothing.
    for (unsigned i = count; i-- > 0;) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
            top = children[i] == window;
            break;
        }
    }
    if (children)
        XFree(children);
    return top;
}

} // namespace gfxtest
