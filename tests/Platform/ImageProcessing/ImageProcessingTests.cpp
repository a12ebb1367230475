// The image-processing library over the simulated cameras and the real
// acquisition module: calibration files, poses and markers against the
// scripted scene, processing only on new frame groups, re-initialisation.
#include "Platform/ImageProcessing/ImageProcessing.h"
#include "Platform/Camera/CameraSimulator.h"
#include "Platform/Camera/UsbCapture.h"

#include "PoseChecks.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using kivora::platform::CameraSimulator;
namespace scene = kivora::platform::scene;

namespace {

using kvtest::angleBetween;

// Checks the processing library against a simulated station whose geometry is known, so measured
// poses and markers can be compared with the scripted truth. The fixture saves the scene's rig as
// a calibration file, and the parameters given to Initialize only name that file. A worker thread
// then processes the frame groups that a stepped clock releases one at a time, and tests wait on
// its round count before reading results. Lengths are in metres, and pose matrices are row-major
// with the translation in elements 3, 7 and 11. The simulator is shared by the process, so it is
// reset around each fixture test.
cv::Matx33d rotationOf(const float m[16]) {
    return cv::Matx33d(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]);
}

// The pose's points: its origin, then its z, x and y axes.
void expectAxisPoints(const Trevane::objectPose& pose) {
    // A fatal failure here leaves only this helper: the indexed reads below are skipped, but the
    // calling test goes on.
    ASSERT_EQ(pose.points.size(), 4u);
    const float* m = pose.matrix;
    EXPECT_EQ(pose.points[0], cv::Point3f(m[3], m[7], m[11]));
    // The axes are columns of the rotation part, given as directions without the origin added. The
    // comparison is exact, so the points must hold the very floats of the matrix.
    EXPECT_EQ(pose.points[1], cv::Point3f(m[2], m[6], m[10]));
    EXPECT_EQ(pose.points[2], cv::Point3f(m[0], m[4], m[8]));
    EXPECT_EQ(pose.points[3], cv::Point3f(m[1], m[5], m[9]));
}

