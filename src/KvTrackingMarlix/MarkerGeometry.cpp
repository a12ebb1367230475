/*
 * Small geometric building blocks: angles and distances, coordinate frames built from three or
 * four marker positions, and the closest approach of two camera rays. The frame builders derive
 * perpendicular axes by cross products and hand them to rotationFromAxes, which normalises them.
 * rayGap relies in the same way on lineLineIntersect for its closest points. Degenerate input such
 * as coinciding points or collinear markers makes the bool functions return false, so their
 * outputs may be used only after true.
 */
#include "KvTrackingMarlix/MarkerGeometry.h"

#include <cmath>

namespace mvr::marlix {
namespace {

float length(const cv::Point3f& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

bool usableAxis(const cv::Point3f& v, float& len)
{
    len = length(v);
    return std::isfinite(len) && len > 0.0f;
}

} // namespace

// Signed angle at c from p to n in radians, taken from cross and dot product: p = (1, 0), c = (0,
// 0), n = (0, 1) gives atan2(1, 0), a quarter turn; swapping p and n gives the negative.
float vertexAngle(const cv::Point2f& p, const cv::Point2f& c, const cv::Point2f& n)
{
    const cv::Point2f u = p - c;
    const cv::Point2f v = n - c;
    return std::atan2(u.x * v.y - u.y * v.x, u.x * v.x + u.y * v.y);
}

int nearestPointWithin(const std::vector<cv::Point2f>& points, float radius, float x, float y)
{
    if (points.empty())
        return -1;
    int best = 0;
    float bestD = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const float dx = points[i].x - x;
        const float dy = points[i].y - y;
        const float d = dx * dx + dy * dy;
        if (i == 0 || d < bestD) {
            best = static_cast<int>(i);
            bestD = d;
        }
    }
    return bestD > radius * radius ? -1 : best;
}

float pointLineDistance(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& p)
{
    const cv::Point3f ab = b - a;
    const cv::Point3f ap = p - a;
    const float ab2 = ab.dot(ab);
    if (!(ab2 > 0.0f))
        return length(ap);
    // t is not clamped, as the line has no ends: a = (0, 0, 0), b = (1, 0, 0), p = (5, 3, 0) gives
    // t = 5 and distance 3.
    const float t = ap.dot(ab) / ab2;
    return length(ap - t * ab);
}

bool rotationFromAxes(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c, cv::Mat& rotation)
{
    float la = 0, lb = 0, lc = 0;
    if (!usableAxis(a, la) || !usableAxis(b, lb) || !usableAxis(c, lc))
        return false;
    // The third column is b, not c. The axes are only scaled, so the caller must pass
    // perpendicular ones or the result is no rotation.
    const cv::Point3f columns[3] = {a * (1.0f / la), c * (1.0f / lc), b * (1.0f / lb)};
    rotation.create(3, 3, CV_32F);
    for (int col = 0; col < 3; ++col) {
        rotation.at<float>(0, col) = columns[col].x;
        rotation.at<float>(1, col) = columns[col].y;
        rotation.at<float>(2, col) = columns[col].z;
    }
    return true;
}

bool frameFromFourMarkers(const cv::Point3f& p1, const cv::Point3f& p2, const cv::Point3f& p3,
                          const cv::Point3f& p4, cv::Mat& rotation, cv::Mat& centre)
{
    const cv::Point3f v = p1 - p3;
    const cv::Point3f s = (p2 - p1) + (p4 - p3);
    // n is perpendicular to the line through p1 and p3 and to s, the sum of the two side vectors;
    // q completes the set. With p1 = (-1, 0, 0), p2 = (-1, 1, 0), p3 = (1, 0, 0), p4 = (1, 1, 0)
    // the columns -v, q, -n form the identity.
    const cv::Point3f n = v.cross(s);
    const cv::Point3f q = n.cross(v);
    if (!rotationFromAxes(-v, -n, q, rotation))
        return false;
    const cv::Point3f mid = (p1 + p3) * 0.5f;
    centre = (cv::Mat_<float>(3, 1) << mid.x, mid.y, mid.z);
    return true;
}

namespace {

bool threeMarkerFrame(const cv::Point3f& n, const cv::Point3f& b, const cv::Point3f& c, cv::Mat& rotation,
                      cv::Mat& origin)
{
    const cv::Point3f bc = b - c;
    const cv::Point3f q = bc.cross(n);
    if (!rotationFromAxes(q, n, bc, rotation))
        return false;
    origin = (cv::Mat_<float>(3, 1) << c.x, c.y, c.z);
    return true;
}

} // namespace

bool frameFromThreeMarkers(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c,
                           cv::Mat& rotation, cv::Mat& origin)
{
    return threeMarkerFrame((a - c).cross(b - c), b, c, rotation, origin);
}

bool frameFromThreeMarkersMirrored(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c,
                                   cv::Mat& rotation, cv::Mat& origin)
{
    // Swapping a and c in the first difference negates n and with it q, which turns the frame half
    // a turn about the b-c axis; it stays right-handed.
    return threeMarkerFrame((c - a).cross(b - c), b, c, rotation, origin);
}

void poseMatrixFromRotation(const cv::Mat& rotation, const cv::Mat& translation, float out[16])
{
    const auto r = [&](int i, int j) { return rotation.at<float>(i, j); };
    const auto t = [&](int i) { return translation.at<float>(i, 0); };
    // Row 1 and column 1 change sign, with their shared element changing twice: this is the
    // rotation seen with y mirrored, and it stays a proper rotation.
    const float m[16] = {r(0, 0),  -r(0, 1), r(0, 2),  t(0),  //
                         -r(1, 0), r(1, 1),  -r(1, 2), -t(1), //
                         r(2, 0),  -r(2, 1), r(2, 2),  t(2),  //
                         0.0f,     0.0f,     0.0f,     1.0f};
    for (int i = 0; i < 16; ++i)
        out[i] = m[i];
}

void poseAnglesFromMatrix(const float m[16], float angles[3])
{
    const float m20 = m[8];
    constexpr float halfPi = 1.5707964f;
    // The poles are tested before asin, because rounding can push m20 just past 1, where asin
    // gives NaN.
    if (m20 >= 1.0f) {
        // cos(a2) = 0: only a0 + a1 is defined; a1 is taken as 0. a2 keeps the
        // sign of asin(m20) so that the angles stay continuous at the pole.
        angles[0] = std::atan2(-m[1], -m[2]);
        angles[1] = 0.0f;
        angles[2] = halfPi;
    } else if (m20 <= -1.0f) {
        angles[0] = std::atan2(m[1], m[2]);
        angles[1] = 0.0f;
        angles[2] = -halfPi;
    } else if (std::isnan(m20)) {
        angles[0] = angles[1] = angles[2] = m20;
    } else {
        const float a2 = std::asin(m20);
        const float c = std::cos(a2);
        angles[0] = std::atan2(m[9] / c, m[10] / c);
        angles[1] = std::atan2(m[4] / c, m[0] / c);
        angles[2] = a2;
    }
}

bool lineLineIntersect(const cv::Point3f& sA, const cv::Point3f& eA, const cv::Point3f& sB,
                       const cv::Point3f& eB, cv::Point3f& pa, cv::Point3f& pb)
{
    const cv::Point3d p1(sA), p2(eA), p3(sB), p4(eB);
    const cv::Point3d p13 = p1 - p3;
    const cv::Point3d p43 = p4 - p3;
    const cv::Point3d p21 = p2 - p1;
    const double d4343 = p43.dot(p43);
    const double d2121 = p21.dot(p21);
    if (!(d4343 > 0.0) || !(d2121 > 0.0))
        return false;
    const double d1343 = p13.dot(p43);
    const double d4321 = p43.dot(p21);
    const double d1321 = p13.dot(p21);
    const double denom = d2121 * d4343 - d4321 * d4321;
    // Parallel within rounding: the closest points are not unique.
    if (!(std::fabs(denom) > 1e-12 * d2121 * d4343))
        return false;
    // Places on the two lines as fractions of start to end, not limited to 0..1, so the closest
    // points may lie before a start or past an end.
    const double mua = (d1343 * d4321 - d1321 * d4343) / denom;
    const double mub = (d1343 + d4321 * mua) / d4343;
    const cv::Point3d a = p1 + mua * p21;
    const cv::Point3d b = p3 + mub * p43;
    pa = cv::Point3f(static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z));
    pb = cv::Point3f(static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.z));
    return std::isfinite(pa.x) && std::isfinite(pa.y) && std::isfinite(pa.z) && std::isfinite(pb.x) &&
           std::isfinite(pb.y) && std::isfinite(pb.z);
}

