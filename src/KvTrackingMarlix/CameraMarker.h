// Building a camera marker from a kit blob, its text form for recording and
// replaying blob data, and clearing the trackable data of a blobs record.
#pragma once

#include <iosfwd>

#include "KvTrackingMarlix/KitData.h"
#include "KvTrackingMarlix/MarlixRecords.h"

namespace mvr::marlix {

// The marker of a blob of kit camera `kitCamera`: box, shape and raw centre
// from the blob, the undistorted centre and the camera ray through it from
// the camera geometry; ellipse all zero.
CameraMarker makeCameraMarker(const KitBlob& blob, int kitCamera, const KitCameraGeometry& cameras);

// Text form: the fields in record order separated by single spaces, without
// the ellipse centre; ints in decimal, floats in the stream's formatting,
// ray valid as 0 or 1.
std::ostream& operator<<(std::ostream& out, const CameraMarker& marker);
// Reads the same sequence (any white space between fields) and sets the
// ellipse centre to the raw centre. A malformed field (or a ray-valid value
// other than 0 and 1) sets the stream's fail bit and leaves `marker`
// unchanged.
std::istream& operator>>(std::istream& in, CameraMarker& marker);

// Zeroes the whole record except its first four bytes, its byte 34363 and,
// in each camera section, the seen run and the three bytes after the seen
// flag.
void clearTrackableData(BlobsRecord& record);

} // namespace mvr::marlix
