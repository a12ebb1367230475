/*
 * Simulates tracking cameras looking at marker targets: it gives poses over time, projects markers
 * through lens models, draws them as blobs, images or video, and stores camera rigs as calibration
 * files. A target's path turns a time in seconds into a pose, markersAt() makes display-frame
 * points in metres of it, projectMarkers() takes those to pixels, and both renderers draw the same
 * disc coverage, so blobs and images agree. Reading a calibration runs from cheap text checks over
 * a trial parse in a child process to the parse in this process; that order matters, as a parser
 * that loops cannot be stopped from within. The state calls share is the set of trial hooks, kept
 * under a mutex.
 */
#include "Platform/Camera/Scene.h"
#include "Platform/Environment/Environment.h"
#include "Platform/Kernel/Clock.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivora::platform::scene {

// The rightmost factor acts first, so a vector turns about x, then y, then z, with all axes fixed.
// For example (0, 0, pi/2) takes (1, 0, 0) to (0, 1, 0). Another order would change every pose
// here that uses more than one angle.
cv::Matx33d rotationXYZ(double rx, double ry, double rz) {
    const double cx = std::cos(rx), sx = std::sin(rx);
    const double cy = std::cos(ry), sy = std::sin(ry);
    const double cz = std::cos(rz), sz = std::sin(rz);
    const cv::Matx33d Rx(1, 0, 0, 0, cx, -sx, 0, sx, cx);
    const cv::Matx33d Ry(cy, 0, sy, 0, 1, 0, -sy, 0, cy);
    const cv::Matx33d Rz(cz, -sz, 0, sz, cz, 0, 0, 0, 1);
    return Rz * Ry * Rx;
}

// The centre is the world point that R * w + t maps to zero. The transpose stands in for the
// inverse, which holds because R is a pure rotation.
cv::Vec3d CameraModel::center() const { return -(R.t() * t); }

// Works on camera coordinates already divided by depth, not on pixels. The coefficients follow
// OpenCV's order k1, k2, p1, p2, k3, so the third radial term comes last. With k1 = -0.18 and k2 =
// 0.06, the point (0.5, 0) has r2 = 0.25 and radial = 0.95875, which pulls it in to about 0.479.
cv::Point2d CameraModel::distortNormalized(const cv::Point2d& p) const {
    const double k1 = dist[0], k2 = dist[1], p1 = dist[2], p2 = dist[3], k3 = dist[4];
    const double x = p.x, y = p.y;
    const double r2 = x * x + y * y;
    const double radial = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
    const double xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
    const double yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
    return {xd, yd};
}

bool CameraModel::project(const cv::Vec3d& world, cv::Point2d& pixel) const {
    const cv::Vec3d c = toCamera(world);
    // Points behind the camera or almost in its plane would divide by a zero or negative depth and
    // show up mirrored. They are refused, and `pixel` keeps its old value.
    if (c[2] <= 1e-6) return false;
    const cv::Point2d d = distortNormalized({c[0] / c[2], c[1] / c[2]});
    pixel = {K(0, 0) * d.x + K(0, 1) * d.y + K(0, 2), K(1, 1) * d.y + K(1, 2)};
    return true;
}

// Integer coordinates are pixel centres, so the last valid one is size - 1: in a 640 wide image
// 639.0 is inside and 639.2 is not. A NaN coordinate fails the comparisons and counts as outside.
bool CameraModel::inImage(const cv::Point2d& p) const {
    return p.x >= 0 && p.y >= 0 && p.x <= width - 1 && p.y <= height - 1;
}

// Inverse of distortNormalized() after taking off the camera matrix. y is solved first, because
// the skew term K(0, 1) needs yd to recover xd. The distortion has no closed inverse, hence the
// two iterations.
cv::Point2d CameraModel::undistortNormalized(const cv::Point2d& pixel) const {
    const double yd = (pixel.y - K(1, 2)) / K(1, 1);
    const double xd = (pixel.x - K(0, 2) - K(0, 1) * yd) / K(0, 0);
    // Fixed-point iteration x = (xd - tangential(x)) / radial(x), then Newton
    // steps on the forward model to reach machine precision.
    cv::Point2d p(xd, yd);
    // Each round evaluates the distortion at the current guess and divides it out of the fixed
    // target (xd, yd). The round count is fixed and convergence is not reported; the method suits
    // moderate distortion like that of the rigs here.
    for (int i = 0; i < 50; ++i) {
        const double k1 = dist[0], k2 = dist[1], p1 = dist[2], p2 = dist[3], k3 = dist[4];
        const double r2 = p.x * p.x + p.y * p.y;
        const double radial = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
        const double dx = 2 * p1 * p.x * p.y + p2 * (r2 + 2 * p.x * p.x);
        const double dy = p1 * (r2 + 2 * p.y * p.y) + 2 * p2 * p.x * p.y;
        p = {(xd - dx) / radial, (yd - dy) / radial};
    }
    // The 2x2 Jacobian comes from forward differences with step h, and its inverse is written out
    // by hand. Because it reuses distortNormalized(), the result matches the forward model that
    // project() applies.
    for (int i = 0; i < 5; ++i) {
        const double h = 1e-7;
        const cv::Point2d f = distortNormalized(p);
        const cv::Point2d fx = distortNormalized({p.x + h, p.y});
        const cv::Point2d fy = distortNormalized({p.x, p.y + h});
        const double a = (fx.x - f.x) / h, b = (fy.x - f.x) / h;
        const double c = (fx.y - f.y) / h, d = (fy.y - f.y) / h;
        const double det = a * d - b * c;
        // With a nearly singular Jacobian the step would blow up, so the estimate reached so far
        // is kept.
        if (std::abs(det) < 1e-12) break;
        const double ex = xd - f.x, ey = yd - f.y;
        p.x += (d * ex - b * ey) / det;
        p.y += (-c * ex + a * ey) / det;
    }
    return p;
}

// Projects the undistorted point back with the same K, giving the pixel an ideal lens would show.
// It can lie outside the image, even for an input pixel inside it.
cv::Point2d CameraModel::undistortPixel(const cv::Point2d& pixel) const {
    const cv::Point2d n = undistortNormalized(pixel);
    return {K(0, 0) * n.x + K(0, 1) * n.y + K(0, 2), K(1, 1) * n.y + K(1, 2)};
}

