// The scene kit against known geometry: projections, rays, distortion,
// blobs, images, video files and the calibration file.
#include "Platform/Camera/Scene.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace kivora::platform::scene;

namespace {

// Closest distance between two rays.
double rayGap(const CameraModel::Ray& a, const CameraModel::Ray& b, cv::Vec3d* mid = nullptr) {
    // Treats both rays as infinite lines and finds the parameters s and t at which the connecting
    // segment is perpendicular to both directions. Neither is clamped to zero, so a closest point
    // may also lie behind a ray's origin.
    const cv::Vec3d w0 = a.origin - b.origin;
    const double aa = a.direction.dot(a.direction), bb = a.direction.dot(b.direction),
                 cc = b.direction.dot(b.direction), dd = a.direction.dot(w0),
                 ee = b.direction.dot(w0);
    // Zero when the directions are parallel, in which case s and t have no finite solution. The
    // caller therefore passes rays of different cameras that aim at one point.
    const double den = aa * cc - bb * bb;
    const double s = (bb * ee - cc * dd) / den, t = (aa * ee - bb * dd) / den;
    const cv::Vec3d pa = a.origin + s * a.direction, pb = b.origin + t * b.direction;
    // The midpoint of the shortest connection serves as the triangulated point; callers that need
    // only the gap leave mid null.
    if (mid) *mid = (pa + pb) * 0.5;
    return cv::norm(pa - pb);
}

// The scheduling state letter of a process ('T' when stopped), 0 when gone.
char processState(pid_t pid) {
    // The kernel writes this file as the pid, the program name in parentheses, then the state
    // letter, as in "812 (stopping.sh) T 1 ...".
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A program name may itself contain spaces and parentheses, so the last ')' is the one that
    // ends it. The state letter is two characters further on, after one space.
    const size_t close = text.rfind(')');
    // A process that no longer exists has no stat file, so text stays empty, the search gives npos
    // and the answer is 0.
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

}  // namespace

TEST(SceneRig, StationLayoutAndNumbering) {
    const Rig rig = Rig::displayStation();
    // Stops the test on a wrong count, because the lines below dereference what byNumber returns.
    ASSERT_EQ(rig.cameras.size(), 4u);
    // Left to right along the bezel: numbers 2, 3, 4, 1.
    EXPECT_LT(rig.byNumber(2)->center()[0], rig.byNumber(3)->center()[0]);
    EXPECT_LT(rig.byNumber(3)->center()[0], rig.byNumber(4)->center()[0]);
    EXPECT_LT(rig.byNumber(4)->center()[0], rig.byNumber(1)->center()[0]);
    // Acquisition order is camera numbers 1, 4, 3, 2.
    const std::vector<int> serials = rig.acquisitionSerials();
    // A fatal check, since the loop indexes serials up to 3.
    ASSERT_EQ(serials.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(serials[size_t(i)], rig.byNumber(Rig::kAcquisitionCameraNumber[i])->serial);
    // Valid acquisition indices are 0 to 3; one past the end gives null and not another camera.
    EXPECT_EQ(rig.byAcquisitionIndex(4), nullptr);
    // Compares addresses, so bySerial has to return a pointer into rig.cameras itself; an equal
    // copy would fail here.
    EXPECT_EQ(rig.bySerial(rig.cameras[2].serial), &rig.cameras[2]);
}

// At seven moments of both stations, cameras 1 and 2 must see the whole of target 0 and the other
// two cameras the whole of target 1. A moving target that leaves one of its cameras' images, even
// partly, fails with the camera and time in the message.
TEST(SceneRig, TargetsSeenByTheirCameras) {
  for (const Scene& scene : {Scene::displayStation(), Scene::writingStation()})
    for (double t : {0.0, 0.3, 0.77, 1.9, 3.3, 5.0, 7.4}) {
        const auto markers = scene.markersAt(t);
        for (const auto& cam : scene.rig.cameras) {
            const bool glassesCamera = cam.cameraNumber == 1 || cam.cameraNumber == 2;
            const int target = glassesCamera ? 0 : 1;
            int seen = 0;
            // Adds 1 for a projected marker of the wanted target and 0 for one of the other
            // target, which may be in view without affecting the count.
            for (const auto& p : projectMarkers(cam, markers)) seen += p.target == target;
            EXPECT_EQ(seen, int(scene.targets[size_t(target)].markers.size()))
                << "camera " << cam.cameraNumber << " at " << t;
        }
    }
}

// Projects known points into the cameras and turns the pixels back into rays, so project and ray
// are checked as inverses of each other, camera poses included.
TEST(SceneGeometry, RaysOfAProjectedPointMeetAtThePoint) {
    const Rig rig = Rig::displayStation();
    const cv::Vec3d points[] = {{0, 0.22, 0.55}, {0.05, 0.3, 0.5}, {-0.08, 0.15, 0.6}, {0.04, 0.02, 0.2}};
    for (const auto& p : points) {
        std::vector<CameraModel::Ray> rays;
        for (const auto& cam : rig.cameras) {
            cv::Point2d px;
            // A point need not be visible to all cameras. Those that cannot project it, or see it
            // outside their image, add no ray.
            if (cam.project(p, px) && cam.inImage(px)) rays.push_back(cam.ray(px));
        }
        // One ray alone would leave the pair loop below with nothing to compare, and the test
        // would pass without checking anything.
        ASSERT_GE(rays.size(), 2u);
        for (size_t i = 0; i < rays.size(); ++i)
            for (size_t j = i + 1; j < rays.size(); ++j) {
                cv::Vec3d mid;
                // A small gap shows only that two rays meet. The midpoint is compared with p as
                // well, because rays could meet exactly and still do so in the wrong place.
                EXPECT_LT(rayGap(rays[i], rays[j], &mid), 1e-9);
                EXPECT_LT(cv::norm(mid - p), 1e-8);
            }
    }
}

TEST(SceneGeometry, DistortThenUndistortIsIdentity) {
    const Rig rig = Rig::displayStation();
    for (const auto& cam : rig.cameras) {
        // Steps of 37 rows and 41 columns sample the whole image, corners of strong distortion
        // included, without visiting all pixels.
        for (int y = 0; y < cam.height; y += 37)
            for (int x = 0; x < cam.width; x += 41) {
                const cv::Point2d pixel(x + 0.25, y + 0.75);
                // Goes from pixel to undistorted normalised coordinates and back to distorted
                // ones. The tight tolerance below means the inverse has to be solved to full
                // convergence, also near the borders.
                const cv::Point2d n = cam.undistortNormalized(pixel);
                const cv::Point2d d = cam.distortNormalized(n);
                // Applies focal lengths and principal point by hand, as distortNormalized stops
                // short of pixels. K(0, 1) is left out, so the check assumes a camera matrix
                // without skew.
                const cv::Point2d back(cam.K(0, 0) * d.x + cam.K(0, 2), cam.K(1, 1) * d.y + cam.K(1, 2));
                EXPECT_NEAR(back.x, pixel.x, 1e-9);
                EXPECT_NEAR(back.y, pixel.y, 1e-9);
            }
    }
}

// Uses OpenCV as an independent reference. An error made alike in project and ray would cancel out
// in the tests above but shows up here.
TEST(SceneGeometry, MatchesOpenCvProjection) {
    const Rig rig = Rig::displayStation();
    const cv::Vec3d p(0.03, 0.25, 0.5);
    for (const auto& cam : rig.cameras) {
        cv::Mat rvec;
        // projectPoints wants the rotation as a vector, whereas the camera model keeps a matrix.
        cv::Rodrigues(cv::Mat(cam.R), rvec);
        std::vector<cv::Point2d> out;
        // R, t and dist go in unchanged, so the model has to follow OpenCV's conventions: R and t
        // map world to camera, and the distortion coefficients stand in OpenCV's order.
        cv::projectPoints(std::vector<cv::Point3d>{{p[0], p[1], p[2]}}, rvec, cv::Mat(cam.t),
                          cv::Mat(cam.K), cv::Mat(cam.dist), out);
        cv::Point2d mine;
        ASSERT_TRUE(cam.project(p, mine));
        EXPECT_NEAR(mine.x, out[0].x, 1e-6);
        EXPECT_NEAR(mine.y, out[0].y, 1e-6);
    }
}

TEST(SceneBlobs, CentroidsAndRunsOfSingleMarkers) {
    const Scene scene = Scene::displayStation();
    const auto markers = scene.markersAt(1.25);
    for (const auto& cam : scene.rig.cameras) {
        const auto proj = projectMarkers(cam, markers);
        // Blobs are cut from the rendered image at level 128, while proj holds the computed
        // positions they are compared with.
        const auto blobs = renderBlobs(cam, markers, 128);
        int matched = 0;
        for (const auto& b : blobs) {
            ASSERT_FALSE(b.runs.empty());
            int area = 0;
            for (const auto& r : b.runs) {
                EXPECT_LE(r.x0, r.x1);
                EXPECT_GE(r.x0, b.left);
                EXPECT_LE(r.x1, b.right);
                EXPECT_GE(r.y, b.top);
                EXPECT_LE(r.y, b.bottom);
                // Both ends of a run belong to it: a run from 10 to 14 has 14 - 10 + 1 = 5 pixels.
                // The sum has to equal the blob's own area.
                area += r.x1 - r.x0 + 1;
            }
            EXPECT_EQ(area, b.area);
            // A blob merged from several markers has its centroid between them, so it cannot be
            // compared with a single projection.
            if (b.sources.size() != 1) continue;
            for (const auto& p : proj)
                if (p.target == b.sources[0].first && p.marker == b.sources[0].second) {
                    EXPECT_NEAR(b.x, p.pixel.x, 0.1);
                    EXPECT_NEAR(b.y, p.pixel.y, 0.1);
                    // A disc of radius r covers about pi r^2 pixels.
                    EXPECT_NEAR(b.area, CV_PI * p.radiusPx * p.radiusPx, 2 * CV_PI * p.radiusPx + 4);
                    ++matched;
                }
        }
        // Guards against a run in which nearly all blobs were merged or unmatched and the
        // comparisons above were skipped.
        EXPECT_GE(matched, 3) << "camera " << cam.cameraNumber;
    }
}

TEST(SceneBlobs, OverlappingMarkersMergeAndThresholdShrinks) {
    Scene scene;
    scene.rig = Rig::displayStation();
    Target t;
    t.markers = {{0, 0, 0}, {0.006, 0, 0}};  // 6 mm apart, radius 4 mm: touching
    t.markerRadius = 0.004;
    // The pose does not change with time, so markersAt gives the same markers in both renderings
    // below.
    t.path = paths::still({cv::Matx33d::eye(), {0, 0.22, 0.55}});
    scene.targets.push_back(t);
    const CameraModel& cam = *scene.rig.byNumber(1);
    const auto blobs = renderBlobs(cam, scene.markersAt(0), 128);
    // The centres are 6 mm apart and the two radii add up to 8 mm, so the discs overlap and form
    // one blob that names both markers as its sources.
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0].sources.size(), 2u);
    // A higher threshold drops the dimmer edge pixels. The merged blob might fall apart at this
    // level, so the number of blobs is left open and just the first one's area is compared.
    const auto tight = renderBlobs(cam, scene.markersAt(0), 250);
    ASSERT_FALSE(tight.empty());
    EXPECT_LT(tight[0].area, blobs[0].area);
}

