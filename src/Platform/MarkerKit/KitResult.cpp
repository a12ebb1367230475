/*
 * Turns a kit result code into a static text with one switch, after asking the kit's shared state
 * for an injected result. That query locks the kit's mutex, so this must not run while the mutex
 * is held.
 */
#include "Platform/MarkerKit/KitResult.h"

#include "Platform/MarkerKit/KitInternal.h"

namespace kivora::platform::MarkerKit {

const char* TT_GetResultString(int result)
{
    // The injected value itself is not shown: nonzero only selects the fallback text.
    if (detail::injectedResult(simulation::TrackableOperation::ResultString))
        return "Unknown result code";
    switch (result) {
    case KIT_SUCCESS:
        return "Success";
    case KIT_FILE_NOT_FOUND:
        return "File not found";
    case KIT_LOAD_FAILED:
        return "Load failed";
    case KIT_FAILED:
        return "Failed";
    case KIT_INVALID_FILE:
        return "Invalid file";
    case KIT_INVALID_ARGUMENT:
        return "Invalid argument";
    case KIT_INVALID_INDEX:
        return "Invalid trackable index";
    case KIT_ID_IN_USE:
        return "Trackable ID already in use";
    case KIT_SAVE_FAILED:
        return "Save failed";
    case KIT_NOT_INITIALIZED:
        return "Not initialized";
    case KIT_INVALID_CAMERA:
        return "Invalid camera index";
    case KIT_INVALID_CALIBRATION:
        return "Invalid calibration file";
    case KIT_CAMERA_NOT_FOUND:
        return "Calibrated camera not found";
    case KIT_UPDATE_FAILED:
        return "Update failed";
    case KIT_NO_FRAME_AVAILABLE:
        return "No frame available";
    // The parameter is a plain int, so -1 or 15 gets here as well.
    default:
        return "Unknown result code";
    }
}

} // namespace kivora::platform::MarkerKit
