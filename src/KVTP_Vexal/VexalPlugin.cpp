// The SDK tracker plug-in's exports: registers the one device type
// "KVVexalDeviceType" with the core's plug-in manager.
#include "VexalDevice.h"

#include "Tidewell/Plugins/KVPlugin.h"

#include <new>

namespace {

constexpr const char* kObjectType = "KVVexalDeviceType";

void* createDevice()
{
    // The core takes the object as a device interface.
    kivora::ITrackerDeviceSource* device = new (std::nothrow) VexalDevice();
    return device;
}

void destroyDevice(void* object)
{
    delete static_cast<kivora::ITrackerDeviceSource*>(object);
}

} // namespace

extern "C" KV_PLUGIN_EXPORT int kvPluginInitialize(const KVPluginServices* services)
{
    if (!services || !services->registerObject)
        return -1;
    KVPluginRegistrationParams params{};
    params.versionMajor = 1;
    params.versionMinor = 0;
    params.reserved = 1;
    params.create = &createDevice;
    params.destroy = &destroyDevice;
    return services->registerObject(kObjectType, services->registrationSource, &params);
}

extern "C" KV_PLUGIN_EXPORT int kvPluginShutdown()
{
    return 0;
}
