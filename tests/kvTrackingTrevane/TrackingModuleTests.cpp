// The camera tracking module loaded by name and driven through its factory,
// over the image-processing library, the camera-library acquisition module
// and the simulated station: record order and content per round, poses
// against the scripted scene, calibration changes, images for viewers.
#include "KvVexalBase/CameraNumbering.h"
#include "KvVexalBase/ITracking.h"

#include "Internal/Reporting/Logger.h"
#include "LogCapture.h"
#include "TrackingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <filesystem>

using kivora::platform::CameraSimulator;
namespace scene = kivora::platform::scene;

namespace {

// The rotation from a to b is a^T * b, and its trace is 1 + 2 cos(angle). Equal matrices give
// trace 3, so (3 - 1) / 2 = 1 and 0 degrees. Rounding can push that value just past 1, where acos
// returns NaN, so it is clamped first.
double angleBetween(const cv::Matx33d& a, const cv::Matx33d& b) {
    const cv::Matx33d d = a.t() * b;
    return std::acos(std::clamp((d(0, 0) + d(1, 1) + d(2, 2) - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
}

// Fixture that loads the module, drives the simulated cameras one frame group at a time and reads
// back what the module posts to the sink. The simulator is a single shared instance, so its scene,
// clock and camera settings would carry over between tests if it were not reset on both sides of
// each one. A test calls start(), waits for isRunning(), then alternates step() with lastRound().
class TrackingModule : public ::testing::Test {
protected:
    CameraSimulator& sim = CameraSimulator::instance();
    kvtest::LogCapture log;
    kvtest::TempDir dir;
    kvtest::TestSink sink;
    void* handle = nullptr;
    mvr::CreateKvTrackingFunction create = nullptr;
    mvr::DestroyKvTrackingFunction destroy = nullptr;
    mvr::ITracking* tracking = nullptr;

    // Stepped mode makes frames come only from sim.step(), which lets a test tie each round to a
    // known scene time. RTLD_NOW makes an unresolved symbol fail here rather than in the middle of
    // a test, and RTLD_LOCAL leaves the factory functions reachable only through this handle.
    void SetUp() override {
        sim.reset();
        sim.setClock(CameraSimulator::Clock::Stepped);
        const std::string path = std::string(kvtest::binDir()) + "/kvTrackingTrevane64.so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        create = reinterpret_cast<mvr::CreateKvTrackingFunction>(dlsym(handle, "Create_KvTracking"));
        destroy = reinterpret_cast<mvr::DestroyKvTrackingFunction>(dlsym(handle, "Destroy_KvTracking"));
        ASSERT_NE(create, nullptr);
        ASSERT_NE(destroy, nullptr);
    }

    // Runs even when SetUp failed half way, so each pointer may still be null. quit() comes before
    // destroy(), which must also null the caller's pointer: a test that destroys the object itself
    // relies on that to skip the quit() here. The clock is put back to Stepped because a failed
    // assertion can leave a test while the cameras run freely.
    void TearDown() override {
        if (tracking) tracking->quit();
        if (destroy) destroy(&tracking);
        EXPECT_EQ(tracking, nullptr);
        sim.setClock(CameraSimulator::Clock::Stepped);
        sim.reset();
    }

    // Creates the tracking object with a pending calibration copy.
    void start(const std::string& calibration, const mvr::CameraImageServers* servers = nullptr,
               bool preventSleep = false) {
        // An empty path leaves the calibration file unset, so the object is created with nothing
        // pending and does not start.
        mvr::settings::Glimra settings;
        if (!calibration.empty()) settings.setCalFile(calibration);
        // The 0.16 is the stylus length in metres that GetStylusLengthMeters() gives back once
        // tracking has started.
        tracking = create(kivora::Logger::getInstance(), &sink, nullptr, servers, preventSleep, &settings, 0.16f, 1);
        ASSERT_NE(tracking, nullptr);
    }

    // One frame group and the round it makes.
    void step() {
        // The count is taken before the frame is triggered, otherwise a fast round could be
        // counted already and the wait would run out. The statistics record is the last one of a
        // round, so once it has arrived the other records of that round are in the sink too.
        // Images are sent later and are not covered by this wait.
        const int before = sink.count(mvr::GLIMRA_EVENT_TRACKING_DATA, mvr::TRACKING_RECORD_STATISTICS);
        sim.step();
        ASSERT_TRUE(kvtest::waitFor([&] {
            return sink.count(mvr::GLIMRA_EVENT_TRACKING_DATA, mvr::TRACKING_RECORD_STATISTICS) > before;
        }));
    }

    // The records of the last round.
    // The records of the last round: from its stylus pose (id 0) on.
    std::vector<kvtest::Posted> lastRound() {
        // Other event codes may lie between the tracking records, so these are filtered out before
        // the search for the round's start.
        std::vector<kvtest::Posted> data;
        for (const auto& p : sink.events())
            if (p.code == mvr::GLIMRA_EVENT_TRACKING_DATA) data.push_back(p);
        // Walks back until the element before first has id 0, so the round begins at first - 1.
        // With the 12 setup records and one round of 10, the stylus pose is at index 12, the loop
        // stops at first = 13 and elements 12 to 21 are returned. If no round has been posted,
        // first reaches 0 and the result is empty.
        size_t first = data.size();
        while (first > 0 && data[first - 1].id != 0) --first;
        return first > 0 ? std::vector<kvtest::Posted>(data.begin() + long(first) - 1, data.end())
                         : std::vector<kvtest::Posted>{};
    }

    // Returns the first match, or null if the id is absent. The pointer refers into the vector
    // passed in, so that vector has to outlive it.
    static const kvtest::Posted* find(const std::vector<kvtest::Posted>& round, uint32_t id) {
        for (const auto& p : round)
            if (p.id == id) return &p;
        return nullptr;
    }

    // The pose is a 4x4 matrix stored row by row, so the translation is the last column: elements
    // 3, 7 and 11, in metres.
    cv::Vec3d glassesPosition(const kvtest::Posted& pose) {
        const auto r = pose.as<mvr::TrackingPoseRecord>();
        return {r.pose[3], r.pose[7], r.pose[11]};
    }
};

TEST_F(TrackingModule, RoundsPostTheRecordsInOrderWithPosesOfTheScene) {
    start(kvtest::writeCalibrationCopy(dir.path(), "CameraCal0001.cal"));
    ASSERT_TRUE(kvtest::waitFor([&] { return tracking->isRunning(); }));
    // Setup reports every camera: location, information and imager.
    const std::vector<uint32_t> initial = {201, 202, 203, 401, 402, 403, 301, 302, 303, 101, 102, 103};
    // The whole list is compared, so setup must have posted exactly these records, in this order,
    // by the time isRunning() turns true. The hundreds digit stands for the camera and the last
    // digit for the kind of record: 102 is the information record of the camera with position code
    // 2.
    std::vector<uint32_t> seen;
    for (const auto& p : sink.events())
        if (p.code == mvr::GLIMRA_EVENT_TRACKING_DATA) seen.push_back(p.id);
    EXPECT_EQ(seen, initial);
    // A named copy, because info points into it and is used further down.
    const auto setup = sink.events();
    const auto* info = find(setup, 102);
    ASSERT_NE(info, nullptr);
    const auto rec = info->as<mvr::CameraInfoRecord>();
    EXPECT_EQ(rec.positionCode, 2);
    EXPECT_EQ(rec.acquisitionIndex, 3);
    const scene::Scene station = sim.currentScene();
    const scene::CameraModel* outerLeft = station.rig.bySerial(rec.serialNumber);
    ASSERT_NE(outerLeft, nullptr);
    EXPECT_EQ(rec.fx, outerLeft->K(0, 0));
    // OpenCV orders its coefficients k1, k2, p1, p2, k3, while the record puts k3 before p1.
    // Copying the array straight across would swap the values checked here.
    EXPECT_EQ(rec.distortion[2], outerLeft->dist[4]);  // k3
    EXPECT_EQ(rec.distortion[3], outerLeft->dist[2]);  // p1
    const auto location = find(setup, 101)->as<mvr::CameraLocationRecord>();
    EXPECT_EQ(location.valid, 1.f);
    EXPECT_NEAR(location.point[0], outerLeft->center()[0], 1e-6);
    EXPECT_EQ(location.positionCode, 2);
    // The pending copy was used and deleted.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/CameraCal0001.cal"));
    // Both variables start with the opposite of the expected result, so the checks prove that the
    // call wrote them.
    bool valid = false;
    std::string pending = "x";
    tracking->GetCalibrationFileStatus(valid, pending);
    EXPECT_TRUE(valid);
    EXPECT_EQ(pending, "");
    std::string serial;
    tracking->GetVelmoraSerialNumber(serial);
    EXPECT_EQ(serial, "VM-7001");

    const scene::Scene sc = sim.currentScene();
    // Stylus pose and markers, glasses pose and markers, blobs, one imager record for each camera
    // in acquisition order, then statistics. The fixed indexes into records below depend on this
    // order, which is why a mismatch ends the test.
    const std::vector<uint32_t> order = {0, 10, 1, 11, 1010, 203, 403, 303, 103, 1000};
    for (int round = 0; round < 6; ++round) {
        step();
        const auto records = lastRound();
        std::vector<uint32_t> ids;
        for (const auto& p : records) ids.push_back(p.id);
        ASSERT_EQ(ids, order) << "round " << round;
        EXPECT_TRUE(tracking->IsTrackingReady());
        // The targets move, so the true poses have to be taken at the scene time of the very frame
        // that was measured.
        const double t = sim.lastFrameTime();
        // Glasses, turned into the records' frame.
        const scene::Pose truth = sc.targets[0].path(t);
        const auto glasses = records[2].as<mvr::TrackingPoseRecord>();
        EXPECT_LT(cv::norm(glassesPosition(records[2]) - kvtest::recordFrame(truth.t)), 0.001);
        // The rotation is the upper left 3x3 part, so elements 3 and 7, which belong to the
        // translation, are skipped.
        const cv::Matx33d R(glasses.pose[0], glasses.pose[1], glasses.pose[2], glasses.pose[4], glasses.pose[5],
                            glasses.pose[6], glasses.pose[8], glasses.pose[9], glasses.pose[10]);
        EXPECT_LT(angleBetween(R, kvtest::recordFrame(truth.R)), 0.5);
        EXPECT_GT(glasses.confidence, 0.045f);
        EXPECT_GT(glasses.time, 0.0);
        // Stylus markers, turned the same way.
        const scene::Pose stylus = sc.targets[1].path(t);
        const auto markers = records[1].as<mvr::TrackingMarkersRecord>();
        ASSERT_EQ(markers.entriesFound, 3);
        for (int k = 0; k < 3; ++k) {
            const auto& e = markers.entries[k];
            EXPECT_EQ(e.found, 1);
            const cv::Vec3d want = kvtest::recordFrame(stylus.apply(sc.targets[1].markers[size_t(k)]));
            EXPECT_LT(cv::norm(cv::Vec3d(e.position[0], e.position[1], e.position[2]) - want), 0.001) << k;
            EXPECT_EQ(e.cameraCount, 2);
            EXPECT_EQ(e.blobs[0].valid, 1);  // stylus left
            EXPECT_EQ(e.blobs[1].valid, 1);  // stylus right
            // The blob entries are indexed by position code. An outer camera adds nothing to a
            // stylus marker, but its entry still carries its position code, with x = -1 for no
            // blob.
            EXPECT_EQ(e.blobs[2].valid, 0);
            EXPECT_EQ(e.blobs[2].x, -1.f);
            EXPECT_EQ(e.blobs[2].positionCode, 2);
        }
        // The flags are indexed by position code as well: the stylus record flags the inner
        // cameras, and the glasses record below the outer ones.
        EXPECT_EQ(markers.cameraFlags[0], 1);
        EXPECT_EQ(markers.cameraFlags[3], 0);
        const auto glassesMarkers = records[3].as<mvr::TrackingMarkersRecord>();
        EXPECT_EQ(glassesMarkers.entriesWritten, 5);
        EXPECT_EQ(glassesMarkers.entriesFound, 5);
        EXPECT_EQ(glassesMarkers.cameraFlags[2], 1);
        EXPECT_EQ(glassesMarkers.cameraFlags[0], 0);
        // Blobs: five glasses blobs in each outer camera, three stylus blobs
        // in each inner one.
        const auto blobs = records[4].as<mvr::TrackingBlobsRecord>();
        EXPECT_EQ(blobs.cameraCount, 4);
        EXPECT_EQ(blobs.glassesPoseFound, 1);
        EXPECT_EQ(blobs.stylusPositionsWritten, 3);
        EXPECT_EQ(blobs.cameras[2].trackedCount, 5);
        // Target numbers in the records run opposite to the scene's list: here 1 is the glasses
        // and 0 the stylus, while sc.targets[0] is the glasses and sc.targets[1] the stylus.
        EXPECT_EQ(blobs.cameras[2].blobs[0].target, 1);
        EXPECT_EQ(blobs.cameras[0].blobCount, 3);
        EXPECT_EQ(blobs.cameras[0].blobs[0].target, 0);
        EXPECT_EQ(blobs.cameras[0].seesNothing, 0);
        // Imager and statistics.
        const auto imager = records[5].as<mvr::CameraImagerRecord>();
        EXPECT_EQ(imager.positionCode, 3);
        const auto stats = records[9].as<mvr::TrackingStatisticsRecord>();
        EXPECT_EQ(stats.connectedCameras, 4);
        // Setup does not count as a round, and step() waits for each round to end, so the first
        // pass reads 1 and the last one 6.
        EXPECT_EQ(stats.rounds, round + 1);
        EXPECT_GE(stats.framesPerSecond, 0.0);  // 0 while the frame period is not known
        EXPECT_GE(imager.framesPerSecond, 0);
        EXPECT_EQ(stats.trackedCounters34[0], round + 1);  // frames with the glasses pose
    }
}

TEST_F(TrackingModule, CalibrationChangeIsAppliedAfterTheRestart) {
    start(kvtest::writeCalibrationCopy(dir.path(), "CameraCal0002.cal"));
    ASSERT_TRUE(kvtest::waitFor([&] { return tracking->isRunning(); }));
    step();
    const scene::Scene sc = sim.currentScene();
    EXPECT_LT(cv::norm(glassesPosition(lastRound()[2]) - kvtest::recordFrame(sc.targets[0].path(sim.lastFrameTime()).t)),
              0.001);
    // The same calibration again: used up, no restart.
    const std::string same = kvtest::writeCalibrationCopy(dir.path(), "CameraCal0003.cal");
    // The file has a new name but the same content, so this shows that calibrations are compared
    // by content and not by path.
    tracking->setCalibrationFileValid(true, same.c_str());
    tracking->AttemptRecovery();
    EXPECT_TRUE(log.contains("AttemptRecovery: tracking is ready and calibration has not changed. Not resetting."));
    EXPECT_FALSE(std::filesystem::exists(same));
    EXPECT_FALSE(log.contains("Reseting Trevane"));
    // A changed calibration while running: kept for the restart, loaded by
    // it, deleted after it.
    const std::string changed = kvtest::writeCalibrationCopy(dir.path(), "CameraCal0004.cal", 0.05);
    // The last argument of writeCalibrationCopy above displaces the calibration by 0.05 m, which
    // shows up as a shift along the scene's x axis.
    tracking->setCalibrationFileValid(true, changed.c_str());
    tracking->AttemptRecovery();
    EXPECT_TRUE(log.contains("Reseting Trevane: Count = 1"));
    // The log and the deleted file are checked without waiting, so both must be done when
    // AttemptRecovery() returns. Only the camera setup goes on afterwards.
    EXPECT_TRUE(log.contains("Trevane: using specified cal file: " + changed));
    EXPECT_FALSE(std::filesystem::exists(changed));
    ASSERT_TRUE(kvtest::waitFor([&] { return tracking->isRunning(); }));  // set up on its own thread
    step();
    // The shift is added in the scene's frame, before the turn into the records' frame. Had the
    // old calibration stayed in use, the error would be about 0.05 m, fifty times the limit.
    const cv::Vec3d truth = kvtest::recordFrame(sc.targets[0].path(sim.lastFrameTime()).t + cv::Vec3d(0.05, 0, 0));
    EXPECT_LT(cv::norm(glassesPosition(lastRound()[2]) - truth), 0.001);
    // The stylus length and board type survive the restart.
    EXPECT_FLOAT_EQ(tracking->GetStylusLengthMeters(), 0.16f);
}

TEST_F(TrackingModule, PendingFilesAreReplacedDroppedAndNotUsedWhileInvalid) {
    start("");
    // Without a pending calibration nothing starts.
    EXPECT_FALSE(tracking->isThreadAlive());
    // Before a start the getters answer with fixed values instead of failing: no cameras, a length
    // of -1, not ready.
    EXPECT_EQ(tracking->GetCameraCount(), 0);
    EXPECT_EQ(tracking->GetStylusLengthMeters(), -1.f);
    EXPECT_FALSE(tracking->IsTrackingReady());
    mvr::TrackingVerificationData data;
    EXPECT_FALSE(tracking->GetVerificationData(data));
    mvr::DebugImagesRecord request{};
    EXPECT_FALSE(tracking->SaveDebugImages(request));
    // The call reports success but leaves the record as it was, so the camera stays 7. Once
    // tracking runs, the same call fills the record in.
    mvr::BlobGutterRecord gutter{7, 1, 2, 3, 4};
    EXPECT_TRUE(tracking->GetBlobGutter(0, gutter));
    EXPECT_EQ(gutter.camera, 7);
    EXPECT_EQ(tracking->GetTrackingProviderId(), 1);
    EXPECT_EQ(tracking->HasTracker(), 1);
    EXPECT_EQ(tracking->HasSecondaryInputDevice(), 0);
    tracking->AttemptRecovery();  // nothing pending: nothing, not even a log line
    EXPECT_FALSE(log.contains("Reseting"));

    const std::string a = kvtest::writeCalibrationCopy(dir.path(), "CameraCalA.cal");
    const std::string b = kvtest::writeCalibrationCopy(dir.path(), "CameraCalB.cal");
    tracking->setCalibrationFileValid(true, a.c_str());
    // Setting the pending path again must not count as a replacement, since that would delete the
    // very file still waiting to be loaded.
    tracking->setCalibrationFileValid(true, a.c_str());  // the same path: kept
    EXPECT_TRUE(std::filesystem::exists(a));
    tracking->setCalibrationFileValid(true, b.c_str());  // another: the old one goes
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_TRUE(log.contains("[2] deleting calibration file @ " + a));
    tracking->setCalibrationFileValid(false, nullptr);  // dropped
    EXPECT_FALSE(std::filesystem::exists(b));
    bool valid = true;
    std::string path = "x";
    tracking->GetCalibrationFileStatus(valid, path);
    EXPECT_FALSE(valid);
    EXPECT_EQ(path, "");
    // First start of the process: no count logged.
    const std::string c = kvtest::writeCalibrationCopy(dir.path(), "CameraCalC.cal");
    // Setting a path only stores it; AttemptRecovery() is what starts tracking with it.
    tracking->setCalibrationFileValid(true, c.c_str());
    tracking->AttemptRecovery();
    ASSERT_TRUE(kvtest::waitFor([&] { return tracking->isRunning(); }));  // set up on its own thread
    EXPECT_FALSE(log.contains("Reseting Trevane"));
    EXPECT_FALSE(std::filesystem::exists(c));
    EXPECT_EQ(tracking->GetCameraCount(), 4);
    // The destructor deletes a file still pending.
    const std::string d = kvtest::writeCalibrationCopy(dir.path(), "CameraCalD.cal");
    // No AttemptRecovery() follows, so the file is still pending when the object is destroyed.
    tracking->setCalibrationFileValid(true, d.c_str());
    tracking->quit();
    destroy(&tracking);
    EXPECT_FALSE(std::filesystem::exists(d));
    mvr::ITracking* none = nullptr;
    // Both a pointer to null and a null argument must be accepted. TearDown depends on the first,
    // because this test has already destroyed its object.
    destroy(&none);
    destroy(nullptr);
}

TEST_F(TrackingModule, ImagesGoOutEveryFifthRoundWhenAViewerAsks) {
    kvtest::RecordingImageServer viewer;
    mvr::CameraImageServers servers;
    // The map is keyed by position code, and one recorder takes the images of all four cameras.
    for (int code = 0; code < 4; ++code) servers[code] = &viewer;
    start(kvtest::writeCalibrationCopy(dir.path(), "CameraCal0005.cal"), &servers);
    ASSERT_TRUE(kvtest::waitFor([&] { return tracking->isRunning(); }));
    // Images off: nothing is sent.
    for (int i = 0; i < 5; ++i) step();
    // Five rounds in a row include one whose number is a multiple of five, so the silence comes
    // from the switch being off and not from the interval.
    EXPECT_TRUE(viewer.calls().empty());
    tracking->SetDisplayImages(true);
    step();  // the library copies the images from this frame on
    // Read after the first round with images, so that round belongs to the range counted below.
    const int first = tracking->getWorkerCount();
    for (int i = 0; i < 10; ++i) step();
    ASSERT_EQ(tracking->getWorkerCount(), first + 10);
    size_t expected = 0;
    // Four images, one from each camera, for every round number divisible by five, with both ends
    // included. If first is 6, rounds 10 and 15 qualify and 8 images are expected; if first is 5,
    // rounds 5, 10 and 15 give 12.
    for (int r = first; r <= first + 10; ++r) expected += r % 5 == 0 ? 4 : 0;
    // A round sends its images after posting its records.
    ASSERT_TRUE(kvtest::waitFor([&] { return viewer.calls().size() >= expected; }));
    const auto calls = viewer.calls();
    // The wait above ends as soon as enough images are there, so equality is checked separately to
    // catch surplus ones.
    ASSERT_EQ(calls.size(), expected);
    std::vector<int> cameras;
    for (const auto& c : calls) {
        EXPECT_EQ(c.width, 640);
        EXPECT_EQ(c.height, 480);
        EXPECT_EQ(c.bytesPerPixel, 1);
        EXPECT_EQ(c.unused, 1000);
        EXPECT_GT(c.nonZero, 0);
        cameras.push_back(c.camera);
    }
    // By position code, in acquisition order.
    EXPECT_EQ(std::vector<int>(cameras.end() - 4, cameras.end()), (std::vector<int>{3, 1, 0, 2}));
    // An empty sender map: images are still taken, nothing is sent.
    tracking->SetCameraImageServers({});
    // Again five rounds, so one of them is due to send images and would have reached the viewer
    // through the old map.
    for (int i = 0; i < 5; ++i) step();
    EXPECT_EQ(viewer.calls().size(), calls.size());
}

TEST_F(TrackingModule, SettingsReachTheCamerasAndTheLibrary) {
    start(kvtest::writeCalibrationCopy(dir.path(), "CameraCal0006.cal"));
    ASSERT_TRUE(kvtest::waitFor([&] { return tracking->isRunning(); }));
    // In acquisition order the inner cameras are at indexes 1 and 2 and the outer ones at 0 and 3.
    const std::vector<int> serials = sim.currentScene().rig.acquisitionSerials();
    std::vector<int> exposures;
    for (int s : serials) exposures.push_back(sim.cameraState(s).exposure);
    // The outer cameras are left unset here, and an unset group must keep its current values. That
    // is why the exposures were recorded beforehand.
    mvr::settings::Glimra onlyInner;
    mvr::settings::CameraParams inner;
    inner.setExposure(77);
    onlyInner.setInnerCameras(inner);
    EXPECT_TRUE(tracking->ApplyCustomValues(onlyInner));
    EXPECT_EQ(sim.cameraState(serials[1]).exposure, 77);
    EXPECT_EQ(sim.cameraState(serials[2]).exposure, 77);
    EXPECT_EQ(sim.cameraState(serials[0]).exposure, exposures[0]);
    EXPECT_EQ(sim.cameraState(serials[3]).exposure, exposures[3]);
    // Imager values need a running acquisition (a frame within 100 ms);
    // before that only the position code is filled.
    mvr::CameraImagerRecord imager{};
    // The two flags select the glasses-left camera. With the clock stepped no frame is recent
    // enough, so the exposure keeps the zero it was initialised with.
    tracking->GetCameraImager(false, true, imager);
    EXPECT_EQ(imager.positionCode, 2);
    EXPECT_EQ(imager.exposure, 0.0);
    // Free running keeps frames coming, so the acquisition counts as running without any call to
    // step().
    sim.setClock(CameraSimulator::Clock::FreeRunning);
    // The imager of the glasses-left camera comes from acquisition camera 3.
    ASSERT_TRUE(kvtest::waitFor([&] {
        tracking->GetCameraImager(false, true, imager);
        return imager.exposure == double(sim.cameraState(serials[3]).exposure);
    }));
    EXPECT_EQ(imager.positionCode, 2);
    // Two fields of the record just read are changed and the whole record is written back, so the
    // other settings keep the camera's own values.
    imager.exposure = 33;
    imager.rotationDegrees = 90;
    tracking->SetCameraImager(false, true, imager);
    EXPECT_EQ(sim.cameraState(serials[3]).exposure, 33);
    ASSERT_TRUE(kvtest::waitFor([&] {
        tracking->GetCameraImager(false, true, imager);
        return imager.rotationDegrees == 90.0 && imager.exposure == 33.0;
    }));
    sim.setClock(CameraSimulator::Clock::Stepped);
    // Blob gutter.
    struct Case {
        mvr::BlobGutterRecord set;
        mvr::BlobGutterRecord want;
    };
    // The cases run in order on the same module, so each expected value is the state left by those
    // before it. Crossed edges are put in order: left 300, top 200, right 20, bottom 40 becomes
    // 20, 40, 300, 200. An empty span changes nothing, so the next two cases still expect the
    // first result.
    const Case cases[] = {
        {{0, 300, 200, 20, 40}, {1, 20, 40, 300, 200}},
        {{0, 10, 5, 10, 90}, {1, 20, 40, 300, 200}},  // left = right: unchanged
        {{0, 1, 7, 9, 7}, {1, 20, 40, 300, 200}},     // top = bottom: unchanged
        {{3, 0, 0, 640, 480}, {1, 0, 0, 640, 480}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(tracking->SetBlobGutter(c.set.camera, c.set));
        mvr::BlobGutterRecord got{};
        // Read through camera 1 although the cases set cameras 0 and 3: one gutter serves all
        // cameras, and the camera field returns the number asked for.
        EXPECT_TRUE(tracking->GetBlobGutter(1, got));
        EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0) << got.left << " " << got.top << " " << got.right;
    }
    // Forwarded values.
    const float criteria[3] = {3, 400, 2};
    tracking->SetGlassesBlobCriteria(criteria);
    float back[3];
    tracking->GetGlassesBlobCriteria(back);
    EXPECT_EQ(std::memcmp(back, criteria, sizeof back), 0);
    const int delta[3] = {50, 60, 70};
    tracking->SetMaxDeltaPositionMm(delta);
    int deltaBack[3];
    tracking->GetMaxDeltaPositionMm(deltaBack);
    EXPECT_EQ(deltaBack[2], 70);
    mvr::StylusPrediction3DRecord prediction{1, {}, {1, 2, 3, 4, 5, 6}};
    tracking->SetStylusPrediction3D(prediction);
    mvr::StylusPrediction3DRecord predictionBack{};
    tracking->GetStylusPrediction3D(predictionBack);
    EXPECT_EQ(std::memcmp(&predictionBack, &prediction, sizeof prediction), 0);
    // Verification mode only from running mode.
    EXPECT_FALSE(tracking->IsVerificationMode());
    tracking->SetVerificationMode(true);
    EXPECT_TRUE(tracking->IsVerificationMode());
    // The verification data comes from a round, so one has to run after the mode is switched on.
    step();
    mvr::TrackingVerificationData data;
    ASSERT_TRUE(tracking->GetVerificationData(data));
    EXPECT_EQ(data.verificationMode, 1);
    EXPECT_EQ(data.poseFound, 1);
    EXPECT_EQ(data.blobs.cameraCount, 4);
    EXPECT_NEAR(data.lengths[3], 0.13, 0.002);  // glasses markers 0-1
    tracking->SetVerificationMode(false);
    EXPECT_FALSE(tracking->IsVerificationMode());
    // Debug images into a folder.
    mvr::DebugImagesRecord request{};
    std::snprintf(request.folder, sizeof request.folder, "%s", dir.path().c_str());
    std::snprintf(request.rootName, sizeof request.rootName, "dbg");
    tracking->SetDisplayImages(true);
    // Images are copied only from the first frame after the switch, so without this step there
    // would be nothing to save.
    step();
    EXPECT_TRUE(tracking->SaveDebugImages(request));
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/dbg_0.png"));
}

TEST_F(TrackingModule, AFrameWithoutTheStylusStillReportsItsPoseRecord) {
    // targets[1] is the stylus. The scene is configured before start(), so the module never sees a
    // frame with it visible.
    scene::Scene noStylus = scene::Scene::stillStation();
    noStylus.targets[1].visible = false;
    ASSERT_TRUE(sim.configure(noStylus));
    start(kvtest::writeCalibrationCopy(dir.path(), "CameraCal0007.cal"));
    ASSERT_TRUE(kvtest::waitFor([&] { return tracking->isRunning(); }));
    step();
    const auto records = lastRound();
    // The round keeps its full length without a stylus. Its record with id 0 matters to
    // lastRound(), which finds the start of a round by it.
    ASSERT_EQ(records.size(), 10u);
    const auto stylus = records[0].as<mvr::TrackingPoseRecord>();
    // The first 4 bytes are left out and the next 76 must all be zero. The time is filled in even
    // without a pose, so it lies beyond the compared bytes.
    std::vector<uint8_t> zero(80 - 4, 0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&stylus) + 4, zero.data(), zero.size()), 0);
    EXPECT_GT(stylus.time, 0.0);
    // The marker record is still posted, only with no entries, so the indexes of the later records
    // do not move.
    EXPECT_EQ(records[1].as<mvr::TrackingMarkersRecord>().entriesWritten, 0);
    const auto blobs = records[4].as<mvr::TrackingBlobsRecord>();
    EXPECT_EQ(blobs.cameras[0].seesNothing, 1);  // stylus left sees no marker
    EXPECT_EQ(blobs.cameras[2].seesNothing, 0);
    EXPECT_EQ(records[2].as<mvr::TrackingPoseRecord>().subIndex, 0);
    // The last matrix element is 1 in a real transform and 0 in the blank pose posted for an
    // unseen target, so it tells the two apart.
    EXPECT_NE(records[2].as<mvr::TrackingPoseRecord>().pose[15], 0.f);  // the glasses are seen
}

}  // namespace