TEST(RuntimeParams, CalibrationFileRoundTripAndBadFiles) {
    kvtest::TempDir dir;
    for (const char* name : {"cal.yml", "CameraCal1234.cal", "cal.xml"}) {
        Trevane::CompleteRuntimeParams p;
        p.Rig() = scene::Rig::displayStation();
        p.Startup().CameraType() = 1;
        p.VelmoraSerialNumber() = "VM-0042";
        const std::string path = dir.path() + "/" + name;
        ASSERT_TRUE(p.Save(path)) << name;
        Trevane::CompleteRuntimeParams q;
        ASSERT_TRUE(q.Load(path)) << name;
        EXPECT_TRUE(q == p) << name;
        EXPECT_EQ(q.VelmoraSerialNumber(), "VM-0042");
        EXPECT_EQ(q.Startup().CameraType(), 1);
        // One micrometre on a single camera must already break equality. Without this, an
        // operator== that skipped the rig would let the round trip above pass.
        q.Rig().cameras[2].t[0] += 1e-6;
        EXPECT_FALSE(q == p);
    }
    // Unreadable and empty files leave the parameters as they were.
    struct Case {
        const char* name;
        // Null means that no file is written, so Load meets a path that does not exist.
        const char* text;
    };
    const Case cases[] = {{"missing.yml", nullptr}, {"garbage.yml", "%YAML:1.0\n---\ncameras: [ {\n"},
                          {"empty.yml", "%YAML:1.0\n---\nformat: 1\n"}, {"binary.cal", "\x01\x02\x03"},
                          // The file storage's parser throws std::length_error here (found by fuzzing).
                          {"length_error.yml", "%YAML:1.\n   -o:3\n    :"},
                          // A matrix that claims 10^10 elements (found by fuzzing: the storage
                          // allocated it before reading the data).
                          {"huge_matrix.yml",
                           "%YAML:1.0\n---\nformat: 1\ncamera_count: 1\ncameras:\n   -\n      serial: 1\n"
                           "      image_width: 640\n      image_height: 480\n"
                           "      camera_matrix: !!opencv-matrix\n         rows: 100000\n         cols: 100000\n"
                           "         dt: d\n         data: [ 1. ]\n"}};
    for (const Case& c : cases) {
        const std::string path = dir.path() + "/" + c.name;
        if (c.text) std::ofstream(path) << c.text;
        Trevane::CompleteRuntimeParams p;
        // The serial number and the empty rig are the two witnesses that a failed Load changes
        // nothing, not even the fields it could read before the failure.
        p.VelmoraSerialNumber() = "kept";
        EXPECT_FALSE(p.Load(path)) << c.name;
        EXPECT_EQ(p.VelmoraSerialNumber(), "kept");
        EXPECT_TRUE(p.Rig().cameras.empty());
    }
    // A NUL in a line sends the file storage's parser into an endless loop
    // (found by fuzzing): such a file is refused unread.
    const std::string nul("%YAML:1.\n   -o\0\xff\xff\x01\0t 1\n:at 1\n:\n:", 32);
    // The string was built with its length of 32, because a plain C string would end at the first
    // NUL, after 14 bytes, and the file would lose the part that matters.
    kvtest::writeFile(dir.path() + "/nul.yml", nul);
    Trevane::CompleteRuntimeParams withNul;
    EXPECT_FALSE(withNul.Load(dir.path() + "/nul.yml"));
    // A plain text it never gets through either (found by fuzzing): refused
    // once the parse, tried aside, has run out of time.
    kvtest::writeFile(dir.path() + "/endless.yml", "%YAML:1.0\n   -o:3\nx  -o:3\n    :");
    Trevane::CompleteRuntimeParams endless;
    EXPECT_FALSE(endless.Load(dir.path() + "/endless.yml"));
    // The other readers of the file storage refuse those texts too.
    for (const char* name : {"/length_error.yml", "/nul.yml", "/endless.yml"}) {
        // The three files were written by the steps above, so this loop has to stay after them. A
        // missing file would be refused as well, and the check would then prove nothing about
        // damaged text.
        Trevane::StartupParams damaged;
        EXPECT_FALSE(damaged.Load(dir.path() + name)) << name;
        Trevane::SerialNumberParams serial;
        EXPECT_FALSE(serial.Load(dir.path() + name)) << name;
    }
    Trevane::StartupParams s;
    s.CompleteRuntimeParamsFile() = "/x/cal.yml";
    s.CameraType() = 1;
    ASSERT_TRUE(s.Save(dir.path() + "/params.xml"));
    Trevane::StartupParams t;
    ASSERT_TRUE(t.Load(dir.path() + "/params.xml"));
    EXPECT_TRUE(t == s);
    EXPECT_FALSE(t.Load(dir.path() + "/none.xml"));
}

class SceneProcessingTest : public ::testing::Test {
protected:
    // What one test configures here would still be in force in the next one without the resets in
    // SetUp and TearDown.
    CameraSimulator& sim = CameraSimulator::instance();
    kvtest::TempDir dir;
    std::string calibration;

    void SetUp() override {
        sim.reset();
        // Frames come only when a test asks for one, which ties each result to a known frame time.
        sim.setClock(CameraSimulator::Clock::Stepped);
        Trevane::CompleteRuntimeParams p;
        p.Rig() = sim.currentScene().rig;
        calibration = dir.path() + "/cal.yml";
        // GoogleTest skips the test body after a fatal failure in SetUp, so no test runs without
        // its calibration file.
        ASSERT_TRUE(p.Save(calibration));
    }
    void TearDown() override { sim.reset(); }

    // One frame group, processed.
    void step(Trevane::SceneProcessing& sp) {
        // The count is read before the frame is released. Read afterwards, it could already
        // include the round of a fast worker, and the wait would run out.
        const auto before = sp.GetWorkerRounds();
        sim.step();
        ASSERT_TRUE(kvtest::waitFor([&] { return sp.GetWorkerRounds() > before; }));
    }

    // Leaves the rig empty and names the file, so Initialize takes the cameras from disk on each
    // call. The re-initialisation test relies on this when it overwrites the file.
    Trevane::CompleteRuntimeParams params() {
        Trevane::CompleteRuntimeParams p;
        p.Startup().CompleteRuntimeParamsFile() = calibration;
        return p;
    }
};

