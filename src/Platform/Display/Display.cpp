/*
 * Lists the machine's display adapters and their monitors from one of three sources: a folder of
 * EDID files, an X server through XRandR, or the kernel's DRM entries in sysfs. Each source is
 * first read into plain structures, and adapters are then built from those. Monitors start from
 * the preferred timing in their EDID, and what the CRTC or connector reports replaces it where
 * known. For DRM, positions come from the cards' mode setting, and cards that could not be read
 * are placed side by side to the right of the others.
 */
#include "Platform/Display/Display.h"

#include "Platform/Environment/Environment.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora::platform {

namespace {

// EDID files are 128 bytes a block; more than this is not an EDID.
constexpr size_t kMaxEdidSize = 32768;

// Gives an empty vector for a file that cannot be opened, which the EDID functions below treat as
// no EDID.
std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::vector<uint8_t> data;
    char buffer[4096];
    while (in && data.size() < kMaxEdidSize) {
        in.read(buffer, sizeof buffer);
        // The last read usually falls short and sets the stream's fail state, yet its bytes count:
        // gcount tells how many arrived, and the loop ends after they are added.
        data.insert(data.end(), buffer, buffer + in.gcount());
    }
    if (data.size() > kMaxEdidSize)
        data.resize(kMaxEdidSize);
    return data;
}

// A missing or empty file gives an empty string; callers rely on this for sysfs attributes that
// may not exist.
std::string readLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<std::string> sortedEntries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    // readdir gives no fixed order, and monitor and adapter indices follow this list. The order is
    // by bytes, so "card10" comes before "card2".
    std::sort(names.begin(), names.end());
    return names;
}

