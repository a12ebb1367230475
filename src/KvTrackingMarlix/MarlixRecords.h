// Records of the marker-group tracking module: the per-camera 2-D marker,
// the glasses candidates of one camera, the pose, markers and blobs payloads
// that leave the module as tracking records, and the per-solution frame
// record the solvers fill. Payload layouts are little-endian wire formats;
// their sizes and offsets are checked below.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "KvVexalBase/CameraNumbering.h"

namespace mvr::marlix {

// Camera slots (position codes): 0 inner left, 1 inner right, 2 outer
// left, 3 outer right. The walk by running number is mvr::kSlotWalk.
constexpr int kCameraSlots = mvr::kCameraCount;
using mvr::kSlotWalk;
using mvr::slotOfCameraNumber;

constexpr int kGlassesRoles = 5;
constexpr int kMaxMarkerEntries = 30;
constexpr int kMaxTrackableBlobEntries = 25;
constexpr int kStationaryEntries = 100;

// Trackable ids.
constexpr int kTrackableStylus = 0;
constexpr int kTrackableGlasses = 1;
constexpr int kTrackableSecondary = 2;

// One 2-D blob of one camera.
struct CameraMarker {
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    float area = 0, radius = 0, aspect = 0, roundness = 0;
    int32_t width = 0, height = 0;
    float rawX = 0, rawY = 0; // centre as delivered (distorted)
    float undistortedX = 0, undistortedY = 0;
    int32_t kitCamera = 0; // kit camera index
    float rayStart[3] = {0, 0, 0};
    float rayEnd[3] = {0, 0, 0};
    bool rayValid = false;
    float ellipseCentreX = 0, ellipseCentreY = 0, ellipseWidth = 0, ellipseHeight = 0, ellipseAngle = 0;
};
static_assert(sizeof(CameraMarker) == 108);
static_assert(offsetof(CameraMarker, area) == 16);
static_assert(offsetof(CameraMarker, width) == 32);
static_assert(offsetof(CameraMarker, rawX) == 40);
static_assert(offsetof(CameraMarker, undistortedX) == 48);
static_assert(offsetof(CameraMarker, kitCamera) == 56);
static_assert(offsetof(CameraMarker, rayStart) == 60);
static_assert(offsetof(CameraMarker, rayValid) == 84);
static_assert(offsetof(CameraMarker, ellipseCentreX) == 88);

// The glasses candidates of one camera frame: the markers and, per glasses
// role 0..4, indices into the marker list.
struct GlassesCandidates {
    std::vector<CameraMarker> markers;
    std::array<std::vector<int>, kGlassesRoles> roles;

