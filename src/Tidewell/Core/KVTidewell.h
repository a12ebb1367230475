/* The SDK core's application interface: one entry point, kvtwEntry, taking
 * an opcode and a pointer to the opcode's argument record. Objects of the
 * core cross the boundary only as handles (KVTWObject pointers).
 *
 * Records are plain structures with natural alignment; the offsets checked
 * at the end are those of 64-bit builds. The first field of every record is
 * pointer-sized: the context (opaque; pass what KVTW_INITIALIZE gave) or a
 * handle. Out-pointers marked optional are written only when non-null; the
 * other pointers are required (null: KVTW_ERROR_INVALID_PARAMETER).
 *
 * Matrices are 16 floats, column-major, translation in elements 12 to 14;
 * lengths are metres, angles degrees.
 *
 * The application calls kvtwEntry from one thread at a time. The header is
 * valid C and C++; the entry point is a plain C function. */
#ifndef KIVORA_TIDEWELL_KVTIDEWELL_H
#define KIVORA_TIDEWELL_KVTIDEWELL_H

#include "Tidewell/Displays/DisplayTypes.h"
#include "Tidewell/Stereo/StereoTypes.h"
#include "Tidewell/Tracker/KVTracker.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declared but not defined here, so an application can hold a pointer to it but not look inside.
   The other records take the context as void*, to which both C and C++ convert a KVTWContext*
   without a cast. */
typedef struct KVTWContext KVTWContext;

/* Stored in KVTWObject's type field. The handle table compares it on lookup, so a live display
   handle (0) given where a tracker target (5) is asked for resolves to null instead of to an
   object of the wrong kind. The pool writes -1 into a released record, so no type may take that
   value. */
typedef enum KVTWObjectType {
    KVTW_OBJECT_TYPE_DISPLAY = 0,
    KVTW_OBJECT_TYPE_STEREO_BUFFER = 1,
    KVTW_OBJECT_TYPE_VIEWPORT = 2,
    KVTW_OBJECT_TYPE_FRUSTUM = 3,
    KVTW_OBJECT_TYPE_TRACKER_DEVICE = 4,
    KVTW_OBJECT_TYPE_TRACKER_TARGET = 5
} KVTWObjectType;

/* A handle (16 bytes). The application never frees one and never looks
 * inside. */
struct KVTWObject {
    /* A fixed-width integer and not the enum, whose size C leaves to the compiler. On 64-bit
       builds four bytes of padding follow, which puts object at 8 and makes the handle 16 bytes. */
    int32_t type;
    /* Null once the handle has been released; the record itself stays allocated and waits for
       reuse. */
    void* object;
};
typedef struct KVTWObject KVTWObject;

/* The values are compiled into applications, so existing ones must keep their numbers. They are
   not consecutive: 5 and 7 are unassigned, so a table indexed by status needs 16 slots for the 14
   names. */
typedef enum KVTWStatus {
    KVTW_OK = 0,
    KVTW_ERROR_NOT_IMPLEMENTED = 1,
    KVTW_ERROR_NOT_INITIALIZED = 2,
    KVTW_ERROR_ALREADY_INITIALIZED = 3,
    KVTW_ERROR_INVALID_PARAMETER = 4,
    KVTW_ERROR_INVALID_HANDLE = 6,
    /* Reserved for a loader above kvtwEntry; the core never returns them. */
    KVTW_ERROR_LOAD_FAILED = 8,
    KVTW_ERROR_ENTRY_NOT_FOUND = 9,
    /* Displays, devices, targets and capabilities each have their own result, so a caller can tell
       which kind of lookup found nothing. */
    KVTW_ERROR_DISPLAY_NOT_FOUND = 10,
    KVTW_ERROR_DEVICE_NOT_FOUND = 11,
    KVTW_ERROR_TARGET_NOT_FOUND = 12,
    KVTW_ERROR_CAPABILITY_NOT_FOUND = 13,
    KVTW_ERROR_BUFFER_TOO_SMALL = 14,
    KVTW_ERROR_SYNC_FAILED = 15
} KVTWStatus;

/* The opcode alone tells the core how to read the untyped record pointer, so each must be sent
   with its own record structure; the compiler cannot check the pairing. The numbers are compiled
   into applications: put new operations into free numbers and do not renumber or reuse old ones.
   The entry function takes the opcode as uint32_t, so the width a compiler gives this enum does
   not matter to the call. */
