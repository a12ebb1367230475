// The records the tracking interface adds, against bytes computed by hand
// from the documented offsets (the other tracking records are checked with
// their header).
#include "KvVexalBase/ITracking.h"
#include "KvVexalBase/TrackingRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Copying the bytes allows an offset that is not aligned for the type. The caller keeps offset
// plus size within the buffer, which does not grow.
template <typename T>
void put(std::vector<uint8_t>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The copy includes padding bytes. That is why the records start from {} and the expected buffers
// from zeros.
template <typename Record>
std::vector<uint8_t> bytesOf(const Record& r) {
    std::vector<uint8_t> out(sizeof r);
    std::memcpy(out.data(), &r, sizeof r);
    return out;
}

TEST(TrackingRecordLayout, ImagerAndStatisticsRecords) {
    mvr::CameraImagerRecord imager{};
    imager.positionCode = 2;
    imager.illuminationEnabled = 1;
    imager.illumination = 15.0;
    imager.exposure = 7.5;
    imager.threshold = 200.0;
    imager.shutterDelay = -3;
    imager.rotationDegrees = 90.0;
    imager.framesPerSecond = 100;
    // The last field ends at 48 + 4 = 52, and the doubles' alignment rounds the record up to 56.
    // Comparing vectors checks this size along with the bytes.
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

    mvr::TrackingStatisticsRecord stats{};
    // Eight different byte values make a swapped or shortened field visible.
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
    // Index 1 lands at 40, so with four-byte counters the array begins at 36.
    put<int32_t>(wantStats, 40, 6);
    put<int32_t>(wantStats, 156, 3);
    EXPECT_EQ(bytesOf(stats), wantStats);
}

TEST(TrackingRecordLayout, ArgumentBlocksOfTheInterface) {
    mvr::StylusPrediction3DRecord prediction{};
    prediction.valid = 1;
    prediction.points[5] = -2.5f;
    std::vector<uint8_t> want(28, 0);
    want[0] = 1;
    // The sixth float sits at 4 + 5 * 4 = 24 and ends the record at 28.
    put<float>(want, 4 + 5 * 4, -2.5f);
    EXPECT_EQ(bytesOf(prediction), want);

    const mvr::BlobGutterRecord gutter{1, 20, 40, 300, 200};
    std::vector<uint8_t> wantGutter(20, 0);
    const int32_t values[5] = {1, 20, 40, 300, 200};
    for (size_t i = 0; i < 5; ++i) put<int32_t>(wantGutter, 4 * i, values[i]);
    EXPECT_EQ(bytesOf(gutter), wantGutter);

    mvr::DebugImagesRecord request{};
    request.folder[0] = 'f';
    request.rootName[0] = 'r';
    request.imageType = 6;
    std::vector<uint8_t> wantRequest(536, 0);
    wantRequest[8] = 'f';
    // The second text begins 269 - 8 = 261 bytes after the first. The image type at 532 closes the
    // record at 536.
    wantRequest[269] = 'r';
    put<int32_t>(wantRequest, 532, 6);
    EXPECT_EQ(bytesOf(request), wantRequest);
}

}  // namespace