TEST_F(SceneProcessingTest, WorkerRunsFromInitializeUntilStop) {
    Trevane::SceneProcessing sp(nullptr);
    EXPECT_FALSE(sp.WorkerRunning());
    ASSERT_TRUE(sp.Initialize(params(), nullptr));
    EXPECT_TRUE(sp.WorkerRunning());
    sp.Stop();
    EXPECT_FALSE(sp.WorkerRunning());
    // Stop is not final: the same object can be started again. It then goes out of scope with its
    // worker running, so destruction without a Stop is exercised too.
    ASSERT_TRUE(sp.Initialize(params(), nullptr));
    EXPECT_TRUE(sp.WorkerRunning());
    Trevane::objectPose none;
    EXPECT_TRUE(none.points.empty());
}

TEST_F(SceneProcessingTest, PosesAndMarkersFollowTheScene) {
    Trevane::SceneProcessing sp(nullptr);
    // Both exist only once Initialize has succeeded, so callers get null before that.
    EXPECT_EQ(sp.GetImageAcquisition(), nullptr);
    EXPECT_EQ(sp.GetNewDataReadyEvent(), nullptr);
    ASSERT_TRUE(sp.Initialize(params(), nullptr));
    ASSERT_NE(sp.GetImageAcquisition(), nullptr);
    ASSERT_NE(sp.GetNewDataReadyEvent(), nullptr);
    EXPECT_EQ(sp.GetImageProcessingCount(), 4);
    EXPECT_TRUE(sp.RuntimeReady());
    EXPECT_EQ(sp.Mode(), Trevane::ActiveModeRunning);
    const scene::Scene sc = sim.currentScene();
    for (int frame = 0; frame < 8; ++frame) {
        step(sp);
        // The truth is evaluated at the time of the frame just processed, which allows moving
        // targets to be compared without any interpolation.
        const double t = sim.lastFrameTime();
        const scene::Pose glasses = sc.targets[0].path(t);
        const scene::Pose stylus = sc.targets[1].path(t);
        Trevane::objectPose pose;
        ASSERT_TRUE(sp.GetGlassesPose(pose)) << frame;
        // The position may be off by 1 mm and, below, the rotation by 0.5 degrees.
        EXPECT_LT(cv::norm(cv::Vec3d(pose.matrix[3], pose.matrix[7], pose.matrix[11]) - glasses.t), 0.001);
        EXPECT_LT(angleBetween(rotationOf(pose.matrix), glasses.R), 0.5);
        expectAxisPoints(pose);
        const auto gm = sp.GetGlassesMarkers();
        ASSERT_EQ(gm.size(), 5u);
        for (size_t k = 0; k < gm.size(); ++k) {
            EXPECT_TRUE(gm[k].found);
            // Scene markers are given in the target's own frame, so the true pose carries them
            // into the world first. The library must report them in the scene's order, since both
            // sides use the same index.
            EXPECT_LT(cv::norm(cv::Vec3d(gm[k].position) - glasses.apply(sc.targets[0].markers[k])), 0.001);
        }
        ASSERT_TRUE(sp.GetStylusPose(pose));
        expectAxisPoints(pose);
        // The tip (origin of the stylus) and the body axis.
        EXPECT_LT(cv::norm(cv::Vec3d(pose.matrix[3], pose.matrix[7], pose.matrix[11]) - stylus.t), 0.002);
        const cv::Vec3d axis(pose.matrix[2], pose.matrix[6], pose.matrix[10]);
        // For unit vectors the dot product is the cosine of their angle, and cos(0.5 degrees) is
        // about 0.99996, so anything above that is within half a degree. The turn about the body
        // axis is not checked.
        EXPECT_GT(axis.dot(stylus.R * cv::Vec3d(0, 0, 1)), std::cos(0.5 * M_PI / 180.0));
        const auto sm = sp.GetStylusMarkers();
        // The list may be longer than the stylus has markers, so only the first three entries are
        // compared. The assertion also guards the indexing below.
        ASSERT_GE(sm.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(sm[k].selection, 1.0);
            EXPECT_LT(cv::norm(cv::Vec3d(sm[k].position) - stylus.apply(sc.targets[1].markers[k])), 0.001);
            ASSERT_EQ(sm[k].views.size(), 2u);
        }
        // Glasses blobs of the outer cameras, each valid one on a marker.
        for (int cam : {0, 3}) {
            const auto blobs = sp.GetGlassesBlobsPerCamera(cam);
            // The list may also hold blobs that are not valid, so the valid ones are counted:
            // five, one for each marker of the glasses.
            EXPECT_EQ(std::count_if(blobs.begin(), blobs.end(), [](const auto& b) { return b.valid; }), 5);
        }
    }
    const auto stats = sp.GetTrackedStatistics();
    // The expected 8 is the number of frames stepped above and has to change with that loop's
    // bound.
    EXPECT_EQ(stats.counters[0], 8);
    EXPECT_EQ(stats.counters[1], 0);
    EXPECT_EQ(stats.counters[2], 8);
    EXPECT_EQ(stats.counters[3], 8);
    EXPECT_EQ(stats.perCamera[0], 5);
    EXPECT_GT(sp.GetPeriodMilliseconds(), 0.0);
    EXPECT_GT(sp.GetExecutionMilliseconds(), 0.0);
    // The same frame group is never processed twice.
    EXPECT_FALSE(sp.ProcessFrame());
    // Eight steps gave exactly eight rounds: neither Initialize nor the refused call just above
    // adds one.
    EXPECT_EQ(sp.GetWorkerRounds(), 8);
    sp.Stop();
    EXPECT_FALSE(sp.RuntimeReady());
}