typedef enum KVTWOpcode {
    KVTW_INITIALIZE = 0x00,
    KVTW_UPDATE = 0x01,
    KVTW_SHUTDOWN = 0x02,
    KVTW_SET_TRACKING_ENABLED = 0x03,
    KVTW_IS_TRACKING_ENABLED = 0x04,
    KVTW_GET_VERSION = 0x05,

    /* Groups start at a multiple of sixteen but may run past the next one: displays take 0x10 to
       0x21, so the following group starts at 0x30. */
    KVTW_REFRESH_DISPLAYS = 0x10,
    KVTW_GET_NUM_DISPLAYS = 0x11,
    KVTW_GET_NUM_DISPLAYS_BY_TYPE = 0x12,
    KVTW_FIND_DISPLAY_AT_POINT = 0x13,
    KVTW_FIND_DISPLAY_BY_INDEX = 0x14,
    KVTW_FIND_DISPLAY_BY_TYPE = 0x15,
    KVTW_GET_DISPLAY_TYPE = 0x16,
    KVTW_GET_DISPLAY_NUMBER = 0x17,
    KVTW_GET_DISPLAY_ADAPTER_INDEX = 0x18,
    KVTW_GET_DISPLAY_MONITOR_INDEX = 0x19,
    KVTW_GET_DISPLAY_ATTRIBUTE_STRING = 0x1A,
    KVTW_GET_DISPLAY_SIZE = 0x1B,
    KVTW_GET_DISPLAY_POSITION = 0x1C,
    KVTW_GET_DISPLAY_RESOLUTION = 0x1D,
    KVTW_GET_DISPLAY_ANGLE = 0x1E,
    KVTW_GET_DISPLAY_REFRESH_RATE = 0x1F,
    KVTW_IS_DISPLAY_HARDWARE_PRESENT = 0x20,
    KVTW_INTERSECT_DISPLAY = 0x21,

    KVTW_CREATE_STEREO_BUFFER = 0x30,
    KVTW_DESTROY_STEREO_BUFFER = 0x31,
    /* This number and the other unsupported or reserved ones (0x35, 0x37 and 0xBB) stay listed so
       that no new operation is given them by mistake. */
    KVTW_STEREO_BUFFER_UNSUPPORTED = 0x32,
    KVTW_SET_STEREO_BUFFER_DEVICE_SHARED = 0x33,
    KVTW_UPDATE_STEREO_BUFFER = 0x34,
    KVTW_STEREO_BUFFER_RESERVED_A = 0x35,
    KVTW_SYNC_STEREO_BUFFER = 0x36,
    KVTW_STEREO_BUFFER_RESERVED_B = 0x37,

    KVTW_CREATE_VIEWPORT = 0x40,
    KVTW_DESTROY_VIEWPORT = 0x41,
    KVTW_SET_VIEWPORT_POSITION = 0x42,
    KVTW_GET_VIEWPORT_POSITION = 0x43,
    KVTW_SET_VIEWPORT_SIZE = 0x44,
    KVTW_GET_VIEWPORT_SIZE = 0x45,

    KVTW_GET_COORDINATE_SPACE_TRANSFORM = 0x50,
    KVTW_TRANSFORM_MATRIX = 0x51,

    /* The frustum group is contiguous from 0x60 to 0x71; the next free number in it is 0x72. */
    KVTW_GET_FRUSTUM = 0x60,
    KVTW_SET_FRUSTUM_ATTRIBUTE_FLOAT = 0x61,
    KVTW_GET_FRUSTUM_ATTRIBUTE_FLOAT = 0x62,
    KVTW_SET_FRUSTUM_MODE_FLAGS = 0x63,
    KVTW_GET_FRUSTUM_MODE_FLAGS = 0x64,
    KVTW_SET_FRUSTUM_CAMERA_OFFSET = 0x65,
    KVTW_GET_FRUSTUM_CAMERA_OFFSET = 0x66,
    KVTW_SET_FRUSTUM_HEAD_POSE = 0x67,
    KVTW_GET_FRUSTUM_HEAD_POSE = 0x68,
    KVTW_GET_FRUSTUM_VIEW_MATRIX = 0x69,
    KVTW_GET_FRUSTUM_PROJECTION_MATRIX = 0x6A,
    KVTW_GET_FRUSTUM_BOUNDS = 0x6B,
    KVTW_GET_FRUSTUM_EYE_POSITION = 0x6C,
    KVTW_GET_FRUSTUM_COUPLED_BOUNDING_BOX = 0x6D,
    KVTW_CALCULATE_FRUSTUM_FIT = 0x6E,
    KVTW_CALCULATE_FRUSTUM_DISPARITY = 0x6F,
    KVTW_CALCULATE_FRUSTUM_FOV_SCALE = 0x70,
    KVTW_SET_FRUSTUM_FIXED_DISPLAY_ANGLE_ENABLED = 0x71,

    KVTW_GET_NUM_TRACKER_DEVICES = 0x80,
    KVTW_FIND_TRACKER_DEVICE = 0x81,
    KVTW_FIND_TRACKER_DEVICE_BY_NAME = 0x82,
    KVTW_SET_TRACKER_DEVICE_ENABLED = 0x83,
    KVTW_IS_TRACKER_DEVICE_ENABLED = 0x84,
    KVTW_GET_TRACKER_DEVICE_NAME = 0x85,

    /* This group uses all sixteen numbers from 0x90 to 0x9F. A further target operation has to go
       to 0xA0 or above, which is free up to 0xAF. */
    KVTW_GET_NUM_TARGETS = 0x90,
    KVTW_GET_NUM_TARGETS_BY_TYPE = 0x91,
    KVTW_FIND_TARGET = 0x92,
    KVTW_FIND_TARGET_BY_NAME = 0x93,
    KVTW_FIND_TARGET_BY_TYPE = 0x94,
    KVTW_GET_TARGET_NAME = 0x95,
    KVTW_SET_TARGET_ENABLED = 0x96,
    KVTW_IS_TARGET_ENABLED = 0x97,
    KVTW_IS_TARGET_VISIBLE = 0x98,
    KVTW_SET_TARGET_MOVE_EVENT_THRESHOLDS = 0x99,
    KVTW_GET_TARGET_MOVE_EVENT_THRESHOLDS = 0x9A,
    KVTW_GET_TARGET_POSE = 0x9B,
    KVTW_SET_TARGET_POSE_BUFFERING_ENABLED = 0x9C,
    KVTW_IS_TARGET_POSE_BUFFERING_ENABLED = 0x9D,
    KVTW_GET_TARGET_POSE_BUFFER = 0x9E,
    KVTW_RESIZE_TARGET_POSE_BUFFER = 0x9F,

    /* Contiguous from 0xB0 to 0xC3, across the boundary at 0xC0, so a range test on the upper
       digit alone would split the group. */
    KVTW_GET_NUM_TARGET_BUTTONS = 0xB0,
    KVTW_IS_TARGET_BUTTON_PRESSED = 0xB1,
    KVTW_SET_TARGET_LED_ENABLED = 0xB2,
    KVTW_IS_TARGET_LED_ENABLED = 0xB3,
    KVTW_IS_TARGET_LED_ON = 0xB4,
    KVTW_SET_TARGET_LED_COLOR = 0xB5,
    KVTW_GET_TARGET_LED_COLOR = 0xB6,
    KVTW_SET_TARGET_VIBRATION_ENABLED = 0xB7,
    KVTW_IS_TARGET_VIBRATION_ENABLED = 0xB8,
    KVTW_IS_TARGET_VIBRATING = 0xB9,
    KVTW_START_TARGET_VIBRATION = 0xBA,
    KVTW_VIBRATION_UNSUPPORTED = 0xBB,
    KVTW_STOP_TARGET_VIBRATION = 0xBC,
    KVTW_IS_TARGET_TAP_PRESSED = 0xBD,
    KVTW_SET_TARGET_TAP_HOLD_THRESHOLD = 0xBE,
    KVTW_GET_TARGET_TAP_HOLD_THRESHOLD = 0xBF,
    KVTW_IS_TARGET_SLIDER_PRESSED = 0xC0,
    KVTW_GET_TARGET_SLIDER_POSITION = 0xC1,
    KVTW_ADD_EVENT_HANDLER = 0xC2,
    KVTW_REMOVE_EVENT_HANDLER = 0xC3,

    KVTW_SET_MOUSE_EMULATION_ENABLED = 0xD0,
    KVTW_IS_MOUSE_EMULATION_ENABLED = 0xD1,
    KVTW_SET_MOUSE_EMULATION_TARGET = 0xD2,
    KVTW_GET_MOUSE_EMULATION_TARGET = 0xD3,
    KVTW_SET_MOUSE_EMULATION_MODE = 0xD4,
    KVTW_GET_MOUSE_EMULATION_MODE = 0xD5,
    KVTW_SET_MOUSE_EMULATION_MAX_DISTANCE = 0xD6,
    KVTW_GET_MOUSE_EMULATION_MAX_DISTANCE = 0xD7,
    KVTW_SET_MOUSE_EMULATION_BUTTON_MAPPING = 0xD8,
    KVTW_GET_MOUSE_EMULATION_BUTTON_MAPPING = 0xD9
} KVTWOpcode;

