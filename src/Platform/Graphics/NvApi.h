// NVIDIA's stereo interface as the NVIDIA display driver's library hands
// it out: entry points looked up by interface id. Whether the library is
// there, and whether the driver is in stereo mode, comes from the driver
// settings (DriverSettings.h).
//
// While the driver is in stereo mode, a stereo handle makes its device
// route drawing into swap-chain back buffers by active eye, so that each
// eye gets its own image; the interface never switches stereo on or off.
#pragma once

#include "Platform/Graphics/GraphicsTypes.h"

#include <cstdint>

// The layer is shared by the application and the plug-ins it loads: its
// types keep default visibility in modules built with hidden visibility.
#pragma GCC visibility push(default)

namespace kivora::platform::graphics::nvapi {

using Status = int;
constexpr Status kOk = 0;
constexpr Status kError = -1;
constexpr Status kLibraryNotFound = -2;
constexpr Status kInvalidArgument = -5;
constexpr Status kNotSupported = -104;

using StereoHandle = void*;

// Eyes as set-active-eye takes them.
constexpr int kEyeRight = 1;
constexpr int kEyeLeft = 2;

// Interface ids and the entry points behind them.
constexpr uint32_t kCreateHandleFromDevice = 0xAC7E37F4;  // (Object* device, StereoHandle* handle)
constexpr uint32_t kIsActivated = 0x1FB0BC30;             // (StereoHandle, uint8_t* activated)
constexpr uint32_t kSetActiveEye = 0x96EEA9F8;            // (StereoHandle, int eye)
constexpr uint32_t kDestroyHandle = 0x3A153134;           // (StereoHandle)

using CreateHandleFromDeviceFn = Status (*)(Object* device, StereoHandle* handle);
using IsActivatedFn = Status (*)(StereoHandle handle, uint8_t* activated);
using SetActiveEyeFn = Status (*)(StereoHandle handle, int eye);
using DestroyHandleFn = Status (*)(StereoHandle handle);

// The entry point of an interface id; null when NVIDIA's library is absent
// or the id is unknown.
void* queryInterface(uint32_t id);

// Stereo handles alive now (for tests).
int liveHandles();

}  // namespace kivora::platform::graphics::nvapi

#pragma GCC visibility pop
