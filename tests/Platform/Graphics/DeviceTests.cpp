// Windows, devices and the vendor stereo interfaces of the graphics layer,
// on the real X server: what they refuse, and what their stereo state does
// to a presented frame.
#include "Platform/Graphics/AmdExtension.h"
#include "Platform/Graphics/Direct3D.h"
#include "Platform/Graphics/Direct3D9.h"
#include "Platform/Graphics/DriverSettings.h"
#include "Platform/Graphics/NvApi.h"
#include "Platform/Graphics/Window.h"
#include "XServerProbe.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

namespace gfx = kivora::platform::graphics;

// Hands back null when creation is refused, with the reason left in Window::lastError(), so a
// caller checks the pointer before using it. The window starts hidden. Its title is the same for
// each window made here, so a search by title tells nothing certain while two of them are alive.
std::unique_ptr<gfx::Window> window(int width = 64, int height = 48)
{
    gfx::WindowDesc desc;
    desc.title = "graphics layer test";
    desc.width = width;
    desc.height = height;
    return gfx::Window::create(desc);
}

// Fixture that points the driver settings variable at drivers.ini in a temporary directory for the
// length of one test. The file does not exist until a test calls settings(), so up to that call a
// test sees the layer's defaults: no NVIDIA interface, no loaded AMD module and no AMD Direct3D 9
// driver.
class DeviceTest : public ::testing::Test {
protected:
    DeviceTest() : m_env(gfx::DriverSettings::kFileVariable, m_dir.file("drivers.ini")) {}
    // May be called after windows and devices exist: the tests below expect the next query, pixel
    // format choice or surface creation to go by the new text, not by what held when the device
    // was made.
    void settings(const std::string& text) { kvtest::writeFile(m_dir.file("drivers.ini"), text); }

    // Must stay declared before m_env, whose initialiser asks it for the file's path; members are
    // built in order of declaration. Destruction runs the other way, so the variable's guard goes
    // before the directory it points into.
    kvtest::TempDir m_dir;
    kvtest::ScopedEnv m_env;
};

TEST_F(DeviceTest, WindowsOutOfRangeAreRefusedWithAReason)
{
    // A single side is out of range in each pair while the other is valid, so a refusal can be put
    // down to that side. Zero is tried for both width and height, a negative and an oversized
    // value for the width.
    const std::pair<int, int> sizes[] = {{0, 10}, {10, 0}, {-5, 10}, {40000, 10}};
    for (const auto& [w, h] : sizes) {
        EXPECT_FALSE(window(w, h));
        EXPECT_NE(gfx::Window::lastError().find("out of range"), std::string::npos) << gfx::Window::lastError();
    }
    auto shown = window();
    ASSERT_TRUE(shown) << gfx::Window::lastError();
    EXPECT_FALSE(shown->isShown());
    EXPECT_TRUE(shown->readPixels().empty());  // nothing to read before it shows
    shown->show();
    EXPECT_TRUE(shown->isShown());
    // The lookup hands back the same object that shown owns, not a second wrapper. It works here
    // because this is the one window alive with the shared title; once reset() has destroyed it,
    // the same lookup must find nothing rather than a dangling pointer.
    EXPECT_EQ(gfx::Window::findByTitle("graphics layer test"), shown.get());
    shown.reset();
    EXPECT_EQ(gfx::Window::findByTitle("graphics layer test"), nullptr);
}

TEST_F(DeviceTest, PixelFormatsAreChosenClosestAndSetOnce)
{
    auto w = window();
    ASSERT_TRUE(w);
    gfx::DrawingSurface& surface = w->surface();
    gfx::PixelFormatRequest stereo;
    stereo.stereo = true;
    gfx::PixelFormat format;
    // choosePixelFormat gives a format number, and describePixelFormat turns that number into
    // properties. Checking the described format proves what was really chosen, since a choice is a
    // closest match and may lack something that was requested.
    ASSERT_TRUE(surface.describePixelFormat(surface.choosePixelFormat(stereo), &format));
    EXPECT_TRUE(format.stereo);
    ASSERT_TRUE(surface.describePixelFormat(surface.choosePixelFormat({}), &format));
    EXPECT_FALSE(format.stereo);
    // 0 and 9 are both outside the range of format numbers, one below it and one above. Adding
    // formats to the layer could bring 9 into range and break this check.
    EXPECT_FALSE(surface.describePixelFormat(0, &format));
    EXPECT_FALSE(surface.describePixelFormat(9, &format));
    // The order of the next four steps is the point: a context is refused while the surface has no
    // format, the stereo format is set, a different one is then refused, and the context can be
    // made. The refused one differs for certain, as the empty request was shown above to give a
    // format without stereo.
    EXPECT_FALSE(gfx::GlContext::create(surface));  // no format yet
    ASSERT_TRUE(surface.setPixelFormat(surface.choosePixelFormat(stereo)));
    EXPECT_FALSE(surface.setPixelFormat(surface.choosePixelFormat({})));  // a second, other format
    EXPECT_TRUE(gfx::GlContext::create(surface));

    settings("[opengl]\nstereo = no\n");
    auto other = window();
    // The number is chosen by the new window's surface but described by the first one, so this
    // relies on both surfaces using the same numbering. A fresh window is needed because the first
    // already has its format fixed.
    ASSERT_TRUE(surface.describePixelFormat(other->surface().choosePixelFormat(stereo), &format));
    EXPECT_FALSE(format.stereo);  // the closest there is
}

