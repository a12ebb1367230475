// What the graphics tests ask of the X server without the graphics layer:
// a GLX context made current as a toolkit's canvas makes its own, and
// where the server has a window. Kept apart from the tests: X's macros
// clash with GoogleTest's names.
#pragma once

#include <ostream>

namespace gfxtest {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ScreenRect& r)
{
    return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

// The window's rectangle in root coordinates (XGetGeometry and
// XTranslateCoordinates); all 0 when the server has no such window.
ScreenRect windowRect(unsigned long window);
// The default screen.
ScreenRect screenRect();
// Whether the window is the topmost mapped child of the root window.
bool isTopmost(unsigned long window);

class ForeignContext {
public:
    // Made current on the X window at once; isCurrent() tells whether it is.
    explicit ForeignContext(unsigned long window);
    ~ForeignContext();
    ForeignContext(const ForeignContext&) = delete;
    ForeignContext& operator=(const ForeignContext&) = delete;
    bool isCurrent() const { return m_current; }

private:
    void* m_context = nullptr;
    bool m_current = false;
};

} // namespace gfxtest
