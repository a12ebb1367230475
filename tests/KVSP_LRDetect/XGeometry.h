// Where the X server has a window, asked of the server itself
// (XGetGeometry, XTranslateCoordinates), and the size of its screen. Kept
// apart from the tests: X's macros clash with GoogleTest's names.
#pragma once

namespace lrtest {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// The window's rectangle in root-window coordinates; false when the
// server has no such window.
bool windowOnScreen(unsigned long window, ScreenRect* rect);
// The default screen of the display the graphics layer uses.
ScreenRect screenRect();
// Whether the window is the topmost mapped child of the root window.
bool isTopmost(unsigned long window);

}  // namespace lrtest
