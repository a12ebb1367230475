// The OpenGL view in which the engineering, diagnostic, test and
// calibration programs show camera images with 2-D overlays (image mode)
// and 3-D scenes (scene mode). A program embeds the control, creates its
// window over a placeholder rectangle of a dialog, configures the image
// size, and each frame hands it a back image and fresh drawables and calls
// DrawToScreen. The control never draws in response to paint events: what
// shows is what the last DrawToScreen produced.
//
// The window is a wxGLCanvas child of the parent given to Create; the view
// arithmetic lives in ViewTransform and is loaded into the control's GL
// context for each frame.
#pragma once

#include "GraphicsHelper/Drawables2D.h"
#include "GraphicsHelper/Drawables3D.h"
#include "GraphicsHelper/GraphicsTypes.h"
#include "GraphicsHelper/ViewTransform.h"
#include "Internal/Common/KernelGuards.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

class wxGLCanvas;
class wxGLContext;
class wxImage;
class wxMenu;
class wxWindow;

namespace kivora::graphics {

class OpenGlCtrl;
class OpenGlCanvas;

// One registration of a mouse callback: the callable and a 16-byte
// identifier made from a sequential UUID when the record is made. Copies
// stand for the same registration; records compare by identifier.
struct MouseDownCallback {
    using Function = std::function<void(unsigned flags, POINT point, OpenGlCtrl* control)>;

    MouseDownCallback();
    explicit MouseDownCallback(Function function);

    bool operator==(const MouseDownCallback& other) const { return id == other.id; }

    Function callback;
    std::array<uint8_t, 16> id{};
};

// Makes a view's GL context current for a scope and holds the view's mutex
// (when given) for it; the destructor restores the context and drawable
// that were current before, so views drawn one after the other each use
// their own context. A window that is not on screen yet has no drawable:
// the guard then makes nothing current and IsCurrent() is false.
class AutoWglContext {
public:
    AutoWglContext(wxGLCanvas* window, wxGLContext* context, platform::Mutex* mutex, const char* callerName);
    virtual ~AutoWglContext();
    AutoWglContext(const AutoWglContext&) = delete;
    AutoWglContext& operator=(const AutoWglContext&) = delete;

    // Whether the view's context is current in this scope.
    bool IsCurrent() const { return m_current; }

protected:
    bool MakeCurrent(wxGLCanvas* window, wxGLContext* context);

private:
    std::string m_callerName;
    platform::Mutex* m_mutex = nullptr;
    bool m_holdsMutex = false;
    bool m_current = false;
    // What was current before: display, draw and read drawables, context.
    void* m_previousDisplay = nullptr;
    unsigned long m_previousDraw = 0;
    unsigned long m_previousRead = 0;
    void* m_previousContext = nullptr;
};

// Where the view's failure reports go (the debugger output of the original
// platform); by default standard error. Tests capture them.
using DebugReportSink = std::function<void(const std::string& line)>;
void setDebugReportSink(DebugReportSink sink);

class OpenGlCtrl : public GlCtrlEnums {
public:
    // Commands of the context menu, one per mouse mode.
    static constexpr int ID_MOUSE_SELECT = 32782;
    static constexpr int ID_MOUSE_ZOOM_IN = 32783;
    static constexpr int ID_MOUSE_ZOOM_OUT = 32784;
    static constexpr int ID_MOUSE_PAN = 32785;
    static constexpr int ID_MOUSE_ROTATE = 32786;
    // The toolkit takes menu ids below 0x7FFF only: the context menu's
    // items carry these ids, one per command in the same order.
    static constexpr int ID_MENU_MOUSE_SELECT = 0x7000;
    static constexpr int MenuIdOfCommand(int command) { return command - ID_MOUSE_SELECT + ID_MENU_MOUSE_SELECT; }
    static constexpr int CommandOfMenuId(int id) { return id - ID_MENU_MOUSE_SELECT + ID_MOUSE_SELECT; }

    // Image mode.
    OpenGlCtrl();
    // The given mode; the flag has no effect.
    OpenGlCtrl(PerspectiveEnum mode, bool flag);
    virtual ~OpenGlCtrl();
    OpenGlCtrl(const OpenGlCtrl&) = delete;
    OpenGlCtrl& operator=(const OpenGlCtrl&) = delete;

    // ---- window ----
    // Creates the window over rect (in the parent's client coordinates),
    // titled "OpenGL", raised above its siblings. False when it exists
    // already or no GL visual is available.
    bool Create(const RECT& rect, wxWindow* parent, int id = 0);
    bool IsWindow() const;
    // The window (null before Create and after it was destroyed).
    wxGLCanvas* GetWindow() const;
    wxGLContext* GetContext() const { return m_context.get(); }

