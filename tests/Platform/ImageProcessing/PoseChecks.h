// Comparison of rotations in the image-processing tests.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace kvtest {

// Angle of the rotation between a and b, degrees.
inline double angleBetween(const cv::Matx33d& a, const cv::Matx33d& b)
{
    const cv::Matx33d d = a.t() * b;
    const double c = std::clamp((d(0, 0) + d(1, 1) + d(2, 2) - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(c) * 180.0 / M_PI;
}

} // namespace kvtest
