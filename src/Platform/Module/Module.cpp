#include "Platform/Module/Module.h"

#include "Platform/Module/ProgramNames.h"

#include <dlfcn.h>

namespace kivora::platform {

namespace {
thread_local std::string t_error;
}

std::unique_ptr<Module> Module::load(const std::string& folder, const std::string& name)
{
    const std::string file = moduleFileName(name);
    const size_t slash = file.find_last_of("/\\");
    const std::string path = findFileIgnoringCase(folder, slash == std::string::npos ? file : file.substr(slash + 1));
    if (path.empty()) {
        t_error = "no file " + file + " in " + folder;
        return nullptr;
    }
    return loadFile(path);
}

std::unique_ptr<Module> Module::loadFile(const std::string& path)
{
    if (path.empty() || path.front() != '/') {
        t_error = "not an absolute path: " + path;
        return nullptr;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        t_error = text ? text : "dlopen failed";
        return nullptr;
    }
    return std::unique_ptr<Module>(new Module(handle, path));
}

std::string Module::error()
{
    return t_error;
}

Module::~Module()
{
    if (m_handle)
        dlclose(m_handle);
}

void* Module::symbol(const char* name) const
{
    return m_handle && name ? dlsym(m_handle, name) : nullptr;
}

}  // namespace kivora::platform
