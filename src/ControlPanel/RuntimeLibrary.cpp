#include "ControlPanel/RuntimeLibrary.h"

#include "Platform/Module/Module.h"
#include "Platform/Module/ProgramNames.h"
#include "Platform/Registry/Registry.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using kivora::platform::Module;
using kivora::platform::RegistryHive;

namespace kivora::controlpanel {

namespace {

std::optional<std::string> runtimeValue(RegistryHive hive)
{
    std::optional<std::string> text = kivora::platform::registryGetString(hive, kRuntimeKey, kRuntimeValue);
    if (!text)
        return std::nullopt;
    text->resize(std::strlen(text->c_str()));
    if (text->empty() || text->size() >= static_cast<size_t>(kRuntimePathBufferSize))
        return std::nullopt;
    std::replace(text->begin(), text->end(), '\\', '/');
    if (text->front() != '/')
        return std::nullopt; // a relative folder would follow the current folder
    while (text->size() > 1 && text->back() == '/')
        text->pop_back();
    return text;
}

std::unique_ptr<Module> loadFromFolder(const std::string& folder, const char* name)
{
    if (folder.empty())
        return nullptr;
    std::string file = kivora::platform::moduleFileName(name);
    const size_t slash = file.find_last_of("/\\");
    if (slash != std::string::npos)
        file = file.substr(slash + 1);
    const std::string path = kivora::platform::findFileIgnoringCase(folder, file);
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IWOTH) != 0)
        return nullptr;
    return Module::loadFile(path);
}

} // namespace

std::string readRuntimeFolder()
{
    if (std::optional<std::string> user = runtimeValue(RegistryHive::CurrentUser))
        return *user;
    if (std::optional<std::string> machine = runtimeValue(RegistryHive::LocalMachine))
        return *machine;
    return {};
}

int copyRuntimeFolder(char* buffer, int size)
{
    if (!buffer || size < 1)
        return -1;
    buffer[0] = '\0';
    const std::string folder = readRuntimeFolder();
    if (folder.empty() || folder.size() >= static_cast<size_t>(size))
        return -1;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return 0;
}

std::string programFolder()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<size_t>(n));
            const size_t slash = path.find_last_of('/');
            if (slash == std::string::npos)
                return {};
            return slash == 0 ? std::string("/") : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::unique_ptr<Module> loadRuntimeLibrary(const char* name, const std::string& plainFolder)
{
    if (!name || !*name || std::strchr(name, '/') || std::strchr(name, '\\'))
        return nullptr;
    if (std::unique_ptr<Module> module =
            loadFromFolder(plainFolder.empty() ? programFolder() : plainFolder, name))
        return module;
    return loadFromFolder(readRuntimeFolder(), name);
}

} // namespace kivora::controlpanel
