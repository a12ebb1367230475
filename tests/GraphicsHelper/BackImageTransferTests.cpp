// Frames into a view's back-image buffer: block copies of frames of the
// buffer's width, nearest-neighbour resampling of every other frame,
// mirroring, and never a pixel beyond the buffer.
#include "GraphicsHelper/BackImageTransfer.h"
#include "GraphicsHelper/GraphicsTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

using namespace kivora::graphics;

namespace {

// Turns one test value into a pixel of type T. An RGBpixel spreads it over three channels: 1000
// becomes low byte 232, high byte 3 and 1000 % 251 = 247. The integer types take a plain cast, so
// uint8_t keeps the low eight bits only.
template <class T> T pixelOf(int v)
{
    if constexpr (std::is_same_v<T, RGBpixel>)
        return RGBpixel{uint8_t(v), uint8_t(v >> 8), uint8_t(v % 251)};
    else
        return T(v);
}

// Pixel (row, column) of a frame tells its own place.
template <class T> std::vector<T> frame(int w, int h)
{
    // The cast comes before the multiplication, so the product is formed in size_t and not in int.
    std::vector<T> f(size_t(w) * h);
    // The value is row * 1000 + column, so (2, 5) holds 2005. The mask keeps it within 16 bits:
    // row 66 starts again at 66000 - 65536 = 464.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            f[size_t(r) * w + c] = pixelOf<T>((r * 1000 + c) & 0xFFFF);
    return f;
}

// One transfer and the mapping it must produce. The mapping is given as functions, so the expected
// picture is worked out apart from transferFrame.
struct Case {
    const char* name;
    int W, H; // the view's image
    int w, h; // the frame
    bool mirror;
    // destination (i, j) takes source (row(i), column(j)); -1: untouched
    int (*row)(int i, int j);
    // The lambdas in the table capture nothing, as a plain function pointer demands, so the view's
    // width has to come in as an argument.
    int (*column)(int i, int j, int W);
    // Counts destination pixels, not bytes or source pixels: the 32 x 24 frame still yields 64 *
    // 48.
    size_t written;
};

// Runs each case on 16-bit pixels and compares the whole destination with the case's mapping, so a
// shifted row or column shows as well as a wrong count.
TEST(BackImageTransfer, CopiesOrResamplesFramesOfEverySize)
{
    const Case cases[] = {
        {"equal size: one block copy", 64, 48, 64, 48, false, [](int i, int) { return i; },
         [](int, int j, int) { return j; }, 64 * 48},
        {"half size: every pixel a 2 x 2 block", 64, 48, 32, 24, false, [](int i, int) { return i / 2; },
         [](int, int j, int) { return j / 2; }, 64 * 48},
        {"double size: every second row and column", 64, 48, 128, 96, false, [](int i, int) { return 2 * i; },
         [](int, int j, int) { return 2 * j; }, 64 * 48},
        {"mirrored: each row reversed", 64, 48, 64, 48, true, [](int i, int) { return i; },
         [](int, int j, int W) { return W - 1 - j; }, 64 * 48},
        {"same width, fewer rows in the view: the first rows", 64, 24, 64, 48, false,
         [](int i, int) { return i; }, [](int, int j, int) { return j; }, 64 * 24},
        {"same width, fewer rows in the frame: those rows", 64, 48, 64, 24, false,
         [](int i, int) { return i < 24 ? i : -1; }, [](int, int j, int) { return j; }, 64 * 24},
        {"same height, other width: resampled, rows stay aligned", 64, 48, 32, 48, false,
         [](int i, int) { return i; }, [](int, int j, int) { return j / 2; }, 64 * 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> src = frame<uint16_t>(c.w, c.h);
        // The fill marks untouched pixels. No frame here contains it: 0xBEEF is 48879, which would
        // need row 48, column 879.
        std::vector<uint16_t> dst(size_t(c.W) * c.H, 0xBEEF);
        // The first 0 is the start position in the buffer. The second is the row length, where 0
        // stands for rows packed at the frame's own width.
        EXPECT_EQ(transferFrame(dst.data(), dst.size(), c.W, c.H, 0, src.data(), c.w, c.h, 0, c.mirror),
                  c.written);
        int bad = 0;
        for (int i = 0; i < c.H; ++i) {
            for (int j = 0; j < c.W; ++j) {
                const int r = c.row(i, j);
                // In the half-size case destination (5, 7) takes source (2, 3), which holds 2003.
                // The column is looked up only when the row is not -1.
                const uint16_t expected = r < 0 ? 0xBEEF : src[size_t(r) * c.w + c.column(i, j, c.W)];
                // The counter moves only on a mismatch, because && stops early otherwise. The
                // first three places are reported, and the rest are just counted.
                if (dst[size_t(i) * c.W + j] != expected && bad++ < 3)
                    ADD_FAILURE() << "destination (" << i << ", " << j << ")";
            }
        }
        EXPECT_EQ(bad, 0);
    }
}

// The frame laid out with rows `step` pixels apart; the padding holds a
// value no frame pixel has, so a sheared copy shows.
template <class T> std::vector<T> padded(const std::vector<T>& packed, int w, int h, int step, T pad)
{
    // The step must be at least w; with less, each row would overwrite the next and the last could
    // run past the end.
    std::vector<T> out(size_t(step) * h, pad);
    for (int r = 0; r < h; ++r)
        std::copy_n(packed.begin() + size_t(r) * w, w, out.begin() + size_t(r) * step);
    return out;
}

// Sends the same picture twice, once packed and once with padded rows, and demands identical
// results. The packed transfer is the reference here; where each pixel belongs is checked by the
// test above.
template <class T> void expectRowLengthIsHonoured(T pad)
{
    const struct {
        const char* name;
        int w, h, step;
        bool mirror;
    } cases[] = {
        {"640 x 480 in a 648 step: block copy row by row", 640, 480, 648, false},
        {"320 x 240 in a 328 step: resampled", 320, 240, 328, false},
        {"640 x 480 in a 648 step, mirrored", 640, 480, 648, true},
        {"a row length below the width means the width", 640, 480, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<T> packed = frame<T>(c.w, c.h);
        // With a step of 100 for a width of 640 there is no padding to lay out, so the source
        // stays packed and only the row length argument differs.
        const std::vector<T> stepped =
            c.step > c.w ? padded(packed, c.w, c.h, c.step, pad) : packed;
        std::vector<T> expected(640 * 480), actual(640 * 480);
        const size_t a = transferFrame(expected.data(), expected.size(), 640, 480, 0, packed.data(), c.w, c.h,
                                       c.w, c.mirror);
        const size_t b = transferFrame(actual.data(), actual.size(), 640, 480, 0, stepped.data(), c.w, c.h,
                                       c.step, c.mirror);
        // Holds for the 320 x 240 frame too, since the count follows the 640 x 480 destination.
        EXPECT_EQ(a, 640u * 480u);
        EXPECT_EQ(b, a);
        EXPECT_TRUE(actual == expected);
    }
}

// Repeats the layouts for each pixel type, as a step counted in bytes instead of pixels would pass
// for uint8_t alone.
TEST(BackImageTransfer, RowLength)
{
    expectRowLengthIsHonoured<uint8_t>(0xEE);
    expectRowLengthIsHonoured<uint16_t>(0xEEEE);
    expectRowLengthIsHonoured<RGBpixel>(RGBpixel{0xEE, 0xEE, 0xEE});
    expectRowLengthIsHonoured<uint32_t>(0xEEEEEEEEu);
}

TEST(BackImageTransfer, AFullCameraFrameIsOneCopyOfItsBytes)
{
    const auto src = frame<uint8_t>(640, 480);
    std::vector<uint8_t> dst(640 * 480);
    EXPECT_EQ(transferFrame(dst.data(), dst.size(), 640, 480, 0, src.data(), 640, 480, 0, false), 307200u);
    EXPECT_EQ(dst, src);
}

TEST(BackImageTransfer, EveryPixelTypeIsCarriedWhole)
{
    std::vector<RGBpixel> rgb(4 * 2);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = {uint8_t(i), uint8_t(10 + i), uint8_t(20 + i)};
    std::vector<RGBpixel> rgbOut(8 * 4);
    transferFrame(rgbOut.data(), rgbOut.size(), 8, 4, 0, rgb.data(), 4, 2, 0, false);
    EXPECT_EQ(rgbOut[0], rgb[0]);
    // Destination (3, 7) halves to source (1, 3), index 4 + 3 = 7, so the pixel is {7, 17, 27}.
    EXPECT_EQ(rgbOut[8 * 3 + 7], rgb[4 + 3]);
    // Four different bytes in each word, so a lost or swapped byte changes the value.
    std::vector<uint32_t> words = {0x11223344u, 0x55667788u};
    std::vector<uint32_t> wordsOut(2);
    transferFrame(wordsOut.data(), wordsOut.size(), 2, 1, 0, words.data(), 2, 1, 0, false);
    EXPECT_EQ(wordsOut, words);
}

TEST(BackImageTransfer, NothingIsWrittenBeyondTheBufferNorFromEmptyFrames)
{
    const auto src = frame<uint8_t>(64, 48);
    // A view whose rectangle says more pixels than its buffer holds.
    std::vector<uint8_t> dst(64 * 10 + 16, 7);
    // The buffer has 656 elements but transferFrame is told 640. The last 16 belong to the guard
    // and must keep their 7.
    std::vector<uint8_t> guard = dst;
    // The view asks for 64 * 48 = 3072 pixels; the count stops at the 640 that fit, ten full rows.
    EXPECT_EQ(transferFrame(dst.data(), size_t(64 * 10), 64, 48, 0, src.data(), 64, 48, 0, false), 640u);
    EXPECT_TRUE(std::equal(dst.begin() + 640, dst.end(), guard.begin() + 640));
    // The same limit on the resampling path; only the first 32 * 24 values of the source are used
    // as the frame.
    EXPECT_EQ(transferFrame(dst.data(), size_t(64 * 10), 64, 48, 0, src.data(), 32, 24, 0, false), 640u);
    EXPECT_TRUE(std::equal(dst.begin() + 640, dst.end(), guard.begin() + 640));
    // A block copy starting past the end copies nothing.
    EXPECT_EQ(transferFrame(dst.data(), size_t(64 * 10), 64, 48, 64 * 20, src.data(), 64, 24, 0, false), 0u);
    // A zero or negative size on either side, frame or view, must give 0 written pixels.
    const struct {
        int w, h, W, H;
    } empty[] = {{0, 48, 64, 48}, {64, 0, 64, 48}, {-5, 48, 64, 48}, {64, 48, 0, 48}, {64, 48, 64, -1}};
    for (const auto& e : empty)
        EXPECT_EQ(transferFrame(dst.data(), dst.size(), e.W, e.H, 0, src.data(), e.w, e.h, 0, false), 0u);
    // The pixel type is spelled out because it cannot be deduced from nullptr.
    EXPECT_EQ(transferFrame<uint8_t>(nullptr, 10, 64, 48, 0, src.data(), 64, 48, 0, false), 0u);
}

} // namespace
