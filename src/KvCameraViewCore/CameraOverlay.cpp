/*
 * Turns the raw tracking block and the targets' trackable records into lines, rectangles and
 * crosses for four views. resetTargetSlots prepares the zeroed buffers that buildOverlay later
 * reads; buildOverlay walks cameras, then targets, then marker items, taking values by byte offset
 * through readField and colours through markerColour. It appends to the caller's arrays and keeps
 * no state of its own.
 */
#include "KvCameraViewCore/CameraOverlay.h"

#include <cstring>

namespace kivora::viewers {

using graphics::COLORREF;

namespace {

// Green stylus, blue glasses, orange secondary (colour words 0x00BBGGRR).
constexpr COLORREF kMarkerColours[3][2] = {
    {0x00FF00, 0x00FF00},
    {0xFF0000, 0xFF0000},
    {0x00A5FF, 0x00A5FF},
};

}  // namespace

COLORREF markerColour(int target, bool flagSet)
{
    // An index outside the table gives 0, which is black, instead of reading past the three rows.
    if (target < 0 || target > 2)
        return 0;
    return kMarkerColours[target][flagSet ? 0 : 1];
}

void resetTargetSlots(TargetSlots& slots, int targets)
{
    for (int target = 0; target < targets; ++target) {
        // emplace leaves an existing key alone, so without the erase a second reset would keep the
        // old buffers under key 0.
        slots.erase(target);
        TargetSlot slot;
        std::memset(slot.pose->bytes, 0, sizeof slot.pose->bytes);
        // buildOverlay skips an item whose first byte is zero, so a fresh slot draws no crosses
        // until a record has been received.
        std::memset(slot.trackables->bytes, 0, sizeof slot.trackables->bytes);
        slots[target].emplace(0, std::move(slot));
    }
}

std::string fieldText(const uint8_t* field, size_t size)
{
    const void* end = std::memchr(field, 0, size);
    // memchr returns null when no byte is zero: a 64-byte field then gives all 64 characters,
    // while one with its first zero at index 5 gives 5.
    const size_t length = end ? size_t(static_cast<const uint8_t*>(end) - field) : size;
    return std::string(reinterpret_cast<const char*>(field), length);
}

bool buildOverlay(const uint8_t* trackingData, const TargetSlots& slots, ViewDrawables& views)
{
    if (readField<int32_t>(trackingData, kTrackingCameraCountOffset) != kViewCount)
        return false;
    for (int camera = 0; camera < kViewCount; ++camera) {
        const uint8_t* record = trackingData + kCameraRecordSize * size_t(camera);
        auto& out = views[size_t(camera)];
        const float firstX = readField<float>(record, kRegionCornerXOffset);
        if (firstX != kNoRegionQuad) {
            for (int k = 0; k < 4; ++k) {
                const int next = (k + 1) % 4;
                const graphics::PointD from{readField<float>(record, kRegionCornerXOffset + 4 * size_t(k)),
                                            readField<float>(record, kRegionCornerYOffset + 4 * size_t(k))};
                const graphics::PointD to{readField<float>(record, kRegionCornerXOffset + 4 * size_t(next)),
                                          readField<float>(record, kRegionCornerYOffset + 4 * size_t(next))};
                out.push_back(std::make_unique<graphics::Line>(from, to, kRegionColour, 1.0));
            }
        } else {
            const graphics::PointD corner{readField<float>(record, kRegionRectOffset),
                                          readField<float>(record, kRegionRectOffset + 4)};
            out.push_back(std::make_unique<graphics::Rect>(corner, readField<float>(record, kRegionRectOffset + 8),
                                                           readField<float>(record, kRegionRectOffset + 12),
                                                           kRegionColour, 1.0));
        }
        for (const auto& [target, entries] : slots) {
            for (const auto& [key, slot] : entries) {
                const uint8_t* trackables = slot.trackables->bytes;
                for (int m = 0; m < kMarkerItems; ++m) {
                    const uint8_t* item = trackables + kMarkerItemOffset + kMarkerItemSize * size_t(m);
                    if (item[0] == 0)
                        continue;
                    // An item repeats its per-camera fields every 56 bytes, so for camera 2 c is
                    // 112 and the image x is read at 44 + 112 = 156 within the item.
                    const size_t c = kMarkerCameraStride * size_t(camera);
                    const float x = readField<float>(item, kMarkerImageXOffset + c);
                    const float y = readField<float>(item, kMarkerImageYOffset + c);
                    // A zero in either coordinate skips the marker for this camera alone; the
                    // other cameras test their own pair.
                    if (x == 0.0f || y == 0.0f)
                        continue;
                    const bool flag = item[kMarkerSeenOffset + c] != 0;
                    out.push_back(std::make_unique<graphics::Cross>(graphics::PointD{x, y},
                                                                    markerColour(target, flag), kCrossArmLength,
                                                                    1.0));
                }
            }
        }
    }
    return true;
}

}  // namespace kivora::viewers
