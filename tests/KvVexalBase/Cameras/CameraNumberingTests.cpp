/*
 * Checks that the six ways of numbering the four cameras agree with one another. The first test
 * holds the full table and finds each row once through every numbering, so a lookup that lands on
 * another camera shows up as a field mismatch. The other two tests check the arithmetic that ties
 * server indexes to record numbers and client indexes, and the values just outside each range. The
 * lookups keep no state that the tests must prepare.
 */
#include "KvVexalBase/CameraNumbering.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The four cameras in every numbering, row by row.
TEST(CameraNumbering, Table)
{
    // Client index and position code coincide here, while record numbers and camera library ids
    // count from 1 and the rest from 0. The server index is the record number less one: row 0 has
    // record 3 and server index 2.
    const struct Row {
        int clientIndex;
        int positionCode;
        int acquisitionIndex;
        int recordNumber;
        int serverIndex;
        int cameraLibraryId;
        bool stylusCamera;
        bool leftCamera;
        const char* clientName;
    } rows[] = {
        {0, 0, 2, 3, 2, 3, true, true, "glassesl"},
        {1, 1, 1, 4, 3, 4, true, false, "glassesr"},
        {2, 2, 3, 1, 0, 2, false, true, "stylusl"},
        {3, 3, 0, 2, 1, 1, false, false, "stylusr"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.clientIndex);
        // The braced list needs one common return type from all six lookups, so a lookup returning
        // another type would not compile here.
        for (const auto& found :
             {mvr::cameraByClientIndex(r.clientIndex), mvr::cameraByPositionCode(r.positionCode),
              mvr::cameraByAcquisitionIndex(r.acquisitionIndex), mvr::cameraByRecordNumber(r.recordNumber),
              mvr::cameraByServerIndex(r.serverIndex), mvr::cameraByCameraLibraryId(r.cameraLibraryId)}) {
            // Has to be an ASSERT, because the following lines dereference the result.
            ASSERT_TRUE(found);
            EXPECT_EQ(found->clientIndex, r.clientIndex);
            EXPECT_EQ(found->positionCode, r.positionCode);
            EXPECT_EQ(found->acquisitionIndex, r.acquisitionIndex);
            EXPECT_EQ(found->recordNumber, r.recordNumber);
            EXPECT_EQ(found->serverIndex, r.serverIndex);
            EXPECT_EQ(found->cameraLibraryId, r.cameraLibraryId);
            EXPECT_EQ(found->stylusCamera, r.stylusCamera);
            EXPECT_EQ(found->leftCamera, r.leftCamera);
            EXPECT_EQ(std::string(found->clientName), r.clientName);
        }
        // The two flags alone fix the position code: stylusCamera false with leftCamera true gives
        // 2, the third row.
        EXPECT_EQ(mvr::cameraPositionCode(r.stylusCamera, r.leftCamera), r.positionCode);
        // The walk by running number n - 1 reaches the row's position code.
        EXPECT_EQ(mvr::slotOfCameraNumber(r.recordNumber - 1), r.positionCode);
    }
    // The argument counts from 0, so -1 and 4 are the nearest values outside it, and the answer
    // for both is -1.
    EXPECT_EQ(mvr::slotOfCameraNumber(-1), -1);
    EXPECT_EQ(mvr::slotOfCameraNumber(4), -1);
}

TEST(CameraNumbering, ServerIndexFlagsAndClientIndexOfRecordNumbers)
{
    // The server walks camera numbers i + 1 and calls the module with
    // (i > 1, i even); camera number i + 1 is client camera (i + 2) mod 4.
    for (int i = 0; i < mvr::kCameraCount; ++i) {
        // For i = 2 this is record number 3, both flags true, and client index (2 + 2) % 4 = 0,
        // the first row of the table.
        const auto camera = mvr::cameraByServerIndex(i);
        ASSERT_TRUE(camera);
        EXPECT_EQ(camera->stylusCamera, i > 1);
        EXPECT_EQ(camera->leftCamera, i % 2 == 0);
        EXPECT_EQ(camera->recordNumber, i + 1);
        EXPECT_EQ(camera->clientIndex, (i + 2) % 4);
    }
}

TEST(CameraNumbering, ValuesOutsideANumberingFindNothing)
{
    for (int v : {-1, 4, 100}) {
        EXPECT_FALSE(mvr::cameraByClientIndex(v));
        // Library ids run from 1 to 4, so 4 would find a camera; 0, the value just below the
        // range, takes its place.
        EXPECT_FALSE(mvr::cameraByCameraLibraryId(v == 4 ? 0 : v));
        EXPECT_FALSE(mvr::cameraByPositionCode(v));
        EXPECT_FALSE(mvr::cameraByAcquisitionIndex(v));
        EXPECT_FALSE(mvr::cameraByServerIndex(v));
    }
    EXPECT_FALSE(mvr::cameraByRecordNumber(0));
    EXPECT_FALSE(mvr::cameraByRecordNumber(5));
}

} // namespace
