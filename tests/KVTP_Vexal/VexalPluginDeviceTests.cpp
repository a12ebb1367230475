// The SDK tracker plug-in as the core loads it: registration, the device
// and its two targets, names, enabling, and the failures without a server
// or without a dispatcher.
#include "VexalPluginTestSupport.h"

#include "Tidewell/Plugins/KVPlugin.h"
#include "Tidewell/Plugins/PluginManager.h"
#include "Tidewell/SystemClientStub/SystemClientStub.h"
#include "Tidewell/Tracker/TrackerDevice.h"
#include "Tidewell/Tracker/TrackerTarget.h"
#include "KvVexalBase/VexalEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>

namespace {

using vexaltest::VexalFixture;

// Raised from the client's move callback and polled by the test body, so it is atomic in case the
// two run on different threads. It sits at namespace scope because the callback is a plain
// function with nowhere to carry state.
std::atomic<int> seenMoves{0};
void countMove(const SystemClientEvents::MoveEventArgs&)
{
    ++seenMoves;
}

TEST(VexalPlugin, TheManagerLoadsTheDeviceWithGlassesAndStylusConnectedToTheServer)
{
    VexalFixture f;
    kivora::TrackerManager& m = f.makeManager();
    ASSERT_EQ(m.getNumDevices(), 1);
    kivora::TrackerDevice* device = m.getDevice(0);
    EXPECT_STREQ(device->getName(), "KVVexal");
    EXPECT_TRUE(device->isEnabled()) << "the manager enables every device it made";
    ASSERT_EQ(device->getNumTargets(), 2);
    EXPECT_STREQ(device->getTarget(0)->getName(), "Glasses");
    EXPECT_STREQ(device->getTarget(1)->getName(), "Stylus");
    // The manager's index counts within one target type, not within the device: the stylus is
    // target 1 of the device but target 0 among the primary targets.
    ASSERT_EQ(m.getNumTargets(KVTW_TARGET_TYPE_HEAD), 1);
    EXPECT_STREQ(m.getTarget(KVTW_TARGET_TYPE_HEAD, 0)->getName(), "Glasses");
    ASSERT_EQ(m.getNumTargets(KVTW_TARGET_TYPE_PRIMARY), 1);
    EXPECT_STREQ(m.getTarget(KVTW_TARGET_TYPE_PRIMARY, 0)->getName(), "Stylus");
    // The server may note a new session a little after the client side is done, so the count is
    // polled rather than read once.
    EXPECT_TRUE(kvtest::waitFor([&] { return f.handler().clientCount() == 1; })) << "the plug-in's own session";

    // Index 0 the glasses, 1 the stylus; others leave the output alone.
    kivora::ITrackerDeviceSource* source = f.device();
    // Starts at a value no count can have, so a call that answers 0 without writing its output
    // would show.
    int count = -1;
    EXPECT_EQ(source->getNumTargets(&count), 0);
    EXPECT_EQ(count, 2);
    kivora::ITrackerTargetSource* target = nullptr;
    EXPECT_EQ(source->getTarget(0, &target), 0);
    EXPECT_EQ(target, f.glasses());
    EXPECT_EQ(source->getTarget(1, &target), 0);
    EXPECT_EQ(target, f.stylusTarget());
    // A marker address that is only compared and must never be dereferenced. It is put back before
    // each call, so a write on a refused index, even of null, would show.
    auto* const untouched = reinterpret_cast<kivora::ITrackerTargetSource*>(0x1234);
    // 2 is the first index past the two targets, -1 lies below the range and 1000 far above it.
    for (int index : {2, -1, 1000}) {
        target = untouched;
        EXPECT_EQ(source->getTarget(index, &target), -1) << index;
        EXPECT_EQ(target, untouched) << index;
    }
    EXPECT_EQ(source->getTarget(0, nullptr), -1);
}

TEST(VexalPlugin, NamesAreCutToTheBufferAndSayWhenTheyWereCut)
{
    VexalFixture f;
    f.makeManager();
    ASSERT_NE(f.device(), nullptr);
    struct Case {
        int size;
        const char* text;
        bool whole;
    };
    // The size counts the terminator. "KVVexal" has seven letters, so 8 is the smallest size that
    // holds it whole; 7 leaves room for "KVVexa" and the terminator, and 1 for the terminator
    // alone.
    const Case cases[] = {{1, "", false}, {4, "KVV", false}, {7, "KVVexa", false}, {8, "KVVexal", true},
                          {64, "KVVexal", true}};
    for (const Case& c : cases) {
        char buffer[64];
        // With no zero byte in the buffer beforehand, the terminator that the comparison finds
        // must have come from getName.
        std::memset(buffer, 'x', sizeof buffer);
        const int result = f.device()->getName(buffer, c.size);
        EXPECT_STREQ(buffer, c.text) << c.size;
        // Only zero against non-zero counts here; the value returned for a cut name is left open.
        EXPECT_EQ(result == 0, c.whole) << c.size;
    }
    char buffer[8] = "abc";
    EXPECT_NE(f.device()->getName(nullptr, 8), 0);
    EXPECT_NE(f.device()->getName(buffer, 0), 0);
    EXPECT_NE(f.device()->getName(buffer, -5), 0);
    EXPECT_STREQ(buffer, "abc") << "nothing copied";

    // The targets' names alike.
    const struct {
        kivora::ITrackerTargetSource* target;
        const char* name;
    } targets[] = {{f.glasses(), "Glasses"}, {f.stylusTarget(), "Stylus"}};
    for (const auto& t : targets) {
        char whole[16] = {};
        EXPECT_EQ(t.target->getName(whole, sizeof whole), 0);
        EXPECT_STREQ(whole, t.name);
        // Four bytes take three letters and the terminator: "Gla" and "Sty".
        char cut[4] = {};
        EXPECT_NE(t.target->getName(cut, sizeof cut), 0);
        EXPECT_EQ(std::string(cut), std::string(t.name).substr(0, 3));
    }
}

TEST(VexalPlugin, EnablingForwardsOnlyChangesOfTheDeviceFlag)
{
    VexalFixture f;
    f.makeManager();
    kivora::ITrackerDeviceSource* device = f.device();
    ASSERT_NE(device, nullptr);
    // Starts as the opposite of the expected answer, so the true below must have been written by
    // the call.
    bool flag = false;
    EXPECT_EQ(device->isEnabled(&flag), 0);
    EXPECT_TRUE(flag);

    // The application disables the stylus; enabling an enabled device again
    // forwards nothing, so the stylus stays disabled.
    EXPECT_EQ(f.stylusTarget()->setEnabled(false), 0);
    EXPECT_EQ(device->setEnabled(true), 0);
    EXPECT_EQ(f.stylusTarget()->isEnabled(&flag), 0);
    EXPECT_FALSE(flag);

    // A change reaches every target.
    EXPECT_EQ(device->setEnabled(false), 0);
    for (auto* target : {f.glasses(), f.stylusTarget()}) {
        EXPECT_EQ(target->isEnabled(&flag), 0);
        EXPECT_FALSE(flag);
    }
    EXPECT_EQ(device->isEnabled(&flag), 0);
    EXPECT_FALSE(flag);
    // The stylus was disabled on its own earlier, yet it comes back enabled with the glasses: a
    // change of the device flag overwrites the targets' own settings and does not restore them.
    EXPECT_EQ(device->setEnabled(true), 0);
    for (auto* target : {f.glasses(), f.stylusTarget()}) {
        EXPECT_EQ(target->isEnabled(&flag), 0);
        EXPECT_TRUE(flag);
    }
    EXPECT_EQ(device->isEnabled(nullptr), -1);
    EXPECT_EQ(device->getNumTargets(nullptr), -1);
}

// The plug-in loaded by a plug-in manager of the test's own, for the
// device's life outside the tracker manager.
class PluginOnly : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on the
    // plug-in being loaded and its type registered.
    void SetUp() override
    {
        ASSERT_EQ(m_plugins.load(vexaltest::pluginFile().c_str()), 0);
        ASSERT_TRUE(m_plugins.hasType("KVVexalDeviceType"));
    }
    // The cast is not checked at run time, so the type name must be one whose objects really have
    // this interface. The caller hands the device back through destroyObject of the same manager.
    kivora::ITrackerDeviceSource* create()
    {
        return static_cast<kivora::ITrackerDeviceSource*>(m_plugins.createObject("KVVexalDeviceType"));
    }
    // RTLD_NOLOAD loads nothing: it gives a handle only if the library is already in the process,
    // which SetUp's load sees to. The test thus works on the same instance as m_plugins. A
    // successful call adds a reference that the caller drops with dlclose.
    void* library()
    {
        const std::string path = std::string(kvtest::binDir()) + "/" KV_VEXAL_PLUGIN_NAME ".so";
        return ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    }

