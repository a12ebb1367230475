// The SDK tracker plug-in's device "KVVexal": one session of its own with
// the tracking server (client name "KVVexal", the local server), and two
// targets, the glasses (index 0) and the stylus (index 1), made once the
// session is connected. Holds no lock and no thread: the core calls it from
// its own thread; the targets' event handlers run on the system client's.
#pragma once

#include "Tidewell/Tracker/TrackerInterfaces.h"

#include <memory>

class VexalTarget;

class VexalDevice : public kivora::ITrackerDeviceSource {
public:
    static constexpr const char* kName = "KVVexal";
    static constexpr const char* kClientName = "KVVexal";

    // Not connected, no targets.
    VexalDevice();
    // Destroys the targets (each removes its handlers while the session is
    // still there), then the session.
    ~VexalDevice() override;
    VexalDevice(const VexalDevice&) = delete;
    VexalDevice& operator=(const VexalDevice&) = delete;

    // Keeps the services' dispatcher, connects and makes the targets. -1,
    // with no session and no target, when the connection cannot be made,
    // for null services, and for a device that was initialised already.
    int initialize(const kivora::KVTrackerServices* services) override;
    // Updates every target in order; 0.
    int captureTargets() override;
    // "KVVexal", cut to size - 1 characters: 0, or non-zero when cut.
    int getName(char* buffer, int size) override;
    // -1 without a session; forwards only a change of the device's flag.
    int setEnabled(bool enabled) override;
    int isEnabled(bool* out) override;
    // -1, out untouched, outside 0 .. count - 1.
    int getTarget(int index, kivora::ITrackerTargetSource** out) override;
    int getNumTargets(int* out) override;

private:
    int connect();
    int disconnect();

    struct Private;
    std::unique_ptr<Private> d;
};
