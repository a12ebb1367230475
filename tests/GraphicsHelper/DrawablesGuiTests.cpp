// 2-D drawables over an image view: each shape lands on the pixels its
// geometry names, moves with the image when zoomed and panned, and the
// fixed list stays put in window pixels; the view's ownership rules.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

using namespace kivora::graphics;
using kvtest::anyNear;
using kvtest::dominated;
using kvtest::pixelAt;
using kvtest::Rgb;

namespace {

// Draws shapes into a view the size of its image, takes a picture of the view's window and reads
// single pixels or counts them in small rectangles. The fixture gives each test a fresh black view
// at zoom 1, so image coordinates and window pixels agree until a test zooms or pans. Objects
// passed to Draw come from new and belong to the view; objects passed to DrawFixed stay with the
// caller, and the view keeps its own copies. A picture shows one moment, so it is grabbed after
// the drawables are added and again after each change of the view.
constexpr COLORREF kRed = rgbColor(255, 0, 0);
constexpr COLORREF kGreen = rgbColor(0, 255, 0);
constexpr COLORREF kBlue = rgbColor(0, 0, 255);
constexpr COLORREF kYellow = rgbColor(255, 255, 0);

const Rgb kBlack{0, 0, 0};

// The view is a member and FrameTest a base, so the view is destroyed before the frame its window
// lives in.
class DrawablesTest : public ::testing::Test, public gfxtest::FrameTest {
protected:
    void SetUp() override
    {
        // The rectangle runs from (10, 10) to (330, 250), which is 320 x 240, the image size set
        // on the next line. A failed assertion here keeps the test body from running without a
        // window.
        ASSERT_TRUE(create(view, {10, 10, 330, 250}));
        view.ChangeImageParams(320, 240, false, OpenGlCtrl::Grey8); // black image, zoom 1, no pan
    }
    OpenGlCtrl view;
};

// One function for each colour channel, because countIn takes a plain function pointer with no
// room for a channel number.
bool redDominates(const Rgb& c)
{
    return dominated(c, 0);
}
bool greenDominates(const Rgb& c)
{
    return dominated(c, 1);
}
bool blueDominates(const Rgb& c)
{
    return dominated(c, 2);
}
// Sums the channels, so yellow passes although it lights two of them and neither dominates: full
// yellow gives 510.
bool isLit(const Rgb& c)
{
    return c.r + c.g + c.b > 150;
}

// Both corners are included: x 10 to 170 with y 48 to 52 covers 161 x 5 pixels.
int countIn(const wxImage& shot, int x0, int y0, int x1, int y1, bool (*test)(const Rgb&))
{
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            n += test(pixelAt(shot, x, y)) ? 1 : 0;
    return n;
}

TEST_F(DrawablesTest, EachShapeLandsOnItsPixels)
{
    // Handed over by address, and a Contour keeps that address, so the points must live until the
    // picture is taken.
    std::vector<POINT> contour = {{200, 150}, {240, 150}, {240, 190}};
    std::vector<PointD> contourD = {{260.0, 20.0}, {300.0, 20.0}, {300.0, 60.0}, {260.0, 60.0}};
    // Position, width and height: it covers 20 to 50 across and 20 to 40 down. The weight of 0
    // makes it filled.
    view.Draw(new Rect(PointD{20, 20}, 30, 20, kRed, 0));      // filled
    view.Draw(new Rect(RectI{100, 20, 40, 30}, kGreen, 1));    // outline
    view.Draw(new Line({10, 100}, {60, 100}, kBlue, 1));       // horizontal
    view.Draw(new LineToDot({10, 130}, {60, 130}, kGreen, 1)); // with an end dot
    view.Draw(new Dot({200, 50}, kRed, 5));
    view.Draw(new Cross({250, 110}, kYellow, 5, 1));
    view.Draw(new Circle({150, 180}, 10, kRed, 1));
    view.Draw(new Contour(&contour, kBlue, 1));
    view.Draw(new ContourVec(&contourD, kGreen, 1));
    view.Draw(new Arrow({80, 200}, {120, 200}, kYellow, 1, 8, 30));
    view.Draw(new Annotation({20, 230}, "Kivora", kGreen));
    view.Draw(new Annotation({120, 230}, std::string("\x01\x80\xFF", 3), kGreen)); // no glyphs
    // Draw also takes 3-D drawables, so the cast picks the 2-D overload. The null must not disturb
    // the shapes already added.
    view.Draw(static_cast<DrawableObject2D*>(nullptr));
    const wxImage shot = kvtest::grab(view);
    kvtest::savePicture(shot, "GraphicsHelperDrawables2D.png");

    // Filled rectangle: its inside, not its outside.
    EXPECT_TRUE(redDominates(pixelAt(shot, 21, 21))) << kvtest::describe(pixelAt(shot, 21, 21));
    EXPECT_TRUE(redDominates(pixelAt(shot, 48, 38)));
    EXPECT_EQ(pixelAt(shot, 55, 30), kBlack);
    EXPECT_EQ(pixelAt(shot, 35, 45), kBlack);
    // Outline: its edges, its inside stays black.
    EXPECT_TRUE(anyNear(shot, 120, 20, 1, greenDominates));
    EXPECT_TRUE(anyNear(shot, 120, 50, 1, greenDominates));
    EXPECT_TRUE(anyNear(shot, 100, 35, 1, greenDominates));
    EXPECT_TRUE(anyNear(shot, 140, 35, 1, greenDominates));
    EXPECT_EQ(pixelAt(shot, 120, 35), kBlack);
    // Lines.
    EXPECT_TRUE(blueDominates(pixelAt(shot, 35, 100))) << kvtest::describe(pixelAt(shot, 35, 100));
    EXPECT_EQ(pixelAt(shot, 35, 104), kBlack);
    EXPECT_TRUE(greenDominates(pixelAt(shot, 35, 130)));
    EXPECT_TRUE(greenDominates(pixelAt(shot, 61, 132))); // inside the end dot, beyond the line
    // Radius 0 looks at the one pixel: the blue line has not taken the colour of the green shapes
    // around it in the list.
    EXPECT_FALSE(anyNear(shot, 35, 100, 0, greenDominates));
    // Dot of size 5.
    EXPECT_TRUE(redDominates(pixelAt(shot, 200, 50)));
    // Size 5 reaches about 2.5 pixels from the centre, so one pixel off is inside and five pixels
    // off is outside.
    EXPECT_TRUE(redDominates(pixelAt(shot, 201, 51)));
    EXPECT_EQ(pixelAt(shot, 205, 50), kBlack);
    // Cross: both arms through the centre.
    EXPECT_TRUE(anyNear(shot, 250, 110, 0, isLit));
    EXPECT_TRUE(anyNear(shot, 247, 110, 1, isLit));
    EXPECT_TRUE(anyNear(shot, 250, 107, 1, isLit));
    // Three pixels off along both axes stays black, so the arms run horizontally and vertically,
    // not diagonally.
    EXPECT_EQ(pixelAt(shot, 247, 107), kBlack);
    // Circle: on the ring, not at the centre.
    EXPECT_TRUE(anyNear(shot, 160, 180, 1, redDominates));
    EXPECT_TRUE(anyNear(shot, 150, 170, 1, redDominates));
    EXPECT_EQ(pixelAt(shot, 150, 180), kBlack);
    // Contours are closed rings.
    EXPECT_TRUE(anyNear(shot, 220, 150, 1, blueDominates));
    EXPECT_TRUE(anyNear(shot, 240, 170, 1, blueDominates));
    // The list does not repeat its first point. The side from (240, 190) back to (200, 150) has
    // its middle at (220, 170).
    EXPECT_TRUE(anyNear(shot, 220, 170, 1, blueDominates)); // the closing diagonal
    EXPECT_TRUE(anyNear(shot, 260, 40, 1, greenDominates)); // the closing side
    EXPECT_EQ(pixelAt(shot, 280, 40), kBlack);
    // Arrow: shaft and head.
    EXPECT_TRUE(anyNear(shot, 100, 200, 1, isLit));
    // Six pixels behind the tip at x 120, a barb at 30 degrees to the shaft is 6 * tan(30), about
    // 3.5, pixels off it.
    EXPECT_TRUE(anyNear(shot, 114, 197, 1, isLit));
    EXPECT_TRUE(anyNear(shot, 114, 203, 1, isLit));
    // Text: glyphs above the baseline, nothing for codes without glyphs.
    EXPECT_GT(countIn(shot, 20, 218, 70, 232, greenDominates), 15);
    EXPECT_EQ(countIn(shot, 110, 210, 170, 239, isLit), 0);
}

TEST_F(DrawablesTest, StipplesAndWeightsChangeTheLine)
{
    view.Draw(new Line({10, 50}, {170, 50}, kRed, 1));
    view.Draw(new Line({10, 80}, {170, 80}, kRed, 1, StippleType(1)));
    view.Draw(new Line({10, 110}, {170, 110}, kRed, 5));
    view.Draw(new Line({10, 140}, {170, 140}, kRed, 1)); // after the stipple: solid again
    const wxImage shot = kvtest::grab(view);
    const int solid = countIn(shot, 10, 48, 170, 52, redDominates);
    const int dashed = countIn(shot, 10, 78, 170, 82, redDominates);
    const int thick = countIn(shot, 10, 105, 170, 115, redDominates);
    EXPECT_GT(solid, 150);
    // The stipple leaves about half of the line: with 160 solid pixels, 68 to 92 dashed ones pass.
    EXPECT_NEAR(dashed, solid / 2, 12);
    EXPECT_GT(thick, 4 * solid);
    // An exact match with the first line: neither the stipple nor the weight of 5 may carry over
    // into a line drawn later.
    EXPECT_EQ(countIn(shot, 10, 138, 170, 142, redDominates), solid);
}

TEST_F(DrawablesTest, DrawablesMoveWithTheImageAndFixedOnesStayInWindowPixels)
{
    view.Draw(new Rect(PointD{10, 10}, 8, 8, kRed, 0));
    // These can live on the stack, since DrawFixed copies them and the view never deletes the
    // originals.
    Rect fixed(PointD{200, 10}, 8, 8, kGreen, 0);
    view.DrawFixed(&fixed);
    Annotation label({200, 60}, "fixed", kBlue);
    view.DrawFixed(&label);
    Line fixedLine({200, 80}, {240, 80}, kYellow, 1);
    view.DrawFixed(&fixedLine);
    Circle fixedCircle({220, 120}, 10, kRed, 1);
    view.DrawFixed(&fixedCircle);
    wxImage shot = kvtest::grab(view);
    EXPECT_TRUE(redDominates(pixelAt(shot, 14, 14)));
    EXPECT_TRUE(greenDominates(pixelAt(shot, 204, 14)));
    // The count at zoom 1 is the reference. Every case below must give the same number, which it
    // would not if the text were scaled or moved.
    const int text = countIn(shot, 195, 45, 260, 62, blueDominates);
    EXPECT_GT(text, 10);

    struct Case {
        const char* name;
        std::function<void()> apply;
        double redX, redY; // window position of image point (14, 14)
    };
    // Each step adds to the ones before, so the order matters. Image x 14 goes to 14 * 2 = 28,
    // then 28 + 37 = 65, then 14 * 2 * 2 + 37 = 93: the canvas scale does not stretch the pan. In
    // y, 28 + 15 = 43 is left alone by the scale on x.
    const Case cases[] = {
        {"zoom 2", [&] { view.SetZoom(2.0); }, 28, 28},
        {"panned",
         [&] {
             view.Pan({37, 15});
         },
         65, 43},
        {"canvas scale 2 on x", [&] { view.SetCanvasScaleX(2.0); }, 93, 43},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.apply();
        shot = kvtest::grab(view);
        EXPECT_TRUE(redDominates(pixelAt(shot, int(c.redX), int(c.redY))))
            << kvtest::describe(pixelAt(shot, int(c.redX), int(c.redY)));
        EXPECT_TRUE(greenDominates(pixelAt(shot, 204, 14)));
        // The fixed square ends at 208; scaled by 2 it would reach 216 and cover this pixel.
        EXPECT_FALSE(greenDominates(pixelAt(shot, 212, 14)));
        EXPECT_EQ(countIn(shot, 195, 45, 260, 62, blueDominates), text);
        // A fixed line keeps both ends, a fixed circle its radius.
        EXPECT_TRUE(anyNear(shot, 200, 80, 1, isLit));
        EXPECT_TRUE(anyNear(shot, 239, 80, 1, isLit));
        EXPECT_FALSE(anyNear(shot, 250, 80, 2, isLit));
        EXPECT_TRUE(anyNear(shot, 230, 120, 1, redDominates));
        // The ring stays at 220 + 10 = 230; a doubled radius would put it at 240.
        EXPECT_FALSE(anyNear(shot, 240, 120, 2, redDominates));
    }
}

TEST_F(DrawablesTest, TheViewOwnsWhatItDrawsAndCopiesWhatItDrawsFixed)
{
    // Static because a local class cannot use the automatic variables of the function around it.
    static int deleted = 0;
    struct CountingDot : Dot {
        using Dot::Dot;
        // The override compiles only because Dot's destructor is virtual.
        ~CountingDot() override { ++deleted; }
    };
    view.Draw(new CountingDot({1, 1}, kRed, 1));
    view.Draw(new CountingDot({2, 2}, kRed, 1));
    view.Draw(new Sphere({0, 0, 0}, kRed, 0.1));
    EXPECT_EQ(view.GetDrawableObjects2D().size(), 2u);
    EXPECT_EQ(view.GetDrawableObjects3D().size(), 1u);

    // Fixed drawables are copied as the first listed class they belong to.
    struct Other : DrawableObject2D {
        Other() : DrawableObject2D({0, 0}, 0, 1, NoStipple) {}
        void Draw(unsigned, unsigned) override {}
    };
    std::vector<POINT> points = {{0, 0}};
    std::vector<PointD> pointsD = {{0, 0}};
    Circle circle({5, 5}, 3, kRed, 1);
    LineToDot toDot({0, 0}, {1, 1}, kRed, 1);
    Square square({0, 0}, kRed, 4, 1);
    CountingDot counting({0, 0}, kRed, 1);
    Other other;
    struct Case {
        DrawableObject2D* original;
        // A reference, because type_info objects cannot be copied.
        const std::type_info& copiedAs;
    };
    Dot dot({0, 0}, kRed, 1);
    Cross cross({0, 0}, kRed, 1, 1);
    Line line({0, 0}, {1, 1}, kRed, 1);
    Arrow arrow({0, 0}, {1, 1}, kRed, 1, 1, 20);
    Ellipse ellipse({0, 0}, 1, 2, kRed, 1);
    Rect rect(PointD{0, 0}, 1, 1, kRed, 1);
    Contour contour(&points, kRed, 1);
    ContourVec contourD(&pointsD, kRed, 1);
    Annotation annotation({0, 0}, "a", kRed);
    const Case cases[] = {
        {&dot, typeid(Dot)},         {&cross, typeid(Cross)},         {&square, typeid(Square)},
        {&line, typeid(Line)},       {&arrow, typeid(Arrow)},         {&toDot, typeid(Line)},
        {&ellipse, typeid(Ellipse)}, {&circle, typeid(Ellipse)},      {&rect, typeid(Rect)},
        {&contour, typeid(Contour)}, {&contourD, typeid(ContourVec)}, {&annotation, typeid(Annotation)},
        {&counting, typeid(Dot)},
    };
    for (const Case& c : cases) {
        view.DrawFixed(c.original);
        DrawableObject2D* copy = view.GetFixedDrawableObjects2D().back();
        EXPECT_NE(copy, c.original);
        // Dereferencing gives the copy's dynamic type, so a LineToDot must come back as exactly a
        // Line and a CountingDot as a Dot.
        EXPECT_EQ(typeid(*copy), c.copiedAs) << typeid(*c.original).name();
    }
    const size_t fixedCount = view.GetFixedDrawableObjects2D().size();
    view.DrawFixed(&other);
    view.DrawFixed(nullptr);
    EXPECT_EQ(view.GetFixedDrawableObjects2D().size(), fixedCount);
    // The copies keep what makes them draw the same.
    const auto& fixed = view.GetFixedDrawableObjects2D();
    // The copy loses the LineToDot type but keeps its end dot, as the circle copied to an ellipse
    // keeps its radius in y.
    EXPECT_TRUE(static_cast<Line*>(fixed[5])->HasEndDot());
    EXPECT_EQ(static_cast<Ellipse*>(fixed[7])->GetRadiusY(), 3);
    // The point list is shared, not duplicated: the caller's vector must outlive the fixed copy
    // too.
    EXPECT_EQ(static_cast<Contour*>(fixed[9])->GetPointList(), &points);

    // Counts from zero so that only deletions made by the clearing show up.
    deleted = 0;
    view.ClearDrawableObjects();
    EXPECT_EQ(deleted, 2); // the view's own; the copies are plain dots
    EXPECT_TRUE(view.GetDrawableObjects2D().empty());
    EXPECT_TRUE(view.GetFixedDrawableObjects2D().empty());
    EXPECT_TRUE(view.GetDrawableObjects3D().empty());
    view.Draw(new CountingDot({1, 1}, kRed, 1));
    deleted = 0;
    view.Clear();
    // The local counting dot is destroyed only when the test returns, so it is not in this number.
    EXPECT_EQ(deleted, 1);
}

} // namespace
