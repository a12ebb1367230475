// A scene view on the Xvfb screen: each 3-D drawable lands where the view's
// own matrices project it, also after the view is moved and turned by the
// mouse and the wheel.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/glcanvas.h>

#include <cmath>

using namespace kivora::graphics;
using kvtest::anyNear;
using kvtest::dominated;
using kvtest::pixelAt;
using kvtest::Rgb;

namespace {

constexpr COLORREF kRed = rgbColor(255, 0, 0);
constexpr COLORREF kGreen = rgbColor(0, 255, 0);
constexpr COLORREF kBlue = rgbColor(0, 0, 255);
constexpr COLORREF kGrey = rgbColor(180, 180, 180);

class SceneViewTest : public ::testing::Test, public gfxtest::FrameTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(create(view, {10, 10, 330, 250}));
        view.ChangeImageParams(320, 240, false, OpenGlCtrl::Grey8);
    }
    // The client pixel where the last frame put a scene point.
    POINT projected(const Point3D& p) const
    {
        const ViewTransform& v = view.GetView();
        double wx = 0, wy = 0, wz = 0;
        projectPoint(p.x, p.y, p.z, v.modelviewCopy().data(), v.projectionCopy().data(),
                     v.viewportCopy().data(), wx, wy, wz);
        return {int(std::floor(wx)), int(std::floor(v.viewportCopy()[3] - wy))};
    }
    bool shows(const wxImage& shot, const Point3D& p, int channel, int radius = 2) const
    {
        const POINT at = projected(p);
        return anyNear(shot, at.x, at.y, radius, [channel](const Rgb& c) { return dominated(c, channel); });
    }
    bool lit(const wxImage& shot, const Point3D& p, int radius = 2) const
    {
        const POINT at = projected(p);
        return anyNear(shot, at.x, at.y, radius, [](const Rgb& c) { return c.r + c.g + c.b > 120; });
    }
    OpenGlCtrl view{OpenGlCtrl::Perspective3D, true};
};

TEST_F(SceneViewTest, EachDrawableLandsWhereTheViewProjectsIt)
{
    const ColorAxis3D axisColours(kRed, kGreen, kBlue);
    view.Draw(new Sphere({0, 0, 0}, kRed, 0.03));
    view.Draw(new Cube({0.15, 0.05, 0.0}, {0.05, 0.05, 0.05}, {0, 0, 0}, kGreen));
    view.Draw(new Line3D({-0.2, 0.1, 0}, {-0.05, 0.1, 0}, kBlue, 3));
    view.Draw(new Axis({-0.3, 0.2, 0}, {0, 0, 0}, axisColours, 0.1));
    view.Draw(new Disk({0.3, 0.2, 0}, 0.03, {0, 0, 0}, kBlue, 0.0));
    view.Draw(new Camera({0, 0.3, 0}, {0, 0, 0}, kGrey));
    view.Draw(new Arrow3D({-0.3, 0.38, 0}, {-0.15, 0.38, 0}, kGreen, 0.04, 30, 1));
    view.Draw(new Cylinder({0.25, 0.35, 0}, 0.05, 0.02, {-90, 0, 0}, kRed));
    view.Draw(new Cone({0.35, 0.35, 0}, 0.05, 0.02, {-90, 0, 0}, kBlue));
    view.Draw(new Washer({0.15, 0.3, 0}, 0.01, 0.03, {0, 0, 0}, kGreen, 0.01));
    view.Draw(static_cast<DrawableObject3D*>(nullptr));
    const wxImage shot = kvtest::grab(view);
    ASSERT_TRUE(shot.IsOk());
    kvtest::savePicture(shot, "GraphicsHelperScene.png");

    // The scene origin lies 0.275 below the eye, in the middle.
    const POINT origin = projected({0, 0, 0});
    EXPECT_EQ(origin.x, 160);
    EXPECT_NEAR(origin.y, 120 + 120 * (0.275 / 0.75) / std::tan(M_PI / 6), 1.5);
    EXPECT_TRUE(shows(shot, {0, 0, 0}, 0)) << kvtest::describe(pixelAt(shot, origin.x, origin.y));
    EXPECT_TRUE(shows(shot, {0.125, 0.025, 0.0}, 1));
    EXPECT_TRUE(shows(shot, {-0.125, 0.1, 0}, 2, 1));
    EXPECT_TRUE(shows(shot, {-0.25, 0.2, 0}, 0, 1)); // the axis' x arm
    EXPECT_TRUE(shows(shot, {-0.3, 0.25, 0}, 1, 1)); // its y arm
    EXPECT_TRUE(shows(shot, {0.3, 0.2, 0}, 2));
    EXPECT_TRUE(lit(shot, {0.0, 0.285, -0.015}));     // the camera body
    EXPECT_TRUE(shows(shot, {-0.22, 0.38, 0}, 1, 1)); // the arrow's shaft
    EXPECT_TRUE(shows(shot, {-0.16, 0.38, 0}, 1, 1)); // its head
    EXPECT_TRUE(shows(shot, {0.25, 0.375, 0}, 0));
    EXPECT_TRUE(lit(shot, {0.35, 0.365, 0}));
    EXPECT_TRUE(shows(shot, {0.13, 0.3, 0}, 1, 1));
    // Between the objects the scene is black.
    const POINT empty = projected({0.1, 0.15, 0});
    EXPECT_EQ(pixelAt(shot, empty.x, empty.y), (Rgb{0, 0, 0}));
    // The points of the last frame unproject back into the scene.
    double ox, oy, oz;
    const ViewTransform& v = view.GetView();
    double wx, wy, wz;
    ASSERT_TRUE(projectPoint(0.1, 0.2, 0.0, v.modelviewCopy().data(), v.projectionCopy().data(),
                             v.viewportCopy().data(), wx, wy, wz));
    ASSERT_TRUE(view.UnProject(wx, wy, wz, ox, oy, oz));
    EXPECT_NEAR(ox, 0.1, 1e-3);
    EXPECT_NEAR(oy, 0.2, 1e-3);
}

