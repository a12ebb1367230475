// The display adapters and monitors of this machine with each monitor's
// EDID block, attached or not (the flags tell; indices count both). Read,
// in this order of preference: from the EDID files of the folder the
// variable KIVORA_EDID_DIRECTORY names (one monitor per file, in name order,
// on one adapter, side by side; for machines without monitors and tests);
// from the X server of $DISPLAY through XRandR (adapters are its CRTCs,
// monitors their outputs, at their desktop positions and current modes);
// else from the kernel's DRM connectors (/sys/class/drm/card*-*, side by
// side with their preferred timings, as the kernel tells no positions).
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
    std::string registryKey;  // the sysfs folder, the file path or the X output
    bool attached = true;     // connected and showing part of the desktop
    int x = 0, y = 0;         // desktop position
    int width = 0, height = 0;  // pixels of the current mode (DRM, files: the preferred timing)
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
    bool attached = true;  // part of the desktop
    std::vector<DisplayMonitor> monitors;
};

// The folder KIVORA_EDID_DIRECTORY names, empty when it is not set.
std::string edidDirectoryOverride();
// The device id KIVORA_EDID_ADAPTER_ID gives the folder's adapter, in the
// PCI form a DRM card has ("PCI\VEN_10DE&DEV_1C82", hex digits in upper
// case), so that the folder stands for a card of that maker. Empty when
// the variable is not set or not of that form.
std::string edidAdapterIdOverride();

// Adapters in order with their attached monitors, from the override folder
// when set, else from the DRM root (default /sys/class/drm).
std::vector<DisplayAdapter> enumerateDisplays();
std::vector<DisplayAdapter> enumerateDisplaysFromDrm(const std::string& root);
std::vector<DisplayAdapter> enumerateDisplaysFromFolder(const std::string& folder);
// The X server `displayName` names (null: $DISPLAY); false when it cannot
// be opened or has no XRandR 1.2 or later, leaving `adapters` empty.
bool enumerateDisplaysFromXRandR(const char* displayName, std::vector<DisplayAdapter>& adapters);

// What the XRandR source reads from the server, for building the adapters
// apart from the X calls.
struct RandrOutput {
    std::string name;  // "DP-1"
    bool connected = false;
    int widthMm = 0, heightMm = 0;
    std::vector<uint8_t> edid;  // the output's "EDID" property
};
struct RandrCrtc {
    unsigned long id = 0;
    bool hasMode = false;  // showing part of the desktop
    int x = 0, y = 0, width = 0, height = 0;
    double refreshHz = 0.0;
    std::vector<RandrOutput> outputs;
};
std::vector<DisplayAdapter> adaptersFromRandr(const std::string& server, const std::vector<RandrCrtc>& crtcs);

// Geometry of the first detailed timing of an EDID block; false when the
// block has none.
struct EdidTiming {
    int width = 0, height = 0, refreshHz = 0, widthMm = 0, heightMm = 0;
};
bool edidPreferredTiming(const std::vector<uint8_t>& edid, EdidTiming& timing);

}  // namespace kivora::platform
