// The stereo test scenes as drawn by Mesa under Xvfb: the cube with its
// logo, the sphere and the spinning cube on a mono and a stereo canvas (the
// shared spin, the eye buffers asked for through the graphics layer, what
// the mono canvas shows where), and the texture loader's rows.
#include "ControlPanel/StereoGLCanvas.h"

#include "Platform/Graphics/Window.h"

#include "ControlPanelGuiSupport.h"

#include <wx/frame.h>
#include <wx/sizer.h>

#include <GL/gl.h>

using namespace kvtest;
namespace graphics = kivora::platform::graphics;

namespace {

constexpr int kSide = 400;

class StereoCanvas : public ::testing::Test {
protected:
    void TearDown() override { cpgui::destroyAllWindows(); }

    // A shown frame with the canvases side by side, each kSide square, once
    // the X server gave them their size.
    template <typename Canvas> std::vector<Canvas*> show(int count)
    {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Stereo canvases");
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        std::vector<Canvas*> canvases;
        for (int i = 0; i < count; ++i) {
            canvases.push_back(new Canvas(frame, wxID_ANY, wxDefaultPosition, wxSize(kSide, kSide)));
            canvases.back()->SetMinSize(wxSize(kSide, kSide));
            sizer->Add(canvases.back());
        }
        frame->SetSizerAndFit(sizer);
        frame->Show();
        for (Canvas* canvas : canvases)
            EXPECT_TRUE(pumpUntil([canvas] { return hasNativeSize(canvas); }))
                << "the canvas never got its size";
        return canvases;
    }

    // The pixel (from the top left) where the mono view puts a point.
    static wxPoint monoPixel(double x, double y, double z)
    {
        const double depth = 0.42 - z;
        const double nx = (0.1 * x / depth) / 0.08, ny = (0.1 * y / depth) / 0.08;
        return {static_cast<int>((nx + 1) / 2 * kSide), static_cast<int>((1 - ny) / 2 * kSide)};
    }

    cpgui::MediaFolder media;
};

TEST_F(StereoCanvas, TheCubeShowsTheLogosTintAtItsCentre)
{
    StereoGLCubeCanvas* canvas = show<StereoGLCubeCanvas>(1)[0];
    const Rgb tint =
        cpgui::fileColour(std::string(kvtest::binDir()) + "/" + StereoGLCubeCanvas::kLogoPath, 4, 250);
    // The tint: green above red and blue, which are equal.
    ASSERT_GT(tint.g - tint.r, 30) << describe(tint);
    ASSERT_EQ(tint.r, tint.b) << describe(tint);
    // Lit, the face keeps the logo's hue; waited for on screen, as shown.
    const auto tinted = [](const Rgb& c) { return c.g - c.r > 15 && std::abs(c.r - c.b) < 12 && c.g < 250; };
    wxImage shown;
    Rgb centre;
    EXPECT_TRUE(pumpUntil([&] {
        shown = frontBuffer(*canvas, canvas->context());
        centre = pixelAt(shown, kSide / 2, kSide / 2);
        return tinted(centre);
    })) << describe(centre);
    savePicture(shown, "StereoCubeCanvas");
}

TEST_F(StereoCanvas, TheSpinAdvancesOncePerEyeAndOnlyTheStereoCanvasSelectsEyeBuffers)
{
    std::vector<StereoGLSphereCubeCanvas*> canvases = show<StereoGLSphereCubeCanvas>(2);
    StereoGLSphereCubeCanvas* mono = canvases[0];
    StereoGLSphereCubeCanvas* stereo = canvases[1];
    // Cleared after construction: the next paint is mono.
    mono->setStereo(false);
    ASSERT_TRUE(stereo->isStereo());
    EXPECT_FALSE(mono->hasStereoVisual()) << "Xvfb offers no stereo visual";
    // Both painted as shown; then the shared spin starts afresh and each is
    // painted once more with no event handled in between.
    frontBuffer(*mono, mono->context());
    frontBuffer(*stereo, stereo->context());
    StereoGLSphereCubeCanvas::setSpinAngle(StereoGLSphereCubeCanvas::kInitialSpin);

    graphics::GlCallLog monoLog;
    mono->renderNow();
    EXPECT_EQ(StereoGLSphereCubeCanvas::spinAngle(), 31.0);
    EXPECT_TRUE(monoLog.described().empty()) << monoLog.described().front();
    monoLog.clear();
    {
        graphics::GlCallLog stereoLog;
        stereo->renderNow();
        EXPECT_EQ(StereoGLSphereCubeCanvas::spinAngle(), 33.0);
        EXPECT_EQ(stereoLog.calls(),
                  (std::vector<graphics::GlCall>{graphics::GlCall::selectDrawBuffer(GL_BACK_LEFT),
                                                 graphics::GlCall::selectDrawBuffer(GL_BACK_RIGHT)}));
    }

    const wxImage shown = cpgui::drawnFrame(*mono);
    savePicture(shown, "StereoSphereCubeMono");
    const wxPoint sphere = monoPixel(0.05, 0.05, 0.1);
    const wxPoint cube = monoPixel(-0.15, -0.15, -0.3);
    // Blue well above green and red at the sphere, red well above the
    // others at the cube.
    const Rgb atSphere = pixelAt(shown, sphere.x, sphere.y), atCube = pixelAt(shown, cube.x, cube.y);
    EXPECT_TRUE(atSphere.b > atSphere.g + 30 && atSphere.b > atSphere.r + 30) << describe(atSphere);
    EXPECT_TRUE(atCube.r > atCube.g + 60 && atCube.r > atCube.b + 60) << describe(atCube);
    EXPECT_EQ(pixelAt(shown, 5, 5), (Rgb{0, 0, 0})) << "the background is cleared black";
}

TEST_F(StereoCanvas, AnOddSizedRgbTextureReadsBackAsItsFileBottomRowFirst)
{
    StereoGLCubeCanvas* canvas = show<StereoGLCubeCanvas>(1)[0];
    kvtest::TempDir folder;
    constexpr int width = 33, height = 17;
    wxImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetRGB(x, y, static_cast<unsigned char>(x * 7), static_cast<unsigned char>(y * 13),
                         static_cast<unsigned char>(x * 3 + y * 5));
    const std::string file = folder.path() + "/odd.png";
    ASSERT_TRUE(image.SaveFile(file, wxBITMAP_TYPE_PNG));

    ASSERT_TRUE(canvas->SetCurrent(canvas->context()));
    GLuint texture = loadTexture(file);
    GLuint empty = loadTexture(folder.path() + "/missing.png");
    ASSERT_NE(texture, 0u);
    ASSERT_NE(empty, 0u);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    std::vector<unsigned char> read(width * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, read.data());
    int wrong = 0;
    for (int row = 0; row < height; ++row) {
        const unsigned char* expected = image.GetData() + (height - 1 - row) * width * 3;
        wrong += !std::equal(expected, expected + width * 3, read.data() + row * width * 3);
    }
    EXPECT_EQ(wrong, 0) << "rows differing from the file's, bottom row first";

    // A file that does not load gives a texture without image data.
    glBindTexture(GL_TEXTURE_2D, empty);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteTextures(1, &texture);
    glDeleteTextures(1, &empty);
}

} // namespace
