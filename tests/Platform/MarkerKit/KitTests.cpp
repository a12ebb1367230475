// The kit's cameras, frame step, hooks and results over the simulated
// marker-group station.
#include "Platform/MarkerKit/Kit.h"
#include "Platform/MarkerKit/Trackables.h"

#include "Platform/Camera/CameraSimulator.h"
#include "Platform/Camera/Scene.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kit = kivora::platform::MarkerKit;
namespace sc = kivora::platform::scene;
using kivora::platform::CameraSimulator;
using kit::simulation::TrackableOperation;

namespace {

// Runs the tests on two process-wide objects, the kit and the camera simulator, so each test
// starts and ends by resetting both. A test usually loads the calibration, adds trackables and
// then calls frame(), which steps the simulator and lets the kit take up the result. Expected
// values come from the scene the simulator was configured with, evaluated at the time of its last
// frame, so truth() and truthMarker() belong after the step they are compared with.
class KitTest : public ::testing::Test {
protected:
    CameraSimulator& sim = CameraSimulator::instance();
    kvtest::TempDir dir;
    // Kept unchanged as the reference for expected values; tests that need another station or rig
    // edit a copy.
    sc::Scene scene;

    void SetUp() override
    {
        kit::simulation::resetKit();
        sim.reset();
        scene = sc::Scene::markerGroupStation(0.1468, true);
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, so
        // TearDown has to cope with a half-prepared kit.
        ASSERT_TRUE(sim.configure(scene));
        // With the stepped clock, frames come from sim.step(), which is what lets the tests count
        // queued groups exactly.
        sim.setClock(CameraSimulator::Clock::Stepped);
        ASSERT_EQ(kit::TT_Initialize(), 0);
    }
    void TearDown() override
    {
        // The kit goes first because a test may end with groups still queued in it. They have to
        // be given back before the simulator's count of unreleased frames is read, and that count
        // is read before the simulator itself is reset.
        kit::simulation::resetKit();
        EXPECT_EQ(sim.unreleasedFrames(), 0);
        sim.reset();
    }
    std::string calibrationFile()
    {
        const std::string path = dir.file("cameras.yml");
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(sc::writeCalibration(path, scene.rig));
        return path;
    }
    // A failing ASSERT leaves only this helper, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    void calibrate() { ASSERT_EQ(kit::TT_LoadCalibration(calibrationFile().c_str()), 0); }

    sc::Pose truth(int target) const { return scene.targets[static_cast<size_t>(target)].path(sim.lastFrameTime()); }
    cv::Vec3d truthMarker(int target, int marker) const
    {
        return truth(target).apply(scene.targets[static_cast<size_t>(target)].markers[static_cast<size_t>(marker)]);
    }
    // Kit index of a new trackable of the target's markers.
    int addTrackable(int target, int id, int minimumMarkers, float deflection)
    {
        // The kit takes the markers as one flat run of x, y, z floats: the secondary target's 4
        // markers become 12 floats, and dividing by 3 gives the count back.
        std::vector<float> xyz;
        for (const cv::Vec3d& m : scene.targets[static_cast<size_t>(target)].markers)
            for (int i = 0; i < 3; ++i)
                xyz.push_back(static_cast<float>(m[i]));
        const int count = static_cast<int>(xyz.size() / 3);
        EXPECT_EQ(kit::TT_CreateTrackable("t", id, count, xyz.data()), 0);
        // A new trackable is appended, so its index is the count less one. The index, not the id,
        // is what the other calls take: a first trackable created with id 2 has index 0.
        const int index = kit::TT_TrackableCount() - 1;
        // The settings are read before they are written back, so the fields not changed here keep
        // the kit's values.
        kit::cTrackableSettings settings;
        EXPECT_EQ(kit::TT_TrackableSettings(index, settings), 0);
        settings.MinimumMarkerCount = minimumMarkers;
        settings.MaxMarkerDeflection = deflection;
        EXPECT_EQ(kit::TT_SetTrackableSettings(index, settings), 0);
        return index;
    }
    // The frame marker at a scene marker, -1 when none.
    int frameMarkerAt(const cv::Vec3d& p, double within = 1e-4) const
    {
        // Returns the first marker closer than the limit, by straight-line distance. The index
        // refers to the kit's current frame and has to be looked up again after the next one.
        for (int j = 0; j < kit::TT_FrameMarkerCount(); ++j)
            if (cv::norm(cv::Vec3d(kit::TT_FrameMarkerX(j), kit::TT_FrameMarkerY(j), kit::TT_FrameMarkerZ(j)) - p) <
                within)
                return j;
        return -1;
    }
    // Steps one frame group and takes it up.
    void frame()
    {
        // One take-up handles one queued group, so the queue should be empty before this call;
        // otherwise a group stays behind. Modules and listeners have to be attached before the
        // step to see its frame.
        sim.step();
        ASSERT_EQ(kit::TT_UpdateSingleFrame(), 0);
    }
};

// Removes from every frame of its camera the blobs of one scene marker.
struct BlobRemover : CameraLibrary::cCameraModule {
    // Target index and marker index, in the form SceneSources() reports them.
    std::pair<int, int> marker;
    explicit BlobRemover(std::pair<int, int> m) : marker(m) {}
    void PrePostFrame(CameraLibrary::Camera*, CameraLibrary::Frame* frame) override
    {
        // Counts down so that a removal cannot shift the objects still to be visited. A blob goes
        // only if this marker is its single source; one that also comes from another marker stays.
        for (int i = frame->ObjectCount() - 1; i >= 0; --i)
            if (frame->Object(i)->SceneSources() == std::vector<std::pair<int, int>>{marker})
                frame->RemoveObject(i);
    }
};

// Notes the kit's callbacks for the tests. The log is borrowed and must outlive the listener, and
// InitialPointCloud writes to it without a null check.
struct RecordingListener : kit::cTTAPIListener {
    std::vector<std::string>* log;
    std::atomic<int> frames{0};
    // -1 means that no point cloud has been delivered yet, which a count of 0 would not tell.
    int lastCount = -1;
    explicit RecordingListener(std::vector<std::string>* l) : log(l) {}
    void TTAPIFrameAvailable() override { ++frames; }
    void InitialPointCloud(kit::Marker*, int& count, int) override
    {
        // The count is passed by reference and left as it is, so the kit goes on with all its
        // markers and the test can compare this number with TT_FrameMarkerCount().
        lastCount = count;
        log->push_back("InitialPointCloud");
    }
};

// Gives the same answer to each proposed solution, where false vetoes it, and records in the
// shared log when it was asked.
struct AnsweringTest : kit::cTrackableSolutionTest {
    std::vector<std::string>* log;
    bool answer;
    int usedMarkers = 0;
    AnsweringTest(std::vector<std::string>* l, bool a) : log(l), answer(a) {}
    bool TrackableSolutionTest(int count, kit::Marker*, bool* used) override
    {
        log->push_back("TrackableSolutionTest");
        // Cleared on each call, so the number describes the latest solution and does not add up
        // over frames.
        usedMarkers = 0;
        for (int i = 0; i < count; ++i)
            usedMarkers += used[i] ? 1 : 0;
        return answer;
    }
};

} // namespace

