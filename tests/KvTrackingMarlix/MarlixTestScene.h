// Synthetic cameras and scenes for the marker-group tests: pinhole cameras
// with a radial distortion standing in for the kit's calibrated cameras, the
// glasses marker model, and helpers that build camera markers and glasses
// candidates from known 3-D points.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <vector>

#include <opencv2/core.hpp>

#include "KvTrackingMarlix/CameraMarker.h"
#include "KvTrackingMarlix/KitData.h"
#include "KvTrackingMarlix/MarlixRecords.h"
#include "Platform/Camera/Scene.h"

namespace marlixtest {

using namespace mvr::marlix;

// Rotation (3 x 3 double) about an axis by an angle in radians.
inline cv::Matx33d axisAngle(cv::Vec3d axis, double angle)
{
    axis = axis / cv::norm(axis);
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    return cv::Matx33d(t * x * x + c, t * x * y - s * z, t * x * z + s * y, //
                       t * x * y + s * z, t * y * y + c, t * y * z - s * x, //
                       t * x * z - s * y, t * y * z + s * x, t * z * z + c);
}

struct PinholeCamera {
    cv::Vec3d centre;
    cv::Matx33d worldToCamera; // rows: camera x, y, z axes in world coordinates
    double focal = 600;
    double cx = 320, cy = 240;
    double k1 = 0; // radial distortion
};

// Looks from `centre` at `target`, image y roughly along world -y.
inline PinholeCamera lookAt(cv::Vec3d centre, cv::Vec3d target, double k1 = 0)
{
    cv::Vec3d z = target - centre;
    z /= cv::norm(z);
    cv::Vec3d up(0, 1, 0);
    cv::Vec3d x = up.cross(z);
    x /= cv::norm(x);
    cv::Vec3d y = z.cross(x);
    PinholeCamera cam;
    cam.centre = centre;
    cam.worldToCamera = cv::Matx33d(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
    cam.k1 = k1;
    return cam;
}

class PinholeCameras : public KitCameraGeometry {
public:
    std::map<int, PinholeCamera> cameras; // by kit camera index
    double rayLength = 3.0;

    // Undistorted image point of a world point.
    cv::Point2f project(int k, const cv::Point3f& p) const
    {
        const PinholeCamera& c = cameras.at(k);
        const cv::Vec3d v = c.worldToCamera * (cv::Vec3d(p.x, p.y, p.z) - c.centre);
        return cv::Point2f(static_cast<float>(c.cx + c.focal * v[0] / v[2]),
                           static_cast<float>(c.cy + c.focal * v[1] / v[2]));
    }

    bool cameraRay(int k, float x, float y, cv::Point3f& start, cv::Point3f& end) const override
    {
        auto it = cameras.find(k);
        if (it == cameras.end())
            return false;
        const PinholeCamera& c = it->second;
        cv::Vec3d d((x - c.cx) / c.focal, (y - c.cy) / c.focal, 1.0);
        d = c.worldToCamera.t() * d;
        d /= cv::norm(d);
        const cv::Vec3d e = c.centre + rayLength * d;
        start = cv::Point3f(static_cast<float>(c.centre[0]), static_cast<float>(c.centre[1]),
                            static_cast<float>(c.centre[2]));
        end = cv::Point3f(static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2]));
        return true;
    }

    void distort(int k, float& x, float& y) const override
    {
        auto it = cameras.find(k);
        if (it == cameras.end())
            return;
        const PinholeCamera& c = it->second;
        const double xn = (x - c.cx) / c.focal, yn = (y - c.cy) / c.focal;
        const double f = 1 + c.k1 * (xn * xn + yn * yn);
        x = static_cast<float>(c.cx + c.focal * xn * f);
        y = static_cast<float>(c.cy + c.focal * yn * f);
    }

    void undistort(int k, float& x, float& y) const override
    {
        auto it = cameras.find(k);
        if (it == cameras.end())
            return;
        const PinholeCamera& c = it->second;
        const double xd = (x - c.cx) / c.focal, yd = (y - c.cy) / c.focal;
        double xn = xd, yn = yd;
        for (int i = 0; i < 30; ++i) {
            const double f = 1 + c.k1 * (xn * xn + yn * yn);
            xn = xd / f;
            yn = yd / f;
        }
        x = static_cast<float>(c.cx + c.focal * xn);
        y = static_cast<float>(c.cy + c.focal * yn);
    }
};

