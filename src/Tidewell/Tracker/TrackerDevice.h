// The core's wrapper of one plug-in device: its name and the wrappers of
// its targets. The plug-in object itself belongs to the plug-in manager.
#pragma once

#include <memory>
#include <vector>

namespace kivora {

class ITrackerDeviceSource;
class TrackerTarget;

class TrackerDevice {
public:
    // Reads the device's name and wraps each of its targets.
    explicit TrackerDevice(ITrackerDeviceSource* source);
    // Destroys the target wrappers; the plug-in objects stay.
    ~TrackerDevice();
    TrackerDevice(const TrackerDevice&) = delete;
    TrackerDevice& operator=(const TrackerDevice&) = delete;

    const char* getName() const { return m_name; }
    ITrackerDeviceSource* getSource() const { return m_source; }

    void setEnabled(bool enabled);
    // A failing call reads as false.
    bool isEnabled() const;
    // When the plug-in device is enabled: captures its targets once, then
    // updates each target wrapper in list order.
    void update();

    int getNumTargets() const { return int(m_targets.size()); }
    // Null for an index outside the list.
    TrackerTarget* getTarget(int index) const;
    // The first target whose name equals `name` (case-sensitive), or null.
    TrackerTarget* findTarget(const char* name) const;

private:
    char m_name[256] = {};
    std::vector<std::unique_ptr<TrackerTarget>> m_targets;
    ITrackerDeviceSource* m_source;
};

} // namespace kivora
