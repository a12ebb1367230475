// The engine's small services (frame signal, blanking switch, gutters, blob
// recording) and the stylus solution test, alone and through the kit.
#include <sstream>

#include "KvTrackingMarlix/CameraMarker.h"
#include "KvTrackingMarlix/TrackableSolution.h"
#include "LogCapture.h"
#include "TrackerStation.h"

using namespace marlixstation;
using namespace mvr::marlix;

namespace {

// Adds nothing to Station but a suite name of its own. The station starts neither kit nor engine
// by itself, so a test calls startKit first and then startTracker, or builds the engine by hand
// when it needs the state before the start-up.
class Services : public Station {};

TEST_F(Services, FrameSignalNeedsAReadyEngineWithItsEvent)
{
    startKit(sc::Scene::markerGroupStation());
    // Built by hand because startTracker would run ThreadSetup at once, leaving no moment before
    // the start-up to look at.
    tracker = std::make_unique<StationTracker>(&sink, &hammer, nullptr, mvr::CameraImageServers{}, false,
                                               0.0f, 1, clock);
    // The length handed in was 0, so zero selects the default of 0.1468 m.
    EXPECT_EQ(tracker->GetStylusLengthMeters(), 0.1468f);
    EXPECT_FALSE(tracker->SignalNewFrame()) << "before the start-up";
    EXPECT_EQ(tracker->framesSignalled(), 0);
    // The flag is up although no signal has been counted, so it is no proof that a signal got
    // through.
    EXPECT_TRUE(tracker->newFrameFlag());

    kivora::Event* event = tracker->ThreadSetup();
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(tracker->SignalNewFrame());
    EXPECT_EQ(tracker->framesSignalled(), 1);
    // A wait of 0 does not block: it succeeds only because SignalNewFrame has already set the
    // event.
    EXPECT_TRUE(event->wait(0));
    // One step delivers a frame from each of four cameras, yet the count rises only from 1 to 2:
    // the signal is per frame group, not per camera.
    step();
    EXPECT_EQ(tracker->framesSignalled(), 2) << "the kit's listener";

    kvtest::LogCapture log;
    EXPECT_EQ(tracker->ThreadExit(), 0);
    EXPECT_TRUE(log.contains("Marlix Shutdown performed successfully"));
    EXPECT_FALSE(tracker->IsReady());
    // Ready is forced back on so that the refusal below comes from the event being gone, not from
    // the ready flag.
    tracker->SetReady(true);
    EXPECT_FALSE(tracker->SignalNewFrame()) << "after the exit";
    EXPECT_EQ(tracker->framesSignalled(), 2);
}

TEST_F(Services, SwitchesGuttersAndSecondaryDevice)
{
    startKit(sc::Scene::markerGroupStation());
    startTracker();
    // Capturing starts after the start-up, so the total of one record below covers just the three
    // switch calls: the repeated false and the return to true log nothing.
    kvtest::LogCapture log;
    tracker->SetStationaryBlankingEnabled(false);
    tracker->SetStationaryBlankingEnabled(false);
    tracker->SetStationaryBlankingEnabled(true);
    EXPECT_EQ(log.countContaining("Overriding default behavior: Stationary Markers will NOT be blanked."), 1);
    EXPECT_EQ(log.records().size(), 1u);

    struct Case {
        int slot;
        mvr::GutterRect rect;
        mvr::BlobGutterRecord expected;
    };
    // The rectangle is position and size, the record is slot and edges: {10, 20, 30, 40} on slot 1
    // becomes right 10 + 30 = 40 and bottom 20 + 40 = 60.
    const Case cases[] = {{2, {0, 0, 640, 480}, {2, 0, 0, 640, 480}},
                          {1, {10, 20, 30, 40}, {1, 10, 20, 40, 60}}};
    for (const Case& c : cases) {
        tracker->SetGutter(c.slot, c.rect);
        mvr::BlobGutterRecord out{};
        ASSERT_TRUE(tracker->GetBlobGutter(c.slot, out));
        EXPECT_EQ(std::memcmp(&out, &c.expected, sizeof out), 0) << c.slot;
    }
    // Slot 4 is one past the last of the four cameras, 0 to 3, and is refused.
    mvr::BlobGutterRecord out{};
    EXPECT_FALSE(tracker->GetBlobGutter(4, out));

    EXPECT_FALSE(tracker->HasSecondaryInputDevice());
    // Only the engine's own table gets an entry, with no kit trackable behind it, and that alone
    // makes the device count as present.
    tracker->addSolution(kTrackableSecondary, 0);
    EXPECT_TRUE(tracker->HasSecondaryInputDevice());
}

// Takes the second blob out of its camera's frames and records the rest.
struct Recorder : CameraLibrary::cCameraModule {
    // Stays null until the engine has started, since the module is attached earlier and may be
    // called before there is anything to record with.
    mvr::Tracker* tracker = nullptr;
    int before = 0;
    void PrePostFrame(CameraLibrary::Camera*, CameraLibrary::Frame* frame) override
    {
        if (!tracker)
            return;
        // Counted before the removal, so the recorded text must hold one marker fewer than this.
        before = frame->ObjectCount();
        frame->RemoveObject(1);
        tracker->RecordBlobData(0, frame);
    }
};

TEST_F(Services, RecordedBlobDataIsOneEventPerCameraFrame)
{
    startKit(sc::Scene::markerGroupStation());
    // Before the engine's filter, which hides the blobs from later modules.
    Recorder recorder;
    ASSERT_EQ(kit::TT_AttachCameraModule(0, &recorder), 0);
    startTracker();
    recorder.tracker = tracker.get();
    step();
    // The kit holds a pointer to this local object, so it must be detached before the test ends.
    // Doing it here also keeps its events out of the second half.
    kit::TT_DetachCameraModule(0, &recorder);
    ASSERT_GE(recorder.before, 5);
    sink.processEvents();
    ASSERT_EQ(sink.events.size(), 1u);
    const auto* event = dynamic_cast<const mvr::RecordDataEvent*>(sink.events[0].get());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->getKind(), 0);
    EXPECT_EQ(event->getValue(), 0);
    std::istringstream text(event->getText());
    int markers = 0;
    CameraMarker m;
    // The loop ends at the first extraction that fails, so only markers read completely are
    // counted.
    while (text >> m)
        ++markers;
    EXPECT_EQ(markers, recorder.before - 1);

