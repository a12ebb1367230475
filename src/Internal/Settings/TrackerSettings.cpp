/*
 * Moves the tracker section between the settings document and memory. load walks the Default and
 * Devices elements and fills default targets and devices, passing names through the same setters
 * that callers use, so they are cut alike. save goes the other way: it empties those two elements,
 * rebuilds them from the members and then calls writeDocument. Between the two, callers work on
 * copies: getDevice and getDefaultTarget copy out, and an edited device goes back through
 * updateDevice. Lookups by name rest on findDevice, whose -1 the index checks turn into a false
 * result.
 */
#include "Internal/Settings/TrackerSettings.h"

#include <cassert>
#include <cstring>

#include "Internal/Settings/SettingsLog.h"

namespace kivora {

namespace {

// Row-major, with the ones at indices 0, 4 and 8. New devices and targets start with this
// rotation, and readPlacement falls back to it.
constexpr std::array<float, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// A text's position in the table is its type value, so the order must follow kTargetHead,
// kTargetPrimary, kTargetSecondary. The texts are also the file format: after a change here,
// entries written earlier would read as kTargetNone.
const char* const kTargetTypeNames[] = {"HEAD", "PRIMARY", "SECONDARY"};
// Indexed by kPlatformWin32 and kPlatformWin64, so the order is fixed in the same way.
const char* const kPlatformNames[] = {"Win32", "Win64"};

void makeTransform(const std::array<float, 3>& position, const std::array<float, 9>& rotation, float out[16])
{
    // Input rows are three wide and output rows four, so rotation[5] (row 1, column 2) lands in
    // out[6]. A position of (5, 6, 7) goes to out[3], out[7] and out[11].
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            out[row * 4 + column] = rotation[row * 3 + column];
        out[row * 4 + 3] = position[row];
    }
    // The bottom row 0, 0, 0, 1 completes an affine matrix for column vectors: a point's fourth
    // component stays 1.
    out[12] = 0;
    out[13] = 0;
    out[14] = 0;
    out[15] = 1;
}

void readPlacement(const tinyxml2::XMLElement* element, std::array<float, 3>& position, std::array<float, 9>& rotation)
{
    // Both are reset first because readFloats leaves missing components alone. A Position with
    // just x="2" therefore gives (2, 0, 0), and an entry without a Rotation element gets the
    // identity.
    position = {};
    rotation = kIdentity;
    readFloats(element->FirstChildElement("Position"), kVector3, position.data());
    readFloats(element->FirstChildElement("Rotation"), kMatrix3, rotation.data());
}

void writePlacement(tinyxml2::XMLElement* element, const std::array<float, 3>& position,
                    const std::array<float, 9>& rotation)
{
    writeFloats(getChildElement(element, "Position", true), kVector3, position.data());
    writeFloats(getChildElement(element, "Rotation", true), kMatrix3, rotation.data());
}

tinyxml2::XMLElement* appendElement(tinyxml2::XMLElement* parent, const char* name)
{
    // A tinyxml2 node can be inserted only into the document that created it, so the element is
    // made by the parent's own document. Unlike getChildElement, this adds a new element even when
    // one of that name exists, which lists of Device, Plugin and Target entries depend on.
    tinyxml2::XMLElement* child = parent->GetDocument()->NewElement(name);
    parent->InsertEndChild(child);
    return child;
}

}  // namespace

int TrackerSettings::parseTargetType(const char* text)
{
    // A null text skips the loop and yields kTargetNone, so the result of Attribute() can be
    // passed in unchecked. "PRIMARY" matches at index 1 and returns 1.
    for (int type = 0; text && type < kTargetTypeCount; ++type)
        if (std::strcmp(text, kTargetTypeNames[type]) == 0)
            return type;
    return kTargetNone;
}

const char* TrackerSettings::targetTypeName(int type)
{
    // The range check keeps kTargetNone, which is -1, from indexing the table.
    return type >= 0 && type < kTargetTypeCount ? kTargetTypeNames[type] : "";
}

int TrackerSettings::parsePlatform(const char* text)
{
    for (int platform = 0; text && platform < kPlatformCount; ++platform)
        if (std::strcmp(text, kPlatformNames[platform]) == 0)
            return platform;
    return kPlatformNone;
}

const char* TrackerSettings::platformName(int platform)
{
    return platform >= 0 && platform < kPlatformCount ? kPlatformNames[platform] : "";
}

// --- TrackerTargetInfo ---

TrackerSettings::TrackerTargetInfo::TrackerTargetInfo() : m_rotation(kIdentity) {}

