// Inside the stub: the loaded entry for the wrappers, and the folders a
// library is looked for in.
#pragma once

#include "KvSystemClient/SystemClientEntry.h"

#include <string>
#include <vector>

namespace kivora::systemclientstub {

// The absolute folders searched, in order and without repeats: the host
// program's, the one of the file this stub is linked into, the runtime folder.
std::vector<std::string> librarySearchFolders();

// The entry, loading the library first when needed; null with the loader's
// status when it is missing.
scTidewellEntryFunction loadedEntry(int& status);

} // namespace kivora::systemclientstub
