// The exported factory pair of the camera tracking module.
#include "kvTrackingTrevane/TrackingTrevane.h"

#include <new>

extern "C" __attribute__((visibility("default"))) mvr::ITracking* Create_KvTracking(
    kivora::Logger* logger, mvr::VexalEventHandler* sink, void* window, const mvr::CameraImageServers* servers,
    bool preventSleep, const mvr::settings::Glimra* settings, float stylusLengthMeters, int boardType) {
    // Null when there is no memory for the object, so the caller must test the result.
    return new (std::nothrow)
        mvr::TrackingTrevane(logger, sink, window, servers, preventSleep, settings, stylusLengthMeters, boardType);
}

extern "C" __attribute__((visibility("default"))) void Destroy_KvTracking(mvr::ITracking** tracking) {
    // Takes the address of the caller's pointer in order to null it, which makes a second call do
    // nothing.
    if (!tracking || !*tracking) return;
    delete *tracking;
    *tracking = nullptr;
}
