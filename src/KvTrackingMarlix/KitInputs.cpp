/*
 * Bridges the marker kit to the plain types of KitData.h. The camera methods forward each call
 * straight to the kit, while readKitFrame and kitBlobOf copy values out, so their results no
 * longer change when the kit moves on. readKitFrame asks for the kit's current state one value at
 * a time, so no kit update may run during it, or markers, centroids and poses of different frames
 * would mix.
 */
#include "KvTrackingMarlix/KitInputs.h"

#include "Platform/MarkerKit/Kit.h"
#include "Platform/MarkerKit/Trackables.h"

namespace mvr::marlix {

namespace kit = kivora::platform::MarkerKit;

bool MarkerKitCameraGeometry::cameraRay(int kitCamera, float x, float y, cv::Point3f& start,
                                        cv::Point3f& end) const
{
    return kit::TT_CameraRay(kitCamera, x, y, start.x, start.y, start.z, end.x, end.y, end.z);
}

void MarkerKitCameraGeometry::undistort(int kitCamera, float& x, float& y) const
{
    kit::TT_CameraUndistort2DPoint(kitCamera, x, y);
}

void MarkerKitCameraGeometry::distort(int kitCamera, float& x, float& y) const
{
    kit::TT_CameraDistort2DPoint(kitCamera, x, y);
}

KitFrame readKitFrame(const std::vector<int>& kitTrackables)
{
    KitFrame frame;
    const int markers = kit::TT_FrameMarkerCount();
    const int cameras = kit::TT_CameraCount();
    for (int j = 0; j < markers; ++j) {
        frame.frameMarkers.emplace_back(kit::TT_FrameMarkerX(j), kit::TT_FrameMarkerY(j),
                                        kit::TT_FrameMarkerZ(j));
        // Clamped because a negative camera count cast to size_t would ask for a huge vector. The
        // row is added even when no camera sees the marker, which keeps centroids[j] in step with
        // frameMarkers[j].
        std::vector<std::optional<cv::Point2f>> perCamera(static_cast<size_t>(std::max(cameras, 0)));
        for (int k = 0; k < cameras; ++k) {
            float x = 0, y = 0;
            if (kit::TT_FrameCameraCentroid(j, k, x, y))
                perCamera[static_cast<size_t>(k)] = cv::Point2f(x, y);
        }
        frame.centroids.push_back(std::move(perCamera));
    }
    for (int index : kitTrackables) {
        KitTrackableResult r;
        r.tracked = kit::TT_IsTrackableTracked(index);
        // The call also fills Euler angles; they are dropped, and the quaternion alone carries the
        // orientation.
        float yaw = 0, pitch = 0, roll = 0;
        kit::TT_TrackableLocation(index, &r.position.x, &r.position.y, &r.position.z, &r.qx, &r.qy, &r.qz,
                                  &r.qw, &yaw, &pitch, &roll);
        const int count = kit::TT_TrackableMarkerCount(index);
        // Untracked markers are kept too, so that a marker's place in the list stays its kit
        // marker number.
        for (int m = 0; m < count; ++m) {
            KitPointCloudMarker p;
            kit::TT_TrackablePointCloudMarker(index, m, p.tracked, p.position.x, p.position.y, p.position.z);
            r.pointCloud.push_back(p);
        }
        frame.trackables[index] = std::move(r);
    }
    return frame;
}

KitBlob kitBlobOf(const CameraLibrary::cObject& object)
{
    KitBlob b;
    b.left = object.Left();
    b.right = object.Right();
    b.top = object.Top();
    b.bottom = object.Bottom();
    b.area = object.Area();
    b.radius = object.Radius();
    b.aspect = object.Aspect();
    b.roundness = object.Roundness();
    b.width = object.Width();
    b.height = object.Height();
    b.x = object.X();
    b.y = object.Y();
    return b;
}

} // namespace mvr::marlix
