// Result codes of the marker-tracking kit stand-in. Every kit operation that
// can fail answers one of them; 0 is success.
#pragma once

namespace kivora::platform::MarkerKit {

enum KitResult : int {
    KIT_SUCCESS = 0,
    KIT_FILE_NOT_FOUND = 1,
    KIT_LOAD_FAILED = 2, // the file exists but cannot be read
    KIT_FAILED = 3,
    KIT_INVALID_FILE = 4, // the file was read but is not a kit trackable file
    KIT_INVALID_ARGUMENT = 5,
    KIT_INVALID_INDEX = 6,
    KIT_ID_IN_USE = 7,
    KIT_SAVE_FAILED = 8,
    KIT_NOT_INITIALIZED = 9,
    KIT_INVALID_CAMERA = 10,
    KIT_INVALID_CALIBRATION = 11, // the calibration file was read but is not usable
    KIT_CAMERA_NOT_FOUND = 12,    // the calibration names a camera the kit does not have
    KIT_UPDATE_FAILED = 13,
    KIT_NO_FRAME_AVAILABLE = 14,
};

// The text of a result code; "Unknown result code" for any other value.
// The texts are static.
const char* TT_GetResultString(int result);

} // namespace kivora::platform::MarkerKit
