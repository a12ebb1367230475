/*
 * Computes the eye positions, view matrices, off-axis projections and coupled zone for one
 * viewport from the head pose, the attributes and the display under the viewport's centre. Setters
 * store their value and mark the frustum dirty; a query with usable arguments first runs the
 * pending recomputation, which reads the inputs, places the eyes and then derives the matrices
 * from them. The spatial transforms live in a separate object with its own dirty flag, which is
 * fed only while a display is found.
 */
#include "Tidewell/Stereo/StereoFrustum.h"

#include "Tidewell/Displays/DisplayManager.h"
#include "Tidewell/Stereo/StereoViewport.h"

#include <glm/glm.hpp>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace kivora {

namespace {

constexpr int TRACKER = KVTW_COORDINATE_SPACE_TRACKER;
constexpr int DISPLAY = KVTW_COORDINATE_SPACE_DISPLAY;
constexpr int VIEWPORT = KVTW_COORDINATE_SPACE_VIEWPORT;
constexpr int CAMERA = KVTW_COORDINATE_SPACE_CAMERA;

// Indexed by attribute number, so the order of the entries must follow the attribute constants.
constexpr float kDefaultAttributes[KVTW_NUM_FRUSTUM_ATTRIBUTES] = {
    0.06f,                             // eye separation
    1.0f,                              // viewer scale
    1.0f,                              // viewport extent scale
    1.0f,                              // head scale
    0.1f,                              // near clip
    1000.0f,                           // far clip
    0.01f,                             // eye offset along the head's Z axis
    -100.0f, 100.0f, -200.0f, 250.0f,  // kept and returned only
    0.13f,                             // coupled zone front
    -0.3f,                             // coupled zone back
    0.0f,    0.0f,   0.0f,             // fixed display angle
};

// a / b, or 0 where b is 0: a viewport of no size or an eye in the display
// plane gives zero terms instead of infinities.
float ratio(float a, float b)
{
    return b != 0.0f ? a / b : 0.0f;
}

bool validEye(int eye)
{
    return eye >= 0 && eye < KVTW_NUM_EYES;
}
bool validSpace(int space)
{
    return space >= 0 && space < KVTW_NUM_COORDINATE_SPACES;
}

void copyOut(const glm::mat4& matrix, float* out)
{
    std::memcpy(out, glm::value_ptr(matrix), sizeof(float) * 16);
}

// Dropping w is enough because these transforms are affine: a point keeps w = 1.
glm::vec3 transformPoint(const glm::mat4& matrix, const glm::vec4& point)
{
    return glm::vec3(matrix * point);
}

}  // namespace

StereoFrustum::StereoFrustum(const StereoViewport& viewport, DisplayManager& displays)
    : m_viewport(viewport), m_displays(displays)
{
    std::copy(std::begin(kDefaultAttributes), std::end(kDefaultAttributes), m_attributes);
    // Until a pose is set, the head sits at the default camera offset without rotation. Later
    // changes of the camera offset do not move it.
    m_headPose = glm::translate(glm::mat4(1.0f), m_cameraOffset);
    for (int e = 0; e < KVTW_NUM_EYES; ++e) {
        m_view[e] = glm::mat4(1.0f);
        m_projection[e] = glm::mat4(1.0f);
        for (glm::vec3& position : m_eyes[e])
            position = glm::vec3(0.0f);
    }
    m_trackerToDisplay = m_trackerToViewport = m_trackerToCamera = m_displayToCamera = m_cameraToViewport =
        glm::mat4(1.0f);
    // The angles the displays have now become the reference angles that readInputs() uses while
    // neither the fixed angle nor tracking is on.
    refillAngleCache();
}

void StereoFrustum::setAttributeFloat(int attribute, float value)
{
    if (attribute < 0 || attribute >= KVTW_NUM_FRUSTUM_ATTRIBUTES)
        return;
    // Stored without a comparison or range check, so writing the same value again also causes a
    // recomputation.
    m_attributes[attribute] = value;
    m_dirty = true;
}

