// What the marker-group solvers read of the tracker and the kit for one
// frame.
#pragma once

#include <array>
#include <map>

#include "KvTrackingMarlix/KitData.h"
#include "KvTrackingMarlix/MarlixRecords.h"

namespace mvr::marlix {

struct SolverInputs {
    const KitCameraGeometry& cameras;
    const KitFrame& frame;
    // Kit camera index of each camera slot, -1 when none.
    std::array<int, kCameraSlots> kitCameraOfSlot = {-1, -1, -1, -1};
    // Kit trackable index of each trackable key (0 stylus, 2 + n the n-th
    // secondary solution), -1 when the kit has no such trackable.
    std::map<int, int> kitTrackableIndex;
    int cameraCount = 0;
    // 0: only the inner cameras see the glasses; -1 without a board.
    int motherboardType = -1;

    int kitCamera(int slot) const
    {
        return slot >= 0 && slot < kCameraSlots ? kitCameraOfSlot[static_cast<size_t>(slot)] : -1;
    }
};

} // namespace mvr::marlix
