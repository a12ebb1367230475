// The camera modules' blob filter, attached through the kit on the stepped
// marker-group station: what reaches the kit, what becomes a glasses
// candidate, the statistics and stationary lists left with the engine, and
// the camera illumination.
#include <algorithm>
#include <cmath>
#include <map>

#include "LogCapture.h"
#include "TrackerStation.h"

using namespace marlixstation;
using namespace mvr::marlix;

namespace {

// Records the blobs of each frame of its camera as it sees them.
struct Probe : CameraLibrary::cCameraModule {
    // Held while PrePostFrame refills the list and while last() copies it, so a test never reads a
    // half-filled list, even when frames arrive on another thread.
    std::mutex lock;
    std::vector<CameraLibrary::cObject> blobs;
    int frames = 0;
    // Copies the objects by value, so changes that later modules make to the frame don't show up
    // here. The list is replaced with each frame and is therefore empty after a frame without
    // blobs.
    void PrePostFrame(CameraLibrary::Camera*, CameraLibrary::Frame* frame) override
    {
        std::lock_guard<std::mutex> hold(lock);
        blobs.clear();
        for (int i = 0; i < frame->ObjectCount(); ++i)
            blobs.push_back(*frame->Object(i));
        ++frames;
    }
    std::vector<CameraLibrary::cObject> last()
    {
        std::lock_guard<std::mutex> hold(lock);
        return blobs;
    }
    // Blobs of a scene target.
    int ofTarget(int target)
    {
        // Counts scene sources, not blobs: a blob merged from two markers of the target adds two,
        // and a blob with sources of two targets counts for both. Tests that expect an exact
        // number rely on this.
        int n = 0;
        for (const auto& b : last())
            for (const auto& s : b.SceneSources())
                if (s.first == target)
                    ++n;
        return n;
    }
};

// Turns the box of the first blob of its camera's frames into a single
// column (the kit reports such boxes for blobs one pixel wide).
struct Flattener : CameraLibrary::cCameraModule {
    // X of the flattened blob, read back after its bounds were changed, so that a test can find
    // the same blob by exact comparison. A frame without blobs leaves the old value, which is -1
    // at first.
    float x = -1;
    void PrePostFrame(CameraLibrary::Camera*, CameraLibrary::Frame* frame) override
    {
        if (frame->ObjectCount() == 0)
            return;
        CameraLibrary::cObject* b = frame->Object(0);
        // Left goes in for both horizontal bounds, so the box has a height but no width and its
        // area is zero.
        b->setBounds(b->Left(), b->Left(), b->Top(), b->Bottom());
        x = b->X();
    }
};

// A large still reflector in front of the outer cameras; its target index.
int addLamp(sc::Scene& s, double z, double radius)
{
    // The lamp is appended, so the indices of the station's own targets, such as kStylusTarget,
    // stay valid. Add it before start() is given the scene.
    sc::Target lamp;
    lamp.name = "lamp";
    lamp.markers = {{0.0, 0.3, z}};
    lamp.markerRadius = radius;
    lamp.path = sc::paths::still({});
    s.targets.push_back(lamp);
    return static_cast<int>(s.targets.size()) - 1;
}

// The area of a target's blob in a probe's last frame, 0 when none.
float areaOf(Probe& probe, int target)
{
    // Only the first source of a blob is compared, unlike ofTarget, which looks through all of
    // them. The first matching blob wins, so this suits targets with a single marker, such as the
    // lamp.
    for (const auto& b : probe.last())
        if (b.SceneSources().front().first == target)
            return b.Area();
    return 0;
}

// Two numberings meet in these tests. The probes, undistorted() and the kit calls take the kit
// camera, while the stores, gutters and record sections take the slot. The outer left camera is
// kit camera 1 but slot 2, and mixing the two would silently look at another camera.
constexpr int kOuterLeftKit = 1; // kit camera of slot 2
constexpr int kInnerLeftKit = 2; // kit camera of slot 0

class BlobFilter : public Station {
protected:
    // Probes before and after the engine's modules on every kit camera.
    std::array<Probe, 4> before, after;
    Flattener flattener;
    // Read once by start(), so a test that wants the flattener must set it beforehand.
    bool flatten = false;

