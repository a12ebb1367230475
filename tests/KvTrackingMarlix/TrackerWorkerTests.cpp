// The engine's frame worker over the stepped station, called directly: the
// cycle results, the recovery tests and their log lines, the keep-awake
// requests, the image-request mode settle, the silent-listener time-out and
// the mirrored record copies.
#include <filesystem>

#include "LogCapture.h"
#include "TrackerStation.h"

using namespace marlixstation;
using namespace mvr::marlix;

namespace {

// The station without its clutter, whose extra blob would keep the
// pattern finder from the glasses.
sc::Scene stationWithoutClutter()
{
    sc::Scene s = sc::Scene::markerGroupStation();
    // The clutter is taken to be the last target of the scene, so a target appended after it would
    // be hidden here in its place.
    s.targets.back().visible = false;
    return s;
}

// Calls ThreadWorker on the test's own thread, so each test decides when a frame exists and can
// read the result of every cycle. In these tests 1 is a normal end, 0 a cycle that recovered or
// gave up waiting for valid frames, -1 a wrong camera count, and -3 a stalled camera or a failed
// update.
class Worker : public Station {
protected:
    void start(const sc::Scene& s = stationWithoutClutter(), bool preventSleep = false)
    {
        // The kit has to run before the tracker is made on top of it.
        startKit(s);
        startTracker(preventSleep);
    }
    // One frame group, one cycle.
    int cycle()
    {
        // The step comes first so that the worker finds a fresh frame group. Tests that want a
        // cycle without one call ThreadWorker themselves.
        step();
        return tracker->ThreadWorker();
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test at once, so the camera count may still be forced at this
        // point. Zero lifts it before the station is taken down.
        kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::CameraCount, 0);
        Station::TearDown();
    }
};

TEST_F(Worker, EveryFrameIsSolvedAndAnEmptyKitEndsTheCycle)
{
    start();
    EXPECT_EQ(cycle(), 1);
    // The time of the last solved pose serves as the mark: if it stands still over the next cycle,
    // nothing was solved in it.
    const double t = tracker->GetPoseRecord(kTrackableGlasses).time;
    EXPECT_GT(t, 0.0);
    // No frame queued: one end-of-cycle pass, nothing solved.
    clock.advance(10);
    // An empty kit is no error, so the result is 1 just as for a solved frame.
    EXPECT_EQ(tracker->ThreadWorker(), 1);
    EXPECT_EQ(tracker->GetPoseRecord(kTrackableGlasses).time, t);
    const mvr::MarlixStatisticsRecord stats = tracker->GetStatistics();
    EXPECT_EQ(stats.cameraCount, 4);
}

// A wrong camera count first halts tracking and is accepted as the new state only after it has
// held for 100 cycles in a row.
TEST_F(Worker, StableWrongCameraCountRecoversAfterAFullHistory)
{
    start();
    // With 100 good cycles behind it, the tracker must see the wrong count for another full
    // hundred: 99 cycles return -1 and the 100th recovers.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(cycle(), 1) << i;
    kvtest::LogCapture log;
    // The second argument is the count the kit now reports, which is why the log line below speaks
    // of 3 against the expected 4.
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::CameraCount, 3);
    const int setups = tracker->setups;
    for (int i = 1; i <= 99; ++i)
        ASSERT_EQ(cycle(), -1) << i;
    // The halt is logged when it begins and not repeated, so 99 failed cycles leave one line.
    EXPECT_EQ(log.countContaining("does not match expected(4). Tracking is halted."), 1);
    EXPECT_TRUE(tracker->IsHalted());
    // The count is still forced to 3 here, so the recovery goes ahead with the cameras it finds.
    // It runs the setup once more, reports to the hammer and lifts the halt, all within this
    // cycle.
    EXPECT_EQ(cycle(), 0);
    EXPECT_TRUE(log.contains("Recovery: Realtime Num Marlixes(3) has been stable but wrong for 100 frames."));
    EXPECT_TRUE(log.contains("Recovery: Completed. Tracking should resume."));
    EXPECT_EQ(tracker->setups, setups + 1);
    EXPECT_EQ(hammer.recovered, 1);
    EXPECT_FALSE(tracker->IsHalted());
}

