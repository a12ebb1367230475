#include "Platform/MarkerKit/KitResult.h"

namespace kivora::platform::MarkerKit {

const char* TT_GetResultString(int result)
{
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
    default:
        return "Unknown result code";
    }
}

} // namespace kivora::platform::MarkerKit
