#include "Tidewell/SystemClientStub/RuntimeFolders.h"

#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include <mutex>
#include <string>

namespace kivora {

namespace {

// The cache is written once, from empty to its value, and never changes
// again, so the texts handed out stay valid.
std::mutex g_folderLock;
std::string g_runtimeFolder;

} // namespace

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