TEST_F(KitTest, GeometryOfTheCalibratedCameras)
{
    const int n = kit::TT_CameraCount();
    ASSERT_EQ(n, 4);
    // Uncalibrated: the identity, element [1] exactly 0.0, no rays.
    for (int k = 0; k < n; ++k) {
        // Elements 0, 4 and 8 are the diagonal of the 3 x 3 matrix, the ones for which e % 4 is 0.
        for (int e = 0; e < 9; ++e)
            EXPECT_EQ(kit::TT_CameraOrientationMatrix(k, e), e % 4 == 0 ? 1.0 : 0.0);
        float a, b, c, d, e, f;
        EXPECT_FALSE(kit::TT_CameraRay(k, 320, 240, a, b, c, d, e, f));
    }
    ASSERT_NO_FATAL_FAILURE(calibrate());

    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(k);
        const sc::CameraModel& model = scene.rig.cameras[static_cast<size_t>(k)];
        ASSERT_NE(kit::TT_GetCamera(k), nullptr);
        EXPECT_EQ(kit::TT_GetCamera(k)->Serial(), model.serial);
        // Row and column are swapped: element 1 is R(1, 0) and element 5 is R(2, 1). Read row by
        // row, the kit's matrix is thus the transpose of the model's R.
        for (int e = 0; e < 9; ++e)
            EXPECT_NEAR(kit::TT_CameraOrientationMatrix(k, e), model.R(e % 3, e / 3), 1e-12);
        // A nonzero element [1] is what tells a calibrated camera from one that still has the
        // identity. CalibrationFilesThatAreRefused relies on this for camera 0.
        EXPECT_NE(kit::TT_CameraOrientationMatrix(k, 1), 0.0);
        const cv::Vec3d centre = model.center();
        EXPECT_NEAR(kit::TT_CameraXLocation(k), centre[0], 1e-12);
        EXPECT_NEAR(kit::TT_CameraYLocation(k), centre[1], 1e-12);
        EXPECT_NEAR(kit::TT_CameraZLocation(k), centre[2], 1e-12);
        // Two points near opposite corners and one in the centre of the 640 x 480 image.
        // Undistorting and distorting again must lead back to the start.
        for (const cv::Point2f raw : {cv::Point2f(5, 7), cv::Point2f(320, 240), cv::Point2f(630, 470)}) {
            float x = raw.x, y = raw.y;
            kit::TT_CameraUndistort2DPoint(k, x, y);
            kit::TT_CameraDistort2DPoint(k, x, y);
            EXPECT_NEAR(x, raw.x, 1e-3);
            EXPECT_NEAR(y, raw.y, 1e-3);
        }
    }

    // A marker the four cameras see: their rays meet at it.
    const cv::Vec3d X = truthMarker(sc::Scene::kSecondaryTarget, 0);
    std::vector<std::pair<cv::Vec3d, cv::Vec3d>> rays;
    for (int k = 0; k < n; ++k) {
        cv::Point2d pixel;
        ASSERT_TRUE(scene.rig.cameras[static_cast<size_t>(k)].project(X, pixel));
        float x = static_cast<float>(pixel.x), y = static_cast<float>(pixel.y);
        // project() gives the pixel as the lens shows it, while TT_CameraRay expects an
        // undistorted one. Without this step the rays would miss the marker.
        kit::TT_CameraUndistort2DPoint(k, x, y);
        float x0, y0, z0, x1, y1, z1;
        ASSERT_TRUE(kit::TT_CameraRay(k, x, y, x0, y0, z0, x1, y1, z1));
        const cv::Vec3d start(x0, y0, z0), end(x1, y1, z1);
        EXPECT_NEAR(cv::norm(start - scene.rig.cameras[static_cast<size_t>(k)].center()), 0.0, 1e-6);
        // The direction is brought to unit length because the distance computed below is only
        // right for a unit vector.
        rays.emplace_back(start, cv::normalize(end - start));
    }
    for (const auto& [o, u] : rays) {
        // Takes from w its part along the ray; what remains is the perpendicular offset. With w =
        // (3, 4, 0) and u = (1, 0, 0) the dot product is 3, the rest is (0, 4, 0) and the distance
        // 4.
        const cv::Vec3d w = X - o;
        EXPECT_LT(cv::norm(w - u * w.dot(u)), 1e-5);
    }
}

