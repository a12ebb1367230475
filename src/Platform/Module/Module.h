// A shared object loaded at run time by the name the system gives it
// (".dll" dropped, ".so" added, the program-name table applied), found by
// absolute path in one folder with letter case ignored.
#pragma once

#include <memory>
#include <string>

namespace kivora::platform {

class Module {
public:
    // Loads the named library from `folder`; null when the folder holds no
    // such file or it cannot be loaded (error() tells why).
    static std::unique_ptr<Module> load(const std::string& folder, const std::string& name);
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

}  // namespace kivora::platform