    // Recording on: every camera of a frame group, one time for all.
    sink.events.clear();
    // Recording is on for exactly one step, which gives four events for four cameras.
    tracker->SetRecordData(true);
    step();
    tracker->SetRecordData(false);
    sink.processEvents();
    ASSERT_EQ(sink.events.size(), 4u);
    const auto& first = dynamic_cast<const mvr::RecordDataEvent&>(*sink.events[0]).getLocalTime();
    for (const auto& e : sink.events) {
        const auto& t = dynamic_cast<const mvr::RecordDataEvent&>(*e).getLocalTime();
        EXPECT_EQ(std::memcmp(&t, &first, sizeof t), 0);
    }
}

TEST_F(Services, ReadRecordedDataConsumesOnlyBlobData)
{
    startKit(sc::Scene::markerGroupStation());
    startTracker();
    CameraMarker m;
    m.area = 12;
    std::stringstream stream;
    stream << m << ' ' << m << ' ';
    char item[64] = {};
    auto& record = *reinterpret_cast<mvr::RecordedDataItem*>(item);
    // Kind 1 is not blob data: the call returns false and must leave the stream at position 0 for
    // another reader.
    EXPECT_FALSE(tracker->ReadRecordedData(record, 1, 0, stream));
    EXPECT_EQ(stream.tellg(), 0);
    EXPECT_TRUE(stream.good());
    // Kind 0 reads markers until an extraction fails, so a failed stream afterwards is the normal
    // end, not an error.
    EXPECT_TRUE(tracker->ReadRecordedData(record, 0, 0, stream));
    EXPECT_TRUE(stream.fail());
}

