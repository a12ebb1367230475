/*
 * Holds the per-slot camera results behind one recursive lock and turns the solved frames into the
 * annotations of the blobs record. The setters and getters copy whole values in and out, so a
 * caller works on its own copy after the lock is released. AnnotateBlobRecord is the one long
 * operation: it takes a private copy of the record, clears it, fills it from the glasses, stylus
 * and secondary solutions and the stored search windows, and stores it back. It therefore has to
 * run after the solver has set the tracked flag, the markers and the windows of the frame.
 */
#include "KvTrackingMarlix/CameraStores.h"

#include <algorithm>
#include <cstring>

#include "KvTrackingMarlix/CameraMarker.h"

namespace mvr::marlix {
namespace {

// Guards the plain arrays that are indexed by slot; the maps of candidates and windows take their
// key unchecked.
bool validSlot(int slot)
{
    return slot >= 0 && slot < kCameraSlots;
}

TrackableBlobEntry blobEntry(const MarkerCameraBlock& block, int tag, int kitCamera)
{
    // Value initialisation zeroes whatever the assignments below do not set.
    TrackableBlobEntry e{};
    e.valid = 1;
    e.tag = tag;
    e.kitCamera = kitCamera;
    e.rawX = block.rawX;
    e.rawY = block.rawY;
    e.weight = block.weight;
    e.undistortedX = block.undistortedX;
    e.undistortedY = block.undistortedY;
    e.area = block.area;
    return e;
}

// Appends the entries of `markers` seen by slot s; the section holds at most
// 25, further ones are dropped.
void appendSeen(CameraSection& section, int& count, const MarkersRecord& markers, int slot, int tag,
                int kitCamera)
{
    for (const MarkerEntry& entry : markers.entries) {
        if (!entry.cameras[slot].seen)
            continue;
        if (count >= kMaxTrackableBlobEntries)
            return;
        // The count belongs to the caller and runs on over several calls, so the trackables of one
        // section share the same 25 places in the order they are appended.
        section.entries[count++] = blobEntry(entry.cameras[slot], tag, kitCamera);
    }
}

} // namespace

CameraStores::CameraStores(std::recursive_mutex& paramLock, TrackableMap& trackables)
    : m_lock(paramLock), m_trackables(trackables), m_blobs(std::make_unique<BlobsRecord>())
{
}

void CameraStores::SetCandidates(int slot, const GlassesCandidates& candidates)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_candidates[slot] = candidates;
}

void CameraStores::GetCandidates(std::map<int, GlassesCandidates>& out) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The assignment replaces the caller's whole map, so slots it held before and that are not
    // stored here disappear.
    if (&out != &m_candidates)
        out = m_candidates;
}

bool CameraStores::HasCandidates(int slot) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_candidates.count(slot) != 0;
}

bool CameraStores::SetFilterStats(const BlobFilterStats& stats, int slot)
{
    if (!validSlot(slot))
        return false;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_filterStats[static_cast<size_t>(slot)] = stats;
    return true;
}

bool CameraStores::GetFilterStats(BlobFilterStats& stats, int slot) const
{
    if (!validSlot(slot))
        return false;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    stats = m_filterStats[static_cast<size_t>(slot)];
    return true;
}

void CameraStores::StoreCameraResults(int slot, const GlassesCandidates& candidates, BlobFilterStats stats)
{
    // This outer hold keeps a reader from seeing new candidates beside old statistics. Both
    // setters lock again, which works only because the mutex is recursive.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    SetCandidates(slot, candidates);
    SetFilterStats(stats, slot);
}

bool CameraStores::trackedFlag(int id) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The member is a reference and so stays mutable even in a const method; the cast makes the
    // lookup treat the map as const.
    const SolutionFrame* frame = findSolution(static_cast<const TrackableMap&>(m_trackables), id, 0);
    return frame && frame->tracked.load();
}

bool CameraStores::IsGlassesTracked() const
{
    return trackedFlag(kTrackableGlasses);
}
bool CameraStores::IsStylusTracked() const
{
    return trackedFlag(kTrackableStylus);
}
bool CameraStores::IsSecondaryTracked() const
{
    return trackedFlag(kTrackableSecondary);
}

void CameraStores::SetGlassesTracked(bool tracked)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Without a glasses solution the call does nothing.
    if (SolutionFrame* frame = findSolution(m_trackables, kTrackableGlasses, 0))
        frame->tracked = tracked;
}

bool CameraStores::GetSearchWindow(int slot, SearchWindow& out) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_windows.find(slot);
    // UpdateSearchWindow relies on the untouched output: it passes a default window and grows that
    // one when nothing is stored for the slot yet.
    if (it == m_windows.end())
        return false;
    out = it->second;
    return true;
}

void CameraStores::SetSearchWindow(int slot, const SearchWindow& window)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_windows[slot] = window;
}

void CameraStores::GetBlobRecord(BlobsRecord& out) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // A byte copy of the whole record, which requires BlobsRecord to stay plain data without
    // owning members.
    std::memcpy(&out, m_blobs.get(), sizeof(BlobsRecord));
}

void CameraStores::SetBlobRecord(const BlobsRecord& record)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::memcpy(m_blobs.get(), &record, sizeof(BlobsRecord));
}

bool CameraStores::StoreStationaryList(int slot, const CameraSection& buffer)
{
    if (!validSlot(slot))
        return false;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Replaces only the stationary list of this slot; the other fields of the section keep their
    // values.
    std::memcpy(m_blobs->sections[slot].stationary, buffer.stationary, kStationaryListBytes);
    return true;
}