// Destroys the window while its context is still current and has used the stereo buffers, the
// opposite of the usual order. Destroying the window has to clear the thread's current context as
// well, or the later release of the context would reach into a surface that is gone.
TEST_F(DeviceTest, AWindowMayGoBeforeTheContextThatDrewItsStereoBuffers)
{
    auto w = window();
    ASSERT_TRUE(w);
    gfx::PixelFormatRequest stereo;
    stereo.stereo = true;
    ASSERT_TRUE(w->surface().setPixelFormat(w->surface().choosePixelFormat(stereo)));
    auto context = gfx::GlContext::create(w->surface());
    ASSERT_TRUE(context);
    ASSERT_TRUE(gfx::makeCurrent(&w->surface(), context.get()));
    gfx::selectDrawBuffer(0x0403);  // back right: the off-screen eye buffers are made
    EXPECT_TRUE(w->surface().swapBuffers());
    // One swap leaves one frame record. It is marked stereo although nothing was cleared or drawn:
    // the window's format and the selected eye buffer are enough.
    ASSERT_EQ(w->surface().presentedFrames().size(), 1u);
    EXPECT_TRUE(w->surface().presentedFrames().back().stereo);
    w.reset();
    EXPECT_EQ(gfx::currentContext(), nullptr);
    context.reset();  // nothing of the window is touched any more
}

// A stereo window with its context current on this thread.
struct StereoWindow {
    // Each step runs only if the one before it succeeded, and a failure leaves current false. A
    // test therefore needs to check current alone: when it is true, the window, its stereo format
    // and the context are all in place.
    explicit StereoWindow(int width = 64, int height = 48) : w(window(width, height))
    {
        gfx::PixelFormatRequest stereo;
        stereo.stereo = true;
        if (w && w->surface().setPixelFormat(w->surface().choosePixelFormat(stereo)))
            context = gfx::GlContext::create(w->surface());
        if (context)
            current = gfx::makeCurrent(&w->surface(), context.get());
    }
    // Declared before context so that it is destroyed after it. The test above covers the reverse
    // order on purpose; users of this struct get the ordinary one.
    std::unique_ptr<gfx::Window> w;
    std::unique_ptr<gfx::GlContext> context;
    bool current = false;
};

using Texts = std::vector<std::string>;

// Covers three limits of a call log: a nested log takes the records of the outer one while it
// lives, calls on another thread are left out, and a log works even when no context is current.
TEST_F(DeviceTest, CallLogRecordsWhatWasAskedOnItsThreadOnly)
{
    StereoWindow stereo;
    ASSERT_TRUE(stereo.current);
    Texts outer;
    {
        gfx::GlCallLog log;
        gfx::selectDrawBuffer(0x402);
        gfx::clearColor(1, 0.5f, 0.25f, 1);
        gfx::clear(0x4000);
        {
            gfx::GlCallLog inner;  // records in place of the outer one
            gfx::selectDrawBuffer(0x403);
            EXPECT_EQ(inner.described(), Texts{"selectDrawBuffer 0x403"});
        }
        EXPECT_TRUE(stereo.w->surface().swapBuffers());
        // Another thread's calls (with no context there) go to no log.
        std::thread([] { gfx::clear(0x100); }).join();
        // Copied out before clear() empties the log and before the log itself ends, so that the
        // texts can be compared after the scope is closed.
        outer = log.described();
        // Six calls were made but four belong here: select, clear colour, clear and swap. The
        // select of 0x403 went to the inner log, and the clear of 0x100 ran on another thread.
        ASSERT_EQ(log.calls().size(), 4u);
        EXPECT_EQ(log.calls()[0], gfx::GlCall::selectDrawBuffer(0x402));
        EXPECT_EQ(log.calls()[1], gfx::GlCall::clearColor(1, 0.5f, 0.25f, 1));
        // Differs from the recorded call in alpha alone, 0 against 1, which shows that the
        // comparison takes in the last argument too.
        EXPECT_FALSE(log.calls()[1] == gfx::GlCall::clearColor(1, 0.5f, 0.25f, 0));
        log.clear();
        EXPECT_TRUE(log.calls().empty());
    }
    EXPECT_EQ(outer, (Texts{"selectDrawBuffer 0x402", "clearColor (1, 0.5, 0.25, 1)", "clear 0x4000", "swap"}));
    // Without a log nothing is kept; without a context calls are still logged.
    gfx::clear(0x4000);
    // Releases the context before the new log starts. The two calls that follow are recorded but
    // have no context to act on, so drawBuffer() gives 0 at the end and not the 0x402 that was
    // asked for. The clear just above ran with no log alive and must be missing from the list.
    gfx::makeCurrent(nullptr, nullptr);
    gfx::GlCallLog log;
    gfx::selectDrawBuffer(0x402);
    gfx::clear(0x4000);
    EXPECT_EQ(log.described(), (Texts{"selectDrawBuffer 0x402", "clear 0x4000"}));
    EXPECT_EQ(gfx::drawBuffer(), 0u);
}

TEST_F(DeviceTest, DrawBufferAndClearColourReadBackThroughTheStereoBuffers)
{
    StereoWindow stereo;
    ASSERT_TRUE(stereo.current);
    EXPECT_EQ(gfx::drawBuffer(), 0x405u);  // GL_BACK of a double-buffered window
    // Goes up through the buffers and back down, so that 0x402 and 0x403 are selected both on the
    // way to 0x405 and after leaving it. A selection that worked only the first time would show in
    // the second half.
    for (unsigned buffer : {0x402u, 0x403u, 0x405u, 0x403u, 0x402u}) {
        gfx::selectDrawBuffer(buffer);
        EXPECT_EQ(gfx::drawBuffer(), buffer) << std::hex << buffer;
    }
    // Each eye gets the colour cleared into it.
    gfx::selectDrawBuffer(0x402);
    gfx::clearColor(0.2f, 0.4f, 0.6f, 1);
    gfx::clear(0x4000);
    gfx::selectDrawBuffer(0x403);
    gfx::clearColor(0, 0, 0, 1);
    gfx::clear(0x4000);
    float color[4];
    // The clear colour is one state shared by both eyes: it reads back as the last colour set,
    // black, while the left eye keeps the colour that was cleared into it earlier.
    gfx::currentClearColor(color);
    EXPECT_EQ(std::vector<float>(color, color + 4), (std::vector<float>{0, 0, 0, 1}));
    ASSERT_TRUE(stereo.w->surface().swapBuffers());
    const gfx::FrameRecord& frame = stereo.w->surface().presentedFrames().back();
    EXPECT_TRUE(frame.stereo);
    // A channel is its float value times 255: 0.2 gives 51, 0.4 gives 102 and 0.6 gives 153. One
    // step either way is allowed for rounding.
    EXPECT_NEAR(frame.left[0], 51, 1);
    EXPECT_NEAR(frame.left[1], 102, 1);
    EXPECT_NEAR(frame.left[2], 153, 1);
    EXPECT_EQ(frame.right[0] + frame.right[1] + frame.right[2], 0);
}