TEST(SceneImages, GrayAndColourAgreeWithBlobs) {
    const Scene scene = Scene::stillStation();
    const CameraModel& cam = *scene.rig.byNumber(3);
    const auto markers = scene.markersAt(0);
    const cv::Mat gray = renderGray(cam, markers);
    const cv::Mat colour = renderColour(cam, markers);
    ASSERT_EQ(gray.type(), CV_8UC1);
    ASSERT_EQ(colour.type(), CV_8UC3);
    EXPECT_EQ(gray.size(), cv::Size(cam.width, cam.height));
    cv::Mat red;
    // OpenCV stores colour as blue, green, red, which makes channel 2 the red one.
    cv::extractChannel(colour, red, 2);
    EXPECT_EQ(cv::norm(red, gray, cv::NORM_INF), 0.0);
    // No marker reaches the corner, so this pixel shows the plain background level.
    EXPECT_EQ(gray.at<uchar>(0, 0), 10);
    // The threshold is inclusive: the first pixel of a run found at 200 has to be 200 or more in
    // the grey image.
    for (const auto& b : renderBlobs(cam, markers, 200))
        for (const auto& r : b.runs) EXPECT_GE(int(gray.at<uchar>(r.y, r.x0)), 200);
}

TEST(SceneVideo, WrittenFramesReadBackExactly) {
    kvtest::TempDir dir;
    const Scene scene = Scene::displayStation();
    const std::string path = dir.file("cam4.avi");
    // Camera number 4, 12 frames, 100 frames a second.
    ASSERT_TRUE(writeSceneVideo(path, scene, 4, 12, 100.0));
    cv::VideoCapture cap(path);
    ASSERT_TRUE(cap.isOpened());
    EXPECT_EQ(int(cap.get(cv::CAP_PROP_FRAME_COUNT)), 12);
    cv::Mat frame, gray;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(cap.read(frame)) << i;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        // Frame i shows the scene at i / 100 seconds, so frame 7 is compared with the markers at
        // 0.07 s. A shift by one frame would show as moved markers.
        const cv::Mat expect = renderGray(*scene.rig.byNumber(4), scene.markersAt(i / 100.0));
        // The largest difference of a single pixel counts, not an average, and one grey level is
        // allowed.
        EXPECT_LE(cv::norm(gray, expect, cv::NORM_INF), 1.0) << i;
    }
    // The folder "none" does not exist, so the file cannot be created; the next line asks for a
    // camera number the rig does not have. Both are reported by the return value.
    EXPECT_FALSE(writeSceneVideo(dir.file("none/x.avi"), scene, 4, 3, 100.0));
    EXPECT_FALSE(writeSceneVideo(dir.file("y.avi"), scene, 7, 3, 100.0));
}