TEST_F(KitTest, CalibrationFilesThatAreRefused)
{
    const std::string good = calibrationFile();
    const struct Case {
        const char* name;
        std::string path;
        int result;
    } cases[] = {
        {"missing file", dir.file("none.yml"), kit::KIT_FILE_NOT_FOUND},
        {"a folder", dir.path(), kit::KIT_LOAD_FAILED},
        {"not a calibration", dir.file("text.yml"), kit::KIT_LOAD_FAILED},
        {"a camera the kit lacks", dir.file("foreign.yml"), kit::KIT_CAMERA_NOT_FOUND},
        {"not a rotation", dir.file("skewed.yml"), kit::KIT_INVALID_CALIBRATION},
        {"a matrix stated far too large", dir.file("huge.yml"), kit::KIT_LOAD_FAILED},
        {"a two-channel matrix", dir.file("channels.yml"), kit::KIT_LOAD_FAILED},
        {"unclosed brackets", dir.file("brackets.yml"), kit::KIT_LOAD_FAILED},
        {"a NUL byte", dir.file("nul.yml"), kit::KIT_LOAD_FAILED},
        {"a line the writer never makes", dir.file("odd.yml"), kit::KIT_LOAD_FAILED},
    };
    const std::string text = kvtest::readFile(good);
    // Changes the first match only. If the text is not found, the EXPECT reports it and replace()
    // then throws std::out_of_range, so a change in the writer's layout cannot turn a case into an
    // unmodified, valid file.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    // The header now claims 100000 x 100000 elements, ten thousand million of them, while the data
    // still lists the nine of a 3 x 3 matrix.
    kvtest::writeFile(dir.file("huge.yml"), replaced("rows: 3\n         cols: 3", "rows: 100000\n         cols: 100000"));
    kvtest::writeFile(dir.file("channels.yml"), replaced("dt: d", "dt: \"2d\""));
    kvtest::writeFile(dir.file("brackets.yml"), replaced("data: [", "data: [[[[[[[[[[[[[[[[[[[[[[[[[[[[["));
    // The length is given because a string built from the bare literal would end at the NUL: nine
    // characters of text and the NUL make 10.
    kvtest::writeFile(dir.file("nul.yml"), replaced("format: 1", std::string("format: 1\0", 10)));
    kvtest::writeFile(dir.file("odd.yml"), replaced("format: 1", "----format: 1"));
    // Starts like a proper YAML file but holds no cameras.
    kvtest::writeFile(dir.file("text.yml"), "%YAML:1.0\nformat: 7\n");
    // The bad camera is the third one, so a loader that applied cameras as it read them would
    // already have changed camera 0 when it met the unknown serial. The check of camera 0 in the
    // loop below would show that.
    sc::Rig foreign = scene.rig;
    foreign.cameras[2].serial = 777;
    ASSERT_TRUE(sc::writeCalibration(dir.file("foreign.yml"), foreign));
    sc::Rig skewed = scene.rig;
    // Rows and columns of a rotation have length 1; doubling one element breaks that.
    skewed.cameras[1].R(0, 0) *= 2;
    ASSERT_TRUE(sc::writeCalibration(dir.file("skewed.yml"), skewed));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kit::TT_LoadCalibration(c.path.c_str()), c.result);
        // Nothing was taken over.
        EXPECT_EQ(kit::TT_CameraOrientationMatrix(0, 1), 0.0);
    }
    EXPECT_EQ(kit::TT_LoadCalibration(nullptr), kit::KIT_FILE_NOT_FOUND);
    // The good file still loads after all the refusals, so a failed load leaves the kit usable.
    EXPECT_EQ(kit::TT_LoadCalibration(good.c_str()), 0);
}

