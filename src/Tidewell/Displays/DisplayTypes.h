// Display types, string attributes and the intersection record of the
// SDK core's display opcodes. The values cross the application boundary.
#pragma once

#include <cstddef>

enum KVTWDisplayType : int {
    KVTW_DISPLAY_TYPE_GENERIC = 0,  // any monitor
    KVTW_DISPLAY_TYPE_KIVORA = 1,   // the maker's tracked stereo display
};
constexpr int KVTW_NUM_DISPLAY_TYPES = 2;

// Index of a display's string attributes.
enum KVTWDisplayAttribute : int {
    KVTW_DISPLAY_ATTRIBUTE_ADAPTER_NAME = 0,
    KVTW_DISPLAY_ATTRIBUTE_ADAPTER_STRING = 1,
    KVTW_DISPLAY_ATTRIBUTE_ADAPTER_ID = 2,
    KVTW_DISPLAY_ATTRIBUTE_ADAPTER_VENDOR_ID = 3,
    KVTW_DISPLAY_ATTRIBUTE_ADAPTER_DEVICE_ID = 4,
    KVTW_DISPLAY_ATTRIBUTE_ADAPTER_KEY = 5,
    KVTW_DISPLAY_ATTRIBUTE_MONITOR_NAME = 6,
    KVTW_DISPLAY_ATTRIBUTE_MONITOR_STRING = 7,
    KVTW_DISPLAY_ATTRIBUTE_MONITOR_ID = 8,
    KVTW_DISPLAY_ATTRIBUTE_MONITOR_VENDOR_ID = 9,
    KVTW_DISPLAY_ATTRIBUTE_MONITOR_DEVICE_ID = 10,
    KVTW_DISPLAY_ATTRIBUTE_MONITOR_KEY = 11,
    KVTW_DISPLAY_ATTRIBUTE_MANUFACTURER_NAME = 12,
    KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE = 13,
    KVTW_DISPLAY_ATTRIBUTE_SERIAL_NUMBER = 14,
    KVTW_DISPLAY_ATTRIBUTE_VIDEO_INTERFACE = 15,
};
constexpr int KVTW_NUM_DISPLAY_ATTRIBUTES = 16;

// Where a pose's pointing ray meets a display (24 bytes).
struct KVDisplayIntersectionInfo {
    bool hit = false;
    int x = 0;            // virtual-desktop pixel column of the hit point
    int y = 0;            // virtual-desktop pixel row
    int normalizedX = 0;  // the column scaled to 0-65535 over the virtual desktop
    int normalizedY = 0;
    float distance = -1.0f;  // from the ray origin to the hit point, metres
};
static_assert(sizeof(KVDisplayIntersectionInfo) == 24);
static_assert(offsetof(KVDisplayIntersectionInfo, x) == 4);
static_assert(offsetof(KVDisplayIntersectionInfo, normalizedX) == 12);
static_assert(offsetof(KVDisplayIntersectionInfo, distance) == 20);