TEST_F(DeviceTest, CallsReachAContextThatIsNotTheLayers)
{
    // A toolkit's context, made current by GLX itself on a window of ours.
    StereoWindow owner;
    ASSERT_TRUE(owner.current);
    // The layer's own context is released first, so the foreign one made next is current in GLX
    // but unknown to the layer. That is why currentContext() is null below while the calls still
    // take effect.
    gfx::makeCurrent(nullptr, nullptr);
    // Borrows the native window of owner and so has to go first; being declared after owner sees
    // to that.
    gfxtest::ForeignContext foreign(owner.w->nativeId());
    ASSERT_TRUE(foreign.isCurrent());
    EXPECT_EQ(gfx::currentContext(), nullptr);
    gfx::GlCallLog log;
    gfx::selectDrawBuffer(0x404);  // GL_FRONT
    EXPECT_EQ(gfx::drawBuffer(), 0x404u);
    gfx::clearColor(0, 1, 0, 1);
    float color[4];
    gfx::currentClearColor(color);
    EXPECT_EQ(color[1], 1.0f);
    gfx::selectDrawBuffer(0x405);
    EXPECT_EQ(gfx::drawBuffer(), 0x405u);
    // Three entries for seven calls: the selects and the clear colour are logged, while
    // drawBuffer() and currentClearColor() just read state and leave no entry.
    EXPECT_EQ(log.described(), (Texts{"selectDrawBuffer 0x404", "clearColor (0, 1, 0, 1)", "selectDrawBuffer 0x405"}));
}

TEST_F(DeviceTest, ViewsFollowTheirTexturesSlicesAndFormats)
{
    auto w = window();
    gfx::SwapChainDesc desc;
    desc.buffer = {64, 48, {60, 1}, gfx::kFormatB8G8R8A8Unorm, 0, 0};
    desc.outputWindow = w.get();
    std::shared_ptr<gfx::Device> device;
    std::shared_ptr<gfx::SwapChain> chain;
    ASSERT_EQ(gfx::SwapChain::create(gfx::DeviceApi::Direct3D11, desc, &device, &chain), gfx::kOk);
    std::shared_ptr<gfx::Texture2D> back;
    ASSERT_EQ(chain->backBuffer(0, &back), gfx::kOk);
    EXPECT_NE(chain->backBuffer(1, &back), gfx::kOk);
    // Fetched again because the refused call for buffer 1 was handed the same pointer. The rest of
    // the test then does not depend on what a failed call leaves in its output.
    ASSERT_EQ(chain->backBuffer(0, &back), gfx::kOk);

    // The numbers after the dimension are the mip level, the first slice and the slice count. The
    // back buffer has one mip and one slice, so 0, 0, 1 fits and a 1 in either of the first two
    // places is past the end. The sRGB format is accepted as another reading of the same channels;
    // R8G8B8A8 orders them differently and is refused.
    struct Case {
        const char* name;
        gfx::RenderTargetViewDesc view;
        gfx::Result result;
    } const cases[] = {
        {"whole texture", {gfx::kFormatB8G8R8A8Unorm, gfx::RenderTargetViewDesc::kTexture2D, 0, 0, 1}, gfx::kOk},
        {"same family", {gfx::kFormatB8G8R8A8UnormSrgb, gfx::RenderTargetViewDesc::kTexture2D, 0, 0, 1}, gfx::kOk},
        {"slice 0", {gfx::kFormatB8G8R8A8Unorm, gfx::RenderTargetViewDesc::kTexture2DArray, 0, 0, 1}, gfx::kOk},
        {"slice 1 of one", {gfx::kFormatB8G8R8A8Unorm, gfx::RenderTargetViewDesc::kTexture2DArray, 0, 1, 1},
         gfx::kInvalidArgument},
        {"other format", {gfx::kFormatR8G8B8A8Unorm, gfx::RenderTargetViewDesc::kTexture2D, 0, 0, 1},
         gfx::kInvalidArgument},
        {"mip 1", {gfx::kFormatB8G8R8A8Unorm, gfx::RenderTargetViewDesc::kTexture2D, 1, 0, 1},
         gfx::kInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<gfx::RenderTargetView> view;
        EXPECT_EQ(device->createRenderTargetView(back, &c.view, &view), c.result);
        // The pointer has to agree with the result: set on success and still null on a refusal,
        // for which view is made anew in each round.
        EXPECT_EQ(view != nullptr, c.result == gfx::kOk);
    }
    // The back buffer is no shader resource; a texture made as one is.
    std::shared_ptr<gfx::ShaderResourceView> resource;
    EXPECT_EQ(device->createShaderResourceView(back, &resource), gfx::kInvalidArgument);
    // Starts from the back buffer's own description and changes just the bind flags, so the
    // different answer for the shader view comes from the flags and not from size or format.
    gfx::TextureDesc td = back->desc();
    td.bindFlags = gfx::kBindRenderTarget | gfx::kBindShaderResource;
    std::shared_ptr<gfx::Texture2D> texture;
    ASSERT_EQ(device->createTexture2D(td, &texture), gfx::kOk);
    EXPECT_EQ(device->createShaderResourceView(texture, &resource), gfx::kOk);
    td.sampleCount = 3;  // no such sample count
    EXPECT_EQ(device->createTexture2D(td, &texture), gfx::kInvalidArgument);

    // Interfaces of the device: a Direct3D 11 device is no 11.1 or 10 one.
    EXPECT_EQ(device->as(gfx::DeviceApi::Direct3D11), device.get());
    EXPECT_EQ(device->as(gfx::DeviceApi::Direct3D11_1), nullptr);
    EXPECT_EQ(device->as(gfx::DeviceApi::Direct3D10), nullptr);
    gfx::Window* output = nullptr;
    EXPECT_EQ(chain->window(&output), gfx::kNoInterface);  // DXGI 1.2 only
    EXPECT_EQ(chain->present1(1, 0, {}), gfx::kNoInterface);
    // 5 is one more than the longest sync interval DXGI accepts, 4. The chain reports a bad call
    // here, unlike the two calls above, which fail because the interface itself is not offered.
    EXPECT_EQ(chain->present(5, 0), gfx::kInvalidCall);
    EXPECT_EQ(device->adapter()->parent()->version(), 1);
    EXPECT_FALSE(device->adapter()->parent()->isWindowedStereoEnabled());
}

// A Direct3D 11 device with a swap chain of `samples` on a new window.
struct Chain {
    // Does not assert, but keeps the outcome in result so that tests can also build chains meant
    // to be refused. device and chain may be used only after result has been found to be kOk. The
    // rate is a fraction, numerator first: {60, 1} is 60 Hz.
    explicit Chain(uint32_t samples, int width = 64, int height = 48, gfx::Rational rate = {60, 1})
        : w(window(width, height))
    {
        gfx::SwapChainDesc desc;
        desc.buffer = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), rate, gfx::kFormatB8G8R8A8Unorm,
                       0, 0};
        desc.sampleCount = samples;
        desc.outputWindow = w.get();
        result = gfx::SwapChain::create(gfx::DeviceApi::Direct3D11, desc, &device, &chain);
    }
    // Comes first so that it outlives the chain and the device, which are destroyed before it and
    // were created with a raw pointer to it.
    std::unique_ptr<gfx::Window> w;
    std::shared_ptr<gfx::Device> device;
    std::shared_ptr<gfx::SwapChain> chain;
    gfx::Result result = gfx::kFail;
};