/* The version an application is compiled against. It is fixed at compile time, while
   KVTW_GET_VERSION asks the core that is running, so the two can differ when the library is
   replaced without a rebuild. */
#define KVTW_VERSION_MAJOR 4
#define KVTW_VERSION_MINOR 1
#define KVTW_VERSION_PATCH 0

/* The one entry point: reserved (pass 1, not examined), the opcode and the
 * opcode's record; returns a KVTWStatus. */
typedef int (*KVTWEntryFunc)(int reserved, uint32_t opcode, void* record);
/* For looking the function up by name in a loaded library. It has to match the exported symbol
   exactly, which works because a plain C function has no C++ name mangling; cast the result to
   KVTWEntryFunc. */
#define KVTW_ENTRY_NAME "kvtwEntry"

/* ---- Records, shared shapes ---- */

/* Just the context or the handle: 0x01, 0x02, 0x31, 0x34, 0x35, 0x36,
 * 0x41, 0xBC. */
typedef struct KVTWHandleRecord {
    /* Untyped because it holds the context for some opcodes and a KVTWObject* for others. The
       compiler accepts either everywhere, so the caller has to pass the one the opcode expects. */
    void* handle;
} KVTWHandleRecord;

typedef struct KVTWBoolRecord {
    void* handle;
    /* One byte at offset 8; the seven bytes after it are padding with no defined content. A reader
       must take just the bool and not a whole int from this place. */
    bool value;
} KVTWBoolRecord;

