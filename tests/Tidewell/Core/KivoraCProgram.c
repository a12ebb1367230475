/* An application written in C: it includes the SDK header, loads the core
   library by the path it is given and runs a table of opcodes through
   kvtwEntry, each with the status it must give. Prints one line per step;
   exits 0 when every step gave its status, 1 otherwise. */
#include "Tidewell/Core/KVTidewell.h"

#include <dlfcn.h>
#include <math.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>

/* A row holds a pointer to its record, not a copy, so a handle that main fills in later reaches
   the rows using that record. The void pointer hides the record's type: the compiler can't tell
   when a row pairs an opcode with the wrong record. */
typedef struct Step {
    const char* name;
    uint32_t opcode;
    void* record;
    int expected;
} Step;

/* A NaN or an infinity in one element is enough to give 0. A count of 0 gives 1. */
static int allFinite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!isfinite(values[i]))
            return 0;
    return 1;
}

/* Rows run in table order and a mismatch doesn't stop the run, so the result is the number of rows
   with a wrong status. Order matters because rows build on each other: the second initialise row
   expects the state the first one left. */
static int run(KVTWEntryFunc entry, const Step* steps, int count)
{
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const int status = entry(1, steps[i].opcode, steps[i].record);
        /* KivoraCProgramTests.cpp searches the output for "eye 3 (0x6A): 4", which is a line in
           this format, so a change here must be made there too. */
        printf("%s (0x%02X): %d\n", steps[i].name, (unsigned)steps[i].opcode, status);
        if (status != steps[i].expected) {
            printf("  expected %d\n", steps[i].expected);
            ++failures;
        }
    }
    return failures;
}

