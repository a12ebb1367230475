// The device-model library's device: the stylus (id 0), the glasses (1)
// and the secondary input device (2) that the tracking server follows,
// each served by one system-client connection. Targets without a variable
// below share one local client, connected with the constructor's options;
// a target whose variable names a server gets a networked client for it
// ("-server=" + the value), shared with the previous remote target when the
// two servers are the same name:
//   KIVORA_VEXAL_REMOTE_TRACKING_SERVER_STYLUS
//   KIVORA_VEXAL_REMOTE_TRACKING_SERVER_GLASSES
//   KIVORA_VEXAL_REMOTE_TRACKING_SERVER_SECONDARY
// A value that is empty, 260 characters or longer, or holds a blank or a
// control character counts as unset.
//
// Targets are made lazily by getTarget and live until the device goes.
// Members are called from the application's thread.
#pragma once

#include "KVTP_MVVexal/MVVexalExport.h"
#include "KVTP_MVVexal/TrackerPhysicalInterfaces.h"

#include <map>
#include <set>
#include <string>

class KVTP_MVVEXAL_API VexalDevice : public kivora::tracker::ITrackerPhysicalDevice {
public:
    static constexpr const char* kStylusServerVariable = "KIVORA_VEXAL_REMOTE_TRACKING_SERVER_STYLUS";
    static constexpr const char* kGlassesServerVariable = "KIVORA_VEXAL_REMOTE_TRACKING_SERVER_GLASSES";
    static constexpr const char* kSecondaryServerVariable = "KIVORA_VEXAL_REMOTE_TRACKING_SERVER_SECONDARY";
    // A variable's buffer; a value of this length or longer counts as unset.
    static constexpr size_t kServerNameBufferSize = 260;

    // Sends the library's messages to the "MVVexal" log sub-folder and
    // connects at once (a failed start is retried by setEnabled(true)).
    explicit VexalDevice(const char* options = nullptr);
    // Deletes the targets, then drops the connections.
    ~VexalDevice() override;
    // A copy would share and free the same targets and connections.
    VexalDevice(const VexalDevice&) = delete;
    VexalDevice& operator=(const VexalDevice&) = delete;

    // true: connects first when needed (false, flag unchanged, when that
    // fails) and starts capture on the targets made so far; false: stops
    // capture, keeps the connections. Setting the state it has calls
    // neither.
    bool setEnabled(bool enabled) override;
    bool isEnabled() override;
    // Does nothing: false.
    bool captureTargets() override;
    // The target of that id, made on first request while the id has a
    // connection (the secondary one only while the server uses a secondary
    // input device); on an enabled device capture is started on every
    // call. Null for other ids (logged), before a successful connection and
    // without a secondary device.
    kivora::tracker::ITrackerPhysicalTarget* getTarget(int id) override;
    double getCurrentTime() override;
    // Every id has a connection and each is connected now.
    virtual bool isHardwareInitialized();

    const std::string& getOptions() const { return options; }
    const std::string& getClientName() const { return clientName; }
    // The connection serving an id (null when none).
    void* clientFor(int id) const;

protected:
    bool initializeHardware();
    void uninitializeHardware();
    void uninitializeTargets();

private:
    bool enabled = false;
    std::string options;
    std::string clientName;
    std::map<int, kivora::tracker::ITrackerPhysicalTarget*> targets;
    std::map<int, void*> clients;
    // Clients dropped from `clients` while a target made with them still
    // exists; destroyed once the targets are gone.
    std::set<void*> retiredClients;
};

extern "C" {
// The library's single device, made on the first call (null options).
KVTP_MVVEXAL_API kivora::tracker::ITrackerPhysicalDevice* createInstance();
// Deletes the device createInstance made, if any; the argument is ignored.
KVTP_MVVEXAL_API void destroyInstance(void* ignored = nullptr);
}