TEST_F(KitTest, FramePath)
{
    ASSERT_NO_FATAL_FAILURE(calibrate());
    std::vector<std::string> log;
    RecordingListener listener(&log);
    ASSERT_EQ(kit::TT_AttachListener(&listener), 0);
    // All four markers are required, so losing a single one loses the target. The last part of the
    // test depends on this.
    const int secondary = addTrackable(sc::Scene::kSecondaryTarget, 2, 4, 0.002f);

    // One result per queued group, then "no frame available"; only the
    // whole update's take-ups are counted as such.
    const std::int64_t takenByUpdate = kit::simulation::framesTakenUpByUpdate();
    for (int queued : {0, 1, 3}) {
        SCOPED_TRACE(queued);
        // The listener's counter runs on through the rounds, so each round compares with its own
        // starting value.
        const int before = listener.frames;
        sim.step(queued);
        // The listener hears of the groups during the step, before any is taken up: with 3 queued,
        // the counter has risen by 3 while framesQueued() is still 3.
        EXPECT_EQ(listener.frames, before + queued);
        EXPECT_EQ(kit::simulation::framesQueued(), queued);
        for (int i = 0; i < queued; ++i)
            EXPECT_EQ(kit::TT_UpdateSingleFrame(), 0);
        EXPECT_EQ(kit::TT_UpdateSingleFrame(), kit::KIT_NO_FRAME_AVAILABLE);
    }
    EXPECT_EQ(kit::simulation::framesTakenUpByUpdate(), takenByUpdate);
    sim.step(2);
    // One whole update empties the queue. Both groups are taken up by this call, so the counter
    // rises by 2 and a single update then finds nothing.
    EXPECT_EQ(kit::TT_Update(), 0);
    EXPECT_EQ(kit::simulation::framesQueued(), 0);
    EXPECT_EQ(kit::simulation::framesTakenUpByUpdate(), takenByUpdate + 2);
    EXPECT_EQ(kit::TT_UpdateSingleFrame(), kit::KIT_NO_FRAME_AVAILABLE);
    EXPECT_TRUE(kit::TT_IsTrackableTracked(secondary));
    EXPECT_EQ(listener.lastCount, kit::TT_FrameMarkerCount());

    // A marker whose blobs a module removes from all cameras but one is no
    // frame marker, and the target that needs all its markers is lost; left
    // in two cameras the marker stays.
    const std::pair<int, int> marker{sc::Scene::kSecondaryTarget, 1};
    // Computed once and compared with three later frames, which works because the target stays
    // within the search limit of 1e-4 over them.
    const cv::Vec3d X = truthMarker(marker.first, marker.second);
    // Removers go on cameras keptIn to 3: none for 4, cameras 2 and 3 for 2, cameras 1 to 3 for 1.
    // Two views are the least from which a position can be computed.
    for (int keptIn : {4, 2, 1}) {
        SCOPED_TRACE(keptIn);
        // The kit is given plain pointers to the modules. Holding each by unique_ptr keeps its
        // address fixed when the vector grows.
        std::vector<std::unique_ptr<BlobRemover>> removers;
        for (int k = keptIn; k < 4; ++k) {
            removers.push_back(std::make_unique<BlobRemover>(marker));
            ASSERT_EQ(kit::TT_AttachCameraModule(k, removers.back().get()), 0);
        }
        frame();
        const bool stays = keptIn >= 2;
        EXPECT_EQ(frameMarkerAt(X) >= 0, stays);
        EXPECT_EQ(kit::TT_IsTrackableTracked(secondary), stays);
        // Detached before the removers are destroyed at the end of the round. The index is shifted
        // by keptIn: with keptIn 2, camera 3 has removers[1].
        for (int k = keptIn; k < 4; ++k)
            kit::TT_DetachCameraModule(k, removers[static_cast<size_t>(k - keptIn)].get());
    }
    // The listener is local and TearDown runs after it is gone, so it has to be detached here.
    kit::TT_DetachListener(&listener);
}

TEST_F(KitTest, SolutionTestSeesThePointCloudFirstAndCanVeto)
{
    ASSERT_NO_FATAL_FAILURE(calibrate());
    std::vector<std::string> log;
    RecordingListener listener(&log);
    ASSERT_EQ(kit::TT_AttachListener(&listener), 0);
    // A minimum of 3 lets the solution stand with fewer markers, yet the test object must be told
    // that all 4 were used.
    const int secondary = addTrackable(sc::Scene::kSecondaryTarget, 2, 3, 0.002f);
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        AnsweringTest test(&log, answer);
        ASSERT_EQ(kit::TT_AttachTrackableSolutionTest(secondary, &test), 0);
        // Each round compares the whole log, so the expected pair also shows that both callbacks
        // ran exactly once for the frame, in that order.
        log.clear();
        frame();
        EXPECT_EQ(log, (std::vector<std::string>{"InitialPointCloud", "TrackableSolutionTest"}));
        EXPECT_EQ(test.usedMarkers, 4);
        // With the answer false, the same complete solution is found but the target counts as
        // untracked.
        EXPECT_EQ(kit::TT_IsTrackableTracked(secondary), answer);
        kit::TT_DetachTrackableSolutionTest(secondary, &test);
    }
    EXPECT_EQ(kit::TT_AttachTrackableSolutionTest(99, nullptr), kit::KIT_INVALID_ARGUMENT);
    kit::TT_DetachListener(&listener);
}