TEST_F(DeviceTest, MultisampledChainsAndTexturesKeepTheirCountAndReadResolved)
{
    for (uint32_t samples : {0u, 3u, 16u})
        EXPECT_EQ(Chain(samples).result, gfx::kInvalidArgument) << samples;
    for (uint32_t samples : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(samples);
        Chain c(samples);
        ASSERT_EQ(c.result, gfx::kOk);
        std::shared_ptr<gfx::Texture2D> back;
        ASSERT_EQ(c.chain->backBuffer(0, &back), gfx::kOk);
        EXPECT_EQ(back->desc().sampleCount, samples);
        gfx::TextureDesc td = back->desc();
        td.bindFlags = gfx::kBindRenderTarget | gfx::kBindShaderResource;
        std::shared_ptr<gfx::Texture2D> copy;
        ASSERT_EQ(c.device->createTexture2D(td, &copy), gfx::kOk);
        EXPECT_EQ(copy->desc().sampleCount, samples);

        // Whole views work; a plain 2-D (array) view of a multisampled
        // texture does not, the multisampled dimensions do.
        using D = gfx::RenderTargetViewDesc;
        // A count of 1 is an ordinary texture, so the plain dimensions work and the multisampled
        // ones fail; with 2, 4 or 8 it is the other way round. Exactly two of the four cases
        // succeed for each count.
        const bool ms = samples > 1;
        struct Case {
            D::Dimension dimension;
            bool ok;
        } const cases[] = {{D::kTexture2D, !ms}, {D::kTexture2DArray, !ms}, {D::kTexture2DMS, ms},
                           {D::kTexture2DMSArray, ms}};
        for (const Case& k : cases) {
            const D view{gfx::kFormatB8G8R8A8Unorm, k.dimension, 0, 0, 1};
            std::shared_ptr<gfx::RenderTargetView> made;
            EXPECT_EQ(c.device->createRenderTargetView(back, &view, &made) == gfx::kOk, k.ok) << k.dimension;
        }
        std::shared_ptr<gfx::RenderTargetView> whole;
        // With no description the view covers the whole texture in the dimension that fits it, so
        // the same call works for plain and multisampled buffers alike.
        ASSERT_EQ(c.device->createRenderTargetView(back, nullptr, &whole), gfx::kOk);
        std::shared_ptr<gfx::ShaderResourceView> resource;
        EXPECT_EQ(c.device->createShaderResourceView(copy, &resource), gfx::kOk);

        // A clear reads back as the resolved colour and is presented so.
        const float grey[4] = {0.5f, 0.25f, 1, 1};
        c.device->clearRenderTargetView(whole.get(), grey);
        const gfx::Image image = c.device->readTexture(*back, 0);
        ASSERT_FALSE(image.empty());
        // 0.5 times 255 is 127.5 and 0.25 times 255 is 63.75, hence 128 and 64 with one step of
        // tolerance. Index 0 is red although the texture stores blue first: readTexture returns
        // the channels in red, green, blue order. With blue first, the value here would be 255.
        EXPECT_NEAR(image.pixel(10, 10)[0], 128, 1);
        EXPECT_NEAR(image.pixel(10, 10)[1], 64, 1);
        ASSERT_EQ(c.chain->present(0, 0), gfx::kOk);
        EXPECT_NEAR(c.chain->presentedFrames().back().left[0], 128, 1);
    }
}