// The limit itself still passes: 10.0 gives a normal cycle, 9.99 a stall with result -3 and a
// request to the hammer. A stall does not halt tracking.
TEST_F(Worker, CameraDataRateBelowTenIsAStall)
{
    start();
    const int serial = kit::TT_GetCamera(0)->Serial();
    struct Case {
        double rate;
        int result;
        // A running total over the cases, not a count for one case. It depends on their order,
        // since all of them share one tracker and one hammer.
        int hammers;
    };
    const Case cases[] = {{10.0, 1, 0}, {9.99, -3, 1}, {9.99, -3, 2}};
    kvtest::LogCapture log;
    for (const Case& c : cases) {
        CameraSimulator::CameraScript script;
        script.dataRate = c.rate;
        sim.scriptCamera(serial, script);
        EXPECT_EQ(cycle(), c.result) << c.rate;
        EXPECT_EQ(hammer.little, c.hammers) << c.rate;
    }
    // Logged when the number of stalled cameras changes, not every frame.
    EXPECT_EQ(log.countContaining("Outer Right are not transferring data.  Resurrecting all(1)"), 1);
    // The full line and this shorter part of it both occur once, so no further stall line was
    // logged for other cameras or for the second slow cycle.
    EXPECT_EQ(log.countContaining("are not transferring data"), 1);
    EXPECT_FALSE(tracker->IsHalted());
}

// Lost calibration with the right number of cameras needs no hundred-cycle wait: the halt, the new
// setup and the recovery fall into one cycle.
TEST_F(Worker, UncalibratedCameraHaltsAndRecovers)
{
    start();
    ASSERT_EQ(cycle(), 1);
    kvtest::LogCapture log;
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::OrientationMatrix, 1);
    const int setups = tracker->setups;
    // The result is 0 because this cycle was spent on the recovery. The next one, with the matrix
    // readable again, returns 1.
    EXPECT_EQ(cycle(), 0);
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::OrientationMatrix, 0);
    EXPECT_TRUE(log.contains("Marlix Connection Cycle event detected by change in location."));
    EXPECT_TRUE(
        log.contains("Outer Left, Outer Right, Inner Left, Inner Right have uncalibrated locations."));
    EXPECT_TRUE(log.contains(
        "Recovery: Realtime Num Marlixes(4) matches expected(4). Attempting to resume tracking"));
    EXPECT_EQ(tracker->setups, setups + 1);
    EXPECT_EQ(cycle(), 1);
}

// One camera with invalid frames must not hold the worker in its cycle, whether the kit's own
// update works or keeps failing. A loop without a bound would show as a test that does not return.
TEST_F(Worker, TooFewValidFramesEndTheCycleAfterBoundedUpdates)
{
    start();
    ASSERT_EQ(cycle(), 1);
    CameraSimulator::Fault invalid;
    invalid.kind = CameraSimulator::Fault::Invalid;
    // Only the third camera is affected, so the other three still deliver valid frames.
    invalid.serial = kit::TT_GetCamera(2)->Serial();
    sim.addFault(invalid);
    EXPECT_EQ(cycle(), 0) << "the kit updates at once";

    kvtest::LogCapture log;
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::UpdateAll,
                                            kit::KIT_UPDATE_FAILED);
    EXPECT_EQ(cycle(), 0) << "a kit that keeps failing is given up";
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::UpdateAll, 0);
    // However often the update was tried within the cycle, the error is logged once.
    EXPECT_EQ(log.countContaining("Marlix Error: Failed to update frame"), 1);
}

// The counters are indexed by trackable, solution and kind. Kind 1 falls back to 0 when tracking
// is lost, and kind 2 counts the losses.
TEST_F(Worker, UpdateErrorEndsTheCycleAndCountsALoss)
{
    start();
    ASSERT_EQ(cycle(), 1);
    kvtest::LogCapture log;
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::Update,
                                            kit::KIT_UPDATE_FAILED);
    // The fault is already set but no cycle has met it yet, so the counter still shows the success
    // of the first cycle. Without this check the later 0 would prove nothing.
    ASSERT_GT(tracker->GetStatistics().counters[kTrackableGlasses][0][1], 0) << "the glasses were tracked";
    EXPECT_EQ(cycle(), -3);
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::Update, 0);
    EXPECT_TRUE(log.contains(std::string("Marlix Error: Failed to update frame: ") +
                             kit::TT_GetResultString(kit::KIT_UPDATE_FAILED)));
    const mvr::MarlixStatisticsRecord stats = tracker->GetStatistics();
    EXPECT_EQ(stats.counters[kTrackableGlasses][0][1], 0);
    EXPECT_EQ(stats.counters[kTrackableGlasses][0][2], 1);
    // A second failure while nothing is tracked counts one more loss.
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::Update,
                                            kit::KIT_UPDATE_FAILED);
    // No frame group is stepped here. The failing update alone gives -3 and raises the loss count
    // from 1 to 2, although kind 1 was already 0.
    EXPECT_EQ(tracker->ThreadWorker(), -3);
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::Update, 0);
    EXPECT_EQ(tracker->GetStatistics().counters[kTrackableGlasses][0][2], 2);
}