TEST_F(SceneProcessingTest, ReinitialisedWithAnotherCalibration) {
    Trevane::SceneProcessing sp(nullptr);
    ASSERT_TRUE(sp.Initialize(params(), nullptr));
    // Kept only to compare addresses after the restart; it is not used to reach the object.
    Trevane::ImageAcquisition* acq = sp.GetImageAcquisition();
    step(sp);
    Trevane::objectPose before;
    ASSERT_TRUE(sp.GetGlassesPose(before));
    // Processing is switched off as well as stopped, yet a frame must be processed after the next
    // Initialize, so a restart may not inherit the disabled state.
    sp.SetEnabled(false);
    sp.Stop();
    // A calibration whose world is shifted 5 cm along x: the same frame gives
    // a pose shifted by the same amount.
    Trevane::CompleteRuntimeParams moved;
    moved.Rig() = sim.currentScene().rig;
    // A camera maps a world point X to R*X + t. For the same image to belong to X + d, the new
    // translation must be t - R*d, here with d = (0.05, 0, 0). A marker at x = 0.10 is then
    // reported at x = 0.15.
    for (auto& c : moved.Rig().cameras) c.t = c.t - c.R * cv::Vec3d(0.05, 0, 0);
    ASSERT_TRUE(moved.Save(calibration));
    ASSERT_TRUE(sp.Initialize(params(), nullptr));
    EXPECT_EQ(sp.GetImageAcquisition(), acq);  // the acquisition is kept
    EXPECT_TRUE(sp.GetCompleteRuntimeParams() == moved);
    sim.setClock(CameraSimulator::Clock::Stepped);
    const auto rounds = sp.GetWorkerRounds();
    sim.step();
    ASSERT_TRUE(kvtest::waitFor([&] { return sp.GetWorkerRounds() > rounds; }));
    Trevane::objectPose after;
    ASSERT_TRUE(sp.GetGlassesPose(after));
    const scene::Pose truth = sim.currentScene().targets[0].path(sim.lastFrameTime());
    // Subtracting both the true position and the 5 cm shift must leave less than 1 mm.
    EXPECT_LT(cv::norm(cv::Vec3d(after.matrix[3], after.matrix[7], after.matrix[11]) - truth.t -
                       cv::Vec3d(0.05, 0, 0)),
              0.001);
    // A calibration file that cannot be read fails the restart.
    std::ofstream(calibration, std::ios::trunc) << "not a calibration";
    sp.Stop();
    EXPECT_FALSE(sp.Initialize(params(), nullptr));
    // The set-up that worked before must not stay in use after a failed restart.
    EXPECT_FALSE(sp.RuntimeReady());
}