bool rayGap(const cv::Point3f& sA, const cv::Point3f& eA, const cv::Point3f& sB, const cv::Point3f& eB,
            RayGap& out)
{
    cv::Point3f pa, pb;
    if (!lineLineIntersect(sA, eA, sB, eB, pa, pb))
        return false;
    const float gap = length(pa - pb);
    const float dA = length(sA - pa);
    const float dB = length(sB - pb);
    // Both results divide by this sum. With dA = 1, dB = 3 and a gap of 0.004 the normalised gap
    // is 0.001 and the point is (3 pa + pb) / 4, nearer to the ray whose start is closer.
    const float sum = dA + dB;
    if (!(sum > 0.0f))
        return false;
    out.gap = gap;
    // gA gB / (gA + gB) with gA = gap / dA and gB = gap / dB, written so that
    // rays that meet exactly (gap 0) or start at their closest point give a
    // number rather than 0 / 0.
    out.normalised = gap / sum;
    // (gA pa + gB pb) / (gA + gB) = (dB pa + dA pb) / (dA + dB).
    out.point = cv::Point3f((dB * pa.x + dA * pb.x) / sum, (dB * pa.y + dA * pb.y) / sum,
                            (dB * pa.z + dA * pb.z) / sum);
    return true;
}

bool distancePointSegment(const cv::Point3f& p, const cv::Point3f& start, const cv::Point3f& end,
                          float& distance)
{
    const cv::Point3f se = end - start;
    const float mag2 = se.dot(se);
    if (!(mag2 > 0.0f))
        return false;
    const float u = (p - start).dot(se) / mag2;
    // A foot beyond either end is a failure, not the distance to that end: for a segment from x =
    // 0 to 2, a point at x = 3 gives u = 1.5 and false.
    if (u < 0.0f || u > 1.0f)
        return false;
    distance = length(p - (start + u * se));
    return true;
}

} // namespace mvr::marlix
