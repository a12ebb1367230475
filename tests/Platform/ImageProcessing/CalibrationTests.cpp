// Calibration of the simulated rig from marker grid views: intrinsic models
// of the four cameras, their relative poses, the display frame from the
// fixture, the files the steps write, raw data, modes and callbacks.
#include "Platform/Camera/CameraSimulator.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

#include "GridRig.h"
#include "PoseChecks.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

using kivora::platform::CameraSimulator;
namespace scene = kivora::platform::scene;

namespace {

using kvtest::angleBetween;

// One object takes both callback interfaces. The mutex is needed because calls can arrive from a
// processing thread while the test reads the lists.
struct Recorder : Trevane::ICalibrationTimeRemaining, Trevane::IModeChanged {
    std::mutex mutex;
    // Pairs of new mode, then old mode, in order of arrival.
    std::vector<std::pair<int, int>> modes;
    int timeReports = 0;
    void TimeRemaining(int, float) override
    {
        std::lock_guard<std::mutex> l(mutex);
        ++timeReports;
    }
    void ModeChanged(int newMode, int oldMode) override
    {
        std::lock_guard<std::mutex> l(mutex);
        modes.emplace_back(newMode, oldMode);
    }
    std::vector<std::pair<int, int>> lighting;
    void LightingChanged(int exposure, int illumination) override
    {
        std::lock_guard<std::mutex> l(mutex);
        lighting.emplace_back(exposure, illumination);
    }
    // Returns a copy made under the lock, so the comparison works on a list that can no longer
    // change.
    std::vector<std::pair<int, int>> changes()
    {
        std::lock_guard<std::mutex> l(mutex);
        return modes;
    }
};

// Parameter: the cameras deliver images (true) or blobs.
class Calibration : public ::testing::TestWithParam<bool> {
protected:
    // The simulator is one instance shared by the whole process, which is why it is reset both
    // before and after each test.
    CameraSimulator& sim = CameraSimulator::instance();
    kvtest::TempDir dir;
    Trevane::StartupParams startup;
    // Members are built in declaration order: rig takes startup, and station refers into rig.
    // Moving either one up would use an object not yet constructed.
    kvtest::GridRig rig{startup};
    const scene::Scene& station = rig.station;

    void SetUp() override
    {
        sim.reset();
        ASSERT_TRUE(sim.configure(station));
        // With the stepped clock the test itself decides when the next frame comes, so frame
        // counts are repeatable.
        sim.setClock(CameraSimulator::Clock::Stepped);
    }
    void TearDown() override { sim.reset(); }

    // Sends the output of all three steps to the temporary folder. No complete calibration file is
    // named, so Initialize() starts at the intrinsic step.
    Trevane::CompleteRuntimeParams params()
    {
        Trevane::CompleteRuntimeParams p;
        p.Startup().IntrinsicCalibrationDirectory() = dir.path();
        p.Startup().ExtrinsicCalibrationDirectory() = dir.path();
        p.Startup().WorldCalibrationDirectory() = dir.path();
        return p;
    }

