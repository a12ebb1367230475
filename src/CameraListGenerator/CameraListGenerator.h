// The camera list generator of the production line: finds the station's
// cameras through the camera library, orders their serial numbers by camera
// position and writes them as the XML camera list that the calibration
// programs read (-CAMLIST=). It uses the camera library and TinyXML-2 only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kivora::cameralist {

inline constexpr const char* kDefaultOutputFile = "list_pelorin.xml";
inline constexpr int kCamerasNeeded = 4;

struct GeneratorOptions {
    bool twoCameras = false;                     // -2CAM=TRUE or -2CAM=1 (any case)
    std::string outputFile = kDefaultOutputFile; // -OUTFILE=
};

// Each argument compared without regard to case over the option's length;
// others are ignored.
GeneratorOptions parseGeneratorOptions(const std::vector<std::string>& arguments);

// What the camera library gave: one entry per listed camera, the serial of
// the camera whose CameraID is n + 1 at entry n (0 where no camera of that
// number opened), and what keeps the list from being trusted.
struct FoundCameras {
    std::vector<int> byPosition;
    std::vector<int> unopened;   // list indices of cameras that could not be opened
    std::vector<int> outOfRange; // CameraIDs beyond the list
    std::vector<int> repeated;   // CameraIDs given to more than one camera (the first kept)
};

// Prints "Cameras:" and one line per camera placed; shuts the library down.
FoundCameras findCameraSerials(std::FILE* out);

// Why the cameras found make no list (empty: they make one): exactly four
// cameras, each opened, with the distinct IDs 1 to 4.
std::string cameraListProblem(const FoundCameras& found);

// The list in calibration order: four cameras the entries 0, 3, 2, 1 (the
// cameras with IDs 1, 4, 3, 2); two cameras the entries 3, 2.
std::vector<int> orderCameraList(const std::vector<int>& byPosition, bool twoCameras);

// The file's text: the declaration, the root CAMERA_LIST with its three
// attributes and one IDX_<n> element per entry.
std::string cameraListXml(const std::vector<int>& list);

// Writes the text beside the path and moves it into place, so the file is
// either the whole new list or left as it was. False with `error` when not.
bool writeCameraListFile(const std::string& path, const std::string& text, std::string& error);

// The whole program; returns the exit code: 0 when the four cameras with
// the IDs 1 to 4 were opened and the list was written, -1 otherwise (the
// reason on `err`, no file written).
int runCameraListGenerator(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

} // namespace kivora::cameralist
