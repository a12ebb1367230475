// What each plug-in's pattern window draws, read back with glReadPixels
// from the real window (and from the back buffers): white for the left
// eye, black for the right eye, in the place each stereo method puts them.
// A window shows a stereo frame's left eye in its left half and the right
// eye in its right half. Pictures of the windows go to the artefacts.
#include "DetectionTestSupport.h"
#include "XServerProbe.h"

#include "Platform/Graphics/NvApi.h"
#include "Tidewell/Detection/DetectionPlugins.h"

#include <gtest/gtest.h>

namespace {

using namespace lrtest;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kLineOffset = 120;
constexpr int kPatternMs = 40;

// The OpenGL plug-in's own window, found by its title.
gfx::Window* ownGlWindow()
{
    return gfx::Window::findByTitle("StereoPatternWindowGL");
}

bool framesAre(const std::vector<gfx::FrameRecord>& frames, bool stereo, Colour left, Colour right)
{
    for (const gfx::FrameRecord& f : frames)
        if (f.stereo != stereo || colourOf(f.left) != left || colourOf(f.right) != right)
            return false;
    return !frames.empty();
}

// One detection as the SDK core runs it: initialize, the pattern, shutdown.
class PatternTest : public ::testing::Test {
protected:
    kivora::IStereoPatternWindow* start(LoadedPlugin& loaded)
    {
        EXPECT_EQ(loaded.loadResult(), 0);
        kivora::IStereoPatternWindow* window = loaded.createWindow();
        EXPECT_NE(window, nullptr);
        return window;
    }

    // A Direct3D 10 or 11 detection as the core starts one: the driver
    // settings written, the plug-in loaded and its window initialized on a
    // new application's swap chain. Shut down and destroyed at the end.
    struct DxgiDetection {
        std::unique_ptr<LoadedPlugin> loaded;
        kivora::IStereoPatternWindow* window = nullptr;
        DxgiApp app;
        ~DxgiDetection()
        {
            if (window) {
                window->shutdown();
                loaded->destroy(window);
            }
        }
    };
    void startDxgi(DxgiDetection& d, const PluginInfo& plugin, const std::string& settings, const char* vendorId,
                   int width = kWidth, int height = kHeight, gfx::Rational rate = {60, 1})
    {
        m_settings.write(settings);
        d.loaded = std::make_unique<LoadedPlugin>(plugin);
        d.window = start(*d.loaded);
        ASSERT_NE(d.window, nullptr);
        const gfx::DeviceApi api = std::string(plugin.api) == "D3D10" ? gfx::DeviceApi::Direct3D10
                                                                       : gfx::DeviceApi::Direct3D11;
        d.app = makeDxgiApp(api, width, height, false, 1, rate);
        ASSERT_TRUE(d.app.swapChain) << gfx::Window::lastError();
        ASSERT_TRUE(d.window->initialize(0, 0, width, height, vendorId, d.app.handle()));
    }

    DriverSettingsFile m_settings;
};

// One case of the Direct3D table: a graphics interface, a vendor and a
// sample count of the application's swap chain or device.
struct Direct3DCase {
    PluginInfo plugin;
    const char* vendor;  // "AMD", "NVIDIA", or "any" for 11.1
    uint32_t samples;

