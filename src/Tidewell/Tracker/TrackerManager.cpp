/*
 * Turns the configuration into running devices and lists of targets by type. Construction loads a
 * configuration, creates and initialises the plug-in devices, wraps them, and only then resolves
 * the configured targets by name against the wrappers. The type lists borrow pointers owned by the
 * device wrappers, which in turn point at objects owned by the plug-in manager, so teardown runs
 * in the opposite direction.
 */
#include "Tidewell/Tracker/TrackerManager.h"

#include "Internal/Common/FeatureFlags.h"
#include "Tidewell/Plugins/PluginManager.h"
#include "Tidewell/Tracker/TrackerDevice.h"
#include "Tidewell/Tracker/TrackerEventDispatcher.h"
#include "Tidewell/Tracker/TrackerInterfaces.h"
#include "Tidewell/Tracker/TrackerTarget.h"

#include <cstring>

namespace kivora {

namespace {

std::unique_ptr<TrackerManager>& globalInstance()
{
    static std::unique_ptr<TrackerManager> manager;
    return manager;
}

std::string inFolder(const std::string& folder, const char* file)
{
    // An unknown folder gives an empty path; joining it anyway would give "/TrackerConfig.yml", a
    // file in the root folder.
    return folder.empty() ? std::string() : folder + "/" + file;
}

} // namespace

TrackerManager::Options TrackerManager::Options::defaults()
{
    Options options;
    options.runtimeFolder = getSdkRuntimePath();
    const std::string programFolder = getExecutableFolder();
    // Never the current folder: the file names the libraries that get
    // loaded, and the current folder may belong to someone else.
    options.configFiles.push_back(inFolder(programFolder, TrackerConfig::kFileName));
    options.configFiles.push_back(inFolder(options.runtimeFolder, TrackerConfig::kFileName));
    options.pluginFolders.push_back(programFolder);
    return options;
}

TrackerManager* TrackerManager::get()
{
    auto& manager = globalInstance();
    if (!manager)
        manager = std::make_unique<TrackerManager>(Options::defaults());
    return manager.get();
}

TrackerManager* TrackerManager::instance()
{
    return globalInstance().get();
}

void TrackerManager::destroy()
{
    globalInstance().reset();
}

TrackerManager::TrackerManager(const Options& options)
    : m_plugins(std::make_unique<PluginManager>(options.runtimeFolder, options.pluginFolders)),
      m_dispatcher(std::make_unique<TrackerEventDispatcher>())
{
    for (const std::string& file : options.configFiles) {
        // Each load first empties both lists, so a file with devices but no targets (status 4)
        // loses its devices when a further file is tried.
        if (m_config.load(file.c_str()) == TrackerConfig::kOk)
            break;
    }
    createDevices();
    attachTargets();
}

TrackerManager::~TrackerManager()
{
    // The order matters: borrowed target pointers go first, then the wrappers, then the plug-in
    // devices they point at. The dispatcher goes last because plug-ins were handed its address and
    // may post until they are shut down.
    for (auto& list : m_targetsByType)
        list.clear();
    m_devices.clear();
    m_plugins->shutdown();
    m_dispatcher.reset();
}

void TrackerManager::createDevices()
{
    for (int i = 0; i < m_config.getNumDevices(); ++i) {
        const TrackerConfig::DeviceInfo* info = m_config.getDevice(i);
        if (m_plugins->load(info->pluginForThisBuild().c_str()) != 0)
            continue;
        // The cast from void* is valid only because the plug-in's create function converts to
        // ITrackerDeviceSource* first; converting from another base could give a different
        // address.
        auto* source = static_cast<ITrackerDeviceSource*>(m_plugins->createObject(info->type.c_str()));
        if (!source)
            continue;
        const KVTrackerServices services{m_dispatcher.get(), nullptr};
        // Initialisation comes before wrapping because the wrapper reads the target list in its
        // constructor, and the targets exist only once this succeeds. A device that fails is
        // destroyed here and the remaining entries still get their turn.
        if (source->initialize(&services) != 0) {
            m_plugins->destroyObject(source);
            continue;
        }
        m_devices.push_back(std::make_unique<TrackerDevice>(source));
        source->setEnabled(true);
    }
}

void TrackerManager::attachTargets()
{
    for (int i = 0; i < m_config.getNumTargets(); ++i) {
        const TrackerConfig::TargetInfo* info = m_config.getTarget(i);
        // The lookup uses the name the plug-in reports, not the entry's name under "devices": in
        // the sample configuration the entry is Vexal, but its targets ask for KVVexal.
        TrackerDevice* device = findDevice(info->deviceName.c_str());
        TrackerTarget* target = device ? device->findTarget(info->name.c_str()) : nullptr;
        const int type = TrackerConfig::targetTypeFromText(info->type);
        // Unknown type text gives -1, which must not reach the array index; such a target is
        // dropped, as is one whose device or name was not found.
        if (target && type >= 0)
            m_targetsByType[type].push_back(target);
    }
}

void TrackerManager::update()
{
    for (const auto& device : m_devices) {
        if (device->isEnabled())
            device->update();
    }
}

TrackerDevice* TrackerManager::getDevice(int index) const
{
    return index >= 0 && index < getNumDevices() ? m_devices[size_t(index)].get() : nullptr;
}

TrackerDevice* TrackerManager::findDevice(const char* name) const
{
    if (!name)
        return nullptr;
    for (const auto& device : m_devices) {
        if (std::strcmp(device->getName(), name) == 0)
            return device.get();
    }
    return nullptr;
}

int TrackerManager::getNumTargets(int type) const
{
    return type >= 0 && type < kNumTargetTypes ? int(m_targetsByType[type].size()) : 0;
}

TrackerTarget* TrackerManager::getTarget(int type, int index) const
{
    // The type is tested before the index, though getNumTargets would also give 0 for a bad type
    // and so refuse every index.
    if (type < 0 || type >= kNumTargetTypes || index < 0 || index >= getNumTargets(type))
        return nullptr;
    return m_targetsByType[type][size_t(index)];
}

} // namespace kivora