// "PCI\VEN_10DE&DEV_1C82" from the card's PCI ids (files holding "0x10de"),
// the form an adapter device id has; the first line of the card's uevent
// when the card is no PCI device.
std::string adapterDeviceId(const std::string& cardFolder)
{
    const std::string vendor = readLine(cardFolder + "/device/vendor");
    const std::string device = readLine(cardFolder + "/device/device");
    char* vendorEnd = nullptr;
    char* deviceEnd = nullptr;
    const unsigned long vendorId = std::strtoul(vendor.c_str(), &vendorEnd, 16);
    const unsigned long deviceId = std::strtoul(device.c_str(), &deviceEnd, 16);
    // Both files must hold a number and nothing else. The empty test is needed on its own, since
    // parsing an empty string also ends at its terminator and would pass as id 0.
    const bool valid = !vendor.empty() && !device.empty() && *vendorEnd == '\0' && *deviceEnd == '\0' &&
                       vendorId <= 0xFFFF && deviceId <= 0xFFFF;
    if (!valid)
        return readLine(cardFolder + "/device/uevent");
    // The bound of 0xFFFF above keeps each id at four digits, so the text is 21 characters and
    // fits.
    char text[32];
    std::snprintf(text, sizeof text, "PCI\\VEN_%.4lX&DEV_%.4lX", vendorId, deviceId);
    return text;
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Three letters of maker code and four hex digits of product code. The letters are packed five
// bits each, with 1 for A, in a big-endian word; the product code is little-endian, hence byte 11
// before byte 10. Bytes 8 to 11 of 04 43 34 12 give "ABC1234".
std::string edidIdentity(const std::vector<uint8_t>& edid)
{
    if (edid.size() < 12)
        return "UNKNOWN";
    const unsigned word = (unsigned(edid[8]) << 8) | edid[9];
    char text[16];
    std::snprintf(text, sizeof text, "%c%c%c%.2X%.2X", char('A' - 1 + ((word >> 10) & 0x1F)),
                  char('A' - 1 + ((word >> 5) & 0x1F)), char('A' - 1 + (word & 0x1F)), edid[11], edid[10]);
    return text;
}

// Without a readable preferred timing, the size and rate fields keep their defaults; callers that
// know the actual mode overwrite them afterwards.
DisplayMonitor makeMonitor(const std::string& name, const std::string& key, std::vector<uint8_t> edid)
{
    DisplayMonitor monitor;
    monitor.name = name;
    monitor.description = "Generic monitor";
    monitor.deviceId = "MONITOR\\" + edidIdentity(edid) + "\\" + name;
    monitor.registryKey = key;
    EdidTiming timing;
    if (edidPreferredTiming(edid, timing)) {
        monitor.width = timing.width;
        monitor.height = timing.height;
        monitor.refreshHz = timing.refreshHz;
        monitor.widthMm = timing.widthMm;
        monitor.heightMm = timing.heightMm;
    }
    // Moved last, because the identity and the timing are read from the same bytes above.
    monitor.edid = std::move(edid);
    return monitor;
}

// Attached monitors side by side from `x`, in order.
void layOut(DisplayAdapter& adapter, int& x)
{
    // An unattached monitor gets the current x but takes no room: widths 1920, 1280 (unattached)
    // and 1280 land at 0, 1920 and 1920. The caller's x ends at the right edge, ready for the next
    // adapter.
    for (DisplayMonitor& monitor : adapter.monitors) {
        monitor.x = x;
        monitor.y = 0;
        if (monitor.attached)
            x += monitor.width;
    }
}

void layOut(std::vector<DisplayAdapter>& adapters)
{
    // One running position for all adapters, so the second adapter starts where the first one
    // ended.
    int x = 0;
    for (DisplayAdapter& adapter : adapters)
        layOut(adapter, x);
}

// A monitor as its connector's mode setting tells (null: the reading does
// not know it, so nothing drives it).
void applyConnector(DisplayMonitor& monitor, const KmsConnector* connector)
{
    // A plugged-in monitor that no CRTC drives counts as unattached, and so does one whose
    // connector is unknown.
    monitor.attached = connector && connector->connected && connector->onCrtc;
    if (!connector)
        return;
    // A connector may report 0 for an unknown size; the size from the EDID is then kept.
    if (connector->widthMm > 0 && connector->heightMm > 0) {
        monitor.widthMm = connector->widthMm;
        monitor.heightMm = connector->heightMm;
    }
    // The mode in use may differ from the EDID's preferred one, so it replaces size and rate. A
    // connector on no CRTC keeps the preferred values. The rate is rounded, 59.94 becoming 60.
    if (connector->onCrtc) {
        monitor.x = connector->x;
        monitor.y = connector->y;
        monitor.width = connector->width;
        monitor.height = connector->height;
        monitor.refreshHz = int(std::lround(connector->refreshHz));
    }
}

// A card's monitors on the CRTCs its mode setting names; connectors sysfs
// did not list are appended.
void placeOnCrtcs(DisplayAdapter& adapter, const std::vector<KmsConnector>& connectors)
{
    // Marks the connectors already matched to a sysfs monitor; those left unmarked are the ones to
    // append.
    std::vector<bool> listed(connectors.size(), false);
    for (DisplayMonitor& monitor : adapter.monitors) {
        const KmsConnector* found = nullptr;
        for (size_t k = 0; k < connectors.size() && !found; ++k) {
            // sysfs puts the card's name in front: connector "HDMI-A-1" of "card0" is listed there
            // as "card0-HDMI-A-1".
            if (!listed[k] && adapter.name + "-" + connectors[k].name == monitor.name) {
                listed[k] = true;
                found = &connectors[k];
            }
        }
        applyConnector(monitor, found);
    }
    for (size_t k = 0; k < connectors.size(); ++k) {
        if (listed[k])
            continue;
        // No EDID is at hand here, so the device id says UNKNOWN. Appending keeps the indices of
        // the monitors sysfs listed.
        adapter.monitors.push_back(
            makeMonitor(adapter.name + "-" + connectors[k].name, adapter.registryKey, {}));
        applyConnector(adapter.monitors.back(), &connectors[k]);
    }
}

// The device node's connectors, as the kernel holds them now.
void readConnectors(int fd, const drmModeRes& resources, std::vector<KmsConnector>& connectors)
{
    for (int c = 0; c < resources.count_connectors; ++c) {
        // Asks for the state the kernel already has, without a new probe of the connector, which
        // can be slow.
        drmModeConnector* connector = drmModeGetConnectorCurrent(fd, resources.connectors[c]);
        if (!connector)
            continue;
        KmsConnector entry;
        const char* type = drmModeGetConnectorTypeName(connector->connector_type);
        // Must build the same text as sysfs uses, as placeOnCrtcs matches by name.
        entry.name =
            std::string(type ? type : "Unknown") + "-" + std::to_string(connector->connector_type_id);
        entry.connected = connector->connection == DRM_MODE_CONNECTED;
        // Limited while still unsigned, so that a huge value cannot turn negative in the
        // conversion to int.
        entry.widthMm = int(std::min<uint32_t>(connector->mmWidth, 1u << 20));
        entry.heightMm = int(std::min<uint32_t>(connector->mmHeight, 1u << 20));
        // The way to the mode goes from connector to encoder to CRTC. An id of 0 means none, and a
        // break at either step leaves the entry off any CRTC.
        drmModeEncoder* encoder =
            connector->encoder_id ? drmModeGetEncoder(fd, connector->encoder_id) : nullptr;
        drmModeCrtc* crtc = encoder && encoder->crtc_id ? drmModeGetCrtc(fd, encoder->crtc_id) : nullptr;
        if (crtc && crtc->mode_valid) {
            const drmModeModeInfo& mode = crtc->mode;
            entry.onCrtc = true;
            entry.x = int(crtc->x);
            entry.y = int(crtc->y);
            entry.width = mode.hdisplay;
            entry.height = mode.vdisplay;
            // DRM gives the clock in kHz: 148500 with totals of 2200 by 1125 makes 148500000 /
            // 2475000 = 60 Hz.
            entry.refreshHz =
                modeRefreshHz(double(mode.clock) * 1000.0, mode.htotal, mode.vtotal,
                              mode.flags & DRM_MODE_FLAG_DBLSCAN, mode.flags & DRM_MODE_FLAG_INTERLACE);
            // Reached when the totals or the clock are zero; the mode's own whole-number rate is
            // used instead.
            if (entry.refreshHz <= 0.0)
                entry.refreshHz = mode.vrefresh;
        }
        if (crtc)
            drmModeFreeCrtc(crtc);
        if (encoder)
            drmModeFreeEncoder(encoder);
        drmModeFreeConnector(connector);
        connectors.push_back(std::move(entry));
    }
}

// XRandR 1.5 caps an EDID property at 32 KiB like the files above.
std::vector<uint8_t> outputEdid(::Display* display, RROutput output, Atom edidAtom)
{
    std::vector<uint8_t> edid;
    if (edidAtom == None)
        return edid;
    unsigned char* data = nullptr;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    // The request counts in units of four bytes, so 32768 bytes are 8192 units.
    const long longs = long(kMaxEdidSize / 4);
    // The property is accepted just as 8-bit integers; in any other format the count would not be
    // a count of bytes.
    if (XRRGetOutputProperty(display, output, edidAtom, 0, longs, False, False, AnyPropertyType, &type,
                             &format, &count, &remaining, &data) == Success &&
        data && format == 8 && type == XA_INTEGER)
        edid.assign(data, data + std::min<unsigned long>(count, kMaxEdidSize));
    // The data may have been allocated even where the type did not fit, so it is freed apart from
    // the test above.
    if (data)
        XFree(data);
    return edid;
}

// Copies all it needs into a RandrOutput, so the result outlives the X structures. Empty when the
// server gives no information on the output.
std::optional<RandrOutput> readOutput(::Display* display, XRRScreenResources* resources, RROutput id,
                                      Atom edidAtom)
{
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, id);
    if (!info)
        return std::nullopt;
    RandrOutput output;
    output.id = id;
    output.name.assign(info->name, size_t(std::max(0, info->nameLen)));
    output.connected = info->connection == RR_Connected;
    output.widthMm = int(info->mm_width);
    output.heightMm = int(info->mm_height);
    // The name is stored inside info, so it had to be copied before this.
    XRRFreeOutputInfo(info);
    output.edid = outputEdid(display, id, edidAtom);
    return output;
}