void StereoFrustum::getAttributeFloat(int attribute, float* value) const
{
    if (!value || attribute < 0 || attribute >= KVTW_NUM_FRUSTUM_ATTRIBUTES)
        return;
    *value = m_attributes[attribute];
}

void StereoFrustum::setModeFlags(int flags)
{
    // Must be tested before m_modeFlags is overwritten, since it looks for the bit going from set
    // to clear. The refill makes the displays' present angles the new reference, in place of those
    // from before tracking.
    if ((flags & KVTW_FRUSTUM_MODE_TRACK_DISPLAY_ANGLE) == 0 &&
        (m_modeFlags & KVTW_FRUSTUM_MODE_TRACK_DISPLAY_ANGLE))
        refillAngleCache();
    m_modeFlags = flags;
    m_dirty = true;
}

void StereoFrustum::setCameraOffset(const float* offset)
{
    if (!offset)
        return;
    m_cameraOffset = glm::vec3(offset[0], offset[1], offset[2]);
    m_dirty = true;
}

void StereoFrustum::getCameraOffset(float* offset) const
{
    if (!offset)
        return;
    offset[0] = m_cameraOffset.x;
    offset[1] = m_cameraOffset.y;
    offset[2] = m_cameraOffset.z;
}

void StereoFrustum::setHeadPose(const float* matrix)
{
    if (!matrix)
        return;
    m_headPose = glm::make_mat4(matrix);
    m_dirty = true;
}

void StereoFrustum::getHeadPose(float* matrix) const
{
    if (matrix)
        copyOut(m_headPose, matrix);
}

void StereoFrustum::setFixedDisplayAngleEnabled(bool enabled)
{
    m_fixedDisplayAngle = enabled;
    m_dirty = true;
}

void StereoFrustum::getViewMatrix(int eye, float* matrix)
{
    // Bad arguments return before the recomputation, so such a call leaves a pending change
    // pending.
    if (!matrix || !validEye(eye))
        return;
    recomputeIfDirty();
    copyOut(m_view[eye], matrix);
}

void StereoFrustum::getProjectionMatrix(int eye, float* matrix)
{
    if (!matrix || !validEye(eye))
        return;
    recomputeIfDirty();
    copyOut(m_projection[eye], matrix);
}

void StereoFrustum::getBounds(int eye, float* bounds)
{
    if (!bounds || !validEye(eye))
        return;
    recomputeIfDirty();
    std::copy(std::begin(m_bounds[eye]), std::end(m_bounds[eye]), bounds);
}

void StereoFrustum::getEyePosition(int eye, int coordinateSpace, float* position)
{
    if (!position || !validEye(eye) || !validSpace(coordinateSpace))
        return;
    recomputeIfDirty();
    const glm::vec3& p = m_eyes[eye][coordinateSpace];
    position[0] = p.x;
    position[1] = p.y;
    position[2] = p.z;
}

void StereoFrustum::getCoupledBoundingBox(float* box)
{
    if (!box)
        return;
    recomputeIfDirty();
    box[0] = m_coupledLower.x;
    box[1] = m_coupledLower.y;
    box[2] = m_coupledLower.z;
    box[3] = m_coupledUpper.x;
    box[4] = m_coupledUpper.y;
    box[5] = m_coupledUpper.z;
}

