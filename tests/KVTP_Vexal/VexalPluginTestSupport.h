// The SDK tracker plug-in under the core's tracker manager, with the
// product server in this process: a configuration naming the plug-in, the
// server's message handler and stylus state for the test to drive, and
// helpers to reach the plug-in objects behind the core's wrappers.
#pragma once

#include "ProductServer.h"
#include "TestSupport.h"

#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvServerBase/Stylus/StylusState.h"
#include "Tidewell/Tracker/TrackerInterfaces.h"
#include "Tidewell/Tracker/TrackerManager.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vexaltest {

using Pose = std::array<float, 16>;

// The plug-in file as TrackerConfig.yml names it on the display station.
inline std::string pluginFile()
{
    return KV_VEXAL_PLUGIN_NAME ".dll";
}

// A configuration with the plug-in's device and its two targets as head
// and primary target.
std::string vexalConfig(const std::string& plugin = pluginFile());

// out[4i + j] = in[4j + i].
Pose transposed(const float (&in)[16]);
Pose asPose(const float (&in)[16]);
// A row-major pose with the translation in elements 3, 7, 11.
Pose rowMajorPose(float x, float y, float z, float turn = 0.0f);

// The product server, and the tracker manager made from vexalConfig().
class VexalFixture {
public:
    VexalFixture();
    ~VexalFixture();

    // Starts the server (the fixture starts one at construction).
    void startServer();
    void stopServer();
    // Makes the manager (destroying an earlier one) from the configuration.
    kivora::TrackerManager& makeManager(const std::string& config = vexalConfig());
    void destroyManager();
    kivora::TrackerManager& manager() { return *m_manager; }

    mvr::IpcMsgHandlerServer& handler() const;
    mvr::StylusState& stylus() const;

    // The plug-in objects behind the core's wrappers.
    kivora::ITrackerDeviceSource* device() const;
    kivora::ITrackerTargetSource* glasses() const;
    kivora::ITrackerTargetSource* stylusTarget() const;
    template <typename C> C* capability(int type) const
    {
        kivora::ITrackerCapability* c = nullptr;
        stylusTarget()->getCapability(type, 0, &c);
        return dynamic_cast<C*>(c);
    }

    // Makes the stylus known and gives it a pose through a camera sample
    // (its heuristic algorithm): position (x, y, z), confidence 0.9.
    void giveStylusPose(float x, float y, float z, double time);
    // The stylus's raw button bits as a board sensor packet reports them
    // (raw bit 0 is the first button, bit 2 the second, bit 1 the third).
    void pressStylusButtons(uint32_t bits);
    // Updates the manager until the predicate holds.
    bool updateUntil(const std::function<bool()>& done);

    kvtest::TempDir dir;

private:
    std::unique_ptr<sctest::ProductServer> m_server;
    std::unique_ptr<kivora::TrackerManager> m_manager;
};

// Event records the core's dispatcher delivered, with their sources.
class EventLog {
public:
    struct Entry {
        const void* source;
        KVTrackerEventData record;
    };
    static void onEvent(const void* source, const void* payload, void* userData);
    std::vector<Entry> entries() const;
    // Waits until an entry of that type arrived; the first such entry.
    bool waitFor(int eventType, Entry& out) const;
    size_t size() const;

private:
    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
};

} // namespace vexaltest