    void frames(Trevane::SceneProcessing& sp, int count)
    {
        for (int i = 0; i < count; ++i)
            kvtest::stepOneFrame(sp);
    }

};

// Walks one SceneProcessing through intrinsic, extrinsic and world calibration to the running
// mode, comparing each result with the simulated station's true values. It then restarts from the
// written file, puts the raw data through saving, loading and damage, and finally solves the first
// two steps from raw data alone. Each part relies on the state left by the one before.
TEST_P(Calibration, TheRigIsCalibratedStepByStepAndTheWorldFileRunsTheTracking)
{
    // Set before Initialize() and kept to the end of the test, so the later restarts use the same
    // kind of input. Without the parameter the variable is removed, not set to another value.
    kvtest::ScopedEnv images("KIVORA_ACQUISITION_IMAGES",
                             GetParam() ? std::optional<std::string>("1") : std::nullopt);
    // Declared before sp and therefore destroyed after it: sp holds a pointer to it.
    Recorder recorder;
    Trevane::SceneProcessing sp(nullptr, {0.0, 8.0});
    sp.SetIModeChanged(&recorder);
    sp.SetICalibrationTimeRemaining(&recorder);
    ASSERT_TRUE(sp.Initialize(params(), nullptr));
    EXPECT_EQ(sp.Mode(), Trevane::ActiveModeIntrinsic);
    if (GetParam()) {
        // The grids are then found in the images.
        kvtest::stepUntilImages(sp);
        Trevane::ImageProcessing* ip = sp.GetImageProcessing(0);
        // Held while the raw image is looked at, so processing cannot replace it meanwhile.
        Trevane::ImageProcessing::AutoLock lock(*ip, 0);
        EXPECT_FALSE(ip->GetImageRaw().empty());
    } else {
        EXPECT_NE(sp.GetImageAcquisition()->GetBlobProvider(), nullptr);
    }
    EXPECT_TRUE(sp.GetRawCameraCalibrationEmpty());
    EXPECT_FALSE(sp.GetExtrinsicSolved());
    EXPECT_FALSE(sp.GetWorldSolved());

    // Intrinsic: focal lengths within 1 %, distortion close to the lenses'.
    rig.showIntrinsicViews([&](int n) { frames(sp, n); });
    // Polled, because the solving may finish only after the last frame was stepped.
    ASSERT_TRUE(kvtest::waitFor([&] { return sp.Mode() == Trevane::ActiveModeExtrinsic; }));
    const auto used = sp.IntrinsicImagesUsed();
    const auto rms = sp.IntrinsicRmsError();
    for (int j = 0; j < 4; ++j) {
        // Both sides are looked up by acquisition index, so estimate and truth belong to the same
        // camera.
        const scene::CameraModel& truth = *station.rig.byAcquisitionIndex(j);
        Trevane::ImageProcessing* ip = sp.GetImageProcessing(j);
        ASSERT_NE(ip, nullptr);
        EXPECT_TRUE(ip->GetIntrinsicSolved()) << j;
        EXPECT_GE(used[size_t(j)], Trevane::SceneProcessing::kMinIntrinsicImages) << j;
        EXPECT_LT(rms[size_t(j)], Trevane::SceneProcessing::kMaxSolvedRmsPx) << j;
        EXPECT_GT(ip->GetIntrinsicCoveragePercentage(), 0.0);
        const cv::Matx33d K = ip->CameraMatrix();
        // The focal length tolerance is relative: a true value of 1000 px would allow 10 px either
        // way. The principal point below has a fixed limit of 3 px.
        EXPECT_NEAR(K(0, 0), truth.K(0, 0), 0.01 * truth.K(0, 0)) << j;
        EXPECT_NEAR(K(1, 1), truth.K(1, 1), 0.01 * truth.K(1, 1)) << j;
        EXPECT_NEAR(K(0, 2), truth.K(0, 2), 3.0) << j;
        EXPECT_NEAR(K(1, 2), truth.K(1, 2), 3.0) << j;
        const cv::Vec<double, 5> d = ip->DistCoeffs();
        // The coefficients are in OpenCV's order k1, k2, p1, p2, k3. The second radial term gets a
        // wider limit than the first, the tangential ones a tighter one, and k3 is not compared.
        EXPECT_NEAR(d[0], truth.dist[0], 0.01) << j;
        EXPECT_NEAR(d[1], truth.dist[1], 0.03) << j;
        EXPECT_NEAR(d[2], truth.dist[2], 0.001) << j;
        EXPECT_NEAR(d[3], truth.dist[3], 0.001) << j;
        EXPECT_TRUE(std::filesystem::exists(dir.path() + "/" + ip->IntrinsicFileName())) << j;
    }
    EXPECT_FALSE(sp.GetRawCameraCalibrationEmpty());

    // Extrinsic: each pair's relative pose within 1 mm and 0.2 degrees.
    rig.showExtrinsicViews(sp, [&](int n) { frames(sp, n); });
    // As the programs do: the fixture is solved when asked for.
    sp.SetManualCalibrationEnabled(true);
    ASSERT_TRUE(kvtest::waitFor([&] { return sp.Mode() == Trevane::ActiveModeWorld; }));
    EXPECT_GE(sp.ExtrinsicImageSetsUsed(), sp.ExtrinsicMinNumImageSetsRequired());
    EXPECT_LT(sp.ExtrinsicRmsError(), Trevane::SceneProcessing::kMaxSolvedRmsPx);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/" + sp.FormFileName(1)));
    // The direction matters: cameras 3 and 0 are compared both ways. Together the pairs link all
    // four cameras, so one misplaced camera cannot go unnoticed.
    const int pairs[][2] = {{2, 1}, {3, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 2}};
    // With x_a = Ra X + ta and x_b = Rb X + tb, eliminating X gives x_b = Rb Ra^T x_a + (tb - R
    // ta), where R is Rb Ra^T. The common frame cancels out, so poses can be compared before the
    // world step has found the display frame.
    auto relative = [](const scene::CameraModel& a, const scene::CameraModel& b, cv::Matx33d& R,
                       cv::Vec3d& t) {
        R = b.R * a.R.t();
        t = b.t - R * a.t;
    };
    for (const auto& pr : pairs) {
        cv::Matx33d Rt, Rs;
        cv::Vec3d tt, ts;
        relative(*station.rig.byAcquisitionIndex(pr[0]), *station.rig.byAcquisitionIndex(pr[1]), Rt, tt);
        relative(sp.GetImageProcessing(pr[0])->Model(), sp.GetImageProcessing(pr[1])->Model(), Rs, ts);
        // Translations are in metres and angles in degrees, so 0.001 is the 1 mm named above.
        EXPECT_LT(cv::norm(ts - tt), 0.001) << pr[0] << "-" << pr[1];
        EXPECT_LT(angleBetween(Rs, Rt), 0.2) << pr[0] << "-" << pr[1];
    }

    // World: the fixture on the display puts the cameras in the display frame.
    const scene::Pose fixture = rig.fixturePose(sp.GetCompleteRuntimeParams().Startup());
    // Checks the setup, not the calibration: if a camera could not see the fixture well enough, a
    // failure further down would be misleading.
    for (const auto& cam : station.rig.cameras)
        ASSERT_TRUE(kvtest::visible(cam, station.targets[2], fixture, 8)) << cam.serial;
    rig.fixture.set(fixture);
    frames(sp, 3);
    // Three frames with the fixture in view must not solve anything, because manual calibration is
    // enabled. After the request one more frame is enough.
    EXPECT_FALSE(sp.GetWorldSolved());
    sp.RequestManualCalibration();
    frames(sp, 1);
    ASSERT_TRUE(kvtest::waitFor([&] { return sp.Mode() == Trevane::ActiveModeRunning; }));
    EXPECT_TRUE(sp.GetWorldSolved());
    EXPECT_LT(sp.WorldRmsError(), 1.0);
    for (int j = 0; j < 4; ++j) {
        const scene::CameraModel& truth = *station.rig.byAcquisitionIndex(j);
        const scene::CameraModel m = sp.GetImageProcessing(j)->Model();
        // Absolute poses can be compared now that the cameras are in the display frame: 2 mm for
        // the centre and 0.3 degrees for the rotation.
        EXPECT_LT(cv::norm(m.center() - truth.center()), 0.002) << j;
        EXPECT_LT(angleBetween(m.R, truth.R), 0.3) << j;
    }
    // The modes are 0 intrinsic, 1 extrinsic, 2 world and 3 running, with the new one first. An
    // exact match also rules out repeated or skipped reports.
    EXPECT_EQ(recorder.changes(), (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {3, 2}}));
    EXPECT_GT(recorder.timeReports, 0);

