// The engine's start-up against the kit stand-in on the stepped station:
// the steps in order, their first-attempt messages and retry counts, the
// trackables it creates, the camera groups, and the calibration file it is
// handed.
#include <filesystem>
#include <fstream>

#include "KvVexalBase/XmlSettings/GlimraTrackable.h"
#include "LogCapture.h"
#include "TrackerStation.h"

using namespace marlixstation;
using namespace mvr::marlix;
namespace fs = std::filesystem;
namespace sim = kit::simulation;

namespace {

// Runs the real ThreadSetup on a plain mvr::Tracker, not the reduced one of StationTracker. The
// kit comes up calibrated but without trackables, make() builds an engine that knows the
// calibration file, and the test then starts it through ThreadSetup or AttemptRecovery. The base
// class's tracker stays empty here, so this fixture cleans up its own engine.
class Setup : public Station {
protected:
    std::unique_ptr<mvr::Tracker> engine;
    std::string calibration;

    void SetUp() override
    {
        // The counters are static and outlive an engine. Without the reset, first-attempt messages
        // and retry counts would depend on the tests that ran before.
        mvr::Tracker::resetStartupCounters();
        // No stylus from the station, so that the one the engine creates becomes kit trackable 0.
        startKit(sc::Scene::markerGroupStation(), false);
        // The same path startKit has just written the calibration to.
        calibration = dir.file("cameras.yml");
    }
    void make(float stylusLength = 0.1468f, bool preventSleep = false)
    {
        engine = std::make_unique<mvr::Tracker>(&sink, &hammer, nullptr, mvr::CameraImageServers{},
                                                preventSleep, stylusLength, 1, clock);
        // Has to come before the start-up: without a valid, named file the calibration step fails,
        // as the failure cases below show.
        engine->setCalibrationFileValid(true, calibration.c_str());
    }
    void TearDown() override
    {
        // The callbacks go before the engine they call into, and both go before the base class
        // resets the kit and the simulator.
        if (engine)
            engine->DetachCallbacks();
        engine.reset();
        Station::TearDown();
    }
    // A secondary target list naming the given trackable files.
    std::string writeList(const std::vector<std::string>& files)
    {
        const std::string path = dir.file("secondary.xml");
        std::ofstream out(path);
        out << "<?xml version=\"1.0\"?>\n<TrackableList>\n<Filenames>\n";
        for (const auto& f : files)
            out << "<Filename>" << f << "</Filename>\n";
        out << "</Filenames>\n</TrackableList>\n";
        return path;
    }
    // Saves a trackable under its own name in the test's folder, so a log line naming the file,
    // such as many.xml, tells which one was refused. The minimum count is set to all of its
    // markers.
    std::string writeTrackable(const std::string& name, const std::vector<cv::Vec3d>& markers)
    {
        mvr::Trackable t(name);
        for (const cv::Vec3d& m : markers)
            t.markers().emplace_back(m[0], m[1], m[2]);
        t.MinimumMarkerCount = static_cast<int>(markers.size());
        const std::string path = dir.file(name + ".xml");
        EXPECT_TRUE(t.Save(path));
        return path;
    }
};

TEST_F(Setup, StartsTheKitAndAttachesEverything)
{
    // A length of 0 asks for the default, which the marker positions below confirm: 0.1468 / 2 =
    // 0.0734.
    make(0.0f, true);
    kvtest::LogCapture log;
    kivora::Event* event = engine->ThreadSetup();
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(log.contains("Initializing Glimra..."));
    EXPECT_TRUE(log.contains("Glimra Ready..."));
    EXPECT_TRUE(engine->IsReady());
    EXPECT_EQ(hammer.recovered, 1);
    EXPECT_EQ(hammer.calls(), std::vector<bool>{false});
    EXPECT_EQ(engine->GetExpectedCameraCount(), 4);
    EXPECT_FALSE(engine->HasSecondaryInputDevice());

    // The stylus: kit trackable 0, its markers L/2 either side (L 0.1468
    // for a length of 0).
    ASSERT_EQ(kit::TT_TrackableCount(), 1);
    EXPECT_EQ(engine->GetKitTrackableIndex(kTrackableStylus), 0);
    float x, y, z;
    kit::TT_TrackableMarker(0, 0, x, y, z);
    EXPECT_FLOAT_EQ(z, -0.0734f);
    kit::TT_TrackableMarker(0, 1, x, y, z);
    EXPECT_FLOAT_EQ(z, 0.0734f);
    kit::cTrackableSettings settings;
    ASSERT_EQ(kit::TT_TrackableSettings(0, settings), 0);
    EXPECT_EQ(settings.MinimumMarkerCount, 1);
    EXPECT_EQ(settings.ColorG, 1.0f);

    // Cameras by their ids, groups, sync mode after its settle.
    const int slotOfKit[4] = {3, 2, 0, 1};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(engine->GetKitCameraIndex(slotOfKit[k]), k);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(kit::TT_CameraGroup(k), 0) << k;
    kit::cCameraGroupFilterSettings filter;
    ASSERT_EQ(kit::TT_CameraGroupFilterSettings(0, filter), 0);
    EXPECT_EQ(filter.MinMarkerSize, 4);
    EXPECT_EQ(filter.MaxMarkerSize, 6000);
    EXPECT_FLOAT_EQ(filter.MinRoundness, 0.2f);
    EXPECT_EQ(sim.appliedSyncSettings().Mode, 1);
    // The clock records the sleeps asked for, so the settle time of 200 ms can be checked from its
    // list.
    const auto sleeps = clock.sleeps();
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 200), sleeps.end());

    // Frames reach the engine.
    step();
    EXPECT_EQ(engine->framesSignalled(), 1);
    EXPECT_TRUE(event->wait(0));

    // Again: the kit is not started a second time, the same event comes back.
    EXPECT_EQ(engine->ThreadSetup(), event);
    EXPECT_EQ(hammer.recovered, 2);
}

