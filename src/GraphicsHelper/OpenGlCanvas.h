// The window of an image view: a GL canvas that hands its mouse, menu and
// size events to its view and tells the view when it is destroyed. Only the
// view's sources use it.
#pragma once

#include "GraphicsHelper/OpenGlCtrl.h"

#include <wx/dcclient.h>
#include <wx/glcanvas.h>

#include <algorithm>

namespace kivora::graphics {

// Adapter between wx events and the view's handlers, which take MK_ flags and POINTs. View and
// canvas point at each other without either counting references, so whichever goes first has to
// clear the other's pointer: the destructor calls canvasDestroyed, and the view calls detach
// before it destroys the window. Handlers therefore test m_owner before they use it.
class OpenGlCanvas : public wxGLCanvas {
public:
    OpenGlCanvas(OpenGlCtrl* owner, wxWindow* parent, const wxGLAttributes& attributes, wxWindowID id,
                 const wxPoint& position, const wxSize& size)
        : wxGLCanvas(parent, attributes, id, position, size, wxFULL_REPAINT_ON_RESIZE, "OpenGL"),
          m_owner(owner)
    {
        Bind(wxEVT_PAINT, &OpenGlCanvas::onPaint, this);
        // An empty handler that doesn't skip the event keeps wx from filling the background, which
        // would wipe the last frame, as painting doesn't redraw it.
        Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
        Bind(wxEVT_SIZE, &OpenGlCanvas::onSize, this);
        Bind(wxEVT_LEFT_DOWN, &OpenGlCanvas::onLeftDown, this);
        Bind(wxEVT_RIGHT_DOWN, &OpenGlCanvas::onRightDown, this);
        Bind(wxEVT_MOTION, &OpenGlCanvas::onMotion, this);
        Bind(wxEVT_MOUSEWHEEL, &OpenGlCanvas::onWheel, this);
        Bind(wxEVT_LEFT_DCLICK, &OpenGlCanvas::onLeftDoubleClick, this);
        Bind(wxEVT_RIGHT_DCLICK, &OpenGlCanvas::onRightDoubleClick, this);
        Bind(wxEVT_CONTEXT_MENU, &OpenGlCanvas::onContextMenu, this);
        // One handler serves the whole span of menu ids from select to rotate, so the mouse mode
        // commands must map to ids within that span.
        Bind(wxEVT_MENU, &OpenGlCanvas::onMenu, this, OpenGlCtrl::MenuIdOfCommand(OpenGlCtrl::ID_MOUSE_SELECT),
             OpenGlCtrl::MenuIdOfCommand(OpenGlCtrl::ID_MOUSE_ROTATE));
    }
    // Reached with an owner when the parent window is destroyed before the view; the view must
    // then drop its pointer.
    ~OpenGlCanvas() override
    {
        if (m_owner)
            m_owner->canvasDestroyed();
    }
    // Must precede the view's own call to Destroy, or the destructor would call back into a view
    // that is being taken apart.
    void detach() { m_owner = nullptr; }

private:
    // The MK_ bits of an event; pressed names the button the event presses.
    static unsigned flagsOf(const wxMouseEvent& event, unsigned pressed = 0)
    {
        // The pressed button is put in up front, so its bit is set whatever button state the event
        // reports; if both agree, the OR changes nothing.
        unsigned flags = pressed;
        if (event.LeftIsDown())
            flags |= MK_LBUTTON;
        if (event.RightIsDown())
            flags |= MK_RBUTTON;
        if (event.MiddleIsDown())
            flags |= MK_MBUTTON;
        if (event.ShiftDown())
            flags |= MK_SHIFT;
        if (event.ControlDown())
            flags |= MK_CONTROL;
        return flags;
    }
    // Client coordinates of the canvas, in contrast to the wheel and context menu handlers, which
    // pass screen coordinates.
    static POINT pointOf(const wxMouseEvent& event) { return {event.GetX(), event.GetY()}; }

    // Paint events are validated and nothing is drawn: frames come from
    // DrawToScreen only.
    void onPaint(wxPaintEvent&) { wxPaintDC dc(this); }
    void onSize(wxSizeEvent& event)
    {
        if (m_owner)
            m_owner->OnSizing(event.GetSize().GetWidth(), event.GetSize().GetHeight());
        // Skipped so that wx still does its own size handling.
        event.Skip();
    }
    void onLeftDown(wxMouseEvent& event)
    {
        // Skipping lets the default handling run as well, which gives the window the keyboard
        // focus on a click.
        event.Skip();
        if (m_owner)
            m_owner->OnLButtonDown(flagsOf(event, MK_LBUTTON), pointOf(event));
    }
    void onRightDown(wxMouseEvent& event)
    {
        event.Skip();
        if (m_owner)
            m_owner->OnRButtonDown(flagsOf(event, MK_RBUTTON), pointOf(event));
    }
    void onMotion(wxMouseEvent& event)
    {
        event.Skip();
        // No button is named here: a move presses none, so the flags show just what is held down
        // during a drag.
        if (m_owner)
            m_owner->OnMouseMove(flagsOf(event), pointOf(event));
    }
    void onWheel(wxMouseEvent& event)
    {
        // Horizontal scrolling and events without a view are passed on. A vertical turn is
        // consumed, so a scrolling parent doesn't move as well.
        if (!m_owner || event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL) {
            event.Skip();
            return;
        }
        const wxPoint screen = ClientToScreen(event.GetPosition());
        // Limited before it is narrowed to short: 40000 becomes 32767, where a plain cast would
        // wrap to -25536 and reverse the direction.
        const int rotation = std::clamp(event.GetWheelRotation(), -32768, 32767);
        m_owner->OnMouseWheel(flagsOf(event), short(rotation), {screen.x, screen.y});
    }
    void onLeftDoubleClick(wxMouseEvent& event)
    {
        event.Skip();
        if (m_owner)
            m_owner->OnLButtonDblClk(flagsOf(event, MK_LBUTTON), pointOf(event));
    }
    void onRightDoubleClick(wxMouseEvent& event)
    {
        event.Skip();
        if (m_owner)
            m_owner->OnRButtonDblClk(flagsOf(event, MK_RBUTTON), pointOf(event));
    }
    void onContextMenu(wxContextMenuEvent& event)
    {
        if (!m_owner)
            return;
        wxPoint screen = event.GetPosition();
        // A menu opened from the keyboard carries no position; the canvas's top left corner is
        // used instead.
        if (screen == wxDefaultPosition)
            screen = ClientToScreen(wxPoint(0, 0));
        m_owner->OnContextMenu({screen.x, screen.y});
    }
    void onMenu(wxCommandEvent& event)
    {
        // Turns the wx menu id back into the view's command number, the reverse of the mapping
        // used for the binding.
        if (m_owner)
            m_owner->OnUpdateMouseModeUI(OpenGlCtrl::CommandOfMenuId(event.GetId()));
    }

    // Not owned; null once the view has detached.
    OpenGlCtrl* m_owner;
};

} // namespace kivora::graphics
