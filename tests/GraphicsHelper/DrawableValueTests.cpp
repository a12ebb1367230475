// The drawables as values, without a GL context: constructors, the arrow's
// head, the accessors that keep shapes consistent, copies, stipples and
// the parts of the 3-D axes and camera.
#include "GraphicsHelper/Drawables2D.h"
#include "GraphicsHelper/Drawables3D.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kivora::graphics;

namespace {

TEST(Drawables2D, StipplesSelectTheirFactorAndPattern)
{
    struct Case {
        int stipple;
        bool on;
        int factor;
        uint16_t pattern;
    };
    // Types 1 and 2 share a pattern and differ in the factor, which stretches each bit: 0x00FF
    // means 8 pixels on and 8 off with factor 1, 16 and 16 with factor 2. Numbers outside the
    // table, such as 11 and -3, give the solid 0xFFFF instead of an error.
    const Case cases[] = {{0, false, 0, 0},     {1, true, 1, 0x00FF},  {2, true, 2, 0x00FF},
                          {3, true, 1, 0x0C0F}, {4, true, 3, 0x0C0F},  {5, true, 1, 0x5555},
                          {6, true, 2, 0x5555}, {7, true, 3, 0x5555},  {8, true, 4, 0x5555},
                          {9, true, 1, 0x5E4F}, {10, true, 1, 0x1C47}, {11, true, 1, 0xFFFF},
                          {-3, true, 1, 0xFFFF}};
    for (const Case& c : cases) {
        int factor = 0;
        uint16_t pattern = 0;
        EXPECT_EQ(stipplePattern(StippleType(c.stipple), factor, pattern), c.on) << c.stipple;
        // With stippling off, factor and pattern have no meaning and are not compared.
        if (c.on) {
            EXPECT_EQ(factor, c.factor) << c.stipple;
            EXPECT_EQ(pattern, c.pattern) << c.stipple;
        }
    }
}

TEST(Drawables2D, ArrowHeadsFollowTheShaft)
{
    // Head length 4 and angle 30 degrees: each barb lies 4 * cos 30 = 3.464 behind the tip, at x =
    // 6.536, and 4 * sin 30 = 2 to the side.
    Arrow a({0, 0}, {10, 0}, 0xFF, 1.0, 4.0, 30.0);
    const double c = 10 - 4 * std::cos(M_PI / 6);
    EXPECT_NEAR(a.GetBarb1().first, c, 1e-9);
    // The absolute value leaves open which barb is on which side; the check below only wants them
    // opposite.
    EXPECT_NEAR(std::fabs(a.GetBarb1().second), 2.0, 1e-9);
    EXPECT_NEAR(a.GetBarb2().first, c, 1e-9);
    EXPECT_NEAR(a.GetBarb1().second, -a.GetBarb2().second, 1e-9);
    // A new end recomputes the head; a new start does not.
    a.SetEndPoint({0, 10});
    EXPECT_NEAR(a.GetBarb1().second, 10 - 4 * std::cos(M_PI / 6), 1e-9);
    EXPECT_NEAR(std::fabs(a.GetBarb1().first), 2.0, 1e-9);
    const PointD barb = a.GetBarb1();
    // The barbs keep the direction of the old shaft after this call. To get a head that fits a
    // moved start, the end point has to be set after it.
    a.SetLocation({5, 5});
    EXPECT_EQ(a.GetBarb1(), barb);
    // Head angle 0: no head.
    Arrow plain({0, 0}, {10, 0}, 0xFF, 1.0, 4.0, 0.0);
    // The barbs stay at the origin, not at the tip, so (0, 0) here means that no head was
    // computed.
    EXPECT_EQ(plain.GetBarb1(), (PointD{0, 0}));
    EXPECT_EQ(plain.GetBarb2(), (PointD{0, 0}));
}

TEST(Drawables2D, ShapesKeepTheirOwnRules)
{
    Square s({1, 2}, 0xFF, 5, 1);
    // A square ignores separate width and height, as either would break its equal sides. Only
    // SetSideLength changes them, and it sets both.
    s.SetWidth(9);
    s.SetHeight(11);
    EXPECT_EQ(s.GetWidth(), 5);
    EXPECT_EQ(s.GetHeight(), 5);
    s.SetSideLength(7);
    EXPECT_EQ(s.GetWidth(), 7);
    EXPECT_EQ(s.GetHeight(), 7);
    EXPECT_EQ(s.GetSideLength(), 7);

    Circle c({0, 0}, 3, 0xFF, 1);
    EXPECT_EQ(c.GetRadiusX(), 3);
    EXPECT_EQ(c.GetRadiusY(), 3);
    // One call has to set both radii, or the circle would turn into an ellipse.
    c.SetRadius(8);
    EXPECT_EQ(c.GetRadiusX(), 8);
    EXPECT_EQ(c.GetRadiusY(), 8);

    // The last two numbers are width and height, not the opposite corner: the width is 3, not 3 -
    // 1.
    Rect fromInts(RectI{1, 2, 3, 4}, 0xFF, 0);
    EXPECT_EQ(fromInts.GetLocation(), (PointD{1, 2}));
    EXPECT_EQ(fromInts.GetWidth(), 3);
    Rect fromDoubles(RectD{1.5, 2.5, 3.5, 4.5}, 0xFF, 2, StippleType(4));
    EXPECT_EQ(fromDoubles.GetHeight(), 4.5);
    EXPECT_EQ(fromDoubles.GetLineStipple(), 4);

    Line line({0, 0}, {1, 1}, 0xFF, 1);
    LineToDot toDot({0, 0}, {1, 1}, 0xFF, 1);
    EXPECT_FALSE(line.HasEndDot());
    EXPECT_TRUE(toDot.HasEndDot());

    Cross cross({3, 4}, 0x00FF00, 5, 2);
    EXPECT_EQ(cross.GetAngleDegrees(), 0);
    Cross turned({3, 4}, 45, 0x00FF00, 5, 2);
    EXPECT_EQ(turned.GetAngleDegrees(), 45);
    EXPECT_EQ(turned.GetColor(), 0x00FF00u);
    EXPECT_EQ(turned.GetLineWeight(), 2);

    // The 4 is the dot's size and does not appear as line weight, which stays 1.
    Dot dot({1, 1}, 0xFF, 4);
    EXPECT_EQ(dot.GetLineWeight(), 1);
    EXPECT_EQ(dot.GetLineStipple(), NoStipple);
}

TEST(Drawables2D, CopiesShareTheCallersContourVector)
{
    std::vector<POINT> points = {{0, 0}, {10, 0}, {10, 10}};
    // The contour stores the pointer and not the points, so the vector must outlive it and its
    // copies, and a change to the vector shows in all of them.
    Contour a(&points, 0xFF, 1);
    Contour b = a;
    EXPECT_EQ(b.GetPointList(), &points);
    EXPECT_EQ(b.GetLocation(), (PointD{0, 0}));
    Annotation text({4, 4}, "abc", 0xFF);
    Annotation copy = text;
    // An annotation holds its own text, so changing the copy leaves the source as it was.
    copy.SetChars("xyz");
    EXPECT_EQ(text.GetChars(), "abc");
    EXPECT_EQ(copy.GetChars(), "xyz");
}

TEST(Drawables3D, TubesDiscsAndBoxesKeepTheirSizes)
{
    Cylinder cyl({0, 0, 0}, 1, 0.2, {0, 0, 0}, 0xFF);
    // Sets both ends of a cylinder, although they were one radius from the start. A cone takes the
    // new radius at the bottom only and keeps its tip at 0.
    cyl.SetRadius(0.5);
    EXPECT_EQ(cyl.GetRadiusBottom(), 0.5);
    EXPECT_EQ(cyl.GetRadiusTop(), 0.5);
    Cone cone({0, 0, 0}, 1, 0.2, {0, 0, 0}, 0xFF);
    EXPECT_EQ(cone.GetRadiusTop(), 0);
    cone.SetRadius(0.5);
    EXPECT_EQ(cone.GetRadiusBottom(), 0.5);
    EXPECT_EQ(cone.GetRadiusTop(), 0);
    // A disk built from one radius has no hole: the inner radius is 0.
    Disk disk({0, 0, 0}, 0.3, {0, 0, 0}, 0xFF, 0.01);
    EXPECT_EQ(disk.GetRadiusInner(), 0);
    EXPECT_EQ(disk.GetRadiusOuter(), 0.3);
    EXPECT_EQ(disk.GetThickness(), 0.01);
    Cube cube({0, 0, 0}, {1, 2, 3}, {0, 0, 0}, 0xFF);
    EXPECT_EQ(cube.GetLengths(), (Point3D{1, 2, 3}));
    Sphere sphere({1, 2, 3}, 0xFF, 0.1);
    EXPECT_EQ(sphere.GetLocation(), (Point3D{1, 2, 3}));
    EXPECT_EQ(sphere.GetRotation(), (Point3D{0, 0, 0}));
    Line3D line({0, 0, 0}, {1, 1, 1}, 0xFF, 2);
    // The first end of the line doubles as its location; the second end stays where it was.
    line.SetLocation1({1, 0, 0});
    EXPECT_EQ(line.GetLocation(), (Point3D{1, 0, 0}));
    EXPECT_EQ(line.GetLocation2(), (Point3D{1, 1, 1}));
}

TEST(Drawables3D, AxesTakeTheirArmColoursFromTheHeadsWhenNoneAreGiven)
{
    const ColorAxis3D heads(0x0000FF, 0x00FF00, 0xFF0000);
    const ColorAxis3D arms(0x000080, 0x008000, 0x800000);
    // Without the optional last argument the arms copy the head colours. GetColor, which can
    // return one colour only, gives that of the x head.
    Axis a({0, 0, 0}, {0, 0, 0}, heads, 0.1);
    EXPECT_EQ(a.GetColorsArm(), heads);
    EXPECT_EQ(a.GetColor(), heads.x);
    EXPECT_FALSE(a.HasMatrix());
    Axis b({0, 0, 0}, {0, 0, 0}, heads, 0.1, &arms);
    EXPECT_EQ(b.GetColorsArm(), arms);
    EXPECT_EQ(b.GetColors(), heads);
    // The last four elements hold the translation. All the values are exact in float as well, so
    // the matrices built from double and from float can be compared without a tolerance.
    const double d[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25, 0.5, 0.125, 1};
    float f[16];
    for (int i = 0; i < 16; ++i)
        f[i] = float(d[i]);
    Axis fromDoubles(d, heads, 0.1);
    Axis fromFloats(f, heads, 0.1);
    EXPECT_TRUE(fromDoubles.HasMatrix());
    EXPECT_EQ(fromDoubles.GetMatrix(), fromFloats.GetMatrix());
    EXPECT_EQ(ColorAxis3D(), ColorAxis3D(0, 0, 0));
}

TEST(Drawables3D, CamerasAreBuiltFromTheirFourParts)
{
    Camera c({0, 0, 0}, {0, 0, 0}, 0x808080);
    // The lens starts 0.025 behind the camera's origin and is 0.025 long, so its caps sit at both
    // ends: the front one at z = 0, the rear one at z = -0.025.
    EXPECT_EQ(c.GetLens().GetLocation(), (Point3D{0, 0, -0.025}));
    EXPECT_EQ(c.GetLens().GetRadius(), 0.025);
    EXPECT_EQ(c.GetLens().GetLength(), 0.025);
    EXPECT_EQ(c.GetLens().GetRotation(), (Point3D{0, 0, 0}));
    EXPECT_EQ(c.GetFrontCap().GetLocation(), (Point3D{0, 0, 0}));
    EXPECT_EQ(c.GetRearCap().GetLocation(), (Point3D{0, 0, -0.025}));
    EXPECT_EQ(c.GetFrontCap().GetThickness(), 0);
    EXPECT_EQ(c.GetBody().GetLocation(), (Point3D{0.0225, 0.0175, -0.015}));
    EXPECT_EQ(c.GetBody().GetLengths(), (Point3D{0.045, 0.066, 0.025}));
    EXPECT_EQ(c.GetBody().GetColor(), 0x808080u);
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Built from a matrix, the camera has its round parts turned by -90 degrees about x, while the
    // body stays unturned. The position constructor above leaves the lens unturned too.
    Camera placed(m, 0x808080);
    EXPECT_TRUE(placed.HasMatrix());
    EXPECT_EQ(placed.GetLens().GetRotation(), (Point3D{-90, 0, 0}));
    EXPECT_EQ(placed.GetFrontCap().GetRotation(), (Point3D{-90, 0, 0}));
    EXPECT_EQ(placed.GetBody().GetRotation(), (Point3D{0, 0, 0}));
}

} // namespace
