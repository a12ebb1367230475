/*
 * Finds the glasses pattern in the outline of the candidate points. The convex hull is reduced to
 * its four sharpest vertices, and from the leftmost and rightmost of these a search along the
 * outline looks for a corner of 60 to 120 degrees on each side. When both sides hold, the middle
 * marker is looked for between the two corners; when only one holds, the next hull vertex is taken
 * instead. Hull vertices are mapped back to input indices, since the role lists refer to the
 * caller's marker order.
 */
#include "KvTrackingMarlix/GlassesPatternFinder.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "KvTrackingMarlix/MarkerGeometry.h"

namespace mvr::marlix {
namespace {

constexpr float kCornerMin = 1.0471976f; // 60 degrees
constexpr float kCornerMax = 2.0943952f; // 120 degrees
constexpr size_t kCorners = 4;

// The index wraps round, so the polygon is treated as closed.
size_t succ(size_t i, size_t n)
{
    return i + 1 < n ? i + 1 : 0;
}
size_t pred(size_t i, size_t n)
{
    return i == 0 ? n - 1 : i - 1;
}

// Interior angle at every vertex of a polygon given in the hull's
// orientation.
std::vector<float> interiorAngles(const std::vector<cv::Point2f>& polygon)
{
    const size_t n = polygon.size();
    std::vector<float> angles(n);
    for (size_t j = 0; j < n; ++j)
        angles[j] = -vertexAngle(polygon[pred(j, n)], polygon[j], polygon[succ(j, n)]);
    return angles;
}

} // namespace

bool isCornerAngle(float radians)
{
    return radians > kCornerMin && radians < kCornerMax;
}

std::vector<size_t> sharpestVertices(const std::vector<float>& angles)
{
    std::vector<size_t> sharpest;
    for (size_t j = 0; j < angles.size(); ++j) {
        // The comparison is strict, so an angle equal to the largest kept one still enters and
        // pushes that one out.
        if (sharpest.size() == kCorners && angles[j] > angles[sharpest.back()])
            continue;
        size_t at = 0;
        while (at < sharpest.size() && angles[sharpest[at]] < angles[j])
            ++at;
        // Insertion keeps the list ascending. Angles 1.0, 0.5, 1.0, 2.0, 0.8 give the indices 1,
        // 2, 0, 3 after four steps; the last angle goes in at place 1 and index 3 drops out,
        // leaving 1, 4, 2, 0.
        sharpest.insert(sharpest.begin() + static_cast<std::ptrdiff_t>(at), j);
        if (sharpest.size() > kCorners)
            sharpest.pop_back();
    }
    return sharpest;
}

bool findGlassesPattern(const std::vector<cv::Point2f>& points, GlassesCandidates& candidates)
{
    if (points.size() < 3)
        return false;

    std::vector<cv::Point2f> hull;
    cv::convexHull(points, hull, false, true);
    const size_t K = hull.size();
    if (K == 0)
        return true;
    // Input index of each hull vertex: the first input point at the same place.
    std::vector<int> hullInput(K, 0);
    // Exact comparison of floats works here because convexHull returns input points unchanged. Of
    // duplicate points the first index is used.
    for (size_t h = 0; h < K; ++h) {
        for (size_t i = 0; i < points.size(); ++i) {
            if (points[i].x == hull[h].x && points[i].y == hull[h].y) {
                hullInput[h] = static_cast<int>(i);
                break;
            }
        }
    }
    const std::vector<float> hullAngles = interiorAngles(hull);

    const std::vector<size_t> sharpest = sharpestVertices(hullAngles);
    // Back into hull order.
    std::vector<size_t> Qh = sharpest;
    // sharpestVertices orders by angle, but the neighbour steps below need the order along the
    // outline.
    std::sort(Qh.begin(), Qh.end());
    const size_t S = Qh.size();
    std::vector<int> Q(S);
    std::vector<cv::Point2f> R(S);
    for (size_t m = 0; m < S; ++m) {
        Q[m] = hullInput[Qh[m]];
        R[m] = points[static_cast<size_t>(Q[m])];
    }
    // The angles are computed anew, because dropping hull vertices gives the remaining ones other
    // neighbours.
    const std::vector<float> a = interiorAngles(R);

    size_t iMin = 0, iMax = 0;
    for (size_t m = 1; m < S; ++m) {
        if (R[m].x < R[iMin].x)
            iMin = m;
        if (R[m].x > R[iMax].x)
            iMax = m;
    }

    // Left side: from the edge start M forward to the corner N.
    const size_t M = R[pred(iMin, S)].x < R[succ(iMin, S)].x ? pred(iMin, S) : iMin;
    // leftSteps is 0 when the next vertex is a corner, 1 when the one after it is, and 2 when
    // neither is, which rules the side out.
    size_t N = succ(M, S);
    int leftSteps = 0;
    if (!isCornerAngle(a[N])) {
        N = succ(N, S);
        leftSteps = isCornerAngle(a[N]) ? 1 : 2;
    }
    // Right side: from the edge end I backward to the corner L.
    const size_t I = R[pred(iMax, S)].x < R[succ(iMax, S)].x ? succ(iMax, S) : iMax;
    // Mirror image of the left side, walking backward.
    size_t L = pred(I, S);
    int rightSteps = 0;
    if (!isCornerAngle(a[L])) {
        L = pred(L, S);
        rightSteps = isCornerAngle(a[L]) ? 1 : 2;
    }
    bool left = leftSteps < 2;
    bool right = rightSteps < 2;

    // Two full sides need four different vertices. A side whose corner is the other side's outer
    // end is dropped, and both can go this way. If the sides share one corner, the side that
    // needed fewer steps keeps it; at equal steps the smaller angle at the outer end decides.
    if (left && right) {
        if (N == I)
            left = false;
        if (L == M)
            right = false;
        if (left && right && N == L) {
            if (rightSteps > leftSteps)
                right = false;
            else if (rightSteps < leftSteps)
                left = false;
            else if (a[I] < a[M])
                right = false;
            else
                left = false;
        }
    }

    auto& roles = candidates.roles;
    if (left && right) {
        roles[0].push_back(Q[M]);
        roles[1].push_back(Q[N]);
        roles[4].push_back(Q[I]);
        roles[3].push_back(Q[L]);
        const cv::Point2f mid = (R[N] + R[L]) * 0.5f;
        const cv::Point2f d = R[L] - R[N];
        // The middle marker may lie a fifth of the corner distance away from the midpoint: 20
        // pixels for corners 100 pixels apart. All points are searched, since it need not be on
        // the hull.
        const float radius = 0.2f * std::sqrt(d.x * d.x + d.y * d.y);
        const int middle = nearestPointWithin(points, radius, mid.x, mid.y);
        if (middle >= 0)
            roles[2].push_back(middle);
    } else if (left) {
        const int u = Q[M], v = Q[N];
        // The step is taken in the full hull, as the middle marker may not be among the four
        // sharpest vertices. In a triangle whose corner lies two steps from the outer marker, the
        // next vertex is that outer marker again, and no role is assigned.
        const int w = hullInput[succ(Qh[N], K)];
        if (w != u && w != v) {
            roles[0].push_back(u);
            roles[1].push_back(v);
            roles[2].push_back(w);
        }
    } else if (right) {
        const int u = Q[I], v = Q[L];
        const int w = hullInput[pred(Qh[L], K)];
        if (w != u && w != v) {
            roles[4].push_back(u);
            roles[3].push_back(v);
            roles[2].push_back(w);
        }
    }
    return true;
}

} // namespace mvr::marlix