    std::string name() const { return std::string(plugin.api) + "_" + vendor + "_" + std::to_string(samples) + "x"; }
    bool amd() const { return std::string(vendor) == "AMD"; }
    bool nvidia() const { return std::string(vendor) == "NVIDIA"; }
    bool api(const PluginInfo& other) const { return std::string(plugin.api) == other.api; }
    const char* vendorId() const { return amd() ? "1002" : "10DE"; }
    std::string settings() const
    {
        if (api(kD3D11_1))
            return windowedStereoSettings();
        if (nvidia())
            return nvidiaSettings();
        return api(kD3D9) ? amd9Settings(kLineOffset) : amdSettings(kWidth, kHeight, kLineOffset);
    }
};

std::vector<Direct3DCase> direct3DCases()
{
    std::vector<Direct3DCase> cases;
    for (uint32_t samples : {1u, 4u}) {
        for (const PluginInfo& plugin : {kD3D9, kD3D10, kD3D11})
            for (const char* vendor : {"AMD", "NVIDIA"})
                cases.push_back({plugin, vendor, samples});
        cases.push_back({kD3D11_1, "any", samples});
    }
    return cases;
}

gfx::DeviceApi dxgiApi(const PluginInfo& plugin)
{
    const std::string api = plugin.api;
    return api == "D3D10" ? gfx::DeviceApi::Direct3D10
           : api == "D3D11" ? gfx::DeviceApi::Direct3D11
                            : gfx::DeviceApi::Direct3D11_1;
}

TEST_F(PatternTest, EveryDirect3DDriverShowsWhiteToTheLeftEyeAndBlackToTheRight)
{
    const gfxtest::ScreenRect screen = gfxtest::screenRect();
    for (const Direct3DCase& c : direct3DCases()) {
        SCOPED_TRACE(c.name());
        m_settings.write(c.settings());
        LoadedPlugin loaded(c.plugin);
        kivora::IStereoPatternWindow* window = start(loaded);
        ASSERT_NE(window, nullptr);
        DxgiApp dxgi;
        D3D9App d3d9;
        gfx::Window* appWindow = nullptr;
        void* device = nullptr;
        if (c.api(kD3D9)) {
            d3d9 = makeD3D9App(kWidth, kHeight, c.samples > 1 ? c.samples : 0);  // type 0: none
            ASSERT_TRUE(d3d9.device);
            appWindow = d3d9.window.get();
            device = d3d9.handle();
        } else {
            dxgi = makeDxgiApp(dxgiApi(c.plugin), kWidth, kHeight, c.api(kD3D11_1), c.samples);
            ASSERT_TRUE(dxgi.swapChain) << gfx::Window::lastError();
            appWindow = dxgi.window.get();
            device = dxgi.handle();
            if (c.api(kD3D10)) {
                // The Direct3D 10 NVIDIA driver clears what the application bound.
                std::shared_ptr<gfx::Texture2D> backBuffer;
                std::shared_ptr<gfx::RenderTargetView> view;
                ASSERT_EQ(dxgi.swapChain->backBuffer(0, &backBuffer), gfx::kOk);
                ASSERT_EQ(dxgi.device->createRenderTargetView(backBuffer, nullptr, &view), gfx::kOk);
                dxgi.device->setRenderTargets({view});
            }
        }
        ASSERT_TRUE(window->initialize(0, 0, kWidth, kHeight, c.vendorId(), device));
        // AMD quad-buffer stereo and Direct3D 11.1 stereo run full screen.
        const bool fullscreen = dxgi.swapChain && !c.nvidia();
        if (fullscreen)
            EXPECT_EQ(gfxtest::windowRect(appWindow->nativeId()), screen);

        if (c.api(kD3D11_1) && c.samples > 1) {
            // Its views of the two slices are plain 2-D array views, which
            // a multisampled back buffer does not take.
            EXPECT_FALSE(window->showPattern(kPatternMs));
            EXPECT_EQ(dxgi.swapChain->presentCount(), 0);
            EXPECT_TRUE(window->shutdown());
            EXPECT_EQ(gfxtest::windowRect(appWindow->nativeId()), screen);
            loaded.destroy(window);
            continue;
        }
        EXPECT_TRUE(window->showPattern(kPatternMs));
        EXPECT_TRUE(appWindow->isShown());
        gfx::Image picture = appWindow->readPixels();
        if (dxgi.swapChain) {
            EXPECT_GE(dxgi.swapChain->presentCount(), 1);
            EXPECT_EQ(dxgi.swapChain->lastSyncInterval(), c.amd() ? 0u : 1u);
            EXPECT_TRUE(framesAre(dxgi.swapChain->presentedFrames(), true, Colour::kWhite, Colour::kBlack));
            EXPECT_TRUE(halvesAre(picture, Colour::kWhite, Colour::kBlack));
            std::shared_ptr<gfx::Texture2D> backBuffer;
            ASSERT_EQ(dxgi.swapChain->backBuffer(0, &backBuffer), gfx::kOk);
            EXPECT_EQ(backBuffer->desc().sampleCount, c.samples);
            const gfx::Image buffer = dxgi.device->readTexture(*backBuffer, 0);
            if (c.amd()) {
                // Left eye above the line offset, right eye copied from it down.
                EXPECT_TRUE(regionIs(buffer, 0, 0, kWidth, kLineOffset, Colour::kWhite));
                EXPECT_TRUE(regionIs(buffer, 0, kLineOffset, kWidth, kHeight, Colour::kBlack));
            } else {
                // Each eye's clear reached its own image.
                EXPECT_TRUE(regionIs(buffer, 0, 0, kWidth, kHeight, Colour::kWhite));
                EXPECT_TRUE(
                    regionIs(dxgi.device->readTexture(*backBuffer, 1), 0, 0, kWidth, kHeight, Colour::kBlack));
            }
        } else {
            // Direct3D 9 ends with its closing frame, black to both eyes.
            const std::vector<gfx::FrameRecord> frames = d3d9.device->presentedFrames();
            ASSERT_GE(frames.size(), 2u);
            EXPECT_TRUE(framesAre({frames.begin(), frames.end() - 1}, true, Colour::kWhite, Colour::kBlack));
            EXPECT_TRUE(framesAre({frames.back()}, true, Colour::kBlack, Colour::kBlack));
            EXPECT_TRUE(halvesAre(picture, Colour::kBlack, Colour::kBlack));
        }
        EXPECT_TRUE(savePicture(picture, "KVSP_LRDetect_" + c.name()));
        EXPECT_TRUE(window->shutdown());
        if (fullscreen) {
            EXPECT_TRUE(dxgi.swapChain->isFullscreen());  // left so
            EXPECT_EQ(gfxtest::windowRect(appWindow->nativeId()), screen);
        }
        loaded.destroy(window);
    }
}

TEST_F(PatternTest, NvidiaPresentsOnceABlankAndAmdNeverWaits)
{
    {
        // 60 Hz: 100 ms hold six blanks, and the last pass may wait for
        // one more.
        DxgiDetection d;
        ASSERT_NO_FATAL_FAILURE(startDxgi(d, kD3D11, nvidiaSettings(), "10DE"));
        EXPECT_TRUE(d.window->showPattern(100));
        const std::vector<gfx::FrameRecord>& frames = d.app.swapChain->presentedFrames();
        ASSERT_GE(frames.size(), 1u);
        EXPECT_LE(frames.size(), 7u);
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_GT(frames[i].blank, frames[i - 1].blank) << i;
    }
    {
        // One blank an hour: presents that waited for one would never
        // end the pattern.
        const gfx::Rational hourly{1, 3600};
        DxgiDetection d;
        ASSERT_NO_FATAL_FAILURE(
            startDxgi(d, kD3D11, amdSettings(kWidth, kHeight, kLineOffset, hourly), "1002", kWidth, kHeight, hourly));
        EXPECT_TRUE(d.window->showPattern(kPatternMs));
        const std::vector<gfx::FrameRecord>& frames = d.app.swapChain->presentedFrames();
        ASSERT_GE(frames.size(), 1u);
        EXPECT_EQ(d.app.swapChain->lastSyncInterval(), 0u);
        EXPECT_LE(frames.back().blank - frames.front().blank, 1u);
    }
}

TEST_F(PatternTest, AmdCopyOfTheRightEyeCoversOneFullHdImageFromTheLineOffset)
{
    // A back buffer larger than the copy's fixed 1920 x 1080 viewport.
    const int width = 2560;
    const int height = 2200;
    const int offset = 1100;
    DxgiDetection d;  // mode "2560x2200@60/1:87"
    ASSERT_NO_FATAL_FAILURE(startDxgi(d, kD3D11, amdSettings(width, height, offset), "1002", width, height));
    EXPECT_TRUE(d.window->showPattern(kPatternMs));
    std::shared_ptr<gfx::Texture2D> backBuffer;
    ASSERT_EQ(d.app.swapChain->backBuffer(0, &backBuffer), gfx::kOk);
    const gfx::Image buffer = d.app.device->readTexture(*backBuffer, 0);
    EXPECT_TRUE(regionIs(buffer, 0, offset, 1920, offset + 1080, Colour::kBlack));
    EXPECT_TRUE(regionIs(buffer, 0, 0, width, offset, Colour::kWhite));
    EXPECT_TRUE(regionIs(buffer, 1920, offset, width, offset + 1080, Colour::kWhite));
    EXPECT_TRUE(regionIs(buffer, 0, offset + 1080, width, height, Colour::kWhite));
    EXPECT_TRUE(d.window->shutdown());
    // Full-screen state and quad-buffer stereo stay as the driver left them.
    EXPECT_TRUE(d.app.swapChain->isFullscreen());
    EXPECT_TRUE(d.app.device->quadBufferStereo());
}

TEST_F(PatternTest, NvidiaDriverNotInStereoModeLeavesOneBlackImage)
{
    DxgiDetection d;
    ASSERT_NO_FATAL_FAILURE(startDxgi(d, kD3D11, nvidiaSettings(false), "10DE"));
    EXPECT_TRUE(d.window->showPattern(kPatternMs));
    // Both clears reach the one image; the black one comes last.
    EXPECT_TRUE(framesAre(d.app.swapChain->presentedFrames(), false, Colour::kBlack, Colour::kBlack));
    EXPECT_TRUE(halvesAre(d.app.window->readPixels(), Colour::kBlack, Colour::kBlack));
}

TEST_F(PatternTest, Direct3D10NvidiaWithNoRenderTargetBoundPresentsButClearsNothing)
{
    m_settings.write(nvidiaSettings());
    LoadedPlugin loaded(kD3D10);
    kivora::IStereoPatternWindow* window = start(loaded);
    ASSERT_NE(window, nullptr);
    DxgiApp app = makeDxgiApp(gfx::DeviceApi::Direct3D10, kWidth, kHeight);
    ASSERT_TRUE(app.swapChain);
    {
        // The application's last frame was grey; then it unbound its target.
        std::shared_ptr<gfx::Texture2D> backBuffer;
        std::shared_ptr<gfx::RenderTargetView> view;
        ASSERT_EQ(app.swapChain->backBuffer(0, &backBuffer), gfx::kOk);
        ASSERT_EQ(app.device->createRenderTargetView(backBuffer, nullptr, &view), gfx::kOk);
        const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        app.device->clearRenderTargetView(view.get(), grey);
        app.device->setRenderTargets({});
    }
    ASSERT_TRUE(window->initialize(0, 0, kWidth, kHeight, "10DE", app.handle()));
    EXPECT_TRUE(window->showPattern(kPatternMs));
    EXPECT_GE(app.swapChain->presentCount(), 1);
    for (const gfx::FrameRecord& frame : app.swapChain->presentedFrames())
        EXPECT_EQ(colourOf(frame.left), Colour::kOther);  // still the application's grey
    EXPECT_TRUE(window->shutdown());
    loaded.destroy(window);
}

TEST_F(PatternTest, Direct3D9WithoutTimeForAPassDrawsOnlyItsClosingFrame)
{
    struct Case {
        const char* name;
        const char* vendorId;
        std::string settings;
    } const cases[] = {
        {"D3D9_AMD", "1002", amd9Settings(kLineOffset)},
        {"D3D9_NVIDIA", "10DE", nvidiaSettings()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_settings.write(c.settings);
        LoadedPlugin loaded(kD3D9);
        kivora::IStereoPatternWindow* window = start(loaded);
        ASSERT_NE(window, nullptr);
        D3D9App app = makeD3D9App(kWidth, kHeight);
        ASSERT_TRUE(app.device);
        ASSERT_TRUE(window->initialize(0, 0, kWidth, kHeight, c.vendorId, app.handle()));
        EXPECT_TRUE(window->showPattern(0));
        EXPECT_TRUE(app.window->isShown());
        ASSERT_EQ(app.device->presentedFrames().size(), 1u);
        EXPECT_TRUE(framesAre(app.device->presentedFrames(), true, Colour::kBlack, Colour::kBlack));
        EXPECT_TRUE(window->shutdown());
        loaded.destroy(window);
    }
}

TEST_F(PatternTest, Direct3D9AmdDriverSendsItsCommandsThroughTheSurface)
{
    // The eye selection the driver leaves behind is the left eye's; the
    // copy of the right eye went to the right eye's image.
    m_settings.write(amd9Settings(kLineOffset));
    LoadedPlugin loaded(kD3D9);
    kivora::IStereoPatternWindow* window = start(loaded);
    ASSERT_NE(window, nullptr);
    D3D9App app = makeD3D9App(kWidth, kHeight);
    ASSERT_TRUE(window->initialize(0, 0, kWidth, kHeight, "1002", app.handle()));
    EXPECT_TRUE(app.device->amdStereo());
    EXPECT_TRUE(window->showPattern(kPatternMs));
    EXPECT_EQ(app.device->destinationEye(), gfx::StereoDevice::kLeft);
    std::shared_ptr<gfx::Surface9> backBuffer;
    ASSERT_EQ(app.device->backBuffer(0, 0, &backBuffer), gfx::kOk);
    EXPECT_TRUE(regionIs(app.device->readSurface(*backBuffer, 1), 0, 0, kWidth, kHeight, Colour::kBlack));
    EXPECT_EQ(app.device->viewport().y, static_cast<uint32_t>(kLineOffset));
    EXPECT_TRUE(window->shutdown());
    EXPECT_TRUE(app.device->amdStereo());  // stereo is not switched off
    loaded.destroy(window);
}

TEST_F(PatternTest, Direct3D11_1DrawsEachEyeIntoItsSliceOfTheStereoSwapChain)
{
    m_settings.write(windowedStereoSettings());
    LoadedPlugin loaded(kD3D11_1);
    kivora::IStereoPatternWindow* window = start(loaded);
    ASSERT_NE(window, nullptr);
    DxgiApp app = makeDxgiApp(gfx::DeviceApi::Direct3D11_1, kWidth, kHeight, true);
    ASSERT_TRUE(app.swapChain);
    // The vendor id does not matter.
    ASSERT_TRUE(window->initialize(0, 0, kWidth, kHeight, "8086", app.handle()));
    EXPECT_TRUE(app.swapChain->isFullscreen());

    EXPECT_TRUE(window->showPattern(0));  // views made and released, nothing presented
    EXPECT_EQ(app.swapChain->presentCount(), 0);

    EXPECT_TRUE(window->showPattern(kPatternMs));
    EXPECT_TRUE(app.window->isShown());
    EXPECT_GE(app.swapChain->presentCount(), 1);
    EXPECT_EQ(app.swapChain->lastSyncInterval(), 1u);
    EXPECT_TRUE(framesAre(app.swapChain->presentedFrames(), true, Colour::kWhite, Colour::kBlack));
    std::shared_ptr<gfx::Texture2D> backBuffer;
    ASSERT_EQ(app.swapChain->backBuffer(0, &backBuffer), gfx::kOk);
    EXPECT_TRUE(regionIs(app.device->readTexture(*backBuffer, 0), 0, 0, kWidth, kHeight, Colour::kWhite));
    EXPECT_TRUE(regionIs(app.device->readTexture(*backBuffer, 1), 0, 0, kWidth, kHeight, Colour::kBlack));
    const gfx::Image picture = app.window->readPixels();
    EXPECT_TRUE(halvesAre(picture, Colour::kWhite, Colour::kBlack));
    EXPECT_TRUE(savePicture(picture, "KVSP_LRDetect_D3D11_1"));
    EXPECT_TRUE(window->shutdown());
    EXPECT_TRUE(app.swapChain->isFullscreen());  // left in full-screen state
    loaded.destroy(window);
}

TEST_F(PatternTest, Direct3D11_1RefusesWhatHasNoStereo)
{
    LoadedPlugin loaded(kD3D11_1);
    kivora::IStereoPatternWindow* window = start(loaded);
    ASSERT_NE(window, nullptr);
    {
        // Windowed stereo switched on, but the swap chain is mono: the
        // right eye's slice cannot be viewed.
        m_settings.write(windowedStereoSettings());
        DxgiApp mono = makeDxgiApp(gfx::DeviceApi::Direct3D11_1, kWidth, kHeight, false);
        ASSERT_TRUE(mono.swapChain);
        EXPECT_TRUE(window->initialize(0, 0, kWidth, kHeight, "10DE", mono.handle()));
        EXPECT_FALSE(window->showPattern(kPatternMs));
        EXPECT_EQ(mono.swapChain->presentCount(), 0);
        EXPECT_TRUE(window->shutdown());
    }
    {
        // No windowed stereo on the system.
        m_settings.write("[dxgi]\nwindowed-stereo = no\n");
        DxgiApp mono = makeDxgiApp(gfx::DeviceApi::Direct3D11_1, kWidth, kHeight, false);
        ASSERT_TRUE(mono.swapChain);
        EXPECT_FALSE(window->initialize(0, 0, kWidth, kHeight, "10DE", mono.handle()));
        EXPECT_TRUE(window->shutdown());
        EXPECT_FALSE(makeDxgiApp(gfx::DeviceApi::Direct3D11_1, kWidth, kHeight, true).swapChain);
    }
    loaded.destroy(window);
}

TEST_F(PatternTest, OpenGLOwnWindowShowsQuadBufferedStereoAndLeavesNoContext)
{
    LoadedPlugin loaded(kGL);
    kivora::IStereoPatternWindow* window = start(loaded);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->initialize(5, 7, kWidth, kHeight, "10DE", nullptr));
    const gfx::Window* own = ownGlWindow();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->desc().title, "StereoPatternWindowGL");
    EXPECT_EQ(own->desc().className, "StereoPatternWindowGLClass");
    EXPECT_TRUE(own->desc().popup);
    EXPECT_TRUE(own->desc().topMost);
    EXPECT_EQ(own->desc().x, 5);
    EXPECT_EQ(own->desc().y, 7);
    EXPECT_FALSE(own->isShown());