TEST_F(DeviceTest, FullScreenCoversTheScreenAndGivesBackTheRectangle)
{
    Chain c(1, 64, 48);
    ASSERT_EQ(c.result, gfx::kOk);
    // A position away from the origin and a size unlike the screen's, so that the rectangle
    // checked after leaving full screen can only match if it was remembered and put back.
    ASSERT_TRUE(c.w->setRect(30, 40, 64, 48));
    c.w->show();
    auto other = window(32, 32);
    other->show();  // on top of the chain's window
    ASSERT_EQ(c.chain->setFullscreenState(true, nullptr), gfx::kOk);
    EXPECT_TRUE(c.chain->isFullscreen());
    EXPECT_TRUE(c.w->isFullscreen());
    const gfxtest::ScreenRect screen = gfxtest::screenRect();
    EXPECT_EQ(gfxtest::windowRect(c.w->nativeId()), screen);
    EXPECT_EQ(c.w->width(), screen.width);
    EXPECT_EQ(c.w->height(), screen.height);
    // Means something only because the other window was shown later and lay on top: going full
    // screen has to raise the chain's window, not just resize it.
    EXPECT_TRUE(gfxtest::isTopmost(c.w->nativeId()));
    // A present fills the larger window.
    std::shared_ptr<gfx::Texture2D> back;
    std::shared_ptr<gfx::RenderTargetView> view;
    ASSERT_EQ(c.chain->backBuffer(0, &back), gfx::kOk);
    ASSERT_EQ(c.device->createRenderTargetView(back, nullptr, &view), gfx::kOk);
    const float white[4] = {1, 1, 1, 1};
    c.device->clearRenderTargetView(view.get(), white);
    ASSERT_EQ(c.chain->present(0, 0), gfx::kOk);
    const gfx::FrameRecord& frame = c.chain->presentedFrames().back();
    // The sum reaches 4 * 255 = 1020 only if the left eye's three channels and the right eye's red
    // are each 255. The frame is mono, so both eyes show the same white.
    EXPECT_EQ(frame.left[0] + frame.left[1] + frame.left[2] + frame.right[0], 4 * 255);
    const gfx::Image picture = c.w->readPixels();
    ASSERT_EQ(picture.width, screen.width);
    // The bottom right pixel lies far outside the 64 x 48 the chain was made with. An unscaled
    // copy into a corner would leave it unpainted.
    EXPECT_EQ(picture.pixel(screen.width - 1, screen.height - 1)[0], 255);

    ASSERT_EQ(c.chain->setFullscreenState(false, nullptr), gfx::kOk);
    EXPECT_FALSE(c.w->isFullscreen());
    EXPECT_EQ(gfxtest::windowRect(c.w->nativeId()), (gfxtest::ScreenRect{30, 40, 64, 48}));
    EXPECT_EQ(c.w->width(), 64);
}

TEST_F(DeviceTest, PresentsWaitForTheBlankOfTheirInterval)
{
    // 50 Hz: blanks 20 ms apart. Each present with interval n comes at
    // least n blanks after the one before it.
    Chain c(1, 64, 48, {50, 1});
    ASSERT_EQ(c.result, gfx::kOk);
    // The period is a second in nanoseconds divided by the rate: 1000000000 / 50 = 20000000.
    EXPECT_EQ(c.chain->refreshPeriodNs(), 20000000);
    EXPECT_EQ(Chain(1, 64, 48, {0, 0}).chain->refreshPeriodNs(), 16666667);  // no rate: 60 Hz, rounded up
    EXPECT_EQ(Chain(1, 64, 48, {1, 4000000000u}).chain->refreshPeriodNs(), 86400000000000);  // at most a day
    // The exact period would be a quarter of a nanosecond. Rounding up gives 1, so the period does
    // not drop to 0 even for such a rate.
    EXPECT_EQ(Chain(1, 64, 48, {4000000000u, 1}).chain->refreshPeriodNs(), 1);
    for (uint32_t interval : {1u, 1u, 2u, 3u, 1u})
        ASSERT_EQ(c.chain->present(interval, 0), gfx::kOk);
    const std::vector<gfx::FrameRecord>& frames = c.chain->presentedFrames();
    // The intervals of the five presents above without the first, which has no frame before it to
    // be measured from. Frame i is thus paired with entry i - 1: frame 2, presented with interval
    // 2, must come at least 2 blanks after frame 1. A present added above needs an entry here, or
    // the loop reads past the end.
    const uint32_t intervals[] = {1, 2, 3, 1};
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GE(frames[i].blank, frames[i - 1].blank + intervals[i - 1]) << i;

    // One blank an hour: presents with interval 0 do not wait for it.
    Chain slow(1, 64, 48, {1, 3600});
    ASSERT_EQ(slow.result, gfx::kOk);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(slow.chain->present(0, 0), gfx::kOk);
    EXPECT_EQ(slow.chain->presentCount(), 3);
    // The difference may be 1 and not just 0, because a blank can happen to fall between the first
    // and the last of the three presents.
    EXPECT_LE(slow.chain->presentedFrames().back().blank - slow.chain->presentedFrames().front().blank, 1u);
}

