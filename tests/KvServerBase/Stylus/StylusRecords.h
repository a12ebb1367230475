// Builds the camera tracking module's stylus records for the algorithm tests.
#pragma once

#include "KvVexalBase/TrackingRecords.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace kvtest {

struct RecordMarker {
    std::array<float, 3> position;
    bool found = true;
};

// Markers beyond kMaxRecordMarkers are dropped without an error. entriesWritten counts each stored
// entry, entriesFound only those marked as found.
inline std::unique_ptr<mvr::TrackingMarkersRecord> markersRecord(const std::vector<RecordMarker>& markers)
{
    auto r = std::make_unique<mvr::TrackingMarkersRecord>();
    // Zeroing comes first because entriesFound is summed up in place and because unused entries
    // must read as not found.
    std::memset(static_cast<void*>(r.get()), 0, sizeof *r);
    int i = 0;
    for (const RecordMarker& m : markers) {
        if (i == mvr::kMaxRecordMarkers) {
            break;
        }
        mvr::MarkerEntry& e = r->entries[i];
        e.found = m.found ? 1 : 0;
        e.index = e.index2 = i;
        for (int k = 0; k < 3; ++k) {
            e.position[k] = m.position[k];
        }
        e.foundValue = m.found ? 1.0f : 0.0f;
        r->entriesFound += m.found ? 1 : 0;
        ++i;
    }
    r->entriesWritten = i;
    return r;
}

inline mvr::TrackingPoseRecord poseRecord(float x, float y, float z, float confidence, double time)
{
    mvr::TrackingPoseRecord p;
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    // The pose is a row-major 4x4 matrix: ones on the diagonal give no rotation, and elements 3, 7
    // and 11 hold the translation.
    p.pose[0] = p.pose[5] = p.pose[10] = p.pose[15] = 1.0f;
    p.pose[3] = x;
    p.pose[7] = y;
    p.pose[11] = z;
    p.confidence = confidence;
    p.time = time;
    return p;
}

}  // namespace kvtest