    // The world step's file is the calibration the tracking runs with.
    const std::string file = dir.path() + "/" + sp.FormFileName(2);
    Trevane::CompleteRuntimeParams written;
    ASSERT_TRUE(written.Load(file));
    EXPECT_TRUE(written.Complete());
    EXPECT_TRUE(written == sp.GetCompleteRuntimeParams());
    EXPECT_GT(written.World().Time().year, 2000);
    // Stopped before it is initialized again with other parameters. The new ones name only the
    // file, so the running mode that follows must come from its content.
    sp.Stop();
    Trevane::CompleteRuntimeParams run;
    run.Startup().CompleteRuntimeParamsFile() = file;
    ASSERT_TRUE(sp.Initialize(run, nullptr));
    EXPECT_EQ(sp.Mode(), Trevane::ActiveModeRunning);
    EXPECT_TRUE(sp.GetWorldSolved());

    // Raw data: saved, loaded into a fresh object and saved again unchanged.
    const std::string raw = dir.path() + "/raw.dat";
    ASSERT_TRUE(sp.SaveRawCameraCalibrationData(raw));
    Trevane::SceneProcessing fresh(nullptr);
    ASSERT_TRUE(fresh.LoadRawCameraCalibrationData(raw));
    EXPECT_FALSE(fresh.GetRawCameraCalibrationEmpty());
    ASSERT_TRUE(fresh.SaveRawCameraCalibrationData(dir.path() + "/again.dat"));
    // Comparing bytes shows that loading loses nothing and that saving writes the same data the
    // same way.
    EXPECT_EQ(kvtest::readFile(raw), kvtest::readFile(dir.path() + "/again.dat"));