void TrackerSettings::TrackerTargetInfo::setName(const char* name)
{
    // Null leaves the name as it was, which lets load pass on a missing attribute without a test.
    if (name)
        m_name = cutSettingsText(name);
}

void TrackerSettings::TrackerTargetInfo::setDeviceName(const char* deviceName)
{
    if (deviceName)
        m_deviceName = cutSettingsText(deviceName);
}

void TrackerSettings::TrackerTargetInfo::getPosition(float out[3]) const
{
    // The size is taken from the member array, three floats; out is really a pointer, so sizeof
    // out would give the pointer's size. The caller must provide room for three floats.
    std::memcpy(out, m_position.data(), sizeof m_position);
}

void TrackerSettings::TrackerTargetInfo::setPosition(const float position[3])
{
    std::memcpy(m_position.data(), position, sizeof m_position);
}

void TrackerSettings::TrackerTargetInfo::getRotation(float out[9]) const
{
    // Copies nine floats in row-major order, so out must have room for the full matrix.
    std::memcpy(out, m_rotation.data(), sizeof m_rotation);
}

void TrackerSettings::TrackerTargetInfo::setRotation(const float rotation[9])
{
    std::memcpy(m_rotation.data(), rotation, sizeof m_rotation);
}

void TrackerSettings::TrackerTargetInfo::getTransform(float out[16]) const
{
    makeTransform(m_position, m_rotation, out);
}

// --- TrackerPluginInfo ---

void TrackerSettings::TrackerPluginInfo::setDebugName(const char* name)
{
    if (name)
        m_debugName = cutSettingsText(name);
}

void TrackerSettings::TrackerPluginInfo::setReleaseName(const char* name)
{
    if (name)
        m_releaseName = cutSettingsText(name);
}

// --- TrackerDeviceInfo ---

TrackerSettings::TrackerDeviceInfo::TrackerDeviceInfo() : m_rotation(kIdentity) {}

void TrackerSettings::TrackerDeviceInfo::setName(const char* name)
{
    if (name)
        m_name = cutSettingsText(name);
}

void TrackerSettings::TrackerDeviceInfo::getPosition(float out[3]) const
{
    std::memcpy(out, m_position.data(), sizeof m_position);
}

void TrackerSettings::TrackerDeviceInfo::setPosition(const float position[3])
{
    std::memcpy(m_position.data(), position, sizeof m_position);
}

void TrackerSettings::TrackerDeviceInfo::getRotation(float out[9]) const
{
    std::memcpy(out, m_rotation.data(), sizeof m_rotation);
}

void TrackerSettings::TrackerDeviceInfo::setRotation(const float rotation[9])
{
    std::memcpy(m_rotation.data(), rotation, sizeof m_rotation);
}

void TrackerSettings::TrackerDeviceInfo::getTransform(float out[16]) const
{
    makeTransform(m_position, m_rotation, out);
}

TrackerSettings::TrackerPluginInfo& TrackerSettings::TrackerDeviceInfo::getPlugin(int platform)
{
    // The caller must pass 0 or 1; kPlatformNone is not a slot. The assert checks this only in
    // builds without NDEBUG.
    assert(platform >= 0 && platform < kPlatformCount);
    return m_plugins[static_cast<std::size_t>(platform)];
}

const TrackerSettings::TrackerPluginInfo& TrackerSettings::TrackerDeviceInfo::getPlugin(int platform) const
{
    assert(platform >= 0 && platform < kPlatformCount);
    return m_plugins[static_cast<std::size_t>(platform)];
}

void TrackerSettings::TrackerDeviceInfo::setPlugin(const TrackerPluginInfo& plugin)
{
    const int platform = plugin.getPlatform();
    // Storing by the entry's own platform means that a second entry for the same platform replaces
    // the first.
    if (platform >= 0 && platform < kPlatformCount)
        m_plugins[static_cast<std::size_t>(platform)] = plugin;
}

const char* TrackerSettings::TrackerDeviceInfo::getPluginName() const
{
    // Only 64-bit builds are made.
    const TrackerPluginInfo& plugin = m_plugins[kPlatformWin64];
#ifdef NDEBUG
    // The pointer refers to the string inside the slot, so it must not be used after that name
    // changes or the device is destroyed.
    return plugin.getReleaseName();
#else
    return plugin.getDebugName();
#endif
}

TrackerSettings::TrackerTargetInfo& TrackerSettings::TrackerDeviceInfo::getTarget(int index)
{
    // The reference points into the vector: a later addTarget may reallocate it and clearTargets
    // destroys the element, so fetch it again after either call.
    assert(index >= 0 && index < getTargetCount());
    return m_targets[static_cast<std::size_t>(index)];
}

