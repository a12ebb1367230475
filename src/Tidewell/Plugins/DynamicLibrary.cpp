/*
 * Splits a library name into folder and file, has platform::Module load it and wraps the result.
 * Since load() builds an object only around a module that was loaded, path() can dereference
 * m_module without a check.
 */
#include "Tidewell/Plugins/DynamicLibrary.h"

#include "Platform/Module/Module.h"

#include <algorithm>

namespace kivora {

namespace {

// Splits a name into its folder part and its file part; both separators
// are accepted, since the names come from files written for Windows.
void splitName(std::string name, std::string& folder, std::string& file)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    const size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) {
        folder.clear();
        file = name;
    } else {
        folder = name.substr(0, slash);
        file = name.substr(slash + 1);
        // For "/a.so" nothing precedes the slash; without this the name would pass for a relative
        // one and be searched for.
        if (folder.empty())
            folder = "/";
    }
}

} // namespace

DynamicLibrary::DynamicLibrary(std::unique_ptr<platform::Module> module) : m_module(std::move(module)) {}

// Defined here because unique_ptr needs the complete platform::Module to delete it, and the header
// only declares that class.
DynamicLibrary::~DynamicLibrary() = default;

std::unique_ptr<DynamicLibrary> DynamicLibrary::load(const char* fileName,
                                                     const std::vector<std::string>& folders)
{
    if (!fileName || !*fileName)
        return nullptr;
    std::string folder;
    std::string file;
    splitName(fileName, folder, file);
    if (file.empty())
        return nullptr;
    std::unique_ptr<platform::Module> module;
    if (!folder.empty() && folder.front() == '/') {
        module = platform::Module::load(folder, file);
    } else {
        std::vector<std::string> candidates;
        // The order of the folders is kept. The name "sub\a.dll" with base "/opt/app" gives the
        // candidate "/opt/app/sub".
        for (const std::string& base : folders)
            candidates.push_back(folder.empty() || base.empty() ? base : base + "/" + folder);
        module = platform::Module::loadFirst(candidates, file);
    }
    if (!module)
        return nullptr;
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(std::move(module)));
}

void* DynamicLibrary::getSymbol(const char* name) const
{
    return m_module && name ? m_module->symbol(name) : nullptr;
}

const std::string& DynamicLibrary::path() const
{
    return m_module->path();
}

} // namespace kivora