// Four cameras in front of the glasses space: kit camera k of slot
// {3, 2, 0, 1}[k] (kit camera 0 outer right, 1 outer left, 2 inner left,
// 3 inner right). Returns the kit camera index of each slot.
inline std::array<int, kCameraSlots> makeRig(PinholeCameras& cams, double k1 = 0.02)
{
    const cv::Vec3d target(0, 0.3, 0.55);
    cams.cameras[0] = lookAt({0.35, 0.12, 0.0}, target, k1);   // outer right
    cams.cameras[1] = lookAt({-0.35, 0.12, 0.0}, target, k1);  // outer left
    cams.cameras[2] = lookAt({-0.15, 0.08, 0.03}, target, k1); // inner left
    cams.cameras[3] = lookAt({0.15, 0.08, 0.03}, target, k1);  // inner right
    return {2, 3, 1, 0};
}

// The glasses markers in their own frame (metres), the scene kit's model:
// outer left, corner left, centre, corner right, outer right. d01 = d34 =
// 0.02, d12 = d23 ~ 0.0702, d13 = 0.14. The rig's images have y along the
// model's y, so the outer markers appear below the corners and the centre
// above them, as the pattern finder expects.
inline std::array<cv::Vec3d, kGlassesRoles> glassesModel()
{
    return kivora::platform::scene::markerGroupGlassesModel();
}

inline std::array<cv::Point3f, kGlassesRoles> placeGlasses(const cv::Matx33d& R, const cv::Vec3d& t)
{
    std::array<cv::Point3f, kGlassesRoles> out;
    const auto model = glassesModel();
    for (size_t i = 0; i < model.size(); ++i) {
        const cv::Vec3d p = R * model[i] + t;
        out[i] = cv::Point3f(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
    }
    return out;
}

// The camera marker of a world point seen by kit camera k (through the
// distortion and back, as the kit delivers blobs).
inline CameraMarker markerOf(const PinholeCameras& cams, int k, const cv::Point3f& p, float area = 20.0f)
{
    cv::Point2f u = cams.project(k, p);
    float rx = u.x, ry = u.y;
    cams.distort(k, rx, ry);
    KitBlob blob;
    blob.x = rx;
    blob.y = ry;
    blob.area = area;
    blob.left = static_cast<int>(rx) - 2;
    blob.right = static_cast<int>(rx) + 2;
    blob.top = static_cast<int>(ry) - 2;
    blob.bottom = static_cast<int>(ry) + 2;
    blob.width = 5;
    blob.height = 5;
    blob.roundness = 0.9f;
    return makeCameraMarker(blob, k, cams);
}

// Candidates of one slot: marker r for role r of every visible role.
inline GlassesCandidates
candidatesOf(const PinholeCameras& cams, int k, const std::array<cv::Point3f, kGlassesRoles>& markers,
             const std::array<bool, kGlassesRoles>& visible = {true, true, true, true, true})
{
    GlassesCandidates c;
    for (int r = 0; r < kGlassesRoles; ++r) {
        if (!visible[static_cast<size_t>(r)])
            continue;
        c.roles[static_cast<size_t>(r)].push_back(static_cast<int>(c.markers.size()));
        c.markers.push_back(markerOf(cams, k, markers[static_cast<size_t>(r)]));
    }
    return c;
}

// A trackable map with solution 0 of the glasses (and, when asked, of the
// stylus) carrying an identity pose record.
inline void addSolution(TrackableMap& map, int id, int solution, bool withPose = true)
{
    SolutionFrame& f = map[id][solution];
    if (withPose) {
        f.pose = std::make_unique<PoseRecordBlock>();
        *f.pose = PoseRecordBlock{};
        for (int i = 0; i < 4; ++i)
            f.pose->pose.matrix[5 * i] = 1.0f;
    }
}

// The expected mirrored row-major pose of a rotation (double) and origin.
inline std::array<float, 16> mirroredPose(const cv::Matx33d& R, const cv::Vec3d& t)
{
    return {float(R(0, 0)),
            float(-R(0, 1)),
            float(R(0, 2)),
            float(t[0]), //
            float(-R(1, 0)),
            float(R(1, 1)),
            float(-R(1, 2)),
            float(-t[1]), //
            float(R(2, 0)),
            float(-R(2, 1)),
            float(R(2, 2)),
            float(t[2]), //
            0.f,
            0.f,
            0.f,
            1.f};
}

} // namespace marlixtest
