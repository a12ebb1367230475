/*
 * Builds what the detection plug-in tests need: texts for the driver settings file, windows with a
 * device, exact pixel checks, and a plug-in loaded by its file name. The settings functions only
 * return text, which takes effect once DriverSettingsFile::write has stored it, so a test writes
 * it before the code that is to read it runs. The application makers return early with empty
 * device members when there is no window, so callers check the members before use.
 */
#include "DetectionTestSupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>

namespace lrtest {

std::string pluginName(const PluginInfo& plugin)
{
    // The parts are joined without separators: kD3D11_1 in a 64-bit debug build gives
    // "KVSP_LRDetectD3D11_164_D".
    std::string name = std::string("KVSP_LRDetect") + plugin.api;
    if (sizeof(void*) == 8)
        name += "64";
#if KV_DEBUG_BUILD
    name += "_D";
#endif
    return name;
}

// The members are built in the order folder, path, variable, each needing the one before, and end
// in reverse, so the variable's guard goes before the folder.
DriverSettingsFile::DriverSettingsFile()
    : m_path(m_dir.file("graphics-drivers.ini")), m_env(gfx::DriverSettings::kFileVariable, m_path)
{
}

void DriverSettingsFile::write(const std::string& text)
{
    kvtest::writeFile(m_path, text);
}

std::string nvidiaSettings(bool stereoActivated)
{
    return std::string("[nvapi]\npresent = yes\nstereo-activated = ") + (stereoActivated ? "yes" : "no") + "\n";
}

std::string amdSettings(int width, int height, int lineOffset, gfx::Rational refreshRate)
{
    // The caller's mode comes second, after a fixed one, so it is found only by searching the
    // list. For 1280, 720 and offset 45 the modes read "1920x1080@120/1:87, 1280x720@60/1:87".
    return "[amd]\nextension-loaded = yes\nstereo-modes = 1920x1080@120/1:87, " + std::to_string(width) + "x" +
           std::to_string(height) + "@" + std::to_string(refreshRate.numerator) + "/" +
           std::to_string(refreshRate.denominator) + ":87\nline-offset = " + std::to_string(lineOffset) + "\n";
}

std::string amd9Settings(int lineOffset)
{
    return "[amd-d3d9]\npresent = yes\nline-offset = " + std::to_string(lineOffset) + "\n";
}

std::string windowedStereoSettings()
{
    return "[dxgi]\nwindowed-stereo = yes\n";
}

std::unique_ptr<gfx::Window> makeWindow(int width, int height, const std::string& title)
{
    gfx::WindowDesc desc;
    desc.className = "DetectionTestApplication";
    desc.title = title;
    desc.x = 0;
    desc.y = 0;
    desc.width = width;
    desc.height = height;
    return gfx::Window::create(desc);
}

DxgiApp makeDxgiApp(gfx::DeviceApi api, int width, int height, bool stereo, uint32_t samples,
                    gfx::Rational refreshRate)
{
    DxgiApp app;
    app.window = makeWindow(width, height);
    if (!app.window)
        return app;
    gfx::SwapChainDesc desc;
    desc.buffer.width = static_cast<uint32_t>(width);
    desc.buffer.height = static_cast<uint32_t>(height);
    desc.buffer.refreshRate = refreshRate;
    desc.buffer.format = gfx::kFormatB8G8R8A8Unorm;
    desc.sampleCount = samples;
    // A plain pointer to a window that the app owns. Moving the app leaves the window's address
    // unchanged, so the pointer stays good after the return.
    desc.outputWindow = app.window.get();
    desc.stereo = stereo;
    // The outcome is not returned separately; callers judge by app.device and app.swapChain.
    gfx::SwapChain::create(api, desc, &app.device, &app.swapChain);
    return app;
}

D3D9App makeD3D9App(int width, int height, uint32_t multiSample)
{
    D3D9App app;
    app.window = makeWindow(width, height);
    if (!app.window)
        return app;
    gfx::PresentParameters9 parameters;
    parameters.backBufferWidth = static_cast<uint32_t>(width);
    parameters.backBufferHeight = static_cast<uint32_t>(height);
    parameters.deviceWindow = app.window.get();
    parameters.multiSampleType = multiSample;
    gfx::Device9::create(app.window.get(), parameters, &app.device);
    return app;
}

// Compares exactly and ignores the fourth byte: 254, 255, 255 is already kOther, so blended pixels
// never pass as white.
Colour colourOf(const uint8_t* p)
{
    if (p[0] == 255 && p[1] == 255 && p[2] == 255)
        return Colour::kWhite;
    if (p[0] == 0 && p[1] == 0 && p[2] == 0)
        return Colour::kBlack;
    return Colour::kOther;
}

const char* nameOf(Colour colour)
{
    switch (colour) {
    case Colour::kWhite:
        return "white";
    case Colour::kBlack:
        return "black";
    default:
        return "other";
    }
}

bool regionIs(const gfx::Image& image, int x0, int y0, int x1, int y1, Colour colour)
{
    // An empty or outlying rectangle is false, not trivially true. The ends are exclusive, so x1
    // may equal the width.
    if (image.empty() || x0 < 0 || y0 < 0 || x1 > image.width || y1 > image.height || x0 >= x1 || y0 >= y1)
        return false;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (colourOf(image.pixel(x, y)) != colour)
                return false;
    return true;
}

bool halvesAre(const gfx::Image& image, Colour left, Colour right)
{
    // With an odd width the right half gets the extra column: 641 splits into 320 and 321. A width
    // of 1 leaves the left half empty, which gives false.
    const int half = image.width / 2;
    return regionIs(image, 0, 0, half, image.height, left) &&
           regionIs(image, half, 0, image.width, image.height, right);
}

bool savePicture(const gfx::Image& image, const std::string& name)
{
    if (image.empty())
        return false;
    std::filesystem::create_directories(KV_ARTEFACT_DIR);
    // The Mat wraps the image's bytes without copying, and the cast is needed because its
    // constructor takes a non-const pointer; cvtColor only reads them. No row step is given, so
    // rows must lie exactly width * 4 bytes apart.
    cv::Mat rgba(image.height, image.width, CV_8UC4, const_cast<uint8_t*>(image.rgba.data()));
    cv::Mat bgr;
    // imwrite expects blue first; without the conversion red and blue would be swapped.
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    return cv::imwrite(std::string(KV_ARTEFACT_DIR) + "/" + name + ".png", bgr);
}

// load needs the name and the manager, so m_loadResult must stay declared after both. The result
// is only stored, and a test has to ask for it.
LoadedPlugin::LoadedPlugin(const PluginInfo& plugin)
    : m_plugin(plugin), m_name(pluginName(plugin)), m_manager("", {kvtest::binDir()}),
      m_loadResult(m_manager.load(m_name.c_str()))
{
}

LoadedPlugin::~LoadedPlugin()
{
    // destroy works through this manager, so windows have to be given back before this object
    // ends.
    m_manager.shutdown();
}

kivora::IStereoPatternWindow* LoadedPlugin::createWindow()
{
    // The cast is unchecked and relies on objectType naming a type that implements the interface.
    // Null stays null.
    return static_cast<kivora::IStereoPatternWindow*>(m_manager.createObject(m_name.c_str(), m_plugin.objectType));
}

void LoadedPlugin::destroy(kivora::IStereoPatternWindow* window)
{
    // The manager created the window, so it goes back there and is not deleted directly.
    m_manager.destroyObject(window);
}

}  // namespace lrtest
