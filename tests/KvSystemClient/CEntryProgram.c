/* A client program written in C that loads the system client library by
   path and drives it only through scTidewellEntry: create, connect (which
   registers), readiness, one glasses pose, destroy. Prints what it got,
   the pose record field by field; exits 0 when every step gave the status
   it should. */
#include "KvSystemClient/SystemClientEntry.h"
#include "KvSystemClient/SystemClientRecords.h"

#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Prints the status whether or not it matches, so the caller can search the output for lines such
   as "connect: 0", and returns 0 or 1 for main to add up. */
static int step(const char* name, int status, int expected)
{
    printf("%s: %d\n", name, status);
    return status == expected ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s <library>\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 3;
    }
    scTidewellEntryFunction entry = (scTidewellEntryFunction)dlsym(library, "scTidewellEntry");
    if (!entry) {
        fprintf(stderr, "no entry\n");
        return 4;
    }

    /* From here a wrong result is counted rather than ending the run, and the exit code becomes 1.
       Codes 2, 3 and 4 mean the entry was never reached. */
    int failures = 0;
    /* Records are arrays of 64-bit words with pointers widened to fit. The first word comes back
       as the new handle, the second points to the client's name. */
    uint64_t create[2] = {0, (uint64_t)(uintptr_t) "CProgram"};
    failures += step("create", entry(1, SCTW_CMD_CREATE_SYSTEM_CLIENT, create, sizeof create), SCTW_OK);
    const uint64_t handle = create[0];

    char error[256] = "";
    uint64_t connect[5] = {handle, (uint64_t)(uintptr_t) "", sizeof error, (uint64_t)(uintptr_t)error, 0};
    failures += step("connect", entry(1, SCTW_CMD_CONNECT_WITH_ERROR, connect, sizeof connect), SCTW_OK);
    if (error[0])
        printf("error text: %s\n", error);

    /* Starts false, so a call that reports success without writing the flag still counts as a
       failure. */
    bool connected = false;
    uint64_t isConnected[2] = {handle, (uint64_t)(uintptr_t)&connected};
    failures += step("connected", entry(1, SCTW_CMD_IS_CONNECTED, isConnected, sizeof isConnected), SCTW_OK);
    failures += connected ? 0 : 1;

    bool ready = false;
    uint64_t isReady[3] = {handle, 0x1 | 0x4 | 0x8, (uint64_t)(uintptr_t)&ready};
    failures += step("ready", entry(1, SCTW_CMD_IS_SERVER_READY, isReady, sizeof isReady), SCTW_OK);
    /* Readiness is printed but not counted: a server without a board answers 0 and the run still
       passes. */
    printf("server ready: %d\n", ready ? 1 : 0);

    SCGlassesState glasses;
    /* Bytes of 0xFF read as NaN in a float and 4294967295 in a 32-bit integer, so a field the
       library leaves unwritten shows in the output. */
    memset(&glasses, 0xFF, sizeof glasses);
    uint64_t pose[3] = {handle, (uint64_t)(uintptr_t)&glasses, 0};
    failures += step("pose", entry(1, SCTW_CMD_GET_GLASSES_STATE, pose, sizeof pose), SCTW_OK);
    /* Elements 3, 7 and 11 end the first three rows of the row-wise 4 x 4 matrix, which is where
       the translation sits. */
    printf("position: %.3f %.3f %.3f time: %.3f\n", glasses.pose[3], glasses.pose[7], glasses.pose[11], glasses.time);
    printf("matrix:");
    /* Nine significant digits identify a float exactly and seventeen a double, so the printed text
       can be compared without a tolerance. */
    for (int i = 0; i < 16; ++i)
        printf(" %.9g", glasses.pose[i]);
    printf("\nvalues: %u %u %u %.9g time: %.17g\n", glasses.values[0], glasses.values[1], glasses.values[2],
           glasses.value, glasses.time);

    /* A size the command does not take is refused before the client. */
    failures += step("bad size", entry(1, SCTW_CMD_GET_GLASSES_STATE, pose, 16), SCTW_ERROR_RECORD_SIZE);

    uint64_t destroy[1] = {handle};
    failures += step("destroy", entry(1, SCTW_CMD_DESTROY_SYSTEM_CLIENT, destroy, sizeof destroy), SCTW_OK);
    failures += destroy[0] == 0 ? 0 : 1;
    /* The first destroy zeroed the word, so the saved handle is put back; otherwise the second
       call would test a zero handle instead of a stale one. */
    destroy[0] = handle;
    failures += step("destroy again", entry(1, SCTW_CMD_DESTROY_SYSTEM_CLIENT, destroy, sizeof destroy),
                     SCTW_ERROR_INVALID_HANDLE);

    dlclose(library);
    printf("failures: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