TEST_F(SceneViewTest, NearerObjectsCoverFartherOnesWhateverTheOrder)
{
    // Drawn first and nearer: the sphere stays in front of the box behind it.
    view.Draw(new Sphere({0, 0.1, 0.05}, kRed, 0.03));
    view.Draw(new Cube({0.1, 0.2, -0.05}, {0.2, 0.2, 0.05}, {0, 0, 0}, kGreen));
    // Drawn first and farther: the box in front covers the sphere.
    view.Draw(new Sphere({0.25, 0.1, -0.1}, kRed, 0.03));
    view.Draw(new Cube({0.35, 0.2, 0.0}, {0.2, 0.2, 0.05}, {0, 0, 0}, kBlue));
    const wxImage shot = kvtest::grab(view);
    const POINT near = projected({0, 0.1, 0.08});
    const POINT covered = projected({0.25, 0.1, 0.0});
    EXPECT_TRUE(dominated(pixelAt(shot, near.x, near.y), 0))
        << kvtest::describe(pixelAt(shot, near.x, near.y));
    EXPECT_TRUE(dominated(pixelAt(shot, covered.x, covered.y), 2))
        << kvtest::describe(pixelAt(shot, covered.x, covered.y));
    EXPECT_TRUE(shows(shot, {-0.05, 0.15, 0.0}, 1)); // the box beside the sphere
}

TEST_F(SceneViewTest, TheMouseAndTheWheelMoveAndTurnTheScene)
{
    view.Draw(new Sphere({0.15, 0.1, 0.0}, kRed, 0.03));
    wxImage shot = kvtest::grab(view);
    EXPECT_TRUE(shows(shot, {0.15, 0.1, 0.0}, 0));
    const POINT before = projected({0.15, 0.1, 0.0});

    auto send = [&](wxEventType type, int x, int y, bool left, int wheel = 0) {
        wxMouseEvent event(type);
        event.SetEventObject(view.GetWindow());
        event.SetPosition(wxPoint(x, y));
        event.SetLeftDown(left);
        if (wheel) {
            event.m_wheelRotation = wheel;
            event.m_wheelDelta = 120;
            event.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
        }
        view.GetWindow()->ProcessWindowEvent(event);
    };
    // Turned by a drag in rotate mode: 20 pixels right is -40 degrees about y.
    view.SetMouseMode(OpenGlCtrl::MouseRotate);
    send(wxEVT_LEFT_DOWN, 100, 100, true);
    send(wxEVT_MOTION, 120, 100, true);
    EXPECT_FLOAT_EQ(view.GetViewRotation()[1], -40.0f);
    shot = kvtest::grab(view);
    const POINT turned = projected({0.15, 0.1, 0.0});
    EXPECT_NE(turned, before);
    EXPECT_TRUE(shows(shot, {0.15, 0.1, 0.0}, 0));

    // Moved by a pan drag: 40 pixels right is 0.2 along x.
    view.SetMouseMode(OpenGlCtrl::MousePan);
    send(wxEVT_LEFT_DOWN, 100, 100, true);
    send(wxEVT_MOTION, 140, 100, true);
    EXPECT_NEAR(view.GetViewOffset()[0], 0.2f, 1e-6);
    shot = kvtest::grab(view);
    EXPECT_GT(projected({0.15, 0.1, 0.0}).x, turned.x);
    EXPECT_TRUE(shows(shot, {0.15, 0.1, 0.0}, 0));

    // The wheel moves the scene away (the offset grows by 1 %).
    send(wxEVT_MOUSEWHEEL, 100, 100, false, 120);
    EXPECT_NEAR(view.GetViewOffset()[2], 1.515f, 1e-6);
    // Turned and moved by the program.
    view.Rotate3D({0.0, 40.0, 0.0});
    view.Translate3D({-0.2, 0.0, -0.015});
    EXPECT_NEAR(view.GetViewRotation()[1], 0.0f, 1e-5);
    EXPECT_NEAR(view.GetViewOffset()[2], 1.5f, 1e-6);
    shot = kvtest::grab(view);
    const POINT back = projected({0.15, 0.1, 0.0});
    EXPECT_NEAR(back.x, before.x, 1);
    EXPECT_NEAR(back.y, before.y, 1);
    EXPECT_TRUE(shows(shot, {0.15, 0.1, 0.0}, 0));
    // Zoom, pan and fit are for image views.
    const auto copies = view.GetView().modelviewCopy();
    view.SetZoom(2.0);
    view.Pan({10, 10});
    view.FitImage();
    view.CenterImage();
    view.ResetPan();
    EXPECT_EQ(view.GetView().modelviewCopy(), copies);
}

TEST_F(SceneViewTest, AResizedSceneViewKeepsItsAspect)
{
    view.GetWindow()->SetSize(400, 200);
    EXPECT_TRUE(kvtest::pumpUntil([&] { return view.GetView().viewport()[2] == 400; }));
    EXPECT_EQ(view.GetView().viewport()[3], 200);
    view.Draw(new Sphere({0, 0, 0}, kRed, 0.03));
    const wxImage shot = kvtest::grab(view);
    ASSERT_EQ(shot.GetWidth(), 400);
    EXPECT_EQ(projected({0, 0, 0}).x, 200);
    EXPECT_TRUE(shows(shot, {0, 0, 0}, 0));
}

} // namespace
