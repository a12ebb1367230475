/*
 * Keeps one process-wide plug-in manager, use count and optional folder setting behind a single
 * lock. Taking a window builds the manager if there is none, loads the plug-in for the graphics
 * interface and counts a use; giving it back destroys the window, and the last use tears the
 * manager down. Each counted acquire therefore needs exactly one release.
 */
#include "Tidewell/Detection/DetectionPlugins.h"

#include "Tidewell/Detection/StereoPatternWindow.h"
#include "Tidewell/Plugins/PluginManager.h"
#include "Tidewell/Stereo/StereoTypes.h"

#include <memory>
#include <mutex>
#include <optional>

namespace kivora {

namespace {

struct Folders {
    std::string base;
    std::vector<std::string> search;
};

struct State {
    std::mutex lock;
    std::unique_ptr<PluginManager> manager;
    int useCount = 0;
    // Unset means the manager is default-constructed and picks its own folders. Read only while a
    // manager is being made, so a change leaves a live one alone.
    std::optional<Folders> folders;
};

// Left alive at process exit: detectors of static objects may still let go
// of their plug-ins then.
State& state()
{
    static State* s = new State;
    return *s;
}

const char* interfaceName(int graphicsApi)
{
    switch (graphicsApi) {
    case KVTW_GRAPHICS_API_OPENGL:
        return "GL";
    case KVTW_GRAPHICS_API_DIRECT3D9:
        return "D3D9";
    case KVTW_GRAPHICS_API_DIRECT3D10:
        return "D3D10";
    case KVTW_GRAPHICS_API_DIRECT3D11:
        return "D3D11";
    case KVTW_GRAPHICS_API_DIRECT3D11_1:
        return "D3D11_1";
    default:
        return nullptr;
    }
}

} // namespace

std::string DetectionPlugins::pluginName(int graphicsApi)
{
    const char* name = interfaceName(graphicsApi);
    if (!name)
        return {};
    // For OpenGL this gives "KVSP_LRDetectGL64" in a release build.
    std::string file = std::string("KVSP_LRDetect") + name + "64";
#ifndef NDEBUG
    file += "_D";
#endif
    return file;
}

std::string DetectionPlugins::objectType(int graphicsApi)
{
    const char* name = interfaceName(graphicsApi);
    return name ? std::string("StereoPatternWindow") + name : std::string();
}

IStereoPatternWindow* DetectionPlugins::acquire(int graphicsApi, bool* counted)
{
    if (counted)
        *counted = false;
    const std::string plugin = pluginName(graphicsApi);
    if (plugin.empty())
        return nullptr;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.manager) {
        s.manager = s.folders ? std::make_unique<PluginManager>(s.folders->base, s.folders->search)
                              : std::make_unique<PluginManager>();
    }
    if (!s.manager->isLoaded(plugin))
        s.manager->load(plugin.c_str());
    // Counted before the window is made, so a null window still holds a use. Callers must decide
    // on release by `counted`, not by the returned pointer.
    ++s.useCount;
    if (counted)
        *counted = true;
    return static_cast<IStereoPatternWindow*>(
        s.manager->createObject(plugin.c_str(), objectType(graphicsApi).c_str()));
}

void DetectionPlugins::release(IStereoPatternWindow* window)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    // The window goes first, while the manager that made it still exists.
    if (s.manager && window)
        s.manager->destroyObject(window);
    // Keeps an unmatched release from driving the count below zero.
    if (s.useCount <= 0)
        return;
    // With two detectors, the first release takes the count from 2 to 1 and keeps the manager; the
    // second reaches 0 and drops it, so a later acquire starts with a new one.
    if (--s.useCount == 0 && s.manager) {
        s.manager->shutdown();
        s.manager.reset();
    }
}

int DetectionPlugins::useCount()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.useCount;
}

bool DetectionPlugins::isLoaded(const std::string& pluginName)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.manager && s.manager->isLoaded(pluginName);
}

void DetectionPlugins::setFolders(std::string baseFolder, std::vector<std::string> searchFolders)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    s.folders = Folders{std::move(baseFolder), std::move(searchFolders)};
}

void DetectionPlugins::resetFolders()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    s.folders.reset();
}

} // namespace kivora