    EXPECT_TRUE(window->showPattern(kPatternMs));
    EXPECT_TRUE(own->isShown());
    EXPECT_EQ(gfx::currentContext(), nullptr);
    EXPECT_TRUE(framesAre(ownGlWindow()->surface().presentedFrames(), true, Colour::kWhite, Colour::kBlack));
    const gfx::Image picture = ownGlWindow()->readPixels();
    EXPECT_TRUE(halvesAre(picture, Colour::kWhite, Colour::kBlack));
    EXPECT_TRUE(savePicture(picture, "KVSP_LRDetect_GL"));
    EXPECT_TRUE(window->shutdown());
    EXPECT_EQ(ownGlWindow(), nullptr);
    loaded.destroy(window);
}

// What one pass of the OpenGL pattern asks of the graphics layer.
const std::vector<std::string> kGlPass = {
    "selectDrawBuffer 0x402", "clearColor (1, 1, 1, 1)", "clear 0x4000", "selectDrawBuffer 0x403",
    "clearColor (0, 0, 0, 1)", "clear 0x4000", "swap",
};

// The log is whole passes of the pattern, at least one.
::testing::AssertionResult passesOfThePattern(const std::vector<std::string>& log)
{
    if (log.empty() || log.size() % kGlPass.size() != 0)
        return ::testing::AssertionFailure() << log.size() << " calls are no whole number of passes";
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i] != kGlPass[i % kGlPass.size()])
            return ::testing::AssertionFailure() << "call " << i << " is \"" << log[i] << "\"";
    return ::testing::AssertionSuccess();
}