// Only the rotation is undone for the direction, since a direction has no position. The
// camera-space z of 1 makes it point forward, and unit length makes distances along the ray
// metres.
CameraModel::Ray CameraModel::ray(const cv::Point2d& pixel) const {
    const cv::Point2d n = undistortNormalized(pixel);
    cv::Vec3d d = R.t() * cv::Vec3d(n.x, n.y, 1.0);
    d /= cv::norm(d);
    return {center(), d};
}

// Builds an OpenCV style camera: x right, y down, z forward. `eye` and `target` must differ and
// `up` must not be parallel to the view, or a zero vector is normalised.
CameraModel CameraModel::lookAt(int serial, int cameraNumber, std::string name, const cv::Vec3d& eye,
                                const cv::Vec3d& target, const cv::Vec3d& up, double focalPx,
                                int width, int height, const cv::Vec<double, 5>& dist) {
    CameraModel c;
    c.serial = serial;
    c.cameraNumber = cameraNumber;
    c.name = std::move(name);
    c.width = width;
    c.height = height;
    // The principal point is the middle between the first and last pixel centres, so 640 x 480
    // gives (319.5, 239.5). This agrees with the bounds in inImage().
    c.K = cv::Matx33d(focalPx, 0, (width - 1) / 2.0, 0, focalPx, (height - 1) / 2.0, 0, 0, 1);
    c.dist = dist;
    cv::Vec3d z = target - eye;
    z /= cv::norm(z);
    // The factor order fixes the handedness. Looking along (0, 0, -1) with up (0, 1, 0) gives x =
    // (1, 0, 0), and the next product gives y = (0, -1, 0), which is down. Swapped factors would
    // turn the image by half a turn.
    cv::Vec3d x = z.cross(up);  // image x: right as seen by the camera
    x /= cv::norm(x);
    // Needs no normalising, as z and x are perpendicular unit vectors.
    const cv::Vec3d y = z.cross(x);  // image y: down
    // The camera axes are the rows, so R takes world directions to camera directions; t then
    // places `eye` at the camera origin.
    c.R = cv::Matx33d(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
    c.t = -(c.R * eye);
    return c;
}

// Cameras 1 and 2 look at the head, 3 and 4 at the desk. Keep the order of the four entries:
// writingStation() replaces the last two by their index.
Rig Rig::displayStation() {
    Rig rig;
    const cv::Vec3d up(0, 1, 0);
    const cv::Vec3d head(0, 0.22, 0.55);
    const cv::Vec3d desk(0, 0.0, 0.24);
    // Serials are deliberately not in camera-number order.
    rig.cameras.push_back(CameraModel::lookAt(40512, 1, "Camera 40512", {0.20, 0.17, 0.01}, head, up,
                                              560, 640, 480, {-0.18, 0.06, 0.0008, -0.0006, 0.0}));
    rig.cameras.push_back(CameraModel::lookAt(40377, 2, "Camera 40377", {-0.20, 0.17, 0.01}, head,
                                              up, 565, 640, 480, {-0.17, 0.05, -0.0005, 0.0007, 0.0}));
    rig.cameras.push_back(CameraModel::lookAt(40968, 3, "Camera 40968", {-0.07, 0.17, 0.01}, desk,
                                              up, 555, 640, 480, {-0.19, 0.07, 0.0006, 0.0004, 0.0}));
    rig.cameras.push_back(CameraModel::lookAt(40101, 4, "Camera 40101", {0.07, 0.17, 0.01}, desk, up,
                                              562, 640, 480, {-0.16, 0.04, -0.0007, -0.0003, 0.0}));
    return rig;
}

Rig Rig::writingStation() {
    // The stylus pair has wide lenses and looks down across the screen, to
    // see the stylus on the screen just below them.
    Rig rig = displayStation();
    const cv::Vec3d up(0, 1, 0), screen(0, -0.1, 0.1);
    // Serial and number repeat those of the camera replaced, so lookups still find it. The shorter
    // focal length widens the view: 2 * atan(319.5 / 330) is about 88 degrees across, against
    // about 60 with 555.
    rig.cameras[2] = CameraModel::lookAt(40968, 3, "Camera 40968", {-0.07, 0.17, 0.01}, screen, up, 330, 640, 480,
                                         {-0.19, 0.07, 0.0006, 0.0004, 0.0});
    rig.cameras[3] = CameraModel::lookAt(40101, 4, "Camera 40101", {0.07, 0.17, 0.01}, screen, up, 334, 640, 480,
                                         {-0.16, 0.04, -0.0007, -0.0003, 0.0});
    return rig;
}

// The pointer leads into the rig's own vector: it becomes invalid when the cameras are changed or
// the rig goes away. Of cameras with the same serial, the first is returned.
const CameraModel* Rig::bySerial(int serial) const {
    for (const auto& c : cameras)
        if (c.serial == serial) return &c;
    return nullptr;
}

const CameraModel* Rig::byNumber(int number) const {
    for (const auto& c : cameras)
        if (c.cameraNumber == number) return &c;
    return nullptr;
}

const CameraModel* Rig::byAcquisitionIndex(int index) const {
    // The range is checked before the index reaches the table of four camera numbers.
    if (index < 0 || index > 3) return nullptr;
    return byNumber(kAcquisitionCameraNumber[index]);
}

// Cameras the rig lacks are skipped, not marked. A position in the result therefore equals the
// acquisition index only when no earlier camera is missing.
std::vector<int> Rig::acquisitionSerials() const {
    std::vector<int> serials;
    for (int i = 0; i < 4; ++i)
        if (const CameraModel* c = byAcquisitionIndex(i)) serials.push_back(c->serial);
    return serials;
}

namespace paths {

PosePath still(const Pose& pose) {
    return [pose](double) { return pose; };
}

// Each axis swings on its own period, so the motion repeats late. Periods must not be zero. With
// amplitude 0.06 and period 5, the offset is +0.06 at s = 1.25.
PosePath oscillate(const Pose& centre, const cv::Vec3d& amplitude, const cv::Vec3d& periods,
                   const cv::Vec3d& angleAmplitude, const cv::Vec3d& anglePeriods) {
    return [=](double s) {
        const double twoPi = 2 * CV_PI;
        Pose p;
        cv::Vec3d offset;
        cv::Vec3d angle;
        for (int i = 0; i < 3; ++i) {
            offset[i] = amplitude[i] * std::sin(twoPi * s / periods[i]);
            // The added i shifts the phase of each angle by one radian per axis, so at s = 0 the
            // position is at the centre but the y and z angles are not zero. An amplitude of 0.2
            // on y starts at 0.2 * sin(1), about 0.168 rad.
            angle[i] = angleAmplitude[i] * std::sin(twoPi * s / anglePeriods[i] + i);
        }
        p.t = centre.t + offset;
        // The swing is applied after the centre's rotation, so it turns about the outer axes. The
        // position is set separately, which makes the target turn about its own origin.
        p.R = rotationXYZ(angle[0], angle[1], angle[2]) * centre.R;
        return p;
    };
}

// Times outside the keyframes hold the first or last pose, and no keyframes give the default pose.
// Use distinct times, because std::sort does not keep the order of equal ones.
PosePath keyframes(std::vector<std::pair<double, Pose>> frames) {
    std::sort(frames.begin(), frames.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return [frames](double s) {
        if (frames.empty()) return Pose{};
        if (s <= frames.front().first) return frames.front().second;
        if (s >= frames.back().first) return frames.back().second;
        for (size_t i = 1; i < frames.size(); ++i) {
            if (s <= frames[i].first) {
                const auto& a = frames[i - 1];
                const auto& b = frames[i];
                const double span = b.first - a.first;
                const double f = span > 0 ? (s - a.first) / span : 1.0;
                // Only the position is blended; the rotation stays that of the earlier keyframe
                // until the segment is over. Between frames at 0 s and 2 s, s = 0.5 gives f =
                // 0.25, a quarter of the way with the first frame's rotation.
                Pose p = a.second;
                p.t = a.second.t * (1 - f) + b.second.t * f;
                return p;
            }
        }
        return frames.back().second;
    };
}

// Shows each pose for `holdSeconds` and stays on the last one. With three poses held 2 s each, s =
// 3 gives slot 1.5 and index 1, while s = 100 is cut to index 2. A hold of zero or less, or a
// negative time, stays on the first pose.
PosePath sequence(std::vector<Pose> poses, double holdSeconds) {
    return [poses = std::move(poses), holdSeconds](double s) {
        if (poses.empty()) return Pose{};
        const double slot = holdSeconds > 0 ? s / holdSeconds : 0.0;
        const size_t i = slot <= 0 ? 0 : std::min(poses.size() - 1, size_t(slot));
        return poses[i];
    };
}

}  // namespace paths

Target calibrationGrid(int columns, int rows, double pitch, PosePath path, double markerRadius) {
    Target t;
    t.name = "calibration grid";
    // Markers run row by row from the origin, columns along x, so marker index m sits at row m /
    // columns and column m % columns.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) t.markers.push_back({c * pitch, r * pitch, 0.0});
    t.markerRadius = markerRadius;
    t.path = std::move(path);
    return t;
}

Target glasses(PosePath path) {
    Target t;
    t.name = "glasses";
    // The two lower markers sit at x = -0.035 and 0.045, so the pattern differs from its mirror
    // image.
    t.markers = {{-0.065, 0.015, 0.0},
                 {0.065, 0.015, 0.0},
                 {0.0, 0.032, -0.01},
                 {-0.035, -0.014, -0.008},
                 {0.045, -0.014, -0.008}};
    t.markerRadius = 0.004;
    t.path = std::move(path);
    return t;
}

Target stylus(PosePath path) {
    Target t;
    t.name = "stylus";
    // All markers lie on the local z axis, so their positions do not change when the stylus rolls
    // about it. The origin is the tip. The first marker's 0.03 is repeated in
    // stylusInertialFrame() and writingStylus(); change them together.
    t.markers = {{0, 0, 0.03}, {0, 0, 0.173}, {0, 0, 0.075}};
    t.markerRadius = 0.004;
    t.path = std::move(path);
    return t;
}

Pose stylusInertialFrame() {
    Pose p;
    // Body x is local z, the stylus axis; body y is local x and body z is local y. The origin lies
    // 0.1263 m from the tip: 0.03 to the front marker and 0.0963 beyond it.
    p.R = cv::Matx33d(0, 1, 0, 0, 0, 1, 1, 0, 0);  // columns: body x, y, z in local coordinates
    p.t = {0, 0, 0.03 + 0.0963};
    return p;
}

// Lets processes on one machine play a scene in step: the variable holds a start time in steady
// clock nanoseconds, and scene time counts from it. An unset or malformed value gives no time at
// all, while a start still ahead gives 0.
std::optional<double> sharedSceneTime() {
    const std::string variable = getEnvOr("KIVORA_SCENE_EPOCH_NS", "");
    if (variable.empty())
        return std::nullopt;
    const char* text = variable.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good value.
    errno = 0;
    const long long epoch = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || epoch < 0) return std::nullopt;
    const long long now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // Subtracted as integers before the conversion, since a double may not hold a large nanosecond
    // count exactly.
    return now > epoch ? double(now - epoch) * 1e-9 : 0.0;
}

namespace {

// The same point that cameras 1 and 2 of the display station aim at; move both together to keep
// the glasses in view.
Pose glassesCentre() { return {cv::Matx33d::eye(), {0.0, 0.22, 0.55}}; }

Pose stylusCentre() {
    // Tip toward the screen and the desk, body rising toward the user.
    return {rotationXYZ(-0.35, 0.2, 0.0), {0.0, -0.02, 0.17}};
}

// The writing stylus of the station. Its axis rises from the screen toward
// the user and leans to the right, about 53 degrees from the display's x
// axis, along which the stylus's inertial model takes gravity: the stylus
// filter can acquire at any moment.
PosePath writingStylus() {
    const cv::Vec3d normal(0, 0, 1), across(1, 0, 0), up(0, 1, 0);
    const cv::Vec3d axis = cv::normalize(cv::Vec3d(0.603, 0.127, 0.787));
    // Removes from the x direction its part along the axis, leaving a perpendicular. With the
    // cross product below, side, third and axis form a right-handed frame, and as columns they
    // take the stylus's local z to `axis`.
    const cv::Vec3d side = cv::normalize(across - axis * axis.dot(across));
    const cv::Vec3d third = axis.cross(side);
    const cv::Matx33d base(side[0], third[0], axis[0], side[1], third[1], axis[1], side[2], third[2], axis[2]);
    const cv::Vec3d rest(0.0, -0.04, -0.005);  // front LED: inside the band (-20, 10) mm of a tap
    const double twoPi = 2 * CV_PI;
    return [=](double s) {
        // One tap cycle lasts 3 s. The lift takes the first 0.6 s, peaks at 3 cm at 0.3 s, and
        // starts and ends with zero speed because the sine is squared; from 0.6 s on the stylus is
        // down. Negative times count as 0 here.
        const double phase = std::fmod(std::max(s, 0.0), 3.0);
        const double lift = phase < 0.6 ? 0.03 * std::pow(std::sin(CV_PI * phase / 0.6), 2) : 0.0;
        const cv::Vec3d front = rest + across * (0.025 * std::sin(twoPi * s / 2.3)) +
                                up * (0.02 * std::sin(twoPi * s / 3.7)) + normal * lift;
        Pose p;
        // The wobble turns about the display's axes. As the position is solved from `front`
        // afterwards, the stylus pivots about its front LED and the wobble does not move that
        // point.
        p.R = rotationXYZ(0.06 * std::sin(twoPi * s / 2.9), 0.08 * std::sin(twoPi * s / 3.3 + 1),
                          0.05 * std::sin(twoPi * s / 5.1 + 2)) *
              base;
        p.t = front - p.R * cv::Vec3d(0, 0, 0.03);  // the tip, 3 cm before the front LED
        return p;
    };
}

}  // namespace

Scene Scene::displayStation() {
    Scene s;
    s.rig = Rig::displayStation();
    // Glasses come first and the stylus second; writingStation() relies on this when it replaces
    // targets[1].
    s.targets.push_back(glasses(paths::oscillate(glassesCentre(), {0.06, 0.03, 0.04}, {5.0, 3.7, 6.3},
                                                 {0.08, 0.2, 0.05}, {4.1, 5.3, 7.0})));
    s.targets.push_back(stylus(paths::oscillate(stylusCentre(), {0.05, 0.03, 0.03}, {3.1, 2.3, 4.7},
                                                {0.15, 0.2, 0.1}, {2.9, 3.3, 5.1})));
    return s;
}

Scene Scene::writingStation() {
    Scene s = displayStation();
    s.rig = Rig::writingStation();
    Target writing = stylus(writingStylus());
    // Period and landing time repeat the 3.0 and 0.6 s built into writingStylus(), and have to
    // change with them.
    writing.landingPeriod = 3.0;
    writing.landingAt = 0.6;
    s.targets[1] = std::move(writing);
    return s;
}

Scene Scene::standard() {
    // An unset variable, or any value other than "writing", plays the display station.
    return getEnv("KIVORA_CAMERA_SCENE") == "writing" ? writingStation() : displayStation();
}

// Rests at the centres that displayStation() swings about. This is not its frame at time 0, where
// some of the swing angles are already non-zero.
Scene Scene::stillStation() {
    Scene s;
    s.rig = Rig::displayStation();
    s.targets.push_back(glasses(paths::still(glassesCentre())));
    s.targets.push_back(stylus(paths::still(stylusCentre())));
    return s;
}

std::array<cv::Vec3d, 5> markerGroupGlassesModel() {
    return {cv::Vec3d(-0.07, 0.02, 0.0), cv::Vec3d(-0.07, 0.0, 0.0), cv::Vec3d(0.0, -0.005, 0.0),
            cv::Vec3d(0.07, 0.0, 0.0), cv::Vec3d(0.07, 0.02, 0.0)};
}

// Half a turn about z with a small shift: a model point (x, y, z) lands at (-x, 0.004 - y, z -
// 0.01). The first one, (-0.07, 0.02, 0), becomes (0.07, -0.016, -0.01).
Pose markerGroupGlassesMount() { return {rotationXYZ(0, 0, CV_PI), {0.0, 0.004, -0.01}}; }

Scene Scene::markerGroupStation(double stylusLength, bool secondaryTarget) {
    Scene s;
    s.rig = Rig::displayStation();
    s.centroidsAtCentres = true;

    Target glassesTarget;
    glassesTarget.name = "glasses";
    const Pose mount = markerGroupGlassesMount();
    // Pushed in model order, so a marker's index in the scene is also its index in
    // markerGroupGlassesModel().
    for (const cv::Vec3d& m : markerGroupGlassesModel()) glassesTarget.markers.push_back(mount.apply(m));
    glassesTarget.markerRadius = 0.003;
    glassesTarget.path = paths::still({rotationXYZ(0.05, -0.08, 0.03), {0.01, 0.21, 0.56}});
    s.targets.push_back(std::move(glassesTarget));

    Target pen;
    pen.name = "stylus";
    // The origin is the midpoint of the two markers, not the tip as in stylus(). A length of 0.14
    // puts them at z = -0.07 and 0.07.
    pen.markers = {{0, 0, -stylusLength / 2}, {0, 0, stylusLength / 2}};
    pen.markerRadius = 0.003;
    pen.path = paths::still({rotationXYZ(-0.5, 0.3, 0.1), {0.02, 0.0, 0.25}});
    s.targets.push_back(std::move(pen));

    if (secondaryTarget) {
        Target device;
        device.name = "secondary";
        device.markers = {{0, 0, 0}, {0.03, 0, 0}, {0, 0.016, 0}, {0.011, 0.007, 0.022}};
        device.markerRadius = 0.002;
        device.path = paths::still({rotationXYZ(0.2, -0.1, 0.15), {-0.012, 0.053, 0.372}});
        s.targets.push_back(std::move(device));
    }

    // Added last, so its target index is 2 without the secondary target and 3 with it.
    Target clutter;
    clutter.name = "clutter";
    clutter.markers = {{0.12, 0.06, 0.33}, {-0.1, 0.02, 0.3}};
    clutter.markerRadius = 0.003;
    clutter.path = paths::still({});
    s.targets.push_back(std::move(clutter));
    return s;
}

// Hidden targets add no points but still count, so the target and marker indexes stay those of the
// scene's lists. A target without a path takes the default pose.
std::vector<MarkerPoint> Scene::markersAt(double seconds) const {
    std::vector<MarkerPoint> out;
    for (size_t ti = 0; ti < targets.size(); ++ti) {
        const Target& t = targets[ti];
        if (!t.visible) continue;
        const Pose pose = t.path ? t.path(seconds) : Pose{};
        for (size_t mi = 0; mi < t.markers.size(); ++mi)
            out.push_back({int(ti), int(mi), pose.apply(t.markers[mi]), t.markerRadius});
    }
    return out;
}

std::vector<ProjectedMarker> projectMarkers(const CameraModel& camera,
                                            const std::vector<MarkerPoint>& markers) {
    std::vector<ProjectedMarker> out;
    for (const auto& m : markers) {
        cv::Point2d px;
        // A marker is dropped as soon as its centre leaves the image, even if its disc would still
        // reach in. Results can thus be fewer than the markers; match them by their indexes, not
        // by position.
        if (!camera.project(m.world, px) || !camera.inImage(px)) continue;
        const double z = camera.toCamera(m.world)[2];
        // Similar triangles give the size from the depth along the view axis: a 4 mm marker at 0.5
        // m with focal length 560 has radius 560 * 0.004 / 0.5 = 4.48 px. Discs stay round, since
        // lens distortion moves just their centres.
        out.push_back({m.target, m.marker, px, camera.K(0, 0) * m.radius / z});
    }
    return out;
}

namespace {

// Antialiased disc coverage of the pixel centred at (x, y).
inline double coverage(const ProjectedMarker& m, double x, double y) {
    // Coverage falls from 1 to 0 over one pixel across the rim: it is 1 at radius - 0.5, one half
    // on the radius and 0 at radius + 0.5.
    const double d = std::hypot(x - m.pixel.x, y - m.pixel.y);
    return std::clamp(m.radiusPx - d + 0.5, 0.0, 1.0);
}

// The extra pixel on each side leaves room for the soft rim. The far corner is inclusive, hence
// the + 1 in the size: centre 100 and radius 3 span 96 to 104, nine pixels. The box is then cut to
// the image.
cv::Rect discBox(const ProjectedMarker& m, const cv::Size& size) {
    const int x0 = int(std::floor(m.pixel.x - m.radiusPx - 1));
    const int y0 = int(std::floor(m.pixel.y - m.radiusPx - 1));
    const int x1 = int(std::ceil(m.pixel.x + m.radiusPx + 1));
    const int y1 = int(std::ceil(m.pixel.y + m.radiusPx + 1));
    return cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1) & cv::Rect(0, 0, size.width, size.height);
}

// Adds the coverage of `markers` into a float image covering `box`.
void accumulate(cv::Mat& cov, const cv::Rect& box, const std::vector<ProjectedMarker>& markers) {
    for (const auto& m : markers) {
        // The rectangle is in image coordinates, while `cov` starts at the box's corner, so both
        // indexes below take the box origin off.
        const cv::Rect r = discBox(m, {box.x + box.width, box.y + box.height}) & box;
        for (int y = r.y; y < r.y + r.height; ++y) {
            float* row = cov.ptr<float>(y - box.y);
            for (int x = r.x; x < r.x + r.width; ++x) {
                const double c = coverage(m, x, y);
                // Where discs overlap their coverages add up but stop at 1, so a shared area is no
                // brighter than one full marker.
                if (c > 0) row[x - box.x] = float(std::min(1.0, row[x - box.x] + c));
            }
        }
    }
}

}  // namespace

