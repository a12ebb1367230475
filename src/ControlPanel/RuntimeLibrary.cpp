/*
 * Resolves the program's folder and the registry's runtime folder and loads libraries from them,
 * adding little more than argument checks to the platform layer's calls.
 */
#include "ControlPanel/RuntimeLibrary.h"

#include "Platform/Module/Module.h"

#include <cstring>

using kivora::platform::Module;

namespace kivora::controlpanel {

std::string readRuntimeFolder()
{
    return kivora::platform::runtimeFolderFromRegistry();
}

int copyRuntimeFolder(char* buffer, int size)
{
    if (!buffer || size < 1)
        return -1;
    buffer[0] = '\0';
    const std::string folder = readRuntimeFolder();
    // The terminating zero needs a byte too: a 10-character folder fits a size of 11, not 10.
    if (folder.empty() || folder.size() >= static_cast<size_t>(size))
        return -1;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return 0;
}

std::string programFolder()
{
    return kivora::platform::programFolder();
}

std::unique_ptr<Module> loadRuntimeLibrary(const char* name, const std::string& plainFolder)
{
    // A separator would let the name lead out of the two folders.
    if (!name || !*name || std::strchr(name, '/') || std::strchr(name, '\\'))
        return nullptr;
    return Module::loadFirst({plainFolder.empty() ? programFolder() : plainFolder, readRuntimeFolder()}, name);
}

} // namespace kivora::controlpanel
