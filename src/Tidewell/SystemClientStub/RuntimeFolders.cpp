#include "Tidewell/SystemClientStub/RuntimeFolders.h"

#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include <climits>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace kivora {

namespace {

// Each cache is written once, from empty to its value, and never changes
// again, so the texts handed out stay valid.
std::mutex g_folderLock;
std::string g_executableFolder;
std::string g_runtimeFolder;

std::string readExecutableFolder()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0)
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

} // namespace

const char* getExecutableFolder()
{
    std::lock_guard lock(g_folderLock);
    if (g_executableFolder.empty())
        g_executableFolder = readExecutableFolder();
    return g_executableFolder.empty() ? "" : g_executableFolder.c_str();
}

const char* getRuntimeFolder()
{
    std::lock_guard lock(g_folderLock);
    if (g_runtimeFolder.empty())
        g_runtimeFolder = scReadRuntimeFolder();
    // An empty cache hands out a literal: the cache's own buffer changes
    // when it is filled.
    return g_runtimeFolder.empty() ? "" : g_runtimeFolder.c_str();
}

} // namespace kivora
