// Loads plug-in libraries (see KVPlugin.h), keeps the object types they
// register, makes objects of those types and destroys them through the
// destroy function their plug-in registered. shutdown (also run by the
// destructor) destroys every object still alive, calls each plug-in's
// kvPluginShutdown and frees the libraries.
//
// The manager takes no lock: one thread uses it at a time. Plug-ins may
// register only during their kvPluginInitialize call; a registration
// source kept and used later is refused.
#pragma once

#include "Tidewell/Plugins/KVPlugin.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kivora {

class DynamicLibrary;

class PluginManager {
public:
    // basePath: the runtime folder, as it is now. Plug-ins are looked for
    // in the program's folder first (as the system would), then there.
    PluginManager();
    // basePath: the folder tried second; searchFolders: the folders tried
    // first, in order.
    PluginManager(std::string basePath, std::vector<std::string> searchFolders);
    ~PluginManager();
    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;

    // Loads a plug-in once: 0 loaded; -1 for a null or empty name, a name
    // already loaded (or one that names a library already loaded under
    // another name), no such library in either place, or no
    // kvPluginInitialize. The result of kvPluginInitialize is not examined:
    // a plug-in stays loaded until shutdown even if it registered nothing.
    int load(const char* pluginName);

    // An object of a registered type, null for a null or unknown name. A
    // type is known by its plain name (the first plug-in that registered
    // it) and by its compound name "plug-in name::type name".
    void* createObject(const char* typeName);
    void* createObject(const char* pluginName, const char* typeName);
    // Destroys an object made by createObject; other pointers are ignored.
    void destroyObject(void* object);

    void shutdown();

    const std::string& basePath() const { return m_basePath; }
    bool isLoaded(const std::string& pluginName) const;
    bool hasType(const std::string& typeName) const;
    size_t numLiveObjects() const { return m_objects.size(); }

    // The services' registerObject: 0 registered, -1 refused (null
    // argument, a source that is not the one of a running
    // kvPluginInitialize, an empty plug-in name, a null create or destroy).
    static int registerObject(const char* objectType, const KVPluginRegistrationSource* source,
                              const KVPluginRegistrationParams* params);

private:
    struct TypeEntry {
        KVPluginRegistrationParams params;
        std::string plugin; // the plug-in that registered it
    };

    void forgetTypesOf(const std::string& pluginName);

    std::string m_basePath;
    std::vector<std::string> m_searchFolders;
    std::map<std::string, std::unique_ptr<DynamicLibrary>> m_libraries;
    std::map<std::string, TypeEntry> m_types;
    std::map<void*, KVPluginDestroyFunc> m_objects;
};

} // namespace kivora
