// The system-information tree of the model and its export for support.
#include "ControlPanel/ControlPanelModel.h"

#include "Internal/Reporting/Logger.h"
#include "Internal/Settings/Settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unistd.h>

using namespace kivora::controlpanel;

namespace {

// Entries of the version collection.
constexpr int kEntryTrackingServer = 0;
constexpr int kEntryBoard = 1;
constexpr int kEntryBootLoader = 3;
constexpr int kEntryEmbeddedOs = 4;
constexpr int kEntryApplicationFirmware = 5;
constexpr int kEntryDisplayFpga = 6;

// The board's embedded operating system; its row shows the application
// firmware entry, as the "Ombrix Application" row does.
constexpr const char* kEmbeddedOsName = "uClinux";

constexpr size_t kSerialBufferSize = 260;
// These are the sizes told to the SDK for display attributes. The buffer behind them always has
// the long size, so neither may exceed it.
constexpr int kLongAttributeSize = 256;
constexpr int kShortAttributeSize = 56;

// The criteria's text fields hold 259 characters and the terminator.
constexpr size_t kCriteriaTextSize = sizeof(SCDebuggingCriteria::folder);

// Appends a row as the parent's last child, so the order of calls is the order on screen. The tag
// must be a valid XML name, while the label is free text: hence "SerialNumber" beside "Serial
// Number". The attributes copy their text, so temporaries may be passed.
tinyxml2::XMLElement* addNode(tinyxml2::XMLElement* parent, const char* tag, const std::string& label,
                              const std::string& value = {})
{
    tinyxml2::XMLElement* node = parent->InsertNewChildElement(tag);
    node->SetAttribute("Name", label.c_str());
    node->SetAttribute("Value", value.c_str());
    node->SetAttribute("Hidden", "false");
    return node;
}

std::string versionText(const SCVersionEntry& entry)
{
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", entry.major, entry.minor, entry.build, entry.revision);
    return text;
}

std::string descriptionText(const SCVersionEntry& entry)
{
    // The length is bounded by the field, so a description that fills it without a terminator is
    // still read correctly.
    return std::string(entry.description, strnlen(entry.description, sizeof entry.description));
}

// Uses the stream's default of six significant digits without trailing zeros: 60.0 becomes "60"
// and 59.94006 becomes "59.9401", where std::to_string would print "60.000000".
template <typename T> std::string streamed(T value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string bufferText(const char* buffer, size_t size)
{
    return std::string(buffer, strnlen(buffer, size));
}

} // namespace

// Returns the hidden flag and fills the two strings. An attribute that is absent, or a null
// element, leaves the caller's string as it was, and only the exact text "true" counts as hidden.
bool ControlPanelModel::getSystemInfoNodeAttributes(const tinyxml2::XMLElement* element, std::string& name,
                                                    std::string& value)
{
    bool hidden = false;
    if (!element)
        return hidden;
    for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
        if (std::strcmp(a->Name(), "Name") == 0)
            name = a->Value();
        else if (std::strcmp(a->Name(), "Value") == 0)
            value = a->Value();
        else if (std::strcmp(a->Name(), "Hidden") == 0)
            hidden = std::strcmp(a->Value(), "true") == 0;
    }
    return hidden;
}

tinyxml2::XMLDocument& ControlPanelModel::buildSystemInfo()
{
    // Frees every node of the previous tree, so element pointers and view items taken from it are
    // invalid from here on. The reference returned is to this same member document.
    m_systemInfo.Clear();
    // The declaration has to come before the root element for the saved file to be well-formed
    // XML.
    m_systemInfo.InsertEndChild(m_systemInfo.NewDeclaration("xml version=\"1.0\""));
    tinyxml2::XMLElement* root = m_systemInfo.NewElement("root");
    m_systemInfo.InsertEndChild(root);
    buildKivoraBranch(root);
    buildPcBranch(root);
    return m_systemInfo;
}

