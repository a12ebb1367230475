#include "KvVexalBase/CameraNumbering.h"

namespace mvr {

namespace {

constexpr CameraNumbering camera(int positionCode, int acquisitionIndex, int recordNumber, const char* name)
{
    const int serverIndex = recordNumber - 1;
    return CameraNumbering{positionCode, positionCode,    acquisitionIndex,     recordNumber,
                           serverIndex,  serverIndex > 1, serverIndex % 2 == 0, name};
}

constexpr std::array<CameraNumbering, kCameraCount> kCameras = {
    camera(0, 2, 3, "glassesl"), // inner left
    camera(1, 1, 4, "glassesr"), // inner right
    camera(2, 3, 1, "stylusl"),  // outer left
    camera(3, 0, 2, "stylusr"),  // outer right
};

// Every row's flags give back its own position code.
constexpr bool flagsMatchCodes()
{
    for (const CameraNumbering& c : kCameras)
        if (cameraPositionCode(c.stylusCamera, c.leftCamera) != c.positionCode)
            return false;
    return true;
}
static_assert(flagsMatchCodes(), "imager flags and position codes disagree");

template <typename Field> std::optional<CameraNumbering> find(int value, Field field)
{
    for (const CameraNumbering& c : kCameras)
        if (c.*field == value)
            return c;
    return std::nullopt;
}

} // namespace

const std::array<CameraNumbering, kCameraCount>& cameraNumberings()
{
    return kCameras;
}

std::optional<CameraNumbering> cameraByClientIndex(int v)
{
    return find(v, &CameraNumbering::clientIndex);
}
std::optional<CameraNumbering> cameraByPositionCode(int v)
{
    return find(v, &CameraNumbering::positionCode);
}
std::optional<CameraNumbering> cameraByRecordNumber(int v)
{
    return find(v, &CameraNumbering::recordNumber);
}
std::optional<CameraNumbering> cameraByServerIndex(int v)
{
    return find(v, &CameraNumbering::serverIndex);
}
std::optional<CameraNumbering> cameraByAcquisitionIndex(int v)
{
    return find(v, &CameraNumbering::acquisitionIndex);
}

} // namespace mvr
