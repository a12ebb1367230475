// The per-camera stores of the tracker and the annotation of the blobs
// record from the frame records.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include "KvTrackingMarlix/CameraStores.h"
#include "MarlixTestScene.h"

using namespace mvr::marlix;
using namespace marlixtest;

namespace {

struct StoresFixture {
    // Declared ahead of the stores, which are built on the lock and the map. The tests change the
    // map directly and expect the stores to see it, so both must be constructed first and
    // destroyed last.
    TrackableMap map;
    std::recursive_mutex lock;
    CameraStores stores{lock, map};
    PinholeCameras cams;
    std::array<int, kCameraSlots> kit{};
    // makeRig sets up the cameras and returns the kit camera of each slot, which the tests later
    // use to check the kitCamera of annotated entries.
    StoresFixture() { kit = makeRig(cams, 0.04); }

    AnnotationInputs inputs(int motherboard = 1, int cameraCount = 4) const
    {
        // The defaults are the ordinary case: board type 1, all four cameras and glasses counters
        // at zero. Tests override only the input they are about.
        return AnnotationInputs{cams, kit, cameraCount, motherboard, {0, 0, 0}};
    }
    std::unique_ptr<BlobsRecord> blobs() const
    {
        // Returns a separate copy of the stored record, so a result fetched earlier stays as it
        // was when the test annotates again.
        auto b = std::make_unique<BlobsRecord>();
        stores.GetBlobRecord(*b);
        return b;
    }
};

// Marks entry e of a frame record seen by slot s with recognisable values.
void markSeen(MarkersRecord& m, int e, int s, float base)
{
    // Each value has its own offset from base, so swapped fields show up in the comparisons: base
    // 10 gives raw (11, 12), undistorted (13, 14) and area 15. The kit camera of 99 must not come
    // through, since the annotation is expected to write the slot's own camera.
    MarkerCameraBlock& b = m.entries[e].cameras[s];
    b.seen = 1;
    b.kitCamera = 99;
    b.rawX = base + 1;
    b.rawY = base + 2;
    b.weight = 0.5f;
    b.undistortedX = base + 3;
    b.undistortedY = base + 4;
    b.area = base + 5;
}

} // namespace

TEST(CameraStores, FilterStatsOfTheFourSlotsOnly)
{
    StoresFixture f;
    BlobFilterStats in;
    in.strayArea = 12.0f;
    in.stylusAFound[2] = true;
    in.stylusBPosition[1] = 7.0f;
    for (int slot = 0; slot < kCameraSlots; ++slot) {
        EXPECT_TRUE(f.stores.SetFilterStats(in, slot));
        BlobFilterStats out;
        EXPECT_TRUE(f.stores.GetFilterStats(out, slot));
        // Comparing bytes covers the whole structure, including the fields that the test never
        // sets.
        EXPECT_EQ(std::memcmp(&out, &in, sizeof(in)), 0);
    }
    for (int slot : {-1, 4, 100}) {
        EXPECT_FALSE(f.stores.SetFilterStats(in, slot));
        BlobFilterStats out;
        // A recognisable value, to show that a refused slot leaves the caller's structure alone
        // instead of resetting it.
        out.strayArea = 3.0f;
        EXPECT_FALSE(f.stores.GetFilterStats(out, slot));
        EXPECT_EQ(out.strayArea, 3.0f);
    }
    // Initial values.
    StoresFixture fresh;
    BlobFilterStats initial;
    ASSERT_TRUE(fresh.stores.GetFilterStats(initial, 1));
    EXPECT_EQ(initial.strayArea, -1.0f);
    EXPECT_FALSE(initial.stylusAFound[1]);
}

TEST(CameraStores, CandidatesAndCameraResults)
{
    StoresFixture f;
    EXPECT_FALSE(f.stores.HasCandidates(2));
    GlassesCandidates c;
    c.markers.resize(3);
    c.roles[4] = {2, 0};
    BlobFilterStats stats;
    stats.strayArea = 5.0f;
    // One call stores the candidates and the statistics of a slot together, so a reader can't get
    // the candidates of one frame with the statistics of another.
    f.stores.StoreCameraResults(2, c, stats);
    EXPECT_TRUE(f.stores.HasCandidates(2));
    BlobFilterStats back;
    f.stores.GetFilterStats(back, 2);
    EXPECT_EQ(back.strayArea, 5.0f);

    std::map<int, GlassesCandidates> copy;
    // An entry for a slot that the stores don't hold. It must be gone after GetCandidates, which
    // leaves only slot 2.
    copy[7].markers.resize(1);
    f.stores.GetCandidates(copy);
    ASSERT_EQ(copy.size(), 1u); // replaced, not merged
    EXPECT_EQ(copy.at(2).markers.size(), 3u);
    EXPECT_EQ(copy.at(2).roles[4], (std::vector<int>{2, 0}));

    // Clearing empties all six lists.
    c.clear();
    EXPECT_TRUE(c.markers.empty());
    EXPECT_TRUE(c.roles[4].empty());
}

