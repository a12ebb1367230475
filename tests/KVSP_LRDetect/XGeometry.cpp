/*
 * Asks the X server about windows through the display connection that the graphics layer holds.
 * Every query first checks that display and answers false or an empty rectangle without it. The
 * two that concern a window also keep an error trap in place, so a window that has gone gives
 * false and not X's default fatal error.
 */
#include "XGeometry.h"

#include "Platform/Graphics/GlInternal.h"

namespace lrtest {

namespace detail = kivora::platform::graphics::detail;

bool windowOnScreen(unsigned long window, ScreenRect* rect)
{
    Display* display = detail::xDisplay();
    if (!display || !rect)
        return false;
    detail::XErrorTrap trap;
    ::Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (!XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) || trap.failed())
        return false;
    ::Window child = 0;
    // XGetGeometry's position is relative to the parent, which can be a window manager's frame;
    // translating the window's own (0, 0) replaces it with root coordinates.
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) || trap.failed())
        return false;
    *rect = {x, y, static_cast<int>(width), static_cast<int>(height)};
    return true;
}

ScreenRect screenRect()
{
    Display* display = detail::xDisplay();
    if (!display)
        return {};
    const int screen = DefaultScreen(display);
    return {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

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
    // The test precedes the decrement: count 3 visits 2, 1, 0, and count 0 visits nothing.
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

}  // namespace lrtest
