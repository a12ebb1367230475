// Helpers of the stub's tests: installing a library file under the system
// client's name, the runtime folder value, and the controls of the
// recording stand-in library.
#pragma once

#include "RecordingSystemClient.h"

#include "Platform/Module/Module.h"
#include "Platform/Registry/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace stubtest {

#ifdef KV_TEST_DEBUG_BUILD
constexpr bool kDebugBuild = true;
#else
constexpr bool kDebugBuild = false;
#endif

// The file names the stub looks for (letter case is not significant).
constexpr const char* kDebugFileName = "KvSystemClient_Win64_D.so";
constexpr const char* kReleaseFileName = "KVSystemClient_Win64.so";
// The one the stub of this build tries first.
inline const char* firstFileName()
{
    return kDebugBuild ? kDebugFileName : kReleaseFileName;
}

inline std::string recordingLibraryFile()
{
    return KV_STUB_RECORDING_LIBRARY;
}
inline std::string noEntryLibraryFile()
{
    return KV_STUB_NO_ENTRY_LIBRARY;
}
inline std::string realLibraryFile()
{
    return KV_STUB_REAL_LIBRARY;
}

// Copies a library into folder under fileName (replacing one there) and
// returns the new file's path.
inline std::string installLibrary(const std::string& source, const std::string& folder,
                                  const std::string& fileName)
{
    std::filesystem::create_directories(folder);
    const std::string target = folder + "/" + fileName;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

inline const char* runtimeKey(kivora::platform::RegistryHive hive)
{
    return hive == kivora::platform::RegistryHive::CurrentUser ? "Software\\Kivora\\Runtime"
                                                               : "SOFTWARE\\Kivora\\Runtime";
}

inline void setRuntimeFolder(kivora::platform::RegistryHive hive, const std::string& value)
{
    ASSERT_TRUE(kivora::platform::registrySetString(hive, runtimeKey(hive), "Path64", value))
        << strerror(errno);
}

inline void clearRuntimeFolder(kivora::platform::RegistryHive hive)
{
    kivora::platform::registryDeleteValue(hive, runtimeKey(hive), "Path64");
}

// Whether the process has the file at path loaded.
inline bool isLoaded(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

inline uint64_t slot(const RecordedCall& call, size_t index)
{
    uint64_t value = 0;
    std::memcpy(&value, call.record + 8 * index, sizeof value);
    return value;
}

inline RecordingBehaviour defaultBehaviour()
{
    return RecordingBehaviour{0, 0x5eed0001, 0, 0, 1, 0.0};
}

// The controls of one installed copy of the recording library. It opens
// its own handle on the copy (the same instance the stub loads).
class RecordingControl {
public:
    explicit RecordingControl(const std::string& installedPath)
        : m_module(kivora::platform::Module::loadFile(installedPath))
    {
        if (!m_module)
            return;
        m_configure = m_module->function<RecordingConfigureFunction>("recordingConfigure");
        m_count = m_module->function<RecordingCallCountFunction>("recordingCallCount");
        m_call = m_module->function<RecordingCallFunction>("recordingCall");
    }
    bool valid() const { return m_configure && m_count && m_call; }
    void configure(const RecordingBehaviour& behaviour) { m_configure(&behaviour); }
    int count(int command = -1) { return m_count(command); }
    std::optional<RecordedCall> call(int index)
    {
        RecordedCall recorded{};
        if (!m_call(index, &recorded))
            return std::nullopt;
        return recorded;
    }
    std::optional<RecordedCall> last() { return call(count() - 1); }
    // The newest call of one command.
    std::optional<RecordedCall> lastOf(unsigned command)
    {
        for (int i = count() - 1; i >= 0; --i) {
            std::optional<RecordedCall> recorded = call(i);
            if (recorded && recorded->command == command)
                return recorded;
        }
        return std::nullopt;
    }
    // Drops the test's own handle; the functions stay usable only while the
    // stub keeps the library loaded.
    void dropHandle() { m_module.reset(); }

private:
    std::unique_ptr<kivora::platform::Module> m_module;
    RecordingConfigureFunction m_configure = nullptr;
    RecordingCallCountFunction m_count = nullptr;
    RecordingCallFunction m_call = nullptr;
};

} // namespace stubtest