TEST(CameraStores, TrackedFlagsOfSolutionZero)
{
    StoresFixture f;
    EXPECT_FALSE(f.stores.IsGlassesTracked());
    EXPECT_FALSE(f.stores.IsStylusTracked());
    EXPECT_FALSE(f.stores.IsSecondaryTracked());
    f.stores.SetGlassesTracked(true); // no glasses trackable: nothing to set
    EXPECT_FALSE(f.stores.IsGlassesTracked());
    // The map is indexed by trackable and then by solution, so this creates solution 1 of the
    // stylus and no solution 0. The tracked flags look at solution 0 only.
    f.map[0][1].tracked = true; // a stylus without solution 0
    EXPECT_FALSE(f.stores.IsStylusTracked());
    addSolution(f.map, kTrackableGlasses, 0);
    addSolution(f.map, kTrackableSecondary, 0);
    f.stores.SetGlassesTracked(true);
    EXPECT_TRUE(f.stores.IsGlassesTracked());
    // Set directly in the map, without the stores: they keep no flag of their own and read this
    // one.
    f.map[2][0].tracked = true;
    EXPECT_TRUE(f.stores.IsSecondaryTracked());
}

TEST(CameraStores, SearchWindowsAndStationaryLists)
{
    StoresFixture f;
    SearchWindow w{1, 2, 3, 4, 5};
    EXPECT_FALSE(f.stores.GetSearchWindow(0, w));
    EXPECT_EQ(w.centreX, 1.0f); // left as it was
    f.stores.SetSearchWindow(0, SearchWindow{10, 20, 30, 40, 50});
    EXPECT_TRUE(f.stores.GetSearchWindow(0, w));
    EXPECT_EQ(w.angle, 50.0f);

    auto buffer = std::make_unique<CameraSection>();
    // Every byte of the section is made non-zero, so anything copied from outside the stationary
    // list would show up in the otherwise zero record.
    std::memset(buffer.get(), 0x11, sizeof(CameraSection));
    buffer->stationary[0].rawX = 33.0f;
    EXPECT_TRUE(f.stores.StoreStationaryList(1, *buffer));
    EXPECT_FALSE(f.stores.StoreStationaryList(4, *buffer));
    auto blobs = f.blobs();
    EXPECT_EQ(blobs->sections[1].stationary[0].rawX, 33.0f);
    const auto* section = reinterpret_cast<const uint8_t*>(&blobs->sections[1]);
    // Ends up one past the last non-zero byte of the section. Together with the check of the byte
    // just before the list, this shows that only the range of the list was written.
    size_t touched = 0;
    for (size_t i = 0; i < sizeof(CameraSection); ++i)
        if (section[i] != 0)
            touched = std::max(touched, i + 1);
    EXPECT_LE(touched, kStationaryListOffset + kStationaryListBytes);
    EXPECT_NE(section[kStationaryListOffset + 5], 0);
    EXPECT_EQ(section[kStationaryListOffset - 1], 0);
    EXPECT_EQ(blobs->sections[0].stationary[0].rawX, 0.0f);
}

