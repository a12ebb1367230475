// Conversions between rotation matrices, unit quaternions and Euler angles:
// a double family (from a 3 x 3 matrix of doubles) and a float family (from
// a float quaternion). Quaternions are (w, x, y, z); Euler angles are in
// radians, about X, about Y, about Z. None of them normalises its input.
#pragma once

#include <opencv2/core.hpp>

namespace mvr::marlix {

struct Quaternion {
    double w = 1, x = 0, y = 0, z = 0;
};
struct QuaternionF {
    float w = 1, x = 0, y = 0, z = 0;
};
struct EulerAngles {
    double aboutX = 0, aboutY = 0, aboutZ = 0;
};
struct EulerAnglesF {
    float aboutX = 0, aboutY = 0, aboutZ = 0;
};

// Quaternion of a 3 x 3 rotation matrix of doubles (rows need not be
// contiguous). The chosen component is the positive root; w is not
// normalised in sign. Throws std::invalid_argument for another matrix shape
// or type.
Quaternion RotationMatrixToQuaternion(const cv::Mat& rotation);

// Row-major 4 x 4 float pose of a quaternion, translation 0.
void QuaternionToPoseMatrix(const Quaternion& q, float out[16]);

// 4 x 4 matrix of doubles of a float quaternion, translation 0.
void QuaternionToMatrix(const QuaternionF& q, cv::Mat& out);

// Euler angles. The asin argument of the angle about Y is limited to
// [-1, 1], so that a unit quaternion whose rounding lifts it past 1 gives
// +-pi/2 rather than NaN.
EulerAngles QuaternionToEuler(const Quaternion& q);
EulerAnglesF QuaternionToEulerF(const QuaternionF& q);

} // namespace mvr::marlix
