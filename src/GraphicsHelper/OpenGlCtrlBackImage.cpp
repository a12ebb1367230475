// Filling the back image of an image-mode view: frames copied or resampled
// into the view's own buffer, buffers owned by the caller, clearing and
// switching the image off.
#include "GraphicsHelper/BackImageTransfer.h"
#include "GraphicsHelper/OpenGlCtrl.h"

#include <algorithm>
#include <cstring>

namespace kivora::graphics {

// Fills and clears the pixel buffers behind an image-mode view. The buffers are either the view's
// own, which SetBackImage passes to transferFrame with the incoming frame, or the caller's, which
// SetUserBackImagePtr attaches without copying. m_userBuffer records which kind is held, and so
// whether a pointer may be deleted or must only be dropped. A switch between the two kinds clears
// the old pointers first, through freeOwnBuffers or forgetUserBuffers.
void OpenGlCtrl::freeOwnBuffers()
{
    delete[] m_grey8;
    delete[] m_grey16;
    delete[] m_rgb;
    delete[] m_rgba;
    m_grey8 = nullptr;
    m_grey16 = nullptr;
    m_rgb = nullptr;
    m_rgba = nullptr;
}

void OpenGlCtrl::forgetUserBuffers()
{
    // The caller's buffers are the caller's: dropped, never freed.
    m_grey8 = nullptr;
    m_grey16 = nullptr;
    m_rgb = nullptr;
    m_rgba = nullptr;
    m_userBuffer = false;
    m_userPixels = 0;
}

namespace {

// Index of the rectangle's top left pixel, counted row by row: width 100, top 2 and left 10 give
// 210. The product is formed in 64 bits, and a negative result becomes 0 so that the cast cannot
// wrap to a huge index.
size_t blockStartOf(const RECT& rect)
{
    const long long start = (long long)rect.top * rect.width() + rect.left;
    return start > 0 ? size_t(start) : 0;
}

} // namespace

void OpenGlCtrl::SetBackImage(unsigned char* pixels, int width, int height, int rowLength, bool mirror)
{
    // Must come before the transfer, which would otherwise be given the caller's buffer as its
    // destination. The image rectangle keeps the size the user buffer had.
    if (m_userBuffer)
        forgetUserBuffers();
    transferFrame(m_grey8, size_t(m_imageBufferSize), GetImageWidth(), GetImageHeight(),
                  blockStartOf(m_rectWhole), pixels, width, height, rowLength, mirror);
}

void OpenGlCtrl::SetBackImage(unsigned short* pixels, int width, int height, int rowLength)
{
    if (m_userBuffer)
        forgetUserBuffers();
    transferFrame(m_grey16, size_t(m_imageBufferSize), GetImageWidth(), GetImageHeight(),
                  blockStartOf(m_rectWhole), pixels, width, height, rowLength, false);
}

void OpenGlCtrl::SetBackImage(RGBpixel* pixels, int width, int height, int rowLength)
{
    if (m_userBuffer)
        forgetUserBuffers();
    transferFrame(m_rgb, size_t(m_imageBufferSize), GetImageWidth(), GetImageHeight(),
                  blockStartOf(m_rectWhole), pixels, width, height, rowLength, false);
}

void OpenGlCtrl::SetBackImage(uint32_t* pixels, int width, int height, int rowLength)
{
    if (m_userBuffer)
        forgetUserBuffers();
    transferFrame(m_rgba, size_t(m_imageBufferSize), GetImageWidth(), GetImageHeight(),
                  blockStartOf(m_rectWhole), pixels, width, height, rowLength, false);
}

void OpenGlCtrl::attachUserBuffer(int width, int height)
{
    // Runs on the first attachment only. On a later one the pointers already belong to the caller,
    // and freeOwnBuffers would delete them.
    if (!m_userBuffer) {
        // The view's own buffers of every type go now, so the caller's
        // buffer is the one drawn and nothing of the view's is lost track of.
        freeOwnBuffers();
        m_userBuffer = true;
    }
    m_rectWhole = {0, 0, width, height};
    // Remembers the size the caller vouched for, since m_rectWhole can be changed separately
    // afterwards. A zero or negative side counts as no pixels.
    m_userPixels = width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
    m_view.setImageSize(width, height);
}

void OpenGlCtrl::SetUserBackImagePtr(unsigned char* buffer, int width, int height)
{
    // One lock spans the new size and the new pointer, so no other holder of the mutex sees one
    // without the other.
    RaiiMutex lock(m_mutex);
    attachUserBuffer(width, height);
    m_grey8 = buffer;
}

void OpenGlCtrl::SetUserBackImagePtr(unsigned short* buffer, int width, int height)
{
    RaiiMutex lock(m_mutex);
    attachUserBuffer(width, height);
    m_grey16 = buffer;
}

void OpenGlCtrl::SetUserBackImagePtr(RGBpixel* buffer, int width, int height)
{
    RaiiMutex lock(m_mutex);
    attachUserBuffer(width, height);
    m_rgb = buffer;
}

void OpenGlCtrl::SetUserBackImagePtr(uint32_t* buffer, int width, int height)
{
    RaiiMutex lock(m_mutex);
    attachUserBuffer(width, height);
    m_rgba = buffer;
}

void OpenGlCtrl::ClearBackImage()
{
    RaiiMutex lock(m_mutex);
    size_t pixels = size_t(std::max(m_imageBufferSize, 0));
    if (m_userBuffer) {
        const long long whole = (long long)GetImageWidth() * GetImageHeight();
        // The smaller count wins, so the clear stays inside the caller's memory: a 640 x 480
        // buffer under an 800 x 600 rectangle has 307200 pixels cleared, not 480000.
        pixels = std::min(whole > 0 ? size_t(whole) : 0, m_userPixels);
    }
    if (m_grey8)
        std::memset(m_grey8, 0, pixels);
    if (m_grey16)
        std::memset(m_grey16, 0, pixels * sizeof(unsigned short));
    if (m_rgb)
        std::memset(static_cast<void*>(m_rgb), 0, pixels * sizeof(RGBpixel));
    if (m_rgba)
        std::memset(m_rgba, 0, pixels * sizeof(uint32_t));
}

void OpenGlCtrl::SetDrawbackImage(bool draw)
{
    m_drawBackImage = draw;
    // Switching off also zeroes the pixels, in a caller's buffer too, so switching on again does
    // not bring the old picture back.
    if (!draw)
        ClearBackImage();
}

} // namespace kivora::graphics