    void clear()
    {
        markers.clear();
        for (auto& r : roles)
            r.clear();
    }
    // The marker of role list entry i, or null for an index outside the list.
    const CameraMarker* roleMarker(int role, size_t i) const
    {
        const auto& list = roles[static_cast<size_t>(role)];
        if (i >= list.size() || list[i] < 0 || static_cast<size_t>(list[i]) >= markers.size())
            return nullptr;
        return &markers[static_cast<size_t>(list[i])];
    }
};

// A search window: the layout of an OpenCV rotated rectangle, in undistorted
// image pixels, the angle in degrees.
struct SearchWindow {
    float centreX = 0, centreY = 0, width = 0, height = 0, angle = 0;
};
static_assert(sizeof(SearchWindow) == 20);

// Blob-filter statistics of one camera slot, read back by the next frame of
// the same slot (64 bytes, sixteen 32-bit words).
struct BlobFilterStats {
    float strayArea = -1.0f;
    bool stylusAFound[kCameraSlots] = {false, false, false, false};
    bool stylusBFound[kCameraSlots] = {false, false, false, false};
    float stylusAPosition[2] = {0, 0};
    float stylusBPosition[2] = {0, 0};
    uint8_t reserved28[36] = {};
};
static_assert(sizeof(BlobFilterStats) == 64);
static_assert(offsetof(BlobFilterStats, stylusAPosition) == 12);

// ---- wire records -----------------------------------------------------

// Per-camera data of one marker entry, 56 bytes.
struct MarkerCameraBlock {
    uint8_t seen;
    uint8_t reserved1[3];
    float zero4;
    int32_t kitCamera; // secondary targets: the slot number
    float rawX, rawY;
    float weight;
    float undistortedX, undistortedY;
    float area;
    uint8_t reserved36[20];
};
static_assert(sizeof(MarkerCameraBlock) == 56);
static_assert(offsetof(MarkerCameraBlock, kitCamera) == 8);
static_assert(offsetof(MarkerCameraBlock, rawX) == 12);
static_assert(offsetof(MarkerCameraBlock, weight) == 20);
static_assert(offsetof(MarkerCameraBlock, undistortedX) == 24);
static_assert(offsetof(MarkerCameraBlock, area) == 32);

// One marker of a markers record, 352 bytes.
struct MarkerEntry {
    uint8_t valid;
    uint8_t reserved1[3];
    int32_t markerIndex;      // glasses: role; kit trackables: point-cloud marker
    int32_t frameMarkerIndex; // -1 none
    float position[3];        // metres, kit space
    float quality;
    int32_t cameraCount;
    MarkerCameraBlock cameras[kCameraSlots]; // by camera slot
    float rays[kCameraSlots][6];             // start x, y, z, end x, y, z
};
static_assert(sizeof(MarkerEntry) == 352);
static_assert(offsetof(MarkerEntry, markerIndex) == 4);
static_assert(offsetof(MarkerEntry, frameMarkerIndex) == 8);
static_assert(offsetof(MarkerEntry, position) == 12);
static_assert(offsetof(MarkerEntry, quality) == 24);
static_assert(offsetof(MarkerEntry, cameraCount) == 28);
static_assert(offsetof(MarkerEntry, cameras) == 32);
static_assert(offsetof(MarkerEntry, rays) == 256);

// Markers of one target (TRACKING_RECORD_MARKERS + target) or of a frame
// (TRACKING_RECORD_FRAME_MARKERS), 10,608 bytes.
struct MarkersRecord {
    int32_t zero0;
    MarkerEntry entries[kMaxMarkerEntries];
    int32_t markerCount;
    int32_t visibleCount;
    uint8_t seen[kCameraSlots];      // glasses seen by the slot this frame
    int32_t unseenRun[kCameraSlots]; // frames in a row the slot did not see the glasses
    int32_t seenRun[kCameraSlots];   // frames in a row the slot saw them
};
static_assert(sizeof(MarkersRecord) == 10608);
static_assert(offsetof(MarkersRecord, entries) == 4);
static_assert(offsetof(MarkersRecord, markerCount) == 10564);
static_assert(offsetof(MarkersRecord, visibleCount) == 10568);
static_assert(offsetof(MarkersRecord, seen) == 10572);
static_assert(offsetof(MarkersRecord, unseenRun) == 10576);
static_assert(offsetof(MarkersRecord, seenRun) == 10592);

// Pose of a target (TRACKING_RECORD_POSE + target), 104 bytes.
struct PoseRecord {
    int32_t zero0;
    float matrix[16]; // row-major, translation (metres) in elements 3, 7, 11
    float angles[3];  // degrees
    float quality;    // 0 when the solution has no pose this frame
    uint8_t reserved84[4];
    double time;          // frame time as the worker passes it
    float displacementMm; // translation change since the previous pose
    uint8_t reserved100[4];
};
static_assert(sizeof(PoseRecord) == 104);
static_assert(offsetof(PoseRecord, matrix) == 4);
static_assert(offsetof(PoseRecord, angles) == 68);
static_assert(offsetof(PoseRecord, quality) == 80);
static_assert(offsetof(PoseRecord, time) == 88);
static_assert(offsetof(PoseRecord, displacementMm) == 96);

// The 352-byte block a solution keeps for its pose: the pose record at its
// start (the stylus record travels with all 352 bytes).
struct PoseRecordBlock {
    PoseRecord pose;
    uint8_t tail[248];
};
static_assert(sizeof(PoseRecordBlock) == 352);

// One blob of a camera section, 56 bytes.
struct TrackableBlobEntry {
    uint8_t valid;
    uint8_t reserved1[3];
    int32_t tag;       // 0 stylus, 1 glasses, 2 secondary target
    int32_t kitCamera; // -1 when none
    float rawX, rawY;
    float weight;
    float undistortedX, undistortedY;
    float area;
    uint8_t reserved36[20];
};
static_assert(sizeof(TrackableBlobEntry) == 56);
static_assert(offsetof(TrackableBlobEntry, rawX) == 12);
static_assert(offsetof(TrackableBlobEntry, weight) == 20);
static_assert(offsetof(TrackableBlobEntry, undistortedX) == 24);
static_assert(offsetof(TrackableBlobEntry, area) == 32);

// The part of the blobs record that belongs to one camera slot, 8,496 bytes.
struct CameraSection {
    TrackableBlobEntry entries[kMaxTrackableBlobEntries];
    TrackableBlobEntry trackedGlasses[kMaxTrackableBlobEntries];
    TrackableBlobEntry stationary[kStationaryEntries]; // only raw x and y set
    float cornerX[4];
    float cornerY[4];
    float distortedCornerX[4];
    float distortedCornerY[4];
    int32_t entryCount;
    float windowRect[4]; // x, y, width, height
    int32_t unseenRun;
    int32_t seenRun;
    uint8_t glassesSeen;
    uint8_t reserved8493[3];
};
static_assert(sizeof(CameraSection) == 8496);
static_assert(offsetof(CameraSection, trackedGlasses) == 1400);
static_assert(offsetof(CameraSection, stationary) == 2800);
static_assert(offsetof(CameraSection, cornerX) == 8400);
static_assert(offsetof(CameraSection, cornerY) == 8416);
static_assert(offsetof(CameraSection, distortedCornerX) == 8432);
static_assert(offsetof(CameraSection, distortedCornerY) == 8448);
static_assert(offsetof(CameraSection, entryCount) == 8464);
static_assert(offsetof(CameraSection, windowRect) == 8468);
static_assert(offsetof(CameraSection, unseenRun) == 8484);
static_assert(offsetof(CameraSection, seenRun) == 8488);
static_assert(offsetof(CameraSection, glassesSeen) == 8492);
constexpr size_t kStationaryListOffset = offsetof(CameraSection, stationary);
constexpr size_t kStationaryListBytes = sizeof(CameraSection::stationary);
static_assert(kStationaryListBytes == 5600);

// 2-D blobs of all cameras (TRACKING_RECORD_BLOBS), 34,372 bytes.
struct BlobsRecord {
    int32_t zero0;
    CameraSection sections[kCameraSlots];        // by camera slot
    float stylusPositions[kMaxMarkerEntries][3]; // stylus entries 0 .. visible count - 1
    int32_t zero34348;
    int32_t glassesEntryCount; // glasses entries of the last section that received them
    int32_t stylusVisibleCount;
    uint8_t glassesTracked;
    uint8_t stylusTracked;
    uint8_t secondaryTracked;
    uint8_t zero34363;
    int32_t glassesUnseenRun; // third visibility counter of glasses solution 0
    int32_t glassesSeenRun;   // second visibility counter
};
static_assert(sizeof(BlobsRecord) == 34372);
static_assert(offsetof(BlobsRecord, sections) == 4);
static_assert(offsetof(BlobsRecord, stylusPositions) == 33988);
static_assert(offsetof(BlobsRecord, glassesEntryCount) == 34352);
static_assert(offsetof(BlobsRecord, stylusVisibleCount) == 34356);
static_assert(offsetof(BlobsRecord, glassesTracked) == 34360);
static_assert(offsetof(BlobsRecord, stylusTracked) == 34361);
static_assert(offsetof(BlobsRecord, secondaryTracked) == 34362);
static_assert(offsetof(BlobsRecord, glassesUnseenRun) == 34364);
static_assert(offsetof(BlobsRecord, glassesSeenRun) == 34368);

// ---- solver state -----------------------------------------------------

// Result of triangulating one glasses role.
struct TriangulatedMarker {
    bool valid = false;
    float x = 0, y = 0, z = 0;
    float error = 0;
    float quality = 0;
};

// Frame record of one solution of a trackable. The visibility counters and
// the tracked flag are read from other threads and are atomic.
struct SolutionFrame {
    std::unique_ptr<PoseRecordBlock> pose; // null: the solvers leave the solution untouched
    MarkersRecord markers{};
    std::atomic<int32_t> counters[3] = {0, 0, 0}; // [1] consecutive tracked, [2] consecutive lost
    std::atomic<bool> tracked{false};
    int32_t rejections = 0;      // consecutive rejected rotation jumps (secondary targets)
    int32_t expectedMarkers = 0; // expected marker count (secondary targets)

    PoseRecord* poseRecord() { return pose ? &pose->pose : nullptr; }
};

// Trackable id to its solutions by solution index.
using TrackableMap = std::map<int, std::map<int, SolutionFrame>>;

// Solution `solution` of trackable `id`, or null.
SolutionFrame* findSolution(TrackableMap& trackables, int id, int solution = 0);
const SolutionFrame* findSolution(const TrackableMap& trackables, int id, int solution = 0);

} // namespace mvr::marlix
