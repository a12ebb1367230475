// What the engineering console draws over its views, built from the
// server's records as drawables per view: the tracking data overlay
// (region, stationary locations, markers), the verification overlay, the
// rays from the cameras to the markers, the scene's cameras and display
// outline, and each camera's blob gutter. The window hands the drawables to
// its views; nothing here draws.
#pragma once

#include "GraphicsHelper/Drawables2D.h"
#include "GraphicsHelper/Drawables3D.h"
#include "KvCameraViewCore/CameraOverlay.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kivora::sorvine {

using graphics::COLORREF;

// Colour words (0x00BBGGRR).
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kGreen = 0x00FF00;
constexpr COLORREF kBlue = 0xFF0000;
constexpr COLORREF kYellow = 0x00FFFF;
constexpr COLORREF kMagenta = 0xFF00FF;
constexpr COLORREF kOrange = 0x00A5FF;
constexpr COLORREF kGrey = 0x808080;
constexpr COLORREF kStationaryColour = 0xFF66FF;
constexpr COLORREF kGutterColour = 0x679267;
constexpr graphics::StippleType kGutterStipple = graphics::StippleType(10);
constexpr graphics::StippleType kRayStipple = graphics::StippleType(6);

// Offsets of the records the overlays read.
constexpr size_t kStationaryOffset = 2816;
constexpr size_t kStationaryStride = 56;
constexpr int kStationaryLimit = 100;
constexpr size_t kMarkerCountOffset = 10564;
constexpr size_t kMarkerNumberOffset = 4;
constexpr size_t kMarkerPositionOffset = 12;
constexpr size_t kMarkerQualityOffset = 52;
constexpr size_t kRayStartOffset = 256;
constexpr size_t kRaySecondOffset = 268;
constexpr size_t kRayStride = 24;
constexpr size_t kVerificationPoseValidOffset = 4;
constexpr size_t kVerificationPoseOffset = 12;
constexpr size_t kVerificationPointOffsets[3] = {112, 464, 816};
constexpr size_t kVerificationCameraOffset = 1216;
constexpr size_t kVerificationCameraCountOffset = 35564;
constexpr size_t kVerificationRecordSize = 35592;
constexpr size_t kDisplayPitchOffset = 8;
constexpr size_t kPoseQualityOffset = 80;
constexpr size_t kImagesDeliveredOffset = 28;

using SceneDrawables = std::vector<std::unique_ptr<graphics::DrawableObject3D>>;

// The drawables of one tick: per camera view, and for the scene view.
struct ConsoleDrawables {
    viewers::ViewDrawables views;
    SceneDrawables scene;
};

// What the overlays depend on besides the records.
struct OverlayState {
    bool maximised = false;
    int selectedCamera = -1;
    bool drawGraphics = true;
    double displayPitch = 0.0;
    // Whether camera view c gets its overlay this tick: every camera,
    // or only the selected one while a view is enlarged.
    bool drawsCamera(int camera) const { return !maximised || camera == selectedCamera; }
};

// The scene turn about X by `degrees`: (x, cos a y - sin a z, sin a y + cos a z).
graphics::Point3D turnAboutX(const graphics::Point3D& point, double degrees);
// The same turn of a 4 x 4 row-major pose in single precision.
std::array<float, 16> turnPoseAboutX(const std::array<float, 16>& pose, double degrees);

// The marker colour of a target as the console shows it: seen or not.
COLORREF consoleMarkerColour(int target, bool seen);

// The tracking data overlay; false (nothing built) when the block does not
// name four cameras or graphics are off.
bool buildTrackingDataOverlay(const uint8_t* trackingData, const viewers::TargetSlots& slots,
                              float glassesQuality, const OverlayState& state, ConsoleDrawables& out);
// The stationary-location crosses of a camera record into `view`.
void addStationaryCrosses(const uint8_t* cameraRecord,
                          std::vector<std::unique_ptr<graphics::DrawableObject2D>>& view);
// The verification overlay of the verification data (whatever graphics
// say); nothing unless its first word is 1.
void buildVerificationOverlay(const uint8_t* verification, const OverlayState& state, ConsoleDrawables& out);
// The rays from each camera that sees a marker to the marker's distance.
void buildRayOverlay(const viewers::TargetSlots& slots, ConsoleDrawables& out);
// The four cameras at their locations (turned by -90 degrees) and the
// display outline (turned by pitch - 90 degrees).
void buildSceneCameras(const std::array<const uint8_t*, 4>& locations, double displayPitch,
                       ConsoleDrawables& out);
// The gutter rectangle of a 20-byte gutter record.
std::unique_ptr<graphics::Rect> gutterRect(const uint8_t* gutter);

} // namespace kivora::sorvine