const TrackerSettings::TrackerTargetInfo& TrackerSettings::TrackerDeviceInfo::getTarget(int index) const
{
    assert(index >= 0 && index < getTargetCount());
    return m_targets[static_cast<std::size_t>(index)];
}

// --- TrackerSettings ---

TrackerSettings::TrackerSettings(SettingsDocument* document) : SettingsBase(document) {}

bool TrackerSettings::load()
{
    // A null document and a missing element end the same way: load fails before any member is
    // touched, so the earlier values stay.
    const tinyxml2::XMLElement* tracker = document() ? document()->find("Hardware", "Tracker") : nullptr;
    if (!tracker) {
        KV_SETTINGS_WARN("kivora::TrackerSettings::load", "Failed to load TrackerSettings.");
        return false;
    }
    readBoolAttribute(tracker, "tracking_server_hidden", &m_trackingServerHidden);

    if (const tinyxml2::XMLElement* defaults = tracker->FirstChildElement("Default")) {
        for (const tinyxml2::XMLElement* entry = defaults->FirstChildElement("Target"); entry;
             entry = entry->NextSiblingElement("Target")) {
            const int type = parseTargetType(entry->Attribute("type"));
            // Without a known type there is no slot to index, so the entry is skipped.
            if (type == kTargetNone)
                continue;
            // This refers to the live slot, not a fresh object. If two entries share a type, the
            // later one overwrites the attributes it carries.
            TrackerTargetInfo& target = m_defaultTargets[static_cast<std::size_t>(type)];
            target.setName(entry->Attribute("name"));
            target.setDeviceName(entry->Attribute("device_name"));
            // The type marks the slot as set; getDefaultTarget reports false while it is
            // kTargetNone.
            target.setType(type);
        }
    }

    // Emptied first so that a repeated load replaces the devices instead of appending them again.
    // Without a Devices element the list stays empty.
    m_devices.clear();
    if (const tinyxml2::XMLElement* devices = tracker->FirstChildElement("Devices")) {
        for (const tinyxml2::XMLElement* entry = devices->FirstChildElement("Device"); entry;
             entry = entry->NextSiblingElement("Device")) {
            TrackerDeviceInfo device;
            device.setName(entry->Attribute("name"));
            readPlacement(entry, device.m_position, device.m_rotation);
            for (const tinyxml2::XMLElement* item = entry->FirstChildElement("Plugin"); item;
                 item = item->NextSiblingElement("Plugin")) {
                TrackerPluginInfo plugin;
                plugin.setPlatform(parsePlatform(item->Attribute("platform")));
                plugin.setDebugName(item->Attribute("debug_name"));
                plugin.setReleaseName(item->Attribute("release_name"));
                // An entry with a missing or unknown platform attribute has platform -1 here and
                // is dropped by setPlugin.
                device.setPlugin(plugin);
            }
            for (const tinyxml2::XMLElement* item = entry->FirstChildElement("Target"); item;
                 item = item->NextSiblingElement("Target")) {
                TrackerTargetInfo target;
                target.setName(item->Attribute("name"));
                // A missing or unparsable id therefore becomes 0, not the -1 of a newly
                // constructed target.
                int id = 0;
                readIntAttribute(item, "id", &id);
                target.setId(id);
                target.setType(parseTargetType(item->Attribute("type")));
                readPlacement(item, target.m_position, target.m_rotation);
                device.addTarget(target);
            }
            m_devices.push_back(std::move(device));
        }
    }
    clearDirty();
    return true;
}

