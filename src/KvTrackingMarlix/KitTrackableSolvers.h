// Solvers of the marker groups the kit tracks itself: the stylus
// (trackable 0) and the secondary targets (trackable 2). They take each pose
// from the kit in the module's mirrored frame and fill the solution frame
// records with the trackable's markers, each matched to a reconstructed
// frame marker, with that marker's image data per camera.
#pragma once

#include <array>
#include <map>
#include <vector>

#include <opencv2/core.hpp>

#include "KvTrackingMarlix/MarlixRecords.h"
#include "KvTrackingMarlix/SolverInputs.h"

namespace mvr::marlix {

// A point-cloud marker and a frame marker (or a remembered position) match
// below this squared distance (about 1.7 mm).
constexpr float kMarkerMatchRadiusSquared = 3e-6f;

// Remembered marker positions of one secondary solution; a slot with any
// coordinate 0 is empty.
struct SecondaryMarkerMemory {
    static constexpr int kSlots = 10;
    std::array<cv::Point3f, kSlots> positions{};
    std::array<bool, kSlots> claimed{};
};

// Writes the kit pose (position, quaternion qx, qy, qz, qw) into a pose
// record with the y axis mirrored: rotation of (qw, qx, -qy, qz), translation
// (x, -y, z), angles in degrees. Time and displacement are not touched.
void writeMirroredKitPose(const KitTrackableResult& kit, PoseRecord& pose);

class KitTrackableSolvers {
public:
    // One flag per solution of trackable 2, in solution order: the kit
    // tracks the solution's trackable this frame.
    std::vector<bool> SolveSecondaryTargets(TrackableMap& trackables, const SolverInputs& in,
                                            double frameTime);
    // {tracked}; runs after the secondary targets of the same frame, whose
    // frame markers it leaves to them.
    std::vector<bool> SolveStylus(TrackableMap& trackables, const SolverInputs& in, double frameTime);

    // Marker memory of the n-th secondary solution, or null before its first
    // frame.
    const SecondaryMarkerMemory* memory(int n) const;

private:
    std::map<int, SecondaryMarkerMemory> m_memories;
};

} // namespace mvr::marlix