void StereoFrustum::calculateFit(const float* box, float* viewerScale, float* matrix)
{
    if (!box)
        return;
    recomputeIfDirty();
    const glm::vec3 lower(box[0], box[1], box[2]);
    const glm::vec3 upper(box[3], box[4], box[5]);
    const glm::vec3 zoneLower(-m_halfWidth, -m_halfHeight,
                              m_attributes[KVTW_FRUSTUM_ATTRIBUTE_COUPLED_ZONE_BACK]);
    const glm::vec3 zoneUpper(m_halfWidth, m_halfHeight,
                              m_attributes[KVTW_FRUSTUM_ATTRIBUTE_COUPLED_ZONE_FRONT]);
    // The largest ratio wins, so that the box fits on all three axes. With the default zone depth
    // of 0.13 + 0.3 = 0.43 m, a box 0.86 deep needs a scale of 2 on z, even if x and y need less.
    const glm::vec3 scales = (upper - lower) / (zoneUpper - zoneLower);
    const float scale = std::max(scales.z, std::max(scales.x, scales.y));
    if (viewerScale)
        *viewerScale = scale;
    if (!matrix)
        return;
    const glm::vec3 worldCenter = (lower + upper) * 0.5f;
    // The camera looks back along its offset, towards the point the offset is measured from.
    const glm::vec3 cameraForward = glm::normalize(-m_cameraOffset);
    const glm::vec3 cameraRight(1.0f, 0.0f, 0.0f);
    const glm::vec3 cameraUp = glm::cross(cameraRight, cameraForward);
    // The distance grows with the scale: the default offset is about 0.41 m long, so at scale 2
    // the camera stands about 0.82 from the box's centre.
    const glm::vec3 cameraPosition = worldCenter - cameraForward * glm::length(m_cameraOffset) * scale;
    copyOut(glm::lookAt(cameraPosition, cameraPosition + cameraForward, cameraUp), matrix);
}

void StereoFrustum::calculateDisparity(const float* point, float* disparity)
{
    if (!point || !disparity)
        return;
    recomputeIfDirty();
    // The camera-to-viewport part of the view matrices divides by the viewer scale, and this
    // factor cancels it: at scale 2 a coordinate of 0.1 enters as 0.2 and comes out as 0.1.
    const glm::vec4 q(
        glm::vec3(point[0], point[1], point[2]) * m_attributes[KVTW_FRUSTUM_ATTRIBUTE_VIEWER_SCALE], 1.0f);
    const glm::vec4 leftClip = m_projection[KVTW_EYE_LEFT] * m_view[KVTW_EYE_LEFT] * q;
    const glm::vec4 rightClip = m_projection[KVTW_EYE_RIGHT] * m_view[KVTW_EYE_RIGHT] * q;
    const glm::vec2 leftNdc = glm::vec2(leftClip) / leftClip.w;
    const glm::vec2 rightNdc = glm::vec2(rightClip) / rightClip.w;
    // Normalised coordinates run from -1 to 1, hence the half: a difference of 0.01 at 1920 pixels
    // gives 9.6 pixels. The length is never negative, so the sign is added below.
    float result = glm::length(rightNdc - leftNdc) / 2.0f * float(m_displayResolution[0]);
    glm::mat4 cameraToDisplay(1.0f);
    m_transforms.getTransform(transformTable(), CAMERA, DISPLAY, cameraToDisplay);
    if ((cameraToDisplay * q).z > 0.0f)  // in front of the display
        result = -result;
    *disparity = result;
}

void StereoFrustum::calculateFovScale(float fieldOfView, float* scale)
{
    if (!scale)
        return;
    recomputeIfDirty();
    // Worked out afresh instead of using m_halfWidth, which includes the viewport extent scale.
    // With the default offset (0.41 m) and a full default screen (half width 0.26064 m), 60
    // degrees gives 0.41 * 0.577 / 0.26064, about 0.91.
    const float halfViewportWidth = float(m_viewport.getWidth()) * m_metresPerPixel[0] * 0.5f;
    *scale = ratio(glm::length(m_cameraOffset) * std::tan(fieldOfView * 0.5f * glm::pi<float>() / 180.0f),
                   halfViewportWidth);
}

void StereoFrustum::getCoordinateSpaceTransform(int fromSpace, int toSpace, float* matrix)
{
    if (!matrix)
        return;
    // Needed although the transforms refresh themselves: this passes them the current attributes,
    // viewport and display first.
    recomputeIfDirty();
    m_transforms.getTransform(transformTable(), fromSpace, toSpace, matrix);
}

