// The frame a client sees the scene in: the tracking records' frame
// (x, z, -y), turned about x by the display's pitch.
#pragma once

#include <opencv2/core.hpp>

#include <cmath>

namespace kvstation {

inline cv::Matx33d sceneToClient(double pitchDegrees)
{
    const double a = pitchDegrees * M_PI / 180.0;
    const cv::Matx33d turn(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
    return turn * cv::Matx33d(1, 0, 0, 0, 0, 1, 0, -1, 0);
}

}  // namespace kvstation
