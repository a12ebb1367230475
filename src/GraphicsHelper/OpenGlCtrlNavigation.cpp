// The interactive side of the view: mouse modes and their context menu,
// clicks, drags and the wheel, the mouse callback lists and the point
// conversions.
#include "GraphicsHelper/GlResources.h"
#include "GraphicsHelper/OpenGlCanvas.h"
#include "GraphicsHelper/OpenGlCtrl.h"

#include <wx/cursor.h>
#include <wx/glcanvas.h>
#include <wx/menu.h>

#include <algorithm>

namespace kivora::graphics {

namespace {

// Turns mouse, wheel and menu input into changes of the view and calls to registered callbacks.
// Button presses update m_view first and then run the mouse-down list; double clicks only run
// their own list. Moves and the wheel go to m_view alone. A menu choice comes back as a command,
// is looked up in the mode table and ends in SetMouseMode, which also sets the cursor. The view's
// mutex guards the image-mode zoom, drags and pixel reads, while each callback list has a critical
// section of its own.
struct ModeEntry {
    int command;
    OpenGlCtrl::MouseMode mode;
    const char* text;
};
// Serves both directions: the menu is built from it in this order, and a command is mapped back to
// its mode through it.
constexpr ModeEntry kModes[] = {
    {OpenGlCtrl::ID_MOUSE_SELECT, OpenGlCtrl::MouseSelect, "&Select"},
    {OpenGlCtrl::ID_MOUSE_ZOOM_IN, OpenGlCtrl::MouseZoomIn, "Zoom &In"},
    {OpenGlCtrl::ID_MOUSE_ZOOM_OUT, OpenGlCtrl::MouseZoomOut, "Zoom &Out"},
    {OpenGlCtrl::ID_MOUSE_PAN, OpenGlCtrl::MousePan, "&Pan"},
    {OpenGlCtrl::ID_MOUSE_ROTATE, OpenGlCtrl::MouseRotate, "&Rotate"},
};

} // namespace

void OpenGlCtrl::SetMouseMode(MouseMode mode)
{
    m_view.setMouseMode(mode);
    // Before the window exists only the mode is stored.
    if (m_canvas)
        m_canvas->SetCursor(mouseModeCursor(int(mode)));
}

void OpenGlCtrl::OnUpdateMouseModeUI(int command)
{
    // A command that is not in the table leaves the mode as it is.
    for (const ModeEntry& entry : kModes) {
        if (entry.command != command)
            continue;
        MouseMode mode = entry.mode;
        if (mode == MouseRotate && m_view.imageMode())
            mode = MouseSelect;
        SetMouseMode(mode);
        return;
    }
}

std::unique_ptr<wxMenu> OpenGlCtrl::CreateContextMenu() const
{
    auto menu = std::make_unique<wxMenu>();
    for (const ModeEntry& entry : kModes) {
        // Consecutive radio items form one group, so checking the current mode's item below
        // unchecks the others. The id is shifted into the toolkit's range: command 32786 becomes
        // 0x7004.
        wxMenuItem* item = menu->AppendRadioItem(MenuIdOfCommand(entry.command), entry.text);
        if (entry.mode == m_view.mouseMode())
            item->Check(true);
    }
    return menu;
}

void OpenGlCtrl::OnContextMenu(const POINT& screenPoint)
{
    if (!m_canvas)
        return;
    // The menu is owned here and must outlive PopupMenu, which returns once the menu is dismissed.
    std::unique_ptr<wxMenu> menu = CreateContextMenu();
    // The chosen item comes back as a menu event to the window, which sets
    // the mode (OnUpdateMouseModeUI).
    m_canvas->PopupMenu(menu.get(), m_canvas->ScreenToClient(wxPoint(screenPoint.x, screenPoint.y)));
}

void OpenGlCtrl::SetZoom(double factor, const PointD& point)
{
    RaiiMutex lock(m_mutex);
    m_view.zoomAbout(factor, point);
}

void OpenGlCtrl::Translate3D(const std::tuple<double, double, double>& delta)
{
    m_view.translate3D(std::get<0>(delta), std::get<1>(delta), std::get<2>(delta));
}

void OpenGlCtrl::Rotate3D(const std::tuple<double, double, double>& delta)
{
    m_view.rotate3D(std::get<0>(delta), std::get<1>(delta), std::get<2>(delta));
}

PointD OpenGlCtrl::GetPointConverted(const POINT& point)
{
    return m_view.pointConverted(point);
}

// pixel is both input and output: zero on entry asks for the coordinates only and skips the buffer
// read and its lock.
PointD OpenGlCtrl::GetPointConverted(const POINT& point, unsigned char& pixel)
{
    const PointD p = m_view.pointConverted(point);
    if (pixel == 0)
        return p;
    RaiiMutex lock(m_mutex);
    // A canvas scale of zero counts as 1, which keeps the divisions below finite.
    const double sx = m_view.canvasScaleX() == 0.0 ? 1.0 : m_view.canvasScaleX();
    const double sy = m_view.canvasScaleY() == 0.0 ? 1.0 : m_view.canvasScaleY();
    // The centre of the client pixel lies a quarter window pixel inside the
    // image pixel drawn there (see the image pass); moving by that quarter
    // before truncating keeps rounding noise of the matrices from picking
    // the neighbour.
    const auto& mv = m_view.modelviewCopy();
    // The quarter pixel is divided by the zoom to get model units. At zoom 2 it is 0.125, so with
    // scale 1 a computed 9.9999999 becomes about 10.125 and truncates to column 10 instead of 9.
    const double nudgeX = mv[0] != 0.0 ? 0.25 / mv[0] : 0.0;
    const double nudgeY = mv[5] != 0.0 ? 0.25 / mv[5] : 0.0;
    const double ix = (p.first + nudgeX) / sx, iy = (p.second + nudgeY) / sy;
    const int W = GetImageWidth(), H = GetImageHeight();
    // Written as a negated "inside" test so that a NaN coordinate, for which every comparison is
    // false, also counts as outside.
    if (!(ix >= 0.0 && ix < W && iy >= 0.0 && iy < H)) {
        pixel = 255;
        return p;
    }
    // Row-major index: column 3 of row 2 in an image 640 wide is 2 * 640 + 3 = 1283.
    const size_t i = size_t(iy) * size_t(W) + size_t(ix);
    // The rectangle may describe more pixels than the buffer holds; beyond its end pixel keeps the
    // value it came in with.
    if (i >= drawableCapacity())
        return p;
    // The first buffer present supplies the value, reduced to one byte: the low byte of a 16-bit
    // pixel (0x1234 gives 0x34), the truncated mean of an RGB one (10, 20, 40 gives 23), or the
    // first byte in memory of a 32-bit one.
    if (m_grey8)
        pixel = m_grey8[i];
    else if (m_grey16)
        pixel = uint8_t(m_grey16[i] & 0xFF);
    else if (m_rgb)
        pixel = uint8_t((float(m_rgb[i].r) + float(m_rgb[i].g) + float(m_rgb[i].b)) / 3.0f);
    else if (m_rgba)
        pixel = reinterpret_cast<const uint8_t*>(&m_rgba[i])[0];
    return p;
}

POINT OpenGlCtrl::GetScreenPoint(const PointD& point) const
{
    return m_view.screenPoint(point);
}

bool OpenGlCtrl::UnProject(double x, double y, double z, double& ox, double& oy, double& oz) const
{
    return m_view.unProject(x, y, z, ox, oy, oz);
}

void OpenGlCtrl::dispatch(std::vector<MouseDownCallback>& list, platform::CriticalSection& section,
                          unsigned flags, const POINT& point)
{
    // The section is held while the callbacks run; they run over a copy,
    // so a callback that changes the list does not disturb the dispatch.
    RaiiCriticalSection guard(&section);
    const std::vector<MouseDownCallback> snapshot = list;
    for (const MouseDownCallback& entry : snapshot) {
        // An empty std::function would throw when called. An entry removed by an earlier callback
        // still runs in this round, because the copy was taken before.
        if (entry.callback)
            entry.callback(flags, point, this);
    }
}

void OpenGlCtrl::OnLButtonDown(unsigned flags, const POINT& point)
{
    {
        // The inner scope releases the mutex before the callbacks run, so they do not hold up
        // drawing and see the view already updated by the click.
        RaiiMutex lock(m_mutex);
        m_view.leftButtonDown(flags, point);
    }
    dispatch(m_mouseDownCallbacks, m_mouseDownSection, flags, point);
}

void OpenGlCtrl::OnRButtonDown(unsigned flags, const POINT& point)
{
    m_view.rightButtonDown(point);
    // Right clicks go to the same list as left ones; callbacks have only flags to tell them apart.
    dispatch(m_mouseDownCallbacks, m_mouseDownSection, flags, point);
}

void OpenGlCtrl::OnMouseMove(unsigned flags, const POINT& point)
{
    RaiiMutex lock(m_mutex);
    m_view.mouseMove(flags, point);
}

void OpenGlCtrl::OnLButtonDblClk(unsigned flags, const POINT& point)
{
    dispatch(m_doubleClickCallbacks, m_doubleClickSection, flags, point);
}

void OpenGlCtrl::OnRButtonDblClk(unsigned flags, const POINT& point)
{
    dispatch(m_doubleClickCallbacks, m_doubleClickSection, flags, point);
}

bool OpenGlCtrl::OnMouseWheel(unsigned, short delta, const POINT& screenPoint)
{
    // Without a window there is nothing to convert against, and the screen point is used
    // unchanged.
    POINT client = screenPoint;
    if (m_canvas) {
        const wxPoint p = m_canvas->ScreenToClient(wxPoint(screenPoint.x, screenPoint.y));
        client = {p.x, p.y};
    }
    RaiiMutex lock(m_mutex);
    m_view.mouseWheel(delta, client);
    return true;
}

// ---- callback lists ----

namespace {

void addTo(std::vector<MouseDownCallback>& list, platform::CriticalSection& section,
           const MouseDownCallback& callback)
{
    RaiiCriticalSection guard(&section);
    // Records compare by identifier, so adding a copy of a listed one changes nothing, while two
    // records made separately from the same function are both kept and both called.
    if (std::find(list.begin(), list.end(), callback) == list.end())
        list.push_back(callback);
}

void removeFrom(std::vector<MouseDownCallback>& list, platform::CriticalSection& section,
                const MouseDownCallback& callback)
{
    RaiiCriticalSection guard(&section);
    // Removal needs the record that was added or a copy of it; a new record around the same
    // function has another identifier and matches nothing.
    list.erase(std::remove(list.begin(), list.end(), callback), list.end());
}

void clearList(std::vector<MouseDownCallback>& list, platform::CriticalSection& section)
{
    RaiiCriticalSection guard(&section);
    list.clear();
}

} // namespace

void OpenGlCtrl::AddMouseDownCallback(MouseDownCallback callback)
{
    addTo(m_mouseDownCallbacks, m_mouseDownSection, callback);
}

void OpenGlCtrl::RemoveMouseDownCallback(MouseDownCallback callback)
{
    removeFrom(m_mouseDownCallbacks, m_mouseDownSection, callback);
}

void OpenGlCtrl::ClearAllMouseDownCallback()
{
    clearList(m_mouseDownCallbacks, m_mouseDownSection);
}

void OpenGlCtrl::AddMouseDoubleclickCallback(MouseDownCallback callback)
{
    // This list is independent of the mouse-down one: a record added to both has to be removed
    // from each.
    addTo(m_doubleClickCallbacks, m_doubleClickSection, callback);
}

void OpenGlCtrl::RemoveMouseDoubleclickCallback(MouseDownCallback callback)
{
    removeFrom(m_doubleClickCallbacks, m_doubleClickSection, callback);
}

void OpenGlCtrl::ClearAllMouseDoubleclickCallback()
{
    clearList(m_doubleClickCallbacks, m_doubleClickSection);
}

} // namespace kivora::graphics
