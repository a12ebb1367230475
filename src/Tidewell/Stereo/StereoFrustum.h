// Turns the tracked head pose into what an application needs to render one
// viewport in head-tracked stereo: eye positions in four spaces, per-eye view
// and off-axis projection matrices and bounds, the coupled zone, and three
// helper calculations. Setters mark the frustum dirty; the first query after
// a change recomputes everything at once.
//
// Matrices are 16 floats, column-major, translation in elements 12 to 14;
// lengths in metres, angles in degrees. Every pointer argument may be null,
// which makes the call do nothing.
//
// Results stay finite without a display: a frustum whose viewport centre has
// never been on a display sizes the viewport on the default screen below
// (the transforms keep their defaults); one whose centre left every display
// keeps the geometry of the last display it was on. A display without a
// physical size counts at the default screen's pixel pitch. Degenerate input
// (a viewport of no size, an eye in the display plane) gives zero terms in
// the bounds, projections and field-of-view scale instead of infinities.
#pragma once

#include "Tidewell/Stereo/CoordinateSpaceTransforms.h"
#include "Tidewell/Stereo/StereoTypes.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <map>

namespace kivora {

class DisplayManager;
class StereoViewport;

class StereoFrustum {
public:
    // The default screen: 1920 x 1080 pixels of 0.52128 x 0.29322 m.
    static constexpr int kDefaultScreenResolution[2] = {1920, 1080};
    static constexpr float kDefaultScreenSize[2] = {0.52128f, 0.29322f};

    // Reads the viewport's rectangle at every recomputation; fills its angle
    // cache from the displays' current angles. Both must outlive the frustum.
    StereoFrustum(const StereoViewport& viewport, DisplayManager& displays);
    StereoFrustum(const StereoFrustum&) = delete;
    StereoFrustum& operator=(const StereoFrustum&) = delete;

    // An index outside 0 to 15: set is ignored, get leaves *value untouched.
    void setAttributeFloat(int attribute, float value);
    void getAttributeFloat(int attribute, float* value) const;
    // Clearing the display-angle tracking bit refills the angle cache.
    void setModeFlags(int flags);
    int getModeFlags() const { return m_modeFlags; }
    void setCameraOffset(const float* offset);  // 3 floats
    void getCameraOffset(float* offset) const;
    // The head pose in tracker space (16 floats); KVTW_UPDATE sets it each
    // frame in which the head target is visible.
    void setHeadPose(const float* matrix);
    void getHeadPose(float* matrix) const;
    void setFixedDisplayAngleEnabled(bool enabled);
    bool isFixedDisplayAngleEnabled() const { return m_fixedDisplayAngle; }

    // Computed values. An eye outside 0 to 2 or a space outside 0 to 3
    // writes nothing.
    void getViewMatrix(int eye, float* matrix);
    void getProjectionMatrix(int eye, float* matrix);
    void getBounds(int eye, float* bounds);  // left, right, bottom, top, near, far
    void getEyePosition(int eye, int coordinateSpace, float* position);
    void getCoupledBoundingBox(float* box);  // lower corner 0-2, upper corner 3-5

    // Viewer scale and camera matrix that fit a world box (lower 0-2, upper
    // 3-5) into the coupled zone.
    void calculateFit(const float* box, float* viewerScale, float* matrix);
    // On-screen disparity in pixels of a camera-space point; negative in
    // front of the display.
    void calculateDisparity(const float* point, float* disparity);
    // Viewer scale for a field of view in degrees.
    void calculateFovScale(float fieldOfView, float* scale);

    // The transform between two spaces, from the display-centred table when
    // that mode bit is set, else from the standard one.
    void getCoordinateSpaceTransform(int fromSpace, int toSpace, float* matrix);
    // matrix <- T(from -> to) x matrix.
    void transformMatrix(int fromSpace, int toSpace, float* matrix);

    // The viewport marks its frustum dirty when its rectangle changes.
    void markDirty() { m_dirty = true; }
    bool isDirty() const { return m_dirty; }

private:
    void recomputeIfDirty();
    void recompute();
    void readInputs();
    void computeHalfExtents();
    void placeEyes();
    void refillAngleCache();
    int transformTable() const;

    const StereoViewport& m_viewport;
    DisplayManager& m_displays;
    CoordinateSpaceTransforms m_transforms;
    bool m_dirty = true;
    bool m_fixedDisplayAngle = false;
    float m_attributes[KVTW_NUM_FRUSTUM_ATTRIBUTES];
    int m_modeFlags = 0;
    glm::vec3 m_cameraOffset{0.0f, 0.345f, 0.222f};
    glm::mat4 m_headPose;
    glm::mat4 m_view[KVTW_NUM_EYES];
    glm::mat4 m_projection[KVTW_NUM_EYES];
    float m_bounds[KVTW_NUM_EYES][6] = {};
    glm::vec3 m_eyes[KVTW_NUM_EYES][KVTW_NUM_COORDINATE_SPACES];
    glm::vec3 m_coupledLower{0.0f}, m_coupledUpper{0.0f};
    float m_halfWidth = 0.0f, m_halfHeight = 0.0f;
    // Geometry of the display under the viewport centre at the last
    // recomputation that found one.
    bool m_sawDisplay = false;
    int m_displayPosition[2] = {0, 0};
    int m_displayResolution[2] = {kDefaultScreenResolution[0], kDefaultScreenResolution[1]};
    float m_displaySize[2] = {kDefaultScreenSize[0], kDefaultScreenSize[1]};
    float m_metresPerPixel[2] = {kDefaultScreenSize[0] / float(kDefaultScreenResolution[0]),
                                 kDefaultScreenSize[1] / float(kDefaultScreenResolution[1])};
    glm::vec3 m_displayAngle{0.0f};
    // Angles of the displays when the cache was filled, by display identity.
    std::map<uint64_t, glm::vec3> m_angleCache;
    glm::mat4 m_trackerToDisplay, m_trackerToViewport, m_trackerToCamera, m_displayToCamera,
        m_cameraToViewport;
};

}  // namespace kivora
