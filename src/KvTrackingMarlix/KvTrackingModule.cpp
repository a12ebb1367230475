// The exported factory pair of the marker-group tracking module.
#include "KvTrackingMarlix/GlimraOfMarlixes.h"

extern "C" __attribute__((visibility("default"))) mvr::ITracking*
Create_KvTracking(kivora::Logger* logger, mvr::VexalEventHandler* sink, void* window,
                  const mvr::CameraImageServers* servers, bool preventSleep,
                  const mvr::settings::Glimra* settings, float stylusLengthMeters, int boardType)
{
    // An engine that cannot be built leaves the factory as its exception.
    return new mvr::GlimraOfMarlixes(logger, sink, window, servers, preventSleep, settings,
                                     stylusLengthMeters, boardType);
}

extern "C" __attribute__((visibility("default"))) void Destroy_KvTracking(mvr::ITracking** tracking)
{
    if (!tracking || !*tracking)
        return;
    delete *tracking;
    *tracking = nullptr;
}