// Draws only small boxes around markers, not the whole image. Markers that may touch are grouped
// and drawn together, and the pixels reaching the threshold are split into connected blobs, which
// may join several markers.
std::vector<Blob> renderBlobs(const CameraModel& camera, const std::vector<MarkerPoint>& markers,
                              int threshold) {
    const std::vector<ProjectedMarker> proj = projectMarkers(camera, markers);
    const cv::Size size(camera.width, camera.height);
    // The threshold is on the 0 to 255 grey scale. It is raised to at least 1, because a cut of 0
    // would let uncovered pixels pass and turn the whole box into a blob. A threshold of 128 needs
    // a coverage of about 0.502.
    const float cut = float(std::max(1, threshold)) / 255.0f;

    // Group markers whose boxes overlap so merged blobs come out as one.
    std::vector<cv::Rect> boxes;
    for (const auto& m : proj) boxes.push_back(discBox(m, size));
    std::vector<int> group(proj.size());
    std::iota(group.begin(), group.end(), 0);
    // Finds the group's representative, the entry that is its own parent, and shortens the chain
    // on the way so that later searches are quick.
    auto find = [&](int i) {
        while (group[i] != i) i = group[i] = group[group[i]];
        return i;
    };
    // Joining is transitive: if A overlaps B and B overlaps C, all three are drawn together even
    // when A and C are apart. The margin in discBox() makes boxes overlap whenever lit pixels
    // touch, so no blob is split between groups.
    for (size_t i = 0; i < proj.size(); ++i)
        for (size_t j = i + 1; j < proj.size(); ++j)
            if ((boxes[i] & boxes[j]).area() > 0) group[find(int(i))] = find(int(j));

    std::vector<Blob> blobs;
    for (size_t root = 0; root < proj.size(); ++root) {
        if (find(int(root)) != int(root)) continue;
        std::vector<ProjectedMarker> members;
        cv::Rect box;
        for (size_t i = 0; i < proj.size(); ++i) {
            if (find(int(i)) != int(root)) continue;
            box = members.empty() ? boxes[i] : (box | boxes[i]);
            members.push_back(proj[i]);
        }
        if (box.area() <= 0) continue;
        cv::Mat cov(box.size(), CV_32F, cv::Scalar(0));
        accumulate(cov, box, members);
        cv::Mat mask = cov >= cut;
        cv::Mat labels;
        // Label 0 is the background, so blobs start at 1. With 8 neighbours, pixels touching at a
        // corner belong to one blob.
        const int n = cv::connectedComponents(mask, labels, 8, CV_32S);
        for (int label = 1; label < n; ++label) {
            Blob b;
            // Starting values beyond any pixel, so the first run sets all four bounds.
            b.left = b.top = 1 << 30;
            b.right = b.bottom = -1;
            double wsum = 0, wx = 0, wy = 0;
            for (int y = 0; y < box.height; ++y) {
                const int* lr = labels.ptr<int>(y);
                const float* cr = cov.ptr<float>(y);
                int x = 0;
                while (x < box.width) {
                    if (lr[x] != label) {
                        ++x;
                        continue;
                    }
                    const int start = x;
                    // Collects one horizontal run with both ends inclusive. For box.x = 100,
                    // labels at local x 3 to 6 give a run from 103 to 106 and add 4 to the area.
                    while (x < box.width && lr[x] == label) {
                        wsum += cr[x];
                        wx += cr[x] * (x + box.x);
                        wy += cr[x] * (y + box.y);
                        ++x;
                    }
                    b.runs.push_back({y + box.y, start + box.x, x - 1 + box.x});
                    b.area += x - start;
                    b.left = std::min(b.left, start + box.x);
                    b.right = std::max(b.right, x - 1 + box.x);
                    b.top = std::min(b.top, y + box.y);
                    b.bottom = std::max(b.bottom, y + box.y);
                }
            }
            if (b.runs.empty() || wsum <= 0) continue;
            // The centroid is weighted by coverage, which gives it sub-pixel precision: coverage 1
            // at x = 10 and 0.5 at x = 11 give 15.5 / 1.5 = 10.33. Pixels below the cut do not
            // count.
            b.x = wx / wsum;
            b.y = wy / wsum;
            // Records which markers made the blob by looking at the label under each rounded
            // centre. A merged blob can list several; a blob can also list none if the centre
            // pixels stayed below the cut.
            for (const auto& m : members) {
                const int px = int(std::lround(m.pixel.x)) - box.x;
                const int py = int(std::lround(m.pixel.y)) - box.y;
                if (px >= 0 && py >= 0 && px < box.width && py < box.height &&
                    labels.at<int>(py, px) == label)
                    b.sources.push_back({m.target, m.marker});
            }
            blobs.push_back(std::move(b));
        }
    }
    // Orders blobs from top to bottom, then left to right, so the order does not follow the
    // grouping above.
    std::sort(blobs.begin(), blobs.end(), [](const Blob& a, const Blob& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    return blobs;
}

void renderGrayInto(const CameraModel& camera, const std::vector<MarkerPoint>& markers, cv::Mat& out,
                    int background) {
    // Allocates only when size or type differ, so a caller passing the same image for each frame
    // reuses its memory.
    out.create(camera.height, camera.width, CV_8UC1);
    out.setTo(cv::Scalar(cv::saturate_cast<uchar>(background)));
    // Only the pixels near a marker differ from the background: each
    // marker's box gets the coverage of every marker reaching into it, so
    // boxes that overlap come out the same from either side.
    const std::vector<ProjectedMarker> proj = projectMarkers(camera, markers);
    cv::Mat cov;
    for (const auto& m : proj) {
        const cv::Rect box = discBox(m, out.size());
        if (box.area() <= 0) continue;
        cov.create(box.size(), CV_32F);
        cov.setTo(cv::Scalar(0));
        accumulate(cov, box, proj);
        cv::Mat target = out(box);
        // `target` is a view into `out` of matching size and type, so the conversion writes
        // straight into the image. The background is added and the sum saturates: coverage 0.4 on
        // background 10 gives 112, full coverage 255.
        cov.convertTo(target, CV_8U, 255.0, double(background));
    }
}

cv::Mat renderGray(const CameraModel& camera, const std::vector<MarkerPoint>& markers,
                   int background) {
    cv::Mat out;
    renderGrayInto(camera, markers, out, background);
    return out;
}

cv::Mat renderColour(const CameraModel& camera, const std::vector<MarkerPoint>& markers) {
    const cv::Mat red = renderGray(camera, markers, 10);
    // Channels are in OpenCV's order blue, green, red. The offsets tint the background to (40, 22,
    // 10), while a fully covered pixel saturates to white.
    cv::Mat blue, green;
    red.convertTo(blue, CV_8U, 1.0, 30);
    red.convertTo(green, CV_8U, 1.0, 12);
    cv::Mat out;
    cv::merge(std::vector<cv::Mat>{blue, green, red}, out);
    return out;
}

bool openRawVideoWriter(cv::VideoWriter& writer, const std::string& path, double fps,
                        cv::Size size) {
    // Codec tag 0 makes the FFmpeg backend write raw video, and the last argument announces
    // single-channel frames, as renderGray() makes them. Exceptions become false so that callers
    // have one way of failure to handle.
    try {
        return writer.open(path, cv::CAP_FFMPEG, 0, fps, size, false) && writer.isOpened();
    } catch (const cv::Exception&) {
        return false;
    }
}

bool writeSceneVideo(const std::string& path, const Scene& scene, int cameraNumber, int frames,
                     double fps, double start) {
    const CameraModel* cam = scene.rig.byNumber(cameraNumber);
    // Checked before the writer opens, so bad arguments leave no file behind.
    if (!cam || frames <= 0 || fps <= 0) return false;
    cv::VideoWriter writer;
    if (!openRawVideoWriter(writer, path, fps, {cam->width, cam->height})) return false;
    // Each time is computed from the frame index, so rounding does not build up: from start 2 at
    // 100 fps, frame 50 shows the scene at 2.5 s.
    for (int i = 0; i < frames; ++i) writer.write(renderGray(*cam, scene.markersAt(start + i / fps)));
    writer.release();
    return true;
}

namespace {
const char* const kWorldFrame =
    "display: origin screen centre, x right, y up, z toward user, metres";

// The reverse of Rig::byAcquisitionIndex(): from a camera number to its index, or -1 for a number
// outside the table.
int acquisitionIndexOf(int number) {
    for (int i = 0; i < 4; ++i)
        if (Rig::kAcquisitionCameraNumber[i] == number) return i;
    return -1;
}

// The matrix of a calibration node, empty unless it declares at most
// `maxElements` rows x cols: the file storage allocates whatever size the
// file claims before it reads the data.
cv::Mat readSmallMatrix(const cv::FileNode& node, int maxElements) {
    cv::Mat m;
    if (!node.isMap() || !node["rows"].isInt() || !node["cols"].isInt()) return m;
    // Widened before multiplying, as 65536 x 65536 would overflow an int and could slip under the
    // limit.
    const long long rows = int(node["rows"]);
    const long long cols = int(node["cols"]);
    if (rows < 1 || cols < 1 || rows * cols > maxElements) return m;
    node >> m;
    return m;
}
}  // namespace

// The keys have to match readCalibration(), and the text must pass its checks: YAML or XML,
// printable ASCII including the names, no layout beyond calibrationYamlShape(). World frame,
// acquisition index and position code are written but not read back.
bool writeCalibration(const std::string& path, const Rig& rig) {
    try {
        cv::FileStorage fs(path, cv::FileStorage::WRITE);
        if (!fs.isOpened()) return false;
        fs << "format" << 1;
        fs << "world_frame" << kWorldFrame;
        fs << "camera_count" << int(rig.cameras.size());
        fs << "cameras" << "[";
        for (const auto& c : rig.cameras) {
            const int acq = acquisitionIndexOf(c.cameraNumber);
            fs << "{";
            fs << "serial" << c.serial;
            fs << "camera_number" << c.cameraNumber;
            fs << "acquisition_index" << acq;
            // The table is read only for a known index; an unlisted camera gets -1.
            fs << "position_code" << (acq >= 0 ? Rig::kAcquisitionPositionCode[acq] : -1);
            fs << "name" << c.name;
            fs << "image_width" << c.width;
            fs << "image_height" << c.height;
            fs << "camera_matrix" << cv::Mat(c.K);
            fs << "dist_coeffs" << cv::Mat(cv::Matx<double, 1, 5>(c.dist.val));
            fs << "rotation" << cv::Mat(c.R);
            fs << "translation" << cv::Mat(c.t);
            fs << "}";
        }
        fs << "]";
        fs.release();
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

namespace {
std::mutex trialHooksMutex;
StorageTrialHooks trialHooks;

// Processor time the trial parse may use: a second, and one more per 4 MiB
// (the files written here take milliseconds).
int trialCpuSeconds(std::uintmax_t size) { return 1 + int(size >> 22); }

// The parse in a copy of this process, where no trial program is found.
// Another thread may have held a lock the parse needs (the allocator's) at
// the fork; the alarm then ends the copy.
pid_t forkTrial(const std::string& path, int cpuSeconds, int alarmSeconds) {
    // Only the child goes on below and it never returns; the caller sees its process id, or -1
    // when the fork failed.
    const pid_t child = ::fork();
    if (child != 0) return child;
    const rlimit noCore{0, 0};
    // The soft limit ends the child with SIGXCPU; the hard limit one second later kills it even if
    // that signal is handled or blocked.
    const rlimit cpu{rlim_t(cpuSeconds), rlim_t(cpuSeconds + 1)};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::alarm(unsigned(alarmSeconds));
    // A parse that throws still counts as a pass, since the trial asks only whether it comes to an
    // end. _exit() skips the exit handlers and stream buffers copied from the parent.
    try {
        cv::FileStorage fs(path, cv::FileStorage::READ);
    } catch (...) {
    }
    ::_exit(0);
}
}  // namespace

std::string storageTrialProgram() {
    // Asks the loader which binary holds this very function and looks for the helper beside it. An
    // empty result, also when the helper cannot be executed, makes storageFileReadable() fork
    // instead.
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&storageTrialProgram), &info) || !info.dli_fname) return {};
    const std::filesystem::path program =
        std::filesystem::path(info.dli_fname).parent_path() / "kvStorageTrial";
    return ::access(program.c_str(), X_OK) == 0 ? program.string() : std::string();
}

void setStorageTrialHooks(StorageTrialHooks hooks) {
    std::lock_guard lock(trialHooksMutex);
    trialHooks = std::move(hooks);
}

// True means that a trial parse ended by itself with exit code 0 within its limits. It does not
// say that the content is a calibration; readCalibration() checks that afterwards.
bool storageFileReadable(const std::string& path) {
    constexpr std::uintmax_t kMaxSize = 16u << 20;
    std::error_code ec;
    // The type is tested before opening, because reading a pipe or device could block. The error
    // code form keeps file system failures from throwing.
    const std::uintmax_t size = std::filesystem::is_regular_file(path, ec) ? std::filesystem::file_size(path, ec) : 0;
    if (ec || !std::filesystem::is_regular_file(path, ec) || size > kMaxSize)
        return false;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || text.find('\0') != std::string::npos) return false;
    StorageTrialHooks hooks;
    {
        // Copied so that the lock is not held during the trial, which can last many seconds. Hooks
        // set meanwhile apply from the next call on.
        std::lock_guard lock(trialHooksMutex);
        hooks = trialHooks;
    }
    const std::function<int64_t()> now = hooks.nowMs ? hooks.nowMs : [] { return monotonicMs(); };
    const std::string program = hooks.program.empty() ? storageTrialProgram() : hooks.program;
    // The parser also loops for ever on some plain texts, so the parse is
    // tried first in a process of its own. A parse that loops uses
    // processor time, so the trial gets a processor-time limit. How long it
    // waits for a processor is no sign of a loop, as a busy machine may
    // keep it waiting for seconds: the overall bound only ends a trial that
    // waits for ever.
    const int cpuSeconds = trialCpuSeconds(size);
    // Allows 30 s of waiting per processor second. A 5 MiB file gets 1 + 1 = 2 processor seconds
    // and a bound of 60000 ms.
    const int64_t boundMs = int64_t(cpuSeconds) * 30000;
    const int64_t start = now();
    pid_t child = -1;
    if (!program.empty()) {
        const std::string limit = std::to_string(cpuSeconds);
        char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()),
                              const_cast<char*>(limit.c_str()), nullptr};
        if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    } else {
        // The child's alarm comes 2 s after the bound, for instance at 32 s against 30 s, so
        // normally the kill below is first. The alarm still ends the child if this process is
        // gone.
        child = forkTrial(path, cpuSeconds, int(boundMs / 1000) + 2);
        if (child < 0) return false;
    }
    int status = 0;
    for (;;) {
        // Polled without blocking, so that the clock can be checked between the short sleeps.
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        // A child ended by a signal, such as the processor-time limit or a crash, has not exited
        // normally and is refused.
        if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        if (now() - start >= boundMs) break;
        ::usleep(5000);
    }
    ::kill(child, SIGKILL);
    // Collects the killed child so that no zombie stays behind; a signal arriving during the wait
    // just repeats it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

