// Helpers of the stylus tests: the camera tracking module's stylus records,
// the shared log capture, and the synthetic stylus's standard motion.
#pragma once

#include "Internal/Reporting/Logger.h"
#include "LogCapture.h"
#include "KvVexalBase/TrackingRecords.h"
#include "StylusSimulator/SyntheticStylus.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {

// Held 45 degrees from vertical (world +x is up), moved by a few centimetres
// and turned by up to 20 degrees, at a fraction of a hertz.
inline kivora::sim::SmoothMotion wavingStylus()
{
    constexpr double deg = 3.14159265358979323846 / 180.0;
    kivora::sim::SmoothMotion m;
    m.center = {0.05, 0.02, 0.35};
    m.translation[0] = {0.02, 0.5, 0.0};
    m.translation[1] = {0.03, 0.3, 1.0};
    m.translation[2] = {0.02, 0.4, 2.0};
    m.base = kivora::sim::axisAngle({0, 0, 1}, 45 * deg);
    m.first.axis = {1, 0, 0};
    m.first.wobble = {20 * deg, 0.3, 0.0};
    m.second.axis = {0, 0, 1};
    m.second.wobble = {10 * deg, 0.5, 0.5};
    return m;
}

struct RecordMarker {
    std::array<float, 3> position;
    bool found = true;
};

inline std::unique_ptr<mvr::TrackingMarkersRecord> markersRecord(const std::vector<RecordMarker>& markers)
{
    auto r = std::make_unique<mvr::TrackingMarkersRecord>();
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
    p.pose[0] = p.pose[5] = p.pose[10] = p.pose[15] = 1.0f;
    p.pose[3] = x;
    p.pose[7] = y;
    p.pose[11] = z;
    p.confidence = confidence;
    p.time = time;
    return p;
}

}  // namespace kvtest
