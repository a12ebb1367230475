// Helpers of the detection plug-in tests: the plug-ins' file names and
// object types, the driver settings file, applications with a real window
// and a device of each graphics interface, pixel checks and pictures.
#pragma once

#include "Tidewell/Detection/StereoPatternWindow.h"
#include "Platform/Graphics/Direct3D.h"
#include "Platform/Graphics/Direct3D9.h"
#include "Platform/Graphics/DriverSettings.h"
#include "Platform/Graphics/Window.h"
#include "TestSupport.h"
#include "Tidewell/Plugins/PluginManager.h"

#include <memory>
#include <ostream>
#include <string>

namespace lrtest {

namespace gfx = kivora::platform::graphics;

struct PluginInfo {
    const char* api;         // the file name's graphics interface part
    const char* objectType;  // the type the plug-in registers
};

// Test names show the interface.
inline void PrintTo(const PluginInfo& plugin, std::ostream* out)
{
    *out << plugin.api;
}

inline const PluginInfo kGL{"GL", "StereoPatternWindowGL"};
inline const PluginInfo kD3D9{"D3D9", "StereoPatternWindowD3D9"};
inline const PluginInfo kD3D10{"D3D10", "StereoPatternWindowD3D10"};
inline const PluginInfo kD3D11{"D3D11", "StereoPatternWindowD3D11"};
inline const PluginInfo kD3D11_1{"D3D11_1", "StereoPatternWindowD3D11_1"};
inline const PluginInfo kAllPlugins[] = {kGL, kD3D9, kD3D10, kD3D11, kD3D11_1};

// The name the SDK core asks for: "KVSP_LRDetect" + interface, then "64"
// in 64-bit builds and "_D" in debug builds; no extension.
std::string pluginName(const PluginInfo& plugin);

// The driver settings file, named by KIVORA_GRAPHICS_DRIVERS for the
// test's life. Without write() no file exists: no vendor driver.
class DriverSettingsFile {
public:
    DriverSettingsFile();
    void write(const std::string& text);
    const std::string& path() const { return m_path; }

private:
    kvtest::TempDir m_dir;
    std::string m_path;
    kvtest::ScopedEnv m_env;
};

// Settings texts.
std::string nvidiaSettings(bool stereoActivated = true);
// AMD driver extension with one stereo mode of width x height at 60/1 in
// B8G8R8A8 and the line offset.
std::string amdSettings(int width, int height, int lineOffset, gfx::Rational refreshRate = {60, 1});
std::string amd9Settings(int lineOffset);
std::string windowedStereoSettings();

std::unique_ptr<gfx::Window> makeWindow(int width, int height, const std::string& title = "detection test");

// An application with a window, a device of `api` and its swap chain.
struct DxgiApp {
    std::unique_ptr<gfx::Window> window;
    std::shared_ptr<gfx::Device> device;
    std::shared_ptr<gfx::SwapChain> swapChain;
    void* handle() const { return gfx::toHandle(swapChain.get()); }
};
DxgiApp makeDxgiApp(gfx::DeviceApi api, int width, int height, bool stereo = false, uint32_t samples = 1,
                    gfx::Rational refreshRate = {60, 1});

struct D3D9App {
    std::unique_ptr<gfx::Window> window;
    std::shared_ptr<gfx::Device9> device;
    void* handle() const { return gfx::toHandle(device.get()); }
};
// multiSample: the device's multisample type (0 none, 2, 4 or 8).
D3D9App makeD3D9App(int width, int height, uint32_t multiSample = 0);

enum class Colour { kWhite, kBlack, kOther };
Colour colourOf(const uint8_t* rgba);
const char* nameOf(Colour colour);
// Every pixel of the rectangle [x0, x1) x [y0, y1) has the colour.
bool regionIs(const gfx::Image& image, int x0, int y0, int x1, int y1, Colour colour);
// The left half of the window's picture shows `left`, the right half `right`.
bool halvesAre(const gfx::Image& image, Colour left, Colour right);

// Saves the picture as artefacts/<name>.png in the build folder.
bool savePicture(const gfx::Image& image, const std::string& name);

// A plug-in loaded through the SDK core's plug-in manager (the build's
// folder first), and pattern windows made of its type.
class LoadedPlugin {
public:
    explicit LoadedPlugin(const PluginInfo& plugin);
    ~LoadedPlugin();
    int loadResult() const { return m_loadResult; }
    kivora::PluginManager& manager() { return m_manager; }
    const std::string& name() const { return m_name; }
    // Made by the compound type name, as the core asks for it.
    kivora::IStereoPatternWindow* createWindow();
    void destroy(kivora::IStereoPatternWindow* window);

private:
    PluginInfo m_plugin;
    std::string m_name;
    kivora::PluginManager m_manager;
    int m_loadResult;
};

}  // namespace lrtest
