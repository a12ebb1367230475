// The library's two plain exports: its single device, made on first use.
// Both are serialised, so that concurrent calls make one device and free it
// once.
#include "KVTP_MVVexal/VexalDevice.h"

#include <mutex>

namespace {

std::mutex g_instanceLock;
VexalDevice* g_instance = nullptr;

} // namespace

extern "C" kivora::tracker::ITrackerPhysicalDevice* createInstance()
{
    std::lock_guard lock(g_instanceLock);
    if (!g_instance)
        g_instance = new VexalDevice(nullptr);
    return g_instance;
}

extern "C" void destroyInstance(void*)
{
    std::lock_guard lock(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}
