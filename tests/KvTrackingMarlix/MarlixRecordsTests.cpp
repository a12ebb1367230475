// Record layouts at the byte level, the camera marker built from a kit blob
// and its text form, and the clearing of a blobs record's trackable data.
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "KvTrackingMarlix/CameraMarker.h"
#include "MarlixTestScene.h"

using namespace mvr::marlix;

namespace {

// Views an object as raw bytes. The pointer stays valid only while the object lives, so callers
// keep the record in a named variable.
template <typename T> const uint8_t* bytesOf(const T& v)
{
    return reinterpret_cast<const uint8_t*>(&v);
}

// Copying through memcpy lets any byte offset be read as V without alignment or aliasing trouble;
// V has to be trivially copyable.
template <typename V> V readAt(const uint8_t* base, size_t offset)
{
    V v;
    std::memcpy(&v, base + offset, sizeof(V));
    return v;
}

} // namespace

// Fields are set by name and read back at literal byte offsets, so moving, resizing or reordering
// a field fails here even though the code still compiles.
TEST(MarlixRecords, FieldsLandAtTheirWireOffsets)
{
    auto markers = std::make_unique<MarkersRecord>();
    // With the rest zeroed and each written value nonzero, a field that moved reads back as
    // something other than its expected number.
    std::memset(markers.get(), 0, sizeof(MarkersRecord));
    markers->entries[2].cameras[3].rawX = 1.5f;
    markers->entries[29].rays[1][4] = -2.5f;
    markers->markerCount = 5;
    markers->seenRun[3] = 77;
    const uint8_t* m = bytesOf(*markers);
    // Past a 4-byte head, entries take 352 bytes each. Inside one, 56-byte cameras start at 32 and
    // 24-byte rays at 256, so this rawX sits at 4 + 704 + 32 + 168 + 12 = 920.
    EXPECT_FLOAT_EQ(readAt<float>(m, 4 + 2 * 352 + 32 + 3 * 56 + 12), 1.5f);
    EXPECT_FLOAT_EQ(readAt<float>(m, 4 + 29 * 352 + 256 + 24 + 16), -2.5f);
    // Entry 29 is the last one: 4 + 30 * 352 = 10564, right where the count begins.
    EXPECT_EQ(readAt<int32_t>(m, 10564), 5);
    EXPECT_EQ(readAt<int32_t>(m, 10592 + 12), 77);

    PoseRecord pose{};
    pose.matrix[11] = 0.25f;
    pose.time = 12.5;
    pose.displacementMm = 3.0f;
    const uint8_t* p = bytesOf(pose);
    EXPECT_FLOAT_EQ(readAt<float>(p, 4 + 11 * 4), 0.25f);
    EXPECT_DOUBLE_EQ(readAt<double>(p, 88), 12.5);
    EXPECT_FLOAT_EQ(readAt<float>(p, 96), 3.0f);

    auto blobs = std::make_unique<BlobsRecord>();
    std::memset(blobs.get(), 0, sizeof(BlobsRecord));
    blobs->sections[1].stationary[99].rawY = 9.0f;
    blobs->sections[3].glassesSeen = 1;
    blobs->stylusPositions[29][2] = 4.0f;
    blobs->glassesSeenRun = 123;
    const uint8_t* b = bytesOf(*blobs);
    // Sections are 8496 bytes each, and the stationary markers start 2800 bytes into one.
    EXPECT_FLOAT_EQ(readAt<float>(b, 4 + 8496 + 2800 + 99 * 56 + 16), 9.0f);
    EXPECT_EQ(b[4 + 3 * 8496 + 8492], 1);
    // The four sections end at 4 + 4 * 8496 = 33988, where the stylus positions begin at 12 bytes
    // apiece.
    EXPECT_FLOAT_EQ(readAt<float>(b, 33988 + 29 * 12 + 8), 4.0f);
    EXPECT_EQ(readAt<int32_t>(b, 34368), 123);
}