TEST_F(DeviceTest, Direct3D9DevicesAndTargetsMayBeMultisampled)
{
    auto w = window();
    // 1 is refused here although a Direct3D 11 chain takes a sample count of 1: in Direct3D 9 a
    // surface without multisampling has type 0, which is in the accepted list below.
    for (uint32_t type : {1u, 3u, 16u}) {
        gfx::PresentParameters9 pp;
        pp.deviceWindow = w.get();
        pp.multiSampleType = type;
        std::shared_ptr<gfx::Device9> device;
        EXPECT_EQ(gfx::Device9::create(w.get(), pp, &device), gfx::kInvalidCall) << type;
    }
    for (uint32_t type : {0u, 2u, 4u, 8u}) {
        SCOPED_TRACE(type);
        gfx::PresentParameters9 pp;
        pp.deviceWindow = w.get();
        pp.multiSampleType = type;
        std::shared_ptr<gfx::Device9> device;
        ASSERT_EQ(gfx::Device9::create(w.get(), pp, &device), gfx::kOk);
        std::shared_ptr<gfx::Surface9> back;
        ASSERT_EQ(device->backBuffer(0, 0, &back), gfx::kOk);
        EXPECT_EQ(back->desc().multiSampleType, type);
        std::shared_ptr<gfx::Surface9> target;
        EXPECT_EQ(device->createRenderTarget(64, 48, gfx::kFormat9X8R8G8B8, type, 1, false, &target),
                  gfx::kInvalidCall);  // one quality level
        ASSERT_EQ(device->createRenderTarget(64, 48, gfx::kFormat9X8R8G8B8, type, 0, false, &target), gfx::kOk);
        EXPECT_EQ(target->desc().multiSampleType, type);
        // A stretch copy of the multisampled target reads its resolved image.
        ASSERT_EQ(device->setRenderTarget(0, target), gfx::kOk);
        // Clears the bound target and not the back buffer, so the grey read from the back buffer
        // afterwards must have come through the stretch copy. 0x80 is 128 in each colour channel.
        ASSERT_EQ(device->clear(0, nullptr, gfx::kClearTarget, 0xFF808080, 1, 0), gfx::kOk);
        ASSERT_EQ(device->stretchRect(target.get(), nullptr, back.get(), nullptr, gfx::kFilterLinear), gfx::kOk);
        const gfx::Image image = device->readSurface(*back, 0);
        ASSERT_FALSE(image.empty());
        EXPECT_NEAR(image.pixel(5, 5)[0], 128, 1);
    }
    // Lockable surfaces start with the known byte.
    gfx::PresentParameters9 pp;
    pp.deviceWindow = w.get();
    std::shared_ptr<gfx::Device9> device;
    ASSERT_EQ(gfx::Device9::create(w.get(), pp, &device), gfx::kOk);
    std::shared_ptr<gfx::Surface9> plain;
    ASSERT_EQ(device->createOffscreenPlainSurface(4, 2, gfx::kFormat9A8R8G8B8, gfx::kPoolSystemMem, &plain), gfx::kOk);
    gfx::LockedRect9 locked;
    ASSERT_EQ(plain->lockRect(&locked, nullptr, 0), gfx::kOk);
    const auto* bytes = static_cast<const uint8_t*>(locked.bits);
    // 4 pixels of 4 bytes in 2 rows make 32 bytes. Reading them in one run supposes a pitch of 16,
    // with no padding between the rows.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 32), std::vector<uint8_t>(32, gfx::kNewSurfaceByte));
    EXPECT_EQ(plain->lockCount(), 1);
    EXPECT_EQ(plain->unlockRect(), gfx::kOk);
}

TEST_F(DeviceTest, NvidiaInterfaceIsThereOnlyWithItsLibrary)
{
    // Asked before the settings file exists, so the library counts as absent. The same query
    // succeeds after settings() below, which means the answer may not be kept from the first call.
    EXPECT_EQ(gfx::nvapi::queryInterface(gfx::nvapi::kCreateHandleFromDevice), nullptr);
    settings("[nvapi]\npresent = yes\nstereo-activated = yes\n");
    for (uint32_t id : {gfx::nvapi::kCreateHandleFromDevice, gfx::nvapi::kIsActivated, gfx::nvapi::kSetActiveEye,
                        gfx::nvapi::kDestroyHandle})
        EXPECT_NE(gfx::nvapi::queryInterface(id), nullptr) << std::hex << id;
    EXPECT_EQ(gfx::nvapi::queryInterface(0x12345678), nullptr);

    // queryInterface returns an untyped pointer for each id. The function type in the cast has to
    // be the one belonging to that id, as the compiler cannot check the pair.
    auto create = reinterpret_cast<gfx::nvapi::CreateHandleFromDeviceFn>(
        gfx::nvapi::queryInterface(gfx::nvapi::kCreateHandleFromDevice));
    auto setEye =
        reinterpret_cast<gfx::nvapi::SetActiveEyeFn>(gfx::nvapi::queryInterface(gfx::nvapi::kSetActiveEye));
    auto destroy =
        reinterpret_cast<gfx::nvapi::DestroyHandleFn>(gfx::nvapi::queryInterface(gfx::nvapi::kDestroyHandle));
    auto w = window();
    gfx::PresentParameters9 pp;
    pp.deviceWindow = w.get();
    std::shared_ptr<gfx::Device9> device;
    ASSERT_EQ(gfx::Device9::create(w.get(), pp, &device), gfx::kOk);
    gfx::nvapi::StereoHandle handle = nullptr;
    EXPECT_EQ(create(nullptr, &handle), gfx::nvapi::kInvalidArgument);
    // Creating the handle is what turns on eye routing for the device; setEye then acts on that
    // device through the handle alone.
    ASSERT_EQ(create(device.get(), &handle), gfx::nvapi::kOk);
    EXPECT_TRUE(device->eyeRouting());
    EXPECT_EQ(setEye(handle, gfx::nvapi::kEyeRight), gfx::nvapi::kOk);
    EXPECT_EQ(device->activeEye(), gfx::StereoDevice::kRight);
    EXPECT_EQ(setEye(handle, 0), gfx::nvapi::kInvalidArgument);
    EXPECT_EQ(gfx::nvapi::liveHandles(), 1);
    EXPECT_EQ(destroy(handle), gfx::nvapi::kOk);
    // Destroying the handle a second time must be refused and must not lower the count again. The
    // exact counts of 1 and 0 also need no other stereo handle to be live at this point.
    EXPECT_EQ(destroy(handle), gfx::nvapi::kInvalidArgument);
    EXPECT_EQ(gfx::nvapi::liveHandles(), 0);
}