TEST_F(PatternTest, OpenGLOwnWindowSitsOnTheRectangleAndDrawsOnePatternAPass)
{
    LoadedPlugin loaded(kGL);
    kivora::IStereoPatternWindow* window = start(loaded);
    ASSERT_NE(window, nullptr);
    const gfxtest::ScreenRect rect{33, 21, kWidth, kHeight};
    ASSERT_TRUE(window->initialize(rect.x, rect.y, rect.width, rect.height, nullptr, nullptr));
    gfx::Window* own = ownGlWindow();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(gfxtest::windowRect(own->nativeId()), rect);

    {
        // Without time for a pass the window shows and nothing is drawn.
        gfx::GlCallLog log;
        EXPECT_TRUE(window->showPattern(0));
        EXPECT_TRUE(own->isShown());
        EXPECT_TRUE(log.calls().empty());
    }
    EXPECT_EQ(gfxtest::windowRect(own->nativeId()), rect);
    gfx::GlCallLog log;
    EXPECT_TRUE(window->showPattern(kPatternMs));
    EXPECT_TRUE(passesOfThePattern(log.described()));
    EXPECT_EQ(log.calls().size() / kGlPass.size(), own->surface().presentedFrames().size());
    EXPECT_TRUE(window->shutdown());
    loaded.destroy(window);
}

