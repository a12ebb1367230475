// The solvers' inputs (KitData.h) read from the marker-tracking kit: its
// camera geometry, one frame's reconstruction and the kit's blob objects.
#pragma once

#include <vector>

#include "KvTrackingMarlix/KitData.h"
#include "Platform/Camera/CameraLibrary.h"

namespace mvr::marlix {

// The kit's calibrated cameras through its ray and point calls.
class MarkerKitCameraGeometry : public KitCameraGeometry {
public:
    bool cameraRay(int kitCamera, float x, float y, cv::Point3f& start, cv::Point3f& end) const override;
    void undistort(int kitCamera, float& x, float& y) const override;
    void distort(int kitCamera, float& x, float& y) const override;
};

// The frame the kit's last update took up: its markers, their centroids in
// every kit camera, and the results of the given kit trackables.
KitFrame readKitFrame(const std::vector<int>& kitTrackables);

// A kit blob object as the geometry routines take it.
KitBlob kitBlobOf(const CameraLibrary::cObject& object);

} // namespace mvr::marlix
