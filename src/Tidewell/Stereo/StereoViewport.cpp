/*
 * Holds the viewport's rectangle and marks the frustum dirty only when a setter really changes it.
 */
#include "Tidewell/Stereo/StereoViewport.h"

namespace kivora {

// The frustum receives this viewport while it is still being constructed.
StereoViewport::StereoViewport(DisplayManager& displays)
    : m_frustum(std::make_unique<StereoFrustum>(*this, displays))
{
}

StereoViewport::~StereoViewport() = default;

void StereoViewport::setPosition(int x, int y)
{
    if (x == m_x && y == m_y)
        return;
    m_x = x;
    m_y = y;
    m_frustum->markDirty();
}

void StereoViewport::setSize(int width, int height)
{
    if (width == m_width && height == m_height)
        return;
    m_width = width;
    m_height = height;
    m_frustum->markDirty();
}

}  // namespace kivora
