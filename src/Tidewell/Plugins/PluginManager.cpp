#include "Tidewell/Plugins/PluginManager.h"

#include "Internal/Common/FeatureFlags.h"
#include "Tidewell/Plugins/DynamicLibrary.h"

#include <filesystem>
#include <mutex>
#include <set>

// The record behind a services record's registration source: the manager
// and the name under which the plug-in is being loaded.
struct KVPluginRegistrationSource {
    kivora::PluginManager* manager = nullptr;
    std::string pluginName;
};

namespace kivora {

namespace {

// Registration sources of the kvPluginInitialize calls running now. A
// source is looked at only while it is listed here, so a plug-in that keeps
// one and registers later is refused instead of reading a freed record.
std::mutex& sourcesLock()
{
    static std::mutex lock;
    return lock;
}

std::set<const KVPluginRegistrationSource*>& activeSources()
{
    static std::set<const KVPluginRegistrationSource*> sources;
    return sources;
}

class ActiveSource {
public:
    explicit ActiveSource(const KVPluginRegistrationSource* source) : m_source(source)
    {
        std::lock_guard<std::mutex> lock(sourcesLock());
        activeSources().insert(m_source);
    }
    ~ActiveSource()
    {
        std::lock_guard<std::mutex> lock(sourcesLock());
        activeSources().erase(m_source);
    }
    ActiveSource(const ActiveSource&) = delete;
    ActiveSource& operator=(const ActiveSource&) = delete;

private:
    const KVPluginRegistrationSource* m_source;
};

std::string canonicalPath(const std::string& path)
{
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(path, ec);
    return ec ? path : canonical.string();
}

} // namespace

PluginManager::PluginManager() : PluginManager(getSdkRuntimePath(), {getExecutableFolder()}) {}

PluginManager::PluginManager(std::string basePath, std::vector<std::string> searchFolders)
    : m_basePath(std::move(basePath)), m_searchFolders(std::move(searchFolders))
{
}

PluginManager::~PluginManager()
{
    shutdown();
}

bool PluginManager::isLoaded(const std::string& pluginName) const
{
    return m_libraries.count(pluginName) != 0;
}

bool PluginManager::hasType(const std::string& typeName) const
{
    return m_types.count(typeName) != 0;
}

int PluginManager::load(const char* pluginName)
{
    if (!pluginName || !*pluginName || m_libraries.count(pluginName))
        return -1;
    const std::string name = pluginName;
    std::unique_ptr<DynamicLibrary> library = DynamicLibrary::load(pluginName, m_searchFolders);
    if (!library && !m_basePath.empty()) {
        const std::string inBase = m_basePath + "/" + name;
        if (!m_libraries.count(inBase))
            library = DynamicLibrary::load(inBase.c_str(), {});
    }
    if (!library)
        return -1;
    // The same file under another name is the same plug-in: initialising it
    // again would register its types twice and shut it down twice.
    const std::string path = canonicalPath(library->path());
    for (const auto& [otherName, other] : m_libraries) {
        if (canonicalPath(other->path()) == path)
            return -1;
    }
    auto initialize = reinterpret_cast<KVPluginInitializeFunc>(library->getSymbol(KV_PLUGIN_INITIALIZE_NAME));
    if (!initialize)
        return -1;

    KVPluginRegistrationSource source;
    source.manager = this;
    source.pluginName = name;
    const KVPluginServices services{1, 0, &source, &PluginManager::registerObject};
    bool failed = false;
    {
        ActiveSource active(&source);
        try {
            initialize(&services);
        } catch (...) {
            failed = true;
        }
    }
    if (failed) {
        // Nothing may point into a library that is about to be freed.
        forgetTypesOf(name);
        return -1;
    }
    m_libraries.emplace(name, std::move(library));
    return 0;
}

int PluginManager::registerObject(const char* objectType, const KVPluginRegistrationSource* source,
                                  const KVPluginRegistrationParams* params)
{
    if (!objectType || !source || !params)
        return -1;
    std::lock_guard<std::mutex> lock(sourcesLock());
    if (!activeSources().count(source))
        return -1;
    PluginManager* manager = source->manager;
    if (!manager || source->pluginName.empty())
        return -1;
    if (!params->create || !params->destroy)
        return -1;
    const TypeEntry entry{*params, source->pluginName};
    manager->m_types.emplace(objectType, entry); // the first plug-in keeps a plain name
    manager->m_types.emplace(source->pluginName + "::" + objectType, entry);
    return 0;
}

void PluginManager::forgetTypesOf(const std::string& pluginName)
{
    std::erase_if(m_types, [&](const auto& item) { return item.second.plugin == pluginName; });
}

void* PluginManager::createObject(const char* typeName)
{
    if (!typeName)
        return nullptr;
    const auto it = m_types.find(typeName);
    if (it == m_types.end())
        return nullptr;
    const KVPluginRegistrationParams params = it->second.params;
    void* object = nullptr;
    try {
        object = params.create();
    } catch (...) {
        return nullptr;
    }
    if (object)
        m_objects.emplace(object, params.destroy);
    return object;
}

void* PluginManager::createObject(const char* pluginName, const char* typeName)
{
    if (!pluginName || !typeName)
        return nullptr;
    return createObject((std::string(pluginName) + "::" + typeName).c_str());
}

void PluginManager::destroyObject(void* object)
{
    if (!object)
        return;
    const auto it = m_objects.find(object);
    if (it == m_objects.end())
        return;
    const KVPluginDestroyFunc destroy = it->second;
    m_objects.erase(it);
    try {
        destroy(object);
    } catch (...) {
    }
}

void PluginManager::shutdown()
{
    // Objects first (ascending address), so that every destroy function
    // runs while its library is still loaded.
    std::map<void*, KVPluginDestroyFunc> objects;
    objects.swap(m_objects);
    for (const auto& [object, destroy] : objects) {
        try {
            destroy(object);
        } catch (...) {
        }
    }
    m_types.clear();
    std::map<std::string, std::unique_ptr<DynamicLibrary>> libraries;
    libraries.swap(m_libraries);
    for (auto& [name, library] : libraries) {
        if (auto shutdownPlugin =
                reinterpret_cast<KVPluginShutdownFunc>(library->getSymbol(KV_PLUGIN_SHUTDOWN_NAME))) {
            try {
                shutdownPlugin();
            } catch (...) {
            }
        }
        library.reset();
    }
    m_objects.clear();
}

} // namespace kivora
