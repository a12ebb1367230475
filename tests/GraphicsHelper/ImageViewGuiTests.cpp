// An image view on the Xvfb screen: a known back image shows its known
// pixels at known zoom and pan, drawn by the GL and read back.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/glcanvas.h>

#include <vector>

using namespace kivora::graphics;
using gfxtest::pixelAt;
using gfxtest::Rgb;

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

// Every window pixel shows the image pixel the view transform puts there
// (or black outside the image).
int mismatches(const wxImage& shot, const std::vector<unsigned char>& image, int w, int h, double zoom, double panX,
               double panY, std::string* first)
{
    int bad = 0;
    for (int y = 0; y < shot.GetHeight(); ++y) {
        for (int x = 0; x < shot.GetWidth(); ++x) {
            const double ix = (x - panX) / zoom, iy = (y - panY) / zoom;
            int expected = 0;
            if (ix >= 0 && iy >= 0 && ix < w && iy < h)
                expected = image[size_t(iy) * w + size_t(ix)];
            const Rgb c = pixelAt(shot, x, y);
            if (c.r != expected || c.g != expected || c.b != expected) {
                if (bad++ == 0 && first)
                    *first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + gfxtest::describe(c) +
                             ", expected " + std::to_string(expected);
            }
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

    view.FitImage();
    EXPECT_DOUBLE_EQ(view.GetZoomAbsolute(), 2.0);
    std::string first;
    wxImage shot = gfxtest::grab(view);
    ASSERT_TRUE(shot.IsOk());
    ASSERT_EQ(shot.GetWidth(), 320);
    EXPECT_EQ(mismatches(shot, image, w, h, 2.0, 0, 0, &first), 0) << first;

    view.Zoom1X();
    shot = gfxtest::grab(view);
    EXPECT_EQ(mismatches(shot, image, w, h, 1.0, 80, 60, &first), 0) << first;
}

} // namespace