TEST_F(PatternTest, OpenGLOwnWindowRestoresTheCallersContext)
{
    // The caller's own window and context, current before the detection.
    auto caller = makeWindow(64, 64, "caller");
    ASSERT_TRUE(caller);
    gfx::DrawingSurface& surface = caller->surface();
    ASSERT_TRUE(surface.setPixelFormat(surface.choosePixelFormat({})));
    auto context = gfx::GlContext::create(surface);
    ASSERT_TRUE(context);
    ASSERT_TRUE(gfx::makeCurrent(&surface, context.get()));

    LoadedPlugin loaded(kGL);
    kivora::IStereoPatternWindow* window = start(loaded);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->initialize(0, 0, kWidth, kHeight, nullptr, nullptr));
    for (int duration : {0, kPatternMs}) {
        SCOPED_TRACE(duration);
        EXPECT_TRUE(window->showPattern(duration));
        EXPECT_TRUE(ownGlWindow()->isShown());
        EXPECT_EQ(gfx::currentSurface(), &surface);
        EXPECT_EQ(gfx::currentContext(), context.get());
    }
    EXPECT_TRUE(window->shutdown());
    loaded.destroy(window);
    gfx::makeCurrent(nullptr, nullptr);
}

TEST_F(PatternTest, OpenGLWithoutStereoFormatsDrawsBothEyesIntoOneImage)
{
    m_settings.write("[opengl]\nstereo = no\n");
    LoadedPlugin loaded(kGL);
    kivora::IStereoPatternWindow* window = start(loaded);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->initialize(0, 0, kWidth, kHeight, nullptr, nullptr));
    EXPECT_TRUE(window->showPattern(kPatternMs));
    // The right back buffer does not exist: its black clear lands in the
    // one back buffer, over the white.
    EXPECT_TRUE(framesAre(ownGlWindow()->surface().presentedFrames(), false, Colour::kBlack, Colour::kBlack));
    EXPECT_TRUE(halvesAre(ownGlWindow()->readPixels(), Colour::kBlack, Colour::kBlack));
    EXPECT_TRUE(window->shutdown());
    loaded.destroy(window);
}

