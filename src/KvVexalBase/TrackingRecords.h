// Payload layouts of the camera tracking module's tracking records: each
// record travels as the payload of a 35,640-byte IPC message whose message
// id is the record id, and clients receive these payloads unchanged. All
// numbers are little-endian; fields the module does not write stay zero.
//
// Points in the markers and blobs records are "rotated": a library point
// (x, y, z) is stored as (x, z, -y).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mvr {

// Record ids (n = camera number).
constexpr int TRACKING_RECORD_POSE = 0;              // 0, 1, 2: stylus, glasses, secondary
constexpr int TRACKING_RECORD_MARKERS = 10;          // 10, 11, 12: markers of target id - 10
constexpr int TRACKING_RECORD_FRAME_MARKERS = 21;    // all markers of a frame
constexpr int TRACKING_RECORD_CAMERA_LOCATION = 1;   // 100 n + 1
constexpr int TRACKING_RECORD_CAMERA_INFO = 2;       // 100 n + 2
constexpr int TRACKING_RECORD_CAMERA_IMAGER = 3;     // 100 n + 3
constexpr int TRACKING_RECORD_STATISTICS = 1000;
constexpr int TRACKING_RECORD_BLOBS = 1010;

constexpr int trackingPoseRecordId(int target) { return TRACKING_RECORD_POSE + target; }
constexpr int trackingMarkersRecordId(int target) { return TRACKING_RECORD_MARKERS + target; }
constexpr int cameraRecordId(int camera, int kind) { return 100 * camera + kind; }

constexpr int kMaxRecordMarkers = 30;
constexpr int kRecordCameras = 4;
constexpr int kMaxCameraBlobs = 50;
constexpr int kMaxStationaryLocations = 100;

#pragma pack(push, 1)

// Imager values of one camera, 56 bytes: the payload of the camera imager
// requests and of the camera imager records (100 n + 3).
struct CameraImagerRecord {
    int32_t positionCode;
    uint8_t illuminationEnabled;
    uint8_t padding0[3];
    double illumination;
    double exposure;
    double threshold;
    int32_t shutterDelay;
    uint8_t padding1[4];
    double rotationDegrees;
    int32_t framesPerSecond;
    uint8_t padding2[4];
};

// Pose of a target (ids 0-2), 104 bytes used.
struct TrackingPoseRecord {
    int32_t subIndex;           // always 0
    float pose[16];             // row-major, translation in elements 3, 7, 11
    uint32_t libraryValues[3];  // the three values after the matrix, copied unchanged
    float confidence;           // 0.05 - the library pose's error
    uint8_t reserved84[4];
    double time;                // seconds
    uint8_t reserved96[8];
};

// One 2-D blob in one camera image, 56 bytes.
struct BlobEntry {
    uint8_t valid;
    uint8_t reserved1[3];
    int32_t target;         // 0 stylus, 1 glasses
    int32_t positionCode;   // camera position code (verification data: a library value)
    float x;                // pixels
    float y;
    float found;            // markers record: 1.0 when found, else 0.0
    float libraryValue24;
    float libraryValue28;
    float area;
    float radius;           // sqrt(area / pi), verification data only
    float aspect;           // height / width
    float libraryValue44;
    int32_t width;
    int32_t height;
};

// One marker, 352 bytes.
struct MarkerEntry {
    uint8_t found;
    uint8_t reserved1[3];
    int32_t index;
    int32_t index2;            // the same value
    float position[3];         // metres, rotated in the markers record
    float foundValue;          // markers record: 1.0 when found; verification data: 1.0
    int32_t cameraCount;
    BlobEntry blobs[kRecordCameras];      // by camera position code
    float points[kRecordCameras][6];      // two 3-D points per camera, rotated
};

// Markers of a target (ids 10-12) or of a frame (id 21), 10,608 bytes.
struct TrackingMarkersRecord {
    int32_t zero;
    MarkerEntry entries[kMaxRecordMarkers];
    int32_t entriesWritten;
    int32_t entriesFound;
    uint8_t cameraFlags[kRecordCameras];  // by camera position code
    uint8_t reserved10576[32];
};

// Location of camera n (100 n + 1), 112 bytes.
struct CameraLocationRecord {
    int32_t zero;
    float pose[16];
    float point[3];
    float valid;               // 1.0 when the pose was read
    uint8_t reserved84[4];
    double time;               // seconds
    uint8_t reserved96[8];
    int32_t positionCode;
    uint8_t reserved108[4];
};

// Device information of camera n (100 n + 2), 208 bytes.
struct CameraInfoRecord {
    char name[64];
    int32_t serialNumber;
    int32_t model;
    int32_t subModel;
    int32_t revision;
    int32_t positionCode;
    int32_t acquisitionIndex;
    int32_t hardwareInterface;
    uint8_t reserved92[4];
    double imagerWidth;
    double imagerHeight;
    double focalLength;
    int32_t frameRate;
    int32_t pixelWidth;
    int32_t pixelHeight;
    uint8_t reserved132[4];
    double cx, cy, fx, fy;
    double distortion[5];      // k1, k2, k3, p1, p2
};

