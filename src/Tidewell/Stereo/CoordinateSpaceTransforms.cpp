/*
 * Holds the placement of the tracker, display, viewport and camera and builds from it the matrices
 * between each pair of these spaces. The setters only store a changed value and raise one shared
 * dirty flag; the next read rebuilds both tables in one pass, so a run of setters costs a single
 * recomputation. Entries are indexed [from][to] and multiply a column vector from the left, so a
 * chain of steps reads from right to left.
 */
#include "Tidewell/Stereo/CoordinateSpaceTransforms.h"

#include "Tidewell/Displays/EulerAngles.h"
#include "Tidewell/Stereo/StereoTypes.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kivora {

namespace {

constexpr int TRACKER = KVTW_COORDINATE_SPACE_TRACKER;
constexpr int DISPLAY = KVTW_COORDINATE_SPACE_DISPLAY;
constexpr int VIEWPORT = KVTW_COORDINATE_SPACE_VIEWPORT;
constexpr int CAMERA = KVTW_COORDINATE_SPACE_CAMERA;

// Plain equality, so a NaN always counts as a change.
bool same(float a, float b)
{
    // 0.0f and -0.0f compare equal, so a flip of the zero's sign alone is not a change.
    return a == b;
}
bool same(const glm::vec3& a, const glm::vec3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

template <typename T> void store2(T (&stored)[2], T a, T b, bool& dirty)
{
    // The flag is only raised here, never lowered, so storing an equal value cannot cancel a
    // change that is still pending.
    if (stored[0] == a && stored[1] == b)
        return;
    stored[0] = a;
    stored[1] = b;
    dirty = true;
}

void store3(glm::vec3& stored, const glm::vec3& value, bool& dirty)
{
    if (same(stored, value))
        return;
    stored = value;
    dirty = true;
}

}  // namespace

CoordinateSpaceTransforms::CoordinateSpaceTransforms()
{
    // The flag starts false, so a read before any change returns these identities, which the
    // default inputs would give too. recompute() never writes the diagonal entries, so a space's
    // transform to itself relies on this fill.
    for (auto& table : m_tables)
        for (auto& row : table)
            for (glm::mat4& matrix : row)
                matrix = glm::mat4(1.0f);
}

void CoordinateSpaceTransforms::setDisplayPosition(int x, int y)
{
    store2(m_displayPosition, x, y, m_dirty);
}

void CoordinateSpaceTransforms::setDisplayResolution(int width, int height)
{
    store2(m_displayResolution, width, height, m_dirty);
}

void CoordinateSpaceTransforms::setDisplaySize(float width, float height)
{
    store2(m_displaySize, width, height, m_dirty);
}

void CoordinateSpaceTransforms::setTrackerAngle(const glm::vec3& angle)
{
    store3(m_trackerAngle, angle, m_dirty);
}

void CoordinateSpaceTransforms::setDisplayAngle(const glm::vec3& angle)
{
    store3(m_displayAngle, angle, m_dirty);
}

void CoordinateSpaceTransforms::setViewerScale(float scale)
{
    if (same(m_viewerScale, scale))
        return;
    m_viewerScale = scale;
    m_dirty = true;
}

void CoordinateSpaceTransforms::setCameraOffset(const glm::vec3& offset)
{
    store3(m_cameraOffset, offset, m_dirty);
}

void CoordinateSpaceTransforms::setViewportPosition(int x, int y)
{
    store2(m_viewportPosition, x, y, m_dirty);
}

void CoordinateSpaceTransforms::setViewportSize(int width, int height)
{
    store2(m_viewportSize, width, height, m_dirty);
}

bool CoordinateSpaceTransforms::getTransform(int table, int from, int to, glm::mat4& matrix)
{
    // Runs before the arguments are checked, so even a refused request brings the tables up to
    // date.
    if (m_dirty)
        recompute();
    if (table != kStandardTable && table != kDisplayCenteredTable)
        return false;
    if (from < 0 || from >= KVTW_NUM_COORDINATE_SPACES || to < 0 || to >= KVTW_NUM_COORDINATE_SPACES)
        return false;
    matrix = m_tables[table][from][to];
    return true;
}

void CoordinateSpaceTransforms::getTransform(int table, int from, int to, float* matrix)
{
    glm::mat4 result;
    if (matrix && getTransform(table, from, to, result))
        std::memcpy(matrix, glm::value_ptr(result), sizeof(float) * 16);
}

void CoordinateSpaceTransforms::recompute()
{
    const glm::mat4 identity(1.0f);
    // Only the difference of the two angles counts: equal angles give no rotation here. The z
    // components are not read.
    const glm::mat4 trackerRotation = eulerAngleYX(glm::radians(m_trackerAngle.y - m_displayAngle.y),
                                                   glm::radians(m_trackerAngle.x - m_displayAngle.x));
    // An x angle of 90 degrees is the neutral position, where this rotation is the identity.
    const glm::mat4 displayRotation =
        eulerAngleYX(glm::radians(m_displayAngle.y), glm::radians(m_displayAngle.x - 90.0f));
    // Turns the camera from its offset towards the viewport centre.
    const glm::mat4 cameraRotation = eulerAngleYX(std::atan2(-m_cameraOffset.x, m_cameraOffset.z),
                                                  std::atan2(-m_cameraOffset.y, m_cameraOffset.z));

    // Centre of the viewport relative to the display centre, metres, y up.
    // Pixel differences are taken in integers first.
    const float width = float(m_displayResolution[0]);
    const float height = float(m_displayResolution[1]);
    // 64-bit subtraction cannot overflow for two ints, and converting afterwards keeps small
    // differences exact far from the desktop's origin.
    const float dx = float(int64_t(m_viewportPosition[0]) - m_displayPosition[0]);
    const float dy = float(int64_t(m_viewportPosition[1]) - m_displayPosition[1]);
    // For a 960 x 540 viewport in the top left corner of a 1920 x 1080 display of 0.52128 x
    // 0.29322 m, x gives (0 + 480 - 960) * 0.52128 / 1920 = -0.13032 and y gives (1080 - 270 -
    // 540) * 0.29322 / 1080 = 0.073305: left of and above the centre.
    const float shiftX = (dx + float(m_viewportSize[0]) * 0.5f - width * 0.5f) * m_displaySize[0] / width;
    const float shiftY =
        (height - (dy + float(m_viewportSize[1]) * 0.5f) - height * 0.5f) * m_displaySize[1] / height;
    const glm::vec3 viewportOffset(shiftX, shiftY, 0.0f);

    glm::mat4(&t0)[4][4] = m_tables[0];
    // Read from the right: a camera point is divided by the viewer scale, turned, moved by the
    // camera offset and then taken out of the display's rotation.
    t0[CAMERA][VIEWPORT] = glm::inverse(displayRotation) * glm::translate(identity, m_cameraOffset) *
                           cameraRotation * glm::inverse(glm::scale(identity, glm::vec3(m_viewerScale)));
    t0[VIEWPORT][CAMERA] = glm::inverse(t0[CAMERA][VIEWPORT]);
    t0[VIEWPORT][DISPLAY] = glm::translate(identity, viewportOffset);
    t0[DISPLAY][VIEWPORT] = glm::inverse(t0[VIEWPORT][DISPLAY]);
    t0[DISPLAY][TRACKER] = trackerRotation * displayRotation;
    t0[TRACKER][DISPLAY] = glm::inverse(t0[DISPLAY][TRACKER]);
    // From here on entries are products of those above, so the order of the statements matters.
    // The right factor applies first: display to viewport, then viewport to camera.
    t0[DISPLAY][CAMERA] = t0[VIEWPORT][CAMERA] * t0[DISPLAY][VIEWPORT];
    t0[CAMERA][DISPLAY] = glm::inverse(t0[DISPLAY][CAMERA]);
    t0[TRACKER][VIEWPORT] = t0[DISPLAY][VIEWPORT] * t0[TRACKER][DISPLAY];
    t0[VIEWPORT][TRACKER] = glm::inverse(t0[TRACKER][VIEWPORT]);
    t0[TRACKER][CAMERA] = t0[VIEWPORT][CAMERA] * t0[TRACKER][VIEWPORT];
    t0[CAMERA][TRACKER] = glm::inverse(t0[TRACKER][CAMERA]);

    // The same without the viewport's shift: viewport space is display space.
    glm::mat4(&t1)[4][4] = m_tables[1];
    t1[CAMERA][VIEWPORT] = t0[CAMERA][VIEWPORT];
    t1[VIEWPORT][CAMERA] = t0[VIEWPORT][CAMERA];
    t1[VIEWPORT][DISPLAY] = identity;
    t1[DISPLAY][VIEWPORT] = identity;
    t1[DISPLAY][TRACKER] = t0[DISPLAY][TRACKER];
    t1[TRACKER][DISPLAY] = t0[TRACKER][DISPLAY];
    // Rebuilt rather than copied, because the standard entry contains the viewport's shift.
    t1[DISPLAY][CAMERA] = t1[VIEWPORT][CAMERA] * t1[DISPLAY][VIEWPORT];
    t1[CAMERA][DISPLAY] = glm::inverse(t1[DISPLAY][CAMERA]);
    t1[TRACKER][VIEWPORT] = t1[DISPLAY][VIEWPORT] * t1[TRACKER][DISPLAY];
    t1[VIEWPORT][TRACKER] = glm::inverse(t1[TRACKER][VIEWPORT]);
    t1[TRACKER][CAMERA] = t1[VIEWPORT][CAMERA] * t1[TRACKER][VIEWPORT];
    t1[CAMERA][TRACKER] = glm::inverse(t1[TRACKER][CAMERA]);

    m_dirty = false;
}

}  // namespace kivora
