// The tracking overlay of the camera views: per camera, the tracking
// region (four lines, or the rectangle when the camera record has no
// region quad) and a cross for every valid marker of every tracked target
// that the camera sees, coloured by target. Built from the tracking data
// block and the targets' trackable records as the server sends them.
#pragma once

#include "GraphicsHelper/Drawables2D.h"
#include "KvClientBase/VexalClient.h"

#include <array>
#include <cstring>
#include <string>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kivora::viewers {

constexpr int kViewCount = 4;
constexpr int kMarkerItems = 30;

// Offsets in the tracking data block and its camera records.
constexpr size_t kCameraRecordSize = 8496;
constexpr size_t kRegionCornerXOffset = 8436;
constexpr size_t kRegionCornerYOffset = 8452;
constexpr size_t kRegionRectOffset = 8472;
constexpr size_t kTrackingCameraCountOffset = 34348;
// A first corner x of exactly this value: the record has no region quad.
constexpr float kNoRegionQuad = -10000.0f;

// Offsets in the trackables record and its marker items.
constexpr size_t kMarkerItemOffset = 4;
constexpr size_t kMarkerItemSize = 352;
constexpr size_t kMarkerSeenOffset = 32;
constexpr size_t kMarkerImageXOffset = 44;
constexpr size_t kMarkerImageYOffset = 48;
constexpr size_t kMarkerCameraStride = 56;

// Offsets in the serial number record.
constexpr size_t kSerialModelOffset = 68;

constexpr graphics::COLORREF kRegionColour = 0xFFFFFF;
constexpr double kCrossArmLength = 6.0;

// The cross colour of a target: the first when the marker's flag for the
// camera is set, the second otherwise (the table holds each colour twice).
graphics::COLORREF markerColour(int target, bool flagSet);

struct PoseBuffer {
    alignas(8) uint8_t bytes[mvr::kStylusStateRecordSize];
};
struct TrackableBuffer {
    alignas(8) uint8_t bytes[mvr::kCameraTrackablesRecordSize];
};

// One target instance of the camera-view dialogs: its own pose buffer,
// large enough for the stylus record, and its trackables record.
struct TargetSlot {
    std::unique_ptr<PoseBuffer> pose = std::make_unique<PoseBuffer>();
    std::unique_ptr<TrackableBuffer> trackables = std::make_unique<TrackableBuffer>();
};
// Target (0 stylus, 1 glasses, 2 secondary) to instance key to slot.
using TargetSlots = std::map<int, std::map<int, TargetSlot>>;

// Replaces the slots by `targets` targets, each with one zeroed entry under
// instance key 0.
void resetTargetSlots(TargetSlots& slots, int targets);

template <typename T> T readField(const uint8_t* record, size_t offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// The text of a NUL-terminated field of at most `size` bytes.
std::string fieldText(const uint8_t* field, size_t size);

using ViewDrawables = std::array<std::vector<std::unique_ptr<graphics::DrawableObject2D>>, kViewCount>;

// The overlay of the four views; false (nothing built) when the block does
// not name exactly four cameras.
bool buildOverlay(const uint8_t* trackingData, const TargetSlots& slots, ViewDrawables& views);

}  // namespace kivora::viewers
