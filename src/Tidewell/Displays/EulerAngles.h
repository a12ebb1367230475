// The yaw-then-pitch rotation the display and coordinate-space code share.
#pragma once

#include <glm/mat4x4.hpp>

#include <cmath>

namespace kivora {

// Columns (cos y, 0, sin y, 0), (-sin p sin y, cos p, sin p cos y, 0),
// (-cos p sin y, -sin p, cos p cos y, 0), (0, 0, 0, 1): a turn of `pitch`
// about X followed by a turn of -`yaw` about Y. Radians.
inline glm::mat4 eulerAngleYX(float yaw, float pitch)
{
    const float cy = std::cos(yaw), sy = std::sin(yaw);
    const float cp = std::cos(pitch), sp = std::sin(pitch);
    return glm::mat4(cy, 0.0f, sy, 0.0f,            //
                     -sp * sy, cp, sp * cy, 0.0f,   //
                     -cp * sy, -sp, cp * cy, 0.0f,  //
                     0.0f, 0.0f, 0.0f, 1.0f);
}

}  // namespace kivora
