// The one table of the system's Windows file names of programs and libraries
// and the files that stand for them here. Every launcher and loader maps
// names through it.
#pragma once

#include <string>

namespace kivora::platform {

// The file name that stands for a Windows program or library name: the
// table's entry when the name (any case, folder ignored) is listed, else the
// name with a ".exe" or ".dll" suffix dropped. Only the last path component
// is mapped; a folder in front is kept as given.
std::string mapProgramName(const std::string& name);

// The shared object file name for a library name: mapped as above, then
// ".so" added unless it already ends so.
std::string moduleFileName(const std::string& name);

// The entry of a file name in `folder` that equals `fileName` ignoring
// letter case (an exact match wins), as an absolute path; empty when the
// folder holds none.
std::string findFileIgnoringCase(const std::string& folder, const std::string& fileName);

}  // namespace kivora::platform