double modeRefresh(const XRRModeInfo& mode)
{
    // XRandR's dot clock is already in Hz, unlike DRM's, so it goes in unscaled.
    return modeRefreshHz(double(mode.dotClock), mode.hTotal, mode.vTotal, mode.modeFlags & RR_DoubleScan,
                         mode.modeFlags & RR_Interlace);
}

} // namespace

// Rate = dot clock / (dots per line * lines). Double scan draws each line twice and halves the
// rate; interlace sends half the lines per field and doubles it. 74.25 MHz with 2200 by 1125
// interlaced gives 74250000 / (2200 * 562.5) = 60. Zero totals give 0 instead of a division by
// zero.
double modeRefreshHz(double dotClockHz, unsigned hTotal, unsigned vTotal, bool doubleScan, bool interlace)
{
    double lines = double(vTotal);
    if (doubleScan)
        lines *= 2;
    if (interlace)
        lines /= 2;
    const double dots = double(hTotal) * lines;
    return dots > 0 ? dotClockHz / dots : 0.0;
}

// True means that the mode setting was read, even if it names no connector; false means that
// nothing is known. placeDrmMonitors treats the two differently.
bool readKmsConnectors(const std::string& devicePath, std::vector<KmsConnector>& connectors)
{
    connectors.clear();
    // Reading the mode setting needs neither master rights nor write access.
    const int fd = open(devicePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    drmModeRes* resources = drmModeGetResources(fd);
    if (resources) {
        readConnectors(fd, *resources, connectors);
        drmModeFreeResources(resources);
    }
    close(fd);
    // The pointer has been freed by now and is merely compared with null, not followed.
    return resources != nullptr;
}

// kms runs parallel to adapters: entry a belongs to adapter a, and an empty or missing entry means
// that the card's mode setting could not be read.
void placeDrmMonitors(std::vector<DisplayAdapter>& adapters,
                      const std::vector<std::optional<std::vector<KmsConnector>>>& kms)
{
    // Cards without a reading go right of every placed monitor.
    int right = 0;
    // All cards with a reading come first, since the right edge is known only after the last of
    // them. Monitors at x 0 and 1920, each 1920 wide, give 3840.
    for (size_t a = 0; a < adapters.size(); ++a) {
        if (a >= kms.size() || !kms[a])
            continue;
        placeOnCrtcs(adapters[a], *kms[a]);
        for (const DisplayMonitor& monitor : adapters[a].monitors)
            if (monitor.attached)
                right = std::max(right, monitor.x + monitor.width);
    }
    // layOut moves the edge on, so several unread cards follow one another without overlap. With
    // no reading at all, they start at 0.
    for (size_t a = 0; a < adapters.size(); ++a)
        if (a >= kms.size() || !kms[a])
            layOut(adapters[a], right);
}

// Reads the first detailed timing descriptor, 18 bytes from offset 54, hence the minimum of 72
// bytes. On false the caller's timing is left untouched.
bool edidPreferredTiming(const std::vector<uint8_t>& edid, EdidTiming& timing)
{
    if (edid.size() < 72)
        return false;
    const uint8_t* d = edid.data() + 54;
    const unsigned pixelClock = unsigned(d[0]) | (unsigned(d[1]) << 8); // 10 kHz units
    // A zero clock marks a descriptor that holds something other than a timing.
    if (pixelClock == 0)
        return false;
    // Each value has 12 bits: the low eight in a byte of their own, the high four in half of a
    // shared byte. d[2] = 0x80 with d[4] = 0x70 gives 0x780, or 1920 pixels.
    const int hActive = d[2] | ((d[4] & 0xF0) << 4);
    const int hBlank = d[3] | ((d[4] & 0x0F) << 8);
    const int vActive = d[5] | ((d[7] & 0xF0) << 4);
    const int vBlank = d[6] | ((d[7] & 0x0F) << 8);
    timing.width = hActive;
    timing.height = vActive;
    // The image size in millimetres is packed the same way, with d[14] holding the high bits of
    // both values.
    timing.widthMm = d[12] | ((d[14] & 0xF0) << 4);
    timing.heightMm = d[13] | ((d[14] & 0x0F) << 8);
    const long total = long(hActive + hBlank) * long(vActive + vBlank);
    // Adding 0.5 rounds to the nearest: a clock of 14850 over 2200 by 1125 gives 60. Zero totals
    // give a rate of 0.
    timing.refreshHz = total > 0 ? int((pixelClock * 10000.0) / double(total) + 0.5) : 0;
    return true;
}

// An unset variable and an empty one mean the same: no override.
std::string edidDirectoryOverride()
{
    return getEnv("KIVORA_EDID_DIRECTORY").value_or("");
}

// Anything not in the exact form gives an empty string, and the caller then keeps its own device
// id.
std::string edidAdapterIdOverride()
{
    std::optional<std::string> value = getEnv("KIVORA_EDID_ADAPTER_ID");
    if (!value)
        return {};
    // "PCI\VEN_" 4 hex digits "&DEV_" 4 hex digits, nothing else.
    std::string id = *std::move(value);
    const std::string vendorPart = "PCI\\VEN_";
    const std::string devicePart = "&DEV_";
    auto upper = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        return text;
    };
    // Lets lower-case input through; the id comes back in capitals, as adapterDeviceId writes it.
    id = upper(id);
    // The length is tested first, as compare throws when its start lies beyond the end of the
    // string. The full form has 8 + 4 + 5 + 4 = 21 characters.
    if (id.size() != vendorPart.size() + 4 + devicePart.size() + 4 ||
        id.compare(0, vendorPart.size(), vendorPart) != 0 ||
        id.compare(vendorPart.size() + 4, devicePart.size(), devicePart) != 0)
        return {};
    // The two groups of hex digits start at positions 8 and 17.
    for (size_t at : {vendorPart.size(), vendorPart.size() + 4 + devicePart.size()})
        for (size_t i = at; i < at + 4; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(id[i])))
                return {};
    return id;
}

