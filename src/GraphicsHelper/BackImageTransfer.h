// How a camera frame gets into a view's back-image buffer: a frame of the
// buffer's width is copied as one block (row by row when its rows are
// padded); any other frame (and every mirrored one) is resampled by
// nearest neighbour onto the whole image.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kivora::graphics {

// Copies or resamples the w x h frame src (rows top first, each row
// rowLength pixels apart; w or less means w) into dst, an image of W x H
// pixels whose buffer holds capacity pixels. blockStart is where a block
// copy of a frame of another height starts. With mirror each row is
// reversed. Nothing is written beyond capacity; returns the number of
// pixels written.
template <class T>
size_t transferFrame(T* dst, size_t capacity, int W, int H, size_t blockStart, const T* src, int w, int h,
                     int rowLength, bool mirror)
{
    if (!dst || !src || w <= 0 || h <= 0 || W <= 0 || H <= 0)
        return 0;
    const size_t stride = size_t(std::max(rowLength, w));
    if (!mirror && w == W) {
        // Rows line up: one contiguous run of whole rows, or one run per
        // row when the frame's rows are padded.
        const size_t start = h == H ? 0 : blockStart;
        if (start >= capacity)
            return 0;
        const size_t count = std::min(size_t(W) * size_t(std::min(H, h)), capacity - start);
        if (stride == size_t(w)) {
            std::memcpy(dst + start, src, count * sizeof(T));
            return count;
        }
        for (size_t done = 0, row = 0; done < count; done += size_t(W), ++row)
            std::memcpy(dst + start + done, src + row * stride, std::min(size_t(W), count - done) * sizeof(T));
        return count;
    }
    const double rowRatio = double(H) / double(h);
    const double columnRatio = double(W) / double(w);
    size_t written = 0;
    for (int i = 0; i < H; ++i) {
        const size_t rowStart = size_t(i) * size_t(W);
        if (rowStart + size_t(W) > capacity)
            break;
        const int r = std::min(int(std::trunc(i / rowRatio)), h - 1);
        const T* sourceRow = src + size_t(r) * stride;
        T* destRow = dst + rowStart;
        for (int j = 0; j < W; ++j) {
            const int c = std::min(int(std::trunc(j / columnRatio)), w - 1);
            destRow[mirror ? W - 1 - j : j] = sourceRow[c];
        }
        written += size_t(W);
    }
    return written;
}

} // namespace kivora::graphics
