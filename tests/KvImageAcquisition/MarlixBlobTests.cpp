// Blob records: values and outline from a camera object, and the text form.
#include "KvImageAcquisition/MarlixBlob.h"
#include "Platform/Camera/CameraLibrary.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Checks that a blob record survives its text form, that its outline is built from a camera
// object's runs, and that copies of the record container keep their contents. The text and copy
// tests start from exampleBlob(), while the outline test builds its records from library objects.
MarlixBlob exampleBlob() {
    MarlixBlob b;
    b.left = 10;
    b.right = 14;
    b.top = 20;
    b.bottom = 23;
    b.area = 12.5f;
    b.radius = 2;
    b.aspect = 1;
    b.roundness = 0.8f;
    b.width = 5;
    b.height = 4;
    b.x = b.x2 = 12.25f;
    b.y = b.y2 = 21.5f;
    return b;
}

}  // namespace

TEST(MarlixBlobText, ExampleWrittenExactly) {
    std::ostringstream out;
    out << exampleBlob();
    // The edges are written as left, right, top, bottom, and a space follows every value, the last
    // one too.
    EXPECT_EQ(out.str(), "10 14 20 23 12.5 2 1 0.8 5 4 12.25 21.5 12.25 21.5 0 0 0 0 0 0 0 ");
}

TEST(MarlixBlobText, ReadBackRestoresFieldsAndKeepsOutline) {
    MarlixBlob a = exampleBlob();
    a.extra[3] = 1.5f;
    a.marked = true;
    std::stringstream text;
    text << a;
    MarlixBlob b;
    // The written record has an empty outline, so two points after the read show that reading
    // neither clears nor replaces the target's outline.
    b.outline = {{1, 2}, {3, 4}};
    text >> b;
    ASSERT_FALSE(text.fail());
    EXPECT_EQ(b.left, 10);
    EXPECT_EQ(b.bottom, 23);
    EXPECT_FLOAT_EQ(b.roundness, 0.8f);
    EXPECT_FLOAT_EQ(b.y2, 21.5f);
    EXPECT_FLOAT_EQ(b.extra[3], 1.5f);
    EXPECT_TRUE(b.marked);
    EXPECT_EQ(b.outline.size(), 2u);
    // A failed read stops there; later fields keep their values.
    std::istringstream bad("1 2 x 4");
    MarlixBlob c;
    // The third item, "x", stops the read at top, so the 4 never reaches bottom and 77 survives.
    c.bottom = 77;
    bad >> c;
    EXPECT_TRUE(bad.fail());
    EXPECT_EQ(c.left, 1);
    EXPECT_EQ(c.right, 2);
    EXPECT_EQ(c.bottom, 77);
}

TEST(MarlixBlobOutline, ZigZagThroughRunsClosed) {
    struct Case {
        const char* name;
        std::vector<CameraLibrary::Segment> runs;
        std::vector<MarlixBlobPoint> outline;
    };
    // Runs are given as first x, y, last x. A run adds its two ends, a one-pixel run adds one
    // point, and the first point is repeated to close the outline. Three rows give 2 + 2 + 1 + 1 =
    // 6 points; no runs give no closing point either.
    const Case cases[] = {
        {"none", {}, {}},
        {"single pixel", {{5, 7, 5}}, {{5, 7}, {5, 7}}},
        {"three rows",
         {{4, 10, 6}, {3, 11, 7}, {5, 12, 5}},
         {{4, 10}, {6, 10}, {3, 11}, {7, 11}, {5, 12}, {4, 10}}},
    };
    for (const auto& c : cases) {
        CameraLibrary::cObject object;
        object.setBounds(3, 7, 10, 12);
        object.setShape(9, 2.5f, 1.25f, 0.5f);
        object.setCentroid(5.1f, 11.2f);
        object.setSegments(c.runs);
        const MarlixBlob blob(object);
        EXPECT_EQ(blob.outline, c.outline) << c.name;
        // The size comes from the bounds, both ends included, and not from the runs: 7 - 3 + 1 = 5
        // and 12 - 10 + 1 = 3, even in the case without runs.
        EXPECT_EQ(blob.width, 5);
        EXPECT_EQ(blob.height, 3);
        EXPECT_FLOAT_EQ(blob.x2, 5.1f);
        EXPECT_FLOAT_EQ(blob.y, 11.2f);
        EXPECT_FALSE(blob.marked);
    }
}

TEST(MarlixBlobData, CopiesKeepSerialAndOutlines) {
    BlobData a;
    EXPECT_EQ(a.serial, -1);
    a.serial = 40101;
    MarlixBlob b = exampleBlob();
    b.outline = {{1, 1}, {2, 1}, {1, 1}};
    a.blobs.push_back(b);
    const BlobData copy = a;
    EXPECT_EQ(copy.serial, 40101);
    ASSERT_EQ(copy.blobs.size(), 1u);
    EXPECT_EQ(copy.blobs[0].outline.size(), 3u);
    EXPECT_EQ(copy.blobs[0].right, 14);
}
