#include "Tidewell/Tracker/TrackerConfig.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kivora {

namespace {

// A tracker configuration is a few lines; anything this large is not one,
// and is refused before the parser spends time and memory on it.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

// A value of the wrong YAML kind where a map or a scalar is expected.
struct WrongKind {};

// The scalar under `key` of a map node; empty when the key is missing or
// its value is null.
std::string scalarOf(const YAML::Node& map, const char* key)
{
    if (!map.IsMap())
        return {};
    const YAML::Node value = map[key];
    if (!value.IsDefined() || value.IsNull())
        return {};
    if (!value.IsScalar())
        throw WrongKind{};
    return value.Scalar();
}

// The map under `key`; an undefined node when the key is missing or null.
YAML::Node mapOf(const YAML::Node& map, const char* key)
{
    if (!map.IsMap())
        return YAML::Node(YAML::NodeType::Undefined);
    const YAML::Node value = map[key];
    if (!value.IsDefined() || value.IsNull())
        return YAML::Node(YAML::NodeType::Undefined);
    if (!value.IsMap())
        throw WrongKind{};
    return value;
}

// An entry of a list must be a map; an empty entry reads as an empty map.
void checkEntry(const YAML::Node& entry)
{
    if (!entry.IsNull() && !entry.IsMap())
        throw WrongKind{};
}

} // namespace

const std::string& TrackerConfig::DeviceInfo::pluginForThisBuild() const
{
#ifdef NDEBUG
    return plugins[kWin64][kRelease];
#else
    return plugins[kWin64][kDebug];
#endif
}

TrackerConfig::TrackerConfig() = default;
TrackerConfig::~TrackerConfig() = default;

void TrackerConfig::clear()
{
    m_devices.clear();
    m_targets.clear();
}

const TrackerConfig::DeviceInfo* TrackerConfig::getDevice(int index) const
{
    return index >= 0 && index < getNumDevices() ? m_devices[size_t(index)].get() : nullptr;
}

const TrackerConfig::TargetInfo* TrackerConfig::getTarget(int index) const
{
    return index >= 0 && index < getNumTargets() ? m_targets[size_t(index)].get() : nullptr;
}

int TrackerConfig::targetTypeFromText(const std::string& text)
{
    if (text == "HEAD")
        return 0;
    if (text == "PRIMARY")
        return 1;
    if (text == "SECONDARY")
        return 2;
    return -1;
}

int TrackerConfig::load(const char* fileName)
{
    clear();
    if (!fileName || !*fileName)
        return kCannotOpen;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec))
        return kCannotOpen; // missing, a folder, a device or a pipe
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return kCannotOpen;
    const std::uintmax_t size = std::filesystem::file_size(fileName, ec);
    if (ec || size > kMaxFileBytes)
        return kBadYaml;

    YAML::Node document;
    try {
        document = YAML::Load(file); // the first document only
    } catch (const std::exception&) {
        return kBadYaml;
    }
    const YAML::Node& root = document; // const: lookups never add keys
    if (!root.IsMap() || !root["devices"].IsDefined())
        return kNoDevices;

    try {
        const YAML::Node devices = root["devices"];
        // Only a sequence holds entries; any other kind holds none.
        if (devices.IsSequence()) {
            for (std::size_t i = 0; i < devices.size(); ++i) {
                const YAML::Node entry = devices[i];
                checkEntry(entry);
                auto info = std::make_unique<DeviceInfo>();
                info->name = scalarOf(entry, "name");
                info->type = scalarOf(entry, "type");
                const YAML::Node plugins = mapOf(entry, "plugins");
                const YAML::Node win32 = mapOf(plugins, "win32");
                const YAML::Node win64 = mapOf(plugins, "win64");
                info->plugins[kWin32][kDebug] = scalarOf(win32, "debug");
                info->plugins[kWin32][kRelease] = scalarOf(win32, "release");
                info->plugins[kWin64][kDebug] = scalarOf(win64, "debug");
                info->plugins[kWin64][kRelease] = scalarOf(win64, "release");
                m_devices.push_back(std::move(info));
            }
        }
        if (!root["targets"].IsDefined())
            return kNoTargets;
        const YAML::Node targets = root["targets"];
        if (targets.IsSequence()) {
            for (std::size_t i = 0; i < targets.size(); ++i) {
                const YAML::Node entry = targets[i];
                checkEntry(entry);
                auto info = std::make_unique<TargetInfo>();
                info->name = scalarOf(entry, "name");
                info->deviceName = scalarOf(entry, "deviceName");
                info->type = scalarOf(entry, "type");
                m_targets.push_back(std::move(info));
            }
        }
    } catch (const WrongKind&) {
        clear();
        return kBadYaml;
    } catch (const std::exception&) {
        clear();
        return kBadYaml;
    }
    return kOk;
}

} // namespace kivora
