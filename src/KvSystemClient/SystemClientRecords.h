/* The plain records of the system client API, shared by the class API and
   the flat entry. C and C++ include this header alike. */
#ifndef KV_SYSTEM_CLIENT_RECORDS_H
#define KV_SYSTEM_CLIENT_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One pose of the glasses or the secondary device (88 bytes). */
typedef struct SCGlassesState {
    float pose[16]; /* row-major, position in metres in elements 3, 7 and 11 */
    uint32_t values[3];
    float value;
    double time; /* seconds */
} SCGlassesState;

/* The stylus pose and its buttons, tip and touch strip (128 bytes). */
typedef struct SCStylusState {
    SCGlassesState pose;
    uint8_t buttonCount;
    uint32_t buttonBits; /* bit 0 first button, bit 1 second, bit 2 third */
    uint32_t tapState;   /* 1: tip down */
    double sliderPosition;
    uint32_t sliderPressed;
    double sliderThirdValue;
} SCStylusState;

typedef struct SCStylusMotorState {
    uint32_t values[4];
} SCStylusMotorState;

typedef struct SCStylusLedState {
    uint32_t values[4]; /* on, red, green, blue */
} SCStylusLedState;

/* The server-wide move-event thresholds, as the server keeps and sends
   them (the 12-byte threshold record, carried unchanged). */
typedef struct SCMoveEventThresholdState {
    float distance;     /* metres */
    float angleDegrees;
    float timeSeconds;
} SCMoveEventThresholdState;

typedef struct SCVersionEntry {
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    uint32_t revision;
    uint32_t crc32;
    uint32_t padding;
    uint64_t fileTime;
    uint32_t fileLength;
    char description[260];
} SCVersionEntry;

/* Tracking server, board, Windows, BIOS, embedded OS, ..., in that order. */
typedef struct SCVersionCollectionState {
    SCVersionEntry entries[11];
} SCVersionCollectionState;

#define SC_DEBUGGING_MAX_FILES 25
typedef struct SCDebuggingCriteria {
    int32_t flags;
    char folder[260];     /* in */
    char resultPath[260]; /* out: the bundle the server made */
    uint32_t fileCount;   /* at most SC_DEBUGGING_MAX_FILES */
    char files[SC_DEBUGGING_MAX_FILES][260];
} SCDebuggingCriteria;

typedef enum SCSerialNumberType {
    SC_SERIAL_SYSTEM = 0,
    SC_SERIAL_STYLUS = 1,
    SC_SERIAL_DISPLAY = 2
} SCSerialNumberType;

typedef enum SCStylusHardwareVersionState {
    SC_STYLUS_VERSION_UNKNOWN = -1,
    SC_STYLUS_VERSION_4 = 4,
    SC_STYLUS_VERSION_5 = 5,
    SC_STYLUS_VERSION_6 = 6
} SCStylusHardwareVersionState;

#ifdef __cplusplus
}
static_assert(sizeof(SCGlassesState) == 88);
static_assert(sizeof(SCStylusState) == 128);
static_assert(sizeof(SCMoveEventThresholdState) == 12);
static_assert(sizeof(SCVersionEntry) == 296);
static_assert(sizeof(SCVersionCollectionState) == 11 * 296);
#endif

#endif
