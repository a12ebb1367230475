/*
 * Keeps one constant row per camera and translates a number from any of the numberings into the
 * whole row by a linear search. The rows are built at compile time, with the server index and both
 * flags derived from the record number. Two static checks stop the build when a row disagrees with
 * the walk or with the position code formula.
 */
#include "KvVexalBase/CameraNumbering.h"

namespace mvr {

namespace {

constexpr CameraNumbering camera(int positionCode, int acquisitionIndex, int recordNumber, int cameraLibraryId,
                                 const char* name)
{
    // Record number 3 gives server index 2, hence a stylus camera (2 > 1) on the left (2 is even),
    // which is position code 0.
    const int serverIndex = recordNumber - 1;
    return CameraNumbering{positionCode,    positionCode,         acquisitionIndex, recordNumber, serverIndex,
                           cameraLibraryId, serverIndex > 1, serverIndex % 2 == 0, name};
}

constexpr std::array<CameraNumbering, kCameraCount> kCameras = {
    camera(0, 2, 3, 3, "glassesl"), // inner left
    camera(1, 1, 4, 4, "glassesr"), // inner right
    camera(2, 3, 1, 2, "stylusl"),  // outer left
    camera(3, 0, 2, 1, "stylusr"),  // outer right
};

// The walk by running number visits the record numbers 1, 2, 3, 4.
constexpr bool walkMatchesRecordNumbers()
{
    // Slots index the table directly, so the rows must stay in position code order. Number 0 goes
    // to slot 2, whose record number is 1.
    for (int d = 0; d < kCameraCount; ++d)
        if (kCameras[static_cast<size_t>(slotOfCameraNumber(d))].recordNumber != d + 1)
            return false;
    return true;
}
static_assert(walkMatchesRecordNumbers(), "camera walk and record numbers disagree");

// Every row's flags give back its own position code.
constexpr bool flagsMatchCodes()
{
    for (const CameraNumbering& c : kCameras)
        if (cameraPositionCode(c.stylusCamera, c.leftCamera) != c.positionCode)
            return false;
    return true;
}
static_assert(flagsMatchCodes(), "imager flags and position codes disagree");

// The member pointer picks the column to search. Values within each searched column are distinct,
// so the first match is the only one.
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
// Library ids are not record numbers, though both run from 1 to 4: id 1 belongs to record number
// 2, and id 2 to record number 1.
std::optional<CameraNumbering> cameraByCameraLibraryId(int v)
{
    return find(v, &CameraNumbering::cameraLibraryId);
}

} // namespace mvr