TEST_F(Setup, FailedStepsLogOnTheirFirstAttempt)
{
    // One way to make the start-up fail. The firstError line is expected once in three attempts,
    // the stepError line in each of them.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* firstError;
        const char* stepError;
    };
    // In the second case the kit's own start fails as well, so the engine stops at the core step
    // and not at the camera count as in the first. The last two reach the same first error by
    // different ways: a file marked valid that does not exist, and an existing file marked
    // invalid.
    const Case cases[] = {
        {"three cameras", [] { sim::failTrackableOperation(sim::TrackableOperation::CameraCount, 3); },
         "Marlix Error: Only 4 Marlix systems are supported. 3 found", "!! failed to verify camera count."},
        {"no camera",
         [] {
             sim::failTrackableOperation(sim::TrackableOperation::Initialize, kit::KIT_FAILED);
             sim::failTrackableOperation(sim::TrackableOperation::CameraCount, -1);
         },
         "Marlix Error: No Marlixes found. Are they plugged in?", "!! failed to initialize core."},
        {"missing calibration",
         [this] { engine->setCalibrationFileValid(true, (dir.path() + "/none.yml").c_str()); },
         "Marlix Error: LoadCalibration() has failed.", "!! failed to calibrate."},
        {"calibration marked invalid",
         [this] { engine->setCalibrationFileValid(false, calibration.c_str()); },
         "Marlix Error: LoadCalibration() has failed.", "Calibration file is marked invalid!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own first attempt; with the counters of the previous case still
        // running, firstError would not be logged again.
        mvr::Tracker::resetStartupCounters();
        // The engine must exist before arrange runs, since two of the cases overwrite the
        // calibration status that make() has set.
        make();
        c.arrange();
        kvtest::LogCapture log;
        // The hammer serves all cases, so its count is taken relative to the start of this one.
        const int before = hammer.little;
        for (int attempt = 0; attempt < 3; ++attempt)
            engine->AttemptRecovery();
        EXPECT_EQ(hammer.little, before + 3) << "every failed start-up asks for a board reset";
        EXPECT_EQ(log.countContaining(c.firstError), 1);
        EXPECT_EQ(log.countContaining(c.stepError), 3) << "every attempt";
        EXPECT_FALSE(engine->IsReady());
        // Clears the failures that arrange switched on; otherwise the calibration cases would
        // still stop at the missing cameras.
        sim::resetTrackables();
        engine.reset();
    }
}

