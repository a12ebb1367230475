// Small geometric routines shared by the blob filter, the glasses pattern
// finder and the marker-group solvers. Matrices are OpenCV float matrices.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace mvr::marlix {

// Signed angle from u = p - c to v = n - c, in -pi..pi.
float vertexAngle(const cv::Point2f& p, const cv::Point2f& c, const cv::Point2f& n);

// Index of the first point nearest to (x, y), or -1 for an empty list or
// when that point lies farther than radius (a point exactly at the radius
// counts).
int nearestPointWithin(const std::vector<cv::Point2f>& points, float radius, float x, float y);

// Distance of p from the infinite line through a and b. When a and b
// coincide the line degenerates to that point and the distance is |p - a|.
float pointLineDistance(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& p);

// Fills `rotation` (3 x 3 float) with the columns a/|a|, c/|c|, b/|b|.
// False, leaving `rotation` untouched, when an axis has no length or is not
// finite (the frame of such markers has no orientation).
bool rotationFromAxes(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c, cv::Mat& rotation);

// Frame of the four side markers of the glasses: v = p1 - p3,
// s = (p2 - p1) + (p4 - p3), n = v x s, q = n x v; rotation columns -v, q,
// -n normalised; centre (3 x 1 float) = (p1 + p3) / 2. False for a
// degenerate arrangement (outputs untouched).
bool frameFromFourMarkers(const cv::Point3f& p1, const cv::Point3f& p2, const cv::Point3f& p3,
                          const cv::Point3f& p4, cv::Mat& rotation, cv::Mat& centre);

// Frame of three markers: n = (a - c) x (b - c), q = (b - c) x n; rotation
// columns q, b - c, n normalised; origin = c. False when degenerate.
bool frameFromThreeMarkers(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c,
                           cv::Mat& rotation, cv::Mat& origin);
// The same with n = (c - a) x (b - c).
bool frameFromThreeMarkersMirrored(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c,
                                   cv::Mat& rotation, cv::Mat& origin);

// Row-major 4 x 4 pose of a rotation (3 x 3 float) and a translation
// (3 x 1 float) with the y axis mirrored on both sides.
void poseMatrixFromRotation(const cv::Mat& rotation, const cv::Mat& translation, float out[16]);

inline cv::Vec3d toVec3d(const cv::Vec3f& v)
{
    return cv::Vec3d(v[0], v[1], v[2]);
}

// Euler angles (radians) of a row-major pose matrix as the glasses report
// them: a2 = asin(m20), a0 = atan2(m21, m22), a1 = atan2(m10, m00), with a1
// set to 0 where cos(a2) vanishes (|m20| = 1).
void poseAnglesFromMatrix(const float m[16], float angles[3]);

// ---- ray geometry ----------------------------------------------------

// Closest points pa (on line A) and pb (on line B) of two lines given by two
// points each. False when a line has no direction or the lines are parallel.
bool lineLineIntersect(const cv::Point3f& sA, const cv::Point3f& eA, const cv::Point3f& sB,
                       const cv::Point3f& eB, cv::Point3f& pa, cv::Point3f& pb);

// Agreement of two camera rays: the gap between them relative to the
// distances of their closest points from the cameras (the ray starts).
struct RayGap {
    float gap = 0;        // |pa - pb|
    float normalised = 0; // gap / (dA + dB)
    cv::Point3f point;    // closest points weighted by the inverse distance from their camera
};
// False when the rays have no closest points (parallel or degenerate) or
// both starts lie at their closest points.
bool rayGap(const cv::Point3f& sA, const cv::Point3f& eA, const cv::Point3f& sB, const cv::Point3f& eB,
            RayGap& out);

// Distance of p from the segment start..end, given only when the foot of the
// perpendicular lies within the segment; false otherwise (distance
// untouched).
bool distancePointSegment(const cv::Point3f& p, const cv::Point3f& start, const cv::Point3f& end,
                          float& distance);

} // namespace mvr::marlix
