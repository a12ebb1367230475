// Tracking record layouts against byte offsets worked out by hand.
#include "KvVexalBase/TrackingRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Writes the value's raw bytes at any offset, aligned or not. Nothing checks the range, so offset
// plus the size of T must stay inside the vector. Callers name T because it fixes the width: a
// plain 1 would deduce int and write four bytes over a one-byte flag.
template <typename T>
void put(std::vector<unsigned char>& bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Copies the bytes into a real object instead of casting the buffer pointer, which avoids
// alignment and aliasing trouble. The vector must hold at least sizeof(Record) bytes, so callers
// size it with sizeof.
template <typename Record>
Record read(const std::vector<unsigned char>& bytes)
{
    Record r;
    std::memcpy(static_cast<void*>(&r), bytes.data(), sizeof r);
    return r;
}

TEST(TrackingRecords, BlobEntryBytes)
{
    // valid 1, target 0, position code 2, x 1.5, y -2, found 1.0, library
    // values -1 and -1, area 4, radius 0, aspect 0.5, library 0, 7 x 9.
    const unsigned char expected[56] = {
        0x01, 0x00, 0x00, 0x00,  0x00, 0x00, 0x00, 0x00,  0x02, 0x00, 0x00, 0x00,
        0x00, 0x00, 0xC0, 0x3F,  0x00, 0x00, 0x00, 0xC0,  0x00, 0x00, 0x80, 0x3F,
        0x00, 0x00, 0x80, 0xBF,  0x00, 0x00, 0x80, 0xBF,  0x00, 0x00, 0x80, 0x40,
        0x00, 0x00, 0x00, 0x00,  0x00, 0x00, 0x00, 0x3F,  0x00, 0x00, 0x00, 0x00,
        0x07, 0x00, 0x00, 0x00,  0x09, 0x00, 0x00, 0x00,
    };
    mvr::BlobEntry b;
    // Fields that are not assigned below, such as the radius, have to compare as zero bytes.
    std::memset(&b, 0, sizeof b);
    b.valid = 1;
    b.target = 0;
    b.positionCode = 2;
    b.x = 1.5f;
    b.y = -2.0f;
    b.found = 1.0f;
    b.libraryValue24 = -1.0f;
    b.libraryValue28 = -1.0f;
    b.area = 4.0f;
    b.aspect = 0.5f;
    b.width = 7;
    b.height = 9;
    // Compares the memory itself, so field order and width both matter. 1.5f is 0x3FC00000 and
    // appears as 00 00 C0 3F, which holds on a little-endian machine.
    EXPECT_EQ(std::memcmp(&b, expected, sizeof expected), 0);
}

TEST(TrackingRecords, MarkersRecordOffsets)
{
    // Starts all zero, so a field that reads back non-zero got its value from one of the writes
    // below.
    std::vector<unsigned char> bytes(sizeof(mvr::TrackingMarkersRecord), 0);
    // Entry 2 starts at 4 + 2 * 352 = 708.
    put<unsigned char>(bytes, 708, 1);            // found
    put<int32_t>(bytes, 712, 2);                  // index
    put<int32_t>(bytes, 716, 2);                  // index again
    put<float>(bytes, 724, 0.25f);                // position y
    put<int32_t>(bytes, 736, 3);                  // camera count (708 + 28)
    // Blobs start 32 bytes into the entry and take 56 each, with x after three 4-byte fields: 708
    // + 32 + 168 + 12 = 920.
    put<float>(bytes, 708 + 32 + 3 * 56 + 12, 640.5f);  // blob of camera 3, x
    // Four blobs end at 32 + 4 * 56 = 256, where the points begin. Each camera has six floats, so
    // byte 16 is element 4, the y of the second point: 708 + 256 + 24 + 16 = 1004.
    put<float>(bytes, 708 + 256 + 1 * 24 + 16, -7.0f);  // camera 1, second point, y
    // Thirty entries of 352 bytes after the first 4 bytes end here: 4 + 30 * 352 = 10564.
    put<int32_t>(bytes, 10564, 3);                // entries written
    put<int32_t>(bytes, 10568, 1);                // entries found
    // The flags are one byte each and start at 10572, so camera 3 is at 10575.
    put<unsigned char>(bytes, 10575, 1);          // camera 3 flag
    const auto r = read<mvr::TrackingMarkersRecord>(bytes);
    EXPECT_EQ(r.entries[2].found, 1);
    EXPECT_EQ(r.entries[2].index, 2);
    EXPECT_EQ(r.entries[2].index2, 2);
    EXPECT_EQ(r.entries[2].position[1], 0.25f);
    EXPECT_EQ(r.entries[2].cameraCount, 3);
    EXPECT_EQ(r.entries[2].blobs[3].x, 640.5f);
    EXPECT_EQ(r.entries[2].points[1][4], -7.0f);
    EXPECT_EQ(r.entriesWritten, 3);
    EXPECT_EQ(r.entriesFound, 1);
    EXPECT_EQ(r.cameraFlags[3], 1);
    EXPECT_EQ(r.entries[1].found, 0);
}

TEST(TrackingRecords, PoseAndCameraRecordOffsets)
{
    std::vector<unsigned char> pose(sizeof(mvr::TrackingPoseRecord), 0);
    put<float>(pose, 4 + 4 * 3, 0.1f);   // element 3: x translation
    put<float>(pose, 80, 0.04f);
    put<double>(pose, 88, 12.5);
    const auto p = read<mvr::TrackingPoseRecord>(pose);
    EXPECT_EQ(p.pose[3], 0.1f);
    EXPECT_EQ(p.confidence, 0.04f);
    EXPECT_EQ(p.time, 12.5);

    std::vector<unsigned char> info(sizeof(mvr::CameraInfoRecord), 0);
    put<int32_t>(info, 80, 3);
    put<double>(info, 136, 320.0);                 // cx
    // Distortion values are doubles starting at 168, so element 4 lies at 168 + 32 = 200.
    put<double>(info, 168 + 4 * 8, 0.001);         // p2
    const auto i = read<mvr::CameraInfoRecord>(info);
    EXPECT_EQ(i.positionCode, 3);
    EXPECT_EQ(i.cx, 320.0);
    EXPECT_EQ(i.distortion[4], 0.001);
    EXPECT_EQ(mvr::cameraRecordId(2, mvr::TRACKING_RECORD_CAMERA_IMAGER), 203);
    EXPECT_EQ(mvr::trackingMarkersRecordId(0), 10);
}

TEST(TrackingRecords, BlobsRecordAndVerificationOffsets)
{
    std::vector<unsigned char> bytes(sizeof(mvr::TrackingBlobsRecord), 0);
    // Camera 2's block starts at 4 + 2 * 8496 = 16996.
    put<int32_t>(bytes, 16996 + 8464, 17);                 // blob count
    // The last entry checked, at 99 * 56 = 5544 into the array. Its y sits at byte 16, right after
    // x at 12.
    put<float>(bytes, 16996 + 2800 + 99 * 56 + 16, 3.5f);  // stationary 99, y
    put<float>(bytes, 16996 + 8432 + 4 * 4, -1.0f);        // corner y0
    put<unsigned char>(bytes, 4 + 3 * 8496 + 8492, 1);     // camera 3 sees nothing: 33984
    // Four camera blocks end at 4 + 4 * 8496 = 33988, where the positions begin. Thirty of them at
    // 12 bytes each end at 34348, the offset of the camera count.
    put<float>(bytes, 33988 + 29 * 12 + 8, 0.75f);         // stylus position 29, z
    put<int32_t>(bytes, 34348, 4);
    put<unsigned char>(bytes, 34360, 1);
    const auto r = read<mvr::TrackingBlobsRecord>(bytes);
    EXPECT_EQ(r.cameras[2].blobCount, 17);
    EXPECT_EQ(r.cameras[2].stationary[99].y, 3.5f);
    EXPECT_EQ(r.cameras[2].searchCorners[4], -1.0f);
    EXPECT_EQ(r.cameras[3].seesNothing, 1);
    EXPECT_EQ(r.stylusPositions[29][2], 0.75f);
    EXPECT_EQ(r.cameraCount, 4);
    EXPECT_EQ(r.glassesPoseFound, 1);

    std::vector<unsigned char> v(sizeof(mvr::TrackingVerificationData), 0);
    // The blobs record is embedded at 1216, so its own offset for the camera count, 34348, is
    // simply added.
    put<int32_t>(v, 1216 + 34348, 2);         // camera count of the embedded blobs
    put<double>(v, 1168 + 8, 0.143);          // second length
    // Markers start at 112 and are spaced 352 bytes apart, with position x at byte 12: 112 + 352 +
    // 12 = 476.
    put<float>(v, 112 + 352 + 12, 0.5f);      // marker 1, x
    const auto d = read<mvr::TrackingVerificationData>(v);
    EXPECT_EQ(d.blobs.cameraCount, 2);
    EXPECT_EQ(d.lengths[1], 0.143);
    EXPECT_EQ(d.markers[1].position[0], 0.5f);
}

}  // namespace
