// The kit's camera, frame, hook and result side, over the simulated cameras
// of the camera library stand-in (Platform/Camera).
//
// Cameras: kit camera k is the k-th camera of the simulated rig (camera
// number k + 1) that was present at TT_Initialize. A camera is calibrated
// once TT_LoadCalibration has read a calibration file (the scene kit's
// format, Scene.h readCalibration) that names it by serial; until then its
// orientation is the identity and its location the origin.
//
// Frames: TT_Initialize makes a frame synchroniser over the kit cameras and
// starts them (a camera that comes back is started again).
// For every frame group the simulation delivers, the kit runs the camera
// modules of each frame's camera (in kit camera order), rebuilds the frame
// markers from the blobs the modules left (a scene marker whose blobs
// survive in two or more calibrated cameras, at the least-squares point of
// their rays), fits the trackables to those markers, queues the result and
// tells the listeners (TTAPIFrameAvailable). TT_UpdateSingleFrame takes the
// oldest queued frame; TT_Update takes them all, ending at the newest. Both
// hand the frame's markers to the listeners (InitialPointCloud) and ask the
// solution tests before the frame's results are read.
//
// Trackables are fitted to the frame markers, never to the scene: a
// trackable is tracked when it is enabled, at least MinimumMarkerCount (and
// two) of its markers match frame markers within MaxMarkerDeflection of the
// fitted pose, and its solution test (if any) accepts. With two matched
// markers (or markers on one line) the turn about their axis is taken as the
// smallest rotation from the model.
//
// Orientation convention: TT_TrackableLocation's quaternion (qx, qy, qz, qw)
// is that of the transposed body rotation. With world = R * model + t, the
// matrix of the quaternion (w, x, y, z) as
//   [w²+x²-y²-z²  2xy-2wz      2xz+2wy    ]
//   [2xy+2wz      w²-x²+y²-z²  2yz-2wx    ]
//   [2xz-2wy      2yz+2wx      w²-x²-y²+z²]
// is R transposed. A pose mirrored in y from (qw, qx, -qy, qz) and
// (x, -y, z) is then S * [R | t] * S with S = diag(1, -1, 1).
//
// Detaching a listener, camera module or solution test returns only once the
// object's running callbacks have returned; none starts later.
#pragma once

#include "Platform/Camera/CameraLibrary.h"
#include "Platform/MarkerKit/KitResult.h"

