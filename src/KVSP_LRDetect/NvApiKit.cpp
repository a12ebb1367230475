/*
 * Forwards four stereo calls to functions that the NVIDIA driver's library gives out by interface
 * id. The lookup is repeated on every call, and a null result becomes kLibraryNotFound.
 */
#include "KVSP_LRDetect/NvApiKit.h"

namespace kivora::lrdetect {

namespace {

// The cast is unchecked: Fn must be the signature that belongs to this id, or the call goes
// through a wrong prototype.
template <typename Fn>
Fn entry(uint32_t id)
{
    return reinterpret_cast<Fn>(nvapi::queryInterface(id));
}

}  // namespace

nvapi::Status nvStereoCreateHandleFromDevice(platform::graphics::Object* device, nvapi::StereoHandle* handle)
{
    auto fn = entry<nvapi::CreateHandleFromDeviceFn>(nvapi::kCreateHandleFromDevice);
    return fn ? fn(device, handle) : nvapi::kLibraryNotFound;
}

nvapi::Status nvStereoIsActivated(nvapi::StereoHandle handle, unsigned char* activated)
{
    auto fn = entry<nvapi::IsActivatedFn>(nvapi::kIsActivated);
    return fn ? fn(handle, activated) : nvapi::kLibraryNotFound;
}

nvapi::Status nvStereoSetActiveEye(nvapi::StereoHandle handle, int eye)
{
    auto fn = entry<nvapi::SetActiveEyeFn>(nvapi::kSetActiveEye);
    return fn ? fn(handle, eye) : nvapi::kLibraryNotFound;
}

nvapi::Status nvStereoDestroyHandle(nvapi::StereoHandle handle)
{
    auto fn = entry<nvapi::DestroyHandleFn>(nvapi::kDestroyHandle);
    return fn ? fn(handle) : nvapi::kLibraryNotFound;
}

}  // namespace kivora::lrdetect