TEST_F(PatternTest, OpenGLApplicationWindowIsDrawnWithTheApplicationsContext)
{
    auto app = makeWindow(kWidth, kHeight, "application");
    auto other = makeWindow(64, 64, "other");
    ASSERT_TRUE(app && other);
    gfx::PixelFormatRequest request;
    request.stereo = true;
    ASSERT_TRUE(app->surface().setPixelFormat(app->surface().choosePixelFormat(request)));
    ASSERT_TRUE(other->surface().setPixelFormat(other->surface().choosePixelFormat({})));
    auto appContext = gfx::GlContext::create(app->surface());
    auto otherContext = gfx::GlContext::create(other->surface());
    ASSERT_TRUE(appContext && otherContext);
    app->show();

    LoadedPlugin loaded(kGL);
    kivora::IStereoPatternWindow* window = start(loaded);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->initialize(0, 0, kWidth, kHeight, "1002", gfx::toHandle(app.get())));
    EXPECT_EQ(ownGlWindow(), nullptr);

    // Called with no context, or with another window's: nothing is drawn.
    {
        gfx::GlCallLog log;
        EXPECT_FALSE(window->showPattern(kPatternMs));
        ASSERT_TRUE(gfx::makeCurrent(&other->surface(), otherContext.get()));
        EXPECT_FALSE(window->showPattern(kPatternMs));
        EXPECT_EQ(gfx::currentContext(), otherContext.get());
        EXPECT_TRUE(log.calls().empty());
    }

    // The application draws its left eye in its own colour.
    ASSERT_TRUE(gfx::makeCurrent(&app->surface(), appContext.get()));
    gfx::selectDrawBuffer(0x402);
    gfx::clearColor(0.2f, 0.4f, 0.6f, 1);
    gfx::GlCallLog log;
    EXPECT_TRUE(window->showPattern(kPatternMs));
    EXPECT_EQ(gfx::currentContext(), appContext.get());  // the application's context stays current
    EXPECT_TRUE(framesAre(app->surface().presentedFrames(), true, Colour::kWhite, Colour::kBlack));
    const gfx::Image picture = app->readPixels();
    EXPECT_TRUE(halvesAre(picture, Colour::kWhite, Colour::kBlack));
    EXPECT_TRUE(savePicture(picture, "KVSP_LRDetect_GL_ApplicationWindow"));
    // The passes, then the application's draw buffer and colour given back.
    std::vector<std::string> calls = log.described();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"selectDrawBuffer 0x402", "clearColor (0.2, 0.4, 0.6, 1)"}));
    calls.resize(calls.size() - 2);
    EXPECT_TRUE(passesOfThePattern(calls));
    EXPECT_EQ(gfx::drawBuffer(), 0x402u);
    float colour[4];
    gfx::currentClearColor(colour);
    EXPECT_FLOAT_EQ(colour[0], 0.2f);
    EXPECT_FLOAT_EQ(colour[1], 0.4f);
    EXPECT_FLOAT_EQ(colour[2], 0.6f);
    EXPECT_FLOAT_EQ(colour[3], 1.0f);
    // Its next frame: its colour in the left eye only, the right as the
    // pattern left it.
    gfx::clear(0x4000);
    ASSERT_TRUE(app->surface().swapBuffers());
    const gfx::FrameRecord& next = app->surface().presentedFrames().back();
    EXPECT_NEAR(next.left[0], 51, 1);
    EXPECT_NEAR(next.left[1], 102, 1);
    EXPECT_NEAR(next.left[2], 153, 1);
    EXPECT_EQ(colourOf(next.right), Colour::kBlack);
    EXPECT_TRUE(window->shutdown());  // nothing to release
    EXPECT_TRUE(app->isShown());
    loaded.destroy(window);
    gfx::makeCurrent(nullptr, nullptr);
}

}  // namespace