TEST(CameraStores, AnnotationOfTrackedGlassesSeenBySlotZero)
{
    StoresFixture f;
    addSolution(f.map, kTrackableGlasses, 0);
    MarkersRecord& g = f.map[1][0].markers;
    for (int e = 0; e < 5; ++e)
        markSeen(g, e, 0, 10.0f * float(e));
    // These counters belong to single slots. The run of 8 for slot 0 must not be confused with the
    // overall counters of 12 and 34 that are handed in below.
    g.seen[0] = 1;
    g.seenRun[0] = 8;
    g.unseenRun[0] = 0;
    g.unseenRun[2] = 4;
    f.stores.SetGlassesTracked(true);
    f.stores.SetSearchWindow(0, SearchWindow{150, 100, 80, 40, 30});

    // Old contents that the annotation must clear.
    auto old = std::make_unique<BlobsRecord>();
    std::memset(old.get(), 0, sizeof(BlobsRecord));
    old->sections[0].stationary[3].rawX = 9.0f;
    old->sections[1].entries[7].valid = 1;
    old->sections[3].seenRun = 5;
    // Unlike the values above, this field must survive the annotation, which is checked near the
    // end.
    old->zero0 = 77;
    f.stores.SetBlobRecord(*old);

    AnnotationInputs in = f.inputs();
    // The second value becomes glassesSeenRun and the third glassesUnseenRun in the record.
    in.glassesCounters = {0, 12, 34};
    f.stores.AnnotateBlobRecord(in);
    auto b = f.blobs();
    const CameraSection& s0 = b->sections[0];
    EXPECT_EQ(s0.entryCount, 5);
    for (int e = 0; e < 5; ++e) {
        // While the glasses are tracked, their entries are written twice, once to the common list
        // and once to trackedGlasses, and both copies must agree.
        for (const TrackableBlobEntry* t : {&s0.entries[e], &s0.trackedGlasses[e]}) {
            EXPECT_EQ(t->valid, 1);
            EXPECT_EQ(t->tag, 1);
            EXPECT_EQ(t->kitCamera, f.kit[0]);
            EXPECT_EQ(t->rawX, 10.0f * float(e) + 1);
            EXPECT_EQ(t->weight, 0.5f);
            EXPECT_EQ(t->undistortedY, 10.0f * float(e) + 4);
            EXPECT_EQ(t->area, 10.0f * float(e) + 5);
        }
    }
    EXPECT_EQ(s0.entries[5].valid, 0);
    EXPECT_EQ(s0.seenRun, 8);
    EXPECT_EQ(s0.glassesSeen, 1);
    EXPECT_EQ(s0.stationary[3].rawX, 0.0f);
    // The window: rectangle without the angle, corners of the rotated rectangle.
    EXPECT_FLOAT_EQ(s0.windowRect[0], 110);
    EXPECT_FLOAT_EQ(s0.windowRect[1], 80);
    EXPECT_FLOAT_EQ(s0.windowRect[2], 80);
    EXPECT_FLOAT_EQ(s0.windowRect[3], 40);
    cv::Point2f corners[4];
    cv::RotatedRect(cv::Point2f(150, 100), cv::Size2f(80, 40), 30).points(corners);
    for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(s0.cornerX[c], corners[c].x);
        EXPECT_FLOAT_EQ(s0.cornerY[c], corners[c].y);
        float x = corners[c].x, y = corners[c].y;
        f.cams.distort(f.kit[0], x, y);
        EXPECT_FLOAT_EQ(s0.distortedCornerX[c], x);
        EXPECT_FLOAT_EQ(s0.distortedCornerY[c], y);
        // The rig's distortion must move the corner, otherwise a plain copy of the undistorted
        // corners would pass as well.
        EXPECT_NE(s0.distortedCornerX[c], s0.cornerX[c]);
    }
    // Slot 2 has no window: rectangle and corners all zero; its counters come
    // from the glasses record.
    const CameraSection& s2 = b->sections[2];
    EXPECT_EQ(s2.entryCount, 0);
    EXPECT_EQ(s2.unseenRun, 4);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(s2.windowRect[c], 0.0f);
        EXPECT_EQ(s2.cornerX[c], 0.0f);
        EXPECT_EQ(s2.distortedCornerY[c], 0.0f);
    }
    EXPECT_EQ(b->sections[1].entries[7].valid, 0);
    EXPECT_EQ(b->glassesTracked, 1);
    EXPECT_EQ(b->stylusTracked, 0);
    EXPECT_EQ(b->glassesUnseenRun, 34);
    EXPECT_EQ(b->glassesSeenRun, 12);
    EXPECT_EQ(b->zero0, 77);
    // The last section that received glasses entries is slot 1 (walk 2, 3, 0, 1).
    EXPECT_EQ(b->glassesEntryCount, 0);

    // Glasses seen but not tracked: the second entry array stays empty.
    f.stores.SetGlassesTracked(false);
    f.stores.AnnotateBlobRecord(in);
    auto untracked = f.blobs();
    EXPECT_EQ(untracked->sections[0].entryCount, 5);
    EXPECT_EQ(untracked->sections[0].trackedGlasses[0].valid, 0);
    EXPECT_EQ(untracked->glassesTracked, 0);
}