TEST(MarlixRecords, ClearTrackableDataKeepsOnlyTheListedBytes)
{
    auto record = std::make_unique<BlobsRecord>();
    // A nonzero fill makes both mistakes visible: a byte that should be cleared but still holds
    // 0xA5, and a byte that should be kept but became 0.
    std::memset(record.get(), 0xA5, sizeof(BlobsRecord));
    clearTrackableData(*record);
    const uint8_t* b = bytesOf(*record);
    std::vector<bool> kept(sizeof(BlobsRecord), false);
    for (size_t i = 0; i < 4; ++i)
        kept[i] = true;
    kept[34363] = true;
    // Each section keeps its seen run and the three bytes after the one-byte glassesSeen at 8492,
    // which itself must be cleared. In section 3 that flag is byte 25492 + 8492 = 33984. Over the
    // whole record 33 bytes survive: 4 + 1 + 4 * 7.
    for (size_t s = 0; s < 4; ++s) {
        const size_t base = 4 + 8496 * s;
        for (size_t i = 8488; i < 8492; ++i) // seen run
            kept[base + i] = true;
        for (size_t i = 8493; i < 8496; ++i)
            kept[base + i] = true;
    }
    // Mismatches are counted so that a wrong layout gives one failure instead of thousands.
    size_t wrong = 0;
    for (size_t i = 0; i < sizeof(BlobsRecord); ++i)
        if (b[i] != (kept[i] ? 0xA5 : 0x00))
            ++wrong;
    EXPECT_EQ(wrong, 0u);
}

TEST(MarlixRecords, MakeCameraMarkerFromAKitBlob)
{
    marlixtest::PinholeCameras cams;
    cams.cameras[1] = marlixtest::lookAt({0, 0, 0}, {0, 0, 1}, 0.05);
    // The box edges are inclusive in these numbers: width 5 is 14 - 10 + 1 and height 6 is 25 - 20
    // + 1.
    KitBlob blob{10, 14, 20, 25, 12.5f, 2.0f, 1.25f, 0.8f, 5, 6, 500.0f, 100.0f};
    const CameraMarker m = makeCameraMarker(blob, 1, cams);
    EXPECT_EQ(m.left, 10);
    EXPECT_EQ(m.right, 14);
    EXPECT_EQ(m.top, 20);
    EXPECT_EQ(m.bottom, 25);
    EXPECT_FLOAT_EQ(m.area, 12.5f);
    EXPECT_FLOAT_EQ(m.roundness, 0.8f);
    EXPECT_EQ(m.width, 5);
    EXPECT_EQ(m.height, 6);
    EXPECT_FLOAT_EQ(m.rawX, 500.0f);
    EXPECT_EQ(m.kitCamera, 1);
    // The undistorted centre distorts back to the raw centre.
    float x = m.undistortedX, y = m.undistortedY;
    // Without this check the round trip below would also pass if no undistortion took place at
    // all.
    EXPECT_NE(x, 500.0f);
    cams.distort(1, x, y);
    EXPECT_NEAR(x, 500.0f, 1e-3f);
    EXPECT_NEAR(y, 100.0f, 1e-3f);
    ASSERT_TRUE(m.rayValid);
    // The ray passes through the undistorted point.
    const cv::Point3f end(m.rayEnd[0], m.rayEnd[1], m.rayEnd[2]);
    // The projection is compared with the undistorted centre, not the raw one, because the ray is
    // built from the corrected point.
    const cv::Point2f back = cams.project(1, end);
    EXPECT_NEAR(back.x, m.undistortedX, 1e-3f);
    EXPECT_NEAR(back.y, m.undistortedY, 1e-3f);
    // A kit blob carries no ellipse, so its size stays zero.
    EXPECT_EQ(m.ellipseWidth, 0.0f);

    // A camera the geometry does not know gives no ray.
    const CameraMarker none = makeCameraMarker(blob, 7, cams);
    // The marker is still filled in, with the raw centre standing in for the undistorted one, so
    // users of the ray have to test rayValid first.
    EXPECT_FALSE(none.rayValid);
    EXPECT_FLOAT_EQ(none.undistortedX, 500.0f);
}