    // Bad raw files change nothing.
    const std::string bytes = kvtest::readFile(raw);
    struct Case {
        const char* name;
        std::string content;
    };
    std::string flipped = bytes;
    // Changes a single bit and keeps the length, so a check of the size alone would not notice it.
    flipped[bytes.size() / 2] = char(flipped[bytes.size() / 2] ^ 0x40);
    std::string hugeCount = bytes;
    hugeCount[20] = char(0xFF); // first count of the payload (the CRC no longer matches either)
    const Case cases[] = {{"truncated.dat", bytes.substr(0, bytes.size() - 3)},
                          {"flipped.dat", flipped},
                          {"trailing.dat", bytes + "x"},
                          {"magic.dat", "KVRAWCAX" + bytes.substr(8)},
                          {"huge.dat", hugeCount},
                          {"empty.dat", ""}};
    // Damaged files are tried on two objects: this one must stay empty, and fresh must keep the
    // data it already has.
    Trevane::SceneProcessing empty(nullptr);
    for (const Case& c : cases) {
        const std::string path = dir.path() + "/" + c.name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is loaded.
        std::ofstream(path, std::ios::binary) << c.content;
        EXPECT_FALSE(empty.LoadRawCameraCalibrationData(path)) << c.name;
        EXPECT_TRUE(empty.GetRawCameraCalibrationEmpty()) << c.name;
        EXPECT_FALSE(fresh.LoadRawCameraCalibrationData(path)) << c.name;
    }
    EXPECT_FALSE(empty.LoadRawCameraCalibrationData(dir.path() + "/missing.dat"));
    // Saved once after all the refusals; equal bytes show that none of them altered the loaded
    // data.
    ASSERT_TRUE(fresh.SaveRawCameraCalibrationData(dir.path() + "/after.dat"));
    EXPECT_EQ(kvtest::readFile(raw), kvtest::readFile(dir.path() + "/after.dat"));