// Tries the sources in a fixed order: override folder, X server, DRM. A folder that is set but
// missing gives an empty list, without falling back to the real displays.
std::vector<DisplayAdapter> enumerateDisplays()
{
    const std::string folder = edidDirectoryOverride();
    if (!folder.empty())
        return enumerateDisplaysFromFolder(folder);
    std::vector<DisplayAdapter> adapters;
    const std::string display = getEnvOr("DISPLAY", "");
    // An X server that answers but lists no adapter also leads on to DRM.
    if (!display.empty() && enumerateDisplaysFromXRandR(display.c_str(), adapters) && !adapters.empty())
        return adapters;
    return enumerateDisplaysFromDrm("/sys/class/drm", "/dev/dri");
}

// Makes one adapter per CRTC, then one per idle output, so adapter indices cover both. It works on
// copied data alone and needs no X connection.
std::vector<DisplayAdapter> adaptersFromRandr(const std::string& server, const std::vector<RandrCrtc>& crtcs,
                                              const std::vector<RandrOutput>& idleOutputs)
{
    std::vector<DisplayAdapter> adapters;
    for (size_t c = 0; c < crtcs.size(); ++c) {
        const RandrCrtc& crtc = crtcs[c];
        DisplayAdapter adapter;
        adapter.name = "CRTC" + std::to_string(c);
        adapter.description = "XRandR CRTC " + std::to_string(crtc.id) + " of " + server;
        // Vendor and device positions of the PCI form stay empty.
        adapter.deviceId = "XRANDR\\CRTC_" + std::to_string(crtc.id);
        adapter.registryKey = server;
        // A CRTC counts as attached when it has a mode and drives at least one output; its
        // monitors must be connected as well.
        adapter.attached = crtc.hasMode && !crtc.outputs.empty();
        for (const RandrOutput& output : crtc.outputs) {
            DisplayMonitor monitor = makeMonitor(output.name, server + " " + output.name, output.edid);
            monitor.attached = adapter.attached && output.connected;
            // All outputs of one CRTC show the same area, so mirrored monitors share position,
            // size and rate. These replace the preferred timing that makeMonitor took from the
            // EDID.
            monitor.x = crtc.x;
            monitor.y = crtc.y;
            monitor.width = crtc.width;
            monitor.height = crtc.height;
            monitor.refreshHz = int(std::lround(crtc.refreshHz));
            if (output.widthMm > 0 && output.heightMm > 0) {
                monitor.widthMm = output.widthMm;
                monitor.heightMm = output.heightMm;
            }
            adapter.monitors.push_back(std::move(monitor));
        }
        adapters.push_back(std::move(adapter));
    }
    // An idle output has no position or mode, so its size and rate remain those of its EDID, if it
    // has one.
    for (size_t o = 0; o < idleOutputs.size(); ++o) {
        const RandrOutput& output = idleOutputs[o];
        DisplayAdapter adapter;
        adapter.name = "OUTPUT" + std::to_string(o);
        adapter.description = "XRandR output " + output.name + " of " + server + " on no CRTC";
        adapter.deviceId = "XRANDR\\OUTPUT_" + std::to_string(output.id);
        adapter.registryKey = server;
        adapter.attached = false;
        DisplayMonitor monitor = makeMonitor(output.name, server + " " + output.name, output.edid);
        monitor.attached = false;
        if (output.widthMm > 0 && output.heightMm > 0) {
            monitor.widthMm = output.widthMm;
            monitor.heightMm = output.heightMm;
        }
        adapter.monitors.push_back(std::move(monitor));
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

// False means that the server or a usable XRandR could not be reached; true may still come with an
// empty list. Every way out after a successful open closes the display.
bool enumerateDisplaysFromXRandR(const char* displayName, std::vector<DisplayAdapter>& adapters)
{
    adapters.clear();
    ::Display* display = XOpenDisplay(displayName);
    if (!display)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Outputs and CRTCs exist in the protocol from version 1.2 on, so an older server is turned
    // down.
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 2)) {
        XCloseDisplay(display);
        return false;
    }
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!resources) {
        XCloseDisplay(display);
        return false;
    }
    // Asks for the atom without creating it. If the server has none of that name the result is
    // None, and outputEdid then returns no bytes.
    const Atom edidAtom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
    std::vector<RandrCrtc> crtcs;
    for (int c = 0; c < resources->ncrtc; ++c) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, resources->crtcs[c]);
        if (!info)
            continue;
        RandrCrtc crtc;
        crtc.id = resources->crtcs[c];
        crtc.hasMode = info->mode != None;
        crtc.x = info->x;
        crtc.y = info->y;
        crtc.width = int(info->width);
        crtc.height = int(info->height);
        // The CRTC gives just a mode id; timing details are in the screen resources, so the id is
        // looked up there.
        for (int m = 0; m < resources->nmode; ++m)
            if (resources->modes[m].id == info->mode)
                crtc.refreshHz = modeRefresh(resources->modes[m]);
        for (int o = 0; o < info->noutput; ++o)
            if (std::optional<RandrOutput> output =
                    readOutput(display, resources, info->outputs[o], edidAtom))
                crtc.outputs.push_back(std::move(*output));
        XRRFreeCrtcInfo(info);
        crtcs.push_back(std::move(crtc));
    }
    // Outputs that no CRTC drives, connected or not, are counted too.
    std::vector<RandrOutput> idle;
    for (int o = 0; o < resources->noutput; ++o) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[o]);
        // An output whose information cannot be read is treated as driven, which leaves it out of
        // the idle list.
        const bool onCrtc = !info || info->crtc != None;
        if (info)
            XRRFreeOutputInfo(info);
        if (!onCrtc)
            if (std::optional<RandrOutput> output =
                    readOutput(display, resources, resources->outputs[o], edidAtom))
                idle.push_back(std::move(*output));
    }
    XRRFreeScreenResources(resources);
    // The name belongs to the connection, so it is copied before the display is closed.
    const std::string server = DisplayString(display);
    XCloseDisplay(display);
    adapters = adaptersFromRandr(server, crtcs, idle);
    return true;
}

