// Assigns the five glasses roles to the glasses candidates of one camera
// image from the shape of their convex hull: roles 0 and 1 are the outer and
// the corner marker of the side with the smaller image x, roles 3 and 4 the
// corner and the outer marker of the other side, role 2 the middle marker.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "KvTrackingMarlix/MarlixRecords.h"

namespace mvr::marlix {

// `points` are the candidates' (rotated) image positions in the order of the
// candidates' marker list. Appends at most one index to each role list.
// False, appending nothing, for fewer than three points.
bool findGlassesPattern(const std::vector<cv::Point2f>& points, GlassesCandidates& candidates);

// Steps of the finder, exposed for their tests:
// the (at most four) sharpest of the given vertex angles, ascending by
// angle; a later vertex goes in front of an earlier one of equal angle.
std::vector<size_t> sharpestVertices(const std::vector<float>& angles);
// A corner's interior angle lies strictly between 60 and 120 degrees.
bool isCornerAngle(float radians);

} // namespace mvr::marlix