typedef struct KVTWBoolOutRecord {
    void* handle;
    /* Must point to a real bool. The write covers one byte on the usual 64-bit compilers, so a
       four-byte integer flag would keep its other three bytes. */
    bool* out;
} KVTWBoolOutRecord;

typedef struct KVTWIntRecord {
    void* handle;
    int value;
} KVTWIntRecord;

typedef struct KVTWIntOutRecord {
    void* handle;
    int* out;
} KVTWIntOutRecord;

typedef struct KVTWFloatRecord {
    void* handle;
    /* Has the same offset and record size as the value of KVTWIntRecord, so the layout checks
       cannot tell the two apart. Sending the wrong one reinterprets the bits: 1.0f read as an int
       is 0x3F800000, or 1065353216. */
    float value;
} KVTWFloatRecord;

typedef struct KVTWFloatOutRecord {
    void* handle;
    float* out;
} KVTWFloatOutRecord;

/* Two optional int outputs: 0x1C, 0x1D, 0x43, 0x45. */
typedef struct KVTWIntPairOutRecord {
    void* handle;
    int* first;
    int* second;
} KVTWIntPairOutRecord;

/* Two ints: 0x42, 0x44. */
typedef struct KVTWIntPairRecord {
    void* handle;
    /* Both values are set together and neither can be left out. To change just one, read the
       current pair first with the matching get opcode (0x43 for 0x42, 0x45 for 0x44) and send the
       other back unchanged. */
    int first;
    int second;
} KVTWIntPairRecord;

/* A handle out: 0x40, 0x60. */
typedef struct KVTWObjectOutRecord {
    void* handle;
    /* The address of the caller's own handle variable. The handle still belongs to the core, and
       as the table keeps at most one per object, asking again for the same object gives the same
       pointer while that handle is live. */
    KVTWObject** out;
} KVTWObjectOutRecord;

/* A string result: 0x85, 0x95. */
typedef struct KVTWStringRecord {
    void* handle;
    char* buffer;
    /* The room in the caller's buffer. Nothing else in the record tells the core where the buffer
       ends, so it must match the real allocation. */
    int size;
} KVTWStringRecord;

/* Float and matrix pointers: 0x65, 0x66, 0x6D (in or out). */
typedef struct KVTWFloatArrayRecord {
    void* handle;
    /* No length travels with the pointer: the opcode alone decides how many floats are read or
       written, and the caller must provide that many. */
    float* values;
} KVTWFloatArrayRecord;

/* ---- Core ---- */

typedef struct KVTWInitializeRecord {
    /* There is no context yet to pass in, so the pointer-sized first field is the place where the
       new one is written. Keep the result, since the context opcodes expect it back. */
    KVTWContext** contextOut; /* optional */
} KVTWInitializeRecord;

typedef struct KVTWVersionRecord {
    void* context;
    int* major; /* each optional */
    int* minor;
    int* patch;
} KVTWVersionRecord;

/* ---- Displays ---- */

typedef struct KVTWNumDisplaysByTypeRecord {
    void* context;
    /* Four bytes of padding follow, because the pointer after it needs an offset divisible by 8: 8
       + 4 = 12 is rounded up to 16. */
    int type;
    int* count;
} KVTWNumDisplaysByTypeRecord;

typedef struct KVTWFindDisplayAtPointRecord {
    void* context;
    /* The two ints together fill bytes 8 to 15, so out follows at 16 without padding and the
       record takes 24 bytes. With out between them, the record would grow to 32. */
    int x;
    int y;
    KVTWObject** out;
} KVTWFindDisplayAtPointRecord;

typedef struct KVTWFindByIndexRecord {
    /* Untyped, unlike the context field of KVTWFindByTypeRecord, so that one shape can serve
       searches in the whole core and searches within one object. */
    void* handle;
    int index;
    KVTWObject** out;
} KVTWFindByIndexRecord;

typedef struct KVTWFindByTypeRecord {
    void* context;
    int type;
    int index;
    KVTWObject** out;
} KVTWFindByTypeRecord;

typedef struct KVTWDisplayAttributeStringRecord {
    KVTWObject* display;
    int attribute;
    char* buffer;
    /* Ends at byte 28; four bytes of tail padding bring the record to 32, a multiple of its
       pointer alignment. */
    int size;
} KVTWDisplayAttributeStringRecord;

typedef struct KVTWFloatPairOutRecord {
    void* handle;
    float* first; /* each optional */
    float* second;
} KVTWFloatPairOutRecord;

typedef struct KVTWFloatTripleOutRecord {
    void* handle;
    float* x; /* each optional */
    float* y;
    float* z;
} KVTWFloatTripleOutRecord;

typedef struct KVTWIntersectDisplayRecord {
    KVTWObject* display;
    const KVTrackerPose* pose;
    /* The struct keyword lets C use the name without a typedef, and a pointer field does not need
       the complete type. */
    struct KVDisplayIntersectionInfo* out;
} KVTWIntersectDisplayRecord;

/* ---- Stereo buffers ---- */

