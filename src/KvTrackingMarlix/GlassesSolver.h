// The glasses solver: triangulates the five glasses roles across the
// cameras, checks the spacing of the triangulated markers against the
// glasses geometry, builds the glasses pose from the four side markers or,
// once the offsets are learned, from three, and keeps the search windows in
// which the camera modules look for glasses markers.
#pragma once

#include <array>
#include <atomic>
#include <vector>

#include <opencv2/core.hpp>

#include "KvTrackingMarlix/CameraStores.h"
#include "KvTrackingMarlix/MarlixRecords.h"
#include "KvTrackingMarlix/SolverInputs.h"

namespace mvr::marlix {

// The full glasses frame expressed in a three-marker frame.
struct GlassesOffsets {
    cv::Mat rotation;    // 3 x 3 float
    cv::Mat translation; // 3 x 1 float
    bool learned = false;
};

// Glasses spacing, metres; every bound is exclusive.
struct GlassesSpacing {
    static constexpr float kSideMin = 0.017f, kSideMax = 0.03f;      // d01, d34
    static constexpr float kCentreMin = 0.055f, kCentreMax = 0.085f; // d12, d23
    static constexpr float kCornerMin = 0.11f, kCornerMax = 0.17f;   // d13
};

class GlassesSolver {
public:
    GlassesSolver();

    // Solves the glasses (trackable 1, solution 0) for one frame; one flag:
    // the glasses pose is valid.
    std::vector<bool> SolveGlasses(TrackableMap& trackables, CameraStores& stores, const SolverInputs& in,
                                   double frameTime);

    // The first of the maximum position changes (millimetres); -1 is off.
    void setMaxDisplacementMm(int mm) { m_maxDisplacementMm = mm; }
    int maxDisplacementMm() const { return m_maxDisplacementMm; }

    const cv::Mat& rotation() const { return m_rotation; }
    const cv::Mat& origin() const { return m_origin; }
    const GlassesOffsets& leftOffsets() const { return m_left; }
    const GlassesOffsets& rightOffsets() const { return m_right; }

private:
    cv::Mat m_rotation;
    cv::Mat m_origin;
    GlassesOffsets m_left;
    GlassesOffsets m_right;
    std::atomic<int> m_maxDisplacementMm{-1};
};

// Motherboard type 0: the best-agreeing pair of role-`role` candidates of
// slots 0 and 1; the pair's markers go into `record0` and `record1`.
TriangulatedMarker TriangulateMarkerPair(const GlassesCandidates& slot0, const GlassesCandidates& slot1,
                                         int role, CameraMarker& record0, CameraMarker& record1,
                                         const KitCameraGeometry& cameras);

// Other types: the least-squares point of the first role-`role` ray of each
// slot, after emptying the role list of a slot whose ray disagrees with the
// others. `records[s]` receives the marker used for slot s.
TriangulatedMarker TriangulateMarkerRays(std::array<GlassesCandidates, kCameraSlots>& slots, int role,
                                         std::array<CameraMarker, kCameraSlots>& records,
                                         const std::array<int, kCameraSlots>& kitCameraOfSlot);

// Writes marker entry `role` of the glasses frame record.
void StoreGlassesMarker(TrackableMap& trackables, int role, const TriangulatedMarker& marker,
                        const std::array<CameraMarker, kCameraSlots>& records, const SolverInputs& in);

// The search window fitted around a slot's glasses candidates, with
// predicted points for an unseen side; all zero for fewer than two side
// markers.
SearchWindow ComputeSearchWindow(const GlassesCandidates& candidates, int slot);

// Window upkeep of one slot after a glasses solve: fitted when the pose is
// valid and the slot saw the glasses, else grown, and reset to the full
// image once it covers the whole image.
void UpdateSearchWindow(CameraStores& stores, int slot, bool poseValid, const MarkersRecord& glasses,
                        const GlassesCandidates& working, const SolverInputs& in);

} // namespace mvr::marlix
