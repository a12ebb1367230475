// The detection plug-ins of the process, shared by every left/right
// detector: one plug-in manager used only for them, made when the first
// detector needs it (based on the runtime folder of that moment), and a use
// count; when the last detector lets go, the manager is shut down (which
// destroys what is left of its objects, calls each plug-in's
// kvPluginShutdown and unloads it). One lock guards the manager and the
// count, so detectors of any thread may come and go.
#pragma once

#include <string>
#include <vector>

namespace kivora {

class IStereoPatternWindow;

class DetectionPlugins {
public:
    // "KVSP_LRDetect" + the interface + "64" + "_D" in debug builds, e.g.
    // "KVSP_LRDetectD3D1164_D"; empty for an unknown graphics interface.
    static std::string pluginName(int graphicsApi);
    // "StereoPatternWindow" + the interface; empty when unknown.
    static std::string objectType(int graphicsApi);

    // For a known interface: loads its plug-in unless loaded (a failure is
    // not examined), counts one use and makes a pattern window of the
    // plug-in's type, which may be null. Nothing at all for an unknown
    // interface (counted: false).
    static IStereoPatternWindow* acquire(int graphicsApi, bool* counted);
    // Destroys the window (null: nothing) and gives the use back; the last
    // use shuts the plug-ins down.
    static void release(IStereoPatternWindow* window);

    static int useCount();
    static bool isLoaded(const std::string& pluginName);

    // Where the next manager looks for plug-ins (tests): `searchFolders`
    // first, then `baseFolder`. Until set, and after resetFolders: the
    // program's folder, then the runtime folder.
    static void setFolders(std::string baseFolder, std::vector<std::string> searchFolders);
    static void resetFolders();
};

} // namespace kivora