// Each query to the system client stands alone: when it fails, its rows are left out rather than
// shown blank, and the later ones are still tried. Software Version and the group rows need no
// client, so Sensors and Firmware can appear with nothing below them.
void ControlPanelModel::buildKivoraBranch(tinyxml2::XMLElement* root)
{
    tinyxml2::XMLElement* kivora = addNode(root, "Kivora", "Kivora");

    char serial[kSerialBufferSize] = {};
    if (isSystemClientReady() &&
        m_client.getSerialNumber(m_systemClient, SC_SERIAL_SYSTEM, serial, sizeof serial) == 0)
        addNode(kivora, "SerialNumber", "Serial Number", bufferText(serial, sizeof serial));

    addNode(kivora, "SoftwareVersion", "Software Version", getSoftwareVersion());

    // One record serves four queries. It is reset before each reuse, so that no entry from an
    // earlier reply can show up in a later row.
    auto versions = std::make_unique<SCVersionCollectionState>();
    if (isSystemClientReady() && m_client.getVersionCollectionState(m_systemClient, versions.get()) == 0)
        addNode(kivora, "DisplayPanel", "Display Panel", versionText(versions->entries[kEntryDisplayFpga]));
    *versions = SCVersionCollectionState{};
    if (isSystemClientReady() && m_client.getVersionCollectionState(m_systemClient, versions.get()) == 0)
        addNode(kivora, "SystemBoard", "System Board", descriptionText(versions->entries[kEntryBoard]));

    char stylusSerial[kSerialBufferSize] = {};
    if (isSystemClientReady() &&
        m_client.getSerialNumber(m_systemClient, SC_SERIAL_STYLUS, stylusSerial, sizeof stylusSerial) == 0)
        addNode(kivora, "StylusSerialNumber", "Stylus Serial Number",
                bufferText(stylusSerial, sizeof stylusSerial));

    tinyxml2::XMLElement* tracking = addNode(kivora, "KivoraTracking", "Kivora Tracking");
    *versions = SCVersionCollectionState{};
    if (isSystemClientReady() && m_client.getVersionCollectionState(m_systemClient, versions.get()) == 0)
        addNode(tracking, "TrackerVersion", "Tracker Version",
                versionText(versions->entries[kEntryTrackingServer]));

    tinyxml2::XMLElement* sensors = addNode(tracking, "Sensors", "Sensors");
    if (isSystemClientReady()) {
        // Both pairs are read before any row is added because the rows interleave them: stylus 11
        // and 14 with glasses 12 and 13 are listed as 11, 12, 13, 14. If only the glasses answer,
        // just the two centre rows appear.
        int32_t stylusFirst = 0, stylusSecond = 0, glassesFirst = 0, glassesSecond = 0;
        const bool stylus =
            m_client.getSerialNumberStylusSensors(m_systemClient, &stylusFirst, &stylusSecond) == 0;
        const bool glasses =
            m_client.getSerialNumberGlassesSensors(m_systemClient, &glassesFirst, &glassesSecond) == 0;
        if (stylus)
            addNode(sensors, "Left", "Left", std::to_string(stylusFirst));
        if (glasses) {
            addNode(sensors, "LeftCenter", "Left Center", std::to_string(glassesFirst));
            addNode(sensors, "RightCenter", "Right Center", std::to_string(glassesSecond));
        }
        if (stylus)
            addNode(sensors, "Right", "Right", std::to_string(stylusSecond));
    }

    tinyxml2::XMLElement* firmware = addNode(tracking, "Firmware", "Firmware");
    *versions = SCVersionCollectionState{};
    if (isSystemClientReady() && m_client.getVersionCollectionState(m_systemClient, versions.get()) == 0) {
        addNode(firmware, "kernel", "kernel", versionText(versions->entries[kEntryEmbeddedOs]));
        addNode(firmware, "uBoot", "uBoot", versionText(versions->entries[kEntryBootLoader]));
        addNode(firmware, kEmbeddedOsName, kEmbeddedOsName,
                versionText(versions->entries[kEntryApplicationFirmware]));
        addNode(firmware, "OmbrixApplication", "Ombrix Application",
                versionText(versions->entries[kEntryApplicationFirmware]));
        addNode(firmware, "DFPGA", "DFPGA", versionText(versions->entries[kEntryDisplayFpga]));
    }
}