namespace kivora::platform::MarkerKit {

// One reconstructed marker as the hooks receive it (24 bytes).
struct Marker {
    float X = 0, Y = 0, Z = 0; // metres
    float Size = 0;            // marker diameter, metres
    float Residual = 0;        // mean distance of the marker from its rays, metres
    float Reserved = 0;
};
static_assert(sizeof(Marker) == 24);

// Kit hooks; every hook that is not overridden does nothing.
class cTTAPIListener {
public:
    virtual ~cTTAPIListener() = default;
    // A frame was processed and queued.
    virtual void TTAPIFrameAvailable() {}
    // The markers of the frame an update takes up, before its solution
    // tests run. `count` markers of at most `capacity`. The frame-marker and
    // centroid calls already answer for this frame.
    virtual void InitialPointCloud(Marker* /*markers*/, int& /*count*/, int /*capacity*/) {}
};

// Vetoes a trackable's solution: called with the frame's markers and one
// flag per marker, set for the markers the solution uses.
class cTrackableSolutionTest {
public:
    virtual ~cTrackableSolutionTest() = default;
    virtual bool TrackableSolutionTest(int markerCount, Marker* markers, bool* markersUsed) = 0;
};

// Blob filter of a camera group: type, smallest and largest blob area
// (pixels), least roundness. The kit stores it; reconstruction uses every
// calibrated camera's blobs, whatever its group.
struct cCameraGroupFilterSettings {
    int FilterType = 0;
    int MinMarkerSize = 1;
    int MaxMarkerSize = 10000;
    float MinRoundness = 0.0f;
};

int TT_Initialize();
// Ends the synchroniser and stops the cameras; hooks stay attached.
int TT_Shutdown();
// Detaches every hook and forgets the calibration and the queued frames.
int TT_FinalCleanup();
// KIT_NOT_INITIALIZED before TT_Initialize.
int TT_Update();
// 0 for each queued frame, then KIT_NO_FRAME_AVAILABLE.
int TT_UpdateSingleFrame();
// KIT_FILE_NOT_FOUND, KIT_LOAD_FAILED (not a calibration file), KIT_INVALID_CALIBRATION
// (a camera with an unusable model), KIT_CAMERA_NOT_FOUND (a serial the kit
// does not have); the calibration is unchanged on every failure.
int TT_LoadCalibration(const char* path);

// Cameras present now.
int TT_CameraCount();
// Null for an index outside the kit or a camera that was taken away.
CameraLibrary::Camera* TT_GetCamera(int index);
// Element 0..8 of the row-major camera-to-world rotation (the identity
// until calibrated; 0 for other elements or cameras).
double TT_CameraOrientationMatrix(int index, int element);
double TT_CameraXLocation(int index);
double TT_CameraYLocation(int index);
double TT_CameraZLocation(int index);
// Raw (distorted) pixel <-> the pixel an ideal camera would see, in place;
// unchanged for an unknown or uncalibrated camera.
void TT_CameraUndistort2DPoint(int index, float& x, float& y);
void TT_CameraDistort2DPoint(int index, float& x, float& y);
// The ray through an undistorted pixel: from the camera centre, 10 m long.
// false for an unknown or uncalibrated camera.
bool TT_CameraRay(int index, float x, float y, float& x0, float& y0, float& z0, float& x1, float& y1,
                  float& z1);
// Copies the camera's latest grey image (8 bits per pixel) into `buffer`
// of `bytesPerRow` x height bytes; false when the size is not the camera's,
// the depth is not 8 or a row does not fit.
bool TT_CameraFrameBuffer(int index, int width, int height, int bytesPerRow, int bitsPerPixel,
                          unsigned char* buffer);

int TT_SetCameraGroup(int cameraIndex, int group);
int TT_CameraGroup(int cameraIndex);
int TT_SetGroupShutterDelay(int group, int microseconds);
int TT_SetCameraGroupReconstruction(int group, bool enable);
int TT_CameraGroupFilterSettings(int group, cCameraGroupFilterSettings& settings);
int TT_SetCameraGroupFilterSettings(int group, const cCameraGroupFilterSettings& settings);
CameraLibrary::CameraManager* TT_GetCameraManager();

int TT_AttachListener(cTTAPIListener* listener);
void TT_DetachListener(cTTAPIListener* listener);
int TT_AttachCameraModule(int cameraIndex, CameraLibrary::cCameraModule* module);
void TT_DetachCameraModule(int cameraIndex, CameraLibrary::cCameraModule* module);
int TT_AttachTrackableSolutionTest(int trackableIndex, cTrackableSolutionTest* test);
void TT_DetachTrackableSolutionTest(int trackableIndex, cTrackableSolutionTest* test);

// Results of the frame the last update took up.
bool TT_IsTrackableTracked(int index);
// Position (metres), orientation (see above) and Euler angles (degrees,
// about x, y, z of R = Rz * Ry * Rx) of the trackable's last fitted pose.
void TT_TrackableLocation(int index, float* x, float* y, float* z, float* qx, float* qy, float* qz,
                          float* qw, float* yaw, float* pitch, float* roll);
// The trackable's marker: its matched frame marker (tracked), else the
// fitted model point (untracked), else the origin.
void TT_TrackablePointCloudMarker(int index, int markerIndex, bool& tracked, float& x, float& y, float& z);
int TT_FrameMarkerCount();
float TT_FrameMarkerX(int index);
float TT_FrameMarkerY(int index);
float TT_FrameMarkerZ(int index);
// The undistorted centroid of frame marker `markerIndex` in a camera that
// saw it; false otherwise.
bool TT_FrameCameraCentroid(int markerIndex, int cameraIndex, float& x, float& y);

namespace simulation {

// TT_Shutdown, TT_FinalCleanup, an empty trackable list and no faults.
void resetKit();
// Frames queued and not yet taken up by an update.
int framesQueued();
// Frames taken up by TT_Update so far, not by TT_UpdateSingleFrame (never
// reset): a frame taken that way makes no solving cycle of its own.
std::int64_t framesTakenUpByUpdate();

} // namespace simulation

} // namespace kivora::platform::MarkerKit
