// An SDK application of the loopback benchmarks: the SDK core (Kivora64,
// beside the program) loaded as an application loads it, with the glasses
// as head and the stylus as primary target of the SDK tracker plug-in
// (KVTP_Vexal64, beside the program too). The core reads TrackerConfig.yml
// from the runtime folder the registry names, so only a private registry
// (as bench/run gives each program) is written.
//
// The plug-in's device updates all its targets on KVTW_UPDATE; start
// switches the stylus off, as the benchmarks' stand-in stylus state answers
// no stylus request (each would wait out its time-out).
#pragma once

#include "Platform/Registry/Registry.h"
#include "Tidewell/Core/KVTidewell.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace benchsupport {

class SdkApplication {
public:
    SdkApplication() = default;
    SdkApplication(const SdkApplication&) = delete;
    SdkApplication& operator=(const SdkApplication&) = delete;
    ~SdkApplication()
    {
        if (m_context) {
            KVTWHandleRecord r{m_context};
            m_entry(1, KVTW_SHUTDOWN, &r);
        }
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }
    // False with the reason on stderr, which starts with `who`.
    bool start(const char* who)
    {
        if (!std::getenv("KIVORA_REGISTRY_ROOT")) {
            std::fprintf(stderr, "%s: no private registry; run it through bench/run\n", who);
            return false;
        }
        m_folder =
            std::filesystem::temp_directory_path() / ("kv-sdk-application-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        const std::string plugin = "KVTP_Vexal64.dll";
        std::ofstream(m_folder / "TrackerConfig.yml")
            << "devices:\n  - name: KVVexal\n    type: KVVexalDeviceType\n    plugins:\n      win64:\n"
            << "        debug: " << plugin << "\n        release: " << plugin << "\n"
            << "targets:\n  - name: Glasses\n    deviceName: KVVexal\n    type: HEAD\n"
            << "  - name: Stylus\n    deviceName: KVVexal\n    type: PRIMARY\n";
        if (!kivora::platform::registrySetString(kivora::platform::RegistryHive::CurrentUser,
                                                 "Software\\Kivora\\Runtime", "Path64", m_folder.string()))
            return false;
        const auto library = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Kivora64.so";
        m_library = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library) {
            std::fprintf(stderr, "%s: %s\n", who, dlerror());
            return false;
        }
        m_entry = reinterpret_cast<KVTWEntryFunc>(dlsym(m_library, KVTW_ENTRY_NAME));
        KVTWInitializeRecord init{&m_context};
        const int initialised = m_entry ? m_entry(1, KVTW_INITIALIZE, &init) : -1;
        if (initialised != KVTW_OK) {
            std::fprintf(stderr, "%s: KVTW_INITIALIZE gave %d\n", who, initialised);
            return false;
        }
        const int updated = update(); // loads the plug-in, which connects
        KVTWFindByTypeRecord head{m_context, 0, 0, &m_glasses};
        KVTWFindByTypeRecord primary{m_context, 1, 0, &m_stylus};
        if (m_entry(1, KVTW_FIND_TARGET_BY_TYPE, &head) != KVTW_OK ||
            m_entry(1, KVTW_FIND_TARGET_BY_TYPE, &primary) != KVTW_OK) {
            std::fprintf(stderr, "%s: no glasses and stylus target (KVTW_UPDATE gave %d)\n", who, updated);
            return false;
        }
        KVTWBoolRecord off{m_stylus, false};
        return m_entry(1, KVTW_SET_TARGET_ENABLED, &off) == KVTW_OK;
    }
    int update()
    {
        KVTWHandleRecord r{m_context};
        return m_entry(1, KVTW_UPDATE, &r);
    }
    // The time stamp of the glasses' pose, -1 when it cannot be read.
    double glassesPoseTime()
    {
        KVTrackerPose pose{};
        KVTWPoseRecord r{m_glasses, &pose};
        return m_entry(1, KVTW_GET_TARGET_POSE, &r) == KVTW_OK ? pose.timestamp : -1.0;
    }

private:
    std::filesystem::path m_folder;
    void* m_library = nullptr; // stays loaded: the core keeps the system client
    KVTWEntryFunc m_entry = nullptr;
    KVTWContext* m_context = nullptr;
    KVTWObject* m_glasses = nullptr;
    KVTWObject* m_stylus = nullptr;
};

} // namespace benchsupport