TEST(MarlixRecords, CameraMarkerTextRoundTrip)
{
    CameraMarker m;
    m.left = -3;
    m.right = 7;
    m.top = 11;
    m.bottom = 19;
    m.area = 12.25f;
    m.radius = 1.5f;
    m.aspect = 0.75f;
    m.roundness = 0.5f;
    m.width = 4;
    m.height = 8;
    m.rawX = 101.5f;
    m.rawY = 202.25f;
    m.undistortedX = 100.125f;
    m.undistortedY = 200.5f;
    m.kitCamera = 3;
    const float ray[6] = {0.1f, -0.2f, 0.3f, 1.5f, 2.5f, -3.5f};
    std::memcpy(m.rayStart, ray, 12);
    std::memcpy(m.rayEnd, ray + 3, 12);
    m.rayValid = true;
    m.ellipseCentreX = 55.0f; // not written
    m.ellipseWidth = 3.0f;
    m.ellipseHeight = 2.0f;
    m.ellipseAngle = 45.0f;

    std::ostringstream out;
    out << m;
    // The text is 25 values parted by single spaces, rayValid as 1 and the ellipse centre left
    // out. The order is the format, since the reader has no field names to go by.
    EXPECT_EQ(out.str(),
              "-3 7 11 19 12.25 1.5 0.75 0.5 4 8 101.5 202.25 100.125 200.5 3 0.1 -0.2 0.3 1.5 2.5 "
              "-3.5 1 3 2 45");

    std::ostringstream precise;
    // Nine significant digits are enough to bring any float back exactly, which the exact
    // comparisons below rely on; the default six are not.
    precise.precision(9);
    precise << m;
    std::istringstream in("  " + precise.str() + "\n");
    CameraMarker r;
    ASSERT_TRUE(in >> r);
    // Every field comes back; the ellipse centre becomes the raw centre.
    CameraMarker expected = m;
    expected.ellipseCentreX = m.rawX;
    expected.ellipseCentreY = m.rawY;
    // Fields are compared one by one, so a new field needs its own line here.
    EXPECT_EQ(r.left, expected.left);
    EXPECT_EQ(r.right, expected.right);
    EXPECT_EQ(r.top, expected.top);
    EXPECT_EQ(r.bottom, expected.bottom);
    EXPECT_EQ(r.area, expected.area);
    EXPECT_EQ(r.radius, expected.radius);
    EXPECT_EQ(r.aspect, expected.aspect);
    EXPECT_EQ(r.roundness, expected.roundness);
    EXPECT_EQ(r.width, expected.width);
    EXPECT_EQ(r.height, expected.height);
    EXPECT_EQ(r.rawX, expected.rawX);
    EXPECT_EQ(r.rawY, expected.rawY);
    EXPECT_EQ(r.undistortedX, expected.undistortedX);
    EXPECT_EQ(r.undistortedY, expected.undistortedY);
    EXPECT_EQ(r.kitCamera, expected.kitCamera);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.rayStart[i], expected.rayStart[i]) << i;
        EXPECT_EQ(r.rayEnd[i], expected.rayEnd[i]) << i;
    }
    EXPECT_EQ(r.rayValid, expected.rayValid);
    EXPECT_EQ(r.ellipseCentreX, expected.ellipseCentreX);
    EXPECT_EQ(r.ellipseCentreY, expected.ellipseCentreY);
    EXPECT_EQ(r.ellipseWidth, expected.ellipseWidth);
    EXPECT_EQ(r.ellipseHeight, expected.ellipseHeight);
    EXPECT_EQ(r.ellipseAngle, expected.ellipseAngle);
    // Nothing else in the record: a byte copy of the expected fields matches.
    static_assert(sizeof(CameraMarker) == 108);

    // Two markers in one stream, separated by a line end.
    std::istringstream two(precise.str() + "\n" + precise.str());
    // Reading the first marker must stop after its 25th value, or the second would start in the
    // wrong place.
    CameraMarker a, b;
    EXPECT_TRUE(two >> a >> b);
}

TEST(MarlixRecords, MalformedMarkerTextFailsAndLeavesTheMarker)
{
    const char* cases[] = {
        "1 2 3",                                             // cut short
        "1 2 3 4 x 1 1 1 4 4 1 1 1 1 0 0 0 0 0 0 0 1 0 0 0", // not a number
        "1 2 3 4 1 1 1 1 4 4 1 1 1 1 0 0 0 0 0 0 0 2 0 0 0", // ray valid 2
    };
    for (const char* text : cases) {
        CameraMarker m;
        // Each text starts with 1, so 42 survives only if the reader holds back its values until
        // the whole marker has parsed.
        m.left = 42;
        std::istringstream in(text);
        in >> m;
        EXPECT_TRUE(in.fail()) << text;
        EXPECT_EQ(m.left, 42) << text;
    }
}
