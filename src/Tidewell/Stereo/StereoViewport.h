// A rectangle on the virtual desktop that the application renders one stereo
// view into; it owns the frustum that turns the head pose into that view's
// matrices.
#pragma once

#include "Tidewell/Stereo/StereoFrustum.h"

#include <memory>

namespace kivora {

class DisplayManager;

class StereoViewport {
public:
    // At (0, 0), 1 by 1 pixels. The display list must outlive the viewport.
    explicit StereoViewport(DisplayManager& displays);
    ~StereoViewport();
    StereoViewport(const StereoViewport&) = delete;
    StereoViewport& operator=(const StereoViewport&) = delete;

    // Virtual-desktop pixels; values are not checked. A change marks the
    // frustum dirty, the same values change nothing.
    void setPosition(int x, int y);
    void setSize(int width, int height);
    int getX() const { return m_x; }
    int getY() const { return m_y; }
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    StereoFrustum* getFrustum() const { return m_frustum.get(); }

private:
    int m_x = 0, m_y = 0;
    int m_width = 1, m_height = 1;
    std::unique_ptr<StereoFrustum> m_frustum;
};

}  // namespace kivora