TEST(SceneCalibration, FileRoundTripsAndRejectsDamage) {
    kvtest::TempDir dir;
    const Rig rig = Rig::displayStation();
    // Covers both the YAML and the XML form.
    for (const char* name : {"cal.yml", "cal.xml"}) {
        const std::string path = dir.file(name);
        ASSERT_TRUE(writeCalibration(path, rig));
        const auto back = readCalibration(path);
        ASSERT_TRUE(back.has_value()) << name;
        ASSERT_EQ(back->cameras.size(), rig.cameras.size());
        for (size_t i = 0; i < rig.cameras.size(); ++i) {
            const auto &a = rig.cameras[i], &b = back->cameras[i];
            EXPECT_EQ(a.serial, b.serial);
            EXPECT_EQ(a.cameraNumber, b.cameraNumber);
            EXPECT_EQ(a.name, b.name);
            // Matrices are compared with a tiny tolerance, because the numbers pass through text.
            // Cameras have to come back in the order they were written.
            EXPECT_LT(cv::norm(a.K - b.K), 1e-12);
            EXPECT_LT(cv::norm(a.dist - b.dist), 1e-12);
            EXPECT_LT(cv::norm(a.R - b.R), 1e-12);
            EXPECT_LT(cv::norm(a.t - b.t), 1e-12);
        }
    }
    // Looks up the stored keys directly. If a key were renamed in writer and reader alike, the
    // round trip above would still pass, but files already written would no longer be read.
    cv::FileStorage fs(dir.file("cal.yml"), cv::FileStorage::READ);
    EXPECT_EQ(int(fs["cameras"][0]["acquisition_index"]), 0);
    EXPECT_EQ(int(fs["cameras"][0]["position_code"]), 3);
    struct Case {
        const char* text;
    };
    // Among these are another format number, a camera with serial and size but no matrices, and
    // text that is no storage file at all.
    const Case bad[] = {
        {""},
        {"%YAML:1.0\nformat: 2\n"},
        {"%YAML:1.0\nformat: 1\ncamera_count: 1\ncameras:\n  - { serial: 1, image_width: 640, image_height: 480 }\n"},
        {"not a calibration"},
    };
    for (const auto& c : bad) {
        kvtest::writeFile(dir.file("bad.yml"), c.text);
        EXPECT_FALSE(readCalibration(dir.file("bad.yml")).has_value()) << c.text;
    }
    EXPECT_FALSE(readCalibration(dir.file("missing.yml")).has_value());
}

