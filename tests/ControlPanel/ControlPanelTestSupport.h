// Shared pieces of the control panel's tests: stand-in libraries installed
// under the names the loaders look for, the settings file and loaders bound
// to the test's own folders.
#pragma once

#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/SdkCoreLoader.h"
#include "ControlPanel/SystemClientLoader.h"

#include "Platform/Module/Module.h"
#include "Platform/Module/ProgramNames.h"
#include "TestSupport.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace cptest {

// The file name a loader asks for under a Windows name.
inline std::string fileNameOf(const char* windowsName)
{
    std::string file = kivora::platform::moduleFileName(windowsName);
    const size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// Copies `source` into folder under the file the loader asks for by
// `windowsName`; the copy may be written by its owner only.
inline std::string install(const std::string& source, const std::string& folder, const char* windowsName)
{
    const std::string target = folder + "/" + fileNameOf(windowsName);
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0755);
    return target;
}

inline std::string sdkFileName()
{
    return fileNameOf(kivora::controlpanel::kSdkCoreLibraryName);
}

// The user's settings file ($UserProfile/Kivora/Settings.xml).
inline std::string settingsPath()
{
    const char* home = std::getenv("UserProfile");
    return std::string(home ? home : std::getenv("HOME")) + "/Kivora/Settings.xml";
}

inline void writeSettings(const std::string& xml)
{
    std::filesystem::create_directories(std::filesystem::path(settingsPath()).parent_path());
    kvtest::writeFile(settingsPath(), xml);
}

// A settings file with the stylus switches, the button map and (unless
// null) the language code.
inline std::string settingsXml(bool led, bool motor, const std::string& map, const char* code)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Settings version=\"1\">\n";
    xml += std::string("  <User stylus_led_enabled=\"") + (led ? "true" : "false") +
           "\" stylus_motor_enabled=\"" + (motor ? "true" : "false") + "\">\n";
    xml += "    <ButtonMap " + map + "/>\n  </User>\n";
    if (code)
        xml += std::string("  <Software><ControlPanel><Language code=\"") + code +
               "\"/></ControlPanel></Software>\n";
    xml += "</Settings>\n";
    return xml;
}

// Loaders bound to folders of the test's own: an SDK core stand-in (when
// asked) and the real system client library (when asked).
struct Loaders {
    kvtest::TempDir sdkFolder;
    kvtest::TempDir emptyFolder;
    std::unique_ptr<kivora::controlpanel::SdkCoreLibrary> sdk;
    std::unique_ptr<kivora::controlpanel::SystemClientLibrary> client;

    Loaders(bool fakeSdk, bool realClient)
    {
        if (fakeSdk)
            install(KV_CP_FAKE_SDK, sdkFolder.path(), kivora::controlpanel::kSdkCoreLibraryName);
        sdk = std::make_unique<kivora::controlpanel::SdkCoreLibrary>(sdkFolder.path());
        const std::string clientFile = KV_CP_REAL_SYSTEM_CLIENT;
        client = std::make_unique<kivora::controlpanel::SystemClientLibrary>(
            realClient ? clientFile.substr(0, clientFile.find_last_of('/')) : emptyFolder.path());
    }

    ControlPanelModel::Options options(int polls = 3) const
    {
        ControlPanelModel::Options o;
        o.readyPolls = polls;
        o.readyPollPeriodMs = 20;
        o.rebuildPauseMs = 0;
        o.sdk = sdk.get();
        o.systemClient = client.get();
        return o;
    }
};

// A PC of files of the test's own (tests/ControlPanel/data/pcroot).
inline kivora::controlpanel::PcSources testPc()
{
    kivora::controlpanel::PcSources sources;
    sources.root = std::string(KV_CP_DATA_DIR) + "/pcroot";
    sources.machine = "x86_64";
    sources.kernelRelease = "6.1.0-21-amd64";
    sources.environment = [](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "PATH")
            return "/home/user/bin:/usr/local/bin:/usr/bin:/bin";
        return std::nullopt;
    };
    return sources;
}

// The stand-in core's displays: the maker's display at the right of an
// office monitor.
constexpr const char* kTwoDisplays =
    "1|Kivora Velmora 24|Mesa Intel(R) UHD Graphics "
    "620|KVR|2001|0000ABCD|DisplayPort|1920|0|1920|1080|119.88;"
    "0|DELL U2415|Mesa Intel(R) UHD Graphics 620|DEL|A0B4|314C4A48|HDMI|0|0|1920|1200|59.95";

// The stand-in core's own controls, from the loaded file.
struct FakeSdkControls {
    std::unique_ptr<kivora::platform::Module> module;
    void (*setDisplays)(const char*) = nullptr;
    int (*calls)(uint32_t) = nullptr;
    int (*trackingEnabled)() = nullptr;
    int (*lastReserved)() = nullptr;
    int (*stereoUpdates)() = nullptr;

    // The file the loader bound (loading it again gives the same library).
    explicit FakeSdkControls(const std::string& path) : module(kivora::platform::Module::loadFile(path))
    {
        if (!module)
            return;
        setDisplays = module->function<void (*)(const char*)>("fakeSdkSetDisplays");
        calls = module->function<int (*)(uint32_t)>("fakeSdkCalls");
        trackingEnabled = module->function<int (*)()>("fakeSdkTrackingEnabled");
        lastReserved = module->function<int (*)()>("fakeSdkLastReserved");
        stereoUpdates = module->function<int (*)()>("fakeSdkStereoUpdates");
    }
    bool ok() const { return setDisplays && calls && trackingEnabled && lastReserved && stereoUpdates; }
};

} // namespace cptest
