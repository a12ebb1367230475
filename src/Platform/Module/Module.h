// A shared object loaded at run time by the name the system gives it
// (".dll" dropped, ".so" added, the program-name table applied), found by
// absolute path in one folder with letter case ignored.
//
// Every load goes through one set of rules, so that no library a stranger
// could have written is ever run: the path is absolute, the file is a
// regular file, and neither the file nor its folder may be written by
// anyone but its owner (a group write bit is allowed only for group
// "kivora" when the owner is root). A refused file is logged once with the
// rule it breaks.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kivora::platform {

class Module {
public:
    // Loads the named library from `folder`; null when the folder holds no
    // such file, the file breaks a rule or it cannot be loaded (error()
    // tells why).
    static std::unique_ptr<Module> load(const std::string& folder, const std::string& name);
    // The first copy of the named library that loads, trying the folders in
    // order; a refused copy gives way to the next folder's. Relative and
    // empty folders are skipped.
    static std::unique_ptr<Module> loadFirst(const std::vector<std::string>& folders, const std::string& name);
    // Loads the file at an absolute path.
    static std::unique_ptr<Module> loadFile(const std::string& path);
    // The reason of the last failed load on this thread.
    static std::string error();

    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The address of an exported symbol, null when there is none.
    void* symbol(const char* name) const;
    template <typename F>
    F function(const char* name) const
    {
        return reinterpret_cast<F>(symbol(name));
    }
    const std::string& path() const { return m_path; }

private:
    Module(void* handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}
    void* m_handle;
    std::string m_path;
};

// The rule a library file breaks, empty when it may be loaded.
std::string moduleFileRefusal(const std::string& path);

// Whether a file or folder with this mode, owner and group may be written by
// someone other than its owner; `kivoraGroup` is the id of group "kivora"
// (-1 when there is none).
bool writableByOthers(mode_t mode, uid_t owner, gid_t group, gid_t kivoraGroup);

// The folder of the running program (from /proc/self/exe); empty when it
// cannot be read.
std::string programFolder();

// The runtime folder the registry names ("Path64" under
// "Software\Kivora\Runtime", the current user's value, else the machine's),
// read afresh on every call. "\" reads as "/", the text ends at its first
// NUL and trailing separators are dropped. A value that is empty, relative,
// 4,096 bytes or longer, or not an existing folder counts as missing: the
// result is then empty.
std::string runtimeFolderFromRegistry();

// The registry read's buffer: a value this long or longer is not used.
constexpr size_t kRuntimePathBufferSize = 4096;

// Names `folder` the runtime folder in the machine's store (what an
// installation does). Only a folder the reader above accepts is written;
// false with the reason in `error` otherwise, or when the store cannot be
// written (it needs root).
bool registerRuntimeFolder(const std::string& folder, std::string& error);

}  // namespace kivora::platform
