/*
 * Draws a button-like control holding an icon and one line of text, and turns a press and release
 * inside it into a wxEVT_BUTTON. The setters store their value and end in finish, which fits the
 * width to the content if automatic resizing is on and then repaints on request. Measuring
 * (wantedWidth, textWidth) and drawing (DrawItem, DrawTextA) use the same font, margins and
 * spacing, so a change to the layout has to be made in both. Create must have run before the
 * window is measured or painted, because it sets the text colour and font and binds the events.
 */
#include "GraphicsHelper/XIcon.h"

#include <wx/bitmap.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/fontutil.h>
#include <wx/image.h>
#include <wx/settings.h>

#include <algorithm>

namespace kivora::graphics::xicon {

// With margin 2, text 40, icon 16 and spacing 5 this is 2 + (40 + 2 + 5) + (16 + 2) + 2 = 69. The
// spacing is added only when there are both text and icon to separate.
int wantedWidth(int marginX, int textWidth, bool hasText, bool hasIcon, int iconSize, int iconSpacing)
{
    int width = marginX;
    if (hasText)
        width += textWidth + 2 + (hasIcon ? iconSpacing : 0);
    if (hasIcon)
        width += iconSize + 2;
    return width + marginX;
}

// For a wanted width of 69, widths 69 to 74 are kept, while 68 and 75 lead to a resize.
bool needsResize(int currentWidth, int wanted)
{
    return currentWidth < wanted || currentWidth > wanted + 5;
}

wxIcon libraryIcon(unsigned resourceId, unsigned size)
{
    // Only the low 16 bits of the id are compared. Other ids, and sizes outside 1 to 1024, give
    // the null icon, which callers detect with IsOk.
    if ((resourceId & 0xFFFF) != 101 || size == 0 || size > 1024)
        return wxNullIcon;
    // The library's icon: a blue disc with a white stylus stroke, drawn at
    // the requested size.
    const int s = int(size);
    wxBitmap bitmap(s, s, 24);
    {
        // The inner block ends the life of the DC, and so releases the bitmap, before the bitmap
        // is converted below.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
        dc.Clear();
        dc.SetPen(wxPen(wxColour(0, 30, 140), 1));
        dc.SetBrush(wxBrush(wxColour(20, 60, 220)));
        dc.DrawEllipse(0, 0, s, s);
        // The stroke is an eighth of the size, 2 pixels for 16; below 8 the division gives 0 and
        // the minimum of 1 applies.
        dc.SetPen(wxPen(*wxWHITE, std::max(1, s / 8)));
        dc.DrawLine(s / 4, 3 * s / 4, 3 * s / 4, s / 4);
    }
    wxImage image = bitmap.ConvertToImage();
    // The bitmap has no alpha channel, so the magenta it was cleared with marks the transparent
    // part outside the disc. The drawing must not use that colour itself.
    image.SetMaskColour(255, 0, 255);
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}

} // namespace kivora::graphics::xicon

namespace {

using kivora::graphics::COLORREF;

wxColour toColour(COLORREF c)
{
    return wxColour(kivora::graphics::redOf(c), kivora::graphics::greenOf(c), kivora::graphics::blueOf(c));
}

COLORREF fromColour(const wxColour& c)
{
    return kivora::graphics::rgbColor(c.Red(), c.Green(), c.Blue());
}

} // namespace

CXIcon::CXIcon() = default;

CXIcon::CXIcon(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& position,
               const wxSize& size, long style)
{
    Create(parent, id, text, position, size, style);
}