TEST(CameraStores, InnerOnlyBoardsGiveTheOuterSectionsNoGlasses)
{
    // Only board type 1 gives glasses data to the outer slots 2 and 3. The negative and the larger
    // value show that every other type tried here is handled like 0.
    for (int motherboard : {0, -1, 2}) {
        StoresFixture f;
        addSolution(f.map, kTrackableGlasses, 0);
        addSolution(f.map, kTrackableStylus, 0);
        addSolution(f.map, kTrackableSecondary, 0);
        MarkersRecord& g = f.map[1][0].markers;
        MarkersRecord& st = f.map[0][0].markers;
        MarkersRecord& sec = f.map[2][0].markers;
        for (int s = 0; s < kCameraSlots; ++s) {
            markSeen(g, 0, s, 1);
            markSeen(st, 0, s, 2);
            // Entry 1 instead of 0, so the section's list must be filled without gaps: the place
            // in the list doesn't follow the entry's index in the frame record.
            markSeen(sec, 1, s, 3);
            g.seen[s] = 1;
            g.unseenRun[s] = 6;
        }
        f.stores.SetGlassesTracked(true);
        for (int s = 0; s < kCameraSlots; ++s)
            f.stores.SetSearchWindow(s, SearchWindow{320, 240, 100, 100, 0});
        auto old = std::make_unique<BlobsRecord>();
        std::memset(old.get(), 0, sizeof(BlobsRecord));
        old->sections[2].seenRun = 5;
        f.stores.SetBlobRecord(*old);
        f.stores.AnnotateBlobRecord(f.inputs(motherboard));
        auto b = f.blobs();
        for (int s : {2, 3}) {
            const CameraSection& c = b->sections[s];
            SCOPED_TRACE(testing::Message() << "board " << motherboard << " slot " << s);
            // All three trackables are marked as seen in every slot, yet the outer ones list only
            // two: the stylus with tag 0 and the secondary with tag 2. The raw X of 3 is the
            // stylus base 2 plus 1.
            ASSERT_EQ(c.entryCount, 2);
            EXPECT_EQ(c.entries[0].tag, 0);
            EXPECT_EQ(c.entries[0].rawX, 3.0f);
            EXPECT_EQ(c.entries[1].tag, 2);
            EXPECT_EQ(c.entries[1].kitCamera, f.kit[static_cast<size_t>(s)]);
            EXPECT_EQ(c.trackedGlasses[0].valid, 0);
            EXPECT_EQ(c.unseenRun, 0);
            EXPECT_EQ(c.glassesSeen, 0);
            EXPECT_EQ(c.windowRect[2], 0.0f);
        }
        // The seen run of a section without glasses data is kept.
        EXPECT_EQ(b->sections[2].seenRun, 5);
        const CameraSection& inner = b->sections[1];
        // The inner sections get all three, in the order glasses, stylus, secondary, which gives
        // the tags 1, 0 and 2.
        ASSERT_EQ(inner.entryCount, 3);
        EXPECT_EQ(inner.entries[0].tag, 1);
        EXPECT_EQ(inner.trackedGlasses[0].tag, 1);
        EXPECT_EQ(inner.trackedGlasses[1].valid, 0); // only the glasses entries are repeated
        EXPECT_EQ(inner.entries[1].tag, 0);
        EXPECT_EQ(inner.entries[2].tag, 2);
        EXPECT_EQ(inner.unseenRun, 6);
        EXPECT_EQ(b->glassesEntryCount, 1);
    }
}

TEST(CameraStores, StylusPositionsAndItsUnseenExtras)
{
    StoresFixture f;
    addSolution(f.map, kTrackableStylus, 0);
    MarkersRecord& st = f.map[0][0].markers;
    // Only the visible entries have their positions copied. With 2 of 3 visible, the third
    // position, 0.3, must not appear and its place stays 0.
    st.visibleCount = 2;
    st.markerCount = 3;
    for (int e = 0; e < 3; ++e) {
        st.entries[e].valid = 1;
        st.entries[e].position[0] = 0.1f * float(e + 1);
        st.entries[e].position[2] = 0.5f;
    }
    markSeen(st, 0, 3, 1);
    markSeen(st, 1, 3, 2);
    // Entry 2 is an extra entry: written but not marked seen.
    st.entries[2].cameras[3].rawX = 50;
    f.map[0][0].tracked = true;
    f.stores.AnnotateBlobRecord(f.inputs());
    auto b = f.blobs();
    EXPECT_EQ(b->stylusVisibleCount, 2);
    EXPECT_FLOAT_EQ(b->stylusPositions[0][0], 0.1f);
    EXPECT_FLOAT_EQ(b->stylusPositions[1][0], 0.2f);
    EXPECT_FLOAT_EQ(b->stylusPositions[1][2], 0.5f);
    EXPECT_EQ(b->stylusPositions[2][0], 0.0f);
    EXPECT_EQ(b->stylusTracked, 1);
    EXPECT_EQ(b->sections[3].entryCount, 2);
    EXPECT_EQ(b->sections[3].entries[2].valid, 0);
    // A camera count of 2 visits slots 2 and 3 only.
    StoresFixture two;
    addSolution(two.map, kTrackableStylus, 0);
    // Both slots have seen the marker, so the missing entry in slot 0 comes from the camera count
    // alone. The walk goes 2, 3, 0, 1 and stops after two.
    markSeen(two.map[0][0].markers, 0, 0, 1);
    markSeen(two.map[0][0].markers, 0, 3, 1);
    two.stores.AnnotateBlobRecord(two.inputs(1, 2));
    auto bt = two.blobs();
    EXPECT_EQ(bt->sections[0].entryCount, 0);
    EXPECT_EQ(bt->sections[3].entryCount, 1);
}

