// The stylus's solution test: the kit asks it about every candidate pose of
// the stylus trackable, and with its check switched on it accepts only
// candidates whose markers are all among the frame markers that at least two
// cameras saw (the list the tracker refreshes for every kit update).
#pragma once

#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "Platform/MarkerKit/Kit.h"

namespace mvr {

class TrackableSolution : public kivora::platform::MarkerKit::cTrackableSolutionTest {
public:
    bool TrackableSolutionTest(int markerCount, kivora::platform::MarkerKit::Marker* markers,
                               bool* markersUsed) override = 0;
    ~TrackableSolution() override = default;
};

class StylusTrackableSolution : public TrackableSolution {
public:
    // A used marker matches a confirmed one at this squared distance or less
    // (0.1 mm).
    static constexpr double kMatchDistanceSquared = 1e-8;

    bool TrackableSolutionTest(int markerCount, kivora::platform::MarkerKit::Marker* markers,
                               bool* markersUsed) override;

    // Swaps the given list with the stored one: the caller's vector receives
    // the previous list.
    void setMarkers(std::vector<cv::Point3f>& markers);

    // Off (the default): every candidate is accepted.
    void setCheckEnabled(bool on) { m_check = on; }
    bool checkEnabled() const { return m_check; }

private:
    bool m_check = false;
    std::mutex m_lock;
    std::vector<cv::Point3f> m_confirmed;
};

} // namespace mvr
