/*
 * Resolves a library name to a file, checks who may write to it and opens it with the dynamic
 * loader. Module::load maps the name, finds the file in one folder and passes its path to
 * loadFile, which calls dlopen only when moduleFileRefusal returns an empty text; loadFirst
 * repeats load over a list of folders. A failure returns null and leaves its reason in a text kept
 * per thread, so error() has to be read on the thread that made the call. A later success does not
 * clear that text.
 */
#include "Platform/Module/Module.h"

#include "Internal/Reporting/Logger.h"
#include "Platform/Module/ProgramNames.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <grp.h>
#include <sys/stat.h>

namespace kivora::platform {

namespace {

thread_local std::string t_error;

std::string folderPart(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

gid_t kivoraGroupId()
{
    const group* entry = ::getgrnam("kivora");
    return entry ? entry->gr_gid : static_cast<gid_t>(-1);
}

// A folder that stat cannot examine counts as writable by others, so the load is refused when in
// doubt.
bool othersMayWrite(const std::string& path, gid_t kivoraGroup)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return true;
    return writableByOthers(info.st_mode, info.st_uid, info.st_gid, kivoraGroup);
}

std::unique_ptr<Module> refuse(const std::string& path, const std::string& rule)
{
    t_error = "refused " + path + ": " + rule;
    KV_WARN("Library %s not loaded: %s", path.c_str(), rule.c_str());
    return nullptr;
}

} // namespace

bool writableByOthers(mode_t mode, uid_t owner, gid_t group, gid_t kivoraGroup)
{
    if (mode & S_IWOTH)
        return true;
    if (!(mode & S_IWGRP))
        return false;
    // With mode 0775, owner root and group kivora pass, while owner 1000 with the same group does
    // not. The test for -1 keeps a missing group from matching a file whose group id has that same
    // value.
    return !(owner == 0 && kivoraGroup != static_cast<gid_t>(-1) && group == kivoraGroup);
}

std::string moduleFileRefusal(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return "the path is not absolute";
    struct stat info {};
    // stat follows links, so the type, mode, owner and group checked here are those of the link's
    // target.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return "not a regular file";
    const gid_t kivoraGroup = kivoraGroupId();
    if (writableByOthers(info.st_mode, info.st_uid, info.st_gid, kivoraGroup))
        return "the file may be written by others than its owner";
    // The folder that names the file, and the one that really holds it
    // when a link leads elsewhere.
    std::string folders[2] = {folderPart(path), {}};
    char resolved[PATH_MAX];
    // For /opt/a/x.so linking to /usr/lib/y.so, both /opt/a and /usr/lib are checked. Without a
    // link the second entry stays empty and the loop skips it.
    if (::realpath(path.c_str(), resolved) && folderPart(resolved) != folders[0])
        folders[1] = folderPart(resolved);
    for (const std::string& folder : folders) {
        if (!folder.empty() && othersMayWrite(folder, kivoraGroup))
            return "its folder may be written by others than its owner";
    }
    return {};
}

std::unique_ptr<Module> Module::load(const std::string& folder, const std::string& name)
{
    const std::string file = moduleFileName(name);
    const size_t slash = file.find_last_of("/\\");
    // findFileIgnoringCase rejects a name containing "/", so only the last component is passed:
    // "sub\Foo.dll" becomes "sub\Foo.so" and is searched for as "Foo.so".
    const std::string path = findFileIgnoringCase(folder, slash == std::string::npos ? file : file.substr(slash + 1));
    if (path.empty()) {
        t_error = "no file " + file + " in " + folder;
        return nullptr;
    }
    return loadFile(path);
}

std::unique_ptr<Module> Module::loadFirst(const std::vector<std::string>& folders, const std::string& name)
{
    // This text is what remains when the list is empty or each folder in it is skipped.
    std::string firstError = "no folder to search for " + name;
    bool failed = false;
    for (const std::string& folder : folders) {
        if (folder.empty() || folder.front() != '/')
            continue;
        if (std::unique_ptr<Module> module = load(folder, name))
            return module;
        // Each failing load overwrites t_error, so the first folder's reason is held here and put
        // back after the loop.
        if (!failed)
            firstError = t_error;
        failed = true;
    }
    t_error = firstError;
    return nullptr;
}

std::unique_ptr<Module> Module::loadFile(const std::string& path)
{
    const std::string rule = moduleFileRefusal(path);
    if (!rule.empty())
        return refuse(path, rule);
    // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
    // the library's symbols from resolving references in libraries loaded later.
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
    // Addresses obtained through symbol() must not be used after this, as the library may be
    // unmapped.
    if (m_handle)
        dlclose(m_handle);
}

void* Module::symbol(const char* name) const
{
    return m_handle && name ? dlsym(m_handle, name) : nullptr;
}

}  // namespace kivora::platform
