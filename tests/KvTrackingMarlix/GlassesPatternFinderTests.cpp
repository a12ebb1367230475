// The glasses pattern finder on hand-drawn candidate layouts (image
// coordinates): both sides, one side, degenerate layouts, and the selection
// and corner rules.
#include <algorithm>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include "KvTrackingMarlix/GlassesPatternFinder.h"

using namespace mvr::marlix;

namespace {

using Roles = std::array<std::vector<int>, kGlassesRoles>;

Roles find(const std::vector<cv::Point2f>& points, bool* result = nullptr)
{
    GlassesCandidates c;
    c.markers.resize(points.size());
    const bool r = findGlassesPattern(points, c);
    if (result)
        *result = r;
    return c.roles;
}

std::vector<int> one(int i)
{
    return {i};
}

Roles R(std::vector<int> r0, std::vector<int> r1, std::vector<int> r2, std::vector<int> r3,
        std::vector<int> r4)
{
    return Roles{std::move(r0), std::move(r1), std::move(r2), std::move(r3), std::move(r4)};
}

// The glasses as one camera sees them: outer left, corner left, centre,
// corner right, outer right.
const cv::Point2f kOuterLeft(90, 260), kCornerLeft(100, 200), kCentre(200, 195), kCornerRight(300, 200),
    kOuterRight(310, 260);

} // namespace

TEST(GlassesPatternFinder, FindsAllFiveRolesWhateverTheInputOrder)
{
    struct Case {
        std::vector<cv::Point2f> points;
        Roles expected;
    };
    const Case cases[] = {
        {{kOuterLeft, kCornerLeft, kCentre, kCornerRight, kOuterRight},
         R(one(0), one(1), one(2), one(3), one(4))},
        {{kCornerRight, kOuterLeft, kOuterRight, kCentre, kCornerLeft},
         R(one(1), one(4), one(3), one(0), one(2))},
        // Centre inside the quadrilateral rather than on the hull.
        {{kOuterLeft, kCornerLeft, {200, 210}, kCornerRight, kOuterRight},
         R(one(0), one(1), one(2), one(3), one(4))},
        // The corner further left than the outer marker.
        {{{110, 260}, kCornerLeft, kCentre, kCornerRight, {290, 260}},
         R(one(0), one(1), one(2), one(3), one(4))},
        // Equal x on the left side.
        {{{100, 260}, kCornerLeft, kCentre, kCornerRight, kOuterRight},
         R(one(0), one(1), one(2), one(3), one(4))},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        bool ok = false;
        EXPECT_EQ(find(cases[i].points, &ok), cases[i].expected) << "case " << i;
        EXPECT_TRUE(ok);
    }
}

TEST(GlassesPatternFinder, OneSideWithTheCentre)
{
    // Three candidates: the hull is a triangle and all three vertices are
    // selected. Both searches find the same corner with equal step counts;
    // the edge angles decide the side.
    EXPECT_EQ(find({kOuterLeft, kCornerLeft, kCentre}), R(one(0), one(1), one(2), {}, {}));
    EXPECT_EQ(find({kCentre, kCornerRight, kOuterRight}), R({}, {}, one(0), one(1), one(2)));
    // Four candidates, one side missing its outer marker.
    EXPECT_EQ(find({kOuterLeft, kCornerLeft, kCentre, kCornerRight}), R(one(0), one(1), one(2), {}, {}));
}

TEST(GlassesPatternFinder, MiddleRoleWithinAFifthOfTheCornerDistance)
{
    // Corners 200 apart, midpoint (200, 200): a centre exactly 40 away is
    // taken, one farther is not.
    EXPECT_EQ(find({kOuterLeft, kCornerLeft, {200, 240}, kCornerRight, kOuterRight})[2], one(2));
    const Roles far = find({kOuterLeft, kCornerLeft, {200, 240.5f}, kCornerRight, kOuterRight});
    EXPECT_TRUE(far[2].empty());
    EXPECT_EQ(far[0], one(0));
    EXPECT_EQ(far[4], one(4));
    // Only the four side markers: no middle role.
    const Roles four = find({kOuterLeft, kCornerLeft, kCornerRight, kOuterRight});
    EXPECT_EQ(four, R(one(0), one(1), {}, one(2), one(3)));
}

TEST(GlassesPatternFinder, DegenerateLayoutsGiveNoRole)
{
    bool ok = false;
    EXPECT_EQ(find({{0, 0}, {10, 0}}, &ok), Roles{});
    EXPECT_FALSE(ok);
    EXPECT_EQ(find({}, &ok), Roles{});
    EXPECT_FALSE(ok);
    // On one straight line no angle lies between 60 and 120 degrees.
    EXPECT_EQ(find({{0, 0}, {10, 10}, {20, 20}, {30, 30}, {40, 40}}, &ok), Roles{});
    EXPECT_TRUE(ok);
    // All at one place.
    EXPECT_EQ(find({{5, 5}, {5, 5}, {5, 5}}, &ok), Roles{});
    EXPECT_TRUE(ok);
    // A flat triangle: angles far from a corner.
    EXPECT_EQ(find({{0, 0}, {100, 5}, {200, 0}}, &ok), Roles{});
}

TEST(GlassesPatternFinder, CornerAnglesAreExclusive)
{
    struct Case {
        float radians;
        bool corner;
    };
    const Case cases[] = {
        {1.0471976f, false},
        {2.0943952f, false},
        {std::nextafter(1.0471976f, 2.0f), true},
        {std::nextafter(2.0943952f, 0.0f), true},
        {1.5707964f, true},
        {0.5f, false},
        {3.0f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isCornerAngle(c.radians), c.corner) << c.radians;
}

TEST(GlassesPatternFinder, SelectionOfTheSharpestVertices)
{
    struct Case {
        std::vector<float> angles;
        std::vector<size_t> expected;
    };
    const Case cases[] = {
        {{1.0f, 2.0f, 3.0f}, {0, 1, 2}},
        {{3.0f, 1.0f, 2.0f, 0.5f, 2.5f}, {3, 1, 2, 4}},
        // Equal angles compete for the last place: the later one wins.
        {{1.0f, 1.0f, 1.0f, 2.0f, 2.0f}, {2, 1, 0, 4}},
        // A later vertex equal to the largest held one is let in.
        {{0.1f, 0.2f, 0.3f, 0.4f, 0.4f}, {0, 1, 2, 4}},
        {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sharpestVertices(c.angles), c.expected);
}

TEST(GlassesPatternFinder, HouseShapeKeepsTheLaterOfTwoEqualVertices)
{
    // Rectangle with a roof: three right angles and two of 135 degrees; the
    // 135-degree vertex later in the hull is selected, and the earlier one
    // takes no role.
    const std::vector<cv::Point2f> points = {{0, 0}, {40, 0}, {40, 20}, {20, 40}, {0, 20}};
    std::vector<cv::Point2f> hull;
    cv::convexHull(points, hull, false, true);
    ASSERT_EQ(hull.size(), 5u);
    GlassesCandidates c;
    c.markers.resize(points.size());
    findGlassesPattern(points, c);
    std::vector<int> used;
    for (const auto& role : c.roles)
        used.insert(used.end(), role.begin(), role.end());
    int earlierShoulder = -1;
    for (const auto& h : hull) {
        if (h.y == 20) {
            earlierShoulder = h.x == 0 ? 4 : 2;
            break;
        }
    }
    ASSERT_NE(earlierShoulder, -1);
    EXPECT_EQ(std::count(used.begin(), used.end(), earlierShoulder), 0);
}
