// The core's tracker devices and targets. Made on first use: reads
// TrackerConfig.yml, loads the plug-ins it names through its own plug-in
// manager, makes and initialises one device per entry (handing each the
// event dispatcher), and sorts the configured targets into the head,
// primary and secondary lists. update() refreshes every enabled device and
// its targets once per core update.
//
// Used from the application's thread only; plug-ins post events from any
// thread through the dispatcher.
#pragma once

#include "Tidewell/Tracker/TrackerConfig.h"

#include <memory>
#include <string>
#include <vector>

namespace kivora {

class PluginManager;
class TrackerDevice;
class TrackerEventDispatcher;
class TrackerTarget;

class TrackerManager {
public:
    static constexpr int kNumTargetTypes = 3;

    struct Options {
        // Configuration files tried in turn until one loads with status 0;
        // the lists of the last attempt are used whatever its status.
        std::vector<std::string> configFiles;
        // The plug-in manager's folders: tried first, and the runtime folder.
        std::vector<std::string> pluginFolders;
        std::string runtimeFolder;
        // The configuration files of the search order ("TrackerConfig.yml"
        // beside the program, then in the runtime folder; never in the
        // current folder) and the plug-in folders of the system.
        static Options defaults();
    };

    // The one instance, made on first use with the default options.
    static TrackerManager* get();
    // The instance when it exists, else null; never makes one.
    static TrackerManager* instance();
    // Deletes the instance (if any).
    static void destroy();

    explicit TrackerManager(const Options& options);
    // Destroys the device wrappers, shuts the plug-in manager down (which
    // destroys the plug-in devices through their plug-in), then stops and
    // destroys the dispatcher.
    ~TrackerManager();
    TrackerManager(const TrackerManager&) = delete;
    TrackerManager& operator=(const TrackerManager&) = delete;

    void update();

    int getNumDevices() const { return int(m_devices.size()); }
    TrackerDevice* getDevice(int index) const;
    // First device whose name equals (case-sensitive), or null.
    TrackerDevice* findDevice(const char* name) const;
    // 0 / null for a type outside 0..2 or an index outside the list.
    int getNumTargets(int type) const;
    TrackerTarget* getTarget(int type, int index) const;
    TrackerEventDispatcher* getDispatcher() const { return m_dispatcher.get(); }
    const TrackerConfig& getConfig() const { return m_config; }
    PluginManager& getPlugins() const { return *m_plugins; }

private:
    void createDevices();
    void attachTargets();

    TrackerConfig m_config;
    std::unique_ptr<PluginManager> m_plugins;
    std::unique_ptr<TrackerEventDispatcher> m_dispatcher;
    std::vector<std::unique_ptr<TrackerDevice>> m_devices;
    std::vector<TrackerTarget*> m_targetsByType[kNumTargetTypes];
};

} // namespace kivora
