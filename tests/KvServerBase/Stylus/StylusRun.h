// Runs the stylus tracker over a synthetic stylus's processing cycles, as
// the Kalman stylus algorithm feeds it, and measures it against the truth.
#pragma once

#include "KvServerBase/Stylus/StylusTracker.h"
#include "StylusSimulator/SyntheticStylus.h"

#include <vector>

namespace kvtest {

struct TrackerStep {
    double time = 0;
    int state = 0;
    bool fresh = false;
    double tipError = 0;          // m, marker A point against the truth (state 3)
    double orientationError = 0;  // rad (state 3)
};

struct TrackerRun {
    std::vector<TrackerStep> steps;
    // First time the tracker is in the state, or -1.
    double firstTime(int state, double after = 0.0) const;
    // RMS tip error and largest orientation error over state-3 steps in [from, to).
    double tipRms(double from, double to) const;
    double maxOrientationError(double from, double to) const;
    double rmsOrientationError(double from, double to) const;
    int stepsInState(int state, double from, double to) const;
};

// Marker covariance as the owner passes it: 1e-6 m^2 on the diagonal.
TrackerRun runTracker(mvr::StylusTracker& tracker, const kivora::sim::SyntheticStylus& stylus,
                      const std::vector<kivora::sim::StylusCycle>& cycles);

}  // namespace kvtest
