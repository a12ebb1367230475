/*
 * Compares the used markers of a candidate with a stored list. One mutex covers the whole
 * comparison and the swap, so a list cannot change in the middle of a test.
 */
#include "KvTrackingMarlix/TrackableSolution.h"

namespace mvr {

bool StylusTrackableSolution::TrackableSolutionTest(int markerCount,
                                                    kivora::platform::MarkerKit::Marker* markers,
                                                    bool* markersUsed)
{
    if (!m_check)
        return true;
    if (markerCount <= 0 || !markers || !markersUsed)
        return true;
    std::lock_guard<std::mutex> hold(m_lock);
    for (int i = 0; i < markerCount; ++i) {
        if (!markersUsed[i])
            continue;
        const cv::Point3d p(markers[i].X, markers[i].Y, markers[i].Z);
        bool confirmed = false;
        for (const cv::Point3f& c : m_confirmed) {
            const cv::Point3d d = p - cv::Point3d(c);
            if (d.dot(d) <= kMatchDistanceSquared) {
                confirmed = true;
                break;
            }
        }
        // One unmatched marker is enough to reject. With an empty list any used marker rejects,
        // while a candidate without used markers passes.
        if (!confirmed)
            return false;
    }
    return true;
}

void StylusTrackableSolution::setMarkers(std::vector<cv::Point3f>& markers)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Swapping keeps the time under the lock short, whatever the list length.
    m_confirmed.swap(markers);
}

} // namespace mvr
