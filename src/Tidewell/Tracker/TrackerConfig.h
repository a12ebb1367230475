// TrackerConfig.yml: which tracker plug-ins to load, which device type to
// make from each, and which of the devices' targets are the head, primary
// and secondary targets.
//
//   devices:
//     - name: Vexal
//       type: KVVexalDeviceType
//       plugins:
//         win32: { debug: KVTP_Vexal_D.dll, release: KVTP_Vexal.dll }
//         win64: { debug: KVTP_Vexal64_D.dll, release: KVTP_Vexal64.dll }
//   targets:
//     - { name: Glasses, deviceName: KVVexal, type: HEAD }
//     - { name: Stylus, deviceName: KVVexal, type: PRIMARY }
//
// Only the first document of the file is read; keys other than these are
// ignored. The core never writes the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kivora {

class TrackerConfig {
public:
    enum Status {
        kOk = 0,
        kCannotOpen = 1, // no such file, or not a readable file
        kBadYaml = 2,    // not YAML, or a value of the wrong kind
        kNoDevices = 3,  // the root has no "devices"
        kNoTargets = 4,  // the root has no "targets" (the devices read stay)
    };
    enum Platform { kWin32 = 0, kWin64 = 1 };
    enum Build { kDebug = 0, kRelease = 1 };

    struct DeviceInfo {
        std::string name;
        std::string type;
        std::string plugins[2][2]; // [Platform][Build]
        // The plug-in file for this build of the core: win64, and debug
        // or release as the core was built.
        const std::string& pluginForThisBuild() const;
    };
    struct TargetInfo {
        std::string name;
        std::string deviceName;
        std::string type;
    };

    static constexpr const char* kFileName = "TrackerConfig.yml";

    TrackerConfig();
    ~TrackerConfig();
    TrackerConfig(const TrackerConfig&) = delete;
    TrackerConfig& operator=(const TrackerConfig&) = delete;

    // Empties both lists, then reads the file; returns a Status. On a YAML
    // error both lists stay empty.
    int load(const char* fileName);

    int getNumDevices() const { return int(m_devices.size()); }
    // Null for an index outside the list.
    const DeviceInfo* getDevice(int index) const;
    int getNumTargets() const { return int(m_targets.size()); }
    const TargetInfo* getTarget(int index) const;

    // The target type of a target entry's text: "HEAD" 0, "PRIMARY" 1,
    // "SECONDARY" 2 (exact case), anything else -1.
    static int targetTypeFromText(const std::string& text);

private:
    void clear();
    std::vector<std::unique_ptr<DeviceInfo>> m_devices;
    std::vector<std::unique_ptr<TargetInfo>> m_targets;
};

} // namespace kivora