TEST(CameraStores, AtMostTwentyFiveEntriesPerSection)
{
    StoresFixture f;
    addSolution(f.map, kTrackableGlasses, 0);
    addSolution(f.map, kTrackableStylus, 0);
    // Fills every entry of both trackables, which is more than a section can take. The glasses are
    // written first and use all 25 places, so the last one still has tag 1 and no stylus entry
    // gets in.
    for (int e = 0; e < kMaxMarkerEntries; ++e) {
        markSeen(f.map[1][0].markers, e, 1, float(e));
        markSeen(f.map[0][0].markers, e, 1, 100.0f + float(e));
    }
    f.map[1][0].markers.seen[1] = 1;
    f.stores.SetGlassesTracked(true);
    f.stores.AnnotateBlobRecord(f.inputs());
    auto b = f.blobs();
    const CameraSection& s = b->sections[1];
    EXPECT_EQ(s.entryCount, 25);
    EXPECT_EQ(s.entries[24].tag, 1);
    EXPECT_EQ(s.trackedGlasses[24].valid, 1);
    // Nothing spilled into the stationary list that follows.
    EXPECT_EQ(s.stationary[0].valid, 0);
    EXPECT_EQ(b->glassesEntryCount, 25);
}

TEST(CameraStores, ConfirmedSolutionTestMarkersNeedTwoCameras)
{
    KitFrame frame;
    const std::array<int, kCameraSlots> kit = {2, 3, 1, 0};
    // Builds one marker's row of a frame, with a centroid for each listed kit camera and nothing
    // for the others.
    const auto seenBy = [](std::initializer_list<int> cams) {
        std::vector<std::optional<cv::Point2f>> v(4);
        for (int k : cams)
            v[static_cast<size_t>(k)] = cv::Point2f(1, 1);
        return v;
    };
    // The rows are seen by 2, 1, 0 and 4 cameras, so only the first and the fourth marker pass.
    // The fifth marker has no row at all and counts as unseen.
    frame.centroids = {seenBy({0, 1}), seenBy({2}), seenBy({}), seenBy({0, 1, 2, 3})};
    const std::vector<cv::Point3f> markers = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}};
    const auto confirmed = confirmedSolutionTestMarkers(markers, frame, kit);
    EXPECT_EQ(confirmed, (std::vector<cv::Point3f>{{1, 0, 0}, {4, 0, 0}}));
    // A slot without a kit camera sees nothing.
    EXPECT_EQ(confirmedSolutionTestMarkers(markers, frame, {2, -1, -1, -1}).size(), 0u);
}

TEST(CameraStores, StoresHoldTheParameterLock)
{
    // A camera-module thread storing results while the worker reads: every
    // read sees one whole set (marker count and role list agree).
    StoresFixture f;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            GlassesCandidates c;
            // The marker list and the role list always get the same length, from 0 to 6, and it
            // changes with each round. A read that mixed two stores would therefore show two
            // different sizes.
            c.markers.resize(static_cast<size_t>(i % 7));
            c.roles[0].assign(static_cast<size_t>(i % 7), 1);
            f.stores.StoreCameraResults(0, c, BlobFilterStats{});
        }
    });
    for (int i = 0; i < 2000; ++i) {
        std::map<int, GlassesCandidates> copy;
        f.stores.GetCandidates(copy);
        // The reader may come before the writer's first store. count() is used because indexing
        // the map would insert an empty entry.
        if (copy.count(0)) {
            ASSERT_EQ(copy[0].markers.size(), copy[0].roles[0].size());
        }
    }
    // The writer uses the fixture by reference, so it must be stopped and joined before the
    // fixture goes out of scope.
    stop = true;
    writer.join();
}
