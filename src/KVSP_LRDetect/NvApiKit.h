// The NVIDIA stereo operations the drivers use, as NVIDIA's kit offers
// them: each finds its entry point in the NVIDIA driver's library by
// interface id and returns the library's status (0 success); without the
// library they fail.
#pragma once

#include "Platform/Graphics/NvApi.h"

namespace kivora::lrdetect {

namespace nvapi = platform::graphics::nvapi;

nvapi::Status nvStereoCreateHandleFromDevice(platform::graphics::Object* device, nvapi::StereoHandle* handle);
nvapi::Status nvStereoIsActivated(nvapi::StereoHandle handle, unsigned char* activated);
// eye: nvapi::kEyeLeft (2) or nvapi::kEyeRight (1).
nvapi::Status nvStereoSetActiveEye(nvapi::StereoHandle handle, int eye);
nvapi::Status nvStereoDestroyHandle(nvapi::StereoHandle handle);

}  // namespace kivora::lrdetect
