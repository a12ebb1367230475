// The station's adapter as the loaded system client library sees it: the
// library reads the adapters from a folder the test chooses (a fixture tree
// of /sys/class/net), set through the library's own copy of the detection.
#pragma once

#include "KvVexalBase/VexalHardwareConnection.h"
#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include "TestSupport.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <filesystem>
#include <string>

namespace testertest {

// Points the loaded system client library's adapter detection at root.
inline bool useLibraryAdapters(const std::string& root)
{
    if (scLoadSystemClient() != SCTW_OK)
        return false;
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            const size_t slash = name.find_last_of('/');
            const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
            if (strncasecmp(file.c_str(), "KvSystemClient_Win64", 20) == 0)
                *static_cast<std::string*>(data) = name;
            return 0;
        },
        &path);
    if (path.empty())
        return false;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return false;
    using SetOptions = void (*)(const mvr::VexalHardwareConnection::Options&);
    auto set = reinterpret_cast<SetOptions>(
        dlsym(library, "_ZN3mvr23VexalHardwareConnection10setOptionsERKNS0_7OptionsE"));
    if (set) {
        mvr::VexalHardwareConnection::Options options;
        options.sysfsRoot = root;
        set(options);
    }
    dlclose(library);
    return set != nullptr;
}

// A connected station adapter in a fixture tree.
inline void writeStationAdapter(const std::string& root)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(root) / "usb0";
    fs::create_directories(dir / "device");
    kvtest::writeFile((dir / "ifindex").string(), "7\n");
    kvtest::writeFile((dir / "flags").string(), "0x1003\n");
    kvtest::writeFile((dir / "operstate").string(), "up\n");
    kvtest::writeFile((dir / "carrier").string(), "1\n");
    kvtest::writeFile((dir / "address").string(), "02:00:00:00:00:01\n");
    const fs::path driver = fs::path(root) / ".drivers" / "rndis_host";
    fs::create_directories(driver);
    fs::create_symlink(driver, dir / "device" / "driver");
    kvtest::writeFile((dir / "device" / "interface").string(), "Kivora Remote NDIS connection\n");
}

} // namespace testertest