void StereoFrustum::transformMatrix(int fromSpace, int toSpace, float* matrix)
{
    if (!matrix)
        return;
    recomputeIfDirty();
    glm::mat4 transform;
    // For an unknown space the caller's matrix stays as it was.
    if (!m_transforms.getTransform(transformTable(), fromSpace, toSpace, transform))
        return;
    copyOut(transform * glm::make_mat4(matrix), matrix);
}

int StereoFrustum::transformTable() const
{
    return (m_modeFlags & KVTW_FRUSTUM_MODE_DISPLAY_CENTERED)
               ? CoordinateSpaceTransforms::kDisplayCenteredTable
               : CoordinateSpaceTransforms::kStandardTable;
}

void StereoFrustum::recomputeIfDirty()
{
    if (m_dirty)
        recompute();
}

void StereoFrustum::recompute()
{
    // The order is fixed: placeEyes() uses the transforms and readInputs() refreshes them, and
    // everything below uses the eyes.
    readInputs();
    placeEyes();

    // View matrices: eye-relative coordinates of the camera space.
    const int viewSpace = (m_modeFlags & KVTW_FRUSTUM_MODE_DISPLAY_CENTERED) ? DISPLAY : VIEWPORT;
    // The camera-to-viewport transform is the same in both tables; the mode only decides whether
    // the eye is subtracted in display or viewport coordinates.
    for (int e = 0; e < KVTW_NUM_EYES; ++e)
        m_view[e] = glm::translate(glm::mat4(1.0f), -m_eyes[e][viewSpace]) * m_cameraToViewport;

    // Off-axis projections. The eyes' clip distances are shifted so that the
    // near and far planes of both lie at the centre eye's depth.
    const float clipOffset = (m_eyes[KVTW_EYE_LEFT][VIEWPORT].z - m_eyes[KVTW_EYE_RIGHT][VIEWPORT].z) * 0.5f;
    // Listed by eye index: left, right, centre. With the left eye at z = 0.52 and the right at
    // 0.48, the offset is 0.02; near distances of 0.12, 0.08 and 0.10 then all put the near plane
    // at z = 0.40.
    const float offsets[KVTW_NUM_EYES] = {clipOffset, -clipOffset, 0.0f};
    for (int e = 0; e < KVTW_NUM_EYES; ++e) {
        const glm::vec3& p = m_eyes[e][VIEWPORT];
        const float n = m_attributes[KVTW_FRUSTUM_ATTRIBUTE_NEAR_CLIP] + offsets[e];
        const float f = m_attributes[KVTW_FRUSTUM_ATTRIBUTE_FAR_CLIP] + offsets[e];
        // Similar triangles carry the viewport's edges from the eye's distance p.z to the near
        // plane. For half width 0.26064, an eye at x = 0.03, z = 0.5 and n = 0.1, k is 0.2, l is
        // -0.058128 and r is 0.046128: lopsided, because the eye is off centre.
        const float k = ratio(n, p.z);
        const float l = (-m_halfWidth - p.x) * k;
        const float r = (m_halfWidth - p.x) * k;
        const float b = (-m_halfHeight - p.y) * k;
        const float t = (m_halfHeight - p.y) * k;
        float* bounds = m_bounds[e];
        bounds[0] = l;
        bounds[1] = r;
        bounds[2] = b;
        bounds[3] = t;
        bounds[4] = n;
        bounds[5] = f;
        // glm indexes column first, so projection[2][3] = -1 sets w to -z. Depth maps to -1 at the
        // near plane and 1 at the far plane.
        glm::mat4 projection(0.0f);
        projection[0][0] = ratio(2.0f * n, r - l);
        projection[1][1] = ratio(2.0f * n, t - b);
        projection[2][0] = ratio(r + l, r - l);
        projection[2][1] = ratio(t + b, t - b);
        projection[2][2] = ratio(f + n, n - f);
        projection[2][3] = -1.0f;
        projection[3][2] = ratio(2.0f * n * f, n - f);
        m_projection[e] = projection;
    }

    // The coupled zone, centred on the display.
    m_coupledLower = transformPoint(
        m_displayToCamera,
        glm::vec4(-m_halfWidth, -m_halfHeight, m_attributes[KVTW_FRUSTUM_ATTRIBUTE_COUPLED_ZONE_BACK], 1.0f));
    // The display-to-camera transform multiplies by the viewer scale, so the zone's corners in
    // camera space grow with it.
    m_coupledUpper = transformPoint(
        m_displayToCamera,
        glm::vec4(m_halfWidth, m_halfHeight, m_attributes[KVTW_FRUSTUM_ATTRIBUTE_COUPLED_ZONE_FRONT], 1.0f));
    m_dirty = false;
}

