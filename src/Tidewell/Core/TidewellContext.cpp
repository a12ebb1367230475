/*
 * Supplies what a context is made from: the default services name one SdkSystemClient for both
 * client roles, and the constructor turns the services into the mouse emulator's own.
 */
#include "Tidewell/Core/TidewellContext.h"

#include "Platform/Input/Pointer.h"
#include "Tidewell/Core/SdkSystemClient.h"

namespace kivora {

TidewellServices TidewellServices::defaults()
{
    TidewellServices services;
    services.displayClient = &SdkSystemClient::instance();
    services.leftRightClient = &SdkSystemClient::instance();
    return services;
}

namespace {

TrackerMouseEmulator::Services emulatorServices(const TidewellServices& services)
{
    TrackerMouseEmulator::Services s;
    // A lookup, not a stored pointer, so the emulator reaches the display list that exists when it
    // asks.
    s.displays = [] { return &DisplayManager::getInstance(); };
    if (services.pointer)
        s.pointer = services.pointer;
    else
        s.pointer = [] {
            return std::shared_ptr<platform::PointerInjector>(platform::createPointerInjector());
        };
    return s;
}

} // namespace

} // namespace kivora

KVTWContext::KVTWContext(const kivora::TidewellServices& s)
    : services(s), mouseEmulator(kivora::emulatorServices(s))
{
}

KVTWContext::~KVTWContext() = default;