// Tracking statistics (1000), 400 bytes.
struct TrackingStatisticsRecord {
    int64_t rounds;
    uint8_t acquisitionReady;
    uint8_t reserved9[7];
    double framesPerSecond;
    int32_t connectedCameras;
    uint8_t displayImages;
    uint8_t reserved29[3];
    int32_t zero32;
    int32_t trackedCounters56[2];  // fifth and sixth counters of the last period
    uint8_t reserved44[108];
    int32_t zero152;
    int32_t trackedCounters34[2];  // third and fourth counters
    uint8_t reserved164[236];
};

// The blobs of one camera in the blobs record, 8,496 bytes.
struct CameraBlobBlock {
    BlobEntry blobs[kMaxCameraBlobs];
    BlobEntry stationary[kMaxStationaryLocations];  // only x and y set
    uint8_t reserved8400[32];
    float searchCorners[8];   // x0, x1, x2, x3, y0, y1, y2, y3
    int32_t blobCount;
    uint8_t reserved8468[16];
    int32_t trackedCount;
    uint8_t reserved8488[4];
    uint8_t seesNothing;
    uint8_t reserved8493[3];
};

// 2-D blobs of all cameras (1010), 34,372 bytes.
struct TrackingBlobsRecord {
    uint8_t reserved0[4];
    CameraBlobBlock cameras[kRecordCameras];  // by camera position code
    float stylusPositions[kMaxRecordMarkers][3];  // rotated
    int32_t cameraCount;
    int32_t glassesMarkers;
    int32_t stylusPositionsWritten;
    uint8_t glassesPoseFound;
    uint8_t trackedFifthPositive;
    uint8_t reserved34362[10];
};

// Verification data block, 35,592 bytes (the whole IPC payload).
struct TrackingVerificationData {
    int32_t verificationMode;
    int32_t poseFound;
    uint8_t reserved8[4];
    float pose[16];            // not rotated
    uint32_t libraryValues[3];
    float confidence;          // 0.05 - pose error
    uint8_t reserved92[4];
    double time;
    float libraryValue104;
    uint8_t reserved108[4];
    MarkerEntry markers[3];
    double lengths[6];         // metres: second result vector, then first
    TrackingBlobsRecord blobs;
    uint8_t reserved35588[4];
};

#pragma pack(pop)

// Layout checks: every offset as the records travel.
static_assert(offsetof(CameraImagerRecord, positionCode) == 0);
static_assert(offsetof(CameraImagerRecord, illuminationEnabled) == 4);
static_assert(offsetof(CameraImagerRecord, illumination) == 8);
static_assert(offsetof(CameraImagerRecord, exposure) == 16);
static_assert(offsetof(CameraImagerRecord, threshold) == 24);
static_assert(offsetof(CameraImagerRecord, shutterDelay) == 32);
static_assert(offsetof(CameraImagerRecord, rotationDegrees) == 40);
static_assert(offsetof(CameraImagerRecord, framesPerSecond) == 48);
static_assert(sizeof(CameraImagerRecord) == 56);

static_assert(offsetof(TrackingPoseRecord, subIndex) == 0);
static_assert(offsetof(TrackingPoseRecord, pose) == 4);
static_assert(offsetof(TrackingPoseRecord, libraryValues) == 68);
static_assert(offsetof(TrackingPoseRecord, confidence) == 80);
static_assert(offsetof(TrackingPoseRecord, time) == 88);
static_assert(sizeof(TrackingPoseRecord) == 104);

static_assert(offsetof(BlobEntry, valid) == 0);
static_assert(offsetof(BlobEntry, target) == 4);
static_assert(offsetof(BlobEntry, positionCode) == 8);
static_assert(offsetof(BlobEntry, x) == 12);
static_assert(offsetof(BlobEntry, y) == 16);
static_assert(offsetof(BlobEntry, found) == 20);
static_assert(offsetof(BlobEntry, libraryValue24) == 24);
static_assert(offsetof(BlobEntry, libraryValue28) == 28);
static_assert(offsetof(BlobEntry, area) == 32);
static_assert(offsetof(BlobEntry, radius) == 36);
static_assert(offsetof(BlobEntry, aspect) == 40);
static_assert(offsetof(BlobEntry, libraryValue44) == 44);
static_assert(offsetof(BlobEntry, width) == 48);
static_assert(offsetof(BlobEntry, height) == 52);
static_assert(sizeof(BlobEntry) == 56);

static_assert(offsetof(MarkerEntry, found) == 0);
static_assert(offsetof(MarkerEntry, index) == 4);
static_assert(offsetof(MarkerEntry, index2) == 8);
static_assert(offsetof(MarkerEntry, position) == 12);
static_assert(offsetof(MarkerEntry, foundValue) == 24);
static_assert(offsetof(MarkerEntry, cameraCount) == 28);
static_assert(offsetof(MarkerEntry, blobs) == 32);
static_assert(offsetof(MarkerEntry, points) == 256);
static_assert(sizeof(MarkerEntry) == 352);

