// The SDK core's one context: made by KVTW_INITIALIZE, destroyed by
// KVTW_SHUTDOWN. It owns the stereo buffers, the viewports (with their
// frusta), the handle table, the application's event handlers and the
// mouse emulator. The display list and the tracker manager live beside it,
// each made on first use and deleted by KVTW_SHUTDOWN.
#pragma once

#include "Tidewell/Core/HandleTable.h"
#include "Tidewell/Displays/DisplayManager.h"
#include "Tidewell/MouseEmulation/TrackerMouseEmulator.h"
#include "Tidewell/Stereo/StereoBuffer.h"
#include "Tidewell/Stereo/StereoViewport.h"
#include "Tidewell/Tracker/TrackerEventHandlers.h"

#include <functional>
#include <memory>
#include <vector>

namespace kivora {

class IDisplaySystemClient;
class ILeftRightSystemClient;

namespace platform {
class PointerInjector;
}

// What a context is made with. The core's defaults: the core's system
// client, the machine's monitors and the desktop pointer.
struct TidewellServices {
    IDisplaySystemClient* displayClient = nullptr;
    ILeftRightSystemClient* leftRightClient = nullptr;
    // Empty: the machine's monitors.
    DisplayManager::Enumerator enumerateDisplays;
    // Empty: the desktop's pointer, made when the mouse emulation first
    // sends an event.
    std::function<std::shared_ptr<platform::PointerInjector>()> pointer;

    static TidewellServices defaults();
};

} // namespace kivora

struct KVTWContext {
    explicit KVTWContext(const kivora::TidewellServices& services);
    ~KVTWContext();
    KVTWContext(const KVTWContext&) = delete;
    KVTWContext& operator=(const KVTWContext&) = delete;

    kivora::TidewellServices services;
    bool trackingEnabled = true;
    kivora::TrackerMouseEmulator mouseEmulator;
    std::vector<std::unique_ptr<kivora::StereoBuffer>> stereoBuffers;
    std::vector<std::unique_ptr<kivora::StereoViewport>> viewports;
    kivora::HandleTable handles;
    kivora::TrackerEventHandlers eventHandlers;
};
