// The test tracking module: its factory creates a FakeTracking and keeps
// what it was called with, which the tests read through TestModule_lastCall.
#include "FakeTracking.h"

#include <cstdio>
#include <new>

namespace {
std::mutex g_mutex;
std::string g_calibrationPath;
int g_boardType = -100;
int g_calls = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) mvr::ITracking* Create_KvTracking(
    kivora::Logger*, mvr::VexalEventHandler*, void*, const mvr::CameraImageServers*, bool,
    const mvr::settings::Glimra* settings, float, int boardType)
{
    std::lock_guard lock(g_mutex);
    ++g_calls;
    g_boardType = boardType;
    g_calibrationPath = settings && settings->hasCalFile() ? settings->getCalFile() : std::string();
    return new (std::nothrow) fake::FakeTracking();
}

extern "C" __attribute__((visibility("default"))) void Destroy_KvTracking(mvr::ITracking** tracking)
{
    if (!tracking || !*tracking)
        return;
    delete *tracking;
    *tracking = nullptr;
}

extern "C" __attribute__((visibility("default"))) int TestModule_lastCall(char* path, int size, int* boardType)
{
    std::lock_guard lock(g_mutex);
    std::snprintf(path, static_cast<size_t>(size), "%s", g_calibrationPath.c_str());
    *boardType = g_boardType;
    return g_calls;
}