typedef struct KVTWCreateStereoBufferRecord {
    void* context;
    int graphicsApi;
    /* Untyped, so this header needs no graphics API's own headers. The compiler cannot check that
       the pointer fits graphicsApi; the caller has to keep the two in step. */
    void* device;
    KVTWObject** out;
} KVTWCreateStereoBufferRecord;

/* ---- Transforms ---- */

typedef struct KVTWCoordinateSpaceRecord {
    KVTWObject* viewport;
    int fromSpace;
    int toSpace;
    /* Room for 16 floats. The element in row r and column c is at c * 4 + r, so row 1 of column 3,
       the y translation, is element 3 * 4 + 1 = 13. */
    float* matrix;
} KVTWCoordinateSpaceRecord;

/* ---- Frusta ---- */

typedef struct KVTWFrustumAttributeRecord {
    KVTWObject* frustum;
    int attribute;
    /* A four-byte value fits directly behind attribute at 12, while the pointer in
       KVTWFrustumAttributeOutRecord has to move on to 16. The set and get records are therefore
       not interchangeable, although their first two fields agree. */
    float value;
} KVTWFrustumAttributeRecord;

typedef struct KVTWFrustumAttributeOutRecord {
    KVTWObject* frustum;
    int attribute;
    float* out;
} KVTWFrustumAttributeOutRecord;

typedef struct KVTWPoseRecord {
    KVTWObject* handle;
    /* Not const, unlike the pose in KVTWIntersectDisplayRecord, so the callee may write through
       it. Pass a pose of your own that can be modified. */
    KVTrackerPose* pose;
} KVTWPoseRecord;

/* View, projection (16 floats) and bounds (6 floats) of one eye. */
typedef struct KVTWFrustumEyeRecord {
    KVTWObject* frustum;
    int eye;
    /* The needed room depends on the opcode: 64 bytes for a matrix, 24 for the bounds. The record
       carries no size, so an array meant for bounds must not be sent with a matrix opcode. */
    float* out;
} KVTWFrustumEyeRecord;

typedef struct KVTWFrustumEyePositionRecord {
    KVTWObject* frustum;
    int eye;
    int coordinateSpace;
    float* out;
} KVTWFrustumEyePositionRecord;

typedef struct KVTWFrustumFitRecord {
    KVTWObject* frustum;
    const float* box;
    /* Neither output is marked optional, so both this pointer and matrix must be given even when
       just one of the results is wanted. */
    float* viewerScale;
    float* matrix;
} KVTWFrustumFitRecord;

typedef struct KVTWFrustumDisparityRecord {
    KVTWObject* frustum;
    const float* point;
    float* out;
} KVTWFrustumDisparityRecord;

typedef struct KVTWFrustumFovScaleRecord {
    KVTWObject* frustum;
    float fieldOfView;
    float* out;
} KVTWFrustumFovScaleRecord;

/* ---- Tracker devices and targets ---- */

typedef struct KVTWFindByNameRecord {
    void* handle;
    const char* name;
    KVTWObject** out;
} KVTWFindByNameRecord;

typedef struct KVTWNumTargetsByTypeRecord {
    void* context;
    int type;
    int* count;
} KVTWNumTargetsByTypeRecord;

typedef struct KVTWMoveEventThresholdsRecord {
    KVTWObject* target;
    /* The three thresholds are sent as one set. To change a single one, read all three with
       KVTW_GET_TARGET_MOVE_EVENT_THRESHOLDS and send the other two back as they were. */
    float time;
    float distance;
    float angle;
} KVTWMoveEventThresholdsRecord;

typedef struct KVTWMoveEventThresholdsOutRecord {
    KVTWObject* target;
    float* time; /* each optional */
    float* distance;
    float* angle;
} KVTWMoveEventThresholdsOutRecord;

typedef struct KVTWPoseBufferRecord {
    KVTWObject* target;
    float minAge;
    float maxAge;
    KVTrackerPose* poses;
    /* Set it again before each call, because the result overwrites the room. With room for 64 and
       10 poses written it holds 10, and a second call that reuses it would offer space for just
       10. */
    int* count; /* in: room in poses; out: poses written */
} KVTWPoseBufferRecord;

/* ---- Capabilities ---- */

typedef struct KVTWButtonPressedRecord {
    KVTWObject* target;
    int buttonId;
    bool* out;
} KVTWButtonPressedRecord;

typedef struct KVTWLedColorRecord {
    KVTWObject* target;
    float red;
    float green;
    float blue;
} KVTWLedColorRecord;

typedef struct KVTWStartVibrationRecord {
    KVTWObject* target;
    float onPeriod;
    float offPeriod;
    /* With -1 the vibration does not end by count; it takes KVTW_STOP_TARGET_VIBRATION, whose
       record is just the target's handle. */
    int repeatCount; /* -1: until stopped */
} KVTWStartVibrationRecord;

typedef struct KVTWSliderPositionRecord {
    KVTWObject* target;
    /* Laid out like KVTWFloatPairOutRecord, but the pointers here are not marked optional: a
       caller that wants one coordinate still has to pass both. */
    float* first;
    float* second;
} KVTWSliderPositionRecord;