void StereoFrustum::readInputs()
{
    // The display under the viewport centre; without one, everything taken
    // from the display keeps its value of the last time there was one.
    const int64_t cx = int64_t(m_viewport.getX()) + int64_t(float(m_viewport.getWidth()) * 0.5f);
    const int64_t cy = int64_t(m_viewport.getY()) + int64_t(float(m_viewport.getHeight()) * 0.5f);
    Display* display = nullptr;
    if (cx >= INT_MIN && cx <= INT_MAX && cy >= INT_MIN && cy <= INT_MAX)
        display = m_displays.findDisplayAtPoint(int(cx), int(cy));
    if (!display) {
        // Never on a display: the viewport is sized on the default screen so
        // that bounds and projections stay finite.
        if (!m_sawDisplay)
            computeHalfExtents();
        // This also skips the transforms below, so new attributes or offsets reach them only once
        // a display is found again. The eyes and projections are still recomputed.
        return;
    }
    m_sawDisplay = true;
    display->getPosition(m_displayPosition);
    display->getResolution(m_displayResolution);
    display->getSize(m_displaySize);
    for (int i = 0; i < 2; ++i) {
        // A display that reports no physical size is taken at the default
        // screen's pixel pitch.
        m_metresPerPixel[i] = (m_displaySize[i] > 0.0f && m_displayResolution[i] > 0)
                                  ? m_displaySize[i] / float(m_displayResolution[i])
                                  : kDefaultScreenSize[i] / float(kDefaultScreenResolution[i]);
    }
    float angle[3] = {0.0f, 0.0f, 0.0f};
    display->getAngle(angle);
    m_displayAngle = glm::vec3(angle[0], angle[1], angle[2]);

    m_transforms.setViewerScale(m_attributes[KVTW_FRUSTUM_ATTRIBUTE_VIEWER_SCALE]);
    m_transforms.setCameraOffset(m_cameraOffset);
    m_transforms.setViewportPosition(m_viewport.getX(), m_viewport.getY());
    m_transforms.setViewportSize(m_viewport.getWidth(), m_viewport.getHeight());
    m_transforms.setDisplayPosition(m_displayPosition[0], m_displayPosition[1]);
    m_transforms.setDisplayResolution(m_displayResolution[0], m_displayResolution[1]);
    m_transforms.setDisplaySize(m_displaySize[0], m_displaySize[1]);
    m_transforms.setTrackerAngle(m_displayAngle);

    // Picks the reference angle that the reported one is compared with. The fixed angle takes
    // precedence over tracking, and tracking makes both equal, so their difference vanishes.
    // Otherwise the cached angle applies: cached at 90 degrees and now at 60, the display counts
    // as turned by -30 about x.
    if (m_fixedDisplayAngle) {
        m_transforms.setDisplayAngle(glm::vec3(m_attributes[KVTW_FRUSTUM_ATTRIBUTE_FIXED_DISPLAY_ANGLE_X],
                                               m_attributes[KVTW_FRUSTUM_ATTRIBUTE_FIXED_DISPLAY_ANGLE_Y],
                                               m_attributes[KVTW_FRUSTUM_ATTRIBUTE_FIXED_DISPLAY_ANGLE_Z]));
    } else if (m_modeFlags & KVTW_FRUSTUM_MODE_TRACK_DISPLAY_ANGLE) {
        m_transforms.setDisplayAngle(m_displayAngle);
    } else {
        const auto cached = m_angleCache.find(display->getId());
        // A display that joined after the cache was filled has no entry, and the reference angle
        // set before stays in force.
        if (cached != m_angleCache.end())
            m_transforms.setDisplayAngle(cached->second);
    }

    // The members come from the standard table even in display-centred mode; only the queries
    // choose through transformTable().
    const int table = CoordinateSpaceTransforms::kStandardTable;
    m_transforms.getTransform(table, TRACKER, DISPLAY, m_trackerToDisplay);
    m_transforms.getTransform(table, TRACKER, VIEWPORT, m_trackerToViewport);
    m_transforms.getTransform(table, TRACKER, CAMERA, m_trackerToCamera);
    m_transforms.getTransform(table, DISPLAY, CAMERA, m_displayToCamera);
    m_transforms.getTransform(table, CAMERA, VIEWPORT, m_cameraToViewport);

    // Has to follow the update of the pixel pitch above.
    computeHalfExtents();
}