int main(int argc, char** argv)
{
    /* Codes 2, 3 and 4 mean that no step ran, which keeps them apart from the 1 given for failed
       steps. */
    if (argc < 2) {
        fprintf(stderr, "usage: %s <core library>\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW resolves the library's undefined symbols during the load, so a missing one fails
       here rather than in a later step. */
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 3;
    }
    KVTWEntryFunc entry = NULL;
    /* The POSIX way to take a function from dlsym in ISO C. */
    *(void**)(&entry) = dlsym(library, KVTW_ENTRY_NAME);
    if (!entry) {
        fprintf(stderr, "no %s\n", KVTW_ENTRY_NAME);
        return 4;
    }

    KVTWContext* context = NULL;
    /* The record holds the address of context, so the handle lands in that variable when the first
       row runs. */
    KVTWInitializeRecord init = {&context};
    int major = -1, minor = -1, patch = -1;
    /* The handle slot is still NULL while the first table runs, and the version, tracking and
       display count rows must succeed with it that way. It is filled in before the later tables. */
    KVTWVersionRecord version = {NULL, &major, &minor, &patch};
    bool tracking = false;
    KVTWBoolOutRecord isTracking = {NULL, &tracking};
    int displays = -1;
    KVTWIntOutRecord numDisplays = {NULL, &displays};
    KVTWObject* display = NULL;
    KVTWFindByIndexRecord pastTheEnd = {NULL, 1000, &display};
    KVTWObject* viewport = NULL;
    KVTWObjectOutRecord createViewport = {NULL, &viewport};
    KVTWIntPairRecord viewportSize = {NULL, 1920, 1080};
    int width = 0, height = 0;
    KVTWIntPairOutRecord getSize = {NULL, &width, &height};
    KVTWObject* frustum = NULL;
    KVTWObjectOutRecord getFrustum = {NULL, &frustum};
    KVTrackerPose head;
    memset(&head, 0, sizeof head);
    /* Elements 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, which makes an identity.
       Element 14 then moves the head 0.6 along z. */
    head.matrix[0] = head.matrix[5] = head.matrix[10] = head.matrix[15] = 1.0f;
    head.matrix[14] = 0.6f;
    KVTWPoseRecord setHead = {NULL, &head};
    float projection[16], view[16], bounds[6], eye[3], transform[16];
    KVTWFrustumEyeRecord getProjection = {NULL, KVTW_EYE_LEFT, projection};
    KVTWFrustumEyeRecord getView = {NULL, KVTW_EYE_RIGHT, view};
    KVTWFrustumEyeRecord getBounds = {NULL, KVTW_EYE_CENTER, bounds};
    /* Eyes run from 0 to 2, so 3 is the first value past the end. The output pointer is valid,
       which leaves the eye as the reason for the refusal. */
    KVTWFrustumEyeRecord badEye = {NULL, 3, projection};
    KVTWFrustumEyePositionRecord eyePosition = {NULL, KVTW_EYE_LEFT, KVTW_COORDINATE_SPACE_DISPLAY, eye};
    KVTWFrustumEyePositionRecord badSpace = {NULL, KVTW_EYE_LEFT, 4, eye};
    KVTWCoordinateSpaceRecord toCamera = {NULL, KVTW_COORDINATE_SPACE_TRACKER, KVTW_COORDINATE_SPACE_CAMERA,
                                          transform};
    KVTWCoordinateSpaceRecord badFrom = {NULL, -1, KVTW_COORDINATE_SPACE_CAMERA, transform};
    KVTWFrustumAttributeRecord nearClip = {NULL, KVTW_FRUSTUM_ATTRIBUTE_NEAR_CLIP, 0.2f};
    float nearValue = 0.0f;
    KVTWFrustumAttributeOutRecord readNear = {NULL, KVTW_FRUSTUM_ATTRIBUTE_NEAR_CLIP, &nearValue};
    KVTWFrustumEyeRecord noOut = {NULL, KVTW_EYE_LEFT, NULL};
    KVTWHandleRecord destroyViewport = {NULL};
    KVTWHandleRecord shutdown = {NULL};

    const Step start[] = {
        {"initialise", KVTW_INITIALIZE, &init, KVTW_OK},
        {"initialise again", KVTW_INITIALIZE, &init, KVTW_ERROR_ALREADY_INITIALIZED},
        {"version", KVTW_GET_VERSION, &version, KVTW_OK},
        {"tracking enabled", KVTW_IS_TRACKING_ENABLED, &isTracking, KVTW_OK},
        {"number of displays", KVTW_GET_NUM_DISPLAYS, &numDisplays, KVTW_OK},
        {"display past the end", KVTW_FIND_DISPLAY_BY_INDEX, &pastTheEnd, KVTW_ERROR_DISPLAY_NOT_FOUND},
        {"stereo buffer unsupported", KVTW_STEREO_BUFFER_UNSUPPORTED, NULL, KVTW_ERROR_NOT_IMPLEMENTED},
        {"number of displays, no record", KVTW_GET_NUM_DISPLAYS, NULL, KVTW_ERROR_INVALID_PARAMETER},
        {"create viewport", KVTW_CREATE_VIEWPORT, &createViewport, KVTW_OK},
    };
    /* The row count has to be worked out here, because inside run the table is a plain pointer and
       sizeof would give the pointer's size. */
    int failures = run(entry, start, (int)(sizeof start / sizeof start[0]));
    /* The remaining records need both handles, so the program ends with 1 here, before the closing
       "failures" line. */
    if (!context || !viewport) {
        printf("no context or viewport\n");
        return 1;
    }
    version.context = isTracking.handle = numDisplays.handle = context;
    viewportSize.handle = getSize.handle = getFrustum.handle = viewport;
    toCamera.viewport = badFrom.viewport = viewport;
    /* The record is well formed, but it carries a viewport where the opcode needs a frustum. */
    KVTWFrustumEyeRecord viewportAsFrustum = {viewport, KVTW_EYE_LEFT, projection};
    destroyViewport.handle = viewport;
    shutdown.handle = context;

    /* The frustum row fills the variable that the next table's records are given, so it has to run
       before them. */
    const Step viewportSteps[] = {
        {"viewport size", KVTW_SET_VIEWPORT_SIZE, &viewportSize, KVTW_OK},
        {"read viewport size", KVTW_GET_VIEWPORT_SIZE, &getSize, KVTW_OK},
        {"frustum", KVTW_GET_FRUSTUM, &getFrustum, KVTW_OK},
        {"transform", KVTW_GET_COORDINATE_SPACE_TRANSFORM, &toCamera, KVTW_OK},
        {"transform from space -1", KVTW_GET_COORDINATE_SPACE_TRANSFORM, &badFrom, KVTW_ERROR_INVALID_PARAMETER},
        {"projection of a viewport handle", KVTW_GET_FRUSTUM_PROJECTION_MATRIX, &viewportAsFrustum,
         KVTW_ERROR_INVALID_HANDLE},
    };
    failures += run(entry, viewportSteps, (int)(sizeof viewportSteps / sizeof viewportSteps[0]));
    setHead.handle = getProjection.frustum = getView.frustum = getBounds.frustum = badEye.frustum = frustum;
    eyePosition.frustum = badSpace.frustum = nearClip.frustum = readNear.frustum = noOut.frustum = frustum;

    /* The near clip is set before the bounds are read, because the check at the end expects 0.2 in
       bounds[4]. The viewport is destroyed after the last use of its frustum, and the version row
       must come after the shut-down. */
    const Step frustumSteps[] = {
        {"head pose", KVTW_SET_FRUSTUM_HEAD_POSE, &setHead, KVTW_OK},
        {"near clip", KVTW_SET_FRUSTUM_ATTRIBUTE_FLOAT, &nearClip, KVTW_OK},
        {"read near clip", KVTW_GET_FRUSTUM_ATTRIBUTE_FLOAT, &readNear, KVTW_OK},
        {"projection", KVTW_GET_FRUSTUM_PROJECTION_MATRIX, &getProjection, KVTW_OK},
        {"view", KVTW_GET_FRUSTUM_VIEW_MATRIX, &getView, KVTW_OK},
        {"bounds", KVTW_GET_FRUSTUM_BOUNDS, &getBounds, KVTW_OK},
        {"eye position", KVTW_GET_FRUSTUM_EYE_POSITION, &eyePosition, KVTW_OK},
        {"eye 3", KVTW_GET_FRUSTUM_PROJECTION_MATRIX, &badEye, KVTW_ERROR_INVALID_PARAMETER},
        {"space 4", KVTW_GET_FRUSTUM_EYE_POSITION, &badSpace, KVTW_ERROR_INVALID_PARAMETER},
        {"no output", KVTW_GET_FRUSTUM_VIEW_MATRIX, &noOut, KVTW_ERROR_INVALID_PARAMETER},
        {"destroy viewport", KVTW_DESTROY_VIEWPORT, &destroyViewport, KVTW_OK},
        {"shut down", KVTW_SHUTDOWN, &shutdown, KVTW_OK},
        {"version after shutting down", KVTW_GET_VERSION, &version, KVTW_ERROR_NOT_INITIALIZED},
    };
    failures += run(entry, frustumSteps, (int)(sizeof frustumSteps / sizeof frustumSteps[0]));

    printf("version %d.%d.%d\n", major, minor, patch);
    /* KivoraCProgramTests.cpp looks for "displays 0, viewport 1920x1080" in this line. */
    printf("tracking %d, displays %d, viewport %dx%d\n", tracking ? 1 : 0, displays, width, height);
    printf("near clip %.3f, bounds near %.3f\n", (double)nearValue, (double)bounds[4]);
    if (!allFinite(projection, 16) || !allFinite(view, 16) || !allFinite(bounds, 6) || !allFinite(eye, 3)) {
        printf("not finite\n");
        ++failures;
    }
    /* The tables compare statuses only; the values are checked here. Exact comparison with 0.2f
       asks for the near clip to come back unchanged. */
    if (width != 1920 || height != 1080 || !tracking || nearValue != 0.2f || bounds[4] != 0.2f) {
        printf("wrong values\n");
        ++failures;
    }
    printf("failures: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
