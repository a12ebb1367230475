// The tracker's per-camera stores through which the camera modules hand
// their results to the frame worker and the solvers: the glasses candidates
// and blob-filter statistics per camera slot, the glasses search windows,
// the blobs record and the trackables' tracked flags; and the annotation of
// the blobs record at the end of every solved frame. Every operation holds
// the tracker's parameter lock for the time of one copy.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "KvTrackingMarlix/KitData.h"
#include "KvTrackingMarlix/MarlixRecords.h"

namespace mvr::marlix {

// What the annotation needs besides the stores and the frame records.
struct AnnotationInputs {
    const KitCameraGeometry& cameras;
    std::array<int, kCameraSlots> kitCameraOfSlot = {-1, -1, -1, -1};
    int cameraCount = 0;
    int motherboardType = -1;
    // Visibility counters of glasses solution 0 as the statistics record
    // holds them: [1] run of frames with the glasses, [2] without.
    std::array<int32_t, 3> glassesCounters = {0, 0, 0};
};

class CameraStores {
public:
    // `paramLock` is the tracker's parameter lock; `trackables` its
    // trackable map (read for the tracked flags).
    CameraStores(std::recursive_mutex& paramLock, TrackableMap& trackables);
    CameraStores(const CameraStores&) = delete;
    CameraStores& operator=(const CameraStores&) = delete;

    // Glasses candidates per camera slot.
    void SetCandidates(int slot, const GlassesCandidates& candidates);
    void GetCandidates(std::map<int, GlassesCandidates>& out) const;
    bool HasCandidates(int slot) const;

    // Blob-filter statistics of slots 0..3; false for another slot.
    bool SetFilterStats(const BlobFilterStats& stats, int slot);
    bool GetFilterStats(BlobFilterStats& stats, int slot) const;
    // Both of a camera image under one hold of the lock.
    void StoreCameraResults(int slot, const GlassesCandidates& candidates, BlobFilterStats stats);

    // Tracked flags of solution 0 of trackables 1, 0 and 2; false when the
    // trackable or its solution 0 is missing.
    bool IsGlassesTracked() const;
    bool IsStylusTracked() const;
    bool IsSecondaryTracked() const;
    void SetGlassesTracked(bool tracked);

    // Search window of a slot. Get leaves `out` as it was (and answers
    // false) when no window is stored for the slot.
    bool GetSearchWindow(int slot, SearchWindow& out) const;
    void SetSearchWindow(int slot, const SearchWindow& window);

    // The blobs record.
    void GetBlobRecord(BlobsRecord& out) const;
    void SetBlobRecord(const BlobsRecord& record);
    // Copies the stationary-blob list of a camera-section buffer into the
    // slot's section; false for a slot outside 0..3.
    bool StoreStationaryList(int slot, const CameraSection& buffer);

    // Rewrites the trackable part of the blobs record from the frame records
    // of this frame (glasses, stylus and secondary solution 0).
    void AnnotateBlobRecord(const AnnotationInputs& in);

private:
    bool trackedFlag(int id) const;

    std::recursive_mutex& m_lock;
    TrackableMap& m_trackables;
    std::map<int, GlassesCandidates> m_candidates;
    std::array<BlobFilterStats, kCameraSlots> m_filterStats{};
    std::map<int, SearchWindow> m_windows;
    std::unique_ptr<BlobsRecord> m_blobs;
};

// The markers of the kit's point cloud that at least two of the cameras of
// slots 2, 3, 0, 1 see (centroids from `frame`): the list the stylus
// solution test keeps.
std::vector<cv::Point3f> confirmedSolutionTestMarkers(const std::vector<cv::Point3f>& markers,
                                                      const KitFrame& frame,
                                                      const std::array<int, kCameraSlots>& kitCameraOfSlot);

} // namespace mvr::marlix
