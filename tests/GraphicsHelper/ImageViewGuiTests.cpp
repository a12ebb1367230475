// An image view on the Xvfb screen: a known back image shows its known
// pixels at known zoom and pan, the back image of each pixel type and of a
// caller's buffer, the configuration rules, and two views drawn one after
// the other.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/glcanvas.h>

#include <GL/glx.h>

#include <cmath>
#include <vector>

using namespace kivora::graphics;
using kvtest::pixelAt;
using kvtest::Rgb;

namespace {

// A grey pattern whose every pixel tells where it came from.
std::vector<unsigned char> pattern(int w, int h)
{
    std::vector<unsigned char> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = (unsigned char)(16 + (x * 7 + y * 13) % 224);
    return p;
}

class ImageViewTest : public ::testing::Test, public gfxtest::FrameTest {};

// Window pixels that do not show the image pixel the view transform puts
// there (black outside the image), ignoring the first blackColumns columns.
// At a zoom that is not whole, where implementations round the image's
// start differently, any image pixel under the window pixel's extent will do.
int mismatches(const wxImage& shot, const std::vector<unsigned char>& image, int w, int h, double zoom,
               double panX, double panY, std::string* first, int blackColumns = 0)
{
    const bool whole = zoom == std::floor(zoom);
    auto candidates = [&](int x, double pan) {
        const double a = std::floor((x - pan) / zoom);
        return std::pair<double, double>{a, whole ? a : std::floor((x + 1 - pan) / zoom)};
    };
    auto value = [&](double ix, double iy) {
        return (ix >= 0 && iy >= 0 && ix < w && iy < h) ? int(image[size_t(iy) * w + size_t(ix)]) : 0;
    };
    int bad = 0;
    for (int y = 0; y < shot.GetHeight(); ++y) {
        const auto ys = candidates(y, panY);
        for (int x = blackColumns; x < shot.GetWidth(); ++x) {
            const auto xs = candidates(x, panX);
            const Rgb c = pixelAt(shot, x, y);
            bool ok = false;
            for (double iy : {ys.first, ys.second})
                for (double ix : {xs.first, xs.second})
                    ok = ok || (c.r == value(ix, iy) && c.g == c.r && c.b == c.r);
            if (!ok && bad++ == 0 && first)
                *first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + kvtest::describe(c) +
                         ", expected " + std::to_string(value(xs.first, ys.first));
        }
    }
    return bad;
}

TEST_F(ImageViewTest, AKnownImageShowsItsPixelsAtKnownZoomAndPan)
{
    OpenGlCtrl view;
    ASSERT_TRUE(create(view, {10, 10, 330, 250}));
    const int w = 160, h = 120;
    std::vector<unsigned char> image = pattern(w, h);
    view.ChangeImageParams(w, h, false, OpenGlCtrl::Grey8);
    view.SetBackImage(image.data(), w, h, w);

    struct Case {
        const char* name;
        std::function<void()> apply;
        double zoom, panX, panY;
        int blackColumns;
    };
    const Case cases[] = {
        {"fitted: zoom 2", [&] { view.FitImage(); }, 2.0, 0, 0, 0},
        {"zoom 1, centred", [&] { view.Zoom1X(); }, 1.0, 80, 60, 0},
        {"zoom 1 at the origin", [&] { view.ResetPan(); }, 1.0, 0, 0, 0},
        {"panned 100 left",
         [&] {
             view.Pan({-100, 0});
         },
         1.0, -100, 0, 0},
        {"panned up and left",
         [&] {
             view.Pan({63, -21});
         },
         1.0, -37, -21, 0},
        {"panned right and down",
         [&] {
             view.Pan({87, 51});
         },
         1.0, 50, 30, 0},
        {"zoom 3 at the origin",
         [&] {
             view.ResetPan();
             view.SetZoomAbsolute(3.0);
         },
         3.0, 0, 0, 0},
        // The image starts half a pixel left of the window: the first try
        // skips 50 columns, the second 51, which start at window column 1.
        {"zoom 2, 101 left",
         [&] {
             view.SetZoomAbsolute(2.0);
             view.Pan({-101, 0});
         },
         2.0, -101, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.apply();
        EXPECT_NEAR(view.GetZoomAbsolute(), c.zoom, 1e-6);
        EXPECT_NEAR(view.GetView().modelviewCopy()[12], c.panX, 1e-3);
        EXPECT_NEAR(view.GetView().modelviewCopy()[13], c.panY, 1e-3);
        const wxImage shot = kvtest::grab(view);
        ASSERT_TRUE(shot.IsOk());
        ASSERT_EQ(shot.GetWidth(), 320);
        ASSERT_EQ(shot.GetHeight(), 240);
        std::string first;
        EXPECT_EQ(mismatches(shot, image, w, h, c.zoom, c.panX, c.panY, &first, c.blackColumns), 0) << first;
        for (int y = 0; y < 240 && c.blackColumns; y += 17)
            EXPECT_EQ(pixelAt(shot, 0, y), (Rgb{0, 0, 0}));
    }
    EXPECT_EQ(view.GetSkipPixels(), 51);
    view.ResetPan();
    view.Pan({-100, 0});
    kvtest::grab(view);
    EXPECT_EQ(view.GetSkipPixels(), 50);
}

TEST_F(ImageViewTest, ACameraImageFitsAWideWindow)
{
    OpenGlCtrl view;
    ASSERT_TRUE(create(view, {0, 0, 1280, 720}));
    const int w = 640, h = 480;
    std::vector<unsigned char> image = pattern(w, h);
    view.ChangeImageParams(w, h, false, OpenGlCtrl::Grey8);
    view.FitImage();
    EXPECT_DOUBLE_EQ(view.GetZoomAbsolute(), 1.5);
    EXPECT_NEAR(view.GetView().modelviewCopy()[12], 160.0, 1e-4);
    EXPECT_NEAR(view.GetView().modelviewCopy()[13], 0.0, 1e-4);
    view.SetBackImage(image.data(), w, h, w);
    const wxImage shot = kvtest::grab(view);
    std::string first;
    EXPECT_EQ(mismatches(shot, image, w, h, 1.5, 160, 0, &first), 0) << first;
    // Window pixels and image pixels map both ways, over the whole window.
    const struct {
        POINT client;
        PointD image;
    } points[] = {{{160, 0}, {0, 0}}, {{1119, 719}, {639.333, 479.333}}, {{640, 360}, {320, 240}}};
    for (const auto& p : points) {
        const PointD q = view.GetPointConverted(p.client);
        EXPECT_NEAR(q.first, p.image.first, 1e-3);
        EXPECT_NEAR(q.second, p.image.second, 1e-3);
        EXPECT_EQ(view.GetScreenPoint(q), p.client);
        unsigned char pixel = 1;
        view.GetPointConverted(p.client, pixel);
        EXPECT_EQ(pixel, pixelAt(shot, p.client.x, p.client.y).r);
    }
}

TEST_F(ImageViewTest, EveryPixelTypeAndACallersBufferIsDrawn)
{
    OpenGlCtrl view;
    ASSERT_TRUE(create(view, {10, 10, 74, 58}));
    const int w = 64, h = 48;
    std::vector<unsigned short> grey16(size_t(w) * h, 0x8000);
    grey16[5 * w + 7] = 0x1234;
    std::vector<RGBpixel> rgb(size_t(w) * h, RGBpixel{200, 100, 50});
    std::vector<uint32_t> rgba(size_t(w) * h, 0xFF3060A0u); // bytes A0 60 30 FF: red A0, green 60, blue 30

    view.ChangeImageParams(w, h, false, OpenGlCtrl::Grey16);
    EXPECT_EQ(view.GetBackImagePtr(), nullptr);
    ASSERT_NE(view.GetBackImagePtr16(), nullptr);
    view.SetBackImage(grey16.data(), w, h, w);
    wxImage shot = kvtest::grab(view);
    EXPECT_NEAR(pixelAt(shot, 30, 30).r, 128, 1);
    unsigned char pixel = 1;
    view.GetPointConverted({7, 5}, pixel);
    EXPECT_EQ(pixel, 0x34);
    pixel = 1;
    view.GetPointConverted({70, 5}, pixel); // right of the image
    EXPECT_EQ(pixel, 255);
    pixel = 0;
    view.GetPointConverted({7, 5}, pixel); // 0 on entry: not read
    EXPECT_EQ(pixel, 0);

    view.ChangeImageParams(w, h, false, OpenGlCtrl::Rgb24);
    ASSERT_NE(view.GetBackImagePtrRgb(), nullptr);
    EXPECT_EQ(view.GetBackImagePtr16(), nullptr);
    view.SetBackImage(rgb.data(), w, h, w);
    shot = kvtest::grab(view);
    EXPECT_EQ(pixelAt(shot, 30, 30), (Rgb{200, 100, 50}));
    pixel = 1;
    view.GetPointConverted({3, 3}, pixel);
    EXPECT_EQ(pixel, (200 + 100 + 50) / 3);

    view.ChangeImageParams(w, h, false, OpenGlCtrl::Rgba32);
    view.SetBackImage(rgba.data(), w, h, w);
    shot = kvtest::grab(view);
    EXPECT_EQ(pixelAt(shot, 30, 30), (Rgb{0xA0, 0x60, 0x30}));
    pixel = 1;
    view.GetPointConverted({3, 3}, pixel);
    EXPECT_EQ(pixel, 0xA0);

    // A caller's grey buffer, drawn as it changes, never freed by the view.
    std::vector<unsigned char> mine(size_t(w) * h, 40);
    view.SetUserBackImagePtr(mine.data(), w, h);
    EXPECT_TRUE(view.IsUserBackImage());
    EXPECT_EQ(view.GetBackImagePtr(), mine.data());
    shot = kvtest::grab(view);
    EXPECT_EQ(pixelAt(shot, 30, 30), (Rgb{40, 40, 40}));
    mine[30 * w + 30] = 220;
    shot = kvtest::grab(view);
    EXPECT_EQ(pixelAt(shot, 30, 30), (Rgb{220, 220, 220}));
    view.ClearBackImage();
    EXPECT_EQ(mine[30 * w + 30], 0);
    // A frame handed over drops the caller's buffer: no buffer until the
    // next configuration.
    view.SetBackImage(rgba.data(), w, h, w);
    EXPECT_FALSE(view.IsUserBackImage());
    EXPECT_EQ(view.GetBackImagePtr(), nullptr);
    EXPECT_EQ(view.GetBackImagePtr32(), nullptr);
    view.ChangeImageParams(w, h, true, OpenGlCtrl::Grey8);
    std::vector<unsigned char> grey(size_t(w) * h, 90);
    view.SetBackImage(grey.data(), w, h, w);
    shot = kvtest::grab(view);
    EXPECT_EQ(pixelAt(shot, 30, 30), (Rgb{90, 90, 90}));

    // Switching the back image off clears it; back on, it shows black.
    view.SetDrawbackImage(false);
    EXPECT_EQ(view.GetBackImagePtr()[0], 0);
    shot = kvtest::grab(view);
    EXPECT_EQ(pixelAt(shot, 30, 30), (Rgb{0, 0, 0}));
    view.SetDrawbackImage(true);
    shot = kvtest::grab(view);
    EXPECT_EQ(pixelAt(shot, 30, 30), (Rgb{0, 0, 0}));
    // A mirrored frame shows each row reversed.
    std::vector<unsigned char> ramp = pattern(w, h);
    view.SetBackImage(ramp.data(), w, h, w, true);
    shot = kvtest::grab(view);
    EXPECT_EQ(pixelAt(shot, 0, 10).r, ramp[10 * w + (w - 1)]);
    EXPECT_EQ(pixelAt(shot, w - 1, 10).r, ramp[10 * w]);
}

TEST_F(ImageViewTest, ConfigurationRebuildsOnlyWhenItMust)
{
    OpenGlCtrl view;
    ASSERT_TRUE(create(view, {10, 10, 330, 250}));
    view.ChangeImageParams(160, 120, false, OpenGlCtrl::Grey8);
    unsigned char* grey = view.GetBackImagePtr();
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(view.GetImageBufferSize(), 160 * 120);
    view.FitImage();
    view.Pan({5, 7});
    const auto zoomed = view.GetView().modelviewCopy();
    // The same size again: nothing changes.
    view.ChangeImageParams(160, 120, false, OpenGlCtrl::Grey8);
    EXPECT_EQ(view.GetView().modelviewCopy(), zoomed);
    EXPECT_EQ(view.GetBackImagePtr(), grey);
    // Forced: zoom and pan reset (zoom 1, centred).
    view.ChangeImageParams(160, 120, true, OpenGlCtrl::Grey8);
    EXPECT_DOUBLE_EQ(view.GetZoomAbsolute(), 1.0);
    EXPECT_NEAR(view.GetView().modelviewCopy()[12], 80.0, 1e-4);
    // Another type at the same size only records the type.
    view.FitImage();
    view.ChangeImageParams(160, 120, false, OpenGlCtrl::Rgb24);
    EXPECT_EQ(view.GetBackImageType(), OpenGlCtrl::Rgb24);
    EXPECT_EQ(view.GetBackImagePtr(), grey);
    EXPECT_EQ(view.GetBackImagePtrRgb(), nullptr);
    EXPECT_DOUBLE_EQ(view.GetZoomAbsolute(), 2.0);
    // Forced, the RGB buffer replaces the grey one; after that every call
    // rebuilds (there is no grey buffer) and keeps the RGB buffer.
    view.ChangeImageParams(160, 120, true, OpenGlCtrl::Rgb24);
    RGBpixel* rgb = view.GetBackImagePtrRgb();
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(view.GetBackImagePtr(), nullptr);
    view.FitImage();
    view.ChangeImageParams(160, 120, false, OpenGlCtrl::Rgb24);
    EXPECT_DOUBLE_EQ(view.GetZoomAbsolute(), 1.0);
    EXPECT_EQ(view.GetBackImagePtrRgb(), rgb);
    // A grey-16 frame into an RGB view has no buffer to go to.
    std::vector<unsigned short> frame16(160 * 120, 7);
    view.SetBackImage(frame16.data(), 160, 120, 160);
    EXPECT_EQ(view.GetBackImagePtr16(), nullptr);
    // Sizes of 0 or less keep the rectangle and the buffers.
    view.ChangeImageParams(0, 50, false, OpenGlCtrl::Rgb24);
    view.ChangeImageParams(-4, -4, true, OpenGlCtrl::Rgb24);
    EXPECT_EQ(view.GetImageWidth(), 160);
    EXPECT_EQ(view.GetBackImagePtrRgb(), rgb);
    // A size beyond any camera's is refused the same way.
    view.ChangeImageParams(1 << 20, 1 << 20, true, OpenGlCtrl::Rgb24);
    EXPECT_EQ(view.GetImageWidth(), 160);
    // A larger size grows the buffer.
    view.SetImageWidth(320);
    EXPECT_EQ(view.GetImageWidth(), 320);
    EXPECT_EQ(view.GetBackImageType(), OpenGlCtrl::Grey8);
    EXPECT_EQ(view.GetImageBufferSize(), 320 * 120);
    view.SetImageHeight(240);
    EXPECT_EQ(view.GetRectWhole(), (RECT{0, 0, 320, 240}));
    EXPECT_EQ(view.GetCanvasWidth(), 320);
    EXPECT_EQ(view.GetCanvasHeight(), 240);
    // The display mode is only stored; lighting is never on.
    EXPECT_EQ(view.GetDisplayMode(), 1);
    view.SetDisplayMode(4);
    EXPECT_EQ(view.GetDisplayMode(), 4);
    EXPECT_FALSE(view.GetLighting());
    EXPECT_EQ(view.GetPerspectiveMode(), OpenGlCtrl::Orthographic2D);
    OpenGlCtrl scene(OpenGlCtrl::Perspective3D, false);
    EXPECT_EQ(scene.GetPerspectiveMode(), OpenGlCtrl::Perspective3D);
    EXPECT_FALSE(scene.IsWindow());
}

TEST_F(ImageViewTest, ViewsDrawnOneAfterTheOtherEachUseTheirOwnContext)
{
    OpenGlCtrl left, right;
    ASSERT_TRUE(create(left, {10, 10, 74, 58}));
    ASSERT_TRUE(create(right, {100, 10, 164, 58}));
    std::vector<unsigned char> dark(64 * 48, 30), bright(64 * 48, 230);
    left.ChangeImageParams(64, 48, false, OpenGlCtrl::Grey8);
    right.ChangeImageParams(64, 48, false, OpenGlCtrl::Grey8);
    left.SetBackImage(dark.data(), 64, 48, 64);
    right.SetBackImage(bright.data(), 64, 48, 64);
    // With the left view's context current, drawing the right one restores it.
    {
        AutoWglContext outer(left.GetWindow(), left.GetContext(), nullptr, "test");
        ASSERT_TRUE(outer.IsCurrent());
        const GLXContext leftContext = glXGetCurrentContext();
        wxImage r;
        EXPECT_TRUE(right.DrawToImage(r));
        EXPECT_EQ(pixelAt(r, 20, 20), (Rgb{230, 230, 230}));
        EXPECT_EQ(glXGetCurrentContext(), leftContext);
        EXPECT_EQ(glXGetCurrentDrawable(), left.GetWindow()->GetXWindow());
    }
    const wxImage l = kvtest::grab(left);
    EXPECT_EQ(pixelAt(l, 20, 20), (Rgb{30, 30, 30}));
    // Nothing was current before: nothing is current after.
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    // What DrawToScreen presents reaches the screen.
    left.DrawToScreen();
    right.DrawToScreen();
    EXPECT_TRUE(kvtest::pumpUntil([&] {
        const wxImage screen = kvtest::screenPicture(panel());
        return pixelAt(screen, 40, 30) == (Rgb{30, 30, 30}) &&
               pixelAt(screen, 130, 30) == (Rgb{230, 230, 230});
    }));
}

TEST_F(ImageViewTest, ADestroyedParentLeavesTheViewWithoutAWindow)
{
    OpenGlCtrl view;
    wxWindow* holder = new wxWindow(panel(), wxID_ANY, wxPoint(0, 0), wxSize(100, 100));
    ASSERT_TRUE(view.Create({0, 0, 64, 48}, holder));
    ASSERT_TRUE(show());
    kvtest::pumpUntil([&] { return view.GetWindow()->IsShownOnScreen(); });
    EXPECT_FALSE(view.Create({0, 0, 64, 48}, holder)); // once only
    view.ChangeImageParams(64, 48, false, OpenGlCtrl::Grey8);
    holder->Destroy();
    EXPECT_FALSE(view.IsWindow());
    EXPECT_EQ(view.GetCanvasWidth(), 0);
    wxImage image;
    EXPECT_FALSE(view.DrawToImage(image));
    view.DrawToScreen();
    view.FitImage();
}

} // namespace

namespace {

// Odd row lengths (no row a multiple of four bytes) draw unsheared; a
// caller's RGB buffer replaces the view's own grey one; a whole-image
// rectangle larger than a caller's buffer draws only the buffer's whole
// rows and reads nothing beyond it.
TEST_F(ImageViewTest, OddWidthsAndBuffers)
{
    {
        SCOPED_TRACE("a 638-wide grey image");
        OpenGlCtrl view;
        const int w = 638, h = 120;
        ASSERT_TRUE(create(view, {10, 10, 10 + w, 10 + h}));
        const std::vector<unsigned char> image = pattern(w, h);
        view.ChangeImageParams(w, h, false, OpenGlCtrl::Grey8);
        view.SetBackImage(const_cast<unsigned char*>(image.data()), w, h, w);
        const wxImage shot = kvtest::grab(view);
        ASSERT_EQ(shot.GetWidth(), w);
        std::string first;
        EXPECT_EQ(mismatches(shot, image, w, h, 1.0, 0, 0, &first), 0) << first;
    }
    {
        SCOPED_TRACE("a 213-wide RGB image");
        OpenGlCtrl view;
        const int w = 213, h = 100;
        ASSERT_TRUE(create(view, {10, 200, 10 + w, 200 + h}));
        std::vector<RGBpixel> image(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image[size_t(y) * w + x] = {uint8_t(x), uint8_t(y * 2), uint8_t((x + y) % 251)};
        view.ChangeImageParams(w, h, false, OpenGlCtrl::Rgb24);
        view.SetBackImage(image.data(), w, h, w);
        const wxImage shot = kvtest::grab(view);
        ASSERT_EQ(shot.GetWidth(), w);
        int bad = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const RGBpixel& p = image[size_t(y) * w + x];
                if (pixelAt(shot, x, y) != (Rgb{p.r, p.g, p.b}) && bad++ == 0)
                    ADD_FAILURE() << "(" << x << ", " << y << ") is " << kvtest::describe(pixelAt(shot, x, y));
            }
        }
        EXPECT_EQ(bad, 0);
    }
    {
        SCOPED_TRACE("the view's own grey buffer, then a caller's RGB buffer");
        OpenGlCtrl view;
        const int w = 64, h = 48;
        ASSERT_TRUE(create(view, {300, 200, 300 + w, 200 + h}));
        view.ChangeImageParams(w, h, false, OpenGlCtrl::Grey8);
        std::vector<unsigned char> grey(size_t(w) * h, 77);
        view.SetBackImage(grey.data(), w, h, w);
        EXPECT_EQ(pixelAt(kvtest::grab(view), 20, 20), (Rgb{77, 77, 77}));
        std::vector<RGBpixel> mine(size_t(w) * h, RGBpixel{10, 200, 30});
        view.SetUserBackImagePtr(mine.data(), w, h);
        EXPECT_EQ(pixelAt(kvtest::grab(view), 20, 20), (Rgb{10, 200, 30}));
    }
    {
        SCOPED_TRACE("a whole-image rectangle beyond a caller's buffer");
        OpenGlCtrl view;
        const int w = 64, h = 48, wide = 100;
        ASSERT_TRUE(create(view, {400, 10, 400 + w, 10 + h}));
        view.ChangeImageParams(w, h, false, OpenGlCtrl::Grey8);
        std::vector<unsigned char> mine = pattern(w, h);  // exactly w x h: ASan sees any read past it
        view.SetUserBackImagePtr(mine.data(), w, h);
        view.SetRectWhole({0, 0, wide, h});
        // Read at the new width, the buffer holds 30 whole rows.
        const int rows = w * h / wide;
        std::vector<unsigned char> expected(size_t(wide) * h, 0);
        std::copy_n(mine.begin(), size_t(rows) * wide, expected.begin());
        const wxImage shot = kvtest::grab(view);
        std::string first;
        EXPECT_EQ(mismatches(shot, expected, wide, h, 1.0, 0, 0, &first), 0) << first;
    }
}

}  // namespace