TEST_F(Setup, CameraIdsThatNeverBecomeValidFailUntilTheyDo)
{
    make();
    CameraSimulator::CameraScript silent;
    // With -1 the camera never delivers a valid ID, however often it is polled.
    silent.idValidAfterPolls = -1;
    // The simulator scripts cameras by serial number, while the log names this one by its kit
    // index, 2.
    const int serial = kit::TT_GetCamera(2)->Serial();
    sim.scriptCamera(serial, silent);
    kvtest::LogCapture log;
    EXPECT_EQ(engine->ThreadSetup(), nullptr);
    EXPECT_TRUE(log.contains("with Index=2 failed to produce a valid ID within 10 seconds."));
    EXPECT_TRUE(log.contains("Marlix Error: Marlixes are not assigned unique IDs."));
    EXPECT_TRUE(log.contains("!! failed to assign camera ID's."));
    const auto sleeps = clock.sleeps();
    // 400 polls of 25 ms make 10,000 ms, the whole limit. A changed interval or limit shows up
    // here as another count.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 25), 400) << "25 ms polls until 10 s have passed";

    // The default script lets the ID become valid. The counters are deliberately not reset, so
    // this second attempt is reported as 2 retries.
    sim.scriptCamera(serial, CameraSimulator::CameraScript{});
    EXPECT_NE(engine->ThreadSetup(), nullptr);
    EXPECT_TRUE(log.contains("After 2 retries, Marlix passed assignment of IDs"));
}

TEST_F(Setup, SecondaryTargetsComeFromTheListBesideTheProgram)
{
    // Four markers, which must come back as expectedMarkers once the file has been loaded.
    const std::string good =
        writeTrackable("device", {{0, 0, 0}, {0.03, 0, 0}, {0, 0.016, 0}, {0.011, 0.007, 0.022}});
    std::vector<cv::Vec3d> many;
    // The markers stand 10 mm apart in x, with y running through 0, 2 and 4 mm, so no two coincide
    // and the number of markers is the only thing to object to.
    for (int i = 0; i < 31; ++i)
        many.emplace_back(0.01 * i, 0.002 * (i % 3), 0.0);
    const std::string tooMany = writeTrackable("many", many);

    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool ok;
        const char* line;
    };
    const Case cases[] = {
        {"one device", {good}, true, ""},
        {"a missing file",
         {good, dir.path() + "/missing.xml"},
         false,
         "Failed to find the Trackable XML file named: "},
        {"31 markers", {tooMany}, false, "many.xml has 31 markers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the engine starts, which finds the list through this variable, and kept until
        // the end of the pass.
        kvtest::ScopedEnv list("MARLIX_SECONDARY_TARGETLIST_FILENAME", writeList(c.files));
        make();
        kvtest::LogCapture log;
        // The second attempt checks two things: a good list must not create the device again, so
        // the kit still has two trackables, and a bad one is logged on every attempt, not just the
        // first.
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_EQ(engine->ThreadSetup() != nullptr, c.ok) << attempt;
        if (c.ok) {
            EXPECT_TRUE(engine->HasSecondaryInputDevice());
            // The stylus is created first and holds index 0.
            EXPECT_EQ(engine->GetKitTrackableIndex(kTrackableSecondary), 1);
            EXPECT_EQ(kit::TT_TrackableCount(), 2);
            EXPECT_EQ(engine->trackables()[kTrackableSecondary][0].expectedMarkers, 4);
        } else {
            EXPECT_EQ(log.countContaining(c.line), 2);
            EXPECT_EQ(log.countContaining("!! failed to create trackables."), 2);
        }
        // The next pass builds another engine on the same kit, so this one must let go of its
        // callbacks first.
        engine->DetachCallbacks();
        engine.reset();
    }
}