TEST_F(SceneProcessingTest, SettingsAndImagesForDisplay) {
    Trevane::SceneProcessing sp(nullptr);
    ASSERT_TRUE(sp.Initialize(params(), nullptr));
    // A gutter that leaves out the whole image: no blob, no pose.
    sp.SetDistortionGutter({0, 0, 1, 1});
    step(sp);
    Trevane::objectPose pose;
    EXPECT_FALSE(sp.GetGlassesPose(pose));
    EXPECT_TRUE(sp.GetGlassesBlobsPerCamera(0).empty());
    // An empty gutter gives the image back. Without this the next missing pose could still come
    // from the gutter and would say nothing about the criteria.
    sp.SetDistortionGutter({});
    // Criteria that refuse every blob of that size.
    const double tiny[3] = {1.0, 2.0, 4.0};
    double saved[3];
    // Read before they are overwritten, so that the working values can be put back below.
    sp.GetGlassesBlobCriteria(saved);
    sp.SetGlassesBlobCriteria(tiny);
    sp.SetStylusBlobCriteria(tiny);
    step(sp);
    EXPECT_FALSE(sp.GetGlassesPose(pose));
    sp.SetGlassesBlobCriteria(saved);
    // The stylus gets the glasses' criteria, as its own were not saved. That is enough here
    // because only the glasses pose is checked afterwards.
    sp.SetStylusBlobCriteria(saved);
    sp.SetDisplayImages(true);
    step(sp);
    EXPECT_TRUE(sp.GetGlassesPose(pose));
    for (int j = 0; j < 4; ++j) {
        Trevane::ImageProcessing* ip = sp.GetImageProcessing(j);
        ASSERT_NE(ip, nullptr);
        // The lock lasts until the end of the loop pass and so covers both reads of the image.
        Trevane::ImageProcessing::AutoLock lock(*ip, 0);
        EXPECT_EQ(ip->GetImageRaw().cols, 640);
        EXPECT_GT(cv::countNonZero(ip->GetImageRaw()), 0);
    }
    // Four cameras have indices 0 to 3, so 4 is the first index out of range and must give null.
    EXPECT_EQ(sp.GetImageProcessing(4), nullptr);
    EXPECT_TRUE(sp.SaveImageSet(dir.path().c_str(), "set", 6));
    // Files are numbered by camera from 0, so number 3 shows that the last of the four was
    // written.
    EXPECT_TRUE(std::ifstream(dir.path() + "/set_3.png").good());
    EXPECT_FALSE(sp.SaveImageSet("/nonexistent/folder", "set", 6));
}

