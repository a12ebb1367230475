// The view of an image control without its window: projection mode,
// viewport, the modelview and projection matrices, the copies read back
// after every change, zoom, pan, centring and fitting of the image, the
// 3-D view offset and rotation, the mouse modes and what the mouse and the
// wheel do to the view, and the conversions between window points and image
// or scene coordinates. The control loads these matrices into its GL
// context for each frame; everything here is plain arithmetic.
#pragma once

#include "GraphicsHelper/GlMatrix.h"
#include "GraphicsHelper/GraphicsTypes.h"

#include <array>

namespace kivora::graphics {

// The enumerations of the image control (their values are what callers pass).
struct GlCtrlEnums {
    enum PerspectiveEnum { Perspective3D = 0, Orthographic2D = 1 };
    enum ImageType { Grey8 = 0, Grey16 = 1, Rgb24 = 2, Rgba32 = 3 };
    enum MouseMode { MouseSelect = 0, MouseZoomIn = 1, MouseZoomOut = 2, MousePan = 3, MouseRotate = 4 };
    using CanvasDisplayMode = int;
};

class ViewTransform : public GlCtrlEnums {
public:
    // Scene-mode zoom steps (single precision, as the view offset is kept).
    static constexpr float kSceneZoomIn = 1.01f;
    static constexpr float kSceneZoomOut = 0.990099f;
    // The depth range of a scene view, in metres. The near plane is 1 mm: a
    // near plane of a fraction of a micrometre would leave the depth buffer
    // one or two steps for the whole scene, and later objects would cover
    // nearer ones.
    static constexpr double kNearPlane = 1e-3;
    static constexpr double kFarPlane = 10.0;
    // The eye distance a scene view sets up.
    static constexpr float kEyeDistance = 1.5000001f;

    explicit ViewTransform(PerspectiveEnum mode = Orthographic2D);

    PerspectiveEnum perspectiveMode() const { return m_mode; }
    bool imageMode() const { return m_mode == Orthographic2D; }

    // The window's outer size, and the image size W x H.
    void setWindowSize(int width, int height);
    int windowWidth() const { return m_windowWidth; }
    int windowHeight() const { return m_windowHeight; }
    void setImageSize(int width, int height);
    int imageWidth() const { return m_imageWidth; }
    int imageHeight() const { return m_imageHeight; }

    double canvasScaleX() const { return m_scale[0]; }
    double canvasScaleY() const { return m_scale[1]; }
    double canvasScaleZ() const { return m_scale[2]; }
    void setCanvasScaleX(double s) { m_scale[0] = s; }
    void setCanvasScaleY(double s) { m_scale[1] = s; }
    void setCanvasScaleZ(double s) { m_scale[2] = s; }

    // The matrices and viewport the next frame loads into the GL.
    const GlMatrix& modelview() const { return m_modelview; }
    const GlMatrix& projection() const { return m_projection; }
    const std::array<int, 4>& viewport() const { return m_viewport; }

    // The copies: zero until the first read-back; element 0 of the
    // modelview copy is the zoom, 5 the vertical zoom, 12 and 13 the pan.
    const std::array<double, 16>& modelviewCopy() const { return m_modelviewCopy; }
    const std::array<double, 16>& projectionCopy() const { return m_projectionCopy; }
    const std::array<int, 4>& viewportCopy() const { return m_viewportCopy; }
    void clearCopies();
    // Copies the current matrices and viewport (UpdateProjectionMatrices).
    void updateProjectionMatrices();

    // The viewport and projection of a window of the current size, as made
    // when the GL context is set up (modelview untouched).
    void initialProjection();
    // Viewport, projection and modelview rebuilt for the current window size:
    // image mode resets zoom and pan and centres the image; scene mode sets
    // the base view.
    void rebuild();
    // Scene mode: perspective of this aspect; the copies follow.
    void setupPerspective(int width, int height);
    // Scene mode: viewport and perspective for a new window size.
    void resizeScene(int width, int height);
    float eyeDistance() const { return m_eyeDistance; }

    // Image mode only (scene mode ignores them).
    double zoomAbsolute() const { return m_modelviewCopy[0]; }
    void setZoom(double factor);
    void setZoomAbsolute(double zoom);
    void zoom1X();
    void pan(const PointD& delta);
    void resetPan();
    void centerImage();
    void fitImage();
    // Zooms by factor keeping the model point under the same window pixel.
    void zoomAbout(double factor, const PointD& point);

    // The model point under a client pixel: image coordinates times the
    // canvas scale (image pixel i covers [i, i + 1)).
    PointD pointConverted(const POINT& client) const;
    // The client pixel that shows an image point (image pixels, as 2-D
    // drawables are placed: the model point divided by the canvas scale).
    POINT screenPoint(const PointD& image) const;
    // A GL window point through the copies into model (or scene) space.
    bool unProject(double x, double y, double z, double& ox, double& oy, double& oz) const;

    // Scene mode: view offset (initially 0, 0, 1.5) and rotation in degrees.
    const std::array<float, 3>& viewOffset() const { return m_viewOffset; }
    const std::array<float, 3>& viewRotation() const { return m_viewRotation; }
    void translate3D(double x, double y, double z);
    void rotate3D(double x, double y, double z);
    // The modelview of the scene pass: base view, eye distance, view offset
    // and rotation. The scene pass stores it as the copies.
    GlMatrix sceneModelview() const;
    void setSceneCopies();

    // Mouse handling; flags are the MK_ bits of the event.
    MouseMode mouseMode() const { return m_mouseMode; }
    void setMouseMode(MouseMode mode) { m_mouseMode = mode; }
    const POINT& lastMousePoint() const { return m_lastMouse; }
    void leftButtonDown(unsigned flags, const POINT& client);
    void rightButtonDown(const POINT& client) { m_lastMouse = client; }
    void mouseMove(unsigned flags, const POINT& client);
    // The wheel at a client point; delta in 120ths of a notch.
    void mouseWheel(int delta, const POINT& client);

    // Wheel zoom factor for whole notches n (0 for none).
    static double wheelZoomFactor(int delta);

private:
    void sceneZoom(bool in);

    PerspectiveEnum m_mode;
    int m_windowWidth = 0;
    int m_windowHeight = 0;
    int m_imageWidth = 0;
    int m_imageHeight = 0;
    std::array<double, 3> m_scale{1.0, 1.0, 1.0};
    GlMatrix m_modelview;
    GlMatrix m_projection;
    std::array<int, 4> m_viewport{0, 0, 0, 0};
    std::array<double, 16> m_modelviewCopy{};
    std::array<double, 16> m_projectionCopy{};
    std::array<int, 4> m_viewportCopy{};
    float m_eyeDistance = 0.0f;
    std::array<float, 3> m_viewOffset{0.0f, 0.0f, 1.5f};
    std::array<float, 3> m_viewRotation{0.0f, 0.0f, 0.0f};
    MouseMode m_mouseMode = MouseSelect;
    POINT m_lastMouse;
};

// Skip columns (or rows) of the image pass when the image origin lies left
// of (or above) the window. attempt 0 is the first try; origin is the pan
// offset m12 (m13) and zoom the zoom m0 (m5). Updates skip and drawn.
void imageSkipAttempt(int attempt, double origin, double zoom, int& skip, int& drawn);

} // namespace kivora::graphics
