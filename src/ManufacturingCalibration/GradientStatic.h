// A static text whose background is a colour gradient between two colours,
// with its caption drawn over it on one line. The wizard's next-unit page
// uses it with both colours equal as its "Hardware Ready:" indicator.
#pragma once

#include "GraphicsHelper/GraphicsTypes.h"

#include <wx/control.h>
#include <wx/dc.h>

namespace kivora::calibration {

class CGradientStatic : public wxControl {
public:
    // `gradientAvailable` false draws the 255-band fallback instead of the
    // toolkit's gradient fill (the platform's gradient library missing).
    CGradientStatic(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize, bool gradientAvailable = true);

    // Windows colour values (0x00BBGGRR).
    void SetColor(graphics::COLORREF colour) { m_startColour = colour; }
    void SetGradientColor(graphics::COLORREF colour) { m_endColour = colour; }
    void SetTextColor(graphics::COLORREF colour) { m_textColour = colour; }
    graphics::COLORREF GetColor() const { return m_startColour; }
    graphics::COLORREF GetGradientColor() const { return m_endColour; }
    void SetCaption(const wxString& caption) { m_caption = caption; }
    const wxString& GetCaption() const { return m_caption; }
    // 0 left, 1 centred, any other value right.
    void SetTextAlign(int alignment) { m_alignment = alignment; }
    void SetVerticalGradient(bool vertical) { m_vertical = vertical; }
    int textIndent() const { return m_textIndent; }
    bool gradientAvailable() const { return m_gradientAvailable; }

    // Paints the gradient and the caption over `client` (what a paint does).
    void paint(wxDC& dc, const wxRect& client) const;
    // Redraw requests, for the window's tests.
    int redraws() const { return m_redraws; }
    void Refresh(bool eraseBackground = true, const wxRect* rect = nullptr) override;

    static wxColour toColour(graphics::COLORREF colour);

private:
    void onPaint(wxPaintEvent& event);
    void paintBands(wxDC& dc, const wxRect& client) const;

    wxString m_caption;
    int m_textIndent = 10;
    graphics::COLORREF m_startColour;
    graphics::COLORREF m_endColour;
    graphics::COLORREF m_textColour;
    int m_alignment = 0;
    bool m_gradientAvailable;
    bool m_vertical = false;
    int m_redraws = 0;
};

} // namespace kivora::calibration
