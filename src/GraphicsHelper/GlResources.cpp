/*
 * Draws characters and cursor shapes into off-screen wxWidgets bitmaps and converts the pixels
 * into glyph bits or cursors. The glyph table is filled once, and later calls return the same
 * static array. Cursors are not cached: each request for a zoom, pan or rotate mode draws a new
 * one. Both paths let the memory DC go out of scope before they read the bitmap as an image, so
 * that the drawing is finished and the bitmap is no longer selected.
 */
#include "GraphicsHelper/GlResources.h"

#include <wx/bitmap.h>
#include <wx/cursor.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/image.h>

#include <mutex>

namespace kivora::graphics {

const std::array<GlyphBitmap, 96>& fontGlyphs()
{
    static std::array<GlyphBitmap, 96> glyphs;
    static std::once_flag once;
    // Callers that arrive during the first build wait for it to finish, so none sees a half-filled
    // table.
    std::call_once(once, [] {
        wxFont font(wxFontInfo(wxSize(0, 10)).Family(wxFONTFAMILY_SWISS).Bold().FaceName("Arial"));
        if (!font.IsOk())
            font = wxFont(wxFontInfo(wxSize(0, 10)).Family(wxFONTFAMILY_SWISS).Bold());
        // One bitmap serves all the characters, which is why it is cleared before each. Its side
        // also bounds the glyph size.
        const int cell = 24;
        wxBitmap bitmap(cell, cell, 24);
        for (int i = 0; i < 96; ++i) {
            const wxString text(wxUniChar(32 + i));
            GlyphBitmap& glyph = glyphs[i];
            wxCoord width = 0, height = 0, descent = 0;
            {
                wxMemoryDC dc(bitmap);
                dc.SetFont(font);
                dc.SetBackground(*wxBLACK_BRUSH);
                dc.Clear();
                dc.SetTextForeground(*wxWHITE);
                dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
                dc.GetTextExtent(text, &width, &height, &descent);
                dc.DrawText(text, 0, 0);
            }
            // Text larger than the cell was clipped when drawn; the limit keeps the pixel loop
            // inside the image.
            width = std::min<wxCoord>(width, cell);
            height = std::min<wxCoord>(height, cell);
            glyph.advance = float(width);
            glyph.width = width;
            glyph.height = height;
            glyph.xOrigin = 0.0f;
            // Raises the origin from the bottom row to the baseline, so the descent rows fall
            // below it.
            glyph.yOrigin = float(descent);
            const wxImage image = bitmap.ConvertToImage();
            // Rounds up to whole bytes: a width of 10 takes 2 bytes per row, a width of 0 none.
            const int rowBytes = (width + 7) / 8;
            glyph.bits.assign(size_t(rowBytes) * size_t(height), 0);
            for (int row = 0; row < height; ++row) {
                // Bitmap rows run upwards from the bottom of the cell.
                const int y = height - 1 - row;
                for (int x = 0; x < width; ++x) {
                    // The text is white on black, so one channel is enough, and the threshold
                    // turns smoothed edges into on or off. Pixel x = 10 sets bit 0x20 of the row's
                    // second byte.
                    if (image.GetGreen(x, y) > 127)
                        glyph.bits[size_t(row) * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
                }
            }
        }
    });
    return glyphs;
}

namespace {

// A 32 x 32 cursor drawn in white with a black outline on a masked ground.
wxCursor drawnCursor(int mode)
{
    wxBitmap bitmap(32, 32, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
        dc.Clear();
        // The same shape is drawn twice, first with a wide black pen and then with a narrower
        // white one, which leaves a black rim around the white lines.
        for (int pass = 0; pass < 2; ++pass) {
            const wxColour colour = pass == 0 ? *wxBLACK : *wxWHITE;
            dc.SetPen(wxPen(colour, pass == 0 ? 4 : 2));
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            switch (mode) {
            // A lens with a handle and a minus sign; zooming in adds the upright stroke that makes
            // it a plus.
            case ViewTransform::MouseZoomIn:
            case ViewTransform::MouseZoomOut:
                dc.DrawCircle(12, 12, 8);
                dc.DrawLine(18, 18, 28, 28);
                dc.DrawLine(8, 12, 17, 12);
                if (mode == ViewTransform::MouseZoomIn)
                    dc.DrawLine(12, 8, 12, 17);
                break;
            case ViewTransform::MousePan:
                dc.DrawLine(16, 3, 16, 29);
                dc.DrawLine(3, 16, 29, 16);
                dc.DrawLine(16, 3, 12, 7);
                dc.DrawLine(16, 3, 20, 7);
                dc.DrawLine(16, 29, 12, 25);
                dc.DrawLine(16, 29, 20, 25);
                dc.DrawLine(3, 16, 7, 12);
                dc.DrawLine(3, 16, 7, 20);
                dc.DrawLine(29, 16, 25, 12);
                dc.DrawLine(29, 16, 25, 20);
                break;
            // A quarter circle of radius 10 about (16, 16), with an arrow head at its right end.
            default: // rotate
                dc.DrawArc(26, 16, 16, 6, 16, 16);
                dc.DrawLine(26, 16, 22, 11);
                dc.DrawLine(26, 16, 29, 11);
                break;
            }
        }
    }
    wxImage image = bitmap.ConvertToImage();
    // The ground colour becomes transparent, so the shape itself must not use it.
    image.SetMaskColour(255, 0, 255);
    const bool magnifier = mode == ViewTransform::MouseZoomIn || mode == ViewTransform::MouseZoomOut;
    // The hotspot is the lens centre for the zoom modes and the middle of the cursor otherwise.
    // These options must be set before the cursor is made from the image.
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, magnifier ? 12 : 16);
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, magnifier ? 12 : 16);
    return wxCursor(image);
}

} // namespace

wxCursor mouseModeCursor(int mode)
{
    switch (mode) {
    case ViewTransform::MouseZoomIn:
    case ViewTransform::MouseZoomOut:
    case ViewTransform::MousePan:
    case ViewTransform::MouseRotate:
        return drawnCursor(mode);
    default:
        return wxCursor(wxCURSOR_ARROW);
    }
}

} // namespace kivora::graphics
