/* A stand-in system client library for the stub's tests: its
   scTidewellEntry keeps a copy of every call (command, size, record bytes)
   and answers as configured. The tests load it through the stub under the
   system client's file names. */
#ifndef KV_RECORDING_SYSTEM_CLIENT_H
#define KV_RECORDING_SYSTEM_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORDED_RECORD_BYTES 64

typedef struct RecordedCall {
    int apiVersion;
    unsigned command;
    size_t size;
    /* The record as the entry received it (at most RECORDED_RECORD_BYTES). */
    uint8_t record[RECORDED_RECORD_BYTES];
    /* For commands 21 to 24 and 54: the bytes the pointer at +8 pointed to
       during the call (a bool or a double). */
    uint8_t pointee[8];
} RecordedCall;

typedef struct RecordingBehaviour {
    int status;               /* answer of every command not listed below */
    uint64_t createdHandle;   /* command 0 writes it to +0 ... */
    int createStatus;         /* ... and answers this */
    int connectedWhenCreated; /* command 6's answer before any connect */
    int connectConnects;      /* whether command 3 makes command 6 answer true */
    double sliderThreshold;   /* command 96 writes it to +8 */
} RecordingBehaviour;

typedef void (*RecordingConfigureFunction)(const RecordingBehaviour* behaviour);
typedef int (*RecordingCallCountFunction)(int command);              /* -1: all commands */
typedef int (*RecordingCallFunction)(int index, RecordedCall* call); /* index from the oldest; 0 when none */

#ifdef __cplusplus
}
#endif

#endif
