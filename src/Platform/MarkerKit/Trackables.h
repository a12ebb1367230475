// The kit's trackable list: rigid marker groups that the kit tracks, each
// with an ID, its marker positions (metres, in the trackable's own frame),
// an enabled flag and a settings block. Trackables are numbered by their
// index in the list, in the order they were added; removing one moves the
// ones after it up by one, while clearing the list or loading a file
// renumbers nothing but what it adds. One list per process;
// every operation is safe to call from any thread.
//
// Trackable files (".tra") are the kit's own format (TrackableFile.h): a
// file is loaded whole or not at all, and written through a temporary file
// that replaces the old one only once it is complete.
#pragma once

#include "Platform/MarkerKit/KitResult.h"
#include "Platform/MarkerKit/TrackableSettings.h"

namespace kivora::platform::MarkerKit {

// Most markers one trackable may have.
constexpr int kMaxTrackableMarkers = 256;

// Removes every trackable.
void TT_ClearTrackableList();
// Appends the trackables of a kit file. KIT_FILE_NOT_FOUND, KIT_LOAD_FAILED
// (cannot be read), KIT_INVALID_FILE (not a valid file), KIT_ID_IN_USE (a
// trackable of the file has the ID of one in the list); the list is
// unchanged on every failure.
int TT_AddTrackables(const char* path);
// Writes every trackable to a kit file (KIT_SAVE_FAILED when it cannot be
// written; an old file then stays as it was).
int TT_SaveTrackables(const char* path);
// Appends a trackable from markerCount positions of three floats each; its
// settings are the kit's defaults with mName and mModelName set to the name
// (cut at the buffer sizes). KIT_INVALID_ARGUMENT for a null name, a count
// below 0 or above kMaxTrackableMarkers, a null array with markers, or a
// coordinate that is not finite; KIT_ID_IN_USE for an ID in the list.
int TT_CreateTrackable(const char* name, int id, int markerCount, const float* markerList);
// Removes the trackable at index; the ones after it move up by one.
int TT_RemoveTrackable(int index);

int TT_TrackableCount();
// -1 for an index outside the list.
int TT_TrackableID(int index);
// The trackable's mName, or "" for an index outside the list. The text stays
// valid until the calling thread's next call of TT_TrackableName.
const char* TT_TrackableName(int index);
// 0 for an index outside the list.
int TT_TrackableMarkerCount(int index);
// The marker's position; (0, 0, 0) for an index or marker outside the list.
void TT_TrackableMarker(int index, int markerIndex, float& x, float& y, float& z);
void TT_SetTrackableEnabled(int index, bool enabled);
// false for an index outside the list.
bool TT_TrackableEnabled(int index);
// KIT_INVALID_INDEX for an index outside the list (settings unchanged).
int TT_TrackableSettings(int index, cTrackableSettings& settings);
// Replaces the block; the texts are cut at their buffer sizes.
int TT_SetTrackableSettings(int index, const cTrackableSettings& settings);

// Control of the simulated kit, for tests and demonstrations.
namespace simulation {

// The kit's operations that a test can make fail, one per call (the
// camera, frame and hook calls are in Kit.h).
enum class TrackableOperation {
    Add,
    Save,
    Create,
    GetSettings,
    SetSettings,
    Remove,
    Initialize,
    Shutdown,
    FinalCleanup,
    Update,            // TT_Update and TT_UpdateSingleFrame
    UpdateAll,         // TT_Update alone
    LoadCalibration,
    CameraCount,       // answers `result` as the count
    GetCamera,         // null
    OrientationMatrix, // the identity, as for an uncalibrated camera
    CameraLocation,    // 0
    UndistortPoint,    // the point unchanged
    DistortPoint,      // the point unchanged
    CameraRay,         // false
    FrameBuffer,       // false
    SetCameraGroup,
    SetGroupShutterDelay,
    SetCameraGroupReconstruction,
    CameraGroupFilterSettings,
    SetCameraGroupFilterSettings,
    AttachListener,
    DetachListener,           // throws std::runtime_error
    AttachCameraModule,
    DetachCameraModule,       // throws std::runtime_error
    AttachSolutionTest,
    DetachSolutionTest,       // throws std::runtime_error
    IsTrackableTracked,       // false
    TrackableLocation,        // the identity pose at the origin
    TrackablePointCloudMarker,// untracked at the origin
    FrameMarkerCount,         // answers `result` as the count
    FrameMarkerPosition,      // 0
    FrameCameraCentroid,      // false
    TrackableCount,           // answers `result` as the count
    TrackableID,              // answers `result` as the ID
    TrackableName,            // ""
    TrackableMarkerCount,     // answers `result` as the count
    TrackableMarker,          // the origin
    TrackableEnabled,         // false
    SetTrackableEnabled,      // nothing changes
    ClearTrackableList,       // nothing changes
    ResultString,             // "Unknown result code"
    CameraManager,            // null
    CameraGroup,              // answers `result` as the group
};

// From now on the operation answers `result` without doing anything (0
// lets it work again). Calls that return a result code answer it; the
// others answer as noted above.
void failTrackableOperation(TrackableOperation operation, int result);
// Empties the list and lets every operation work again.
void resetTrackables();

} // namespace simulation

} // namespace kivora::platform::MarkerKit
