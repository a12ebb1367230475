/*
 * Shows one button of a set as a child window. Mouse events go to the set in the control's own
 * coordinates; the set changes the button, and the button's redraw hook invalidates this window,
 * so painting always starts from the button's current state. The button must already be in the set
 * when the control is built, since the constructor uses it at once.
 */
#include "CaptionButton/CaptionButtonControl.h"

#include <algorithm>

#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

namespace kivora::shell {

namespace {

// The button's face (15 x 15, scaled to the button): an "i" on grey,
// inverted while pressed.
wxBitmap captionFace(bool pressed, int width, int height)
{
    wxBitmap bitmap(15, 15);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(pressed ? wxColour(128, 128, 128) : wxColour(192, 192, 192)));
    dc.Clear();
    dc.SetPen(wxPen(pressed ? *wxWHITE : *wxBLACK, 2));
    dc.DrawLine(7, 6, 7, 12);
    dc.DrawPoint(7, 3);
    dc.DrawLine(7, 3, 7, 4);
    // The bitmap has to be released from the drawing context before it is converted.
    dc.SelectObject(wxNullBitmap);
    wxImage image = bitmap.ConvertToImage();
    // Scaling needs positive sizes, hence the lower limit of 1.
    return wxBitmap(image.Scale(std::max(1, width), std::max(1, height)));
}

// Undoes the 0x00BBGGRR packing: 0x00969B9B gives red 155, green 155, blue 150.
wxColour colourOf(uint32_t bgr) { return wxColour(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

}  // namespace

CaptionButtonControl::CaptionButtonControl(wxWindow* parent, CaptionButtonSet& set, int index)
    : wxControl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), m_set(set), m_index(index)
{
    // The rectangle of a caption button of a sizing frame, placed at the
    // top right of the client area.
    CaptionMetrics metrics;
    CaptionFrameStyle style;
    style.sizingBorder = style.minimizeBox = style.systemMenu = style.caption = true;
    CCaptionButton* b = logic();
    // Only the size matters here, so a window width of 0 will do: for index 1 the edges are -73
    // and -57, 5 and 19, giving 16 by 14.
    const CaptionRect r = b->CalcButtonRect(style, metrics, 0);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    // Moved to the origin so that the button's hit test agrees with the control's mouse
    // coordinates.
    b->setRect({0, 0, width, height});
    SetMinSize(wxSize(width, height));
    SetSize(wxSize(width, height));
    b->setRedraw([this] { Refresh(); });
    Bind(wxEVT_PAINT, &CaptionButtonControl::onPaint, this);
    Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
        m_set.mouseMove(e.GetX(), e.GetY(), false);
        e.Skip();
    });
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
        m_set.mouseLeave();
        e.Skip();
    });
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
        if (!clickAt(e.GetX(), e.GetY()))
            e.Skip();
    });
    // A quick second press arrives as a double click instead of a button-down, so without this
    // handler it would be lost.
    Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) {
        if (!clickAt(e.GetX(), e.GetY()))
            e.Skip();
    });
}

bool CaptionButtonControl::clickAt(int x, int y) { return m_set.click(x, y, false) != 0; }

void CaptionButtonControl::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    CCaptionButton* b = logic();
    const CaptionRect& r = b->rect();
    // The initial activation of -1 counts as active; only a recorded 0 dims the face.
    const bool active = m_set.activation() != 0;
    wxImage face = captionFace(b->isPressed(), r.right - r.left, r.bottom - r.top).ConvertToImage();
    // Inactive frames and disabled buttons are drawn dimmed.
    if (!active)
        face = face.ConvertToDisabled(255);
    if (!b->isEnabled())
        face = face.ConvertToDisabled(160);
    dc.DrawBitmap(wxBitmap(face), r.left, r.top);
    const CaptionBorder border = b->border(active);
    // The last pixel inside the rectangle: 15 and 13 for a button of 16 by 14.
    const int right = r.right - 1;
    const int bottom = r.bottom - 1;
    dc.SetPen(wxPen(colourOf(border.topLeft)));
    dc.DrawLine(r.left, r.top, right, r.top);
    dc.DrawLine(r.left, r.top, r.left, bottom);
    dc.SetPen(wxPen(colourOf(border.bottomRight)));
    // DrawLine leaves out its end point, so one more row is needed to fill the bottom right
    // corner.
    dc.DrawLine(right, r.top, right, bottom + 1);
    dc.DrawLine(r.left, bottom, right, bottom);
}

}  // namespace kivora::shell