TEST_F(KitTest, PosesAndPointCloudsFollowTheFrameMarkers)
{
    ASSERT_NO_FATAL_FAILURE(calibrate());
    const int stylus = addTrackable(sc::Scene::kStylusTarget, 0, 2, 0.002f);
    const int secondary = addTrackable(sc::Scene::kSecondaryTarget, 2, 4, 0.002f);
    // Before any frame: untracked, at the origin.
    bool tracked = true;
    float x = 1, y = 1, z = 1;
    kit::TT_TrackablePointCloudMarker(stylus, 0, tracked, x, y, z);
    EXPECT_FALSE(tracked);
    EXPECT_EQ(x, 0.0f);
    frame();

    ASSERT_TRUE(kit::TT_IsTrackableTracked(stylus));
    for (int m = 0; m < 2; ++m) {
        kit::TT_TrackablePointCloudMarker(stylus, m, tracked, x, y, z);
        EXPECT_TRUE(tracked);
        EXPECT_LT(cv::norm(cv::Vec3d(x, y, z) - truthMarker(sc::Scene::kStylusTarget, m)), 1e-5) << m;
    }

    // The secondary target's pose: position, and the quaternion whose matrix
    // is the transposed body rotation.
    ASSERT_TRUE(kit::TT_IsTrackableTracked(secondary));
    float qx, qy, qz, qw, yaw, pitch, roll;
    kit::TT_TrackableLocation(secondary, &x, &y, &z, &qx, &qy, &qz, &qw, &yaw, &pitch, &roll);
    const sc::Pose pose = truth(sc::Scene::kSecondaryTarget);
    EXPECT_LT(cv::norm(cv::Vec3d(x, y, z) - pose.t), 1e-5);
    // M is the usual matrix of a unit quaternion, and it is compared with the transpose of the
    // body rotation. For a body turned by 90 degrees about z the kit thus reports z = -0.7071 and
    // w = 0.7071, or both with the opposite sign.
    const double w = qw, a = qx, b = qy, c = qz;
    const cv::Matx33d M(w * w + a * a - b * b - c * c, 2 * a * b - 2 * w * c, 2 * a * c + 2 * w * b,
                        2 * a * b + 2 * w * c, w * w - a * a + b * b - c * c, 2 * b * c - 2 * w * a,
                        2 * a * c - 2 * w * b, 2 * b * c + 2 * w * a, w * w - a * a - b * b + c * c);
    EXPECT_LT(cv::norm(M - pose.R.t()), 1e-5);
    // Euler angles of R = Rz Ry Rx (degrees).
    const cv::Matx33d R = sc::rotationXYZ(roll * CV_PI / 180, pitch * CV_PI / 180, yaw * CV_PI / 180);
    EXPECT_LT(cv::norm(R - pose.R), 1e-4);

    // Hidden: the point cloud falls back to the fitted model points, untracked.
    auto hidden = scene;
    hidden.targets[sc::Scene::kSecondaryTarget].visible = false;
    // The simulator is given the new scene between shutdown and initialization. The trackable and
    // its last fit have to outlive this, as the same index is used afterwards without creating it
    // again.
    kit::TT_Shutdown();
    ASSERT_TRUE(sim.configure(hidden));
    ASSERT_EQ(kit::TT_Initialize(), 0);
    frame();
    EXPECT_FALSE(kit::TT_IsTrackableTracked(secondary));
    for (int m = 0; m < 4; ++m) {
        kit::TT_TrackablePointCloudMarker(secondary, m, tracked, x, y, z);
        EXPECT_FALSE(tracked);
        // The fallback points come from the earlier fit but are compared with the truth at the new
        // frame, which holds because the target does not move noticeably between them.
        EXPECT_LT(cv::norm(cv::Vec3d(x, y, z) - truthMarker(sc::Scene::kSecondaryTarget, m)), 1e-5) << m;
    }
}

TEST_F(KitTest, FrameCentroidsAreTheUndistortedBlobCentres)
{
    ASSERT_NO_FATAL_FAILURE(calibrate());
    frame();
    const cv::Vec3d X = truthMarker(sc::Scene::kSecondaryTarget, 2);
    const int j = frameMarkerAt(X);
    ASSERT_GE(j, 0);
    for (int k = 0; k < 4; ++k) {
        cv::Point2d pixel;
        scene.rig.cameras[static_cast<size_t>(k)].project(X, pixel);
        // The kit reports centroids without lens distortion, so the projected pixel is undistorted
        // before the comparison.
        const cv::Point2d u = scene.rig.cameras[static_cast<size_t>(k)].undistortPixel(pixel);
        float x = 0, y = 0;
        ASSERT_TRUE(kit::TT_FrameCameraCentroid(j, k, x, y)) << k;
        EXPECT_NEAR(x, u.x, 1e-3);
        EXPECT_NEAR(y, u.y, 1e-3);
    }
    float x, y;
    // Four cameras have the indexes 0 to 3, so 4 is the first invalid one. The next line passes
    // the -1 that frameMarkerAt returns for no match.
    EXPECT_FALSE(kit::TT_FrameCameraCentroid(j, 4, x, y));
    EXPECT_FALSE(kit::TT_FrameCameraCentroid(-1, 0, x, y));
    // The stylus is seen by the inner pair only.
    const int s = frameMarkerAt(truthMarker(sc::Scene::kStylusTarget, 0));
    ASSERT_GE(s, 0);
    EXPECT_FALSE(kit::TT_FrameCameraCentroid(s, 0, x, y));
    EXPECT_TRUE(kit::TT_FrameCameraCentroid(s, 2, x, y));
}

