// Every detection plug-in through the SDK core's plug-in manager: its file
// name, its one object type, pattern windows made and destroyed through
// its own functions, the calls that need no device, and shutdown.
#include "DetectionTestSupport.h"

#include "Platform/Module/Module.h"
#include "Tidewell/Plugins/KVPlugin.h"

#include <gtest/gtest.h>

namespace {

using namespace lrtest;

class PluginFrameTest : public ::testing::TestWithParam<PluginInfo> {
protected:
    DriverSettingsFile m_settings;
};

TEST_P(PluginFrameTest, LoadsUnderTheCoreNameAndRegistersItsOneType)
{
    const PluginInfo& plugin = GetParam();
    LoadedPlugin loaded(plugin);
    ASSERT_EQ(loaded.loadResult(), 0) << loaded.name();
    EXPECT_TRUE(loaded.manager().isLoaded(loaded.name()));
    EXPECT_TRUE(loaded.manager().hasType(plugin.objectType));
    EXPECT_TRUE(loaded.manager().hasType(loaded.name() + "::" + plugin.objectType));
    // Exactly one type: the pattern window of its own interface.
    for (const PluginInfo& other : kAllPlugins) {
        if (std::string(other.objectType) != plugin.objectType) {
            EXPECT_FALSE(loaded.manager().hasType(other.objectType)) << other.objectType;
        }
    }
    // A second load of the same name is refused.
    EXPECT_EQ(loaded.manager().load(loaded.name().c_str()), -1);
}

TEST_P(PluginFrameTest, WindowsAreMadeAndDestroyedThroughThePlugin)
{
    LoadedPlugin loaded(GetParam());
    ASSERT_EQ(loaded.loadResult(), 0);
    kivora::IStereoPatternWindow* first = loaded.createWindow();
    kivora::IStereoPatternWindow* second = loaded.createWindow();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(loaded.manager().numLiveObjects(), 2u);
    loaded.destroy(first);
    EXPECT_EQ(loaded.manager().numLiveObjects(), 1u);
    // The second is destroyed by the manager's shutdown, before the
    // plug-in is shut down and unloaded.
    loaded.manager().shutdown();
    EXPECT_EQ(loaded.manager().numLiveObjects(), 0u);
    EXPECT_FALSE(loaded.manager().isLoaded(loaded.name()));
}

TEST_P(PluginFrameTest, CallsWithoutInitializeOrDeviceAreHarmless)
{
    const PluginInfo& plugin = GetParam();
    LoadedPlugin loaded(plugin);
    ASSERT_EQ(loaded.loadResult(), 0);
    kivora::IStereoPatternWindow* window = loaded.createWindow();
    ASSERT_NE(window, nullptr);
    // shutdown without initialize: true, nothing to release.
    EXPECT_TRUE(window->shutdown());
    if (std::string(plugin.api) != "GL") {
        // The Direct3D windows need the application's device.
        EXPECT_FALSE(window->initialize(0, 0, 640, 480, "10DE", nullptr));
        EXPECT_TRUE(window->shutdown());
    }
    loaded.destroy(window);
}

TEST_P(PluginFrameTest, ShutdownExportAnswersZeroWhileWindowsExist)
{
    LoadedPlugin loaded(GetParam());
    ASSERT_EQ(loaded.loadResult(), 0);
    kivora::IStereoPatternWindow* window = loaded.createWindow();
    ASSERT_NE(window, nullptr);
    const auto module = kivora::platform::Module::load(kvtest::binDir(), loaded.name());
    ASSERT_TRUE(module) << kivora::platform::Module::error();
    auto shutdownPlugin = module->function<KVPluginShutdownFunc>(KV_PLUGIN_SHUTDOWN_NAME);
    ASSERT_NE(shutdownPlugin, nullptr);
    EXPECT_EQ(shutdownPlugin(), 0);
    EXPECT_EQ(loaded.manager().numLiveObjects(), 1u);
}

TEST_P(PluginFrameTest, InitializeRegistersThroughTheServicesAndReturnsTheirResult)
{
    const auto module = kivora::platform::Module::load(kvtest::binDir(), pluginName(GetParam()));
    ASSERT_TRUE(module) << kivora::platform::Module::error();
    auto initialize = module->function<KVPluginInitializeFunc>(KV_PLUGIN_INITIALIZE_NAME);
    ASSERT_NE(initialize, nullptr);

    struct Seen {
        int calls = 0;
        std::string type;
        KVPluginRegistrationParams params{};
    };
    static Seen seen;
    seen = Seen{};
    struct Answer {
        static int refuse(const char* type, const KVPluginRegistrationSource*, const KVPluginRegistrationParams* p)
        {
            ++seen.calls;
            seen.type = type ? type : "";
            seen.params = *p;
            return -1;
        }
    };
    const KVPluginServices services{1, 0, nullptr, &Answer::refuse};
    EXPECT_EQ(initialize(&services), -1);  // registerObject's answer
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.type, GetParam().objectType);
    EXPECT_EQ(seen.params.versionMajor, 1);
    EXPECT_EQ(seen.params.versionMinor, 0);
    EXPECT_EQ(seen.params.reserved, 1);
    ASSERT_NE(seen.params.create, nullptr);
    ASSERT_NE(seen.params.destroy, nullptr);
    // The registered functions themselves: destroy takes null and what
    // create made.
    seen.params.destroy(nullptr);
    seen.params.destroy(seen.params.create());
    EXPECT_EQ(initialize(nullptr), -1);
}

INSTANTIATE_TEST_SUITE_P(EachPlugin, PluginFrameTest, ::testing::ValuesIn(kAllPlugins),
                         [](const auto& info) { return std::string(info.param.api); });

TEST(PluginNames, FollowTheCoreNamingRule)
{
    const bool debug = KV_DEBUG_BUILD;
    EXPECT_EQ(pluginName(kD3D11), debug ? "KVSP_LRDetectD3D1164_D" : "KVSP_LRDetectD3D1164");
    EXPECT_EQ(pluginName(kD3D11_1), debug ? "KVSP_LRDetectD3D11_164_D" : "KVSP_LRDetectD3D11_164");
    EXPECT_EQ(pluginName(kGL), debug ? "KVSP_LRDetectGL64_D" : "KVSP_LRDetectGL64");
}

}  // namespace
