// The arithmetic of the calibration program's views: the display pitch
// turning the scene, the world points' colours, the pose trail and the text
// of the status lines and value fields.
#pragma once

#include "GraphicsHelper/GraphicsTypes.h"

#include <opencv2/core.hpp>

#include <deque>
#include <string>
#include <vector>

namespace kivora::calibration {

// (x, cos p y - sin p z, sin p y + cos p z) with p the pitch in degrees.
graphics::Point3D turnByPitch(const cv::Point3d& point, double pitchDegrees);
// A 16-float pose with its rows 1 and 2 turned the same way.
void turnPoseByPitch(float matrix[16], double pitchDegrees);

// The colour of world point k: f = k x 0.3 (single precision), each
// channel sin(f + phase) x 127 + 128 truncated to a byte.
graphics::COLORREF worldPointColour(int k);

// Recent pose origins, at most 81.
inline constexpr size_t kTrailPoints = 81;
void addTrailPoint(std::deque<graphics::Point3D>& trail, const graphics::Point3D& point);

// A camera panel's status line: "%s Img(%d/%d) Rms(%.2f)".
std::string panelStatusLine(bool solved, int imagesUsed, int imagesRequired, double rms);

// The window title of the status tick.
std::string statusTitle(bool extrinsicSolved, double extrinsicRms, int imageSetsUsed, bool worldSolved,
                        double worldRms);
inline constexpr const char* kBaseTitle = "KvTrevane Test Application";

} // namespace kivora::calibration