void CameraStores::AnnotateBlobRecord(const AnnotationInputs& in)
{
    // The record is more than 34 KB, so the working copy lives on the heap and not on the stack.
    auto copy = std::make_unique<BlobsRecord>();
    GetBlobRecord(*copy);
    // Clearing first keeps values of the previous frame from surviving where nothing is written
    // below, for example when a trackable has no solution.
    clearTrackableData(*copy);

    // Read once and used again in the camera loop, so the flag in the record and the tracked
    // glasses entries agree.
    const bool glassesTracked = IsGlassesTracked();
    copy->glassesTracked = glassesTracked ? 1 : 0;
    copy->stylusTracked = IsStylusTracked() ? 1 : 0;
    copy->secondaryTracked = IsSecondaryTracked() ? 1 : 0;
    copy->glassesUnseenRun = in.glassesCounters[2];
    copy->glassesSeenRun = in.glassesCounters[1];

    const SolutionFrame* glasses =
        findSolution(static_cast<const TrackableMap&>(m_trackables), kTrackableGlasses);
    const SolutionFrame* stylus =
        findSolution(static_cast<const TrackableMap&>(m_trackables), kTrackableStylus);
    const SolutionFrame* secondary =
        findSolution(static_cast<const TrackableMap&>(m_trackables), kTrackableSecondary);

    if (stylus) {
        const int visible = stylus->markers.visibleCount;
        copy->stylusVisibleCount = visible;
        // The reported count is stored as it is, but the copy is bounded by the entry array; a
        // count of -1 copies nothing.
        const int n = std::clamp(visible, 0, kMaxMarkerEntries);
        for (int j = 0; j < n; ++j)
            for (int c = 0; c < 3; ++c)
                copy->stylusPositions[j][c] = stylus->markers.entries[j].position[c];
    }

    // Camera numbers are translated to slots first; a negative slot means that the number has none
    // and the camera is skipped.
    for (int d = 0; d < in.cameraCount; ++d) {
        const int s = slotOfCameraNumber(d);
        if (s < 0)
            continue;
        const int k = in.kitCameraOfSlot[static_cast<size_t>(s)];
        CameraSection& section = copy->sections[s];
        // Running fill level of the section: with 5 glasses and 3 stylus markers seen, the entries
        // lie at 0 to 4 and 5 to 7 and entryCount ends at 8.
        int count = 0;
        // The glasses are annotated for slots 0 and 1 on every board, for the others only with
        // motherboard type 1. The stylus and the secondary trackable below have no such limit.
        if (glasses && (s == 0 || s == 1 || in.motherboardType == 1)) {
            const MarkersRecord& g = glasses->markers;
            appendSeen(section, count, g, s, kTrackableGlasses, k);
            section.entryCount = count;
            copy->glassesEntryCount = count;
            section.unseenRun = g.unseenRun[s];
            section.seenRun = g.seenRun[s];
            section.glassesSeen = g.seen[s];
            SearchWindow w;
            if (GetSearchWindow(s, w)) {
                // The rectangle is the unrotated window as left, top, width and height: centre 320
                // and width 100 give a left edge of 270. The rotation shows only in the corners
                // below.
                section.windowRect[0] = w.centreX - w.width / 2;
                section.windowRect[1] = w.centreY - w.height / 2;
                section.windowRect[2] = w.width;
                section.windowRect[3] = w.height;
                cv::Point2f corners[4];
                cv::RotatedRect(cv::Point2f(w.centreX, w.centreY), cv::Size2f(w.width, w.height), w.angle)
                    .points(corners);
                for (int c = 0; c < 4; ++c) {
                    section.cornerX[c] = corners[c].x;
                    section.cornerY[c] = corners[c].y;
                    // distort works in place, so it gets copies; the undistorted corners stored
                    // just above keep their values, and both sets use the same corner order.
                    float x = corners[c].x, y = corners[c].y;
                    in.cameras.distort(k, x, y);
                    section.distortedCornerX[c] = x;
                    section.distortedCornerY[c] = y;
                }
            }
            // Has to come before the stylus and secondary entries are appended, because at this
            // point count covers glasses entries only.
            if (glassesTracked && g.seen[s]) {
                for (int e = 0; e < count; ++e)
                    section.trackedGlasses[e] = section.entries[e];
            }
        }
        if (stylus) {
            appendSeen(section, count, stylus->markers, s, kTrackableStylus, k);
            section.entryCount = count;
        }
        if (secondary) {
            appendSeen(section, count, secondary->markers, s, kTrackableSecondary, k);
            section.entryCount = count;
        }
    }
    // Stored in one call, so a reader gets the record either before or after the whole annotation,
    // not half filled.
    SetBlobRecord(*copy);
}

std::vector<cv::Point3f> confirmedSolutionTestMarkers(const std::vector<cv::Point3f>& markers,
                                                      const KitFrame& frame,
                                                      const std::array<int, kCameraSlots>& kitCameraOfSlot)
{
    std::vector<cv::Point3f> confirmed;
    // The position in the list is also the marker number of the centroid lookup, so the caller
    // must pass the markers in the kit's own order.
    for (size_t i = 0; i < markers.size(); ++i) {
        int seenBy = 0;
        for (int slot : kSlotWalk)
            if (frame.centroid(static_cast<int>(i), kitCameraOfSlot[static_cast<size_t>(slot)]))
                ++seenBy;
        // One camera gives a direction but no depth, hence two: a marker seen by slot 2 alone is
        // dropped, one seen by slots 2 and 0 is kept. The kept markers stay in input order, but
        // their indices shift.
        if (seenBy >= 2)
            confirmed.push_back(markers[i]);
    }
    return confirmed;
}

} // namespace mvr::marlix
