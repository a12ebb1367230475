// The view arithmetic of the image and scene views without a window:
// fitting, centring, zoom and pan, zoom about a point, the wheel and the
// mouse modes, the image-to-window mapping and the scene's base view.
#include "GraphicsHelper/ViewTransform.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kivora::graphics;

namespace {

// Returns an image view that is ready for use. The call to rebuild() matters: until then the zoom
// and pan operations have no effect. It leaves the image at zoom 1 and centred in the window.
ViewTransform imageView(int ww, int wh, int w, int h, double sx = 1.0, double sy = 1.0)
{
    ViewTransform v(ViewTransform::Orthographic2D);
    v.setCanvasScaleX(sx);
    v.setCanvasScaleY(sy);
    v.setWindowSize(ww, wh);
    v.setImageSize(w, h);
    v.rebuild();
    return v;
}

// Reads one element of the column-major matrix: 0 and 5 are the x and y scale, 12 and 13 the x and
// y translation.
double m(const ViewTransform& v, int i)
{
    return v.modelviewCopy()[i];
}

TEST(ViewTransformFit, FitsAndCentresTheImage)
{
    struct Case {
        int ww, wh, w, h;
        double sx;
        double zoom, panX, panY;
    };
    // The zoom is the smaller of the two window-to-image ratios, and the space left over is split
    // evenly. For 1280 by 720 and 640 by 480 the ratios are 2 and 1.5; at 1.5 the image is 960
    // wide, so 320 remain and the pan is 160. In the fourth case the image becomes 666.67 wide,
    // which leaves 166.67 on each side.
    const Case cases[] = {
        {1280, 720, 640, 480, 1.0, 1.5, 160.0, 0.0},
        {640, 480, 640, 480, 1.0, 1.0, 0.0, 0.0},
        {800, 600, 320, 240, 1.0, 2.5, 0.0, 0.0},
        {1000, 500, 640, 480, 1.0, 500.0 / 480.0, 500.0 - 320.0 * 500.0 / 480.0, 0.0},
        {320, 480, 640, 480, 1.0, 0.5, 0.0, 120.0},
        // A canvas scale of 2 draws the image twice as large: half the zoom.
        {1280, 720, 320, 240, 2.0, 1.5, 160.0, 0.0},
    };
    for (const Case& c : cases) {
        ViewTransform v = imageView(c.ww, c.wh, c.w, c.h, c.sx, c.sx);
        v.fitImage();
        SCOPED_TRACE(std::to_string(c.ww) + "x" + std::to_string(c.wh) + " image " + std::to_string(c.w) +
                     "x" + std::to_string(c.h));
        EXPECT_NEAR(v.zoomAbsolute(), c.zoom, 1e-6);
        EXPECT_NEAR(m(v, 5), c.zoom, 1e-6);
        EXPECT_NEAR(m(v, 12), c.panX, 1e-3);
        EXPECT_NEAR(m(v, 13), c.panY, 1e-3);
    }
}

TEST(ViewTransformFit, RebuildCentresAtZoomOneAndZoom1XReturnsThere)
{
    ViewTransform v = imageView(320, 240, 160, 120);
    EXPECT_DOUBLE_EQ(v.zoomAbsolute(), 1.0);
    // Centring gives (320 - 160) / 2 = 80 and (240 - 120) / 2 = 60. After the zoom and pan below,
    // zoom1X() has to restore these offsets as well as the scale.
    EXPECT_DOUBLE_EQ(m(v, 12), 80.0);
    EXPECT_DOUBLE_EQ(m(v, 13), 60.0);
    v.setZoom(3.0);
    v.pan({-17.0, 9.0});
    v.zoom1X();
    EXPECT_NEAR(v.zoomAbsolute(), 1.0, 1e-6);
    EXPECT_NEAR(m(v, 12), 80.0, 1e-4);
    EXPECT_NEAR(m(v, 13), 60.0, 1e-4);
    v.setZoomAbsolute(2.5);
    EXPECT_NEAR(v.zoomAbsolute(), 2.5, 1e-6);
}

TEST(ViewTransformFit, ZoomOperationsDoNothingBeforeTheFirstConfiguration)
{
    // Setting both sizes is not enough without rebuild(). The matrix is still all zero, and the
    // exact comparison below proves that none of the operations wrote to it.
    ViewTransform v(ViewTransform::Orthographic2D);
    v.setWindowSize(320, 240);
    v.setImageSize(160, 120);
    v.pan({10, 10});
    v.setZoomAbsolute(2.0);
    v.zoom1X();
    v.fitImage();
    for (double e : v.modelviewCopy())
        EXPECT_EQ(e, 0.0);
}

TEST(ViewTransformPan, PanMovesByWindowPixelsOverTheCanvasScale)
{
    struct Case {
        double zoom, sx, dx, dy;
        double moveX, moveY;
    };
    // The move is the pixel distance divided by the canvas scale, whatever the zoom: at scale 2,
    // (30, -12) becomes (15, -6).
    const Case cases[] = {
        {1.0, 1.0, 30, -12, 30, -12},
        {2.0, 1.0, 30, -12, 30, -12},
        {0.5, 1.0, 7, 3, 7, 3},
        {1.0, 2.0, 30, -12, 15, -6},
    };
    for (const Case& c : cases) {
        ViewTransform v = imageView(640, 480, 640, 480, c.sx, c.sx);
        v.setZoom(c.zoom);
        // Read after the zoom is set, so that the differences below measure the pan alone.
        const double x0 = m(v, 12), y0 = m(v, 13);
        v.pan({c.dx, c.dy});
        EXPECT_NEAR(m(v, 12) - x0, c.moveX, 1e-4);
        EXPECT_NEAR(m(v, 13) - y0, c.moveY, 1e-4);
        // Resetting the pan means offset 0, not centred: at zoom 0.5 a centred image would have
        // the offsets 160 and 120.
        v.resetPan();
        EXPECT_NEAR(m(v, 12), 0.0, 1e-4);
        EXPECT_NEAR(m(v, 13), 0.0, 1e-4);
    }
}

TEST(ViewTransformZoom, ZoomAboutAPointKeepsThatPointUnderTheSamePixel)
{
    const double factors[] = {2.0, 0.5, 1.3, 1.0 / 1.3, 2.6, 1.0 / 2.6};
    const double scales[] = {1.0, 2.0};
    for (double s : scales) {
        for (double f : factors) {
            ViewTransform v = imageView(640, 480, 640, 480, s, s);
            // Starts from an uneven zoom and an off-centre pan, so that a result which is right
            // only for the initial view does not pass.
            v.setZoom(1.7);
            v.pan({-23.0, 41.0});
            const PointD p{211.0, 97.0};
            // Where the point lands is translation plus scale times point, and this sum must
            // survive the zoom. With scale 1.7 and factor 2, the x translation has to change by
            // -1.7 * 211 = -358.7 to make up for the larger scale.
            const double before[2] = {m(v, 12) + m(v, 0) * p.first, m(v, 13) + m(v, 5) * p.second};
            const double zoom = v.zoomAbsolute();
            v.zoomAbout(f, p);
            SCOPED_TRACE("factor " + std::to_string(f) + " scale " + std::to_string(s));
            EXPECT_NEAR(v.zoomAbsolute(), zoom * f, 1e-5);
            EXPECT_NEAR(m(v, 12) + m(v, 0) * p.first, before[0], 2e-3);
            EXPECT_NEAR(m(v, 13) + m(v, 5) * p.second, before[1], 2e-3);
        }
    }
}

TEST(ViewTransformZoom, SceneModeIgnoresTheImageOperations)
{
    ViewTransform v(ViewTransform::Perspective3D);
    v.setWindowSize(320, 240);
    v.setImageSize(320, 240);
    v.rebuild();
    // The whole matrix is kept and compared exactly, so even a tiny change by one of the image
    // operations fails.
    const auto before = v.modelviewCopy();
    v.setZoom(2.0);
    v.pan({10, 10});
    v.resetPan();
    v.centerImage();
    v.fitImage();
    v.zoomAbout(2.0, {5, 5});
    EXPECT_EQ(v.modelviewCopy(), before);
    // And an image view ignores the scene's offset and rotation.
    ViewTransform image = imageView(320, 240, 320, 240);
    image.translate3D(1, 2, 3);
    image.rotate3D(10, 20, 30);
    // These are the starting values; the z offset of 1.5 is present in an image view too.
    EXPECT_EQ(image.viewOffset(), (std::array<float, 3>{0.0f, 0.0f, 1.5f}));
    EXPECT_EQ(image.viewRotation(), (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
}

TEST(ViewTransformWheel, WholeNotchesGiveTheZoomFactor)
{
    struct Case {
        int delta;
        double factor;
    };
    // Only whole notches of 120 count, so 359 acts as two and 60 as none. Two notches give 2 * 1.3
    // = 2.6, not 1.3 squared, and turning back gives the reciprocal.
    const Case cases[] = {{120, 1.3}, {240, 2.6}, {-120, 1 / 1.3}, {-240, 1 / 2.6},
                          {60, 0.0},  {-60, 0.0}, {0, 0.0},        {359, 2.6}};
    for (const Case& c : cases) {
        EXPECT_NEAR(ViewTransform::wheelZoomFactor(c.delta), c.factor, 1e-12) << c.delta;
        ViewTransform v = imageView(640, 480, 640, 480);
        v.mouseWheel(c.delta, {100, 50});
        // A factor of 0 means that there is nothing to zoom. It must not be multiplied in, so the
        // zoom is expected to stay at 1.
        EXPECT_NEAR(v.zoomAbsolute(), c.factor == 0.0 ? 1.0 : c.factor, 1e-6) << c.delta;
    }
}

TEST(ViewTransformWheel, SceneWheelScalesTheViewDistance)
{
    struct Case {
        int delta;
        float tz;
    };
    // One step multiplies or divides the starting distance 1.5 by 1.01, giving 1.515 or 1.4851485.
    // In a scene view, a rotation of 60 also changes the distance.
    const Case cases[] = {{120, 1.515f}, {-120, 1.4851485f}, {60, 1.4851485f}};
    for (const Case& c : cases) {
        ViewTransform v(ViewTransform::Perspective3D);
        v.mouseWheel(c.delta, {0, 0});
        EXPECT_NEAR(v.viewOffset()[2], c.tz, 1e-6) << c.delta;
    }
    // A distance of 0 starts again from 1.
    ViewTransform v(ViewTransform::Perspective3D);
    // Brings the starting distance of 1.5 to exactly 0, where scaling alone could never move it
    // again; one notch then gives 1 * 1.01.
    v.translate3D(0, 0, -1.5);
    v.mouseWheel(120, {0, 0});
    EXPECT_NEAR(v.viewOffset()[2], 1.01f, 1e-6);
}

TEST(ViewTransformMouse, LeftClicksZoomOnlyWithTheLeftButtonAlone)
{
    struct Case {
        ViewTransform::MouseMode mode;
        unsigned flags;
        double zoom;
    };
    // The flags have to equal MK_LBUTTON exactly. A further key or button leaves the zoom at 1, as
    // do the modes that do not zoom.
    const Case cases[] = {
        {ViewTransform::MouseZoomIn, MK_LBUTTON, 2.0},
        {ViewTransform::MouseZoomOut, MK_LBUTTON, 0.5},
        {ViewTransform::MouseZoomIn, MK_LBUTTON | MK_CONTROL, 1.0},
        {ViewTransform::MouseZoomIn, MK_LBUTTON | MK_SHIFT, 1.0},
        {ViewTransform::MouseZoomOut, MK_LBUTTON | MK_RBUTTON, 1.0},
        {ViewTransform::MouseSelect, MK_LBUTTON, 1.0},
        {ViewTransform::MousePan, MK_LBUTTON, 1.0},
    };
    for (const Case& c : cases) {
        ViewTransform v = imageView(640, 480, 640, 480);
        v.setMouseMode(c.mode);
        const POINT click{300, 200};
        const PointD under = v.pointConverted(click);
        v.leftButtonDown(c.flags, click);
        EXPECT_NEAR(v.zoomAbsolute(), c.zoom, 1e-6) << int(c.mode) << " flags " << c.flags;
        // The point is recorded even when the click does not zoom, because a later drag is
        // measured from it.
        EXPECT_EQ(v.lastMousePoint(), click);
        // The clicked point stays where it was.
        const PointD after = v.pointConverted(click);
        // The tolerance is one window pixel expressed in image pixels: 0.5 at zoom 2 and 2 at zoom
        // 0.5.
        EXPECT_NEAR(after.first, under.first, 1.0 / c.zoom);
        EXPECT_NEAR(after.second, under.second, 1.0 / c.zoom);
    }
}

TEST(ViewTransformMouse, SceneClicksAndDragsMoveAndTurnTheView)
{
    ViewTransform v(ViewTransform::Perspective3D);
    v.setMouseMode(ViewTransform::MouseZoomIn);
    v.leftButtonDown(MK_LBUTTON, {10, 10});
    EXPECT_NEAR(v.viewOffset()[2], 1.515f, 1e-6);
    v.setMouseMode(ViewTransform::MouseZoomOut);
    v.leftButtonDown(MK_LBUTTON, {10, 10});
    // The factor 0.990099 is 1 / 1.01, so zooming out undoes the zooming in and the distance is
    // 1.5 again.
    EXPECT_NEAR(v.viewOffset()[2], 1.515f * 0.990099f, 1e-6);

    v.setMouseMode(ViewTransform::MousePan);
    // Measured from the last click at (10, 10): 20 pixels right at 0.005 each give 0.1. The 40
    // pixels down give -0.2, as window y grows downwards and scene y upwards.
    v.mouseMove(MK_LBUTTON, {30, 50});
    EXPECT_NEAR(v.viewOffset()[0], 0.1f, 1e-6);
    EXPECT_NEAR(v.viewOffset()[1], -0.2f, 1e-6);
    EXPECT_EQ(v.lastMousePoint(), (POINT{30, 50}));
    // Without the left button alone nothing moves, and the point stays.
    v.mouseMove(MK_LBUTTON | MK_SHIFT, {90, 90});
    EXPECT_NEAR(v.viewOffset()[0], 0.1f, 1e-6);
    EXPECT_EQ(v.lastMousePoint(), (POINT{30, 50}));

    v.setMouseMode(ViewTransform::MouseRotate);
    // The 200 pixels count from x 30, which holds only because the ignored move to (90, 90) did
    // not replace the last point. Each pixel turns by 2 degrees, and whole turns are dropped with
    // the sign kept.
    v.mouseMove(MK_LBUTTON, {230, 50}); // 200 to the right: -400 degrees, kept as -40
    EXPECT_FLOAT_EQ(v.viewRotation()[1], -40.0f);
    v.mouseMove(MK_LBUTTON, {230, 60}); // 10 down: +20 about x
    EXPECT_FLOAT_EQ(v.viewRotation()[0], 20.0f);
    v.mouseMove(MK_LBUTTON, {230, 260}); // 200 down: 420, kept as 60
    EXPECT_FLOAT_EQ(v.viewRotation()[0], 60.0f);
}

TEST(ViewTransformMouse, ImagePanDragMovesTheImageByTheMouseMotion)
{
    ViewTransform v = imageView(640, 480, 640, 480);
    v.setMouseMode(ViewTransform::MousePan);
    v.leftButtonDown(MK_LBUTTON, {100, 100});
    v.mouseMove(MK_LBUTTON, {130, 90});
    v.mouseMove(MK_LBUTTON, {140, 95});
    // The image fills the window, so the translation starts at 0. The moves (30, -10) and (10, 5)
    // add up to (40, -5).
    EXPECT_NEAR(m(v, 12), 40.0, 1e-4);
    EXPECT_NEAR(m(v, 13), -5.0, 1e-4);
}

TEST(ViewTransformPoints, WindowPixelsMapToImagePixelsAndBack)
{
    struct Case {
        int ww, wh, w, h;
        double zoom, panX, panY, sx;
        POINT client;
        PointD image;
    };
    // The image point is the client point minus the pan, divided by the zoom. In the fifth case
    // (1119 - 160) / 1.5 = 639.3333 and 719 / 1.5 = 479.3333; in the third, a pan of (-100, 30)
    // maps client (0, 30) to (100, 0).
    const Case cases[] = {
        {640, 480, 640, 480, 1.0, 0, 0, 1.0, {10, 20}, {10, 20}},
        {640, 480, 640, 480, 2.0, 0, 0, 1.0, {11, 21}, {5.5, 10.5}},
        {640, 480, 640, 480, 1.0, -100, 30, 1.0, {0, 30}, {100, 0}},
        // A window higher than the image maps just as well.
        {1280, 720, 640, 480, 1.5, 160, 0, 1.0, {160, 0}, {0, 0}},
        {1280, 720, 640, 480, 1.5, 160, 0, 1.0, {1119, 719}, {639.3333, 479.3333}},
        // With a canvas scale the model point is the image point times the scale.
        {640, 480, 320, 240, 1.0, 0, 0, 2.0, {40, 60}, {40, 60}},
    };
    for (const Case& c : cases) {
        ViewTransform v = imageView(c.ww, c.wh, c.w, c.h, c.sx, c.sx);
        // Removes the centring offset first, so that the pan below alone sets the translation.
        v.resetPan();
        v.setZoomAbsolute(c.zoom);
        // pan() divides by the canvas scale, so multiplying by it here makes the translation equal
        // to the table's value.
        v.pan({c.panX * c.sx, c.panY * c.sx});
        const PointD p = v.pointConverted(c.client);
        SCOPED_TRACE("client " + std::to_string(c.client.x) + ", " + std::to_string(c.client.y));
        EXPECT_NEAR(p.first, c.image.first, 1e-3);
        EXPECT_NEAR(p.second, c.image.second, 1e-3);
        // The way back must hit the very same pixel, without a tolerance. With scale 2, the
        // converted point (40, 60) goes in as (20, 30) and comes out as (40, 60).
        EXPECT_EQ(v.screenPoint({p.first / c.sx, p.second / c.sx}), c.client);
    }
}

TEST(ViewTransformPoints, ImageSkipWhenTheImageStartsLeftOfTheWindow)
{
    struct Case {
        double origin, zoom;
        int attempts;
        int skip, drawn;
    };
    // The skip is the hidden width divided by the zoom, rounded down, and a second attempt skips
    // one more: 101 / 2 gives 50, then 51. Skip and drawn always add up to 640 here, and an origin
    // right of the window's edge skips nothing on any attempt.
    const Case cases[] = {
        {-100, 1.0, 1, 100, 540}, {-101, 2.0, 1, 50, 590}, {-101, 2.0, 2, 51, 589},
        {-0.4, 1.0, 1, 0, 640},   {12, 1.0, 3, 0, 640},
    };
    for (const Case& c : cases) {
        int skip = 0, drawn = 640;
        // The attempts of one case share skip and drawn, so each call starts from what the
        // previous one left.
        for (int a = 0; a < c.attempts; ++a)
            imageSkipAttempt(a, c.origin, c.zoom, skip, drawn);
        EXPECT_EQ(skip, c.skip) << c.origin << " at " << c.zoom;
        EXPECT_EQ(drawn, c.drawn) << c.origin << " at " << c.zoom;
    }
}

TEST(ViewTransformScene, TheSceneOriginLiesBelowAndInFrontOfTheEye)
{
    ViewTransform v(ViewTransform::Perspective3D);
    v.setWindowSize(640, 480);
    v.setImageSize(640, 480);
    v.rebuild();
    EXPECT_FLOAT_EQ(v.eyeDistance(), 1.5000001f);
    // Puts the scene's matrix into the copies that are read below and used by unProject().
    v.setSceneCopies();
    // Origin in eye coordinates: (0, -0.275, -0.75).
    const auto& mv = v.modelviewCopy();
    EXPECT_NEAR(mv[12], 0.0, 1e-6);
    EXPECT_NEAR(mv[13], -0.275, 1e-6);
    EXPECT_NEAR(mv[14], -0.75, 1e-6);
    double wx, wy, wz;
    ASSERT_TRUE(
        projectPoint(0, 0, 0, mv.data(), v.projectionCopy().data(), v.viewportCopy().data(), wx, wy, wz));
    // The cotangent of half the 60 degree field of view, about 1.732. The origin then projects to
    // 240 - 240 * 1.732 * 0.3667, about 87.6, counted from the bottom of the window.
    const double f = 1.0 / std::tan(M_PI / 6);
    EXPECT_NEAR(wx, 320.0, 1e-3);
    EXPECT_NEAR(wy, 240.0 + 240.0 * f * (-0.275 / 0.75), 1e-2);
    // Unprojecting the window point gives the origin back.
    double ox, oy, oz;
    ASSERT_TRUE(v.unProject(wx, wy, wz, ox, oy, oz));
    EXPECT_NEAR(ox, 0.0, 1e-4);
    EXPECT_NEAR(oy, 0.0, 1e-4);
    EXPECT_NEAR(oz, 0.0, 1e-3);
}

TEST(ViewTransformScene, OffsetAndRotationShapeTheSceneMatrix)
{
    ViewTransform v(ViewTransform::Perspective3D);
    v.setWindowSize(640, 480);
    v.rebuild();
    v.translate3D(0.1, 0.0, 0.0);
    v.rotate3D(0.0, 90.0, 0.0);
    v.translate3D(0, 0, 0); // all zero: nothing
    const GlMatrix s = v.sceneModelview();
    // The scene's x axis turned 90 degrees about y points along -z.
    EXPECT_NEAR(s[0], 0.0, 1e-6);
    EXPECT_NEAR(s[2], -1.0, 1e-6);
    // The offset stays 0.1 along x although the rotation was set after it: the rotation turns the
    // scene about its own origin and does not swing the offset round.
    EXPECT_NEAR(s[12], 0.1, 1e-6);
    // The last term, 1.5, is the starting z offset; the sum -0.75 is the same depth as in the test
    // above.
    EXPECT_NEAR(s[14], -3.0 + 0.75 + 1.5, 1e-6);
}

TEST(GlMatrixOperations, MatchTheGlDefinitions)
{
    GlMatrix o;
    // The bounds are shifted by half a pixel so that whole model coordinates fall on pixel
    // centres. Bottom and top are swapped to make y grow downwards, so model y 0 lands at 479.5 in
    // window coordinates that count from below.
    o.ortho(-0.5, 639.5, 479.5, -0.5, -1, 1);
    const auto od = o.toDouble();
    const GlMatrix identity;
    const auto id = identity.toDouble();
    const int viewport[4] = {0, 0, 640, 480};
    double wx, wy, wz;
    // Model (0, 0) is the centre of the top-left window pixel.
    ASSERT_TRUE(projectPoint(0, 0, 0, id.data(), od.data(), viewport, wx, wy, wz));
    EXPECT_NEAR(wx, 0.5, 1e-4);
    EXPECT_NEAR(wy, 479.5, 1e-4);

    GlMatrix r;
    r.rotate(90, 0, 0, 1);
    EXPECT_NEAR(r[1], 1.0, 1e-6); // x axis onto y
    EXPECT_NEAR(r[4], -1.0, 1e-6);
    GlMatrix t;
    t.scale(2, 3, 4);
    // Each operation applies in the frame set up by those before it, so the translation is scaled
    // to (2, 3, 4). In the opposite order it would stay (1, 1, 1).
    t.translate(1, 1, 1);
    EXPECT_FLOAT_EQ(t[12], 2.0f);
    EXPECT_FLOAT_EQ(t[13], 3.0f);
    EXPECT_FLOAT_EQ(t[14], 4.0f);
    GlMatrix singular;
    singular.setZero();
    const auto sd = singular.toDouble();
    double ox, oy, oz;
    // A zero matrix has no inverse, so the function must report failure rather than return a
    // point.
    EXPECT_FALSE(unprojectPoint(1, 1, 0, sd.data(), od.data(), viewport, ox, oy, oz));
}

} // namespace