    // The raw data solves the intrinsic and extrinsic steps again without a
    // single view of a grid.
    sp.Stop();
    // Must come before loading, since it empties the raw data as well. Initialize() below keeps
    // what was loaded.
    sp.ClearAllCalibration();
    EXPECT_TRUE(sp.GetRawCameraCalibrationEmpty());
    ASSERT_TRUE(sp.LoadRawCameraCalibrationData(raw));
    ASSERT_TRUE(sp.Initialize(params(), nullptr));
    EXPECT_EQ(sp.Mode(), Trevane::ActiveModeIntrinsic);
    // Two frames are enough to pass both steps from the loaded data. The mode then rests at the
    // world step, which still needs the fixture.
    frames(sp, 2);
    EXPECT_EQ(sp.Mode(), Trevane::ActiveModeWorld);
    for (int j = 0; j < 4; ++j) {
        const scene::CameraModel& truth = *station.rig.byAcquisitionIndex(j);
        EXPECT_NEAR(sp.GetImageProcessing(j)->CameraMatrix()(0, 0), truth.K(0, 0), 0.01 * truth.K(0, 0)) << j;
    }
    sp.SetIModeChanged(nullptr);
    sp.SetICalibrationTimeRemaining(nullptr);
}

// The suffix function names the runs Images and Blobs instead of 1 and 0, so a failure tells which
// input was used.
INSTANTIATE_TEST_SUITE_P(BlobsOrImages, Calibration, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Images" : "Blobs"; });

TEST(CalibrationControl, ModesCallbacksResetsAndFiles)
{
    CameraSimulator& sim = CameraSimulator::instance();
    sim.reset();
    sim.setClock(CameraSimulator::Clock::Stepped);
    kvtest::TempDir dir;
    Trevane::CompleteRuntimeParams cal;
    // The simulated rig itself serves as the calibration, so no solving is needed to get a valid
    // file.
    cal.Rig() = sim.currentScene().rig;
    const std::string file = dir.path() + "/cal.xml";
    ASSERT_TRUE(cal.Save(file));
    Trevane::CompleteRuntimeParams params;
    params.Startup().CompleteRuntimeParamsFile() = file;
    Recorder recorder;
    Trevane::SceneProcessing sp(nullptr);
    sp.SetIModeChanged(&recorder);
    ASSERT_TRUE(sp.Initialize(params, nullptr));
    // A calibration file without step keys is a finished calibration.
    EXPECT_EQ(sp.Mode(), Trevane::ActiveModeRunning);
    EXPECT_TRUE(sp.GetExtrinsicSolved());
    EXPECT_TRUE(sp.GetWorldSolved());
    for (int j = 0; j < 4; ++j)
        EXPECT_TRUE(sp.GetImageProcessing(j)->GetIntrinsicSolved()) << j;
    // With four cameras the valid indices are 0 to 3, so 4 is the first one out of range.
    EXPECT_FALSE(sp.ImageProcessingValid(4));

    // Changes are reported once each, new mode first; others are ignored.
    sp.ChangeMode(Trevane::ActiveModeVerification);
    sp.ChangeMode(Trevane::ActiveModeVerification);
    sp.ChangeMode(7);
    sp.ChangeMode(Trevane::ActiveModeRunning);
    // Each reset goes back to its step.
    sp.ResetWorldCalibration();
    EXPECT_FALSE(sp.GetWorldSolved());
    sp.ResetExtrinsicCalibration();
    EXPECT_FALSE(sp.GetExtrinsicSolved());
    sp.ResetIndividualIntrinsicCalibration(2);
    // Only camera 2 loses its solution, yet the mode as a whole goes back to the intrinsic step.
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(sp.GetImageProcessing(j)->GetIntrinsicSolved(), j != 2) << j;
    EXPECT_EQ(sp.Mode(), Trevane::ActiveModeIntrinsic);
    // A calibration file brings the running mode back.
    ASSERT_TRUE(sp.LoadCompleteCameraParams(file));
    // In order: to verification and back to running, then world, extrinsic and intrinsic through
    // the three resets, then running through the file. The second request for verification and the
    // unknown mode 7 leave no entry.
    EXPECT_EQ(recorder.changes(),
              (std::vector<std::pair<int, int>>{{4, 3}, {3, 4}, {2, 3}, {1, 2}, {0, 1}, {3, 0}}));
    // Unregistered: nothing more arrives.
    // Searching the fixture with lighting cycling: every camera steps to the
    // next lighting after ten frames without it, and the change is reported.
    sp.ResetWorldCalibration();
    sp.SetWorldCycleLightingEnabled(true);
    // Twelve frames are more than the ten that trigger a change and too few for a second one, so
    // exactly one report is expected.
    for (int i = 0; i < 12; ++i) {
        // Read before the step and awaited after it, so each frame is processed before the next
        // one comes. Otherwise several frames could fall into one round and the count would be
        // short.
        const auto rounds = sp.GetWorkerRounds();
        sim.step();
        ASSERT_TRUE(kvtest::waitFor([&] { return sp.GetWorkerRounds() > rounds; }));
    }
    {
        std::lock_guard<std::mutex> l(recorder.mutex);
        ASSERT_EQ(recorder.lighting.size(), 1u);
        EXPECT_EQ(recorder.lighting[0], std::make_pair(40, 8));
    }
    // The new exposure must have reached every camera, not just the callback.
    for (int serial : sim.currentScene().rig.acquisitionSerials())
        EXPECT_EQ(sim.cameraState(serial).exposure, 40) << serial;
    ASSERT_TRUE(sp.LoadCompleteCameraParams(file));
    sp.SetIModeChanged(nullptr);
    sp.ClearAllCalibration();
    EXPECT_EQ(sp.Mode(), Trevane::ActiveModeIntrinsic);
    // Six changes from above, then {2, 3} from the world reset and {3, 2} from the file. Clearing
    // happens after unregistering, so it adds none.
    EXPECT_EQ(recorder.changes().size(), 8u);
    ASSERT_TRUE(sp.LoadCompleteCameraParams(file));

    // Bad calibration files change nothing.
    sp.SetVelmoraSerialNumber("VM-0077");
    const Trevane::CompleteRuntimeParams before = sp.GetCompleteRuntimeParams();
    struct Case {
        const char* name;
        const char* text;
    };
    // A null text means the file is never written, which makes it the missing one.
    const Case cases[] = {{"missing.xml", nullptr},
                          {"garbage.xml", "<?xml version=\"1.0\"?>\n<opencv_storage><cameras>"},
                          {"nocameras.yml", "%YAML:1.0\n---\nformat: 1\ncamera_count: 0\ncameras: []\n"},
                          {"text.cal", "not a calibration"}};
    for (const Case& c : cases) {
        const std::string path = dir.path() + "/" + c.name;
        if (c.text)
            std::ofstream(path) << c.text;
        EXPECT_FALSE(sp.LoadCompleteCameraParams(path)) << c.name;
        EXPECT_TRUE(sp.GetCompleteRuntimeParams() == before) << c.name;
        EXPECT_EQ(sp.GetVelmoraSerialNumber(), "VM-0077") << c.name;
        EXPECT_EQ(sp.Mode(), Trevane::ActiveModeRunning) << c.name;
    }
    // A calibration whose step list does not fit its cameras is refused too.
    ASSERT_TRUE(cal.Save(dir.path() + "/odd.xml"));
    {
        std::string body = kvtest::readFile(dir.path() + "/odd.xml");
        const auto at = body.find("<intrinsic_rms>");
        ASSERT_NE(at, std::string::npos);
        // The insertion further back in the text comes first, so the position in at still holds
        // for the replacement. Together they add three values to the list.
        body.insert(body.find("</intrinsic_rms>"), " 0.1");
        body.replace(at, std::string("<intrinsic_rms>").size(), "<intrinsic_rms>0.1 0.2 ");
        std::ofstream(dir.path() + "/odd.xml", std::ios::trunc) << body;
    }
    EXPECT_FALSE(sp.LoadCompleteCameraParams(dir.path() + "/odd.xml"));

    // Save and load round trip, with the serial number.
    ASSERT_TRUE(sp.SaveCompleteCameraParams(dir.path() + "/complete.xml"));
    EXPECT_NE(kvtest::readFile(dir.path() + "/complete.xml").find("<?xml"), std::string::npos);
    Trevane::CompleteRuntimeParams back;
    ASSERT_TRUE(back.Load(dir.path() + "/complete.xml"));
    // Comparing with the copy taken before the refused files also confirms that none of them,
    // odd.xml included, left a trace.
    EXPECT_TRUE(back == before);
    EXPECT_TRUE(back.Complete());
    // Saving must fail without creating the missing folders.
    EXPECT_FALSE(sp.SaveCompleteCameraParams(dir.path() + "/no/such/folder/complete.xml"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/no"));

    // File names of the steps.
    EXPECT_FALSE(sp.FormFileName(1).empty());
    EXPECT_FALSE(sp.FormFileName(2).empty());
    EXPECT_NE(sp.FormFileName(1), sp.FormFileName(2));
    // Only steps 1 and 2 have a common file. The intrinsic step writes one per camera, named after
    // its serial number.
    EXPECT_TRUE(sp.FormFileName(0).empty());
    EXPECT_TRUE(sp.FormFileName(3).empty());
    EXPECT_EQ(sp.GetImageProcessing(0)->IntrinsicFileName(),
              "intrinsic_" + std::to_string(sp.GetImageAcquisition()->GetCameraSerialNumber(0)) + ".xml");
    sp.Stop();
    sim.reset();
}

TEST(CalibrationControl, StartupParamsKeepCommandLineValuesAndSerialNumberFile)
{
    kvtest::TempDir dir;
    Trevane::StartupParams file;
    file.CameraType() = 0;
    file.IntrinsicBoardNumCornersHorizontal() = 12;
    file.WorldCalibrationDirectory() = "/from/file";
    file.WorldDisplayOffsetRpyDegrees() = {1.5, -2, 30};
    const std::string path = dir.path() + "/params.xml";
    ASSERT_TRUE(file.Save(path));

    Trevane::StartupParams commandLine;
    commandLine.CameraType() = 1;
    commandLine.IntrinsicBoardNumCornersHorizontal() = 10;
    // With false, values already set on the object win and the file fills in the rest: the camera
    // type stays 1 and the corner count 10, while the directory and offset come from the file.
    ASSERT_TRUE(commandLine.Load(path, false));
    EXPECT_EQ(commandLine.CameraType(), 1);
    EXPECT_EQ(commandLine.IntrinsicBoardNumCornersHorizontal(), 10);
    EXPECT_EQ(commandLine.WorldCalibrationDirectory(), "/from/file");
    EXPECT_EQ(commandLine.WorldDisplayOffsetRpyDegrees(), cv::Vec3d(1.5, -2, 30));
    Trevane::StartupParams all = commandLine;
    // With true the file wins everywhere, so the result equals the parameters that were saved.
    ASSERT_TRUE(all.Load(path, true));
    EXPECT_TRUE(all == file);
    std::ofstream(dir.path() + "/bad.xml") << "<?xml version=\"1.0\"?><opencv_storage><camera_type>";
    // The copy shows that neither a broken nor an absent file changes anything already loaded.
    const Trevane::StartupParams kept = all;
    EXPECT_FALSE(all.Load(dir.path() + "/bad.xml"));
    EXPECT_FALSE(all.Load(dir.path() + "/none.xml"));
    EXPECT_TRUE(all == kept);

    Trevane::SerialNumberParams sn;
    sn.SerialNumber() = "VM-1234";
    ASSERT_TRUE(sn.Save(dir.path() + "/VelmoraSN.xml"));
    Trevane::SerialNumberParams read;
    ASSERT_TRUE(read.Load(dir.path() + "/VelmoraSN.xml"));
    EXPECT_EQ(read.SerialNumber(), "VM-1234");
    // The same rule holds for the serial number: a failed load keeps the one read before.
    EXPECT_FALSE(read.Load(dir.path() + "/bad.xml"));
    EXPECT_EQ(read.SerialNumber(), "VM-1234");
}

} // namespace
