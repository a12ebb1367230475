/*
 * Reads and writes the registry value that names the runtime folder, and finds the folder of the
 * running executable. Lookup tries the current user's value and then the machine's, passing both
 * through the same checks in runtimeValue, while registration writes the machine's value only.
 * Nothing is cached, so a changed value or a deleted folder shows at the next call.
 */
#include "Platform/Module/Module.h"

#include "Platform/Registry/Registry.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora::platform {

namespace {

constexpr const char* kUserRuntimeKey = "Software\\Kivora\\Runtime";
constexpr const char* kMachineRuntimeKey = "SOFTWARE\\Kivora\\Runtime";
constexpr const char* kRuntimeValue = "Path64";

// Each rejected value gives nullopt, just as a missing one does, so a bad user value falls back to
// the machine's.
std::optional<std::string> runtimeValue(RegistryHive hive, const char* key)
{
    std::optional<std::string> text = registryGetString(hive, key, kRuntimeValue);
    if (!text)
        return std::nullopt;
    // The text ends at its first NUL, as a string read into a buffer does.
    text->resize(std::strlen(text->c_str()));
    // Measured after the cut at the NUL, so only the text in front of it counts; 4,095 bytes is
    // the longest accepted.
    if (text->empty() || text->size() >= kRuntimePathBufferSize)
        return std::nullopt;
    // This has to precede the test for a leading "/": "\opt\kivora" becomes "/opt/kivora" and
    // passes.
    std::replace(text->begin(), text->end(), '\\', '/');
    // A relative folder would follow the current folder of whoever reads it.
    if (text->front() != '/')
        return std::nullopt;
    // The size test preserves the root folder: "/opt/kivora//" ends as "/opt/kivora", and "///" as
    // "/".
    while (text->size() > 1 && text->back() == '/')
        text->pop_back();
    struct stat info {};
    if (::stat(text->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return text;
}

} // namespace

std::string runtimeFolderFromRegistry()
{
    if (std::optional<std::string> user = runtimeValue(RegistryHive::CurrentUser, kUserRuntimeKey))
        return *user;
    if (std::optional<std::string> machine = runtimeValue(RegistryHive::LocalMachine, kMachineRuntimeKey))
        return *machine;
    return {};
}

bool registerRuntimeFolder(const std::string& folder, std::string& error)
{
    if (folder.empty() || folder.front() != '/') {
        error = "the runtime folder must be an absolute path";
        return false;
    }
    // stat below sees the name only up to a NUL, so an embedded one would have a different folder
    // checked than the one written.
    if (folder.size() >= kRuntimePathBufferSize || folder.find('\0') != std::string::npos) {
        error = "the runtime folder's name is too long";
        return false;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "the runtime folder does not exist";
        return false;
    }
    if (!registrySetString(RegistryHive::LocalMachine, kMachineRuntimeKey, kRuntimeValue, folder)) {
        error = "the machine's key store cannot be written: " + registryFile(RegistryHive::LocalMachine);
        return false;
    }
    return true;
}

std::string programFolder()
{
    std::string buffer(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        // readlink adds no terminator and cuts a long target without an error. A result that fills
        // the buffer may therefore be incomplete: 4,096 bytes read into 4,096 leads to another try
        // with 8,192.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            const size_t slash = buffer.find_last_of('/');
            if (slash == std::string::npos)
                return {};
            return slash == 0 ? std::string("/") : buffer.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace kivora::platform
