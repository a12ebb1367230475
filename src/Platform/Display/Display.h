// The display adapters and attached monitors of this machine with each
// monitor's EDID block. Read from the kernel's DRM connectors
// (/sys/class/drm/card*-*), or, when the variable KIVORA_EDID_DIRECTORY
// names a folder, from the EDID files in that folder (one monitor per file,
// in name order, on one adapter), for machines without monitors and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivora::platform {

struct DisplayMonitor {
    std::string name;         // connector or file name
    std::string description;  // "Generic monitor" or the EDID's monitor name
    // "MONITOR\" + manufacturer id + product code + "\" + name, the form a
    // monitor device id has; "MONITOR\UNKNOWN\" + name for an unreadable EDID.
    std::string deviceId;
    std::string registryKey;  // the sysfs folder or the file path
    int x = 0, y = 0;         // desktop position: monitors side by side
    int width = 0, height = 0;  // pixels of the preferred timing
    int refreshHz = 0;
    int widthMm = 0, heightMm = 0;
    std::vector<uint8_t> edid;
};

struct DisplayAdapter {
    std::string name;  // "card0", or "EDID folder"
    std::string description;
    // "PCI\VEN_xxxx&DEV_yyyy" for a PCI card, the form an adapter device id
    // has; "EDID\FOLDER" for the EDID folder.
    std::string deviceId;
    std::string registryKey;
    std::vector<DisplayMonitor> monitors;
};

// The folder KIVORA_EDID_DIRECTORY names, empty when it is not set.
std::string edidDirectoryOverride();

// Adapters in order with their attached monitors, from the override folder
// when set, else from the DRM root (default /sys/class/drm).
std::vector<DisplayAdapter> enumerateDisplays();
std::vector<DisplayAdapter> enumerateDisplaysFromDrm(const std::string& root);
std::vector<DisplayAdapter> enumerateDisplaysFromFolder(const std::string& folder);

// Geometry of the first detailed timing of an EDID block; false when the
// block has none.
struct EdidTiming {
    int width = 0, height = 0, refreshHz = 0, widthMm = 0, heightMm = 0;
};
bool edidPreferredTiming(const std::vector<uint8_t>& edid, EdidTiming& timing);

}  // namespace kivora::platform
