// Small value types shared by the image control, its drawables and the
// programs that use them: integer points and rectangles, colours in the
// 0x00BBGGRR layout, 3-byte RGB pixels and the mouse-state flags that the
// mouse callbacks receive.
#pragma once

#include <cstdint>
#include <utility>

namespace kivora::graphics {

// An integer point of window (client) or image coordinates.
struct POINT {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const POINT&) const = default;
};

// An integer rectangle given by its edges; width is right - left.
struct RECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool operator==(const RECT&) const = default;
};

// A colour: red in bits 0-7, green in 8-15, blue in 16-23.
using COLORREF = uint32_t;

constexpr COLORREF rgbColor(uint8_t red, uint8_t green, uint8_t blue)
{
    return COLORREF(red) | (COLORREF(green) << 8) | (COLORREF(blue) << 16);
}
constexpr uint8_t redOf(COLORREF c)
{
    return uint8_t(c & 0xFF);
}
constexpr uint8_t greenOf(COLORREF c)
{
    return uint8_t((c >> 8) & 0xFF);
}
constexpr uint8_t blueOf(COLORREF c)
{
    return uint8_t((c >> 16) & 0xFF);
}

// One pixel of an RGB back image: red, green, blue.
struct RGBpixel {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const RGBpixel&) const = default;
};
static_assert(sizeof(RGBpixel) == 3);

// A point of two doubles (image, model or window coordinates).
using PointD = std::pair<double, double>;

// A point (or a triple of angles in degrees) of three doubles.
struct Point3D {
    double x = 0;
    double y = 0;
    double z = 0;
    bool operator==(const Point3D&) const = default;
};

// A rectangle given by a corner and its size.
struct RectI {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};
struct RectD {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Mouse and key state handed to the mouse callbacks (the flags of a mouse
// message): exactly MK_LBUTTON means the left button alone, no key held.
constexpr unsigned MK_LBUTTON = 0x0001;
constexpr unsigned MK_RBUTTON = 0x0002;
constexpr unsigned MK_SHIFT = 0x0004;
constexpr unsigned MK_CONTROL = 0x0008;
constexpr unsigned MK_MBUTTON = 0x0010;

} // namespace kivora::graphics
