// The driver choice of the Direct3D 9, 10 and 11 pattern windows: the
// adapter's vendor id picks the AMD or the NVIDIA driver, and what the
// driver settings file says the machine has decides whether initialize
// succeeds. Which driver ran shows in what it changed: NVIDIA stereo
// handles, AMD quad-buffer stereo, the swap chain's full-screen state.
#include "DetectionTestSupport.h"

#include "Platform/Graphics/NvApi.h"

#include <gtest/gtest.h>

namespace {

using namespace lrtest;

// Width and height size both the swap chain and the rectangle given to initialize, and they go
// into the AMD settings as well, so the plain AMD rows describe a mode that fits the swap chain.
// The line offset of 120 is half the height of 240.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kLineOffset = 120;

// One row of a table: the inputs, then the state expected right after initialize and before
// shutdown. A refused initialize can still leave traces, so the last three columns are not simply
// false when initialized is false.
struct Case {
    const char* name;
    const char* vendorId;
    std::string settings;  // empty: no settings file at all
    bool initialized;
    int handles;      // NVIDIA stereo handles alive after initialize
    bool amdStereo;   // AMD quad-buffer stereo switched on
    bool fullscreen;  // the swap chain was switched to full screen (AMD, Direct3D 10 and 11)
};

// ownEntry is the extension entry the tested interface needs, otherEntry the one its sibling
// needs. The AMD rows are graded by how far initialize gets: full screen is expected even when the
// extension is not loaded, stereo only once enabling has succeeded, and a wrong mode or a line
// offset of 0 fails after that with stereo still on.
std::vector<Case> dxgiCases(const char* ownEntry, const char* otherEntry)
{
    const std::string amd = amdSettings(kWidth, kHeight, kLineOffset);
    // With both vendors' settings in one file, the vendor id alone can decide the outcome. The
    // rows using it therefore show that 10de, 8086, an empty id and a null id select no driver at
    // all.
    const std::string both = amd + nvidiaSettings();
    // The two rows with a handwritten mode list each miss by one property: 1920x1080@60/1 has the
    // wrong size, while 320x240@120/1 has the right size and differs only in its rate.
    return {
        {"NVIDIA", "10DE", nvidiaSettings(), true, 1, false, false},
        {"NVIDIA not in stereo mode still initializes", "10DE", nvidiaSettings(false), true, 1, false, false},
        {"lower-case NVIDIA id", "10de", both, false, 0, false, false},
        {"NVIDIA without its library", "10DE", "", false, 0, false, false},
        {"NVIDIA handle refused", "10DE", nvidiaSettings() + "create-handle = fail\n", false, 0, false, false},
        {"NVIDIA activation query fails", "10DE", nvidiaSettings() + "activation-query = fail\n", false, 1, false,
         false},
        {"AMD", "1002", amd, true, 0, true, true},
        {"AMD extension not loaded", "1002", "[amd]\nextension-loaded = no\n", false, 0, false, true},
        {"AMD extension without its entry", "1002", amd + "entries = " + otherEntry + "\n", false, 0, false, true},
        {"AMD extension with only its entry", "1002", amd + "entries = " + ownEntry + "\n", true, 0, true, true},
        {"AMD extension creation fails", "1002", amd + "create = fail\n", false, 0, false, true},
        {"AMD without quad-buffer interface", "1002", amd + "quad-buffer-interface = no\n", false, 0, false, true},
        {"AMD enable refused", "1002", amd + "enable = fail\n", false, 0, false, true},
        {"AMD mode not in the stereo list", "1002",
         "[amd]\nextension-loaded = yes\nstereo-modes = 1920x1080@60/1:87\nline-offset = 120\n", false, 0, true,
         true},
        {"AMD mode of another refresh rate", "1002",
         "[amd]\nextension-loaded = yes\nstereo-modes = 320x240@120/1:87\nline-offset = 120\n", false, 0, true, true},
        {"AMD line offset 0", "1002", amdSettings(kWidth, kHeight, 0), false, 0, true, true},
        {"both present, AMD id", "1002", both, true, 0, true, true},
        {"both present, NVIDIA id", "10DE", both, true, 1, false, false},
        {"other vendor", "8086", both, false, 0, false, false},
        {"empty vendor id", "", both, false, 0, false, false},
        {"no vendor id", nullptr, both, false, 0, false, false},
    };
}

class DriverChoiceTest : public ::testing::Test {
protected:
    // Runs a whole table against one loaded plug-in. Each row gets its own settings object,
    // application and pattern window, so a row starts without the device state the previous one
    // left, such as full screen or AMD stereo.
    void runDxgi(const PluginInfo& plugin, gfx::DeviceApi api, const std::vector<Case>& cases)
    {
        // Loaded once, outside the loop: the plug-in must stay loaded until the last window it
        // created has been destroyed through it.
        LoadedPlugin loaded(plugin);
        ASSERT_EQ(loaded.loadResult(), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The settings are in place before the application and the driver start, so both run
            // under this row's machine. A row with empty settings never calls write, which is how
            // a missing NVIDIA library is set up.
            DriverSettingsFile settings;
            if (!c.settings.empty())
                settings.write(c.settings);
            DxgiApp app = makeDxgiApp(api, kWidth, kHeight);
            // A failed ASSERT leaves the function and drops the remaining rows, so it guards just
            // what the later lines dereference. The outcomes below use EXPECT, so a wrong result
            // still reaches shutdown and destroy.
            ASSERT_TRUE(app.swapChain) << gfx::Window::lastError();
            kivora::IStereoPatternWindow* window = loaded.createWindow();
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(window->initialize(0, 0, kWidth, kHeight, c.vendorId, app.handle()), c.initialized);
            // The count belongs to the process, not to this window, so each row relies on the
            // previous one having brought it back to 0. When the activation query fails, the
            // handle already exists and stays alive until shutdown, hence 1 beside a false
            // initialize.
            EXPECT_EQ(gfx::nvapi::liveHandles(), c.handles);
            EXPECT_EQ(app.device->quadBufferStereo(), c.amdStereo);
            EXPECT_EQ(app.swapChain->isFullscreen(), c.fullscreen);
            // Shutdown has to succeed after a refused initialize too, since the loop calls it for
            // failing rows as well.
            EXPECT_TRUE(window->shutdown());
            EXPECT_EQ(gfx::nvapi::liveHandles(), 0);  // shutdown released the driver
            // Destroyed here while the application's device and swap chain still exist; those go
            // at the end of the iteration.
            loaded.destroy(window);
        }
    }
};

TEST_F(DriverChoiceTest, Direct3D11ChoosesByVendorAndDriverSettings)
{
    // Direct3D 11 needs AmdDxExtCreate11. A library offering just AmdDxExtCreate must be refused,
    // and the Direct3D 10 test swaps the two names.
    runDxgi(kD3D11, gfx::DeviceApi::Direct3D11, dxgiCases("AmdDxExtCreate11", "AmdDxExtCreate"));
}

TEST_F(DriverChoiceTest, Direct3D10ChoosesByVendorAndDriverSettings)
{
    runDxgi(kD3D10, gfx::DeviceApi::Direct3D10, dxgiCases("AmdDxExtCreate", "AmdDxExtCreate11"));
}

TEST_F(DriverChoiceTest, Direct3D9ChoosesByVendorAndDriverSettings)
{
    const std::string amd = amd9Settings(kLineOffset);
    // No row expects full screen and the loop does not check that column. A refused enable leaves
    // stereo off, but a line offset of 0 is noticed after enabling, so that row expects stereo on
    // although initialize fails.
    const std::vector<Case> cases = {
        {"NVIDIA", "10DE", nvidiaSettings(), true, 1, false, false},
        {"lower-case NVIDIA id", "10de", nvidiaSettings(), false, 0, false, false},
        {"NVIDIA without its library", "10DE", "", false, 0, false, false},
        {"NVIDIA activation query fails", "10DE", nvidiaSettings() + "activation-query = fail\n", false, 1, false,
         false},
        {"AMD", "1002", amd, true, 0, true, false},
        {"AMD without communication surface", "1002", "", false, 0, false, false},
        {"AMD enable refused", "1002", amd + "enable = fail\n", false, 0, false, false},
        {"AMD line offset 0", "1002", amd9Settings(0), false, 0, true, false},
        {"other vendor", "8086", amd + nvidiaSettings(), false, 0, false, false},
    };
    LoadedPlugin loaded(kD3D9);
    ASSERT_EQ(loaded.loadResult(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverSettingsFile settings;
        if (!c.settings.empty())
            settings.write(c.settings);
        D3D9App app = makeD3D9App(kWidth, kHeight);
        ASSERT_TRUE(app.device) << gfx::Window::lastError();
        kivora::IStereoPatternWindow* window = loaded.createWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->initialize(0, 0, kWidth, kHeight, c.vendorId, app.handle()), c.initialized);
        EXPECT_EQ(gfx::nvapi::liveHandles(), c.handles);
        // Direct3D 9 stereo is read from the device itself; there is no swap chain object in this
        // test to ask.
        EXPECT_EQ(app.device->amdStereo(), c.amdStereo);
        EXPECT_TRUE(window->shutdown());
        EXPECT_EQ(gfx::nvapi::liveHandles(), 0);
        loaded.destroy(window);
    }
}

// A device of another interface is no device: initialize fails before any
// driver is touched.
TEST_F(DriverChoiceTest, ADeviceOfAnotherInterfaceIsRefused)
{
    DriverSettingsFile settings;
    // The settings for all three AMD and NVIDIA setups are present, so a refusal below cannot be
    // blamed on a driver that is missing from the machine.
    settings.write(nvidiaSettings() + amdSettings(kWidth, kHeight, kLineOffset) + amd9Settings(kLineOffset));
    DxgiApp d3d10 = makeDxgiApp(gfx::DeviceApi::Direct3D10, kWidth, kHeight);
    DxgiApp d3d11 = makeDxgiApp(gfx::DeviceApi::Direct3D11, kWidth, kHeight);
    D3D9App d3d9 = makeD3D9App(kWidth, kHeight);
    ASSERT_TRUE(d3d10.swapChain && d3d11.swapChain && d3d9.device);
    // The device travels as an untyped pointer, just as initialize receives it, so the window has
    // to find out by itself which interface it was given.
    struct Mismatch {
        PluginInfo plugin;
        void* device;
        const char* vendorId;
    } const mismatches[] = {
        {kD3D11, d3d10.handle(), "10DE"}, {kD3D11, d3d9.handle(), "1002"}, {kD3D10, d3d11.handle(), "1002"},
        {kD3D10, d3d11.handle(), "10DE"}, {kD3D9, d3d11.handle(), "10DE"}, {kD3D11_1, d3d11.handle(), "10DE"},
    };
    for (const Mismatch& m : mismatches) {
        // The vendor id must not be null here, because it is appended to a std::string. The last
        // row pairs the 11.1 plug-in with a plain 11 device, the closest mismatch in the table.
        SCOPED_TRACE(std::string(m.plugin.api) + " given another device, vendor " + m.vendorId);
        LoadedPlugin loaded(m.plugin);
        ASSERT_EQ(loaded.loadResult(), 0);
        kivora::IStereoPatternWindow* window = loaded.createWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(window->initialize(0, 0, kWidth, kHeight, m.vendorId, m.device));
        EXPECT_TRUE(window->shutdown());
        EXPECT_EQ(gfx::nvapi::liveHandles(), 0);
        loaded.destroy(window);
    }
    EXPECT_FALSE(d3d10.device->quadBufferStereo());
    EXPECT_FALSE(d3d10.swapChain->isFullscreen());
}

}  // namespace
