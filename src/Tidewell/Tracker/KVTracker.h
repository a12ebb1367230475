// Records of the SDK core's tracker side that cross the boundary to
// applications and plug-ins: target poses, event records and event types,
// target types and capability types. Plain records, natural alignment.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A target pose: the time stamp (seconds, as the plug-in reports it) and a
// 4x4 matrix of 16 floats, column-major, translation in elements 12 to 14.
typedef struct KVTrackerPose {
    double timestamp;
    float matrix[16];
} KVTrackerPose;

typedef enum KVTrackerEventType {
    KV_TRACKER_EVENT_MOVE = 0x101,
    KV_TRACKER_EVENT_BUTTON_PRESS = 0x201,
    KV_TRACKER_EVENT_BUTTON_RELEASE = 0x202,
    KV_TRACKER_EVENT_TAP_PRESS = 0x301,
    KV_TRACKER_EVENT_TAP_RELEASE = 0x302,
    KV_TRACKER_EVENT_TAP_HOLD = 0x303,
    KV_TRACKER_EVENT_TAP_SINGLE = 0x304,
    KV_TRACKER_EVENT_TAP_DOUBLE = 0x305,
    // Registration only: every type above.
    KV_TRACKER_EVENT_ALL = 0xFFFF
} KVTrackerEventType;

// The payload of every tracker event; plug-ins post it with length 88.
typedef struct KVTrackerEventData {
    uint32_t size;      // 88
    uint32_t eventType; // a KVTrackerEventType
    double timestamp;   // seconds, as the plug-in reports it
    float pose[16];     // the target's pose at the event (identity when it has none)
    uint32_t buttonId;  // button events: the button's index; else 0
    uint32_t reserved;  // 0
} KVTrackerEventData;

typedef enum KVTargetType {
    KVTW_TARGET_TYPE_HEAD = 0,
    KVTW_TARGET_TYPE_PRIMARY = 1,
    KVTW_TARGET_TYPE_SECONDARY = 2
} KVTargetType;

typedef enum KVCapabilityType {
    KV_CAPABILITY_TYPE_BUTTON = 0,
    KV_CAPABILITY_TYPE_LED = 1,
    KV_CAPABILITY_TYPE_VIBRATION = 2,
    KV_CAPABILITY_TYPE_TAP = 3,
    KV_CAPABILITY_TYPE_SLIDER = 4
} KVCapabilityType;

// The application's handle of a core object (defined by the entry point).
struct KVTWObject;

// An application's tracker event handler: the target handle it registered
// with, the event record (valid only during the call) and its userData.
typedef void (*KVTrackerEventHandlerFunc)(struct KVTWObject* target, const KVTrackerEventData* data,
                                          void* userData);

#ifdef __cplusplus
}

static_assert(sizeof(KVTrackerPose) == 72 && offsetof(KVTrackerPose, matrix) == 8, "pose layout");
static_assert(sizeof(KVTrackerEventData) == 88 && offsetof(KVTrackerEventData, timestamp) == 8 &&
                  offsetof(KVTrackerEventData, pose) == 16 && offsetof(KVTrackerEventData, buttonId) == 80,
              "event record layout");
#endif
