// The small geometric routines against hand-computed values.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "KvTrackingMarlix/MarkerGeometry.h"

using namespace mvr::marlix;

namespace {

constexpr float kPi = 3.14159265f;

void expectColumn(const cv::Mat& R, int c, cv::Vec3f expected, float tol = 1e-6f)
{
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(R.at<float>(r, c), expected[r], tol) << "row " << r << " column " << c;
}

} // namespace

TEST(MarkerGeometry, VertexAngleTable)
{
    struct Case {
        cv::Point2f p, c, n;
        float expected;
    };
    const Case cases[] = {
        {{0, 0}, {1, 0}, {2, 0}, kPi},      // straight on: +-pi
        {{0, 0}, {1, 0}, {1, 1}, -kPi / 2}, // left turn (y up)
        {{0, 0}, {1, 0}, {1, -1}, kPi / 2}, // right turn
        {{1, 0}, {0, 0}, {1, 1}, kPi / 4},  // u = (1, 0), v = (1, 1)
        {{1, 0}, {0, 0}, {1, 0}, 0.0f},     // same direction
    };
    for (const Case& c : cases) {
        const float a = vertexAngle(c.p, c.c, c.n);
        if (std::fabs(c.expected) == kPi)
            EXPECT_NEAR(std::fabs(a), kPi, 1e-6f);
        else
            EXPECT_NEAR(a, c.expected, 1e-6f);
    }
}

TEST(MarkerGeometry, NearestPointWithin)
{
    const std::vector<cv::Point2f> points = {{0, 0}, {3, 4}, {-3, 4}, {10, 0}};
    struct Case {
        float radius, x, y;
        int expected;
    };
    const Case cases[] = {
        {1.0f, 0.1f, 0.0f, 0},   // nearest within
        {5.0f, 0.0f, 4.0f, 1},   // (3,4) and (-3,4) equally near: the earlier
        {3.0f, 0.0f, 4.0f, 1},   // exactly at the radius counts
        {2.9f, 0.0f, 4.0f, -1},  // just beyond
        {0.5f, 20.0f, 0.0f, -1}, // nothing near
    };
    for (const Case& c : cases)
        EXPECT_EQ(nearestPointWithin(points, c.radius, c.x, c.y), c.expected) << c.x << "," << c.y;
    EXPECT_EQ(nearestPointWithin({}, 100.0f, 0, 0), -1);
}

TEST(MarkerGeometry, PointLineDistance)
{
    struct Case {
        cv::Point3f a, b, p;
        float expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {5, 3, 4}, 5.0f}, // beyond the points: the infinite line
        {{0, 0, 0}, {0, 0, 2}, {1, 0, 1}, 1.0f},
        {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, 0.0f}, // on the line
        {{1, 2, 3}, {1, 2, 3}, {1, 2, 5}, 2.0f}, // coinciding line points: distance to the point
    };
    for (const Case& c : cases) {
        const float d = pointLineDistance(c.a, c.b, c.p);
        EXPECT_FALSE(std::isnan(d));
        EXPECT_NEAR(d, c.expected, 1e-5f);
    }
}

