/*
 * Hands out four stereo entry points by id and backs their handles with a process-wide set of live
 * records under one mutex. A caller looks the functions up, creates a handle for a device, picks
 * the active eye before drawing each view and destroys the handle at the end. Calls that depend on
 * the driver settings read them afresh, so two equal calls can give different answers.
 */
#include "Platform/Graphics/NvApi.h"

#include "Platform/Graphics/Direct3D.h"
#include "Platform/Graphics/DriverSettings.h"

#include <mutex>
#include <set>

namespace kivora::platform::graphics::nvapi {

namespace {

struct HandleRecord {
    StereoDevice* device;
};

std::mutex& handlesLock()
{
    static std::mutex lock;
    return lock;
}

std::set<HandleRecord*>& handles()
{
    static std::set<HandleRecord*> set;
    return set;
}

// Call with handlesLock held. The pointer is looked up in the set and not dereferenced, so a null,
// foreign or already destroyed handle yields null.
HandleRecord* find(StereoHandle handle)
{
    auto* record = static_cast<HandleRecord*>(handle);
    return handles().count(record) ? record : nullptr;
}

Status createHandleFromDevice(Object* device, StereoHandle* handle)
{
    if (!device || !handle)
        return kInvalidArgument;
    *handle = nullptr;
    auto* stereoDevice = dynamic_cast<StereoDevice*>(device);
    if (!stereoDevice)
        return kInvalidArgument;
    const DriverSettings settings = DriverSettings::current();
    if (!settings.nvCreateHandleOk)
        return kError;
    // The record borrows the device: destroyHandle frees the record alone, so the device has to
    // outlive its handle.
    auto* record = new HandleRecord{stereoDevice};
    {
        std::lock_guard<std::mutex> lock(handlesLock());
        handles().insert(record);
    }
    // Routing is decided once, at creation; setActiveEye later asks the device for it, not the
    // setting.
    if (settings.nvStereoActivated)
        stereoDevice->setEyeRouting(true);
    *handle = record;
    return kOk;
}

Status isActivated(StereoHandle handle, uint8_t* activated)
{
    if (!activated)
        return kInvalidArgument;
    std::lock_guard<std::mutex> lock(handlesLock());
    if (!find(handle))
        return kInvalidArgument;
    const DriverSettings settings = DriverSettings::current();
    if (!settings.nvActivationQueryOk)
        return kError;
    *activated = settings.nvStereoActivated ? 1 : 0;
    return kOk;
}

Status setActiveEye(StereoHandle handle, int eye)
{
    std::lock_guard<std::mutex> lock(handlesLock());
    HandleRecord* record = find(handle);
    if (!record || (eye != kEyeLeft && eye != kEyeRight))
        return kInvalidArgument;
    if (!DriverSettings::current().nvSetEyeOk)
        return kError;
    if (!record->device->eyeRouting())
        return kNotSupported;  // the driver is not in stereo mode
    record->device->setActiveEye(eye == kEyeRight ? StereoDevice::kRight : StereoDevice::kLeft);
    return kOk;
}

Status destroyHandle(StereoHandle handle)
{
    std::lock_guard<std::mutex> lock(handlesLock());
    HandleRecord* record = find(handle);
    if (!record)
        return kInvalidArgument;
    handles().erase(record);
    delete record;
    return kOk;
}

}  // namespace

void* queryInterface(uint32_t id)
{
    // Tested before the id, so without the library even a known id gives null. The caller casts
    // each result back to the function type of its id.
    if (!DriverSettings::current().nvapiPresent)
        return nullptr;
    switch (id) {
    case kCreateHandleFromDevice:
        return reinterpret_cast<void*>(&createHandleFromDevice);
    case kIsActivated:
        return reinterpret_cast<void*>(&isActivated);
    case kSetActiveEye:
        return reinterpret_cast<void*>(&setActiveEye);
    case kDestroyHandle:
        return reinterpret_cast<void*>(&destroyHandle);
    default:
        return nullptr;
    }
}

int liveHandles()
{
    std::lock_guard<std::mutex> lock(handlesLock());
    return static_cast<int>(handles().size());
}

}  // namespace kivora::platform::graphics::nvapi