typedef struct KVTWEventHandlerRecord {
    KVTWObject* target;
    int eventType; /* a KVTrackerEventType or KV_TRACKER_EVENT_ALL */
    KVTrackerEventHandlerFunc callback;
    /* Since removal does not read this field, two registrations that differ in userData alone
       cannot be told apart when one is removed. Use different callbacks where that matters. */
    void* userData; /* not read by KVTW_REMOVE_EVENT_HANDLER */
} KVTWEventHandlerRecord;

/* ---- Mouse emulation ---- */

typedef struct KVTWMouseTargetRecord {
    void* context;
    /* The handle itself, not the address of a handle variable as in the records that return one. */
    KVTWObject* target;
} KVTWMouseTargetRecord;

typedef struct KVTWMouseButtonMappingRecord {
    void* context;
    int buttonId;
    int mouseButton; /* 0 left, 1 right, 2 middle */
} KVTWMouseButtonMappingRecord;

typedef struct KVTWMouseButtonMappingOutRecord {
    void* context;
    int buttonId;
    int* out;
} KVTWMouseButtonMappingOutRecord;

#ifdef __cplusplus
}
#endif

/* The 64-bit layout, checked by C and C++ compilers alike. */
#define KVTW_CHECK_OFFSET(type, field, offset)                                                               \
    KVTW_STATIC_ASSERT(offsetof(type, field) == offset, #type "." #field " at " #offset)

/* These checks turn a changed layout into a compile error. Without them an application and a core
   built from different layouts would still link and run, but read each other's fields at the wrong
   offsets. */
KVTW_STATIC_ASSERT(sizeof(KVTWObject) == 16, "handle layout");
KVTW_CHECK_OFFSET(KVTWObject, object, 8);
/* The first field has no check of its own, because C and C++ put it at offset 0 in structures like
   these. */
KVTW_CHECK_OFFSET(KVTWBoolRecord, value, 8);
KVTW_CHECK_OFFSET(KVTWBoolOutRecord, out, 8);
KVTW_CHECK_OFFSET(KVTWIntRecord, value, 8);
KVTW_CHECK_OFFSET(KVTWIntOutRecord, out, 8);
KVTW_CHECK_OFFSET(KVTWFloatRecord, value, 8);
KVTW_CHECK_OFFSET(KVTWFloatOutRecord, out, 8);
KVTW_CHECK_OFFSET(KVTWIntPairOutRecord, first, 8);
KVTW_CHECK_OFFSET(KVTWIntPairOutRecord, second, 16);
/* The int pair sits at 8 and 12, whereas the pointer pair above sits at 8 and 16; the two shapes
   share field names but not offsets. */
KVTW_CHECK_OFFSET(KVTWIntPairRecord, first, 8);
KVTW_CHECK_OFFSET(KVTWIntPairRecord, second, 12);
KVTW_CHECK_OFFSET(KVTWObjectOutRecord, out, 8);
KVTW_CHECK_OFFSET(KVTWStringRecord, buffer, 8);
KVTW_CHECK_OFFSET(KVTWStringRecord, size, 16);
KVTW_CHECK_OFFSET(KVTWFloatArrayRecord, values, 8);
KVTW_CHECK_OFFSET(KVTWVersionRecord, major, 8);
KVTW_CHECK_OFFSET(KVTWVersionRecord, minor, 16);
KVTW_CHECK_OFFSET(KVTWVersionRecord, patch, 24);
KVTW_CHECK_OFFSET(KVTWNumDisplaysByTypeRecord, type, 8);
KVTW_CHECK_OFFSET(KVTWNumDisplaysByTypeRecord, count, 16);
KVTW_CHECK_OFFSET(KVTWFindDisplayAtPointRecord, x, 8);
KVTW_CHECK_OFFSET(KVTWFindDisplayAtPointRecord, y, 12);
KVTW_CHECK_OFFSET(KVTWFindDisplayAtPointRecord, out, 16);
KVTW_CHECK_OFFSET(KVTWFindByIndexRecord, index, 8);
KVTW_CHECK_OFFSET(KVTWFindByIndexRecord, out, 16);
KVTW_CHECK_OFFSET(KVTWFindByTypeRecord, type, 8);
KVTW_CHECK_OFFSET(KVTWFindByTypeRecord, index, 12);
KVTW_CHECK_OFFSET(KVTWFindByTypeRecord, out, 16);
KVTW_CHECK_OFFSET(KVTWDisplayAttributeStringRecord, attribute, 8);
KVTW_CHECK_OFFSET(KVTWDisplayAttributeStringRecord, buffer, 16);
KVTW_CHECK_OFFSET(KVTWDisplayAttributeStringRecord, size, 24);
KVTW_CHECK_OFFSET(KVTWFloatPairOutRecord, first, 8);
KVTW_CHECK_OFFSET(KVTWFloatPairOutRecord, second, 16);
KVTW_CHECK_OFFSET(KVTWFloatTripleOutRecord, x, 8);
KVTW_CHECK_OFFSET(KVTWFloatTripleOutRecord, y, 16);
KVTW_CHECK_OFFSET(KVTWFloatTripleOutRecord, z, 24);
KVTW_CHECK_OFFSET(KVTWIntersectDisplayRecord, pose, 8);
KVTW_CHECK_OFFSET(KVTWIntersectDisplayRecord, out, 16);
KVTW_CHECK_OFFSET(KVTWCreateStereoBufferRecord, graphicsApi, 8);
KVTW_CHECK_OFFSET(KVTWCreateStereoBufferRecord, device, 16);
KVTW_CHECK_OFFSET(KVTWCreateStereoBufferRecord, out, 24);
KVTW_CHECK_OFFSET(KVTWCoordinateSpaceRecord, fromSpace, 8);
KVTW_CHECK_OFFSET(KVTWCoordinateSpaceRecord, toSpace, 12);
KVTW_CHECK_OFFSET(KVTWCoordinateSpaceRecord, matrix, 16);
KVTW_CHECK_OFFSET(KVTWFrustumAttributeRecord, attribute, 8);
KVTW_CHECK_OFFSET(KVTWFrustumAttributeRecord, value, 12);
/* The attribute between the handle and this pointer needs no separate check: a four-byte int after
   an eight-byte pointer falls at 8. */
KVTW_CHECK_OFFSET(KVTWFrustumAttributeOutRecord, out, 16);
KVTW_CHECK_OFFSET(KVTWPoseRecord, pose, 8);
KVTW_CHECK_OFFSET(KVTWFrustumEyeRecord, eye, 8);
KVTW_CHECK_OFFSET(KVTWFrustumEyeRecord, out, 16);
KVTW_CHECK_OFFSET(KVTWFrustumEyePositionRecord, eye, 8);
KVTW_CHECK_OFFSET(KVTWFrustumEyePositionRecord, coordinateSpace, 12);
KVTW_CHECK_OFFSET(KVTWFrustumEyePositionRecord, out, 16);
KVTW_CHECK_OFFSET(KVTWFrustumFitRecord, box, 8);
KVTW_CHECK_OFFSET(KVTWFrustumFitRecord, viewerScale, 16);
KVTW_CHECK_OFFSET(KVTWFrustumFitRecord, matrix, 24);
KVTW_CHECK_OFFSET(KVTWFrustumDisparityRecord, point, 8);
KVTW_CHECK_OFFSET(KVTWFrustumDisparityRecord, out, 16);
KVTW_CHECK_OFFSET(KVTWFrustumFovScaleRecord, fieldOfView, 8);
KVTW_CHECK_OFFSET(KVTWFrustumFovScaleRecord, out, 16);
KVTW_CHECK_OFFSET(KVTWFindByNameRecord, name, 8);
KVTW_CHECK_OFFSET(KVTWFindByNameRecord, out, 16);
KVTW_CHECK_OFFSET(KVTWNumTargetsByTypeRecord, type, 8);
KVTW_CHECK_OFFSET(KVTWNumTargetsByTypeRecord, count, 16);
/* Floats step by four (8, 12, 16), while the pointers of the matching out record step by eight (8,
   16, 24). */
KVTW_CHECK_OFFSET(KVTWMoveEventThresholdsRecord, time, 8);
KVTW_CHECK_OFFSET(KVTWMoveEventThresholdsRecord, distance, 12);
KVTW_CHECK_OFFSET(KVTWMoveEventThresholdsRecord, angle, 16);
KVTW_CHECK_OFFSET(KVTWMoveEventThresholdsOutRecord, time, 8);
KVTW_CHECK_OFFSET(KVTWMoveEventThresholdsOutRecord, distance, 16);
KVTW_CHECK_OFFSET(KVTWMoveEventThresholdsOutRecord, angle, 24);
KVTW_CHECK_OFFSET(KVTWPoseBufferRecord, minAge, 8);
KVTW_CHECK_OFFSET(KVTWPoseBufferRecord, maxAge, 12);
KVTW_CHECK_OFFSET(KVTWPoseBufferRecord, poses, 16);
KVTW_CHECK_OFFSET(KVTWPoseBufferRecord, count, 24);
KVTW_CHECK_OFFSET(KVTWButtonPressedRecord, buttonId, 8);
KVTW_CHECK_OFFSET(KVTWButtonPressedRecord, out, 16);
KVTW_CHECK_OFFSET(KVTWLedColorRecord, red, 8);
KVTW_CHECK_OFFSET(KVTWLedColorRecord, green, 12);
KVTW_CHECK_OFFSET(KVTWLedColorRecord, blue, 16);
KVTW_CHECK_OFFSET(KVTWStartVibrationRecord, onPeriod, 8);
KVTW_CHECK_OFFSET(KVTWStartVibrationRecord, offPeriod, 12);
KVTW_CHECK_OFFSET(KVTWStartVibrationRecord, repeatCount, 16);
KVTW_CHECK_OFFSET(KVTWSliderPositionRecord, first, 8);
KVTW_CHECK_OFFSET(KVTWSliderPositionRecord, second, 16);
KVTW_CHECK_OFFSET(KVTWEventHandlerRecord, eventType, 8);
KVTW_CHECK_OFFSET(KVTWEventHandlerRecord, callback, 16);
KVTW_CHECK_OFFSET(KVTWEventHandlerRecord, userData, 24);
KVTW_CHECK_OFFSET(KVTWMouseTargetRecord, target, 8);
KVTW_CHECK_OFFSET(KVTWMouseButtonMappingRecord, buttonId, 8);
KVTW_CHECK_OFFSET(KVTWMouseButtonMappingRecord, mouseButton, 12);
KVTW_CHECK_OFFSET(KVTWMouseButtonMappingOutRecord, out, 16);
/* The sizes complete the offset checks, which say nothing about what follows the last field they
   name. A new record needs a line in both lists. */
#define KVTW_CHECK_SIZE(type, size) KVTW_STATIC_ASSERT(sizeof(type) == size, #type " is " #size " bytes")
KVTW_CHECK_SIZE(KVTWHandleRecord, 8);
KVTW_CHECK_SIZE(KVTWBoolRecord, 16);
KVTW_CHECK_SIZE(KVTWBoolOutRecord, 16);
KVTW_CHECK_SIZE(KVTWIntRecord, 16);
KVTW_CHECK_SIZE(KVTWIntOutRecord, 16);
KVTW_CHECK_SIZE(KVTWFloatRecord, 16);
KVTW_CHECK_SIZE(KVTWFloatOutRecord, 16);
KVTW_CHECK_SIZE(KVTWIntPairOutRecord, 24);
KVTW_CHECK_SIZE(KVTWIntPairRecord, 16);
KVTW_CHECK_SIZE(KVTWObjectOutRecord, 16);
KVTW_CHECK_SIZE(KVTWStringRecord, 24);
KVTW_CHECK_SIZE(KVTWFloatArrayRecord, 16);
KVTW_CHECK_SIZE(KVTWInitializeRecord, 8);
KVTW_CHECK_SIZE(KVTWVersionRecord, 32);
KVTW_CHECK_SIZE(KVTWNumDisplaysByTypeRecord, 24);
KVTW_CHECK_SIZE(KVTWFindDisplayAtPointRecord, 24);
KVTW_CHECK_SIZE(KVTWFindByIndexRecord, 24);
KVTW_CHECK_SIZE(KVTWFindByTypeRecord, 24);
KVTW_CHECK_SIZE(KVTWDisplayAttributeStringRecord, 32);
KVTW_CHECK_SIZE(KVTWFloatPairOutRecord, 24);
KVTW_CHECK_SIZE(KVTWFloatTripleOutRecord, 32);
KVTW_CHECK_SIZE(KVTWIntersectDisplayRecord, 24);
KVTW_CHECK_SIZE(KVTWCreateStereoBufferRecord, 32);
KVTW_CHECK_SIZE(KVTWCoordinateSpaceRecord, 24);
KVTW_CHECK_SIZE(KVTWFrustumAttributeRecord, 16);
KVTW_CHECK_SIZE(KVTWFrustumAttributeOutRecord, 24);
KVTW_CHECK_SIZE(KVTWPoseRecord, 16);
KVTW_CHECK_SIZE(KVTWFrustumEyeRecord, 24);
KVTW_CHECK_SIZE(KVTWFrustumEyePositionRecord, 24);
KVTW_CHECK_SIZE(KVTWFrustumFitRecord, 32);
KVTW_CHECK_SIZE(KVTWFrustumDisparityRecord, 24);
KVTW_CHECK_SIZE(KVTWFrustumFovScaleRecord, 24);
KVTW_CHECK_SIZE(KVTWFindByNameRecord, 24);
KVTW_CHECK_SIZE(KVTWNumTargetsByTypeRecord, 24);
KVTW_CHECK_SIZE(KVTWMoveEventThresholdsRecord, 24);
KVTW_CHECK_SIZE(KVTWMoveEventThresholdsOutRecord, 32);
KVTW_CHECK_SIZE(KVTWPoseBufferRecord, 32);
KVTW_CHECK_SIZE(KVTWButtonPressedRecord, 24);
/* The fields end at 8 + 3 * 4 = 20 and are padded to 24. An int added in that padding would leave
   the size at 24, so a new last field also needs its own offset check. */
KVTW_CHECK_SIZE(KVTWLedColorRecord, 24);
KVTW_CHECK_SIZE(KVTWStartVibrationRecord, 24);
KVTW_CHECK_SIZE(KVTWSliderPositionRecord, 24);
KVTW_CHECK_SIZE(KVTWEventHandlerRecord, 32);
KVTW_CHECK_SIZE(KVTWMouseTargetRecord, 16);
KVTW_CHECK_SIZE(KVTWMouseButtonMappingRecord, 16);
KVTW_CHECK_SIZE(KVTWMouseButtonMappingOutRecord, 24);
#undef KVTW_CHECK_SIZE
#undef KVTW_CHECK_OFFSET

#endif