    // ---- configuration and queries ----
    void ChangeImageParams(int width, int height, bool forceRebuild, ImageType type);
    void SetImageWidth(int width);
    void SetImageHeight(int height);
    int GetImageWidth() const { return m_rectWhole.width(); }
    int GetImageHeight() const { return m_rectWhole.height(); }
    RECT GetRectWhole() const { return m_rectWhole; }
    void SetRectWhole(const RECT& rect);
    int GetCanvasWidth() const;
    int GetCanvasHeight() const;
    ImageType GetBackImageType() const { return m_backImageType; }
    int GetImageBufferSize() const { return m_imageBufferSize; }
    CanvasDisplayMode GetDisplayMode() const { return m_displayMode; }
    void SetDisplayMode(CanvasDisplayMode mode) { m_displayMode = mode; }
    bool GetRedrawEnabled() const { return m_redrawEnabled; }
    void SetRedrawEnabled(bool enabled) { m_redrawEnabled = enabled; }
    double GetCanvasScaleX() const { return m_view.canvasScaleX(); }
    double GetCanvasScaleY() const { return m_view.canvasScaleY(); }
    double GetCanvasScaleZ() const { return m_view.canvasScaleZ(); }
    void SetCanvasScaleX(double s) { m_view.setCanvasScaleX(s); }
    void SetCanvasScaleY(double s) { m_view.setCanvasScaleY(s); }
    void SetCanvasScaleZ(double s) { m_view.setCanvasScaleZ(s); }
    bool GetLighting() const { return m_lighting; }
    PerspectiveEnum GetPerspectiveMode() const { return m_view.perspectiveMode(); }
    // The view copies (modelview element 0 is the zoom, 12 and 13 the pan).
    const ViewTransform& GetView() const { return m_view; }

    // ---- drawables ----
    // The view owns what Draw gets until ClearDrawableObjects deletes it.
    void Draw(DrawableObject2D* drawable);
    // Keeps a copy, drawn in window pixels whatever the zoom and pan.
    void DrawFixed(DrawableObject2D* drawable);
    void Draw(DrawableObject3D* drawable);
    void ClearDrawableObjects2D();
    void ClearDrawableObjects3D();
    void ClearDrawableObjects();
    void Clear();
    const std::vector<DrawableObject2D*>& GetDrawableObjects2D() const { return m_objects2D; }
    const std::vector<DrawableObject2D*>& GetFixedDrawableObjects2D() const { return m_fixed2D; }
    const std::vector<DrawableObject3D*>& GetDrawableObjects3D() const { return m_objects3D; }

    // ---- rendering ----
    // One frame into the back buffer, then presented.
    void DrawToScreen();
    // The same frame, also read back (top row first) into image before it
    // is presented. False when nothing could be drawn.
    bool DrawToImage(wxImage& image);

    // ---- view transform (image mode; scene mode ignores them) ----
    double GetZoomAbsolute() const { return m_view.zoomAbsolute(); }
    void SetZoom(double factor);
    void SetZoomAbsolute(double zoom);
    void Zoom1X();
    void Pan(const PointD& delta);
    void ResetPan();
    void CenterImage();
    void FitImage();
    void UpdateProjectionMatrices();
    void SetupPerspective(int width, int height);

    // ---- navigation and mouse ----
    MouseMode GetMouseMode() const { return m_view.mouseMode(); }
    void SetMouseMode(MouseMode mode);
    // Zoom about an image point (image mode).
    void SetZoom(double factor, const PointD& point);
    void Translate3D(const std::tuple<double, double, double>& delta);
    void Rotate3D(const std::tuple<double, double, double>& delta);
    const std::array<float, 3>& GetViewOffset() const { return m_view.viewOffset(); }
    const std::array<float, 3>& GetViewRotation() const { return m_view.viewRotation(); }
    // The model point under a client pixel: image coordinates times the
    // canvas scale, image pixel i covering [i, i + 1).
    PointD GetPointConverted(const POINT& point);
    // With pixel non-zero on entry, also the back-image value there (255
    // outside the image).
    PointD GetPointConverted(const POINT& point, unsigned char& pixel);
    // The client pixel that shows an image point (image pixels, as 2-D
    // drawables are placed).
    POINT GetScreenPoint(const PointD& point) const;
    bool UnProject(double x, double y, double z, double& ox, double& oy, double& oz) const;

    virtual void AddMouseDownCallback(MouseDownCallback callback);
    virtual void RemoveMouseDownCallback(MouseDownCallback callback);
    virtual void ClearAllMouseDownCallback();
    virtual void AddMouseDoubleclickCallback(MouseDownCallback callback);
    virtual void RemoveMouseDoubleclickCallback(MouseDownCallback callback);
    virtual void ClearAllMouseDoubleclickCallback();

