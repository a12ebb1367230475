// Blob records of the camera acquisition: one MarlixBlob per 2-D object a
// camera found in its frame, and the blobs of one camera's last used frame
// in a BlobData. The text form writes the 21 numeric fields, each followed
// by one space; the outline is not part of it.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

namespace kivora::platform::CameraLibrary {
class cObject;
}

struct MarlixBlobPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const MarlixBlobPoint&) const = default;
};

class MarlixBlob {
public:
    MarlixBlob() = default;
    // Copies the object's values; the outline is the zig-zag through the
    // start and end of every run, closed by a copy of its first point.
    explicit MarlixBlob(kivora::platform::CameraLibrary::cObject& object);
    virtual ~MarlixBlob() = default;
    MarlixBlob(const MarlixBlob&) = default;
    MarlixBlob& operator=(const MarlixBlob&) = default;

    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    float area = 0;
    float radius = 0;
    float aspect = 0;
    float roundness = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float x = 0;
    float y = 0;
    float x2 = 0;
    float y2 = 0;
    float extra[6] = {0, 0, 0, 0, 0, 0};
    bool marked = false;
    std::vector<MarlixBlobPoint> outline;
};

class BlobData {
public:
    BlobData() = default;
    virtual ~BlobData() = default;
    BlobData(const BlobData&) = default;
    BlobData& operator=(const BlobData&) = default;

    std::vector<MarlixBlob> blobs;
    std::int32_t serial = -1;
};

std::ostream& operator<<(std::ostream& out, const MarlixBlob& blob);
std::istream& operator>>(std::istream& in, MarlixBlob& blob);