namespace {

using namespace lrtest;

// Every plug-in driven the way the SDK core drives it: loaded by its name,
// its window made by the compound type, initialize with the display
// rectangle, vendor id and shared device, a few passes of the pattern,
// shutdown, the object destroyed through the plug-in, the plug-ins shut down.
TEST(CoreDetection, EachPluginRunsADetectionAsTheCoreDoes)
{
    DriverSettingsFile settings;
    settings.write(nvidiaSettings() + amd9Settings(kLineOffset) + windowedStereoSettings());
    for (const PluginInfo& plugin : kAllPlugins) {
        SCOPED_TRACE(plugin.api);
        const std::string api = plugin.api;
        DxgiApp dxgi;
        D3D9App d3d9;
        void* device = nullptr;
        if (api == "D3D9") {
            d3d9 = makeD3D9App(kWidth, kHeight);
            device = d3d9.handle();
        } else if (api != "GL") {
            dxgi = makeDxgiApp(api == "D3D10"   ? gfx::DeviceApi::Direct3D10
                               : api == "D3D11" ? gfx::DeviceApi::Direct3D11
                                                : gfx::DeviceApi::Direct3D11_1,
                               kWidth, kHeight, api == "D3D11_1");
            device = dxgi.handle();
            ASSERT_TRUE(dxgi.swapChain);
            // The application draws into its back buffer; the Direct3D 10
            // NVIDIA driver clears that target.
            std::shared_ptr<gfx::Texture2D> backBuffer;
            std::shared_ptr<gfx::RenderTargetView> view;
            ASSERT_EQ(dxgi.swapChain->backBuffer(0, &backBuffer), gfx::kOk);
            if (api != "D3D11_1") {
                ASSERT_EQ(dxgi.device->createRenderTargetView(backBuffer, nullptr, &view), gfx::kOk);
                dxgi.device->setRenderTargets({view});
            }
        }
        kivora::PluginManager manager("", {kvtest::binDir()});
        const std::string name = pluginName(plugin);
        ASSERT_EQ(manager.load(name.c_str()), 0);
        auto* window = static_cast<kivora::IStereoPatternWindow*>(manager.createObject(name.c_str(), plugin.objectType));
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->initialize(0, 0, kWidth, kHeight, "10DE", device));
        for (int pass = 0; pass < 3; ++pass)
            window->showPattern(20);
        std::vector<gfx::FrameRecord> frames;
        if (dxgi.swapChain)
            frames = dxgi.swapChain->presentedFrames();
        else if (d3d9.device)
            frames = d3d9.device->presentedFrames();
        else if (gfx::Window* own = gfx::Window::findByTitle("StereoPatternWindowGL"))
            frames = own->surface().presentedFrames();  // the plug-in's own window
        window->shutdown();

        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(colourOf(frames.front().left), Colour::kWhite);
        EXPECT_EQ(colourOf(frames.front().right), Colour::kBlack);

        manager.destroyObject(window);
        EXPECT_EQ(manager.numLiveObjects(), 0u);
        EXPECT_EQ(gfx::Window::findByTitle("StereoPatternWindowGL"), nullptr);
        manager.shutdown();
        EXPECT_EQ(gfx::nvapi::liveHandles(), 0);
    }
}

}  // namespace

