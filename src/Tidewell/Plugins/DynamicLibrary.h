// One loaded shared library, freed when the object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kivora {

namespace platform {
class Module;
}

class DynamicLibrary {
public:
    // Loads a library by the name the system gives it ("KVTP_Vexal64.dll";
    // ".dll" dropped, ".so" added, letter case ignored). An absolute name
    // is loaded from its own folder; a relative one (which may carry
    // folders, with "/" or "\") is looked for below each of `folders` in
    // turn. Null when the name is null or empty or nothing could be loaded.
    static std::unique_ptr<DynamicLibrary> load(const char* fileName,
                                                const std::vector<std::string>& folders);

    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The exported address, or null when the name is null or not exported.
    void* getSymbol(const char* name) const;
    // The absolute path of the loaded file.
    const std::string& path() const;

private:
    explicit DynamicLibrary(std::unique_ptr<platform::Module> module);
    std::unique_ptr<platform::Module> m_module;
};

} // namespace kivora
