/* Display types, string attributes and the intersection record of the
 * SDK core's display opcodes. The values cross the application boundary;
 * the header is valid C and C++. */
#ifndef KIVORA_TIDEWELL_DISPLAYTYPES_H
#define KIVORA_TIDEWELL_DISPLAYTYPES_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* In C++ a record's fields start at the documented defaults; C callers set
 * them themselves. The layout is the same in both. */
#ifdef __cplusplus
#define KVTW_DEFAULT(value) = value
#define KVTW_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define KVTW_DEFAULT(value)
#define KVTW_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

typedef enum KVTWDisplayType {
    KVTW_DISPLAY_TYPE_GENERIC = 0, /* any monitor */
    KVTW_DISPLAY_TYPE_KIVORA = 1,  /* the maker's tracked stereo display */
} KVTWDisplayType;
enum { KVTW_NUM_DISPLAY_TYPES = 2 };

/* Index of a display's string attributes. */
typedef enum KVTWDisplayAttribute {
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
} KVTWDisplayAttribute;
enum { KVTW_NUM_DISPLAY_ATTRIBUTES = 16 };

/* Where a pose's pointing ray meets a display (24 bytes). A C caller
 * starts it as {false, 0, 0, 0, 0, -1.0f}. */
typedef struct KVDisplayIntersectionInfo {
    bool hit KVTW_DEFAULT(false);
    int x KVTW_DEFAULT(0);           /* virtual-desktop pixel column of the hit point */
    int y KVTW_DEFAULT(0);           /* virtual-desktop pixel row */
    int normalizedX KVTW_DEFAULT(0); /* the column scaled to 0-65535 over the virtual desktop */
    int normalizedY KVTW_DEFAULT(0);
    float distance KVTW_DEFAULT(-1.0f); /* from the ray origin to the hit point, metres */
} KVDisplayIntersectionInfo;
KVTW_STATIC_ASSERT(sizeof(KVDisplayIntersectionInfo) == 24, "intersection record size");
KVTW_STATIC_ASSERT(offsetof(KVDisplayIntersectionInfo, x) == 4, "intersection x");
KVTW_STATIC_ASSERT(offsetof(KVDisplayIntersectionInfo, normalizedX) == 12, "intersection normalizedX");
KVTW_STATIC_ASSERT(offsetof(KVDisplayIntersectionInfo, distance) == 20, "intersection distance");

#endif