    // The attach order gives the probes their meaning. The first probe sees the blobs as the
    // camera delivers them, the flattener then alters one, startTracker brings in the engine's
    // modules, and the last probe sees what those leave. Because the flattener comes after the
    // first probe, `before` holds the blob with its original box.
    void start(const sc::Scene& s, int motherboardType = 1)
    {
        startKit(s);
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(kit::TT_AttachCameraModule(k, &before[static_cast<size_t>(k)]), 0);
        if (flatten) {
            ASSERT_EQ(kit::TT_AttachCameraModule(kOuterLeftKit, &flattener), 0);
        }
        startTracker(false, motherboardType);
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(kit::TT_AttachCameraModule(k, &after[static_cast<size_t>(k)]), 0);
    }
    void TearDown() override
    {
        // The modules are members of the fixture, so they are taken off the cameras before the
        // station goes down and before they are destroyed. The flattener is detached whether or
        // not the test attached it.
        for (int k = 0; k < 4; ++k) {
            kit::TT_DetachCameraModule(k, &before[static_cast<size_t>(k)]);
            kit::TT_DetachCameraModule(k, &after[static_cast<size_t>(k)]);
        }
        kit::TT_DetachCameraModule(kOuterLeftKit, &flattener);
        Station::TearDown();
    }
    // No window: nothing is inside, so the kit sees every blob that passes
    // the stylus criteria.
    void noWindows()
    {
        for (int slot = 0; slot < 4; ++slot)
            tracker->stores().SetSearchWindow(slot, SearchWindow{});
    }
    static cv::Point2f undistorted(int k, const CameraLibrary::cObject& b)
    {
        // The kit call overwrites x and y in place, so they start as the raw centre and end as the
        // undistorted one. Search windows are compared with undistorted positions, whereas blobs
        // are recognised by their raw X.
        float x = b.X(), y = b.Y();
        kit::TT_CameraUndistort2DPoint(k, x, y);
        return {x, y};
    }
    mvr::StylusPrediction3DRecord predictionAt(const cv::Vec3d& a, const cv::Vec3d& b)
    {
        mvr::StylusPrediction3DRecord p{};
        p.valid = 1;
        // Packs both points into one array: a fills elements 0 to 2 and b fills 3 to 5.
        for (int i = 0; i < 3; ++i) {
            p.points[i] = static_cast<float>(a[i]);
            p.points[3 + i] = static_cast<float>(b[i]);
        }
        return p;
    }
    cv::Vec3d stylusMarker(int m) const
    {
        // The pose is taken at path time 0, so the marker's position in the world is the same
        // however many steps the test has made.
        const sc::Target& pen = scene.targets[sc::Scene::kStylusTarget];
        return pen.path(0).apply(pen.markers[static_cast<size_t>(m)]);
    }
    BlobFilterStats statsOf(int slot)
    {
        BlobFilterStats s;
        tracker->stores().GetFilterStats(s, slot);
        return s;
    }
};

TEST_F(BlobFilter, DisabledEngineLeavesFramesUntouchedAndStoresNothing)
{
    start(sc::Scene::markerGroupStation());
    tracker->SetEnabled(false);
    step();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(after[static_cast<size_t>(k)].last().size(), before[static_cast<size_t>(k)].last().size())
            << k;
    for (int slot = 0; slot < 4; ++slot) {
        // No valid frame and a stray area still at its initial -1 show that the module stored
        // nothing, rather than storing an empty result.
        EXPECT_FALSE(tracker->GetCameraFrameValid(slot));
        EXPECT_EQ(statsOf(slot).strayArea, -1.0f);
    }
}

TEST_F(BlobFilter, PredictionDecidesWhichBlobsTheKitSees)
{
    start(sc::Scene::markerGroupStation());
    struct Case {
        const char* name;
        bool valid;
        bool atStylus;
        int stylusBlobs; // in the inner left camera
        int otherBlobs;  // all cameras, blobs of other targets
    };
    // Without a valid prediction, blobs inside a window are held back as glasses candidates, and
    // at the start the windows cover the whole image. A prediction that meets a blob is what lets
    // it through to the kit.
    const Case cases[] = {
        {"no prediction: the full windows hide everything", false, false, 0, 0},
        {"prediction far from every ray: nothing", true, false, 0, 0},
        {"prediction at the stylus: only its two blobs", true, true, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mvr::StylusPrediction3DRecord p{};
        if (c.valid)
            p = c.atStylus ? predictionAt(stylusMarker(0), stylusMarker(1))
                           : predictionAt({1, 1, 3}, {1.1, 1, 3});
        tracker->SetStylusPrediction(p);
        // Forget the statistics' stylus positions of earlier cases.
        for (int slot = 0; slot < 4; ++slot)
            tracker->stores().SetFilterStats(BlobFilterStats{}, slot);
        step();
        // The stylus must be visible ahead of the filter, otherwise an expected count of 0 would
        // pass for the wrong reason.
        EXPECT_GT(before[kInnerLeftKit].ofTarget(sc::Scene::kStylusTarget), 0);
        EXPECT_EQ(after[kInnerLeftKit].ofTarget(sc::Scene::kStylusTarget), c.stylusBlobs);
        // Blobs of other targets that the kit still sees, leaving out those
        // undistorted beyond the image (outside every window).
        int others = 0;
        for (int k = 0; k < 4; ++k)
            for (const auto& b : after[static_cast<size_t>(k)].last()) {
                const cv::Point2f u = undistorted(k, b);
                // The comparisons are strict because a point on a window's border counts as
                // outside, as SearchWindowBorderCountsAsOutside checks.
                const bool inImage = u.x > 0 && u.x < 640 && u.y > 0 && u.y < 480;
                if (b.SceneSources().front().first != sc::Scene::kStylusTarget && inImage)
                    ++others;
            }
        EXPECT_EQ(others, c.otherBlobs);
    }
}

TEST_F(BlobFilter, StylusPositionIsOfferedOneFrameMore)
{
    start(sc::Scene::markerGroupStation());
    const int slot = 0;
    tracker->SetStylusPrediction(predictionAt(stylusMarker(0), stylusMarker(1)));
    step();
    // Three frames are compared. The first finds both stylus blobs and stores their positions. The
    // second finds none, so its flag is false while the positions are carried over unchanged. The
    // third again finds none, and the positions drop to zero.
    const BlobFilterStats found = statsOf(slot);
    ASSERT_TRUE(found.stylusAFound[slot]);
    ASSERT_TRUE(found.stylusBFound[slot]);
    // A zero position would make the later comparisons meaningless, since zero is also what an
    // expired position holds.
    ASSERT_NE(found.stylusAPosition[0], 0.0f);

    // Predicted elsewhere: no blob is found, the positions stay one frame.
    tracker->SetStylusPrediction(predictionAt({1, 1, 3}, {1.1, 1, 3}));
    step();
    const BlobFilterStats offered = statsOf(slot);
    EXPECT_FALSE(offered.stylusAFound[slot]);
    EXPECT_EQ(offered.stylusAPosition[0], found.stylusAPosition[0]);
    EXPECT_EQ(offered.stylusBPosition[1], found.stylusBPosition[1]);
    step();
    const BlobFilterStats gone = statsOf(slot);
    EXPECT_EQ(gone.stylusAPosition[0], 0.0f);
    EXPECT_EQ(gone.stylusBPosition[0], 0.0f);
}

TEST_F(BlobFilter, SearchWindowBorderCountsAsOutside)
{
    start(sc::Scene::markerGroupStation());
    step();
    const auto blobs = before[kOuterLeftKit].last();
    ASSERT_FALSE(blobs.empty());
    // A blob whose undistorted x lies in [256, 512), where adding and taking
    // 8 is exact, so the window's left edge passes through its centre.
    auto it = std::find_if(blobs.begin(), blobs.end(), [](const CameraLibrary::cObject& b) {
        const cv::Point2f u = undistorted(kOuterLeftKit, b);
        // Floats from 256 up to 512 share one spacing. Stopping at 500 keeps u.x + 8 below 512
        // too, so the sum isn't rounded: 499.5 gives 507.5, and taking 8 away returns exactly
        // 499.5.
        return u.x >= 256 && u.x < 500;
    });
    ASSERT_NE(it, blobs.end());
    const cv::Point2f u = undistorted(kOuterLeftKit, *it);
    const float x = it->X();
    const auto kitSees = [&] {
        for (const auto& b : after[kOuterLeftKit].last())
            if (b.X() == x)
                return true;
        return false;
    };
    // The centre lies 8 to the right of the blob and the width is 16, so the left edge falls on
    // the blob: for u.x = 300 the centre is 308 and the edge 308 - 8 = 300.
    const SearchWindow border{u.x + 8.0f, u.y, 16.0f, 16.0f, 0.0f};
    cv::Point2f corners[4];
    cv::RotatedRect({border.centreX, border.centreY}, {border.width, border.height}, 0).points(corners);
    // Confirms that OpenCV's corner calculation really gives u.x without rounding. If it didn't,
    // the blob would lie slightly inside or outside, and the border case would not be tested at
    // all.
    ASSERT_TRUE(std::any_of(corners, corners + 4, [&](const cv::Point2f& p) { return p.x == u.x; }));

    tracker->stores().SetSearchWindow(2, border);
    step();
    EXPECT_TRUE(kitSees()) << "on the border: outside, visible";

    // The same size of window, now centred on the blob. Only the position differs from the border
    // case, so the change in the result comes from the inside test alone.
    tracker->stores().SetSearchWindow(2, SearchWindow{u.x, u.y, 16.0f, 16.0f, 0.0f});
    step();
    EXPECT_FALSE(kitSees()) << "inside: a glasses candidate, hidden";
    std::map<int, GlassesCandidates> candidates;
    tracker->stores().GetCandidates(candidates);
    EXPECT_TRUE(std::any_of(candidates[2].markers.begin(), candidates[2].markers.end(),
                            [&](const CameraMarker& m) { return m.rawX == x; }));
}

TEST_F(BlobFilter, AreaBoundsAreInclusive)
{
    start(sc::Scene::markerGroupStation());
    noWindows();
    step();
    const auto blobs = before[kOuterLeftKit].last();
    ASSERT_FALSE(blobs.empty());
    const float area = blobs.front().Area();
    const float x = blobs.front().X();
    const auto kitSees = [&] {
        for (const auto& b : after[kOuterLeftKit].last())
            if (b.X() == x)
                return true;
        return false;
    };
    struct Case {
        float sMin, sMax;
        bool kept;
    };
    // Limits equal to the blob's own area must keep it, while moving either limit by 0.5 past the
    // area must drop it. For an area of 20 these are 20..20, 20.5..6000 and 0..19.5. The last case
    // is a wide range that lets the blob back in.
    const Case stylusCases[] = {
        {area, area, true}, {area + 0.5f, 6000, false}, {0, area - 0.5f, false}, {4, 6000, true}};
    for (const Case& c : stylusCases) {
        const float criteria[3] = {c.sMin, c.sMax, 0.0f};
        tracker->SetStylusBlobCriteria(criteria);
        step();
        EXPECT_EQ(kitSees(), c.kept) << c.sMin << ".." << c.sMax;
    }

    // Glasses window (no remembered glasses areas: the criteria themselves).
    tracker->stores().SetSearchWindow(2, SearchWindow{320, 240, 640, 480, 0});
    const auto isCandidate = [&] {
        std::map<int, GlassesCandidates> candidates;
        tracker->stores().GetCandidates(candidates);
        return std::any_of(candidates[2].markers.begin(), candidates[2].markers.end(),
                           [&](const CameraMarker& m) { return m.rawX == x; });
    };
    // The rejected cases follow an accepted one, so they also need each frame's candidate list to
    // replace the one before it. A list that kept old entries would still contain the blob.
    const Case glassesCases[] = {{area, area, true}, {area + 0.5f, 100, false}, {1, area - 0.5f, false}};
    for (const Case& c : glassesCases) {
        const float criteria[3] = {c.sMin, c.sMax, 0.0f};
        tracker->SetGlassesBlobCriteria(criteria);
        step();
        EXPECT_EQ(isCandidate(), c.kept) << c.sMin << ".." << c.sMax;
    }
}

TEST_F(BlobFilter, GutterDropsBlobsOutsideItButNotThoseWithoutBoxArea)
{
    flatten = true;
    start(sc::Scene::markerGroupStation());
    noWindows();
    const float loose[3] = {0.0f, 6000.0f, 0.0f};
    tracker->SetStylusBlobCriteria(loose);
    step();
    // The reference count for the rest of the test. There must be more than one blob, or dropping
    // all but the flat one would change nothing.
    const int all = static_cast<int>(before[kOuterLeftKit].last().size());
    ASSERT_GT(all, 1);
    ASSERT_EQ(static_cast<int>(after[kOuterLeftKit].last().size()), all);
    const auto kitSeesFlat = [&] {
        for (const auto& b : after[kOuterLeftKit].last())
            if (b.X() == flattener.x)
                return true;
        return false;
    };

    // A gutter in a corner no blob touches: only the blob without box area
    // stays.
    tracker->SetGutter(2, mvr::GutterRect{0, 0, 4, 4});
    step();
    EXPECT_EQ(after[kOuterLeftKit].last().size(), 1u);
    EXPECT_TRUE(kitSeesFlat());
    mvr::BlobGutterRecord record{};
    ASSERT_TRUE(tracker->GetBlobGutter(2, record));
    EXPECT_EQ(record.right, 4);

    // While the glasses are tracked the gutter is not applied.
    BlobsRecord blobs;
    tracker->GetBlobRecord(blobs);
    // The record is read, changed in one field and written back, so that the rest of what the
    // engine keeps there survives.
    blobs.glassesTracked = 1;
    tracker->stores().SetBlobRecord(blobs);
    step();
    EXPECT_EQ(static_cast<int>(after[kOuterLeftKit].last().size()), all);
    // Cleared again so that the last case passes because of the whole-image gutter and not because
    // the glasses still count as tracked.
    blobs.glassesTracked = 0;
    tracker->stores().SetBlobRecord(blobs);

    // The whole image: the test is off.
    tracker->SetGutter(2, mvr::GutterRect{0, 0, 640, 480});
    step();
    EXPECT_EQ(static_cast<int>(after[kOuterLeftKit].last().size()), all);
}

TEST_F(BlobFilter, MotherboardTypeZeroSkipsLargeAreaWindowAndIllumination)
{
    sc::Scene s = sc::Scene::markerGroupStation();
    // A large reflector in front of the outer cameras.
    const int lampTarget = addLamp(s, 0.5, 0.027);
    for (int type : {1, 0}) {
        SCOPED_TRACE(type);
        // Created anew for each type, so the message logged for type 1 can't be found when type 0
        // is checked.
        kvtest::LogCapture log;
        start(s, type);
        // The upper limit is far above the large-area threshold, so the stylus criteria don't
        // remove the lamp before the rule under test can.
        const float loose[3] = {0.0f, 20000.0f, 0.0f};
        tracker->SetStylusBlobCriteria(loose);
        CameraLibrary::Camera* camera = kit::TT_GetCamera(kOuterLeftKit);
        // Set to a non-zero value first, so that a reduction to 0 and an untouched 12 can be told
        // apart.
        camera->SetIntensity(12);
        step();
        ASSERT_EQ(before[kOuterLeftKit].ofTarget(lampTarget), 1);
        const float lampArea = areaOf(before[kOuterLeftKit], lampTarget);
        ASSERT_GT(lampArea, mvr::MarlixCameraModule::kLargeArea);
        if (type == 1) {
            // Hidden: the large blob and (full window) every other blob.
            EXPECT_TRUE(after[kOuterLeftKit].last().empty());
            EXPECT_TRUE(log.contains("!***! Large AREA Detected"));
            EXPECT_EQ(camera->Intensity(), 0) << "limited to the unset cap";
        } else {
            // The outer cameras ignore the window and the large-area rule.
            EXPECT_EQ(after[kOuterLeftKit].ofTarget(lampTarget), 1);
            EXPECT_GT(after[kOuterLeftKit].ofTarget(sc::Scene::kGlassesTarget), 0);
            EXPECT_FALSE(log.contains("!***! Large AREA Detected"));
            EXPECT_EQ(camera->Intensity(), 12);
        }
        // Both types run in one test body, so the station is taken down here before start() builds
        // the next one with the same probes.
        TearDown();
    }
}

TEST_F(BlobFilter, BlankingOffKeepsTypeZeroFromFlooding)
{
    sc::Scene s = sc::Scene::markerGroupStation();
    const int lampTarget = addLamp(s, 0.45, 0.045);
    start(s, 0);
    // Wide enough for the lamp, so that an empty result comes from the flood limit and not from
    // the area criteria.
    const float loose[3] = {0.0f, 200000.0f, 0.0f};
    tracker->SetStylusBlobCriteria(loose);
    step();
    const float lampArea = areaOf(before[kOuterLeftKit], lampTarget);
    // The lamp alone exceeds the limit, so the outcome doesn't depend on how much area the other
    // blobs add.
    ASSERT_GT(lampArea, mvr::MarlixCameraModule::kFloodArea);
    EXPECT_TRUE(after[kOuterLeftKit].last().empty()) << "moving area above the flood limit";

    tracker->SetStationaryBlankingEnabled(false);
    step();
    EXPECT_EQ(after[kOuterLeftKit].ofTarget(lampTarget), 1);
    BlobsRecord record;
    tracker->GetBlobRecord(record);
    // A raw X of 0 marks an unused place, so with blanking off the whole stationary list of slot 2
    // must be empty.
    for (const auto& e : record.sections[2].stationary)
        EXPECT_EQ(e.rawX, 0.0f);
}

TEST_F(BlobFilter, IlluminationStaysWithinTheCapAndIsWrittenOnChange)
{
    start(sc::Scene::markerGroupStation());
    CameraLibrary::Camera* camera = kit::TT_GetCamera(kOuterLeftKit);
    const int serial = camera->Serial();
    // Counts the SetIntensity calls recorded for this camera since the last clearSetterCalls().
    // The calls are filtered by serial because the simulation records those of all cameras
    // together.
    const auto intensityWrites = [&] {
        int n = 0;
        for (const auto& c : sim.setterCalls())
            if (c.serial == serial && c.operation == "SetIntensity")
                ++n;
        return n;
    };
    mvr::MarlixCameraParams params = tracker->GetCameraParams();
    params.outer[1] = 7;
    tracker->SetCameraParams(params);
    camera->SetIntensity(12);
    // Cleared after the test's own SetIntensity(12), so that only writes made by the filter are
    // counted.
    sim.clearSetterCalls();

    struct Case {
        const char* name;
        int unseenRun;
        int expected;
        int writes;
    };
    // The write counts run on through the cases, because the recorded calls aren't cleared between
    // them. The first case lowers 12 to 7 with one write, and the total staying at 1 means that
    // the other two cases wrote nothing.
    const Case cases[] = {
        {"above the cap: down to it", 0, 7, 1},
        {"at the cap, nothing to change: no write", 0, 7, 1},
        {"unseen for 30 frames: raised, but not past the cap", 30, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlobsRecord record;
        tracker->GetBlobRecord(record);
        record.sections[2].unseenRun = c.unseenRun;
        tracker->stores().SetBlobRecord(record);
        step();
        EXPECT_EQ(camera->Intensity(), c.expected);
        EXPECT_EQ(intensityWrites(), c.writes);
    }
    camera->SetIntensity(3);
    sim.clearSetterCalls();
    step();
    EXPECT_EQ(camera->Intensity(), 4) << "raised by one";
    // With a cap of 40 the cap no longer limits anything, so the fixed upper limit of 15 is what
    // holds the value.
    params.outer[1] = 40;
    tracker->SetCameraParams(params);
    camera->SetIntensity(15);
    step();
    EXPECT_EQ(camera->Intensity(), 15) << "never above 15";
}

TEST_F(BlobFilter, StationaryBlobsAreListedUpToAHundredAndAllHidden)
{
    sc::Scene s = sc::Scene::markerGroupStation();
    // 120 still markers in view of the outer left camera.
    s.targets.push_back(sc::calibrationGrid(
        12, 10, 0.012, sc::paths::still({sc::rotationXYZ(0, 0, 0), {-0.07, 0.15, 0.5}}), 0.0015));
    const int gridTarget = static_cast<int>(s.targets.size()) - 1;
    start(s);
    noWindows();
    step();
    // The grid has 12 x 10 = 120 markers, 20 more than the list can hold. All of them must reach
    // the filter, or the limit of 100 would not be put to the test.
    ASSERT_EQ(before[kOuterLeftKit].ofTarget(gridTarget), 120);
    const auto listed = [&] {
        BlobsRecord record;
        tracker->GetBlobRecord(record);
        int n = 0;
        for (const auto& e : record.sections[2].stationary)
            if (e.rawX != 0.0f || e.rawY != 0.0f)
                ++n;
        return n;
    };
    // Runs until the list is full and the kit sees no grid marker. The limit of 3000 frames only
    // ends a run that never gets there, and the two checks below then show which condition was
    // missed.
    for (int i = 0; i < 3000 && (listed() < 100 || after[kOuterLeftKit].ofTarget(gridTarget) > 0); ++i)
        step();
    EXPECT_EQ(listed(), 100);
    EXPECT_EQ(after[kOuterLeftKit].ofTarget(gridTarget), 0);
}

} // namespace