namespace {

using namespace lrtest;

// The SDK core's own loader of detection plug-ins finds each plug-in under
// the name it builds and gets a pattern window of the plug-in's type; the
// last release shuts the plug-ins down.
TEST(CoreDetectionPlugins, TheCoreLoadsEachPluginByItsOwnName)
{
    DriverSettingsFile settings;
    const PluginInfo byApi[] = {kGL, kD3D9, kD3D10, kD3D11, kD3D11_1};  // graphics API 0 to 4
    for (int api = 0; api < 5; ++api) {
        SCOPED_TRACE(api);
        const std::string name = kivora::DetectionPlugins::pluginName(api);
        EXPECT_EQ(name, pluginName(byApi[api]));
        bool counted = false;
        kivora::IStereoPatternWindow* window = kivora::DetectionPlugins::acquire(api, &counted);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(counted);
        EXPECT_TRUE(kivora::DetectionPlugins::isLoaded(name));
        if (api == 0) {
            // The OpenGL plug-in needs no device: a whole detection runs.
            ASSERT_TRUE(window->initialize(0, 0, kWidth, kHeight, "10DE", nullptr));
            EXPECT_TRUE(window->showPattern(kPatternMs));
            gfx::Window* own = gfx::Window::findByTitle("StereoPatternWindowGL");
            ASSERT_NE(own, nullptr);
            EXPECT_TRUE(halvesAre(own->readPixels(), Colour::kWhite, Colour::kBlack));
            EXPECT_TRUE(window->shutdown());
        } else {
            // No device shared: the Direct3D windows refuse.
            EXPECT_FALSE(window->initialize(0, 0, kWidth, kHeight, "10DE", nullptr));
            EXPECT_TRUE(window->shutdown());
        }
        kivora::DetectionPlugins::release(window);
        EXPECT_EQ(kivora::DetectionPlugins::useCount(), 0);
        EXPECT_FALSE(kivora::DetectionPlugins::isLoaded(name));
    }
}

}  // namespace
