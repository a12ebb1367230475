// A button drawn by itself that shows an icon and a one-line text side by
// side, with its own font, text colour, margins and spacing, and that can
// resize itself to fit its content. The setters chain (each returns the
// control); a click sends wxEVT_BUTTON to the parent.
//
// Styles: wxBU_LEFT puts the icon before the text (otherwise the text comes
// first); wxBU_TOP and wxBU_BOTTOM align the text vertically (centred
// otherwise).
#pragma once

#include "GraphicsHelper/GraphicsTypes.h"

#include <wx/button.h>
#include <wx/control.h>
#include <wx/font.h>
#include <wx/icon.h>

namespace kivora::graphics::xicon {

// The width that fits margin, text, spacing, icon and margin: the text
// counts only when not empty (width + 2, plus the spacing when there is an
// icon), the icon (size + 2) only when present.
int wantedWidth(int marginX, int textWidth, bool hasText, bool hasIcon, int iconSize, int iconSpacing);
// Whether a control of this width is resized to the wanted width: when it is
// narrower, or wider by more than 5 pixels.
bool needsResize(int currentWidth, int wantedWidth);

// The library's icon 101 at size x size pixels.
wxIcon libraryIcon(unsigned resourceId, unsigned size);

} // namespace kivora::graphics::xicon

class CXIcon : public wxControl {
public:
    CXIcon();
    CXIcon(wxWindow* parent, wxWindowID id, const wxString& text = wxEmptyString,
           const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
           long style = wxBU_LEFT);
    bool Create(wxWindow* parent, wxWindowID id, const wxString& text = wxEmptyString,
                const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxBU_LEFT);
    ~CXIcon() override;

    CXIcon& SetMargins(int x, int y, bool redraw = true);
    void GetMargins(int& x, int& y) const;
    // The caller's icon, shared (never destroyed by the control).
    CXIcon& SetIcon(const wxIcon& icon, unsigned size, bool redraw = true);
    // An icon of the library by its id (0: no icon); the control owns it.
    CXIcon& SetIcon(unsigned resourceId, unsigned size, bool redraw = true);
    const wxIcon& GetIcon() const { return m_icon; }
    unsigned GetIconSize() const { return m_iconSize; }
    bool GetOwnsIcon() const { return m_ownsIcon; }
    CXIcon& SetIconSpacing(int spacing, bool redraw = true);
    int GetIconSpacing() const { return m_iconSpacing; }
    // null gives an empty text.
    CXIcon& SetWindowTextA(const char* text, bool redraw = true);
    CXIcon& SetTextColor(kivora::graphics::COLORREF colour, bool redraw = true);
    kivora::graphics::COLORREF GetTextColor() const { return m_textColour; }
    CXIcon& SetAutoResize(bool on, bool redraw = true);
    bool GetAutoResize() const { return m_autoResize; }
    CXIcon& SetBold(bool bold, bool redraw = true);
    bool GetBold() const;
    // With a face: that face at the size; an empty face keeps the current
    // face and changes the size only.
    CXIcon& SetFont(const char* face, int pointSize, bool redraw = true);
    // A copy of the font; null: a copy of the safe font.
    CXIcon& SetFont(const wxFont* font, bool redraw = true);
    CXIcon& SetFont(const wxNativeFontInfo* font, bool redraw = true);
    using wxControl::SetFont;
    bool GetFont(wxNativeFontInfo* out) const;
    using wxControl::GetFont;
    // "MS Sans Serif" when the control has no font.
    wxString GetFontFaceName() const;
    int GetFontPointSize() const;
    // The width Resize aims at for the current content.
    int GetWantedWidth() const;

protected:
    void PreSubclassWindow();
    wxFont GetSafeFont() const;
    void Resize();
    void DrawItem(wxDC& dc);
    void DrawIcon(wxDC& dc, int left, int top);
    // Draws the text from left; returns the right edge of its rectangle
    // (0 for an empty text).
    int DrawTextA(wxDC& dc, int left, int top, int bottom);
    wxSize DoGetBestSize() const override;

private:
    CXIcon& finish(bool redraw);
    int textWidth() const;
    void onPaint(wxPaintEvent& event);
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);

    kivora::graphics::COLORREF m_textColour = 0;
    int m_marginX = 2;
    int m_marginY = 0;
    int m_iconSpacing = 5;
    wxIcon m_icon;
    unsigned m_iconSize = 16;
    bool m_autoResize = true;
    bool m_ownsIcon = false;
    bool m_pressed = false;
};