TEST_F(KitTest, DetachingAModuleWaitsForItsRunningCallback)
{
    ASSERT_NO_FATAL_FAILURE(calibrate());
    // Stays inside its callback until the test sets released, which gives the detach a running
    // callback to wait for.
    struct HoldingModule : CameraLibrary::cCameraModule {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, released = false;
        void PrePostFrame(CameraLibrary::Camera*, CameraLibrary::Frame*) override
        {
            std::unique_lock l(m);
            entered = true;
            cv.notify_all();
            cv.wait(l, [&] { return released; });
        }
    } module;
    ASSERT_EQ(kit::TT_AttachCameraModule(1, &module), 0);
    // Stepping gets its own thread because the held callback can keep step() from returning.
    std::thread stepper([&] { sim.step(); });
    // The detach may start only once the callback is running; earlier there would be nothing for
    // it to wait for.
    ASSERT_TRUE(kvtest::waitFor([&] {
        std::lock_guard l(module.m);
        return module.entered;
    }));
    std::atomic<bool> detached{false};
    std::thread detacher([&] {
        kit::TT_DetachCameraModule(1, &module);
        detached = true;
    });
    // The module is held: the detach cannot have returned.
    EXPECT_FALSE(detached.load());
    {
        // The flag is changed under the mutex so that the change cannot fall between the
        // callback's test of it and its going to sleep, where the notification would be lost.
        std::lock_guard l(module.m);
        module.released = true;
    }
    module.cv.notify_all();
    EXPECT_TRUE(kvtest::waitFor([&] { return detached.load(); }));
    detacher.join();
    stepper.join();
    EXPECT_EQ(kit::TT_GetCamera(1)->ModuleCount(), 0);
    // Later frames do not reach it.
    module.entered = false;
    // released is still true, so a callback that wrongly ran now would not block; it would set
    // entered and fail the check. After both joins the flag can be read without the mutex.
    sim.step();
    EXPECT_FALSE(module.entered);
}