// Keep-awake requests with preventSleep on: the stylus seen from the first
// frame asks at its 500th active frame; a target tracked only by another
// solution asks at once.
TEST_F(Worker, KeepAwakeAtTheFiveHundredthActiveFrame)
{
    sc::Scene s = sc::Scene::markerGroupStation();
    // With the glasses hidden the stylus is left to make the request, and the clutter may stay in
    // the scene because it only disturbs the glasses' pattern.
    s.targets[sc::Scene::kGlassesTarget].visible = false;
    start(s, true);
    // The stylus held still would be blanked.
    tracker->SetStationaryBlankingEnabled(false);
    for (int slot = 0; slot < 4; ++slot)
        tracker->stores().SetSearchWindow(slot, SearchWindow{});
    // The request is due at frame 500, so 499 cycles must pass without one.
    for (int i = 1; i <= 499; ++i)
        ASSERT_EQ(cycle(), 1) << i;
    // Makes sure the stylus was really tracked. Otherwise the empty list of calls could just mean
    // that nothing was seen.
    ASSERT_TRUE(tracker->GetStatistics().counters[kTrackableStylus][0][1] > 0);
    EXPECT_TRUE(hammer.calls().empty());
    ASSERT_EQ(cycle(), 1);
    // Comparing the whole list also shows that the request came once and that no call with false
    // went with it.
    EXPECT_EQ(hammer.calls(), std::vector<bool>{true});
}

TEST_F(Worker, KeepAwakeAtOnceWhenOnlyAnotherSolutionIsTracked)
{
    sc::Scene s = sc::Scene::markerGroupStation(0.1468, true);
    s.targets[sc::Scene::kGlassesTarget].visible = false;
    s.targets[sc::Scene::kStylusTarget].visible = false;
    startKit(s, false);
    // The secondary target as solution 1 of trackable 2 (kit trackable 0).
    std::vector<float> xyz;
    // The kit takes the marker positions as one flat array, x, y and z for each marker in turn, so
    // four markers make twelve floats.
    for (const cv::Vec3d& m : scene.targets[sc::Scene::kSecondaryTarget].markers)
        for (int i = 0; i < 3; ++i)
            xyz.push_back(static_cast<float>(m[i]));
    ASSERT_EQ(kit::TT_CreateTrackable("device", 3, 4, xyz.data()), 0);
    kit::cTrackableSettings settings;
    ASSERT_EQ(kit::TT_TrackableSettings(0, settings), 0);
    // All four markers must be seen before the kit reports this trackable.
    settings.MinimumMarkerCount = 4;
    settings.MaxMarkerDeflection = 0.002f;
    ASSERT_EQ(kit::TT_SetTrackableSettings(0, settings), 0);
    // The tracker is built by hand instead of through startTracker, because the extra solution has
    // to be added after construction and before ThreadSetup.
    tracker = std::make_unique<StationTracker>(&sink, &hammer, nullptr, mvr::CameraImageServers{}, true,
                                               0.1468f, 1, clock);
    tracker->addSolution(kTrackableSecondary, 1);
    tracker->trackables()[kTrackableSecondary][1].expectedMarkers = 4;
    tracker->setSecondaryKitIndex(2, 0); // the first secondary solution
    ASSERT_NE(tracker->ThreadSetup(), nullptr);
    for (int slot = 0; slot < 4; ++slot)
        tracker->stores().SetSearchWindow(slot, SearchWindow{});
    ASSERT_EQ(cycle(), 1);
    // Solution 1 counts its first tracked frame here, far below the 500 the stylus needed, and the
    // request is made all the same.
    ASSERT_EQ(tracker->GetStatistics().counters[kTrackableSecondary][1][1], 1);
    EXPECT_EQ(hammer.calls(), std::vector<bool>{true});
    ASSERT_EQ(cycle(), 1);
    // The second cycle adds no request: the list still holds the single true.
    EXPECT_EQ(hammer.calls(), std::vector<bool>{true});
}

TEST_F(Worker, ImageRequestInAnotherModeWaitsFiveCycles)
{
    start();
    ASSERT_EQ(cycle(), 1);
    const int current = kit::TT_GetCamera(0)->VideoType();
    // The record starts zeroed, and snprintf cuts a path that is too long while keeping the
    // closing null.
    const auto request = [&](const std::string& root, int mode) {
        mvr::DebugImagesRecord r{};
        std::snprintf(r.folder, sizeof r.folder, "%s", dir.path().c_str());
        std::snprintf(r.rootName, sizeof r.rootName, "%s", root.c_str());
        r.imageType = mode;
        return r;
    };
    // The file of one camera stands for the whole set. Its name is the root followed by the
    // camera's name, with an underscore for the space.
    const auto written = [&](const std::string& root) {
        return std::filesystem::exists(dir.path() + "/" + root + "Outer_Left.bmp");
    };
    ASSERT_TRUE(tracker->SaveDebugImages(request("same", current)));
    EXPECT_EQ(cycle(), 1);
    EXPECT_TRUE(written("same")) << "the current mode: at once";
    EXPECT_EQ(tracker->queuedImageRequests(), 0u);

    // Picks whichever of the two modes is not in use, so the test does not depend on the mode the
    // station starts in.
    const int other =
        current == CameraLibrary::GrayscaleMode ? CameraLibrary::PrecisionMode : CameraLibrary::GrayscaleMode;
    ASSERT_TRUE(tracker->SaveDebugImages(request("other", other)));
    EXPECT_EQ(cycle(), 1);
    EXPECT_EQ(kit::TT_GetCamera(3)->VideoType(), other) << "every camera switched";
    // The cycle above only switched the cameras. Five more pass with the request still queued, and
    // the seventh cycle since the request writes the file and switches back.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cycle(), 1);
        EXPECT_FALSE(written("other")) << i;
        EXPECT_EQ(tracker->queuedImageRequests(), 1u);
    }
    EXPECT_EQ(cycle(), 1);
    EXPECT_TRUE(written("other"));
    EXPECT_EQ(kit::TT_GetCamera(0)->VideoType(), CameraLibrary::PrecisionMode) << "back to the tracking mode";
}

