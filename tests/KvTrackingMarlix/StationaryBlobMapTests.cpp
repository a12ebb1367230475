// Stationary-blob blanking: when a still blob is first reported, when a
// forgotten place is dropped, the match radius, the bucket choice and the
// chains.
#include <gtest/gtest.h>

#include "KvTrackingMarlix/StationaryBlobMap.h"

using namespace mvr::marlix;

namespace {

StationaryBlobMap cameraMap()
{
    return StationaryBlobMap(0, 0, 640, 480);
}

} // namespace

TEST(StationaryBlobMap, GridOfTheCameraImage)
{
    const StationaryBlobMap map = cameraMap();
    EXPECT_EQ(map.columns(), 160);
    EXPECT_EQ(map.rows(), 120);
    EXPECT_EQ(map.bucketHead(0, 0), -1);
    EXPECT_EQ(map.bucketHead(159, 119), -1);
    EXPECT_EQ(map.bucketHead(160, 0), -1);
    EXPECT_TRUE(map.cells().empty());
    EXPECT_EQ(StationaryBlobMap(0, 0, 641, 1).columns(), 161);
}

TEST(StationaryBlobMap, StillBlobIsFirstStationaryInItsFrame358)
{
    StationaryBlobMap map = cameraMap();
    int first = 0;
    for (int frame = 1; frame <= 400 && first == 0; ++frame) {
        if (map.checkBlob(100.3f, 200.7f))
            first = frame;
        map.endFrame();
    }
    EXPECT_EQ(first, 358);
    ASSERT_EQ(map.cells().size(), 1u);
    EXPECT_EQ(map.cells()[0].motion, 0.0f);
}

TEST(StationaryBlobMap, UnmatchedCellIsDroppedAtTheEndOfItsFrame568)
{
    StationaryBlobMap map = cameraMap();
    map.checkBlob(50, 50);
    int dropped = 0;
    for (int frame = 1; frame <= 600 && dropped == 0; ++frame) {
        map.endFrame();
        if (map.cells().empty())
            dropped = frame;
    }
    EXPECT_EQ(dropped, 568);
}

TEST(StationaryBlobMap, OutsideTheRectangleIsStationary)
{
    StationaryBlobMap map = cameraMap();
    struct Case {
        float x, y;
        bool stationary;
    };
    const Case cases[] = {{-0.01f, 10, true}, {640, 10, true}, {10, 480, true},
                          {10, -1, true},     {0, 0, false},   {639.9f, 479.9f, false}};
    for (const Case& c : cases)
        EXPECT_EQ(map.checkBlob(c.x, c.y), c.stationary) << c.x << "," << c.y;
    EXPECT_TRUE(map.checkBlob(std::numeric_limits<float>::quiet_NaN(), 10));
    // Only the two inside positions made cells.
    EXPECT_EQ(map.cells().size(), 2u);
}

TEST(StationaryBlobMap, MatchRadiusIsExclusive)
{
    StationaryBlobMap map = cameraMap();
    map.checkBlob(100, 100);
    map.endFrame();
    ASSERT_EQ(map.cells().size(), 1u);
    // Squared distance 3.61 (1.9 pixels) does not match: a second cell.
    map.checkBlob(100, 101.9f);
    map.endFrame();
    EXPECT_EQ(map.cells().size(), 2u);
    // Just inside matches the first cell: no new one.
    map.checkBlob(101.8f, 100);
    map.endFrame();
    EXPECT_EQ(map.cells().size(), 2u);

    // A float squared distance of exactly the radius: 1.9f * 1.9f == 3.61f.
    // Only a strict comparison keeps it apart.
    const volatile float step = 1.9f;
    ASSERT_EQ(step * step, StationaryBlobMap::kMatchRadiusSquared);
    StationaryBlobMap edge = cameraMap();
    edge.checkBlob(0, 240);
    edge.endFrame();
    edge.checkBlob(1.9f, 240);
    edge.endFrame();
    EXPECT_EQ(edge.cells().size(), 2u);
}

TEST(StationaryBlobMap, NeighbourStepPicksTheNearestBuckets)
{
    struct Case {
        float offset;
        int step;
    };
    const Case cases[] = {
        {102.0f, 1},                // fraction exactly 0.5: the next bucket
        {101.9f, -1}, {100.0f, -1}, // fraction 0
        {103.99f, 1}, {0.0f, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StationaryBlobMap::neighbourStep(c.offset), c.step) << c.offset;
}

TEST(StationaryBlobMap, NeighbourBucketIsSearched)
{
    // A cell in bucket 24 (x = 99.5) is found from x = 100.4 (bucket 25,
    // fraction 0.1: step -1), and from x = 98.3 in bucket 24 itself.
    StationaryBlobMap map = cameraMap();
    map.checkBlob(99.5f, 50);
    map.endFrame();
    map.checkBlob(100.4f, 50);
    map.endFrame();
    EXPECT_EQ(map.cells().size(), 1u);
    map.checkBlob(98.3f, 50.3f);
    map.endFrame();
    EXPECT_EQ(map.cells().size(), 1u);
    // Diagonal neighbour: bucket (24, 12) from (25, 13) with both steps -1.
    StationaryBlobMap diag = cameraMap();
    diag.checkBlob(99.5f, 51.5f);
    diag.endFrame();
    diag.checkBlob(100.3f, 52.3f);
    diag.endFrame();
    EXPECT_EQ(diag.cells().size(), 1u);
}

TEST(StationaryBlobMap, TwoBlobsAtANewPlaceMakeTwoCellsInOneChain)
{
    StationaryBlobMap map = cameraMap();
    EXPECT_FALSE(map.checkBlob(200, 200));
    EXPECT_FALSE(map.checkBlob(200.5f, 200));
    EXPECT_EQ(map.cells().size(), 2u);
    map.endFrame();
    ASSERT_EQ(map.cells().size(), 2u);
    // Chains list their cells from the highest index down.
    const int head = map.bucketHead(50, 50);
    EXPECT_EQ(head, 1);
    EXPECT_EQ(map.cells()[1].next, 0);
    EXPECT_EQ(map.cells()[0].next, -1);
}

TEST(StationaryBlobMap, MovingBlobIsNotStationary)
{
    // A blob that wanders within the match radius keeps its means apart.
    StationaryBlobMap map = cameraMap();
    bool ever = false;
    for (int frame = 0; frame < 2000; ++frame) {
        const float x = 300.0f + ((frame / 20) % 2 == 0 ? 0.0f : 1.5f);
        ever = map.checkBlob(x, 300) || ever;
        map.endFrame();
    }
    EXPECT_FALSE(ever);
    EXPECT_GE(map.cells().size(), 1u);
}

TEST(StationaryBlobMap, BestCellHasTheMostHits)
{
    StationaryBlobMap map = cameraMap();
    for (int i = 0; i < 10; ++i) {
        map.checkBlob(300, 300);
        map.endFrame();
    }
    map.checkBlob(301.95f, 300); // a young cell beside the old one
    map.endFrame();
    ASSERT_EQ(map.cells().size(), 2u);
    const float oldHits = map.cells()[0].hits, youngHits = map.cells()[1].hits;
    // Between both: the old cell (more hits) takes the sample.
    map.checkBlob(300.95f, 300);
    map.endFrame();
    EXPECT_NEAR(map.cells()[0].hits, (oldHits + 1) * 0.999f, 1e-4f);
    EXPECT_NEAR(map.cells()[1].hits, youngHits * 0.999f, 1e-4f);
}