// Presents the folder as a single adapter with one monitor per regular file, in name order. An
// existing folder without files still gives that adapter; a path that is no folder gives none.
std::vector<DisplayAdapter> enumerateDisplaysFromFolder(const std::string& folder)
{
    std::vector<DisplayAdapter> adapters;
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return adapters;
    DisplayAdapter adapter;
    adapter.name = "EDID folder";
    adapter.description = "EDID files";
    adapter.deviceId = "EDID\\FOLDER";
    if (const std::string id = edidAdapterIdOverride(); !id.empty())
        adapter.deviceId = id;
    adapter.registryKey = folder;
    for (const std::string& name : sortedEntries(folder)) {
        const std::string path = folder + "/" + name;
        // Subfolders are passed over. The content is not a condition: a file too short for an EDID
        // becomes a monitor with identity UNKNOWN.
        if (isRegularFile(path))
            adapter.monitors.push_back(makeMonitor(name, path, readBytes(path)));
    }
    adapters.push_back(std::move(adapter));
    layOut(adapters);
    return adapters;
}

// Pairs each card with its connector entries, then asks the card's device node for positions. An
// empty deviceFolder skips that step, and the monitors are laid out side by side.
std::vector<DisplayAdapter> enumerateDisplaysFromDrm(const std::string& root, const std::string& deviceFolder)
{
    std::vector<DisplayAdapter> adapters;
    std::vector<std::optional<std::vector<KmsConnector>>> kms;
    const std::vector<std::string> entries = sortedEntries(root);
    for (const std::string& card : entries) {
        // Cards are "cardN"; their connectors "cardN-<connector>".
        if (card.rfind("card", 0) != 0 || card.find('-') != std::string::npos)
            continue;
        DisplayAdapter adapter;
        adapter.name = card;
        adapter.registryKey = root + "/" + card;
        adapter.deviceId = adapterDeviceId(adapter.registryKey);
        adapter.description = "DRM " + card;
        bool hasConnector = false;
        for (const std::string& connector : entries) {
            // The dash belongs to the prefix, so "card1" does not take the connectors of "card10".
            if (connector.rfind(card + "-", 0) != 0)
                continue;
            hasConnector = true;
            const std::string folder = root + "/" + connector;
            // Disconnected and switched-off connectors stay in the list,
            // unattached, so that indices count them.
            const bool connected = readLine(folder + "/status") == "connected";
            const std::string enabled = readLine(folder + "/enabled");
            std::vector<uint8_t> edid = connected ? readBytes(folder + "/edid") : std::vector<uint8_t>{};
            DisplayMonitor monitor = makeMonitor(connector, folder, std::move(edid));
            // A missing "enabled" file reads as an empty string and counts as enabled. This is a
            // first answer: where the mode setting can be read, applyConnector sets the flag anew.
            monitor.attached = connected && enabled != "disabled";
            adapter.monitors.push_back(std::move(monitor));
        }
        // Skipped before anything is added to kms, which keeps kms and adapters at equal indices.
        if (!hasConnector)
            continue;
        std::vector<KmsConnector> connectors;
        // Exactly one entry is added for each adapter: the reading, or an empty optional when the
        // node could not be read.
        if (!deviceFolder.empty() && readKmsConnectors(deviceFolder + "/" + card, connectors))
            kms.emplace_back(std::move(connectors));
        else
            kms.emplace_back();
        adapters.push_back(std::move(adapter));
    }
    placeDrmMonitors(adapters, kms);
    return adapters;
}

} // namespace kivora::platform
