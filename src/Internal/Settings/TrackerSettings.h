// Section Settings/Hardware/Tracker: default targets, tracker devices with
// their plug-ins and targets, and the hidden-server flag.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "Internal/Settings/SettingsBase.h"

namespace kivora {

class TrackerSettings : public SettingsBase {
public:
    // Target types.
    static constexpr int kTargetNone = -1;
    static constexpr int kTargetHead = 0;
    static constexpr int kTargetPrimary = 1;
    static constexpr int kTargetSecondary = 2;
    static constexpr int kTargetTypeCount = 3;
    // Plug-in platforms.
    static constexpr int kPlatformNone = -1;
    static constexpr int kPlatformWin32 = 0;
    static constexpr int kPlatformWin64 = 1;
    static constexpr int kPlatformCount = 2;

    // "HEAD", "PRIMARY", "SECONDARY" (exact case) or -1; -1 is written "".
    static int parseTargetType(const char* text);
    static const char* targetTypeName(int type);
    // "Win32", "Win64" (exact case) or -1; -1 is written "".
    static int parsePlatform(const char* text);
    static const char* platformName(int platform);

    class TrackerTargetInfo {
    public:
        TrackerTargetInfo();

        const char* getName() const { return m_name.c_str(); }
        void setName(const char* name);
        const char* getDeviceName() const { return m_deviceName.c_str(); }
        void setDeviceName(const char* deviceName);
        int getId() const { return m_id; }
        void setId(int id) { m_id = id; }
        int getType() const { return m_type; }
        void setType(int type) { m_type = type; }
        void getPosition(float out[3]) const;
        void setPosition(const float position[3]);
        void getRotation(float out[9]) const;
        void setRotation(const float rotation[9]);
        // 4x4 row-major: rotation in rows/columns 0-2, position in column 3.
        void getTransform(float out[16]) const;

    private:
        friend class TrackerSettings;
        std::string m_name;
        std::string m_deviceName;
        int m_id = -1;
        int m_type = kTargetNone;
        std::array<float, 3> m_position{};
        std::array<float, 9> m_rotation{};
    };

    class TrackerPluginInfo {
    public:
        int getPlatform() const { return m_platform; }
        void setPlatform(int platform) { m_platform = platform; }
        const char* getDebugName() const { return m_debugName.c_str(); }
        void setDebugName(const char* name);
        const char* getReleaseName() const { return m_releaseName.c_str(); }
        void setReleaseName(const char* name);

    private:
        int m_platform = kPlatformNone;
        std::string m_debugName;
        std::string m_releaseName;
    };

    class TrackerDeviceInfo {
    public:
        TrackerDeviceInfo();

        const char* getName() const { return m_name.c_str(); }
        void setName(const char* name);
        void getPosition(float out[3]) const;
        void setPosition(const float position[3]);
        void getRotation(float out[9]) const;
        void setRotation(const float rotation[9]);
        void getTransform(float out[16]) const;

        // The entry of slot platform (0 or 1).
        TrackerPluginInfo& getPlugin(int platform);
        const TrackerPluginInfo& getPlugin(int platform) const;
        // Copies the entry into the slot of its own platform; an entry
        // without a platform is not stored.
        void setPlugin(const TrackerPluginInfo& plugin);
        // The plug-in file of the running build: the Win64 entry's debug or
        // release name.
        const char* getPluginName() const;

        void addTarget(const TrackerTargetInfo& target) { m_targets.push_back(target); }
        void clearTargets() { m_targets.clear(); }
        int getTargetCount() const { return static_cast<int>(m_targets.size()); }
        // index below getTargetCount().
        TrackerTargetInfo& getTarget(int index);
        const TrackerTargetInfo& getTarget(int index) const;

    private:
        friend class TrackerSettings;
        std::string m_name;
        std::array<float, 3> m_position{};
        std::array<float, 9> m_rotation{};
        std::array<TrackerPluginInfo, kPlatformCount> m_plugins{};
        std::vector<TrackerTargetInfo> m_targets;
    };

    explicit TrackerSettings(SettingsDocument* document);

    bool load() override;
    bool save() override;

    bool getTrackingServerHidden() const { return m_trackingServerHidden; }
    // Does not mark the object changed.
    void setTrackingServerHidden(bool hidden) { m_trackingServerHidden = hidden; }

    // false when the default target of that type is unset.
    bool getDefaultTarget(int type, TrackerTargetInfo& out) const;
    // Does not mark the object changed.
    void setDefaultTarget(int type, const TrackerTargetInfo& target);

    int getDeviceCount() const { return static_cast<int>(m_devices.size()); }
    // Index of the first device of that name, or -1.
    int findDevice(const char* name) const;
    bool getDevice(int index, TrackerDeviceInfo& out) const;
    bool getDevice(const char* name, TrackerDeviceInfo& out) const;
    bool addDevice(const TrackerDeviceInfo& device);
    bool removeDevice(int index);
    bool removeDevice(const char* name);
    // Replaces the first device called name by device; false, and nothing
    // changes, when no device has that name.
    bool updateDevice(const char* name, const TrackerDeviceInfo& device);

private:
    std::array<TrackerTargetInfo, kTargetTypeCount> m_defaultTargets;
    std::vector<TrackerDeviceInfo> m_devices;
    bool m_trackingServerHidden = false;
};

}  // namespace kivora