TEST_F(DeviceTest, AmdExtensionIsFoundOnlyAmongLoadedModules)
{
    EXPECT_EQ(gfx::amd::findLoadedModule("atidxx64.dll"), nullptr);
    settings("[amd]\nextension-loaded = yes\nentries = AmdDxExtCreate11\n");
    // The lookup ignores case: the upper case name finds the module that the lower case one finds
    // below. The 32-bit name is a different module and stays unknown.
    ASSERT_NE(gfx::amd::findLoadedModule("ATIDXX64.DLL"), nullptr);
    EXPECT_EQ(gfx::amd::findLoadedModule("atidxx32.dll"), nullptr);
    const gfx::amd::LoadedModule* module = gfx::amd::findLoadedModule("atidxx64.dll");
    EXPECT_NE(module->symbol("AmdDxExtCreate11"), nullptr);
    EXPECT_EQ(module->symbol("AmdDxExtCreate"), nullptr);  // not among the entries

    // The Direct3D 11 entry refuses a Direct3D 10 device.
    auto w = window();
    gfx::SwapChainDesc desc;
    desc.buffer = {64, 48, {60, 1}, gfx::kFormatB8G8R8A8Unorm, 0, 0};
    desc.outputWindow = w.get();
    std::shared_ptr<gfx::Device> device;
    std::shared_ptr<gfx::SwapChain> chain;
    ASSERT_EQ(gfx::SwapChain::create(gfx::DeviceApi::Direct3D10, desc, &device, &chain), gfx::kOk);
    // The entry is found because the settings list it, yet the call fails: the check of the
    // device's interface happens inside the entry, not in the symbol lookup.
    auto create = reinterpret_cast<gfx::amd::CreateExtensionFn>(module->symbol("AmdDxExtCreate11"));
    std::shared_ptr<gfx::amd::Extension> extension;
    EXPECT_EQ(create(device.get(), &extension), gfx::kInvalidArgument);
    EXPECT_FALSE(extension);
}

// The communication surface of the AMD Direct3D 9 driver, written the way
// a caller writes a command packet.
class CommandSurfaceTest : public DeviceTest {
protected:
    // Makes the device before a test writes its settings. The AMD driver's presence is therefore
    // judged when the communication surface is created, not when the device is.
    void SetUp() override
    {
        m_window = window();
        ASSERT_TRUE(m_window);
        gfx::PresentParameters9 pp;
        pp.deviceWindow = m_window.get();
        ASSERT_EQ(gfx::Device9::create(m_window.get(), pp, &m_device), gfx::kOk);
    }
    // Locks the surface, writes one packet at its start and unlocks it; the unlock carries out the
    // command, so its result is the command's. The status arrives separately in m_status, through
    // a pointer inside the packet. The buffers behind out and in must stay alive until the unlock
    // returns, which holds as they belong to the caller.
    gfx::Result send(gfx::Surface9& surface, uint32_t signature, uint32_t command, void* out, uint32_t outSize,
                     const void* in, uint32_t inSize)
    {
        gfx::LockedRect9 locked;
        EXPECT_EQ(surface.lockRect(&locked, nullptr, 0), gfx::kOk);
        auto* p = static_cast<uint8_t*>(locked.bits);
        int32_t* result = &m_status;
        std::memcpy(p + 0, &signature, 4);
        std::memcpy(p + 8, &command, 4);
        // Copies the pointer's own eight bytes, as is done for out and in below, so the layout
        // holds for 64-bit builds only. memcpy is needed because offsets 12 and 36 are not
        // multiples of 8. The packet ends at byte 44, past the 40-byte first row of a 10-pixel
        // surface, and runs on into the second.
        std::memcpy(p + 12, &result, 8);
        std::memcpy(p + 20, &outSize, 4);
        std::memcpy(p + 24, &out, 8);
        std::memcpy(p + 32, &inSize, 4);
        std::memcpy(p + 36, &in, 8);
        return surface.unlockRect();
    }
    std::unique_ptr<gfx::Window> m_window;
    std::shared_ptr<gfx::Device9> m_device;
    // Starts at 1, which is neither the 0 of a success nor the -1 of a failure, so either value
    // proves that the status was written. It is not reset between packets and keeps the last one
    // written.
    int32_t m_status = 1;
};

TEST_F(CommandSurfaceTest, ExistsOnlyWithTheAmdDriver)
{
    std::shared_ptr<gfx::Surface9> surface;
    // No settings were written, so the special format is unknown to the device and the creation
    // fails like that of any unsupported surface.
    EXPECT_EQ(m_device->createOffscreenPlainSurface(10, 10, gfx::kFourCcAqbs, gfx::kPoolDefault, &surface),
              gfx::kInvalidCall);
    EXPECT_FALSE(surface);
}

