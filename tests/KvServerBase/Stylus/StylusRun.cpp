/*
 * Drives a tracker through simulated cycles and turns its answers into error figures against the
 * simulated truth. Each cycle gives one recorded step, and the queries then scan these steps over
 * half-open time windows, so adjacent windows share no step. Errors are filled in only while the
 * tracker is tracking, so the error queries skip the steps in other states. A window without a
 * tracking step gives INFINITY, which makes an upper limit in a test fail instead of passing on no
 * data.
 */
#include "StylusRun.h"

#include <algorithm>
#include <cmath>

namespace kvtest {

// Returns the first match in recording order, which is the earliest time as long as the cycles
// were passed in time order. A step exactly at `after` counts.
double TrackerRun::firstTime(int state, double after) const
{
    for (const TrackerStep& s : steps) {
        if (s.time >= after && s.state == state) {
            return s.time;
        }
    }
    return -1.0;
}

double TrackerRun::tipRms(double from, double to) const
{
    double sum = 0;
    int n = 0;
    for (const TrackerStep& s : steps) {
        if (s.time >= from && s.time < to && s.state == mvr::STYLUS_TRACKER_STATE_TRACKING) {
            sum += s.tipError * s.tipError;
            ++n;
        }
    }
    return n > 0 ? std::sqrt(sum / n) : INFINITY;
}

double TrackerRun::maxOrientationError(double from, double to) const
{
    double worst = 0;
    // Tells a window without tracking steps from one whose largest error is really 0.
    bool any = false;
    for (const TrackerStep& s : steps) {
        if (s.time >= from && s.time < to && s.state == mvr::STYLUS_TRACKER_STATE_TRACKING) {
            worst = std::max(worst, s.orientationError);
            any = true;
        }
    }
    return any ? worst : INFINITY;
}

double TrackerRun::rmsOrientationError(double from, double to) const
{
    double sum = 0;
    int n = 0;
    for (const TrackerStep& s : steps) {
        if (s.time >= from && s.time < to && s.state == mvr::STYLUS_TRACKER_STATE_TRACKING) {
            sum += s.orientationError * s.orientationError;
            ++n;
        }
    }
    return n > 0 ? std::sqrt(sum / n) : INFINITY;
}

int TrackerRun::stepsInState(int state, double from, double to) const
{
    int n = 0;
    for (const TrackerStep& s : steps) {
        n += (s.time >= from && s.time < to && s.state == state) ? 1 : 0;
    }
    return n;
}

TrackerRun runTracker(mvr::StylusTracker& tracker, const kivora::sim::SyntheticStylus& stylus,
                      const std::vector<kivora::sim::StylusCycle>& cycles)
{
    TrackerRun run;
    const cv::Mat cov = cv::Mat::eye(3, 3, CV_64F) * 1e-6;
    cv::Mat pose;
    for (const kivora::sim::StylusCycle& c : cycles) {
        // The prediction is advanced by the cycle's dt first, so that the measurements are
        // compared with the state at their own time.
        tracker.updatePhysics(c.dt);
        // A null pointer marks a missing reading. The second point is passed only when the cycle
        // has two; both points share one covariance.
        tracker.updateMeasurements(c.hasAccel ? c.accelMean : nullptr, c.accelCount,
                                   c.hasGyro ? c.gyroMean : nullptr, c.gyroCount,
                                   c.pointCount > 0 ? c.points[0] : nullptr, &cov,
                                   c.pointCount > 1 ? c.points[1] : nullptr, &cov);
        TrackerStep s;
        s.time = c.time;
        s.state = tracker.trackingState();
        s.fresh = tracker.opticalFresh();
        if (s.state == mvr::STYLUS_TRACKER_STATE_TRACKING) {
            // Extrapolating by 0 s asks for the pose at the cycle itself. Its last column is
            // compared with the true position of the point at dimensionA.
            tracker.getExtrapolatedPose(pose, 0.0);
            const kivora::sim::Vec3 tip = stylus.markerPosition(c.time, stylus.config().dimensionA);
            double e2 = 0;
            for (int i = 0; i < 3; ++i) {
                const double d = pose.at<double>(i, 3) - tip[i];
                e2 += d * d;
            }
            s.tipError = std::sqrt(e2);
            double q[4];
            tracker.getOrientation(q);
            s.orientationError =
                kivora::sim::angleBetween({q[0], q[1], q[2], q[3]}, stylus.truth(c.time).orientation);
        }
        run.steps.push_back(s);
    }
    return run;
}

}  // namespace kvtest