bool CXIcon::Create(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& position,
                    const wxSize& size, long style)
{
    // Positions are worked out from the client size, so a resize has to repaint the whole control
    // and not just the newly exposed strip.
    if (!wxControl::Create(parent, id, position, size, style | wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE))
        return false;
    // Together with the empty erase handler below, this leaves the background to onPaint; erasing
    // it separately would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetLabel(text);
    // Replaces any colour set before Create, so SetTextColor belongs after it.
    m_textColour = fromColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    Bind(wxEVT_PAINT, &CXIcon::onPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    Bind(wxEVT_LEFT_DOWN, &CXIcon::onLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CXIcon::onLeftUp, this);
    PreSubclassWindow();
    return true;
}

CXIcon::~CXIcon() = default;

void CXIcon::PreSubclassWindow()
{
    // The control draws itself with a copy of the font it would otherwise
    // have had, in the default encoding.
    wxFont font = GetSafeFont();
    if (font.IsOk()) {
        font.SetEncoding(wxFONTENCODING_DEFAULT);
        wxControl::SetFont(font);
    }
}

// Tries the control's own font, then the parent's, then three system fonts in turn. The result can
// still be the null font, so callers check IsOk.
wxFont CXIcon::GetSafeFont() const
{
    const wxFont own = wxControl::GetFont();
    if (own.IsOk())
        return own;
    if (GetParent() && GetParent()->GetFont().IsOk())
        return GetParent()->GetFont();
    for (wxSystemFont which : {wxSYS_DEFAULT_GUI_FONT, wxSYS_SYSTEM_FONT, wxSYS_ANSI_VAR_FONT}) {
        const wxFont f = wxSystemSettings::GetFont(which);
        if (f.IsOk())
            return f;
    }
    return wxNullFont;
}

// The resize comes first so that the immediate paint by Update already shows the new width. With
// redraw false a changed width still invalidates the control, through Resize.
CXIcon& CXIcon::finish(bool redraw)
{
    if (m_autoResize)
        Resize();
    if (redraw) {
        Refresh(true);
        Update();
    }
    return *this;
}

CXIcon& CXIcon::SetMargins(int x, int y, bool redraw)
{
    m_marginX = x;
    m_marginY = y;
    return finish(redraw);
}

void CXIcon::GetMargins(int& x, int& y) const
{
    x = m_marginX;
    y = m_marginY;
}

CXIcon& CXIcon::SetIcon(const wxIcon& icon, unsigned size, bool redraw)
{
    m_icon = icon;
    m_ownsIcon = false;
    m_iconSize = size;
    return finish(redraw);
}

CXIcon& CXIcon::SetIcon(unsigned resourceId, unsigned size, bool redraw)
{
    // An id that libraryIcon does not know ends like id 0, with no icon and m_ownsIcon false.
    m_icon = resourceId == 0 ? wxNullIcon : kivora::graphics::xicon::libraryIcon(resourceId, size);
    m_ownsIcon = m_icon.IsOk();
    m_iconSize = size;
    return finish(redraw);
}

CXIcon& CXIcon::SetIconSpacing(int spacing, bool redraw)
{
    m_iconSpacing = spacing;
    return finish(redraw);
}

CXIcon& CXIcon::SetWindowTextA(const char* text, bool redraw)
{
    SetLabel(text ? wxString::FromUTF8(text) : wxString());
    return finish(redraw);
}

CXIcon& CXIcon::SetTextColor(COLORREF colour, bool redraw)
{
    m_textColour = colour;
    return finish(redraw);
}

CXIcon& CXIcon::SetAutoResize(bool on, bool redraw)
{
    m_autoResize = on;
    return finish(redraw);
}

CXIcon& CXIcon::SetBold(bool bold, bool redraw)
{
    wxFont font = wxControl::GetFont();
    if (font.IsOk()) {
        font.SetNumericWeight(bold ? 700 : 400);
        wxControl::SetFont(font);
    }
    return finish(redraw);
}

bool CXIcon::GetBold() const
{
    const wxFont font = wxControl::GetFont();
    // Only exactly 700, the weight SetBold sets, counts as bold.
    return font.IsOk() && font.GetNumericWeight() == 700;
}

CXIcon& CXIcon::SetFont(const char* face, int pointSize, bool redraw)
{
    const int points = std::max(pointSize, 1);
    if (face && *face) {
        // Built from face and size alone, so an earlier bold setting is lost; call SetBold
        // afterwards. The branch below changes the existing font and keeps its weight.
        wxControl::SetFont(wxFont(wxFontInfo(points).FaceName(wxString::FromUTF8(face))));
    } else {
        wxFont font = wxControl::GetFont();
        if (!font.IsOk())
            font = GetSafeFont();
        if (font.IsOk()) {
            font.SetPointSize(points);
            wxControl::SetFont(font);
        }
    }
    return finish(redraw);
}

CXIcon& CXIcon::SetFont(const wxFont* font, bool redraw)
{
    const wxFont chosen = font ? *font : GetSafeFont();
    // With no usable font the call changes nothing and skips the redraw too.
    if (!chosen.IsOk())
        return *this;
    wxControl::SetFont(chosen);
    return finish(redraw);
}

CXIcon& CXIcon::SetFont(const wxNativeFontInfo* font, bool redraw)
{
    if (!font)
        return *this;
    wxControl::SetFont(wxFont(*font));
    return finish(redraw);
}

bool CXIcon::GetFont(wxNativeFontInfo* out) const
{
    const wxFont font = wxControl::GetFont();
    // On failure the caller's structure is left untouched.
    if (!out || !font.IsOk() || !font.GetNativeFontInfo())
        return false;
    *out = *font.GetNativeFontInfo();
    return true;
}

wxString CXIcon::GetFontFaceName() const
{
    const wxFont font = wxControl::GetFont();
    return font.IsOk() ? font.GetFaceName() : wxString("MS Sans Serif");
}

int CXIcon::GetFontPointSize() const
{
    const wxFont font = wxControl::GetFont();
    return font.IsOk() ? std::abs(font.GetPointSize()) : 0;
}

int CXIcon::textWidth() const
{
    const wxString label = GetLabel();
    if (label.empty())
        return 0;
    // The DC needs a non-const window, though measuring does not change the control.
    wxClientDC dc(const_cast<CXIcon*>(this));
    dc.SetFont(wxControl::GetFont());
    return dc.GetTextExtent(label).GetWidth();
}

int CXIcon::GetWantedWidth() const
{
    return kivora::graphics::xicon::wantedWidth(m_marginX, textWidth(), !GetLabel().empty(), m_icon.IsOk(),
                                                int(m_iconSize), m_iconSpacing);
}

void CXIcon::Resize()
{
    const int wanted = GetWantedWidth();
    const wxSize size = GetSize();
    if (kivora::graphics::xicon::needsResize(size.GetWidth(), wanted)) {
        // Only the width follows the content; the height stays as the caller or a sizer set it.
        SetSize(wxSize(wanted, size.GetHeight()));
        Refresh();
    }
}

wxSize CXIcon::DoGetBestSize() const
{
    // The icon size counts towards the height even when no icon is set. With size 16, a text 13
    // high and no vertical margin the result is 16 + 0 + 4 = 20.
    int height = int(m_iconSize);
    const wxString label = GetLabel();
    if (!label.empty()) {
        wxClientDC dc(const_cast<CXIcon*>(this));
        dc.SetFont(wxControl::GetFont());
        height = std::max(height, dc.GetTextExtent(label).GetHeight());
    }
    return wxSize(GetWantedWidth(), height + 2 * m_marginY + 4);
}

void CXIcon::DrawIcon(wxDC& dc, int left, int top)
{
    if (!m_icon.IsOk())
        return;
    wxBitmap bitmap;
    bitmap.CopyFromIcon(m_icon);
    // An icon of another size is scaled at each paint; m_icon itself stays as it was given.
    if (bitmap.GetWidth() != int(m_iconSize) || bitmap.GetHeight() != int(m_iconSize)) {
        wxImage image = bitmap.ConvertToImage();
        image.Rescale(int(m_iconSize), int(m_iconSize), wxIMAGE_QUALITY_HIGH);
        bitmap = wxBitmap(image);
    }
    dc.DrawBitmap(bitmap, left, top, true);
}

int CXIcon::DrawTextA(wxDC& dc, int left, int top, int bottom)
{
    const wxString label = GetLabel();
    if (label.empty())
        return 0;
    // The font must be selected before the extent is taken, since both the position and the
    // returned edge depend on it.
    dc.SetFont(wxControl::GetFont());
    dc.SetTextForeground(toColour(m_textColour));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const wxSize extent = dc.GetTextExtent(label);
    int y;
    if (HasFlag(wxBU_TOP))
        y = top;
    else if (HasFlag(wxBU_BOTTOM))
        y = bottom - extent.GetHeight();
    else
        y = top + (bottom - top - extent.GetHeight()) / 2;
    dc.DrawText(label, left, y);
    // The extra 2 pixels match the ones wantedWidth adds for the text.
    return left + extent.GetWidth() + 2;
}

void CXIcon::DrawItem(wxDC& dc)
{
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    const int left = m_marginX;
    const int top = m_marginY;
    const int bottom = size.GetHeight();
    // The icon is centred on the full height; the vertical margin and the top and bottom styles
    // affect only the text.
    const int iconTop = (size.GetHeight() - int(m_iconSize)) / 2;
    if (HasFlag(wxBU_LEFT)) {
        int textLeft = m_iconSpacing;
        if (m_icon.IsOk()) {
            DrawIcon(dc, left, iconTop);
            // Margin 2, icon 16 and spacing 5 put the text at 23.
            textLeft = left + int(m_iconSize) + m_iconSpacing;
        }
        DrawTextA(dc, textLeft, top, bottom);
    } else {
        // The text is drawn first because its right edge places the icon: text 40 wide at 2
        // returns 44, so the icon starts at 49. A return of 0 means there was no text.
        const int right = DrawTextA(dc, left, top, bottom);
        if (m_icon.IsOk())
            DrawIcon(dc, right ? right + m_iconSpacing : m_iconSpacing, iconTop);
    }
}

void CXIcon::onPaint(wxPaintEvent&)
{
    // Drawn off screen, then copied in one piece.
    wxBufferedPaintDC dc(this);
    DrawItem(dc);
}

void CXIcon::onLeftDown(wxMouseEvent& event)
{
    m_pressed = true;
    // Skipping lets the default handling of the press go on as well.
    event.Skip();
}

void CXIcon::onLeftUp(wxMouseEvent& event)
{
    const bool wasPressed = m_pressed;
    m_pressed = false;
    event.Skip();
    // A release outside the control, or without a press before it, is no click.
    if (wasPressed && wxRect(GetClientSize()).Contains(event.GetPosition())) {
        wxCommandEvent click(wxEVT_BUTTON, GetId());
        click.SetEventObject(this);
        // As a command event it travels up to the parent if the control has no handler of its own.
        ProcessWindowEvent(click);
    }
}
