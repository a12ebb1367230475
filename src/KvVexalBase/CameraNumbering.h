// The numberings of the four cameras and their translation, in one place.
//
// - client camera index: what camera requests over the IPC carry (0..3);
//   it equals the camera position code;
// - position code: (left ? 0 : 1) + (stylus camera ? 0 : 2), the code the
//   tracking module's imager records, image senders and blob blocks use;
// - acquisition index: the camera's place in the image acquisition;
// - record camera number n (1..4): the n of the per-camera tracking record
//   ids 100 n + 1, 100 n + 2, 100 n + 3 and of the server's camera stores;
// - server index: n - 1, the order in which the server walks its cameras
//   when it switches the illumination, and from which it derives the two
//   flags of the tracking module's imager calls;
// - camera library id (1..4): what the camera library's CameraID reports,
//   the camera number of the scene kit's rig.
// The two inner cameras see the stylus, the two outer ones the glasses.
// The client-side names ("glassesl", ...) follow the client camera index.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace mvr {

struct CameraNumbering {
    int clientIndex; // = position code
    int positionCode;
    int acquisitionIndex;
    int recordNumber;       // n of the record ids 100 n + k
    int serverIndex;        // n - 1
    int cameraLibraryId;    // the camera library's CameraID
    bool stylusCamera;      // first flag of the module's imager calls
    bool leftCamera;        // second flag
    const char* clientName; // camera name in the server information record
};

constexpr int kCameraCount = 4;

// The four cameras by client camera index (= position code).
const std::array<CameraNumbering, kCameraCount>& cameraNumberings();

// Translations; nothing for a value outside its numbering.
std::optional<CameraNumbering> cameraByClientIndex(int clientIndex);
std::optional<CameraNumbering> cameraByPositionCode(int positionCode);
std::optional<CameraNumbering> cameraByRecordNumber(int recordNumber);
std::optional<CameraNumbering> cameraByServerIndex(int serverIndex);
std::optional<CameraNumbering> cameraByAcquisitionIndex(int acquisitionIndex);
std::optional<CameraNumbering> cameraByCameraLibraryId(int cameraLibraryId);

// Walks over the cameras by running number d (the record number n - 1, and
// the kit camera index of a module that has one camera per number) visit
// these position codes.
constexpr std::array<int, kCameraCount> kSlotWalk = {2, 3, 0, 1};
// Position code of running number d, or -1 beyond the fourth camera.
constexpr int slotOfCameraNumber(int d)
{
    return d >= 0 && d < kCameraCount ? kSlotWalk[static_cast<size_t>(d)] : -1;
}

// The position code of the module's two imager flags.
constexpr int cameraPositionCode(bool stylusCamera, bool leftCamera)
{
    return (leftCamera ? 0 : 1) + (stylusCamera ? 0 : 2);
}

} // namespace mvr