static_assert(offsetof(TrackingMarkersRecord, zero) == 0);
static_assert(offsetof(TrackingMarkersRecord, entries) == 4);
static_assert(offsetof(TrackingMarkersRecord, entriesWritten) == 10564);
static_assert(offsetof(TrackingMarkersRecord, entriesFound) == 10568);
static_assert(offsetof(TrackingMarkersRecord, cameraFlags) == 10572);
static_assert(sizeof(TrackingMarkersRecord) == 10608);

static_assert(offsetof(CameraLocationRecord, pose) == 4);
static_assert(offsetof(CameraLocationRecord, point) == 68);
static_assert(offsetof(CameraLocationRecord, valid) == 80);
static_assert(offsetof(CameraLocationRecord, time) == 88);
static_assert(offsetof(CameraLocationRecord, positionCode) == 104);
static_assert(sizeof(CameraLocationRecord) == 112);

static_assert(offsetof(CameraInfoRecord, name) == 0);
static_assert(offsetof(CameraInfoRecord, serialNumber) == 64);
static_assert(offsetof(CameraInfoRecord, revision) == 76);
static_assert(offsetof(CameraInfoRecord, positionCode) == 80);
static_assert(offsetof(CameraInfoRecord, acquisitionIndex) == 84);
static_assert(offsetof(CameraInfoRecord, hardwareInterface) == 88);
static_assert(offsetof(CameraInfoRecord, imagerWidth) == 96);
static_assert(offsetof(CameraInfoRecord, focalLength) == 112);
static_assert(offsetof(CameraInfoRecord, frameRate) == 120);
static_assert(offsetof(CameraInfoRecord, pixelHeight) == 128);
static_assert(offsetof(CameraInfoRecord, cx) == 136);
static_assert(offsetof(CameraInfoRecord, fy) == 160);
static_assert(offsetof(CameraInfoRecord, distortion) == 168);
static_assert(sizeof(CameraInfoRecord) == 208);

static_assert(offsetof(TrackingStatisticsRecord, rounds) == 0);
static_assert(offsetof(TrackingStatisticsRecord, acquisitionReady) == 8);
static_assert(offsetof(TrackingStatisticsRecord, framesPerSecond) == 16);
static_assert(offsetof(TrackingStatisticsRecord, connectedCameras) == 24);
static_assert(offsetof(TrackingStatisticsRecord, displayImages) == 28);
static_assert(offsetof(TrackingStatisticsRecord, zero32) == 32);
static_assert(offsetof(TrackingStatisticsRecord, trackedCounters56) == 36);
static_assert(offsetof(TrackingStatisticsRecord, zero152) == 152);
static_assert(offsetof(TrackingStatisticsRecord, trackedCounters34) == 156);
static_assert(sizeof(TrackingStatisticsRecord) == 400);

static_assert(offsetof(CameraBlobBlock, blobs) == 0);
static_assert(offsetof(CameraBlobBlock, stationary) == 2800);
static_assert(offsetof(CameraBlobBlock, searchCorners) == 8432);
static_assert(offsetof(CameraBlobBlock, blobCount) == 8464);
static_assert(offsetof(CameraBlobBlock, trackedCount) == 8484);
static_assert(offsetof(CameraBlobBlock, seesNothing) == 8492);
static_assert(sizeof(CameraBlobBlock) == 8496);

static_assert(offsetof(TrackingBlobsRecord, cameras) == 4);
static_assert(offsetof(TrackingBlobsRecord, stylusPositions) == 33988);
static_assert(offsetof(TrackingBlobsRecord, cameraCount) == 34348);
static_assert(offsetof(TrackingBlobsRecord, glassesMarkers) == 34352);
static_assert(offsetof(TrackingBlobsRecord, stylusPositionsWritten) == 34356);
static_assert(offsetof(TrackingBlobsRecord, glassesPoseFound) == 34360);
static_assert(offsetof(TrackingBlobsRecord, trackedFifthPositive) == 34361);
static_assert(sizeof(TrackingBlobsRecord) == 34372);

static_assert(offsetof(TrackingVerificationData, verificationMode) == 0);
static_assert(offsetof(TrackingVerificationData, poseFound) == 4);
static_assert(offsetof(TrackingVerificationData, pose) == 12);
static_assert(offsetof(TrackingVerificationData, libraryValues) == 76);
static_assert(offsetof(TrackingVerificationData, confidence) == 88);
static_assert(offsetof(TrackingVerificationData, time) == 96);
static_assert(offsetof(TrackingVerificationData, libraryValue104) == 104);
static_assert(offsetof(TrackingVerificationData, markers) == 112);
static_assert(offsetof(TrackingVerificationData, lengths) == 1168);
static_assert(offsetof(TrackingVerificationData, blobs) == 1216);
static_assert(sizeof(TrackingVerificationData) == 35592);

}  // namespace mvr
