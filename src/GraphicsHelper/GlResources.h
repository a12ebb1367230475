// What the image views build from the window system once: the glyph
// bitmaps of their 10-pixel bold font and the cursors of the mouse modes.
#pragma once

#include "GraphicsHelper/ViewTransform.h"

#include <array>
#include <cstdint>
#include <vector>

class wxCursor;

namespace kivora::graphics {

// One glyph for glBitmap: rows bottom first, most significant bit left,
// rows padded to whole bytes; the origin is the glyph's baseline start.
struct GlyphBitmap {
    int width = 0;
    int height = 0;
    float xOrigin = 0;
    float yOrigin = 0;
    float advance = 0;
    std::vector<uint8_t> bits;
};

// The characters 32 to 127 in 10-pixel bold "Arial" (or the nearest sans
// face the system has). Built on first use; call on the window thread.
const std::array<GlyphBitmap, 96>& fontGlyphs();

// The cursor of a mouse mode (the arrow for MouseSelect and unknown modes).
wxCursor mouseModeCursor(int mode);

} // namespace kivora::graphics