TEST_F(SceneProcessingTest, BlobsFoundInTheImagesWhenTheAcquisitionSendsImages) {
    // A still scene: the pose does not depend on which frame was used.
    ASSERT_TRUE(sim.configure(scene::Scene::stillStation()));
    // Set before Initialize, and kept for the rest of the test by the scoped object.
    kvtest::ScopedEnv images("KIVORA_ACQUISITION_IMAGES", "1");
    Trevane::SceneProcessing sp(nullptr);
    ASSERT_TRUE(sp.Initialize(params(), nullptr));
    // Frames have to flow freely while the wait below polls, since nobody calls sim.step() there.
    sim.setClock(CameraSimulator::Clock::OnDemand);
    // A null provider is the sign that blobs no longer come from the acquisition and have to be
    // found in the images.
    ASSERT_TRUE(kvtest::waitFor([&] { return sp.GetImageAcquisition()->GetBlobProvider() == nullptr; },
                                std::chrono::seconds(60)));
    sim.setClock(CameraSimulator::Clock::Stepped);
    for (int i = 0; i < 2; ++i) step(sp);
    const scene::Scene sc = sim.currentScene();
    // The scene is still, so the path gives the same pose at any time and 0 will do.
    const scene::Pose truth = sc.targets[0].path(0);
    Trevane::objectPose pose;
    ASSERT_TRUE(sp.GetGlassesPose(pose));
    EXPECT_LT(cv::norm(cv::Vec3d(pose.matrix[3], pose.matrix[7], pose.matrix[11]) - truth.t), 0.001);
    EXPECT_LT(angleBetween(rotationOf(pose.matrix), truth.R), 0.5);
    const auto gm = sp.GetGlassesMarkers();
    for (size_t k = 0; k < gm.size(); ++k) EXPECT_TRUE(gm[k].found) << k;
    const auto sm = sp.GetStylusMarkers();
    ASSERT_GE(sm.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_LT(cv::norm(cv::Vec3d(sm[k].position) - sc.targets[1].path(0).apply(sc.targets[1].markers[k])), 0.001);
}

TEST_F(SceneProcessingTest, AStillBlobOfNoTargetBecomesAStationaryLocation) {
    // A reflection: one still marker in front of the glasses cameras.
    scene::Scene sc = scene::Scene::stillStation();
    scene::Target reflection;
    reflection.name = "reflection";
    reflection.markers = {{0.0, 0.0, 0.0}};
    // The only marker sits at the target's origin, so this translation is also its position in the
    // world.
    reflection.path = scene::paths::still({cv::Matx33d::eye(), {0.12, 0.30, 0.50}});
    sc.targets.push_back(reflection);
    ASSERT_TRUE(sim.configure(sc));
    Trevane::SceneProcessing sp(nullptr);
    ASSERT_TRUE(sp.Initialize(params(), nullptr));
    for (int i = 0; i < 5; ++i) step(sp);
    std::vector<cv::Point2f> still;
    // Starts at -1 so that a call which leaves the count unwritten is not taken for zero.
    int count = -1;
    sp.GetImageProcessing(0)->GetStationaryLocs(still, count);
    EXPECT_EQ(count, 0);  // blanking is off
    sp.SetStationaryBlankingEnabled(true);
    for (int i = 0; i < 110; ++i) step(sp);
    const scene::CameraModel* cam = sc.rig.byAcquisitionIndex(0);
    const auto projected = scene::projectMarkers(*cam, sc.markersAt(0));
    // Stays negative if the reflection does not project into this camera, which the assertion
    // below then reports. Target 2 is the reflection because it was appended after the glasses (0)
    // and the stylus (1).
    cv::Point2d want(-1, -1);
    for (const auto& p : projected)
        if (p.target == 2) want = p.pixel;
    ASSERT_GE(want.x, 0.0);
    sp.GetImageProcessing(0)->GetStationaryLocs(still, count);
    // Glasses and stylus stand still too, so a count of exactly 1 shows that blobs belonging to a
    // target are not recorded. It also guards the access to still[0].
    ASSERT_EQ(count, 1);
    EXPECT_LT(cv::norm(cv::Point2d(still[0]) - want), 0.5);
    // The glasses are still found beside it.
    Trevane::objectPose pose;
    EXPECT_TRUE(sp.GetGlassesPose(pose));
}

TEST(SceneProcessingUsb, CameraTypeOneRunsOverTheUsbModuleWithBlobsFromItsImages) {
    // Four simulated USB cameras showing the still station, one per rig
    // camera in acquisition order; their serials are not in the calibration,
    // so the cameras are matched by acquisition index.
    ASSERT_TRUE(kivora::platform::CaptureLayer::install(std::make_unique<kivora::platform::SimulatedCaptureLayer>(
        kivora::platform::SimulatedCaptureLayer::stationDevices())));
    kvtest::TempDir dir;
    Trevane::CompleteRuntimeParams cal;
    const scene::Scene sc = scene::Scene::stillStation();
    cal.Rig() = sc.rig;
    // Stored only in the calibration file. The parameters given to Initialize name just that file,
    // so the USB module has to be chosen from what was loaded.
    cal.Startup().CameraType() = Trevane::kCameraTypeUsb;
    ASSERT_TRUE(cal.Save(dir.path() + "/usb.yml"));
    Trevane::CompleteRuntimeParams params;
    params.Startup().CompleteRuntimeParamsFile() = dir.path() + "/usb.yml";
    Trevane::SceneProcessing sp(nullptr);
    ASSERT_TRUE(sp.Initialize(params, nullptr));
    EXPECT_EQ(sp.GetImageAcquisition()->GetBlobProvider(), nullptr);
    Trevane::objectPose pose;
    // No clock is stepped here, so the test polls until a frame yields a pose; the successful call
    // is the one that fills it.
    ASSERT_TRUE(kvtest::waitFor([&] { return sp.GetGlassesPose(pose); }, std::chrono::seconds(30)));
    const scene::Pose truth = sc.targets[0].path(0);
    EXPECT_LT(cv::norm(cv::Vec3d(pose.matrix[3], pose.matrix[7], pose.matrix[11]) - truth.t), 0.001);
    EXPECT_LT(angleBetween(rotationOf(pose.matrix), truth.R), 0.5);
    // This overwrites the glasses pose, so the checks on that pose must come first. The stylus
    // gets its own wait, as it need not be found at the same moment.
    ASSERT_TRUE(kvtest::waitFor([&] { return sp.GetStylusPose(pose); }));
    const auto sm = sp.GetStylusMarkers();
    ASSERT_GE(sm.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_LT(cv::norm(cv::Vec3d(sm[k].position) - sc.targets[1].path(0).apply(sc.targets[1].markers[k])), 0.001);
    sp.Stop();
}

}  // namespace