TEST_F(Worker, SilentListenerIsHammeredAfterTwoHundredFiftyTimeOuts)
{
    start();
    kvtest::LogCapture log;
    const int setups = tracker->setups;
    // Each call stands for one listener time-out. The 250th is still tolerated and the 251st
    // hammers and runs the setup again.
    for (int i = 1; i <= 250; ++i)
        tracker->JumpStartListener();
    EXPECT_EQ(hammer.little, 0);
    EXPECT_EQ(tracker->GetStatistics().frameSignalled, 0);
    tracker->JumpStartListener();
    EXPECT_EQ(hammer.little, 1);
    EXPECT_EQ(tracker->setups, setups + 1);
    EXPECT_TRUE(log.contains("Recovery: Marlixes exist but have had no callbacks in 250 frames."));
    // A worker cycle starts the count again.
    EXPECT_EQ(cycle(), 1);
    for (int i = 1; i <= 250; ++i)
        tracker->JumpStartListener();
    EXPECT_EQ(hammer.little, 1);
}

// The mirrored getters flip y in the copy they return, for the markers within the count only, and
// leave the stored record as it was.
TEST_F(Worker, MirroredCopiesNegateYAndLeaveTheEngineRecords)
{
    start();
    MarkersRecord& own = tracker->trackables()[kTrackableGlasses][0].markers;
    // Three entries are filled but only two are counted, so the third shows where the mirroring
    // stops. Their y values are 0.25, 1.25 and 2.25, all exact in a float, which allows comparison
    // without a tolerance.
    own.markerCount = 2;
    for (int i = 0; i < 3; ++i) {
        own.entries[i].position[1] = 0.25f + static_cast<float>(i);
        for (int r = 0; r < 4; ++r) {
            own.entries[i].rays[r][1] = 1.5f;
            // Indices 1 and 4 of a ray change sign in the copy, while index 0 must come through as
            // it is.
            own.entries[i].rays[r][4] = -2.5f;
            own.entries[i].rays[r][0] = 3.0f;
        }
    }
    tracker->frameMarkers() = own;
    for (const MarkersRecord& copy :
         {tracker->GetMirroredMarkersRecord(kTrackableGlasses), tracker->GetMirroredFrameMarkers()}) {
        EXPECT_EQ(copy.entries[0].position[1], -0.25f);
        EXPECT_EQ(copy.entries[1].position[1], -1.25f);
        EXPECT_EQ(copy.entries[2].position[1], 2.25f) << "beyond the marker count";
        EXPECT_EQ(copy.entries[1].rays[3][1], -1.5f);
        EXPECT_EQ(copy.entries[1].rays[3][4], 2.5f);
        EXPECT_EQ(copy.entries[1].rays[3][0], 3.0f);
    }
    EXPECT_EQ(own.entries[0].position[1], 0.25f);
    EXPECT_EQ(tracker->frameMarkers().entries[1].rays[0][1], 1.5f);

    struct Case {
        int target;
        const char* text;
    };
    const Case missing[] = {{7, "Trackable index does not exist"},
                            {kTrackableSecondary, "Trackable index does not exist"}};
    for (const Case& c : missing) {
        try {
            tracker->GetPoseRecord(c.target);
            // Reached only when nothing was thrown, so a quiet return counts as a failure too.
            ADD_FAILURE() << c.target;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    EXPECT_THROW(tracker->GetMirroredMarkersRecord(7), std::invalid_argument);
    // Not an idle line: indexing creates the missing entry. The trackable now exists but has no
    // pose to give, so the error changes from invalid_argument to runtime_error, and neither type
    // derives from the other.
    tracker->trackables()[kTrackableSecondary][0];
    EXPECT_THROW(tracker->GetPoseRecord(kTrackableSecondary), std::runtime_error);
}

} // namespace
