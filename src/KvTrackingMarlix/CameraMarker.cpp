/*
 * Turns a blob seen by a kit camera into a marker with undistorted position and ray, and moves
 * markers through text streams. The two stream operators depend on each other: fields are
 * separated by blanks and carry no names, so both must keep the same order. A further function
 * resets a blobs record.
 */
#include "KvTrackingMarlix/CameraMarker.h"

#include <cstring>
#include <istream>
#include <ostream>

namespace mvr::marlix {

CameraMarker makeCameraMarker(const KitBlob& blob, int kitCamera, const KitCameraGeometry& cameras)
{
    CameraMarker m;
    m.left = blob.left;
    m.right = blob.right;
    m.top = blob.top;
    m.bottom = blob.bottom;
    m.area = blob.area;
    m.radius = blob.radius;
    m.aspect = blob.aspect;
    m.roundness = blob.roundness;
    m.width = blob.width;
    m.height = blob.height;
    m.rawX = blob.x;
    m.rawY = blob.y;
    // undistort changes its arguments in place, so it gets copies and the raw position survives.
    m.undistortedX = blob.x;
    m.undistortedY = blob.y;
    cameras.undistort(kitCamera, m.undistortedX, m.undistortedY);
    m.kitCamera = kitCamera;
    cv::Point3f start, end;
    // The ray is built from the undistorted point; without a valid one the ray fields keep their
    // defaults.
    m.rayValid = cameras.cameraRay(kitCamera, m.undistortedX, m.undistortedY, start, end);
    if (m.rayValid) {
        m.rayStart[0] = start.x;
        m.rayStart[1] = start.y;
        m.rayStart[2] = start.z;
        m.rayEnd[0] = end.x;
        m.rayEnd[1] = end.y;
        m.rayEnd[2] = end.z;
    }
    return m;
}

std::ostream& operator<<(std::ostream& out, const CameraMarker& m)
{
    out << m.left << ' ' << m.right << ' ' << m.top << ' ' << m.bottom << ' ' << m.area << ' ' << m.radius
        << ' ' << m.aspect << ' ' << m.roundness << ' ' << m.width << ' ' << m.height << ' ' << m.rawX << ' '
        << m.rawY << ' ' << m.undistortedX << ' ' << m.undistortedY << ' ' << m.kitCamera;
    for (float v : m.rayStart)
        out << ' ' << v;
    for (float v : m.rayEnd)
        out << ' ' << v;
    out << ' ' << (m.rayValid ? 1 : 0) << ' ' << m.ellipseWidth << ' ' << m.ellipseHeight << ' '
        << m.ellipseAngle;
    return out;
}

// Reads into a local marker, so a failed read leaves the caller's marker unchanged.
std::istream& operator>>(std::istream& in, CameraMarker& marker)
{
    CameraMarker m;
    int rayValid = 0;
    in >> m.left >> m.right >> m.top >> m.bottom >> m.area >> m.radius >> m.aspect >> m.roundness >>
        m.width >> m.height >> m.rawX >> m.rawY >> m.undistortedX >> m.undistortedY >> m.kitCamera;
    for (float& v : m.rayStart)
        in >> v;
    for (float& v : m.rayEnd)
        in >> v;
    in >> rayValid >> m.ellipseWidth >> m.ellipseHeight >> m.ellipseAngle;
    if (!in)
        return in;
    // A flag other than 0 or 1 suggests shifted fields, so the stream is marked as failed.
    if (rayValid != 0 && rayValid != 1) {
        in.setstate(std::ios::failbit);
        return in;
    }
    m.rayValid = rayValid == 1;
    // The ellipse centre is not in the text; it is set to the raw position.
    m.ellipseCentreX = m.rawX;
    m.ellipseCentreY = m.rawY;
    marker = m;
    return in;
}

// Zeroes the record except the two outer fields and, per section, seenRun and the reserved bytes.
void clearTrackableData(BlobsRecord& record)
{
    BlobsRecord cleared{};
    cleared.zero0 = record.zero0;
    cleared.zero34363 = record.zero34363;
    for (int s = 0; s < kCameraSlots; ++s) {
        cleared.sections[s].seenRun = record.sections[s].seenRun;
        std::memcpy(cleared.sections[s].reserved8493, record.sections[s].reserved8493,
                    sizeof(cleared.sections[s].reserved8493));
    }
    std::memcpy(&record, &cleared, sizeof(record));
}

} // namespace mvr::marlix
