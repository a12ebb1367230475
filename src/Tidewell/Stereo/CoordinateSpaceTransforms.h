// The matrices that take a point between the tracker, display, viewport and
// camera spaces, in two tables: the standard one and a display-centred one
// without the viewport's shift. Recomputed lazily when an input changed.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace kivora {

class CoordinateSpaceTransforms {
public:
    static constexpr int kStandardTable = 0;
    static constexpr int kDisplayCenteredTable = 1;

    CoordinateSpaceTransforms();

    // Each stores the value and marks the set dirty only when it differs from
    // the stored one (a NaN always differs).
    void setDisplayPosition(int x, int y);  // virtual-desktop pixels
    void setDisplayResolution(int width, int height);
    void setDisplaySize(float width, float height);  // metres
    void setTrackerAngle(const glm::vec3& angle);    // degrees, the angle the display reports
    void setDisplayAngle(const glm::vec3& angle);    // degrees, the reference angle
    void setViewerScale(float scale);
    void setCameraOffset(const glm::vec3& offset);  // metres
    void setViewportPosition(int x, int y);
    void setViewportSize(int width, int height);

    // T[from][to] of table 0 or 1 as 16 column-major floats. Writes nothing
    // for a null destination, an unknown table or a space outside 0 to 3.
    void getTransform(int table, int from, int to, float* matrix);
    // The same as a matrix; false (matrix untouched) where the above writes nothing.
    bool getTransform(int table, int from, int to, glm::mat4& matrix);

    bool isDirty() const { return m_dirty; }

private:
    void recompute();

    bool m_dirty = false;
    int m_displayPosition[2] = {0, 0};
    int m_displayResolution[2] = {1, 1};
    float m_displaySize[2] = {1.0f, 1.0f};
    glm::vec3 m_trackerAngle{90.0f, 0.0f, 0.0f};
    glm::vec3 m_displayAngle{90.0f, 0.0f, 0.0f};
    float m_viewerScale = 1.0f;
    glm::vec3 m_cameraOffset{0.0f, 0.0f, 0.0f};
    int m_viewportPosition[2] = {0, 0};
    int m_viewportSize[2] = {1, 1};
    glm::mat4 m_tables[2][4][4];
};

}  // namespace kivora
