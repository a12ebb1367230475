/*
 * Holds the pan, zoom and projection arithmetic of a view that is either a flat image or a
 * perspective scene. Changes go into m_modelview and m_projection, and updateProjectionMatrices
 * then copies them; zoom, pan and point conversion read the copies, so a change that is not copied
 * stays invisible to them. In image mode the modelview itself carries zoom and pan. In scene mode
 * the mouse and wheel change only an offset and a rotation, which sceneModelview adds to the base
 * view and setSceneCopies puts into the copies.
 */
#include "GraphicsHelper/ViewTransform.h"

#include <algorithm>
#include <cmath>

namespace kivora::graphics {

ViewTransform::ViewTransform(PerspectiveEnum mode) : m_mode(mode)
{
    clearCopies();
}

void ViewTransform::setWindowSize(int width, int height)
{
    m_windowWidth = std::max(width, 0);
    m_windowHeight = std::max(height, 0);
}

void ViewTransform::setImageSize(int width, int height)
{
    m_imageWidth = width;
    m_imageHeight = height;
}

// With zero copies zoomAbsolute returns 0, and setZoomAbsolute, zoom1X, fitImage and pan then
// return early instead of dividing by it.
void ViewTransform::clearCopies()
{
    m_modelviewCopy.fill(0.0);
    m_projectionCopy.fill(0.0);
    m_viewportCopy.fill(0);
}

void ViewTransform::updateProjectionMatrices()
{
    m_modelviewCopy = m_modelview.toDouble();
    m_projectionCopy = m_projection.toDouble();
    m_viewportCopy = m_viewport;
}

void ViewTransform::initialProjection()
{
    m_viewport = {0, 0, m_windowWidth, m_windowHeight};
    m_projection.setIdentity();
    if (imageMode()) {
        // The half-pixel shift puts pixel centres on whole numbers: at width 800 the range is -0.5
        // to 799.5, so window x 0.5 is model x 0. Bottom is the larger value, which makes y grow
        // downwards as in the image.
        m_projection.ortho(-0.5, m_windowWidth - 0.5, m_windowHeight - 0.5, -0.5, -1.0, 1.0);
    } else {
        setupPerspective(m_windowWidth, m_windowHeight);
    }
}

void ViewTransform::rebuild()
{
    initialProjection();
    m_modelview.setIdentity();
    if (imageMode()) {
        m_modelview.scale(1.0, 1.0, 1.0);
        updateProjectionMatrices();
        centerImage();
    } else {
        m_modelview.translate(0.0, -0.275, -3.0);
        // setupPerspective has already copied the matrices, but with the previous modelview, so
        // they are copied again.
        updateProjectionMatrices();
    }
}

void ViewTransform::setupPerspective(int width, int height)
{
    m_eyeDistance = kEyeDistance;
    const double aspect = height == 0 ? 1.0 : double(float(width) / float(height));
    m_projection.setIdentity();
    m_projection.perspective(60.0, aspect, kNearPlane, kFarPlane);
    updateProjectionMatrices();
}

void ViewTransform::resizeScene(int width, int height)
{
    if (imageMode() || height <= 0)
        return;
    m_windowWidth = std::max(width, 0);
    m_windowHeight = height;
    m_viewport = {0, 0, m_windowWidth, m_windowHeight};
    setupPerspective(m_windowWidth, m_windowHeight);
}

void ViewTransform::setZoom(double factor)
{
    if (!imageMode() || factor == 1.0)
        return;
    m_modelview.scale(factor, factor, factor);
    updateProjectionMatrices();
}

void ViewTransform::setZoomAbsolute(double zoom)
{
    const double current = zoomAbsolute();
    if (!imageMode() || current == 0.0 || zoom == current)
        return;
    // setZoom multiplies, so the target becomes a ratio: going from 2 to 3 needs a factor of 1.5.
    setZoom(zoom / current);
}

void ViewTransform::zoom1X()
{
    const double current = zoomAbsolute();
    if (!imageMode() || current == 0.0)
        return;
    setZoom(1.0 / current);
    centerImage();
}

void ViewTransform::pan(const PointD& delta)
{
    if (!imageMode())
        return;
    const double m0 = float(m_modelviewCopy[0]);
    const double m5 = float(m_modelviewCopy[5]);
    if ((delta.first == 0.0 && delta.second == 0.0) || m0 == 0.0 || m5 == 0.0)
        return;
    // The translation is in model units, hence the division by the zoom: at zoom 2 and canvas
    // scale 1, a delta of 10 translates by 5 and moves the image 10 pixels. Callers that want
    // exact window pixels multiply by the canvas scale first.
    m_modelview.translate(delta.first / (m0 * m_scale[0]), delta.second / (m5 * m_scale[1]), 0.0);
    updateProjectionMatrices();
}

void ViewTransform::resetPan()
{
    if (!imageMode())
        return;
    // The pan to be removed is read from the copies, so they must be current.
    updateProjectionMatrices();
    pan({-double(float(m_modelviewCopy[12])) * m_scale[0], -double(float(m_modelviewCopy[13])) * m_scale[1]});
}

void ViewTransform::centerImage()
{
    if (!imageMode())
        return;
    resetPan();
    const double sx = m_scale[0], sy = m_scale[1];
    // Starts from a pan of zero, which resetPan has just made. A window of 800 and an image of 400
    // at zoom and scale 1 give 400 - 200 = 200; an image of 1000 gives -100 and overhangs both
    // sides equally.
    const double dx = (m_windowWidth / 2.0 - m_imageWidth / 2.0 * sx * m_modelviewCopy[0]) * sx;
    const double dy = (m_windowHeight / 2.0 - m_imageHeight / 2.0 * sy * m_modelviewCopy[5]) * sy;
    if (dx != 0.0 || dy != 0.0)
        pan({dx, dy});
}

void ViewTransform::fitImage()
{
    const double current = zoomAbsolute();
    if (!imageMode() || current == 0.0 || m_imageWidth <= 0 || m_imageHeight <= 0)
        return;
    // The smaller ratio wins so that both sides fit: a 400 x 200 image in an 800 x 600 window
    // gives min(3, 2) = 2.
    const double z =
        std::min(m_windowHeight / (m_imageHeight * m_scale[1]), m_windowWidth / (m_imageWidth * m_scale[0]));
    if (z != current)
        setZoom(z / current);
    centerImage();
}

void ViewTransform::zoomAbout(double factor, const PointD& point)
{
    if (!imageMode())
        return;
    // The window position of a model point p is m12 + m0 p; zooming by f
    // about the origin keeps it when the view is first panned by
    // m0 p (1 - f) window pixels (Pan divides by the canvas scale).
    const double m0 = m_modelviewCopy[0];
    const double m5 = m_modelviewCopy[5];
    // With zoom 1, scale 1, point 100 and factor 2 the pan is -100; after zooming, the point lies
    // at -100 + 2 * 100 = 100, where it was.
    pan({m_scale[0] * m0 * point.first * (1.0 - factor), m_scale[1] * m5 * point.second * (1.0 - factor)});
    setZoom(factor);
}

PointD ViewTransform::pointConverted(const POINT& client) const
{
    // The centre of the client pixel, in GL window coordinates (y upwards).
    const double wx = client.x + 0.5;
    const double wy = m_viewportCopy[3] - client.y - 0.5;
    double ox = 0, oy = 0, oz = 0;
    if (!unProject(wx, wy, 0.0, ox, oy, oz))
        return {0.0, 0.0};
    return {ox, oy};
}

POINT ViewTransform::screenPoint(const PointD& image) const
{
    // Image points are drawn at model point image x canvas scale.
    double wx = 0, wy = 0, wz = 0;
    if (!projectPoint(image.first * m_scale[0], image.second * m_scale[1], 0.0, m_modelviewCopy.data(),
                      m_projectionCopy.data(), m_viewportCopy.data(), wx, wy, wz))
        return {};
    // Rounding down, not towards zero, keeps a point just outside the window out of pixel 0: -0.3
    // becomes -1.
    return {int32_t(std::floor(wx)), int32_t(std::floor(m_viewportCopy[3] - wy))};
}

bool ViewTransform::unProject(double x, double y, double z, double& ox, double& oy, double& oz) const
{
    return unprojectPoint(x, y, z, m_modelviewCopy.data(), m_projectionCopy.data(), m_viewportCopy.data(), ox,
                          oy, oz);
}

void ViewTransform::translate3D(double x, double y, double z)
{
    if (imageMode() || (x == 0.0 && y == 0.0 && z == 0.0))
        return;
    m_viewOffset[0] += float(x);
    m_viewOffset[1] += float(y);
    m_viewOffset[2] += float(z);
}

void ViewTransform::rotate3D(double x, double y, double z)
{
    if (imageMode() || (x == 0.0 && y == 0.0 && z == 0.0))
        return;
    m_viewRotation[0] += float(x);
    m_viewRotation[1] += float(y);
    m_viewRotation[2] += float(z);
}

GlMatrix ViewTransform::sceneModelview() const
{
    GlMatrix m = m_modelview;
    // Works on a copy, so nothing accumulates from frame to frame. With the initial offset the
    // depth is about -3 + 0.75 + 1.5 = -0.75. The rotations come after the translations, so the
    // scene turns about its own origin and not about the eye.
    m.translate(0.0, 0.0, 2.25 - m_eyeDistance);
    m.translate(m_viewOffset[0], m_viewOffset[1], m_viewOffset[2]);
    m.rotate(m_viewRotation[0], 1.0, 0.0, 0.0);
    m.rotate(m_viewRotation[1], 0.0, 1.0, 0.0);
    m.rotate(m_viewRotation[2], 0.0, 0.0, 1.0);
    return m;
}

void ViewTransform::setSceneCopies()
{
    m_modelviewCopy = sceneModelview().toDouble();
    m_projectionCopy = m_projection.toDouble();
    m_viewportCopy = m_viewport;
}

void ViewTransform::sceneZoom(bool in)
{
    // The zoom multiplies the depth offset, and a zero would stay zero for good.
    if (m_viewOffset[2] == 0.0f)
        m_viewOffset[2] = 1.0f;
    m_viewOffset[2] *= in ? kSceneZoomIn : kSceneZoomOut;
}

void ViewTransform::leftButtonDown(unsigned flags, const POINT& client)
{
    m_lastMouse = client;
    const PointD converted = pointConverted(client);
    // An exact comparison: with Shift or Ctrl held as well, the press only records the position.
    if (flags != MK_LBUTTON)
        return;
    if (m_mouseMode == MouseZoomIn) {
        if (imageMode())
            zoomAbout(2.0, converted);
        else
            sceneZoom(true);
    } else if (m_mouseMode == MouseZoomOut) {
        if (imageMode())
            zoomAbout(0.5, converted);
        else
            sceneZoom(false);
    }
}

void ViewTransform::mouseMove(unsigned flags, const POINT& client)
{
    const int dx = client.x - m_lastMouse.x;
    const int dy = client.y - m_lastMouse.y;
    if (flags != MK_LBUTTON)
        return;
    if (m_mouseMode == MousePan) {
        if (imageMode()) {
            pan({double(dx), double(dy)});
        } else {
            m_viewOffset[0] += float(dx / 200.0);
            // 200 pixels of drag move the scene by one unit; y is subtracted because client y
            // grows downwards.
            m_viewOffset[1] -= float(dy / 200.0);
        }
        m_lastMouse = client;
    } else if (m_mouseMode == MouseRotate) {
        // Two degrees per pixel, a vertical drag turning about x and a horizontal one about y. The
        // loop below takes off one full turn, so 370 becomes 10.
        m_viewRotation[0] += float(2 * dy);
        m_viewRotation[1] -= float(2 * dx);
        for (int i : {0, 1}) {
            if (m_viewRotation[i] > 360.0f)
                m_viewRotation[i] -= 360.0f;
            else if (m_viewRotation[i] < -360.0f)
                m_viewRotation[i] += 360.0f;
        }
        m_lastMouse = client;
    }
}

double ViewTransform::wheelZoomFactor(int delta)
{
    // Division drops part notches, so a delta of 60 gives 0. The factor is linear in the notches:
    // 120 gives 1.3, 240 gives 2.6 and -240 gives 1 / 2.6, about 0.385.
    const int notches = delta / 120;
    if (notches > 0)
        return 1.3 * notches;
    if (notches < 0)
        return -1.0 / (1.3 * notches);
    return 0.0;
}

void ViewTransform::mouseWheel(int delta, const POINT& client)
{
    if (imageMode()) {
        const double factor = wheelZoomFactor(delta);
        if (factor != 0.0)
            zoomAbout(factor, pointConverted(client));
    } else {
        sceneZoom(delta / 120 > 0);
    }
}

void imageSkipAttempt(int attempt, double origin, double zoom, int& skip, int& drawn)
{
    if (origin >= 0.0 || zoom <= 0.0)
        return;
    if (attempt == 0) {
        // The hidden offset is rounded to whole pixels, then divided by the zoom: origin -10 at
        // zoom 4 gives 10 / 4, so skip is 2. Each later attempt skips one more and draws one
        // fewer.
        skip = int(std::trunc(std::trunc(0.5 - origin) / zoom));
        drawn -= skip;
    } else {
        skip += 1;
        drawn -= 1;
    }
}

} // namespace kivora::graphics