TEST_F(KitTest, InjectedFaultsComeBackAsGiven)
{
    ASSERT_NO_FATAL_FAILURE(calibrate());
    const std::string path = calibrationFile();
    kit::cCameraGroupFilterSettings filter;
    // The null log is acceptable because the only attach call for this listener is made while a
    // fault is set. If that call attached it all the same, the later frame() would write through
    // the null pointer.
    RecordingListener listener(nullptr);
    // Each entry pairs an operation with a code and a call that must return it. Update covers both
    // TT_Update and TT_UpdateSingleFrame, while TT_Update can also be failed through UpdateAll.
    const struct Case {
        TrackableOperation op;
        int code;
        std::function<int()> call;
    } cases[] = {
        {TrackableOperation::Initialize, 3, [] { return kit::TT_Initialize(); }},
        {TrackableOperation::Shutdown, 13, [] { return kit::TT_Shutdown(); }},
        {TrackableOperation::FinalCleanup, 3, [] { return kit::TT_FinalCleanup(); }},
        {TrackableOperation::Update, 13, [] { return kit::TT_Update(); }},
        {TrackableOperation::Update, 9, [] { return kit::TT_UpdateSingleFrame(); }},
        {TrackableOperation::LoadCalibration, 2, [&] { return kit::TT_LoadCalibration(path.c_str()); }},
        {TrackableOperation::CameraCount, 3, [] { return kit::TT_CameraCount(); }},
        {TrackableOperation::SetCameraGroup, 10, [] { return kit::TT_SetCameraGroup(0, 0); }},
        {TrackableOperation::SetGroupShutterDelay, 5, [] { return kit::TT_SetGroupShutterDelay(0, 0); }},
        {TrackableOperation::SetCameraGroupReconstruction, 5, [] { return kit::TT_SetCameraGroupReconstruction(0, true); }},
        {TrackableOperation::CameraGroupFilterSettings, 6, [&] { return kit::TT_CameraGroupFilterSettings(0, filter); }},
        {TrackableOperation::SetCameraGroupFilterSettings, 6, [&] { return kit::TT_SetCameraGroupFilterSettings(0, filter); }},
        {TrackableOperation::AttachListener, 5, [&] { return kit::TT_AttachListener(&listener); }},
        {TrackableOperation::AttachCameraModule, 10, [] { return kit::TT_AttachCameraModule(0, nullptr); }},
        {TrackableOperation::AttachSolutionTest, 6, [] { return kit::TT_AttachTrackableSolutionTest(0, nullptr); }},
        {TrackableOperation::FrameMarkerCount, 7, [] { return kit::TT_FrameMarkerCount(); }},
        {TrackableOperation::Remove, 3, [] { return kit::TT_RemoveTrackable(0); }},
        {TrackableOperation::UpdateAll, 13, [] { return kit::TT_Update(); }},
        {TrackableOperation::TrackableCount, 7, [] { return kit::TT_TrackableCount(); }},
        {TrackableOperation::TrackableID, 8, [] { return kit::TT_TrackableID(0); }},
        {TrackableOperation::TrackableMarkerCount, 9, [] { return kit::TT_TrackableMarkerCount(0); }},
        {TrackableOperation::CameraGroup, 2, [] { return kit::TT_CameraGroup(0); }},
    };
    for (const Case& c : cases) {
        kit::simulation::failTrackableOperation(c.op, c.code);
        // Calls that return a number hand back the code in its place: TT_CameraCount gives 3
        // although the station has four cameras, and TT_TrackableCount gives 7 before any
        // trackable exists.
        EXPECT_EQ(c.call(), c.code) << static_cast<int>(c.op);
        // Code 0 lifts the fault. EXPECT above does not leave the loop, so this also runs after a
        // mismatch and no fault carries over to the next entry.
        kit::simulation::failTrackableOperation(c.op, 0);
    }

    // Calls without a result code.
    addTrackable(sc::Scene::kSecondaryTarget, 2, 4, 0.002f);
    // A tracked target and current frame markers are needed so that the healthy calls give results
    // which differ from the failure values.
    frame();
    // These calls have no code to return, so failed() recognises the fault by its effect: a null
    // pointer, a zero, false, an empty or default text, an exception or a change that did not
    // happen.
    const struct Other {
        TrackableOperation op;
        std::function<bool()> failed;
    } others[] = {
        {TrackableOperation::GetCamera, [] { return kit::TT_GetCamera(0) == nullptr; }},
        {TrackableOperation::OrientationMatrix, [] { return kit::TT_CameraOrientationMatrix(2, 1) == 0.0; }},
        {TrackableOperation::CameraLocation, [] { return kit::TT_CameraYLocation(0) == 0.0; }},
        {TrackableOperation::CameraRay,
         [] {
             float a, b, c, d, e, f;
             return !kit::TT_CameraRay(0, 300, 200, a, b, c, d, e, f);
         }},
        {TrackableOperation::FrameBuffer,
         [] {
             std::vector<unsigned char> image(640 * 480);
             return !kit::TT_CameraFrameBuffer(0, 640, 480, 640, 8, image.data());
         }},
        {TrackableOperation::DetachListener,
         [&] {
             // A faulted detach throws std::runtime_error. Without a fault, detaching a listener
             // that is not attached returns quietly, which is the healthy result here.
             try {
                 kit::TT_DetachListener(&listener);
             } catch (const std::runtime_error&) {
                 return true;
             }
             return false;
         }},
        {TrackableOperation::DetachCameraModule,
         [] {
             try {
                 kit::TT_DetachCameraModule(0, nullptr);
             } catch (const std::runtime_error&) {
                 return true;
             }
             return false;
         }},
        {TrackableOperation::DetachSolutionTest,
         [] {
             try {
                 kit::TT_DetachTrackableSolutionTest(0, nullptr);
             } catch (const std::runtime_error&) {
                 return true;
             }
             return false;
         }},
        {TrackableOperation::FrameMarkerPosition, [] { return kit::TT_FrameMarkerX(0) == 0.0f; }},
        {TrackableOperation::FrameCameraCentroid,
         [] {
             float x, y;
             return !kit::TT_FrameCameraCentroid(0, 0, x, y);
         }},
        {TrackableOperation::TrackableName, [] { return std::string(kit::TT_TrackableName(0)).empty(); }},
        {TrackableOperation::TrackableMarker,
         [] {
             float x, y, z;
             kit::TT_TrackableMarker(0, 1, x, y, z);
             return x == 0.0f && y == 0.0f && z == 0.0f;
         }},
        {TrackableOperation::TrackableEnabled, [] { return !kit::TT_TrackableEnabled(0); }},
        {TrackableOperation::SetTrackableEnabled,
         [] {
             // Under the fault the trackable stays enabled. Without it the first call disables the
             // trackable, and the last one enables it again for the run with the fault.
             kit::TT_SetTrackableEnabled(0, false);
             const bool unchanged = kit::TT_TrackableEnabled(0);
             kit::TT_SetTrackableEnabled(0, true);
             return unchanged;
         }},
        {TrackableOperation::ResultString,
         [] { return std::string(kit::TT_GetResultString(kit::KIT_FAILED)) == "Unknown result code"; }},
        {TrackableOperation::CameraManager, [] { return kit::TT_GetCameraManager() == nullptr; }},
        {TrackableOperation::ClearTrackableList,
         [this] {
             // Without the fault the list really is emptied, so the trackable is created again to
             // give the faulted run something to keep.
             kit::TT_ClearTrackableList();
             const bool kept = kit::TT_TrackableCount() == 1;
             if (!kept)
                 addTrackable(sc::Scene::kSecondaryTarget, 2, 4, 0.002f);
             return kept;
         }},
    };
    for (const Other& c : others) {
        // The call is first made without the fault, so a result that always looks like a failure
        // cannot pass.
        EXPECT_FALSE(c.failed()) << "before " << static_cast<int>(c.op);
        kit::simulation::failTrackableOperation(c.op, kit::KIT_FAILED);
        EXPECT_TRUE(c.failed()) << static_cast<int>(c.op);
        kit::simulation::failTrackableOperation(c.op, 0);
    }
}

