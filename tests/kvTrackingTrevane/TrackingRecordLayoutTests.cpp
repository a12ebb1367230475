// Record layouts against bytes computed by hand from the documented offsets.
#include "KvVexalBase/ITracking.h"
#include "KvVexalBase/TrackingRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

template <typename T>
void put(std::vector<uint8_t>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

template <typename Record>
std::vector<uint8_t> bytesOf(const Record& r) {
    std::vector<uint8_t> out(sizeof r);
    std::memcpy(out.data(), &r, sizeof r);
    return out;
}

TEST(TrackingRecordLayout, ImagerPoseAndStatisticsRecordsAsTheyTravel) {
    mvr::CameraImagerRecord imager{};
    imager.positionCode = 2;
    imager.illuminationEnabled = 1;
    imager.illumination = 15.0;
    imager.exposure = 7.5;
    imager.threshold = 200.0;
    imager.shutterDelay = -3;
    imager.rotationDegrees = 90.0;
    imager.framesPerSecond = 100;
    std::vector<uint8_t> want(56, 0);
    put<int32_t>(want, 0, 2);
    want[4] = 1;
    put<double>(want, 8, 15.0);
    put<double>(want, 16, 7.5);
    put<double>(want, 24, 200.0);
    put<int32_t>(want, 32, -3);
    put<double>(want, 40, 90.0);
    put<int32_t>(want, 48, 100);
    EXPECT_EQ(bytesOf(imager), want);

    mvr::TrackingPoseRecord pose{};
    pose.pose[3] = 0.25f;
    pose.libraryValues[2] = 0x3F800000u;
    pose.confidence = 0.049f;
    pose.time = 12.5;
    std::vector<uint8_t> wantPose(104, 0);
    put<float>(wantPose, 4 + 3 * 4, 0.25f);
    put<uint32_t>(wantPose, 68 + 8, 0x3F800000u);
    put<float>(wantPose, 80, 0.049f);
    put<double>(wantPose, 88, 12.5);
    EXPECT_EQ(bytesOf(pose), wantPose);

    mvr::TrackingStatisticsRecord stats{};
    stats.rounds = 0x0102030405060708LL;
    stats.acquisitionReady = 1;
    stats.framesPerSecond = 100.0;
    stats.connectedCameras = 4;
    stats.displayImages = 1;
    stats.trackedCounters56[1] = 6;
    stats.trackedCounters34[0] = 3;
    std::vector<uint8_t> wantStats(400, 0);
    put<int64_t>(wantStats, 0, 0x0102030405060708LL);
    wantStats[8] = 1;
    put<double>(wantStats, 16, 100.0);
    put<int32_t>(wantStats, 24, 4);
    wantStats[28] = 1;
    put<int32_t>(wantStats, 40, 6);
    put<int32_t>(wantStats, 156, 3);
    EXPECT_EQ(bytesOf(stats), wantStats);
}

TEST(TrackingRecordLayout, MarkerAndBlobRecordsAsTheyTravel) {
    mvr::TrackingMarkersRecord markers{};
    markers.entries[1].found = 1;
    markers.entries[1].index = 1;
    markers.entries[1].position[2] = -0.5f;
    markers.entries[1].blobs[3].x = 320.5f;
    markers.entries[1].points[2][4] = 2.0f;
    markers.entriesWritten = 2;
    markers.cameraFlags[3] = 1;
    std::vector<uint8_t> want(10608, 0);
    const size_t e1 = 4 + 352;
    want[e1] = 1;
    put<int32_t>(want, e1 + 4, 1);
    put<float>(want, e1 + 12 + 8, -0.5f);
    put<float>(want, e1 + 32 + 3 * 56 + 12, 320.5f);
    put<float>(want, e1 + 256 + 2 * 24 + 16, 2.0f);
    put<int32_t>(want, 10564, 2);
    want[10572 + 3] = 1;
    EXPECT_EQ(bytesOf(markers), want);

    auto blobs = std::make_unique<mvr::TrackingBlobsRecord>();
    std::memset(blobs.get(), 0, sizeof *blobs);
    blobs->cameras[2].blobs[1].target = 1;
    blobs->cameras[2].stationary[99].y = 4.0f;
    blobs->cameras[2].searchCorners[7] = 8.0f;
    blobs->cameras[2].blobCount = 2;
    blobs->cameras[2].trackedCount = 5;
    blobs->cameras[2].seesNothing = 1;
    blobs->stylusPositions[29][2] = 1.5f;
    blobs->cameraCount = 4;
    blobs->glassesPoseFound = 1;
    std::vector<uint8_t> wantBlobs(34372, 0);
    const size_t c2 = 4 + 2 * 8496;
    put<int32_t>(wantBlobs, c2 + 56 + 4, 1);
    put<float>(wantBlobs, c2 + 2800 + 99 * 56 + 16, 4.0f);
    put<float>(wantBlobs, c2 + 8432 + 28, 8.0f);
    put<int32_t>(wantBlobs, c2 + 8464, 2);
    put<int32_t>(wantBlobs, c2 + 8484, 5);
    wantBlobs[c2 + 8492] = 1;
    put<float>(wantBlobs, 33988 + 29 * 12 + 8, 1.5f);
    put<int32_t>(wantBlobs, 34348, 4);
    wantBlobs[34360] = 1;
    EXPECT_EQ(bytesOf(*blobs), wantBlobs);

    mvr::BlobGutterRecord gutter{1, 20, 40, 300, 200};
    std::vector<uint8_t> wantGutter(20, 0);
    for (int i = 0; i < 5; ++i) put<int32_t>(wantGutter, size_t(4 * i), std::vector<int32_t>{1, 20, 40, 300, 200}[size_t(i)]);
    EXPECT_EQ(bytesOf(gutter), wantGutter);
}

}  // namespace
