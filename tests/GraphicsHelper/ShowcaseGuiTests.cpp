// A frame with every control of the library as a program would lay it out:
// a camera view with overlays, a scene view, a numeric spin control and an
// icon text button. Its picture, as presented on the screen, is the
// artefact KvGraphicsHelper64.png.
#include "GraphicsHelper/NumSpinCtrl.h"
#include "GraphicsHelper/XIcon.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/glcanvas.h>

#include <cmath>
#include <vector>

using namespace kivora::graphics;
using kvtest::pixelAt;
using kvtest::Rgb;

namespace {

class ShowcaseTest : public ::testing::Test, public gfxtest::FrameTest {};

// Lays out both views and the small controls on one panel, then polls the presented picture until
// known pixels have their expected colours.
TEST_F(ShowcaseTest, TheControlsTogetherArePicturedAsPresented)
{
    OpenGlCtrl camera;
    OpenGlCtrl scene(OpenGlCtrl::Perspective3D, true);
    // The camera view is 640 by 480, the size of the frame drawn in it, so the fitted image needs
    // no enlarging.
    ASSERT_TRUE(create(camera, {10, 10, 650, 490}));
    ASSERT_TRUE(create(scene, {660, 10, 1260, 490}));

    // A synthetic camera frame: dark background with four bright blobs.
    const int w = 640, h = 480;
    std::vector<unsigned char> frame(size_t(w) * h, 20);
    const POINT blobs[] = {{160, 120}, {480, 120}, {160, 360}, {480, 360}};
    // Fills discs of radius 6. The centres lie at least 120 pixels from each border, so the index
    // needs no range check.
    for (const POINT& b : blobs)
        for (int y = -6; y <= 6; ++y)
            for (int x = -6; x <= 6; ++x)
                if (x * x + y * y <= 36)
                    frame[size_t(b.y + y) * w + b.x + x] = 250;
    camera.ChangeImageParams(w, h, false, OpenGlCtrl::Grey8);
    camera.FitImage();
    camera.SetBackImage(frame.data(), w, h, w);
    for (const POINT& b : blobs) {
        camera.Draw(new Cross({double(b.x), double(b.y)}, rgbColor(0, 255, 0), 12, 1));
        camera.Draw(new Circle({double(b.x), double(b.y)}, 14, rgbColor(255, 200, 0), 1));
    }
    camera.Draw(new Rect(PointD{100, 60}, 440, 360, rgbColor(255, 0, 0), 2, StippleType(5)));
    camera.Draw(new Annotation({110, 80}, "tracking region", rgbColor(255, 0, 0)));
    // The line width 0 has to give a filled box: the pixel checked later lies inside it, not on
    // its edge.
    Rect badge(PointD{10, 10}, 60, 16, rgbColor(200, 0, 0), 0);
    // Draw gets objects made with new that this test never deletes, whereas DrawFixed gets the
    // addresses of locals and so must not delete them.
    camera.DrawFixed(&badge);
    Annotation live({16, 22}, "LIVE", rgbColor(255, 255, 255));
    camera.DrawFixed(&live);

    scene.ChangeImageParams(600, 480, false, OpenGlCtrl::Grey8);
    scene.Draw(new Axis({0, 0, 0}, {0, 0, 0},
                        ColorAxis3D(rgbColor(255, 0, 0), rgbColor(0, 255, 0), rgbColor(0, 0, 255)), 0.15));
    scene.Draw(new Cube({0.2, 0.35, -0.05}, {0.4, 0.25, 0.01}, {0, 0, 0}, rgbColor(90, 90, 110)));
    const Point3D cams[] = {{-0.25, 0.4, 0}, {0.25, 0.4, 0}};
    for (const Point3D& c : cams) {
        scene.Draw(new Camera(c, {20, 0, 0}, rgbColor(160, 160, 160)));
        // Both lines end at (0, 0.15, 0), where the sphere sits and the arrow starts.
        scene.Draw(new Line3D(c, {0, 0.15, 0}, rgbColor(255, 255, 0), 1, StippleType(1)));
    }
    scene.Draw(new Sphere({0, 0.15, 0}, rgbColor(255, 0, 255), 0.02));
    scene.Draw(new Arrow3D({0, 0.15, 0}, {0.1, 0.25, 0}, rgbColor(0, 255, 255), 0.03, 25, 1));
    scene.Rotate3D({15.0, -20.0, 0.0});

    // The panel is the parent of these controls and destroys them, so they are not deleted here.
    wxTextCtrl* buddy = new wxTextCtrl(panel(), wxID_ANY, "", wxPoint(10, 510), wxSize(90, -1));
    CNumSpinCtrl* exposure = new CNumSpinCtrl(panel(), wxID_ANY, wxPoint(102, 510));
    exposure->SetBuddy(buddy);
    exposure->SetRangeAndDelta(0.0, 20.0, 0.25);
    exposure->SetDecimalPlaces(2);
    exposure->SetPos(7.5);
    CXIcon* button = new CXIcon(panel(), wxID_ANY, "", wxPoint(220, 510), wxSize(40, 28), wxBU_LEFT);
    button->SetIcon(101, 16)
        .SetWindowTextA("Cameras ready")
        .SetTextColor(rgbColor(230, 230, 230))
        .SetBold(true);

    ASSERT_TRUE(show());
    camera.DrawToScreen();
    scene.DrawToScreen();
    // The value shows without a trailing zero although two decimal places are set.
    EXPECT_EQ(buddy->GetValue(), "7.5");

    // The fixed badge, in window pixels of the camera view, shows on screen.
    const wxPoint badgeAt =
        camera.GetWindow()->GetScreenPosition() - panel()->GetScreenPosition() + wxPoint(40, 14);
    wxImage picture;
    // Draws both views again on each try, since what is presented may reach the screen only later.
    // The positions are differences of screen positions, which makes them relative to the panel as
    // the picture is.
    const bool presented = kvtest::pumpUntil([&] {
        camera.DrawToScreen();
        scene.DrawToScreen();
        picture = kvtest::screenPicture(panel());
        const POINT blob = camera.GetScreenPoint({160.0, 120.0});
        const wxPoint blobAt =
            camera.GetWindow()->GetScreenPosition() - panel()->GetScreenPosition() + wxPoint(blob.x, blob.y);
        // The offset (3, 3) is inside the blob, as 9 + 9 = 18 is below 36, but clear of the cross
        // at its centre and of the circle of radius 14 around it.
        return pixelAt(picture, badgeAt.x, badgeAt.y) == (Rgb{200, 0, 0}) &&
               pixelAt(picture, blobAt.x + 3, blobAt.y + 3) == (Rgb{250, 250, 250});
    });
    EXPECT_TRUE(presented) << "badge " << kvtest::describe(pixelAt(picture, badgeAt.x, badgeAt.y));
    // Saved even when the expectation above failed, so the last picture can be looked at.
    EXPECT_TRUE(kvtest::savePicture(picture, "KvGraphicsHelper64.png"));
}

} // namespace