// Adds the rows shared by the Kivora display and the generic monitors. Sizes, rate and position
// start at zero, so a value the SDK does not write is shown as zero.
void ControlPanelModel::addDisplayRows(tinyxml2::XMLElement* parent, KVTWObject* display)
{
    int width = 0, height = 0;
    m_sdk.getDisplayResolution(display, &width, &height);
    addNode(parent, "Resolution", "Resolution", std::to_string(width) + " x " + std::to_string(height));

    char text[kLongAttributeSize] = {};
    // The buffer is wiped before each query and again on failure, so an attribute never shows the
    // text of the one before it or a partial answer. The result is a copy, which lets the next
    // call reuse the buffer.
    auto attribute = [&](int which, int size) {
        std::memset(text, 0, sizeof text);
        if (m_sdk.getDisplayAttributeString(display, which, text, size) != KVTW_OK)
            std::memset(text, 0, sizeof text);
        return bufferText(text, static_cast<size_t>(size));
    };
    addNode(parent, "ManufacturerCode", "Manufacturer Code",
            attribute(KVTW_DISPLAY_ATTRIBUTE_MANUFACTURER_NAME, kShortAttributeSize));
    addNode(parent, "ProductCode", "Product Code",
            attribute(KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE, kShortAttributeSize));
    const std::string serialHex = attribute(KVTW_DISPLAY_ATTRIBUTE_SERIAL_NUMBER, kShortAttributeSize);
    // The text is read as hexadecimal and shown in decimal: "1A2B" becomes 6699. Reading stops at
    // the first character that is no hex digit, an empty text gives 0, and the cast keeps the low
    // 32 bits.
    const unsigned long serial = std::strtoul(serialHex.c_str(), nullptr, 16);
    addNode(parent, "SerialNumber", "Serial Number", std::to_string(static_cast<uint32_t>(serial)));
    addNode(parent, "ConnectionType", "Connection Type",
            attribute(KVTW_DISPLAY_ATTRIBUTE_VIDEO_INTERFACE, kShortAttributeSize));
    addNode(parent, "GraphicsAdapterName", "Graphics Adapter Name",
            attribute(KVTW_DISPLAY_ATTRIBUTE_ADAPTER_STRING, kLongAttributeSize));
    float rate = 0.0f;
    m_sdk.getDisplayRefreshRate(display, &rate);
    addNode(parent, "RefreshRate", "Refresh Rate", streamed(rate));
    int x = 0, y = 0;
    m_sdk.getDisplayPosition(display, &x, &y);
    // The sign is kept, so a display to the left of the origin reads like "-1920, 0".
    addNode(parent, "VirtualDesktopPosition", "Virtual Desktop Position",
            std::to_string(x) + ", " + std::to_string(y));
}

void ControlPanelModel::buildPcBranch(tinyxml2::XMLElement* root)
{
    // A pcInformation function set in the options replaces reading the machine itself.
    const PcInformation pc = m_options.pcInformation ? m_options.pcInformation() : readPcInformation();
    tinyxml2::XMLElement* node = addNode(root, "PC", "PC");
    addNode(node, "OSName", "OS Name", pc.osName);
    addNode(node, "OSVersion", "OS Version", pc.osVersion);
    addNode(node, "OSManufacturer", "OS Manufacturer", pc.osManufacturer);
    addNode(node, "SystemManufacturer", "System Manufacturer", pc.systemManufacturer);
    addNode(node, "SystemModel", "System Model", pc.systemModel);
    addNode(node, "Processor", "Processor", pc.processor);
    addNode(node, "SystemType", "System Type", pc.systemType);
    addNode(node, "TotalPhysicalMemory", "Total Physical Memory", pc.totalPhysicalMemory);
    tinyxml2::XMLElement* path = addNode(node, "Path", "Path");
    addNode(path, "System", "System", pc.pathSystem);
    addNode(path, "User", "User", pc.pathUser);
    addNode(path, "Default", "Default", pc.pathDefault);

    KVTWObject* stereoDisplay = nullptr;
    // Only the first display of this type is asked for. Without one the whole branch is left out
    // and the PC rows stand alone.
    if (m_sdk.findDisplayByType(m_sdkContext, KVTW_DISPLAY_TYPE_KIVORA, 0, &stereoDisplay) == KVTW_OK &&
        stereoDisplay) {
        tinyxml2::XMLElement* velmora = addNode(node, "Velmora", "Velmora");
        addDisplayRows(velmora, stereoDisplay);
        double first = 0, second = 0, third = 0;
        // The call fills three angles, of which only the second is shown.
        if (isSystemClientReady() && m_client.getDisplayAngles(m_systemClient, &first, &second, &third) == 0)
            addNode(velmora, "DisplayAngle", "Display Angle ", streamed(second));
    }

    int count = 0;
    // A failed count is treated as no monitors, whatever the call left in the variable.
    if (m_sdk.getNumDisplaysByType(m_sdkContext, KVTW_DISPLAY_TYPE_GENERIC, &count) != KVTW_OK)
        count = 0;
    for (int i = 0; i < count; ++i) {
        KVTWObject* display = nullptr;
        if (m_sdk.findDisplayByType(m_sdkContext, KVTW_DISPLAY_TYPE_GENERIC, i, &display) != KVTW_OK ||
            !display)
            continue;
        char monitor[kLongAttributeSize] = {};
        if (m_sdk.getDisplayAttributeString(display, KVTW_DISPLAY_ATTRIBUTE_MONITOR_STRING, monitor,
                                            sizeof monitor) != KVTW_OK)
            std::memset(monitor, 0, sizeof monitor);
        // The tag carries the SDK's index, so a display skipped above leaves a gap: if 1 cannot be
        // found among 0 to 2, the tags are Monitor0 and Monitor2. The visible label is the
        // monitor's own text, empty when that could not be read.
        const std::string tag = "Monitor" + std::to_string(i);
        tinyxml2::XMLElement* element = addNode(node, tag.c_str(), bufferText(monitor, sizeof monitor));
        addDisplayRows(element, display);
    }
}