// The trial parse that a calibration passes before it is read, on a machine
// too busy to run the trial: it stops itself before it parses while the
// clock the trial is bounded on runs on. Kept from the processor far beyond
// its processor-time limit it is still waited for and the file is read;
// only a trial still waiting at the overall bound is refused.
TEST(SceneCalibration, ATrialKeptWaitingByABusyMachineIsNotRefused) {
    kvtest::TempDir dir;
    const std::string path = dir.file("cal.yml");
    ASSERT_TRUE(writeCalibration(path, Rig::displayStation()));
    const std::string trial = storageTrialProgram();
    ASSERT_FALSE(trial.empty());
    const std::string pidFile = dir.file("pid");
    const std::string stopping = dir.file("stopping.sh");
    // The script writes its pid to a second name and renames it, so a reader never finds a
    // half-written number. It then stops itself, and once continued, exec turns it into the real
    // trial under the same pid with the same arguments.
    kvtest::writeFile(stopping, "#!/bin/sh\necho $$ > '" + pidFile + ".new' && mv '" + pidFile + ".new' '" + pidFile +
                                    "'\nkill -STOP $$\nexec '" + trial + "' \"$@\"\n");
    ASSERT_EQ(::chmod(stopping.c_str(), 0755), 0);
    // Atomic because readCalibration runs on another thread and calls the clock hook there while
    // the test changes the time.
    std::atomic<int64_t> nowMs{0};
    std::atomic<int> clockReads{0};
    // Puts the default hooks back on any way out, a failed ASSERT included. Declared after the two
    // atomics, it is destroyed before them, so the installed clock does not outlive what it refers
    // to.
    struct Restore {
        ~Restore() { setStorageTrialHooks({}); }
    } restore;
    // The first hook replaces the trial program by the script, the second replaces the clock by
    // nowMs. Time therefore moves only when the test moves it, and 31 seconds pass at once.
    setStorageTrialHooks({stopping, [&] {
                              ++clockReads;
                              return nowMs.load();
                          }});
    // The times are milliseconds on the fake clock. A wait of 10000 has to be tolerated and one of
    // 31000 refused, so the overall bound has to lie between them.
    const struct Case {
        const char* name;
        int64_t waitedMs;
        bool read;
    } cases[] = {
        {"ten times its processor-time limit", 10000, true},
        {"past the overall bound", 31000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both resets come before the call starts: the wait is measured from time 0, and a pid
        // left by the previous case would be taken for the new child.
        nowMs = 0;
        std::filesystem::remove(pidFile);
        // Needs its own thread. A deferred call would not start before get(), and the wait for the
        // pid file below would run out.
        auto result = std::async(std::launch::async, [&] { return readCalibration(path).has_value(); });
        pid_t child = 0;
        // The time may jump only once the child is really stopped; before that, the pid file
        // exists but the script may still be running.
        ASSERT_TRUE(kvtest::waitFor([&] {
            std::ifstream in(pidFile);
            return bool(in >> child) && processState(child) == 'T';
        }));
        nowMs = c.waitedMs;
        // The refused call has to return by itself while the child is still stopped, so no SIGCONT
        // is sent before get().
        if (!c.read) {
            EXPECT_FALSE(result.get());
            continue;
        }
        // The trial has looked at the clock since, and gone on waiting.
        const int seen = clockReads;
        // Two further clock readings show that the waiting loop saw the new time and came round
        // again without giving up.
        ASSERT_TRUE(kvtest::waitFor([&] { return clockReads >= seen + 2; }));
        // Still stopped means the trial was neither killed nor continued by the waiting side.
        EXPECT_EQ(processState(child), 'T');
        ::kill(child, SIGCONT);
        EXPECT_TRUE(result.get());
    }
}

TEST(ScenePaths, KeyframesInterpolateAndHold) {
    Pose a, b;
    a.t = {0, 0, 0};
    b.t = {1, 2, 3};
    // The keys are given latest first, so the path has to order them by time itself.
    const PosePath path = paths::keyframes({{2.0, b}, {0.0, a}});
    EXPECT_LT(cv::norm(path(-1).t - a.t), 1e-12);
    // Time 1.0 is half-way between the keys at 0 and 2, which gives half of (1, 2, 3). Outside the
    // keys the nearest pose is held and not extrapolated.
    EXPECT_LT(cv::norm(path(1.0).t - cv::Vec3d(0.5, 1, 1.5)), 1e-12);
    EXPECT_LT(cv::norm(path(5).t - b.t), 1e-12);
}

namespace {

// The epoch variable counts nanoseconds of this same steady clock, so a wall-clock value would not
// be comparable.
long long steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TEST(SceneClock, TheSharedSceneTimeCountsFromTheEpochAndIgnoresBadValues) {
    {
        kvtest::ScopedEnv epoch("KIVORA_SCENE_EPOCH_NS", std::to_string(steadyNs() - 5'000'000'000LL));
        const auto t = sharedSceneTime();
        ASSERT_TRUE(t.has_value());
        // The epoch was set 5 seconds back; the half second of tolerance covers delays between
        // setting the variable and reading it.
        EXPECT_NEAR(*t, 5.0, 0.5);
    }
    {
        kvtest::ScopedEnv epoch("KIVORA_SCENE_EPOCH_NS", std::to_string(steadyNs() + 60'000'000'000LL));
        // Comparing the optional with 0.0 also demands that it holds a value; an empty one would
        // be unequal.
        EXPECT_EQ(sharedSceneTime(), 0.0);  // an epoch still to come counts as now
    }
    // Letters, trailing text, a minus sign and a number too large for 64 bits give no time at all.
    // In particular "12x" is not read as 12.
    for (const char* bad : {"", "abc", "12x", "-5", "99999999999999999999999"}) {
        kvtest::ScopedEnv epoch("KIVORA_SCENE_EPOCH_NS", std::string(bad));
        EXPECT_FALSE(sharedSceneTime().has_value()) << bad;
    }
    kvtest::ScopedEnv none("KIVORA_SCENE_EPOCH_NS", std::nullopt);
    EXPECT_FALSE(sharedSceneTime().has_value());
}

TEST(SceneStations, TheStandardSceneFollowsTheEnvironmentAndTheWritingStylusLandsOnTheScreen) {
    {
        kvtest::ScopedEnv name("KIVORA_CAMERA_SCENE", std::string("writing"));
        // The landing period tells the two scenes apart: 3 seconds for writing, 0 for the display
        // scene used when the variable is not set.
        EXPECT_EQ(Scene::standard().targets[1].landingPeriod, 3.0);
    }
    kvtest::ScopedEnv name("KIVORA_CAMERA_SCENE", std::nullopt);
    EXPECT_EQ(Scene::standard().targets[1].landingPeriod, 0.0);
    // The stylus's LEDs come first, 0.143 m apart.
    const Scene writing = Scene::writingStation();
    const Target& stylus = writing.targets[1];
    EXPECT_NEAR(cv::norm(stylus.markers[1] - stylus.markers[0]), 0.143, 1e-12);
    // Its front LED rests 5 mm behind the screen plane and is 3 cm off it
    // half-way through each lift.
    const auto frontZ = [&](double t) { return stylus.path(t).apply(stylus.markers[0])[2]; };
    // With a period of 3 seconds, 0.6 and 3.6 are the same phase of successive strokes, as are 1.5
    // and 4.5, so the repetition is checked too.
    for (double t : {0.6, 1.5, 2.9, 3.6, 4.5}) EXPECT_NEAR(frontZ(t), -0.005, 1e-9) << t;
    // 0.3 s into the second period the LED is at 0.025, which is 3 cm above its resting height of
    // -0.005.
    EXPECT_NEAR(frontZ(3.3), 0.025, 1e-9);
}