bool TrackerSettings::save()
{
    if (!document()) {
        KV_SETTINGS_WARN("kivora::TrackerSettings::save", "Failed to save TrackerSettings.");
        return false;
    }
    // Missing ancestors are created from the top down, so this also works on an empty document.
    // Existing ones are reused, which keeps the other sections under Settings and Hardware.
    tinyxml2::XMLElement* root = getChildElement(&document()->xml(), "Settings", true);
    tinyxml2::XMLElement* tracker = getChildElement(getChildElement(root, "Hardware", true), "Tracker", true);
    writeBoolAttribute(tracker, "tracking_server_hidden", m_trackingServerHidden);

    tinyxml2::XMLElement* defaults = getChildElement(tracker, "Default", true);
    // The entries are rebuilt from memory, so the old ones must go first or every save would add
    // duplicates.
    defaults->DeleteChildren();
    for (int type = 0; type < kTargetTypeCount; ++type) {
        const TrackerTargetInfo& target = m_defaultTargets[static_cast<std::size_t>(type)];
        // A default target is written only when both names are non-empty; a slot with just one of
        // them leaves no entry.
        if (!*target.getName() || !*target.getDeviceName())
            continue;
        tinyxml2::XMLElement* entry = appendElement(defaults, "Target");
        entry->SetAttribute("type", targetTypeName(type));
        entry->SetAttribute("name", target.getName());
        entry->SetAttribute("device_name", target.getDeviceName());
    }

    tinyxml2::XMLElement* devices = getChildElement(tracker, "Devices", true);
    devices->DeleteChildren();
    for (const TrackerDeviceInfo& device : m_devices) {
        tinyxml2::XMLElement* entry = appendElement(devices, "Device");
        entry->SetAttribute("name", device.getName());
        writePlacement(entry, device.m_position, device.m_rotation);
        // Both slots are written, even unset ones. An unset slot gets platform="", which load
        // parses as -1 and ignores, so it comes back unset.
        for (const TrackerPluginInfo& plugin : device.m_plugins) {
            tinyxml2::XMLElement* item = appendElement(entry, "Plugin");
            item->SetAttribute("platform", platformName(plugin.getPlatform()));
            item->SetAttribute("debug_name", plugin.getDebugName());
            item->SetAttribute("release_name", plugin.getReleaseName());
        }
        for (const TrackerTargetInfo& target : device.m_targets) {
            tinyxml2::XMLElement* item = appendElement(entry, "Target");
            item->SetAttribute("name", target.getName());
            writeIntAttribute(item, "id", target.getId());
            item->SetAttribute("type", targetTypeName(target.getType()));
            writePlacement(item, target.m_position, target.m_rotation);
        }
    }

    // The tree in memory already holds the new values when the write is attempted.
    if (!writeDocument()) {
        KV_SETTINGS_WARN("kivora::TrackerSettings::save", "Failed to save TrackerSettings.");
        return false;
    }
    return true;
}

bool TrackerSettings::getDefaultTarget(int type, TrackerTargetInfo& out) const
{
    if (type < 0 || type >= kTargetTypeCount)
        return false;
    const TrackerTargetInfo& target = m_defaultTargets[static_cast<std::size_t>(type)];
    // Whether a slot is set depends on the stored target's own type, not on the slot number. out
    // is untouched on failure.
    if (target.getType() == kTargetNone)
        return false;
    out = target;
    return true;
}

void TrackerSettings::setDefaultTarget(int type, const TrackerTargetInfo& target)
{
    if (type >= 0 && type < kTargetTypeCount)
        m_defaultTargets[static_cast<std::size_t>(type)] = target;
}

int TrackerSettings::findDevice(const char* name) const
{
    if (!name)
        return -1;
    // strcmp makes the match exact, including case.
    for (std::size_t i = 0; i < m_devices.size(); ++i)
        if (std::strcmp(m_devices[i].getName(), name) == 0)
            return static_cast<int>(i);
    return -1;
}

bool TrackerSettings::getDevice(int index, TrackerDeviceInfo& out) const
{
    if (index < 0 || index >= getDeviceCount())
        return false;
    out = m_devices[static_cast<std::size_t>(index)];
    return true;
}

bool TrackerSettings::getDevice(const char* name, TrackerDeviceInfo& out) const
{
    // An unknown or null name gives -1, which the index overload rejects without touching out.
    return getDevice(findDevice(name), out);
}

bool TrackerSettings::addDevice(const TrackerDeviceInfo& device)
{
    m_devices.push_back(device);
    setDirty();
    return true;
}

bool TrackerSettings::removeDevice(int index)
{
    if (index < 0 || index >= getDeviceCount())
        return false;
    // Later devices move down by one: after removing index 1 of four, the former 2 and 3 become 1
    // and 2. Indices obtained earlier must be looked up again.
    m_devices.erase(m_devices.begin() + index);
    setDirty();
    return true;
}

bool TrackerSettings::removeDevice(const char* name)
{
    return removeDevice(findDevice(name));
}

bool TrackerSettings::updateDevice(const char* name, const TrackerDeviceInfo& device)
{
    const int index = findDevice(name);
    if (index < 0)
        return false;
    // The whole device is replaced in place, so its index stays the same. The new name may differ
    // from the one searched for, which makes this a rename too.
    m_devices[static_cast<std::size_t>(index)] = device;
    setDirty();
    return true;
}

}  // namespace kivora