void StereoFrustum::computeHalfExtents()
{
    const float extentScale = m_attributes[KVTW_FRUSTUM_ATTRIBUTE_VIEWPORT_EXTENT_SCALE];
    m_halfWidth = float(m_viewport.getWidth()) * m_metresPerPixel[0] * 0.5f * extentScale;
    m_halfHeight = float(m_viewport.getHeight()) * m_metresPerPixel[1] * 0.5f * extentScale;
}

void StereoFrustum::placeEyes()
{
    const float headScale = m_attributes[KVTW_FRUSTUM_ATTRIBUTE_HEAD_SCALE];
    // Scaling from the left enlarges the head's position and its axes alike. The axes are not
    // normalised again, so a head scale of 2 turns a separation of 0.06 into 0.12.
    const glm::mat4 head = glm::scale(glm::mat4(1.0f), glm::vec3(headScale)) * m_headPose;
    const glm::vec4 position(glm::vec3(head[3]), 1.0f);
    // w = 0 marks a direction, so the sums below keep w = 1 and are translated exactly once.
    const glm::vec4 headX(glm::vec3(head[0]), 0.0f);
    const glm::vec4 headZ(glm::vec3(head[2]), 0.0f);
    const float eyeOffsetX = m_attributes[KVTW_FRUSTUM_ATTRIBUTE_EYE_SEPARATION] * 0.5f;
    const float eyeOffsetZ = m_attributes[KVTW_FRUSTUM_ATTRIBUTE_EYE_OFFSET_Z];
    // Left lies on the head's negative X side; the index must match the left and right eye
    // constants.
    const glm::vec4 eyes[2] = {position - headX * eyeOffsetX + headZ * eyeOffsetZ,
                               position + headX * eyeOffsetX + headZ * eyeOffsetZ};
    for (int e = 0; e < 2; ++e) {
        m_eyes[e][TRACKER] = glm::vec3(eyes[e]);
        m_eyes[e][DISPLAY] = transformPoint(m_trackerToDisplay, eyes[e]);
        m_eyes[e][VIEWPORT] = transformPoint(m_trackerToViewport, eyes[e]);
        m_eyes[e][CAMERA] = transformPoint(m_trackerToCamera, eyes[e]);
    }
    // Averaging in each space gives the same point as transforming the midpoint, because the
    // transforms are affine.
    for (int s = 0; s < KVTW_NUM_COORDINATE_SPACES; ++s)
        m_eyes[KVTW_EYE_CENTER][s] = (m_eyes[KVTW_EYE_LEFT][s] + m_eyes[KVTW_EYE_RIGHT][s]) * 0.5f;
}

void StereoFrustum::refillAngleCache()
{
    // Cleared first, so displays that are gone leave no old angles behind.
    m_angleCache.clear();
    for (int i = 0; i < m_displays.getNumDisplays(); ++i) {
        const Display* display = m_displays.findDisplayByIndex(i);
        float angle[3] = {0.0f, 0.0f, 0.0f};
        display->getAngle(angle);
        m_angleCache[display->getId()] = glm::vec3(angle[0], angle[1], angle[2]);
    }
}

}  // namespace kivora
