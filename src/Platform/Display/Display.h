// The display adapters and monitors of this machine with each monitor's
// EDID block, attached or not (the flags tell; indices count both). Read,
// in this order of preference: from the EDID files of the folder the
// variable KIVORA_EDID_DIRECTORY names (one monitor per file, in name order,
// on one adapter, side by side; for machines without monitors and tests);
// from the X server of $DISPLAY through XRandR (adapters are its CRTCs,
// monitors their outputs, at their desktop positions and current modes);
// else from the kernel's DRM connectors (/sys/class/drm/card*-*) placed by
// the card's mode setting (/dev/dri/card*: each connector's CRTC gives its
// position, mode and refresh), or side by side with their preferred
// timings when the card's mode setting cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivora::platform {

struct DisplayMonitor {
    std::string name;        // connector or file name
    std::string description; // "Generic monitor" or the EDID's monitor name
    // "MONITOR\" + manufacturer id + product code + "\" + name, the form a
    // monitor device id has; "MONITOR\UNKNOWN\" + name for an unreadable EDID.
    std::string deviceId;
    std::string registryKey;   // the sysfs folder, the file path or the X output
    bool attached = true;      // connected and showing part of the desktop
    int x = 0, y = 0;          // desktop position
    int width = 0, height = 0; // pixels of the current mode (DRM, files: the preferred timing)
    int refreshHz = 0;
    int widthMm = 0, heightMm = 0;
    std::vector<uint8_t> edid;
};

struct DisplayAdapter {
    std::string name; // "card0", or "EDID folder"
    std::string description;
    // "PCI\VEN_xxxx&DEV_yyyy" for a PCI card, the form an adapter device id
    // has; "EDID\FOLDER" for the EDID folder.
    std::string deviceId;
    std::string registryKey;
    bool attached = true; // part of the desktop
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
// `deviceFolder` holds the cards' device nodes ("/dev/dri"); empty: the
// mode setting is not read and every card lies side by side.
std::vector<DisplayAdapter> enumerateDisplaysFromDrm(const std::string& root,
                                                     const std::string& deviceFolder = {});
std::vector<DisplayAdapter> enumerateDisplaysFromFolder(const std::string& folder);
// The X server `displayName` names (null: $DISPLAY); false when it cannot
// be opened or has no XRandR 1.2 or later, leaving `adapters` empty.
bool enumerateDisplaysFromXRandR(const char* displayName, std::vector<DisplayAdapter>& adapters);

// What the XRandR source reads from the server, for building the adapters
// apart from the X calls.
struct RandrOutput {
    std::string name; // "DP-1"
    bool connected = false;
    int widthMm = 0, heightMm = 0;
    std::vector<uint8_t> edid; // the output's "EDID" property
    unsigned long id = 0;
};
struct RandrCrtc {
    unsigned long id = 0;
    bool hasMode = false; // showing part of the desktop
    int x = 0, y = 0, width = 0, height = 0;
    double refreshHz = 0.0;
    std::vector<RandrOutput> outputs;
};
// CRTCs become adapters in order, their outputs monitors. Outputs on no
// CRTC (`idleOutputs`, connected or not) follow, each an unattached adapter
// of its own holding it as an unattached monitor, so that they are counted.
std::vector<DisplayAdapter> adaptersFromRandr(const std::string& server, const std::vector<RandrCrtc>& crtcs,
                                              const std::vector<RandrOutput>& idleOutputs = {});

// What the DRM source reads from a card's mode setting, per connector.
struct KmsConnector {
    std::string name; // "DP-1": the connector's sysfs name after "cardN-"
    bool connected = false;
    int widthMm = 0, heightMm = 0;
    bool onCrtc = false; // driven by a CRTC with a valid mode
    int x = 0, y = 0, width = 0, height = 0;
    double refreshHz = 0.0;
};
// The connectors of the card device node `devicePath` ("/dev/dri/card0"),
// as currently set (no probing). False when the node cannot be opened or
// has no mode setting, leaving `connectors` empty.
bool readKmsConnectors(const std::string& devicePath, std::vector<KmsConnector>& connectors);
// Places the monitors of DRM cards. `kms[i]` is card i's mode setting, or
// empty when it could not be read. A card with a reading puts each monitor
// on its connector's CRTC (position, mode, refresh; size in mm when told);
// monitors on no CRTC, disconnected, or unknown to the reading are
// unattached, and connectors of the reading that sysfs did not list are
// appended. The monitors of cards without a reading lie side by side with
// their preferred timings, right of every placed monitor.
void placeDrmMonitors(std::vector<DisplayAdapter>& adapters,
                      const std::vector<std::optional<std::vector<KmsConnector>>>& kms);

// Vertical refresh of a display mode from its dot clock and totals.
double modeRefreshHz(double dotClockHz, unsigned hTotal, unsigned vTotal, bool doubleScan, bool interlace);

// Geometry of the first detailed timing of an EDID block; false when the
// block has none.
struct EdidTiming {
    int width = 0, height = 0, refreshHz = 0, widthMm = 0, heightMm = 0;
};
bool edidPreferredTiming(const std::vector<uint8_t>& edid, EdidTiming& timing);

} // namespace kivora::platform
