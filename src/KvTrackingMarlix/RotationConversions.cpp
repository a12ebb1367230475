/*
 * Converts rotations between matrices, quaternions and Euler angles without keeping any state.
 * Both quaternion-to-matrix functions share one template and differ in the precision they compute
 * in and in how they store the 4 x 4 result. The formulas assume a quaternion of unit length.
 */
#include "KvTrackingMarlix/RotationConversions.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace mvr::marlix {
namespace {

// The rotation matrix of (w, x, y, z); the diagonal uses the four squares,
// so a quaternion that is not of unit length also scales the matrix.
template <typename T> void quaternionMatrix(T w, T x, T y, T z, T m[3][3])
{
    m[0][0] = w * w + x * x - y * y - z * z;
    m[0][1] = 2 * x * y - 2 * w * z;
    m[0][2] = 2 * x * z + 2 * w * y;
    m[1][0] = 2 * x * y + 2 * w * z;
    m[1][1] = w * w - x * x + y * y - z * z;
    m[1][2] = 2 * y * z - 2 * w * x;
    m[2][0] = 2 * x * z - 2 * w * y;
    m[2][1] = 2 * y * z + 2 * w * x;
    m[2][2] = w * w - x * x - y * y + z * z;
}

template <typename T> T clampUnit(T v)
{
    // NaN stays NaN: it comes only from a NaN input.
    return std::isnan(v) ? v : std::clamp(v, T(-1), T(1));
}

} // namespace

Quaternion RotationMatrixToQuaternion(const cv::Mat& rotation)
{
    if (rotation.rows != 3 || rotation.cols != 3 || rotation.type() != CV_64F)
        throw std::invalid_argument("rotation must be a 3 x 3 matrix of doubles");
    const auto M = [&](int r, int c) { return rotation.at<double>(r, c); };
    // For a proper rotation these four sums are 4w², 4x², 4y² and 4z². They add up to 4, so the
    // largest is at least 1 and dividing by its root is well conditioned.
    const double tw = M(0, 0) + M(1, 1) + M(2, 2) + 1;
    const double tx = M(0, 0) - M(1, 1) - M(2, 2) + 1;
    const double ty = M(1, 1) - M(2, 2) - M(0, 0) + 1;
    const double tz = M(2, 2) - M(0, 0) - M(1, 1) + 1;
    Quaternion q;
    // The comparisons are strict. A quarter turn about Z gives tw = tz = 2 and tx = ty = 0, so it
    // falls to the last branch, where h = 0.7071, s = 0.3536 and q = (0.7071, 0, 0, 0.7071).
    if (tw > tx && tw > ty && tw > tz) {
        const double h = std::sqrt(0.25 * tw), s = 0.25 / h;
        // M(2, 1) - M(1, 2) is 4wx, and s is 1 / (4w), so the product is x. The other branches
        // divide by their own component in the same way.
        q = {h, s * (M(2, 1) - M(1, 2)), s * (M(0, 2) - M(2, 0)), s * (M(1, 0) - M(0, 1))};
    } else if (tx > ty && tx > tz) {
        const double h = std::sqrt(0.25 * tx), s = 0.25 / h;
        q = {s * (M(2, 1) - M(1, 2)), h, s * (M(0, 1) + M(1, 0)), s * (M(2, 0) + M(0, 2))};
    } else if (tz < ty) {
        const double h = std::sqrt(0.25 * ty), s = 0.25 / h;
        q = {s * (M(0, 2) - M(2, 0)), s * (M(0, 1) + M(1, 0)), h, s * (M(2, 1) + M(1, 2))};
    } else {
        // Also every tie that reaches here and any comparison with a NaN.
        const double h = std::sqrt(0.25 * tz), s = 0.25 / h;
        q = {s * (M(1, 0) - M(0, 1)), s * (M(2, 0) + M(0, 2)), s * (M(2, 1) + M(1, 2)), h};
    }
    return q;
}

void QuaternionToPoseMatrix(const Quaternion& q, float out[16])
{
    long double m[3][3];
    // Computed in long double and rounded once, when stored as float.
    quaternionMatrix<long double>(q.w, q.x, q.y, q.z, m);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out[4 * r + c] = static_cast<float>(m[r][c]);
        out[4 * r + 3] = 0.0f;
    }
    out[12] = out[13] = out[14] = 0.0f;
    out[15] = 1.0f;
}

void QuaternionToMatrix(const QuaternionF& q, cv::Mat& out)
{
    double m[3][3];
    quaternionMatrix<double>(q.w, q.x, q.y, q.z, m);
    out = cv::Mat::zeros(4, 4, CV_64F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.at<double>(r, c) = m[r][c];
    out.at<double>(3, 3) = 1.0;
}

EulerAngles QuaternionToEuler(const Quaternion& q)
{
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    EulerAngles e;
    // The angles belong to the product Rz * Ry * Rx, so the turn about X is applied first to a
    // column vector.
    e.aboutX = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y));
    e.aboutY = std::asin(clampUnit(2 * (w * y - x * z)));
    e.aboutZ = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z));
    return e;
}

EulerAnglesF QuaternionToEulerF(const QuaternionF& q)
{
    // Every intermediate value is stored as float, so the last digits can differ from those of the
    // double version.
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    EulerAnglesF e;
    const float xNum = 2 * (w * x + y * z);
    const float xDen = 1 - 2 * (x * x + y * y);
    const float ySin = clampUnit(2 * (w * y - x * z));
    const float zNum = 2 * (w * z + x * y);
    const float zDen = 1 - 2 * (y * y + z * z);
    e.aboutX = std::atan2(xNum, xDen);
    e.aboutY = std::asin(ySin);
    e.aboutZ = std::atan2(zNum, zDen);
    return e;
}

} // namespace mvr::marlix