TEST_F(Setup, PendingCalibrationCopiesAreDeletedButNotTheUsersFile)
{
    // Whether the engine may delete a calibration file depends on its folder, so the copies have
    // to lie in the temporary one: TMPDIR if set and not empty, else /tmp.
    const char* tmp = std::getenv("TMPDIR");
    const std::string temporary = tmp && *tmp ? tmp : "/tmp";
    // Overwrites an existing file, so a copy left by an interrupted run does not make the test
    // fail.
    const auto copy = [&](const std::string& name) {
        const std::string path = temporary + "/" + name;
        fs::copy_file(calibration, path, fs::copy_options::overwrite_existing);
        return path;
    };
    const std::string first = copy("marlix-cal-first.yml"), second = copy("marlix-cal-second.yml");
    const std::string users = dir.file("users.yml");
    fs::copy_file(calibration, users);
    kvtest::LogCapture log;
    {
        mvr::Tracker t(&sink, &hammer, nullptr, {}, false, 0.1468f, 1, clock);
        t.setCalibrationFileValid(true, first.c_str());
        // Naming the same path again is no replacement; deleting the old file here would remove
        // the one still in use.
        t.setCalibrationFileValid(true, first.c_str());
        EXPECT_TRUE(fs::exists(first)) << "the same path again";
        t.setCalibrationFileValid(true, second.c_str());
        EXPECT_FALSE(fs::exists(first));
        // The number in brackets tells the occasion: 2 when another path replaces the file, 1 when
        // the engine is destroyed, 3 when the path is cleared with null.
        EXPECT_TRUE(log.contains("[2] deleting calibration file @ " + first));
        EXPECT_TRUE(t.LoadCalibration());
        bool valid = false;
        std::string path;
        t.GetCalibrationFileStatus(valid, path);
        EXPECT_TRUE(valid);
        EXPECT_EQ(path, second);
    }
    // The block has ended, and the engine's destructor has removed the copy it still held.
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(log.contains("[1] deleting calibration file @ " + second));
    {
        mvr::Tracker t(&sink, &hammer, nullptr, {}, false, 0.1468f, 1, clock);
        t.setCalibrationFileValid(true, users.c_str());
        t.setCalibrationFileValid(true, nullptr);
        // The message appears for the user's file too, yet the file stays on disk, as the last
        // check shows. The line alone does not prove a deletion.
        EXPECT_TRUE(log.contains("[3] deleting calibration file @ " + users));
        EXPECT_FALSE(t.LoadCalibration());
        EXPECT_TRUE(log.contains("Environment Error: Failed to determine Marlix Calibration File Name"));
    }
    EXPECT_TRUE(fs::exists(users)) << "a file outside the temporary folder is the user's";
}

TEST_F(Setup, MotherboardTypeSetsTheRotationsOnce)
{
    // Type -1 leaves the rotations at zero until a real type is set.
    mvr::Tracker t(&sink, &hammer, nullptr, {}, false, 0.1468f, -1, clock);
    const auto rotations = [&] {
        const mvr::MarlixCameraParams p = t.GetCameraParams();
        return std::vector<float>(p.rotationDegrees, p.rotationDegrees + 4);
    };
    EXPECT_EQ(rotations(), (std::vector<float>{0, 0, 0, 0}));
    t.SetMotherboardType(1);
    EXPECT_EQ(rotations(), (std::vector<float>{30, -30, 30, -30}));
    // GetCameraParams hands out a copy, so the changed angle counts only after SetCameraParams.
    // The 5 then survives both a repeat of type 1 and type 7, while type 0 puts all four back to
    // 0.
    mvr::MarlixCameraParams p = t.GetCameraParams();
    p.rotationDegrees[0] = 5;
    t.SetCameraParams(p);
    t.SetMotherboardType(1);
    EXPECT_EQ(rotations()[0], 5.0f) << "the same type changes nothing";
    t.SetMotherboardType(7);
    EXPECT_EQ(rotations()[0], 5.0f);
    t.SetMotherboardType(0);
    EXPECT_EQ(rotations(), (std::vector<float>{0, 0, 0, 0}));
}

} // namespace

