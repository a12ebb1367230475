// Where the control panel finds the libraries it loads at run time (the SDK
// core, the system client, the auto-update library): by plain name, which
// here means beside the program, and else in the runtime folder the
// registry names.
#pragma once

#include <memory>
#include <string>

namespace kivora::platform {
class Module;
}

namespace kivora::controlpanel {

// The runtime folder's registry value. The control panel reads its 32-bit
// runtime folder on Windows ("Path32"); this 64-bit build reads the 64-bit
// folder, where the 64-bit builds of its libraries are installed.
constexpr const char* kRuntimeKey = "Software\\Kivora\\Runtime";
constexpr const char* kRuntimeValue = "Path64";
// The registry read's buffer: a longer value does not fit and is not used.
constexpr int kRuntimePathBufferSize = 4096;

// The runtime folder: the value of the current user's key, else the
// machine's, under the one rule of kivora::platform::runtimeFolderFromRegistry
// (an existing absolute folder shorter than kRuntimePathBufferSize).
std::string readRuntimeFolder();

// The runtime folder copied into buffer: 0, or -1 when it is unknown or
// does not fit the buffer (the buffer then holds an empty text).
int copyRuntimeFolder(char* buffer, int size);

// The folder of the running program (from /proc/self/exe); empty when it
// cannot be read.
std::string programFolder();

// Loads a library by its Windows name (".dll" dropped, ".so" added, the
// program-name table applied, letter case ignored): from `plainFolder`
// (empty: the program's folder), else from the runtime folder when it is
// known. A file that breaks the loader's rules (kivora::platform::Module) is
// refused and the next folder's copy tried. Null when neither folder holds a
// loadable one.
std::unique_ptr<kivora::platform::Module> loadRuntimeLibrary(const char* name,
                                                             const std::string& plainFolder = {});

} // namespace kivora::controlpanel