TEST_F(KitTest, CamerasThatGoAwayOrDeliverInvalidFrames)
{
    ASSERT_NO_FATAL_FAILURE(calibrate());
    const int secondary = addTrackable(sc::Scene::kSecondaryTarget, 2, 4, 0.002f);
    // Invalid frames of three cameras leave one: no frame markers.
    for (int k = 1; k < 4; ++k)
        sim.addFault({CameraSimulator::Fault::Invalid, scene.rig.cameras[static_cast<size_t>(k)].serial});
    frame();
    EXPECT_FALSE(kit::TT_IsTrackableTracked(secondary));
    EXPECT_EQ(frameMarkerAt(truthMarker(sc::Scene::kSecondaryTarget, 0)), -1);
    sim.clearFaults();

    // A camera taken away: counted out, no camera object, no data rate;
    // the other three still track.
    const int serial = scene.rig.cameras[3].serial;
    // The pointer is used again after the camera has gone: the object still answers, with a data
    // rate of 0, while TT_GetCamera no longer hands it out.
    CameraLibrary::Camera* camera = kit::TT_GetCamera(3);
    ASSERT_NE(camera, nullptr);
    EXPECT_GT(camera->DataRate(), 0.0);
    sim.removeCamera(serial);
    EXPECT_EQ(kit::TT_CameraCount(), 3);
    EXPECT_EQ(kit::TT_GetCamera(3), nullptr);
    EXPECT_EQ(camera->DataRate(), 0.0);
    frame();
    EXPECT_TRUE(kit::TT_IsTrackableTracked(secondary));
    float x = 0, y = 0;
    const int j = frameMarkerAt(truthMarker(sc::Scene::kSecondaryTarget, 0));
    ASSERT_GE(j, 0);
    // The remaining cameras keep their indexes: 2 still has a centroid and 3, the removed one, has
    // none.
    EXPECT_TRUE(kit::TT_FrameCameraCentroid(j, 2, x, y));
    EXPECT_FALSE(kit::TT_FrameCameraCentroid(j, 3, x, y));
    // A module detached while its camera is away does not run once the
    // camera is back.
    struct Counting : CameraLibrary::cCameraModule {
        std::atomic<int> frames{0};
        void PrePostFrame(CameraLibrary::Camera*, CameraLibrary::Frame*) override { ++frames; }
    } counting;
    sim.restoreCamera(serial);
    // The camera has to be back before the module is attached. The frame that follows proves the
    // attachment works, so the unchanged count at the end can only come from the detach.
    ASSERT_EQ(kit::TT_AttachCameraModule(3, &counting), 0);
    frame();
    EXPECT_EQ(counting.frames, 1);
    sim.removeCamera(serial);
    kit::TT_DetachCameraModule(3, &counting);
    sim.restoreCamera(serial);
    EXPECT_EQ(kit::TT_CameraCount(), 4);
    frame();
    EXPECT_EQ(counting.frames, 1);
}

TEST_F(KitTest, FrameBufferIsTheLatestGreyImage)
{
    // No calibration is loaded, as the grey image does not depend on it.
    frame();
    // Rows are 700 bytes apart for 640 pixels, which leaves 60 bytes of padding each. The fill
    // value 1 shows whether these are written to.
    std::vector<unsigned char> image(700 * 480, 1);
    ASSERT_TRUE(kit::TT_CameraFrameBuffer(0, 640, 480, 700, 8, image.data()));
    const cv::Mat expected = sc::renderGray(scene.rig.cameras[0], scene.markersAt(sim.lastFrameTime()));
    // Samples 13 rows of 59 pixels, 767 in all, instead of comparing all 307200.
    for (int r = 0; r < 480; r += 37)
        for (int c = 0; c < 640; c += 11)
            ASSERT_EQ(image[static_cast<size_t>(r * 700 + c)], expected.at<unsigned char>(r, c)) << r << "," << c;
    EXPECT_EQ(image[639 + 1], 1); // the row's padding is left alone
    // The refusals in turn: a size other than the camera's, a row span of 600 below the width of
    // 640, an unsupported 24 bits per pixel, a camera index out of range and a null buffer.
    EXPECT_FALSE(kit::TT_CameraFrameBuffer(0, 320, 240, 320, 8, image.data()));
    EXPECT_FALSE(kit::TT_CameraFrameBuffer(0, 640, 480, 600, 8, image.data()));
    EXPECT_FALSE(kit::TT_CameraFrameBuffer(0, 640, 480, 640, 24, image.data()));
    EXPECT_FALSE(kit::TT_CameraFrameBuffer(9, 640, 480, 640, 8, image.data()));
    EXPECT_FALSE(kit::TT_CameraFrameBuffer(0, 640, 480, 640, 8, nullptr));
}

TEST_F(KitTest, CameraGroupsKeepTheirSettings)
{
    kit::cCameraGroupFilterSettings s;
    ASSERT_EQ(kit::TT_CameraGroupFilterSettings(0, s), 0);
    // Only these three fields change; the others go back as they were read.
    s.MinMarkerSize = 4;
    s.MaxMarkerSize = 6000;
    s.MinRoundness = 0.2f;
    ASSERT_EQ(kit::TT_SetCameraGroupFilterSettings(0, s), 0);
    kit::cCameraGroupFilterSettings back;
    ASSERT_EQ(kit::TT_CameraGroupFilterSettings(0, back), 0);
    EXPECT_EQ(back.MinMarkerSize, 4);
    EXPECT_EQ(back.MaxMarkerSize, 6000);
    // Exact comparison is right here, since the float is stored and returned without any
    // arithmetic.
    EXPECT_EQ(back.MinRoundness, 0.2f);
    EXPECT_EQ(kit::TT_SetCameraGroup(2, 0), 0);
    EXPECT_EQ(kit::TT_CameraGroup(2), 0);
    // A bad camera index and a bad group index have different codes. The camera 7 of four gives
    // KIT_INVALID_CAMERA, the groups 9 and -1 give KIT_INVALID_ARGUMENT.
    EXPECT_EQ(kit::TT_SetCameraGroup(7, 0), kit::KIT_INVALID_CAMERA);
    EXPECT_EQ(kit::TT_SetCameraGroup(0, 9), kit::KIT_INVALID_ARGUMENT);
    EXPECT_EQ(kit::TT_SetGroupShutterDelay(-1, 0), kit::KIT_INVALID_ARGUMENT);
    // Compares addresses: the kit must hand out the one shared camera manager, not one of its own.
    EXPECT_EQ(kit::TT_GetCameraManager(), &CameraLibrary::Singleton<CameraLibrary::CameraManager>::X());
}