namespace {

using Settings = Setup;

// Settings with some values left out on purpose, so tests can tell set from unset. Each PerCamera
// takes the inner pair and then the outer pair, which become slots 0 to 3: the shutter delays {1,
// 2}, {3, 4} put 4 in slot 3.
mvr::settings::Glimra customValues()
{
    mvr::settings::Glimra g;
    mvr::settings::CameraParams inner;
    inner.setExposure(77);
    g.setInnerCameras(inner);
    g.setShutterDelay(mvr::settings::PerCamera<int>({1, 2}, {3, 4}));
    g.setCameraRotation(mvr::settings::PerCamera<float>({10, -10}, {20, -20}));
    g.setGutter(mvr::settings::PerCamera<cv::Rect>({{1, 2, 300, 400}, {0, 0, 640, 480}},
                                                   {{5, 6, 600, 470}, {0, 0, 640, 480}}));
    return g;
}

TEST_F(Settings, CustomValuesReachEntriesCamerasModulesAndGutters)
{
    make();
    ASSERT_NE(engine->ThreadSetup(), nullptr);
    // Applied to a started engine, so the values have to reach the running cameras as well as the
    // stored parameters.
    ASSERT_TRUE(engine->ApplyCustomValues(customValues()));
    mvr::MarlixCameraParams p = engine->GetCameraParams();
    EXPECT_EQ(p.inner[0], 77);
    EXPECT_EQ(p.inner[1], -1) << "not set: unchanged";
    EXPECT_EQ(p.shutterDelay[3], 4);
    EXPECT_EQ(p.rotationDegrees[2], 20.0f);
    // Goes from slot 1 through the kit index to the serial number, by which the simulator keeps
    // its camera state. Slot 1 has the second shutter delay, 2.
    const int innerRight = kit::TT_GetCamera(engine->GetKitCameraIndex(1))->Serial();
    EXPECT_EQ(sim.cameraState(innerRight).shutterDelay, 2);
    EXPECT_EQ(sim.cameraState(innerRight).exposure, 77);
    mvr::BlobGutterRecord gutter{};
    ASSERT_TRUE(engine->GetBlobGutter(0, gutter));
    // x 1 plus width 300.
    EXPECT_EQ(gutter.right, 301);

    // Defaults fill only what is unset, unless forced.
    engine->ApplySettings(nullptr, false);
    // Without force, -1 marks a value as free to fill: inner[1] goes from -1 to 15, while the 77
    // set above stays. The forced call further down replaces even that, with 25.
    p = engine->GetCameraParams();
    EXPECT_EQ(p.inner[0], 77);
    EXPECT_EQ(p.inner[1], 15);
    EXPECT_EQ(p.outer[2], 200);
    engine->ApplySettings(nullptr, true);
    EXPECT_EQ(engine->GetCameraParams().inner[0], 25);
}

TEST_F(Settings, ExportThenImportChangesNothing)
{
    make();
    ASSERT_NE(engine->ThreadSetup(), nullptr);
    ASSERT_TRUE(engine->ApplyCustomValues(customValues()));
    const std::string file = dir.file("custom.xml");
    ASSERT_TRUE(engine->ExportCustomValues(file.c_str()));
    mvr::settings::Glimra exported;
    ASSERT_TRUE(engine->GetCustomValues(exported));

    // This engine is never started, so the import must work on the stored values alone.
    mvr::Tracker other(&sink, &hammer, nullptr, {}, false, 0.1468f, 1, clock);
    EXPECT_FALSE(other.ImportCustomValues(dir.file("missing.xml").c_str()));
    ASSERT_TRUE(other.ImportCustomValues(file.c_str()));
    const mvr::MarlixCameraParams a = engine->GetCameraParams(), b = other.GetCameraParams();
    // Compares only the fields that lie before cameraCount; the count belongs to a started engine,
    // and a field moved behind it would drop out of this check.
    EXPECT_EQ(std::memcmp(&a, &b, offsetof(mvr::MarlixCameraParams, cameraCount)), 0);
    for (int slot = 0; slot < 4; ++slot) {
        mvr::BlobGutterRecord ga{}, gb{};
        ASSERT_TRUE(engine->GetBlobGutter(slot, ga));
        ASSERT_TRUE(other.GetBlobGutter(slot, gb));
        EXPECT_EQ(std::memcmp(&ga, &gb, sizeof ga), 0) << slot;
    }
    EXPECT_FALSE(exported.hasCalFile()) << "the test's calibration lies in the temporary folder";
}

TEST_F(Settings, CalibrationFileAmongCustomValues)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string temporary = std::string(tmp && *tmp ? tmp : "/tmp") + "/CameraCalMixedCase.yml";
    fs::copy_file(calibration, temporary, fs::copy_options::overwrite_existing);
    make();
    ASSERT_NE(engine->ThreadSetup(), nullptr);
    // Opened after the first start-up, so the one ready message counted below can only come from
    // the restart.
    kvtest::LogCapture log;
    mvr::settings::Glimra g;
    g.setCalFile(temporary);
    ASSERT_TRUE(engine->ApplyCustomValues(g));
    EXPECT_EQ(log.countContaining("Glimra Ready..."), 1) << "a new calibration restarts the tracking";
    mvr::settings::Glimra read;
    ASSERT_TRUE(engine->GetCustomValues(read));
    EXPECT_FALSE(read.hasCalFile()) << "a temporary copy is not a setting";
    bool valid = false;
    std::string path;
    engine->GetCalibrationFileStatus(valid, path);
    EXPECT_EQ(path, temporary) << "the stored path keeps its case";
    // Loading by the stored path shows that it is still usable, which a path changed to lower case
    // would not be where file names are case-sensitive.
    EXPECT_TRUE(engine->LoadCalibration());
}

} // namespace
