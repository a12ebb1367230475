// Finding and loading the system client library, and the runtime folder
// from the registry.
#include "Tidewell/SystemClientStub/SystemClientLoader.h"
#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include "Platform/Module/Module.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <vector>

using kivora::platform::Module;

namespace {

constexpr const char* kEntryName = "scTidewellEntry";

#ifdef KV_SYSTEM_CLIENT_STUB_DEBUG
constexpr const char* kLibraryNames[] = {"KVSystemClient_Win64_D.dll", "KVSystemClient_Win64.dll"};
#else
constexpr const char* kLibraryNames[] = {"KVSystemClient_Win64.dll"};
#endif

// Set once, never reset; the module is never freed, so the entry stays valid
// for the life of the process. The lock only serialises loading.
std::mutex g_loadLock;
std::atomic<Module*> g_module{nullptr};
// The pointer that callers test: once it is non-null, loading is complete and no lock is needed.
std::atomic<scTidewellEntryFunction> g_entry{nullptr};

std::string folderOf(const std::string& path)
{
    // "/opt/app/x.so" gives "/opt/app", "/x.so" gives "/", and "x.so" gives an empty string.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The folder of the executable or shared object this stub is linked into.
std::string stubFolder()
{
    Dl_info info{};
    // Looks up the address of a function in this stub, which yields the file that contains it.
    if (!dladdr(reinterpret_cast<void*>(&scLoadSystemClient), &info) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    // A relative name would be resolved against the current folder, so it is refused. realpath
    // also follows symbolic links, so the result is the real file's folder.
    if (info.dli_fname[0] != '/' || !realpath(info.dli_fname, resolved))
        return {};
    return folderOf(resolved);
}

} // namespace

namespace kivora::systemclientstub {

std::vector<std::string> librarySearchFolders()
{
    std::vector<std::string> folders;
    for (std::string folder : {kivora::platform::programFolder(), stubFolder(), scReadRuntimeFolder()}) {
        // Folders are compared as text; a repeated one keeps its earlier, higher-priority place.
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    return folders;
}

scTidewellEntryFunction loadedEntry(int& status)
{
    scTidewellEntryFunction entry = g_entry.load(std::memory_order_acquire);
    if (entry) {
        status = SCTW_OK;
        return entry;
    }
    status = scLoadSystemClient();
    return status == SCTW_OK ? g_entry.load(std::memory_order_acquire) : nullptr;
}

} // namespace kivora::systemclientstub

std::string scReadRuntimeFolder()
{
    return kivora::platform::runtimeFolderFromRegistry();
}

int scGetRuntimePath(char* buffer, int size)
{
    if (!buffer || size < 1)
        return kScRuntimePathBadBuffer;
    const std::string folder = scReadRuntimeFolder();
    if (folder.empty()) {
        buffer[0] = '\0';
        return kScRuntimePathMissing;
    }
    const size_t capacity = static_cast<size_t>(size);
    // Leaves one byte for the terminator. With size 5, "/opt/kv" (7 characters) is cut to "/opt"
    // and reported as truncated; it needs size 8 to fit.
    const size_t n = std::min(folder.size(), capacity - 1);
    std::memcpy(buffer, folder.data(), n);
    buffer[n] = '\0';
    return folder.size() < capacity ? 0 : kScRuntimePathTruncated;
}

std::unique_ptr<Module> scLoadRuntimeLibrary(const char* name)
{
    if (!name || !*name)
        return nullptr;
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) {
        // Refuses relative paths such as "sub/x.dll" and paths that end in a slash, which name no
        // file.
        if (path.front() != '/' || slash + 1 == path.size())
            return nullptr;
        return Module::load(slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1));
    }
    return Module::loadFirst(kivora::systemclientstub::librarySearchFolders(), path);
}

int scLoadSystemClient()
{
    if (g_entry.load(std::memory_order_acquire))
        return SCTW_OK;
    std::lock_guard lock(g_loadLock);
    // Another thread may have finished loading while this one waited for the lock.
    if (g_entry.load(std::memory_order_acquire))
        return SCTW_OK;
    bool foundLibrary = false;
    const std::vector<std::string> folders = kivora::systemclientstub::librarySearchFolders();
    // Names form the outer loop, so the first name is tried in every folder before the next name
    // is considered.
    for (const char* name : kLibraryNames) {
        for (const std::string& folder : folders) {
            std::unique_ptr<Module> module = Module::load(folder, name);
            if (!module)
                continue;
            foundLibrary = true;
            const auto entry = module->function<scTidewellEntryFunction>(kEntryName);
            // Leaving the iteration destroys the unique_ptr and the module with it.
            if (!entry)
                continue; // not kept: a repaired installation is found on a later call
            // Ownership is given up here so that the module outlives this call. The entry is
            // stored last, so whoever sees it also sees the module.
            g_module.store(module.release(), std::memory_order_release);
            g_entry.store(entry, std::memory_order_release);
            return SCTW_OK;
        }
    }
    // A library that loaded but lacked the entry decides the status, even if other folders had
    // none.
    return foundLibrary ? SCTW_ERROR_ENTRY_NOT_FOUND : SCTW_ERROR_CREATE_FAILED;
}