TEST(MarkerGeometry, RotationFromAxesOrdersColumnsFirstThirdSecond)
{
    cv::Mat R;
    ASSERT_TRUE(rotationFromAxes({2, 0, 0}, {0, 0, 5}, {0, 3, 0}, R));
    ASSERT_EQ(R.type(), CV_32F);
    expectColumn(R, 0, {1, 0, 0});
    expectColumn(R, 1, {0, 1, 0});
    expectColumn(R, 2, {0, 0, 1});

    // An axis without length gives no frame and leaves the output alone.
    cv::Mat untouched = cv::Mat::eye(3, 3, CV_32F) * 7;
    EXPECT_FALSE(rotationFromAxes({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, untouched));
    EXPECT_FLOAT_EQ(untouched.at<float>(0, 0), 7.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(rotationFromAxes({nan, 0, 0}, {0, 0, 1}, {0, 1, 0}, untouched));
}

TEST(MarkerGeometry, FrameFromFourMarkers)
{
    // p1 = (1,0,0), p3 = (-1,0,0): v = (2,0,0); s = (p2-p1)+(p4-p3) = (0,-2,0);
    // n = v x s = (0,0,-4); q = n x v = (0,-8,0). Columns -v, q, -n.
    cv::Mat R, c;
    ASSERT_TRUE(frameFromFourMarkers({1, 0, 0}, {1, -1, 0}, {-1, 0, 0}, {-1, -1, 0}, R, c));
    expectColumn(R, 0, {-1, 0, 0});
    expectColumn(R, 1, {0, -1, 0});
    expectColumn(R, 2, {0, 0, 1});
    EXPECT_EQ(c.rows, 3);
    EXPECT_EQ(c.cols, 1);
    EXPECT_FLOAT_EQ(c.at<float>(0), 0.0f);
    EXPECT_FLOAT_EQ(c.at<float>(1), 0.0f);
    EXPECT_FLOAT_EQ(c.at<float>(2), 0.0f);
    EXPECT_NEAR(cv::determinant(R), 1.0, 1e-6);

    // Four markers on one line have no orientation.
    cv::Mat R2, c2;
    EXPECT_FALSE(frameFromFourMarkers({1, 0, 0}, {2, 0, 0}, {-1, 0, 0}, {-2, 0, 0}, R2, c2));
}

TEST(MarkerGeometry, FrameFromThreeMarkers)
{
    // a = (0,1,0), b = (1,0,0), c = 0: n = a x b = (0,0,-1); q = b x n = (0,1,0).
    cv::Mat R, o;
    ASSERT_TRUE(frameFromThreeMarkers({0, 1, 0}, {1, 0, 0}, {0, 0, 0}, R, o));
    expectColumn(R, 0, {0, 1, 0});
    expectColumn(R, 1, {1, 0, 0});
    expectColumn(R, 2, {0, 0, -1});
    EXPECT_NEAR(cv::determinant(R), 1.0, 1e-6);
    EXPECT_FLOAT_EQ(o.at<float>(0), 0.0f);

    // Mirrored: n = (c - a) x (b - c) = (0,-1,0) x (1,0,0) = (0,0,1); q = b x n = (0,-1,0).
    cv::Mat Rm, om;
    ASSERT_TRUE(frameFromThreeMarkersMirrored({0, 1, 0}, {1, 0, 0}, {0, 0, 0}, Rm, om));
    expectColumn(Rm, 0, {0, -1, 0});
    expectColumn(Rm, 1, {1, 0, 0});
    expectColumn(Rm, 2, {0, 0, 1});
    EXPECT_NEAR(cv::determinant(Rm), 1.0, 1e-6);

    cv::Mat R3, o3;
    EXPECT_FALSE(frameFromThreeMarkers({2, 0, 0}, {1, 0, 0}, {0, 0, 0}, R3, o3)); // collinear
}

TEST(MarkerGeometry, PoseMatrixMirrorsY)
{
    const cv::Mat R = (cv::Mat_<float>(3, 3) << 1, 2, 3, 4, 5, 6, 7, 8, 9);
    const cv::Mat t = (cv::Mat_<float>(3, 1) << 10, 11, 12);
    float m[16];
    poseMatrixFromRotation(R, t, m);
    const float expected[16] = {1, -2, 3, 10, -4, 5, -6, -11, 7, -8, 9, 12, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(m[i], expected[i]) << i;
}

TEST(MarkerGeometry, PoseAngles)
{
    struct Case {
        float m20, m21, m22, m10, m00, m01, m02;
        float a0, a1, a2;
    };
    const float s = std::sin(0.3f), c = std::cos(0.3f);
    const Case cases[] = {
        // Identity.
        {0, 0, 1, 0, 1, 0, 0, 0, 0, 0},
        // m20 = sin(0.3): a2 = 0.3, the rest 0.
        {s, 0, c, 0, c, 0, -s, 0, 0, 0.3f},
        // At the pole a1 is 0 and a2 keeps the sign of asin(m20).
        {1, 0, 0, 0, 0, -std::sin(0.4f), -std::cos(0.4f), 0.4f, 0, kPi / 2},
        {-1, 0, 0, 0, 0, std::sin(0.4f), std::cos(0.4f), 0.4f, 0, -kPi / 2},
        // Rounding past 1 is the pole, not NaN.
        {1.0000001f, 0, 0, 0, 0, 0, -1, 0, 0, kPi / 2},
    };
    for (const Case& k : cases) {
        float m[16] = {k.m00, k.m01, k.m02, 0, k.m10, 0, 0, 0, k.m20, k.m21, k.m22, 0, 0, 0, 0, 1};
        float a[3];
        poseAnglesFromMatrix(m, a);
        EXPECT_NEAR(a[0], k.a0, 1e-5f) << k.m20;
        EXPECT_NEAR(a[1], k.a1, 1e-5f) << k.m20;
        EXPECT_NEAR(a[2], k.a2, 1e-5f) << k.m20;
    }
}

TEST(MarkerGeometry, PoseAnglesAreContinuousAtThePole)
{
    // Rotation about Y by nearly -90 degrees in the mirrored frame: m20 just
    // below 1 and exactly 1 must give nearly the same angles.
    for (float e : {1e-3f, 1e-5f}) {
        const float a = kPi / 2 - e;
        float near[16] = {std::cos(a), 0, -std::sin(a), 0, 0, 1, 0, 0,
                          std::sin(a), 0, std::cos(a),  0, 0, 0, 0, 1};
        float at[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
        float an[3], aa[3];
        poseAnglesFromMatrix(near, an);
        poseAnglesFromMatrix(at, aa);
        EXPECT_NEAR(an[2], aa[2], 2e-3f);
        EXPECT_NEAR(an[0] + an[1], aa[0] + aa[1], 2e-3f);
    }
}

TEST(MarkerGeometry, LineLineIntersectAndRayGap)
{
    // Line A along x at z = 0, line B along y at z = 1: closest points
    // (0,0,0) and (0,0,1).
    cv::Point3f pa, pb;
    ASSERT_TRUE(lineLineIntersect({-1, 0, 0}, {1, 0, 0}, {0, -1, 1}, {0, 1, 1}, pa, pb));
    EXPECT_NEAR(cv::norm(pa - cv::Point3f(0, 0, 0)), 0, 1e-6);
    EXPECT_NEAR(cv::norm(pb - cv::Point3f(0, 0, 1)), 0, 1e-6);
    EXPECT_FALSE(lineLineIntersect({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 1, 0}, pa, pb)); // parallel
    EXPECT_FALSE(lineLineIntersect({0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {2, 1, 0}, pa, pb)); // no direction

    // Gap 1; dA = |(-1,0,0) - 0| = 1, dB = |(0,-3,1) - (0,0,1)| = 3:
    // normalised gap 1 / 4; point weighted (3 pa + 1 pb) / 4 = (0, 0, 0.25).
    RayGap g;
    ASSERT_TRUE(rayGap({-1, 0, 0}, {1, 0, 0}, {0, -3, 1}, {0, 1, 1}, g));
    EXPECT_NEAR(g.gap, 1.0f, 1e-6f);
    EXPECT_NEAR(g.normalised, 0.25f, 1e-6f);
    EXPECT_NEAR(g.point.z, 0.25f, 1e-6f);

    // Rays that meet exactly give gap 0 and their meeting point, not 0 / 0.
    ASSERT_TRUE(rayGap({-1, 0, 0}, {1, 0, 0}, {0, -2, 0}, {0, 1, 0}, g));
    EXPECT_EQ(g.normalised, 0.0f);
    EXPECT_FALSE(std::isnan(g.point.x));
    EXPECT_NEAR(cv::norm(g.point), 0.0, 1e-6);
}

TEST(MarkerGeometry, DistancePointSegmentGivesNoneOutsideTheSegment)
{
    float d = -1;
    EXPECT_TRUE(distancePointSegment({0.5f, 2, 0}, {0, 0, 0}, {1, 0, 0}, d));
    EXPECT_FLOAT_EQ(d, 2.0f);
    d = -1;
    EXPECT_FALSE(distancePointSegment({2, 2, 0}, {0, 0, 0}, {1, 0, 0}, d));
    EXPECT_FLOAT_EQ(d, -1.0f);
    EXPECT_FALSE(distancePointSegment({0, 1, 0}, {1, 1, 1}, {1, 1, 1}, d));
}