    kivora::PluginManager m_plugins{"", {kvtest::binDir()}};
};

TEST_F(PluginOnly, WithoutAServerInitializeFailsAndLeavesNoSessionAndNoTarget)
{
    // No server runs and none can be started.
    kvtest::TempDir empty;
    kvtest::ScopedEnv noProgram("KIVORA_VEXAL_SERVER_DIRECTORY", empty.path());
    kivora::ITrackerDeviceSource* device = create();
    ASSERT_NE(device, nullptr);
    int count = -1;
    EXPECT_EQ(device->getNumTargets(&count), 0);
    EXPECT_EQ(count, 0) << "no targets before initialize";
    EXPECT_EQ(device->setEnabled(true), -1) << "no session before initialize";

    // The same record with two nulls is accepted when a server runs, as the last test shows, so
    // the -1 below comes from the unreachable server.
    const kivora::KVTrackerServices services{nullptr, nullptr};
    EXPECT_EQ(device->initialize(&services), -1);
    EXPECT_EQ(device->getNumTargets(&count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(device->setEnabled(true), -1) << "the session was destroyed";
    kivora::ITrackerTargetSource* target = nullptr;
    EXPECT_EQ(device->getTarget(0, &target), -1);
    // Capturing without a session is no error, unlike enabling.
    EXPECT_EQ(device->captureTargets(), 0);
    EXPECT_EQ(device->initialize(nullptr), -1);
    // A failed initialize does not free the device; it still belongs to the caller until this
    // call.
    m_plugins.destroyObject(device);
    EXPECT_EQ(m_plugins.numLiveObjects(), 0u);
}

TEST_F(PluginOnly, TheManagerSkipsTheDeviceWhenNoServerCanBeReached)
{
    kvtest::TempDir empty;
    kvtest::ScopedEnv noProgram("KIVORA_VEXAL_SERVER_DIRECTORY", empty.path());
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("TrackerConfig.yml"), vexaltest::vexalConfig());
    kivora::TrackerManager::Options options;
    options.configFiles = {dir.file("TrackerConfig.yml")};
    options.pluginFolders = {kvtest::binDir()};
    kivora::TrackerManager manager(options);
    EXPECT_EQ(manager.getNumDevices(), 0);
    EXPECT_EQ(manager.getNumTargets(KVTW_TARGET_TYPE_HEAD), 0);
    // Read while the manager is still alive, so the device must have gone when it failed and not
    // in the manager's destructor.
    EXPECT_EQ(manager.getPlugins().numLiveObjects(), 0u) << "the failed device was destroyed";
}

TEST_F(PluginOnly, ExportsRegisterOneTypeAndShutdownAlwaysSucceeds)
{
    void* handle = library();
    ASSERT_NE(handle, nullptr);
    auto initialize = reinterpret_cast<KVPluginInitializeFunc>(::dlsym(handle, KV_PLUGIN_INITIALIZE_NAME));
    auto shutdown = reinterpret_cast<KVPluginShutdownFunc>(::dlsym(handle, KV_PLUGIN_SHUTDOWN_NAME));
    ASSERT_NE(initialize, nullptr);
    ASSERT_NE(shutdown, nullptr);

    // What it registers, through a registerObject of the test's.
    static std::vector<std::string> types;
    static KVPluginRegistrationParams params;
    static const KVPluginRegistrationSource* seen = nullptr;
    types.clear();
    const auto record = [](const char* type, const KVPluginRegistrationSource* source,
                           const KVPluginRegistrationParams* p) -> int {
        types.push_back(type);
        params = *p;
        seen = source;
        // Neither 0 nor -1, so initialize can only return it by passing the answer on.
        return 7;
    };
    // Serves only as a recognisable address to be handed back, and must not be read through.
    const auto* source = reinterpret_cast<const KVPluginRegistrationSource*>(&types);
    const KVPluginServices services{1, 0, source, record};
    EXPECT_EQ(initialize(&services), 7) << "registerObject's answer";
    EXPECT_EQ(types, std::vector<std::string>{"KVVexalDeviceType"});
    EXPECT_EQ(seen, source);
    EXPECT_EQ(params.versionMajor, 1);
    EXPECT_EQ(params.versionMinor, 0);
    EXPECT_EQ(params.reserved, 1);
    ASSERT_NE(params.create, nullptr);
    ASSERT_NE(params.destroy, nullptr);
    params.destroy(nullptr); // nothing for null

    // A services record without registerObject is refused, not called.
    EXPECT_EQ(initialize(nullptr), -1);
    const KVPluginServices empty{1, 0, source, nullptr};
    EXPECT_EQ(initialize(&empty), -1);

    // Shutdown succeeds with a device alive and without one.
    kivora::ITrackerDeviceSource* device = create();
    ASSERT_NE(device, nullptr);
    // Shutdown leaves the living device usable enough to be destroyed normally afterwards.
    EXPECT_EQ(shutdown(), 0);
    m_plugins.destroyObject(device);
    EXPECT_EQ(shutdown(), 0);
    ::dlclose(handle);
}

TEST_F(PluginOnly, ADeviceWithoutADispatcherPostsNothingAndDoesNotFail)
{
    VexalFixture f; // the server
    kivora::ITrackerDeviceSource* device = create();
    ASSERT_NE(device, nullptr);
    const kivora::KVTrackerServices services{nullptr, nullptr};
    ASSERT_EQ(device->initialize(&services), 0);
    // Succeeds now that initialize has made a session; without one the same call answers -1.
    ASSERT_EQ(device->setEnabled(true), 0);
    int count = 0;
    EXPECT_EQ(device->getNumTargets(&count), 0);
    EXPECT_EQ(count, 2);

    // A reference client of the test's sees the events arrive.
    seenMoves = 0;
    const SystemClientHandle client = scCreateSystemClient("VexalTestReference");
    ASSERT_TRUE(scIsValidHandle(client));
    char error[256] = {};
    ASSERT_EQ(scConnectWithError(client, nullptr, sizeof error, error), SCTW_OK) << error;
    const auto move = SystemClientEvents::MoveEventHandler::from<&countMove>();
    ASSERT_EQ(scAddGlassesMoveHandler(client, &move), SCTW_OK);
    // The two are the device's session and the reference client. Waiting for both before firing
    // keeps early events from being sent while one is not yet counted.
    ASSERT_TRUE(kvtest::waitFor([&] { return f.handler().clientCount() == 2; }));
    // Five moves of each kind are fired, but the reference client listens for glasses only, so it
    // should count five and not ten.
    for (int i = 0; i < 5; ++i) {
        f.handler().FireMoveEvent(
            mvr::TargetMoveEvent(mvr::kMoveGlasses, vexaltest::rowMajorPose(0.1f * i, 0, 0), {}, 1.0f, i));
        f.handler().FireMoveEvent(
            mvr::TargetMoveEvent(mvr::kMoveStylus, vexaltest::rowMajorPose(0.1f * i, 0, 0), {}, 1.0f, i));
    }
    EXPECT_TRUE(kvtest::waitFor([] { return seenMoves.load() == 5; }));
    EXPECT_EQ(device->captureTargets(), 0);
    // The device and then the client go before the fixture, declared first, leaves scope, so both
    // end their sessions while it still exists.
    m_plugins.destroyObject(device);
    EXPECT_EQ(scDestroySystemClient(client), SCTW_OK);
}

} // namespace