// Saves the tree as ControlPanelSystemInfo.xml in the log folder, written
// to a temporary file there first and renamed, so the server never reads a
// half-written file. Empty when it could not be saved.
std::string ControlPanelModel::saveSystemInfoFile()
{
    std::string folder = kivora::Logger::getInstance()->getLogDirectory();
    if (folder.empty())
        return {};
    if (folder.back() != '/')
        folder += '/';
    const std::string path = folder + kSystemInfoFileName;
    // exportSystemInfo copies this path into a criteria field without checking its length again,
    // so one that leaves no room for the terminator is refused here.
    if (path.size() >= kCriteriaTextSize)
        return {};
    // mkstemp replaces the X's in place, so the string must be writable. Staying in the target
    // folder keeps the later rename within one file system, where it replaces the old file in a
    // single step.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        KV_DEV_WARN("Could not create a file in %s (%s).", folder.c_str(), std::strerror(errno));
        return {};
    }
    FILE* file = ::fdopen(fd, "wb");
    // Until fdopen succeeds the descriptor is still ours to close; afterwards fclose closes it
    // along with the stream.
    if (!file) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return {};
    }
    const bool written = m_systemInfo.SaveFile(file, false) == tinyxml2::XML_SUCCESS;
    // fflush must come before fsync, which only reaches data already handed to the system. Each
    // result is stored instead of returning early, so the stream is closed on every path.
    const bool flushed = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    // The rename is reached only when all three steps succeeded; otherwise an existing file at the
    // path stays as it was.
    if (!written || !flushed || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        KV_DEV_WARN("Could not write %s.", path.c_str());
        ::unlink(temporary.c_str());
        return {};
    }
    return path;
}

bool ControlPanelModel::exportSystemInfo(const char* folder)
{
    // The criteria's folder field holds the folder and its terminator.
    if (!folder || std::strlen(folder) >= kCriteriaTextSize)
        return false;
    auto criteria = std::make_unique<SCDebuggingCriteria>();
    // The zero fill also supplies the terminators: the copies below take only the characters of
    // each string.
    std::memset(criteria.get(), 0, sizeof *criteria);
    criteria->flags = 4;
    std::memcpy(criteria->folder, folder, std::strlen(folder));
    uint32_t files = 0;
    if (m_settings) {
        const char* settingsFile = m_settings->getFilePath(m_settings->getFileIndex());
        // A settings path that is null or too long is skipped and does not fail the export. The
        // counter then stays at 0, so the saved tree takes the first slot and fileCount becomes 1
        // instead of 2.
        if (settingsFile && std::strlen(settingsFile) < kCriteriaTextSize)
            std::memcpy(criteria->files[files++], settingsFile, std::strlen(settingsFile));
    }
    // Writes the tree as buildSystemInfo last left it, without building it again. If saving fails,
    // the export goes on without this file.
    const std::string saved = saveSystemInfoFile();
    if (!saved.empty())
        std::memcpy(criteria->files[files++], saved.c_str(), saved.size());
    criteria->fileCount = files;
    const int status = m_client.saveDebugData(m_systemClient, criteria.get());
    // The saved tree is needed only during the call, so it is removed whatever the status; the
    // settings file is left alone.
    if (!saved.empty())
        ::unlink(saved.c_str());
    return status == SCTW_OK;
}
