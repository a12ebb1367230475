// What the geometry routines and solvers need from the marker-tracking kit,
// as plain inputs: the camera geometry (rays, undistortion, distortion), one
// 2-D blob as the kit delivers it, and the kit's results of one frame (frame
// markers, their centroids per camera, trackable poses and point clouds).
// The tracker fills them from the kit; tests fill them from synthetic scenes.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace mvr::marlix {

// The kit's calibrated cameras, addressed by kit camera index.
class KitCameraGeometry {
public:
    virtual ~KitCameraGeometry() = default;
    // The camera's ray through an undistorted image point, as a start and an
    // end point in the calibrated space (metres); false when the camera has
    // none (unknown index).
    virtual bool cameraRay(int kitCamera, float x, float y, cv::Point3f& start, cv::Point3f& end) const = 0;
    // Undistorts / distorts an image point in place; an unknown camera
    // leaves it unchanged.
    virtual void undistort(int kitCamera, float& x, float& y) const = 0;
    virtual void distort(int kitCamera, float& x, float& y) const = 0;
};

// One blob object of a camera frame.
struct KitBlob {
    int left = 0, right = 0, top = 0, bottom = 0;
    float area = 0, radius = 0, aspect = 0, roundness = 0;
    int width = 0, height = 0;
    float x = 0, y = 0; // centre in the raw (distorted) image
};

struct KitPointCloudMarker {
    bool tracked = false;
    cv::Point3f position;
};

// What the kit reports for one trackable in one frame.
struct KitTrackableResult {
    bool tracked = false;
    cv::Point3f position;                 // metres, kit space
    float qx = 0, qy = 0, qz = 0, qw = 1; // orientation quaternion as the kit gives it
    // The trackable's markers; the marker count is the list's size.
    std::vector<KitPointCloudMarker> pointCloud;
};

// The kit's reconstruction of one frame.
struct KitFrame {
    std::vector<cv::Point3f> frameMarkers;
    // centroids[j][k]: undistorted image centroid of frame marker j in kit
    // camera k, when that camera sees it.
    std::vector<std::vector<std::optional<cv::Point2f>>> centroids;
    std::map<int, KitTrackableResult> trackables; // by kit trackable index

    int frameMarkerCount() const { return static_cast<int>(frameMarkers.size()); }
    // The centroid of frame marker j in kit camera k; nothing for an index
    // outside the frame or a camera that does not see the marker.
    std::optional<cv::Point2f> centroid(int j, int k) const
    {
        if (j < 0 || k < 0 || static_cast<size_t>(j) >= centroids.size())
            return std::nullopt;
        const auto& perCamera = centroids[static_cast<size_t>(j)];
        if (static_cast<size_t>(k) >= perCamera.size())
            return std::nullopt;
        return perCamera[static_cast<size_t>(k)];
    }
    const KitTrackableResult* trackable(int kitIndex) const
    {
        auto it = trackables.find(kitIndex);
        return it == trackables.end() ? nullptr : &it->second;
    }
};

} // namespace mvr::marlix