TEST(StylusSolutionTest, AcceptsOnlyConfirmedMarkersWhenSwitchedOn)
{
    mvr::StylusTrackableSolution test;
    kit::Marker markers[2];
    markers[0] = {0.0f, 0.2f, 0.3f};
    markers[1] = {0.5f, 0.5f, 0.5f};
    // Only marker 0 is in use. Marker 1 never appears in the lists below, so accepting one of them
    // shows that unused markers are skipped.
    bool used[2] = {true, false};
    bool none[2] = {false, false};
    EXPECT_TRUE(test.TrackableSolutionTest(2, markers, used)) << "switched off";

    test.setCheckEnabled(true);
    EXPECT_FALSE(test.TrackableSolutionTest(2, markers, used)) << "an empty list";
    EXPECT_TRUE(test.TrackableSolutionTest(2, markers, none)) << "no marker used";

    struct Case {
        float dx;
        bool accepted;
    };
    // 0.1 mm off (squared distance 1e-8) counts; a little more does not.
    const Case cases[] = {{0.0f, true}, {1e-4f, true}, {1.2e-4f, false}};
    for (const Case& c : cases) {
        // The match stands second, behind a distant point, so the test has to search the list and
        // not compare by index. The last case gives 1.44e-8, over the limit of 1e-8.
        std::vector<cv::Point3f> list{{0.9f, 0.9f, 0.9f}, {c.dx, 0.2f, 0.3f}};
        // The call swaps the lists and so changes its argument, which is why each pass builds a
        // new one.
        test.setMarkers(list);
        EXPECT_EQ(test.TrackableSolutionTest(2, markers, used), c.accepted) << c.dx;
    }
    std::vector<cv::Point3f> empty;
    test.setMarkers(empty);
    EXPECT_EQ(empty.size(), 2u) << "the caller gets the previous list";
}

TEST_F(Services, SolutionTestSeesThePointCloudOfTheFrameTheKitTakesUp)
{
    sc::Scene s = sc::Scene::markerGroupStation();
    s.targets[sc::Scene::kGlassesTarget].visible = false;
    startKit(s);
    startTracker();
    for (int slot = 0; slot < 4; ++slot)
        tracker->stores().SetSearchWindow(slot, SearchWindow{});
    ASSERT_NE(tracker->solutionTest(), nullptr);
    // The step runs the frame through the camera modules into the kit's queue; the update after it
    // makes the kit take that frame up and run the solution test.
    step();
    ASSERT_EQ(kit::TT_UpdateSingleFrame(), 0);
    ASSERT_TRUE(kit::TT_IsTrackableTracked(0)) << "switched off: accepted";
    std::vector<cv::Point3f> confirmed;
    // Reading is destructive: the swap leaves an empty list in the solution test, and the next
    // step has to fill it again before the check can pass.
    tracker->solutionTest()->setMarkers(confirmed);
    // Every frame marker is seen by two cameras or more.
    ASSERT_EQ(static_cast<int>(confirmed.size()), kit::TT_FrameMarkerCount());
    for (size_t j = 0; j < confirmed.size(); ++j)
        EXPECT_EQ(confirmed[j].x, kit::TT_FrameMarkerX(static_cast<int>(j)));

    // Switched on: the stylus markers are confirmed, so it stays tracked; a
    // kit that reports no centroids leaves nothing confirmed: vetoed.
    tracker->solutionTest()->setCheckEnabled(true);
    step();
    ASSERT_EQ(kit::TT_UpdateSingleFrame(), 0);
    EXPECT_TRUE(kit::TT_IsTrackableTracked(0));
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::FrameCameraCentroid, 1);
    step();
    ASSERT_EQ(kit::TT_UpdateSingleFrame(), 0);
    // The failure is switched off before the last check, as it is kit-wide state.
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::FrameCameraCentroid, 0);
    EXPECT_FALSE(kit::TT_IsTrackableTracked(0));
}

} // namespace