namespace {
// 1 MiB, far below the 16 MiB the trial accepts, so the trial of a calibration gets one processor
// second.
constexpr std::streamoff kMaxCalibrationBytes = 1 << 20;
constexpr int kMaxFlowNesting = 4;

// Whether the text's flow brackets ("[ ]", "{ }", outside quoted strings)
// are balanced and shallow. OpenCV's YAML reader can spin for minutes on
// a short run of unclosed brackets, so such a text never reaches it; a
// calibration file nests them one deep.
bool flowBracketsSound(const std::string& text) {
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (quoted) {
            // Skips the escaped character, so that \" does not end the string.
            if (ch == '\\') ++i;
            else if (ch == '"') quoted = false;
            continue;
        }
        if (ch == '"') quoted = true;
        else if (ch == '[' || ch == '{') {
            if (++depth > kMaxFlowNesting) return false;
        } else if (ch == ']' || ch == '}') {
            if (--depth < 0) return false;
        }
    }
    return depth == 0 && !quoted;
}

bool printableText(const std::string& text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Compared as unsigned, since bytes from 0x80 up are negative where char is signed. Such
        // bytes, and with them UTF-8 letters, are refused.
        if (!(c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7f))) return false;
    }
    return true;
}

// Whether every line of a YAML text is one the calibration writer makes:
// the "%YAML:1.0" header, "---", a "-" item, a "key:" or "key: value" line,
// or a line of numbers continuing a matrix's data. OpenCV's YAML reader
// hangs on some short texts outside that shape.
bool calibrationYamlShape(const std::string& text) {
    size_t start = 0;
    bool first = true;
    // The <= also visits the empty piece after a final newline, which passes as a blank line;
    // `start` then moves past the end and stops the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            if (line != "%YAML:1.0") return false;
            first = false;
            continue;
        }
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos || line == "---") continue;
        const std::string body = line.substr(indent);
        if (body == "-") continue;
        const size_t colon = body.find(':');
        // The part before the first colon must be an identifier, and a space or the line's end
        // must follow. "camera_matrix: !!opencv-matrix" passes, "a:b" does not. The value after
        // the colon is not looked at.
        const bool key = colon != std::string::npos && colon > 0 &&
                         (std::isalpha(static_cast<unsigned char>(body[0])) || body[0] == '_') &&
                         std::all_of(body.begin(), body.begin() + std::ptrdiff_t(colon), [](char c) {
                             return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                         }) &&
                         (colon + 1 == body.size() || body[colon + 1] == ' ');
        if (key) continue;
        // Accepts lines such as "0., 1. ]". An opening bracket is not in the set, so a list has to
        // begin on its key's line.
        const bool numbers = body.find_first_not_of("0123456789.eE+-, ]") == std::string::npos;
        if (!numbers) return false;
    }
    return true;
}
}  // namespace

