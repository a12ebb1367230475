/*
 * Fills a wxWidgets control with a two-colour background and draws one line of text over it. A
 * paint event goes through onPaint to paint, which uses the toolkit's gradient fill or, when the
 * constructor was told there is none, paintBands, and then draws the caption. Colours are stored
 * as packed values and become wxColour only for drawing. The setters just store, so a caller has
 * to call Refresh before a change shows.
 */
#include "ManufacturingCalibration/GradientStatic.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

namespace kivora::calibration {

namespace {

// Red takes the lowest byte: red 255, green 128 and blue 0 pack to 0x000080FF. channel undoes this
// with shifts of 0, 8 and 16.
graphics::COLORREF colourRef(const wxColour& colour)
{
    return graphics::COLORREF(colour.Red()) | (graphics::COLORREF(colour.Green()) << 8) |
           (graphics::COLORREF(colour.Blue()) << 16);
}

int channel(graphics::COLORREF colour, int shift)
{
    return int((colour >> shift) & 0xFF);
}

} // namespace

wxColour CGradientStatic::toColour(graphics::COLORREF colour)
{
    return wxColour(channel(colour, 0), channel(colour, 8), channel(colour, 16));
}

CGradientStatic::CGradientStatic(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                                 bool gradientAvailable)
    : wxControl(parent, id, position, size, wxBORDER_NONE),
      m_startColour(colourRef(wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVECAPTION))),
      m_endColour(colourRef(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE))),
      m_textColour(colourRef(wxSystemSettings::GetColour(wxSYS_COLOUR_CAPTIONTEXT))),
      m_gradientAvailable(gradientAvailable)
{
    // Turns off the separate background erase, which would flicker before each paint, so paint has
    // to cover the whole client area itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CGradientStatic::onPaint, this);
}

void CGradientStatic::Refresh(bool eraseBackground, const wxRect* rect)
{
    ++m_redraws;
    wxControl::Refresh(eraseBackground, rect);
}

void CGradientStatic::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    paint(dc, wxRect(GetClientSize()));
}

void CGradientStatic::paint(wxDC& dc, const wxRect& client) const
{
    if (m_gradientAvailable)
        dc.GradientFillLinear(client, toColour(m_startColour), toColour(m_endColour),
                              m_vertical ? wxSOUTH : wxEAST);
    else
        paintBands(dc, client);

    dc.SetTextForeground(toColour(m_textColour));
    const wxFont previous = dc.GetFont();
    if (GetFont().IsOk())
        dc.SetFont(GetFont());
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    wxRect text = client;
    int align = wxALIGN_CENTER_VERTICAL;
    if (m_alignment == 1) {
        align |= wxALIGN_CENTER_HORIZONTAL;
    } else if (m_alignment != 0) {
        // Narrowing the rectangle keeps the indent free at the right edge: a width of 200 and an
        // indent of 10 end the text at 190.
        text.width -= m_textIndent;
        align |= wxALIGN_RIGHT;
    } else {
        text.x += m_textIndent;
        text.width -= m_textIndent;
        align |= wxALIGN_LEFT;
    }
    // One line: line breaks are not followed.
    wxString caption = m_caption;
    caption.Replace("\r", " ");
    caption.Replace("\n", " ");
    dc.DrawLabel(caption, text, align);
    dc.SetFont(previous);
}

// 255 bands from the start edge; band i takes the colour
// start + (end - start) x i / 255 of each channel.
void CGradientStatic::paintBands(wxDC& dc, const wxRect& client) const
{
    const int length = m_vertical ? client.height : client.width;
    const float band = float(length) / 255.0f;
    dc.SetPen(*wxTRANSPARENT_PEN);
    for (int i = 0; i < 255; ++i) {
        // Both edges come from the same truncated formula, so a band starts where the one before
        // it ended and no gap opens. At a length of 120, bands 0 and 1 are empty and skipped, and
        // band 2 covers pixel 0.
        const int from = int(float(i) * band);
        const int to = int(float(i + 1) * band);
        if (to <= from)
            continue;
        int rgb[3];
        for (int c = 0; c < 3; ++c) {
            const int start = channel(m_startColour, 8 * c);
            const int end = channel(m_endColour, 8 * c);
            // Multiplying before dividing keeps the integer steps fine. From 0 to 255 the last
            // band, i = 254, gives 254, one short of the end colour.
            rgb[c] = start + (end - start) * i / 255;
        }
        dc.SetBrush(wxBrush(wxColour(rgb[0], rgb[1], rgb[2])));
        if (m_vertical)
            dc.DrawRectangle(client.x, client.y + from, client.width, to - from);
        else
            dc.DrawRectangle(client.x + from, client.y, to - from, client.height);
    }
}

} // namespace kivora::calibration