TEST_F(CommandSurfaceTest, CarriesOutCommandsOnUnlock)
{
    settings("[amd-d3d9]\npresent = yes\nline-offset = 1104\n");
    std::shared_ptr<gfx::Surface9> surface;
    ASSERT_EQ(m_device->createOffscreenPlainSurface(10, 10, gfx::kFourCcAqbs, gfx::kPoolDefault, &surface),
              gfx::kOk);
    uint32_t offset = 0;
    const uint32_t right = 1;
    const uint32_t seven = 7;
    // Before stereo is enabled the driver refuses the other commands.
    EXPECT_EQ(send(*surface, gfx::kStereoPacketSignature, gfx::kStereoGetLineOffset, &offset, 4, nullptr, 0),
              gfx::kFail);
    EXPECT_EQ(m_status, -1);
    // The right command under a wrong signature: it must fail and leave stereo off, which the next
    // line checks before the proper packet turns it on.
    EXPECT_EQ(send(*surface, 0x12345678, gfx::kStereoEnable, nullptr, 0, nullptr, 0), gfx::kFail);
    EXPECT_FALSE(m_device->amdStereo());
    EXPECT_EQ(send(*surface, gfx::kStereoPacketSignature, gfx::kStereoEnable, nullptr, 0, nullptr, 0), gfx::kOk);
    EXPECT_EQ(m_status, 0);
    EXPECT_TRUE(m_device->amdStereo());
    EXPECT_EQ(send(*surface, gfx::kStereoPacketSignature, gfx::kStereoGetLineOffset, &offset, 4, nullptr, 0),
              gfx::kOk);
    EXPECT_EQ(offset, 1104u);
    // Offers 2 bytes for an answer that takes 4, so the command is refused instead of writing a
    // cut-off value.
    EXPECT_EQ(send(*surface, gfx::kStereoPacketSignature, gfx::kStereoGetLineOffset, &offset, 2, nullptr, 0),
              gfx::kFail);
    EXPECT_EQ(send(*surface, gfx::kStereoPacketSignature, gfx::kStereoSelectEye, nullptr, 0, &right, 4), gfx::kOk);
    EXPECT_EQ(m_device->destinationEye(), gfx::StereoDevice::kRight);
    // An eye number other than those known is refused; 7 is passed the same way as the valid 1
    // before it, so the value alone makes the difference.
    EXPECT_EQ(send(*surface, gfx::kStereoPacketSignature, gfx::kStereoSelectEye, nullptr, 0, &seven, 4), gfx::kFail);
    EXPECT_EQ(send(*surface, gfx::kStereoPacketSignature, 99, nullptr, 0, nullptr, 0), gfx::kFail);
    // Lock discipline.
    EXPECT_EQ(surface->unlockRect(), gfx::kInvalidCall);
    gfx::LockedRect9 locked;
    ASSERT_EQ(surface->lockRect(&locked, nullptr, 0), gfx::kOk);
    EXPECT_EQ(surface->lockRect(&locked, nullptr, 0), gfx::kInvalidCall);
    // 10 pixels of 4 bytes give 40. The surface is still held by the first lock here, as the
    // second was refused.
    EXPECT_EQ(locked.pitch, 40);
}

TEST_F(CommandSurfaceTest, StereoPresentsShowEachEyeInItsHalf)
{
    settings("[amd-d3d9]\npresent = yes\nline-offset = 48\n");
    std::shared_ptr<gfx::Surface9> surface;
    ASSERT_EQ(m_device->createOffscreenPlainSurface(10, 10, gfx::kFourCcAqbs, gfx::kPoolDefault, &surface),
              gfx::kOk);
    ASSERT_EQ(m_device->clear(0, nullptr, gfx::kClearTarget, 0xFFFFFFFF, 1, 0), gfx::kOk);
    // Refused as a whole: had the colour part been carried out, the frame presented next would be
    // black and not white.
    EXPECT_EQ(m_device->clear(0, nullptr, gfx::kClearTarget | gfx::kClearZBuffer, 0, 1, 0), gfx::kInvalidCall);
    ASSERT_EQ(m_device->present(nullptr, nullptr, nullptr, nullptr), gfx::kOk);
    ASSERT_EQ(m_device->presentedFrames().size(), 1u);
    EXPECT_FALSE(m_device->presentedFrames().back().stereo);
    EXPECT_EQ(m_device->presentedFrames().back().right[0], 255);  // a mono frame fills both halves

    ASSERT_EQ(send(*surface, gfx::kStereoPacketSignature, gfx::kStereoEnable, nullptr, 0, nullptr, 0), gfx::kOk);
    std::shared_ptr<gfx::Surface9> red;
    ASSERT_EQ(m_device->createRenderTarget(64, 48, gfx::kFormat9X8R8G8B8, 0, 0, false, &red), gfx::kOk);
    // From here clear() fills the red surface and leaves the back buffer white. The left eye is
    // not written again, so its white in the last frame is what the earlier clear left there, kept
    // across the first present.
    ASSERT_EQ(m_device->setRenderTarget(0, red), gfx::kOk);
    ASSERT_EQ(m_device->clear(0, nullptr, gfx::kClearTarget, 0xFFFF0000, 1, 0), gfx::kOk);
    std::shared_ptr<gfx::Surface9> back;
    ASSERT_EQ(m_device->backBuffer(0, 0, &back), gfx::kOk);
    const uint32_t right = 1;
    // Sends later copies into the back buffer to the right eye's half. It has to come before the
    // stretch copy, or the red would land in the other eye.
    ASSERT_EQ(send(*surface, gfx::kStereoPacketSignature, gfx::kStereoSelectEye, nullptr, 0, &right, 4), gfx::kOk);
    ASSERT_EQ(m_device->stretchRect(red.get(), nullptr, back.get(), nullptr, gfx::kFilterLinear), gfx::kOk);
    EXPECT_EQ(m_device->stretchRect(red.get(), nullptr, red.get(), nullptr, gfx::kFilterLinear), gfx::kInvalidCall);
    ASSERT_EQ(m_device->present(nullptr, nullptr, nullptr, nullptr), gfx::kOk);
    const gfx::FrameRecord& frame = m_device->presentedFrames().back();
    EXPECT_TRUE(frame.stereo);
    EXPECT_EQ(frame.left[0], 255);
    // Green tells the two eyes apart: white and red both have 255 in the red channel, but green is
    // 255 in white and 0 in red.
    EXPECT_EQ(frame.left[1], 255);  // white
    EXPECT_EQ(frame.right[0], 255);
    EXPECT_EQ(frame.right[1], 0);  // red
}

}  // namespace