// Returns a complete rig or nothing; one bad camera refuses the whole file.
std::optional<Rig> readCalibration(const std::string& path) {
    try {
        // Read whole (a calibration is a few kilobytes), then parsed from memory.
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string text;
        char chunk[4096];
        // The last, short read sets the fail state but still delivers bytes, which gcount()
        // reveals. A file of 5000 bytes comes as 4096 and 904; without the second test the tail
        // would be lost.
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
            text.append(chunk, size_t(in.gcount()));
            if (std::streamoff(text.size()) > kMaxCalibrationBytes) return std::nullopt;
        }
        const size_t first = text.find_first_not_of(" \t\r\n");
        // Bracket and line checks describe YAML, so XML skips them and relies on the character
        // check and the trial.
        const bool xml = first != std::string::npos && text[first] == '<';
        // OpenCV's readers stumble over NUL bytes and other control bytes,
        // which no calibration text has.
        if (text.empty() || !printableText(text) ||
            (!xml && (!flowBracketsSound(text) || !calibrationYamlShape(text))))
            return std::nullopt;
        // The cheap checks above refuse most damaged texts; what passes is
        // tried under a time limit before this process parses it.
        if (!storageFileReadable(path)) return std::nullopt;
        // Parses the text held in memory, so the parser gets the same bytes that the text checks
        // passed.
        cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        if (!fs.isOpened()) return std::nullopt;
        // A missing entry reads as 0 and is therefore refused as well.
        if (int(fs["format"]) != 1) return std::nullopt;
        const cv::FileNode cams = fs["cameras"];
        if (!cams.isSeq()) return std::nullopt;
        Rig rig;
        for (const auto& n : cams) {
            CameraModel c;
            c.serial = int(n["serial"]);
            c.cameraNumber = int(n["camera_number"]);
            c.name = std::string(n["name"]);
            c.width = int(n["image_width"]);
            c.height = int(n["image_height"]);
            cv::Mat K = readSmallMatrix(n["camera_matrix"], 9);
            cv::Mat D = readSmallMatrix(n["dist_coeffs"], 5);
            cv::Mat R = readSmallMatrix(n["rotation"], 9);
            cv::Mat t = readSmallMatrix(n["translation"], 3);
            // A matrix that was missing or too large arrives empty and fails here. Distortion and
            // translation are checked by element count, so a row and a column are both accepted.
            if (K.rows != 3 || K.cols != 3 || D.total() != 5 || R.rows != 3 || R.cols != 3 ||
                t.total() != 3 || c.width <= 0 || c.height <= 0)
                return std::nullopt;
            // One number per element; a multi-channel matrix is not a camera model.
            if (K.channels() != 1 || D.channels() != 1 || R.channels() != 1 || t.channels() != 1)
                return std::nullopt;
            // The file may store another number type, such as float; reading it through the double
            // pointers below would give garbage without this conversion.
            K.convertTo(K, CV_64F);
            D.convertTo(D, CV_64F);
            R.convertTo(R, CV_64F);
            t.convertTo(t, CV_64F);
            c.K = cv::Matx33d(K.ptr<double>());
            for (int i = 0; i < 5; ++i) c.dist[i] = D.ptr<double>()[i];
            c.R = cv::Matx33d(R.ptr<double>());
            for (int i = 0; i < 3; ++i) c.t[i] = t.ptr<double>()[i];
            rig.cameras.push_back(c);
        }
        // The count written beside the list reveals a file that lost or gained cameras.
        if (int(fs["camera_count"]) != int(rig.cameras.size())) return std::nullopt;
        return rig;
    } catch (const std::exception&) {
        // Not only cv::Exception: the file storage's parser throws
        // std::length_error on some damaged texts.
        return std::nullopt;
    }
}

}  // namespace kivora::platform::scene