    // Mouse handlers (flags: MK_ bits; points in client coordinates). The
    // window's events come here; programs may call them too.
    void OnLButtonDown(unsigned flags, const POINT& point);
    void OnRButtonDown(unsigned flags, const POINT& point);
    void OnMouseMove(unsigned flags, const POINT& point);
    void OnLButtonDblClk(unsigned flags, const POINT& point);
    void OnRButtonDblClk(unsigned flags, const POINT& point);
    // point in screen coordinates, as programs forward their own wheel
    // events; returns true.
    bool OnMouseWheel(unsigned flags, short delta, const POINT& screenPoint);
    // The command of a context-menu item: sets its mouse mode (the rotate
    // command selects MouseSelect in image mode).
    void OnUpdateMouseModeUI(int command);
    // The context menu: the five modes, the current one checked.
    std::unique_ptr<wxMenu> CreateContextMenu() const;
    void OnContextMenu(const POINT& screenPoint);

    // ---- back image ----
    // A width x height frame whose rows lie rowLength pixels apart (width
    // or less: packed rows).
    void SetBackImage(unsigned char* pixels, int width, int height, int rowLength, bool mirror = false);
    void SetBackImage(unsigned short* pixels, int width, int height, int rowLength);
    void SetBackImage(RGBpixel* pixels, int width, int height, int rowLength);
    void SetBackImage(uint32_t* pixels, int width, int height, int rowLength);
    void SetUserBackImagePtr(unsigned char* buffer, int width, int height);
    void SetUserBackImagePtr(unsigned short* buffer, int width, int height);
    void SetUserBackImagePtr(RGBpixel* buffer, int width, int height);
    void SetUserBackImagePtr(uint32_t* buffer, int width, int height);
    void ClearBackImage();
    unsigned char* GetBackImagePtr() const { return m_grey8; }
    unsigned short* GetBackImagePtr16() const { return m_grey16; }
    RGBpixel* GetBackImagePtrRgb() const { return m_rgb; }
    uint32_t* GetBackImagePtr32() const { return m_rgba; }
    bool IsUserBackImage() const { return m_userBuffer; }
    bool GetDrawbackImage() const { return m_drawBackImage; }
    void SetDrawbackImage(bool draw);

    // Font and circle display lists of the context (0 before the first frame).
    unsigned GetFontListBase() const { return m_fontListBase; }
    unsigned GetCircleList() const { return m_circleList; }
    int GetSkipPixels() const { return m_skipPixels; }
    int GetSkipRows() const { return m_skipRows; }

protected:
    friend class OpenGlCanvas;

    void Init();
    void InitOpenGLStuff();
    void BuildFont();
    void BuildCircle();
    void DrawToScreen2D();
    void DrawToScreen3D();
    void OnSizing(int width, int height);

private:
    bool drawFrame(wxImage* readBack);
    // Sets the GL state up the first time the context is current.
    void prepareContext();
    void freeOwnBuffers();
    void forgetUserBuffers();
    void attachUserBuffer(int width, int height);
    size_t drawableCapacity() const;
    void dispatch(std::vector<MouseDownCallback>& list, platform::CriticalSection& section, unsigned flags,
                  const POINT& point);
    void canvasDestroyed();

    bool m_redrawEnabled = true;
    bool m_lighting = false;
    CanvasDisplayMode m_displayMode = 1;
    OpenGlCanvas* m_canvas = nullptr;
    std::unique_ptr<wxGLContext> m_context;
    bool m_contextPrepared = false;
    MutexHandle m_mutex;
    RECT m_rectWhole;
    bool m_userBuffer = false;
    unsigned char* m_grey8 = nullptr;
    unsigned short* m_grey16 = nullptr;
    RGBpixel* m_rgb = nullptr;
    uint32_t* m_rgba = nullptr;
    size_t m_userPixels = 0;
    ImageType m_backImageType = Grey8;
    int m_imageBufferSize = 0;
    bool m_drawBackImage = true;
    std::vector<DrawableObject2D*> m_objects2D;
    std::vector<DrawableObject2D*> m_fixed2D;
    std::vector<DrawableObject3D*> m_objects3D;
    ViewTransform m_view;
    bool m_initialised = false;
    unsigned m_fontListBase = 0;
    unsigned m_circleList = 0;
    int m_skipPixels = 0;
    int m_skipRows = 0;
    std::vector<MouseDownCallback> m_mouseDownCallbacks;
    platform::CriticalSection m_mouseDownSection;
    std::vector<MouseDownCallback> m_doubleClickCallbacks;
    platform::CriticalSection m_doubleClickSection;
};

} // namespace kivora::graphics
