// Scene kit: a simulated display station seen by four tracking cameras.
//
// World frame ("display"): origin at the centre of the screen, x to the
// user's right, y up, z out of the screen toward the user, metres.
//
// The rig has an outer pair of cameras that sees the glasses and an inner
// pair that sees the stylus, all in the top bezel. Cameras are named by
// their camera number (the camera library's CameraID, 1..4):
//   number 2: outer left  (glasses left)   acquisition index 3, position code 2
//   number 3: inner left  (stylus left)    acquisition index 2, position code 0
//   number 4: inner right (stylus right)   acquisition index 1, position code 1
//   number 1: outer right (glasses right)  acquisition index 0, position code 3
// The acquisition index is the order the camera acquisition hands out
// (camera numbers 1, 4, 3, 2).
//
// Markers are spheres on rigid targets (glasses, stylus) that follow
// scripted paths over scene time. Each camera projects them through its
// pinhole model with distortion into blobs (run-length segments, centroid),
// 8-bit images and colour images.
#pragma once

#include <opencv2/core.hpp>

namespace cv {
class VideoWriter;
}

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kivora::platform::scene {

// Rigid transform: world = R * local + t.
struct Pose {
    cv::Matx33d R = cv::Matx33d::eye();
    cv::Vec3d t{0, 0, 0};
    cv::Vec3d apply(const cv::Vec3d& local) const { return R * local + t; }
};

// Rotation about x, then y, then z (radians): R = Rz * Ry * Rx.
cv::Matx33d rotationXYZ(double rx, double ry, double rz);

// Pinhole camera with OpenCV's five-coefficient distortion (k1, k2, p1, p2, k3).
// Extrinsics map world to camera: Xc = R * Xw + t (camera z looks forward,
// x right, y down in the image).
struct CameraModel {
    int serial = 0;
    int cameraNumber = 0;  // CameraID, 1..4
    std::string name;
    int width = 640;
    int height = 480;
    cv::Matx33d K = cv::Matx33d::eye();
    cv::Vec<double, 5> dist{0, 0, 0, 0, 0};
    cv::Matx33d R = cv::Matx33d::eye();
    cv::Vec3d t{0, 0, 0};

    cv::Vec3d center() const;  // camera centre in world coordinates
    cv::Vec3d toCamera(const cv::Vec3d& world) const { return R * world + t; }
    // Distorted pixel of a world point; false when it lies behind the camera.
    bool project(const cv::Vec3d& world, cv::Point2d& pixel) const;
    bool inImage(const cv::Point2d& pixel) const;
    // Normalised image point (x/z, y/z) -> distorted normalised point.
    cv::Point2d distortNormalized(const cv::Point2d& p) const;
    // Distorted pixel -> undistorted normalised point (iterative inverse).
    cv::Point2d undistortNormalized(const cv::Point2d& pixel) const;
    // Distorted pixel -> the pixel an ideal (undistorted) camera would see.
    cv::Point2d undistortPixel(const cv::Point2d& pixel) const;

    struct Ray {
        cv::Vec3d origin;
        cv::Vec3d direction;  // unit length, world frame
    };
    Ray ray(const cv::Point2d& pixel) const;

    // A camera at `eye` looking at `target`, image y pointing along -up.
    static CameraModel lookAt(int serial, int cameraNumber, std::string name, const cv::Vec3d& eye,
                              const cv::Vec3d& target, const cv::Vec3d& up, double focalPx,
                              int width, int height, const cv::Vec<double, 5>& dist);
};

// Role of a camera in the station.
enum class CameraRole { GlassesRight = 0, StylusRight = 1, StylusLeft = 2, GlassesLeft = 3 };

struct Rig {
    std::vector<CameraModel> cameras;  // in camera-number order 1..4

    // Camera number of acquisition index 0..3.
    static constexpr int kAcquisitionCameraNumber[4] = {1, 4, 3, 2};
    // Camera position code (0 stylus left, 1 stylus right, 2 glasses left,
    // 3 glasses right) of acquisition index 0..3.
    static constexpr int kAcquisitionPositionCode[4] = {3, 1, 0, 2};

    static Rig displayStation();
    // The same rig with the stylus pair re-aimed for a stylus on the screen.
    static Rig writingStation();
    const CameraModel* bySerial(int serial) const;
    const CameraModel* byNumber(int cameraNumber) const;
    // Camera at acquisition index 0..3, null when the rig lacks it.
    const CameraModel* byAcquisitionIndex(int index) const;
    // Serials in acquisition order (what the camera acquisition's
    // AvailableCameras returns for this rig).
    std::vector<int> acquisitionSerials() const;
};

using PosePath = std::function<Pose(double seconds)>;

namespace paths {
PosePath still(const Pose& pose);
// Sinusoidal motion about `centre`: translation amplitude (m) and rotation
// amplitude (rad, about x, y, z) with one period (s) per axis.
PosePath oscillate(const Pose& centre, const cv::Vec3d& amplitude, const cv::Vec3d& periods,
                   const cv::Vec3d& angleAmplitude = {0, 0, 0},
                   const cv::Vec3d& anglePeriods = {1, 1, 1});
// Piecewise-linear translation between keyframes (rotation of the nearest
// earlier keyframe); holds the first and last pose outside the range.
PosePath keyframes(std::vector<std::pair<double, Pose>> frames);
// Holds each pose for `holdSeconds` in turn, then keeps the last one.
PosePath sequence(std::vector<Pose> poses, double holdSeconds);
}  // namespace paths

struct Target {
    std::string name;
    std::vector<cv::Vec3d> markers;  // marker centres in the target frame, metres
    double markerRadius = 0.005;     // metres
    PosePath path;
    bool visible = true;
    // Scene times at which the target lands on the display surface:
    // landingAt + k * landingPeriod for k = 0, 1, ... (none while the period is 0).
    double landingPeriod = 0;
    double landingAt = 0;
};

// The glasses: five markers around the frame; the target origin is between
// the eyes. The stylus: markers along its local +z axis from the tip (the
// origin): its two LEDs first, the front one at 0.03 m and the back one
// 0.143 m behind it (the stylus's default LED spacing), then a third marker
// at 0.075 m that tells the ends apart.
Target glasses(PosePath path);
Target stylus(PosePath path);

// Where the stylus's inertial sensors sit in its local frame: 0.0963 m
// behind the front LED (the stylus's default gyro-to-front-LED distance),
// with their x axis along the stylus toward its back end, y along local x
// and z along local y.
Pose stylusInertialFrame();

// Scene time shared between processes: when KIVORA_SCENE_EPOCH_NS holds a
// steady-clock time in nanoseconds, the seconds since then (never
// negative); otherwise nothing. Free-running cameras and the board
// simulator's scene stylus take their scene time from it, so frames and
// inertial samples show the same moment.
std::optional<double> sharedSceneTime();
// A planar calibration target: `columns` x `rows` markers `pitch` metres
// apart in the target's x-y plane, marker (c, r) at (c * pitch, r * pitch, 0),
// listed row by row. Seen with its x along the image rows and y down the
// image, the markers come out of a grid search in this order.
Target calibrationGrid(int columns, int rows, double pitch, PosePath path, double markerRadius = 0.003);

// The marker-group station's glasses: five markers in their model frame,
// roles 0..4 from one outer marker over the corners and the bridge to the
// other: d01 = d34 = 0.02 m, d12 = d23 = 0.0702 m, d13 = 0.14 m.
std::array<cv::Vec3d, 5> markerGroupGlassesModel();
// Where the glasses model sits in the glasses target (target frame =
// mount.R * model frame + mount.t): turned half about z, so that the rig's
// images show the outer markers below the corners and the bridge above.
Pose markerGroupGlassesMount();

struct MarkerPoint {
    int target = 0;
    int marker = 0;
    cv::Vec3d world;
    double radius = 0.005;
};

// One horizontal run of blob pixels in row y, columns x0..x1 inclusive.
struct Run {
    int y = 0;
    int x0 = 0;
    int x1 = 0;
};

struct Blob {
    int left = 0, right = 0, top = 0, bottom = 0;
    int area = 0;         // pixels in the runs
    double x = 0, y = 0;  // coverage-weighted centroid, pixels
    std::vector<Run> runs;  // rows top to bottom, runs left to right
    std::vector<std::pair<int, int>> sources;  // (target, marker) of the markers merged into it
};

struct ProjectedMarker {
    int target = 0;
    int marker = 0;
    cv::Point2d pixel;  // distorted projection of the centre
    double radiusPx = 0;
};

struct Scene {
    Rig rig;
    std::vector<Target> targets;

    // The station rig with the glasses swaying in front of the screen and the
    // stylus circling above the desk.
    static Scene displayStation();
    // The station with the stylus writing on the screen, seen by the
    // writing rig: its front LED draws slow loops on the screen (z = -5 mm,
    // inside the band in which a knock counts as a tap) and lifts 3 cm off
    // for 0.6 s every 3 s, landing at 0.6 s, 3.6 s, ...
    static Scene writingStation();
    // The scene the simulated cameras play unless told otherwise: the
    // writing station when KIVORA_CAMERA_SCENE is "writing", else the
    // display station.
    static Scene standard();
    // The same rig with both targets held still.
    static Scene stillStation();
    // The display station's rig with targets the marker-group module
    // tracks, held still: the glasses (target 0, markerGroupGlassesModel
    // on its mount) before the outer pair, a stylus with two markers at
    // (0, 0, -L/2) and (0, 0, L/2) (target 1) above the desk, with
    // `secondaryTarget` an asymmetric four-marker target (target 2) seen by
    // all four cameras, then two stationary clutter markers (last target).
    // Blobs of one marker have its projected centre as centroid.
    static Scene markerGroupStation(double stylusLength = 0.1468, bool secondaryTarget = false);
    static constexpr int kGlassesTarget = 0;
    static constexpr int kStylusTarget = 1;
    static constexpr int kSecondaryTarget = 2;

    // Centroids of blobs that show a single marker: its distorted projected
    // centre (true) or the coverage-weighted centroid of the pixels.
    bool centroidsAtCentres = false;
    // Gaussian noise (standard deviation, pixels) on every blob centroid,
    // drawn from `noiseSeed`, the frame number and the camera.
    double centroidNoisePx = 0;
    unsigned noiseSeed = 1;

    std::vector<MarkerPoint> markersAt(double seconds) const;
};

// Markers whose centre projects inside the image and in front of the camera.
std::vector<ProjectedMarker> projectMarkers(const CameraModel& camera,
                                            const std::vector<MarkerPoint>& markers);
// Blobs of the markers: pixels whose coverage x 255 reaches `threshold`
// (at least 1), 8-connected; overlapping markers merge into one blob.
std::vector<Blob> renderBlobs(const CameraModel& camera, const std::vector<MarkerPoint>& markers,
                              int threshold = 128);
// 8-bit image (CV_8UC1): `background` plus 255 x coverage of the markers.
cv::Mat renderGray(const CameraModel& camera, const std::vector<MarkerPoint>& markers,
                   int background = 10);
// Colour image (CV_8UC3, blue, green, red): a dark blue-grey background with
// white markers; the red channel equals renderGray with background 10.
cv::Mat renderColour(const CameraModel& camera, const std::vector<MarkerPoint>& markers);

// Writes `frames` 8-bit images of one camera, frame i at scene time
// start + i / fps, as an uncompressed video file. False when the file cannot
// be written.
bool writeSceneVideo(const std::string& path, const Scene& scene, int cameraNumber, int frames,
                     double fps, double start = 0.0);
// Opens an uncompressed 8-bit video writer. OpenCV's Linux back end has no
// "DIB " tag; uncompressed raw frames of the 8-bit images stand in for it and
// keep the pixels exact.
bool openRawVideoWriter(cv::VideoWriter& writer, const std::string& path, double fps,
                        cv::Size size);

// Camera calibration file (OpenCV FileStorage; YAML for ".yml"/".yaml",
// XML for ".xml"). Keys:
//   format          int, 1
//   world_frame     string, "display: origin screen centre, x right, y up, z toward user, metres"
//   camera_count    int
//   cameras         sequence of maps, in camera-number order, each with
//     serial             int
//     camera_number      int, 1..4 (CameraID)
//     acquisition_index  int, 0..3 (order of the camera acquisition; -1 if none)
//     position_code      int, 0 stylus left, 1 stylus right, 2 glasses left, 3 glasses right
//     name               string
//     image_width, image_height   int, pixels
//     camera_matrix      3x3 double (fx 0 cx; 0 fy cy; 0 0 1)
//     dist_coeffs        1x5 double (k1, k2, p1, p2, k3)
//     rotation           3x3 double, world to camera
//     translation        3x1 double, world to camera, metres
bool writeCalibration(const std::string& path, const Rig& rig);
std::optional<Rig> readCalibration(const std::string& path);

// Whether the file storage may be given this file to read: a regular file of
// at most 16 MiB without a NUL byte that the parser gets through within a
// second of processor time and one more per 4 MiB. OpenCV's text parser
// loops for ever on some damaged texts, so every reader of a settings or
// calibration file asks this first. The parse is tried by the program
// kvStorageTrial beside this library (in a copy of this process when there
// is none); a busy machine that keeps it waiting does not count against
// it, up to 30 s per second of the limit.
bool storageFileReadable(const std::string& path);
// The trial program beside this library, empty when there is none.
std::string storageTrialProgram();

// Test hooks of the trial above: `program` runs instead of the trial
// program (with its arguments: the file and the processor seconds), and
// `nowMs` replaces the monotonic clock that the overall bound is measured
// on. Empty hooks restore the defaults.
struct StorageTrialHooks {
    std::string program;
    std::function<int64_t()> nowMs;
};
void setStorageTrialHooks(StorageTrialHooks hooks);

}  // namespace kivora::platform::scene
