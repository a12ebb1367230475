// The tracker manager over the test tracker plug-in: devices made from the
// configuration, targets sorted by role, updates, and the order of
// destruction.
#include "Tidewell/Plugins/PluginManager.h"
#include "Tidewell/Tracker/TrackerDevice.h"
#include "Tidewell/Tracker/TrackerEventDispatcher.h"
#include "Tidewell/Tracker/TrackerInterfaces.h"
#include "Tidewell/Tracker/TrackerManager.h"
#include "Tidewell/Tracker/TrackerTarget.h"

#include "Platform/Registry/Registry.h"
#include "TrackerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using kivora::TrackerDevice;
using kivora::TrackerManager;
using kivora::TrackerTarget;
using kvtest::deviceEntry;
using kvtest::targetEntry;
using kvtest::trackerConfig;

// Flattens one role's list into "device/target" strings in the manager's own order, so a single
// comparison checks order, duplicates and owning device together.
std::vector<std::string> names(const TrackerManager& m, int type)
{
    std::vector<std::string> out;
    for (int i = 0; i < m.getNumTargets(type); ++i)
        out.push_back(std::string(m.getTarget(type, i)->getDevice()->getName()) + "/" +
                      m.getTarget(type, i)->getName());
    return out;
}

// Of the eight target entries four are attached: Glasses, Stylus, Wand and Glasses again. The
// other four each miss on one exact, case-sensitive match: the role "head", the target "Nobody",
// the device "NoSuchDevice" and the target "stylus".
TEST(TrackerManager, MakesTheConfiguredDeviceAndSortsItsTargetsByRole)
{
    kvtest::TrackerFixture f;
    TrackerManager& m = f.make(
        trackerConfig({deviceEntry("KVTestDeviceType")}, {
                                                             targetEntry("Glasses", "KVTest", "HEAD"),
                                                             targetEntry("Stylus", "KVTest", "PRIMARY"),
                                                             targetEntry("Wand", "KVTest", "SECONDARY"),
                                                             targetEntry("Glasses", "KVTest", "head"),
                                                             targetEntry("Glasses", "KVTest", "HEAD"),
                                                             targetEntry("Nobody", "KVTest", "HEAD"),
                                                             targetEntry("Stylus", "NoSuchDevice", "PRIMARY"),
                                                             targetEntry("stylus", "KVTest", "PRIMARY"),
                                                         }));
    // Stops the test here, because the lines below dereference the device.
    ASSERT_EQ(m.getNumDevices(), 1);
    TrackerDevice* device = m.getDevice(0);
    EXPECT_STREQ(device->getName(), "KVTest");
    EXPECT_TRUE(device->isEnabled());
    EXPECT_TRUE(f.journalHas("init KVTest"));
    EXPECT_TRUE(f.journalHas("enable KVTest on"));
    // The device holds each target once; the repeated Glasses entry lengthens only the manager's
    // role list.
    ASSERT_EQ(device->getNumTargets(), 3);
    EXPECT_STREQ(device->getTarget(0)->getName(), "Glasses");
    // Lookup by name and by index must give the same object, not two wrappers for one target.
    EXPECT_EQ(device->findTarget("Wand"), device->getTarget(2));
    EXPECT_EQ(device->findTarget("wand"), nullptr);
    EXPECT_EQ(device->getTarget(3), nullptr);
    EXPECT_EQ(device->getTarget(-1), nullptr);

    // "head" is not a type; a target listed twice is attached twice.
    EXPECT_EQ(names(m, 0), (std::vector<std::string>{"KVTest/Glasses", "KVTest/Glasses"}));
    EXPECT_EQ(names(m, 1), (std::vector<std::string>{"KVTest/Stylus"}));
    EXPECT_EQ(names(m, 2), (std::vector<std::string>{"KVTest/Wand"}));
    // Roles run from 0 to 2. A number on either side reads as an empty list, so callers may pass
    // one without checking it first.
    for (int type : {-1, 3, 100}) {
        EXPECT_EQ(m.getNumTargets(type), 0);
        EXPECT_EQ(m.getTarget(type, 0), nullptr);
    }
    // Role 1 holds only Stylus, so index 1 is the first one past the end.
    EXPECT_EQ(m.getTarget(1, 1), nullptr);
    EXPECT_EQ(m.getTarget(1, -1), nullptr);
    EXPECT_EQ(m.findDevice("KVTest"), device);
    EXPECT_EQ(m.findDevice("kvtest"), nullptr);
    EXPECT_EQ(m.findDevice(nullptr), nullptr);
    EXPECT_EQ(m.getDevice(1), nullptr);
    EXPECT_NE(m.getDispatcher(), nullptr);

    // Capabilities come from the plug-in target.
    TrackerTarget* stylus = device->findTarget("Stylus");
    // The capability comes back as a base pointer. The cast is valid only because the type asked
    // for is the button one, so the two must be changed together.
    auto* buttons =
        static_cast<kivora::ITrackerButtonCapability*>(stylus->getCapability(KV_CAPABILITY_TYPE_BUTTON, 0));
    ASSERT_NE(buttons, nullptr);
    int count = 0;
    buttons->getNumButtons(&count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(stylus->getCapability(KV_CAPABILITY_TYPE_SLIDER, 0), nullptr);
    // The second argument counts among capabilities of the same type; Stylus has one button
    // capability, so index 1 gives null.
    EXPECT_EQ(stylus->getCapability(KV_CAPABILITY_TYPE_BUTTON, 1), nullptr);
    // These three values are exact in binary floating point, so they can be compared with plain
    // equality after the trip through the plug-in.
    stylus->setMoveEventThresholds(0.5f, 0.25f, 2.0f);
    float t = 0, d = 0, a = 0;
    stylus->getMoveEventThresholds(&t, &d, &a);
    EXPECT_EQ(t, 0.5f);
    EXPECT_EQ(d, 0.25f);
    EXPECT_EQ(a, 2.0f);
}

// Each case stops a device entry at a different stage, from no plug-in named at all to a device
// whose initialization fails. The manager must still be made, with no device and no head target.
TEST(TrackerManager, EntriesThatCannotBecomeADeviceAreSkipped)
{
    struct Case {
        const char* what;
        std::string device;
        std::vector<std::string> journal; // lines the plug-in must have written
    };
    // The journal lines show how far an entry got: for the unknown type "plugin init" proves that
    // the file was loaded and only the type refused. An empty list makes no check on the journal.
    const Case cases[] = {
        {"no plugins", "  - name: A\n    type: KVTestDeviceType\n", {}},
        {"no such plug-in file", deviceEntry("KVTestDeviceType", "KVTP_Missing64.dll"), {}},
        {"not a plug-in", deviceEntry("KVTestDeviceType", "KvTestModule64.dll"), {}},
        {"unknown type", deviceEntry("KVNoSuchDeviceType"), {"plugin init"}},
        {"initialize fails",
         deviceEntry("KVTestFailingDeviceType"),
         {"init failed KVTestFailing", "destroy device KVTestFailing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case brings its own folder and journal, so a line written in one
        // case cannot satisfy the next.
        kvtest::TrackerFixture f;
        TrackerManager& m =
            f.make(trackerConfig({c.device}, {targetEntry("Glasses", "KVTestFailing", "HEAD")}));
        EXPECT_EQ(m.getNumDevices(), 0);
        EXPECT_EQ(m.getNumTargets(0), 0);
        for (const std::string& line : c.journal)
            EXPECT_TRUE(f.journalHas(line)) << line;
        // The failed device was destroyed at once, through its plug-in.
        if (f.liveObjects) {
            // The manager is still alive here, so a count of zero means the failed device did not
            // wait for the manager's end. The control is null in cases where the plug-in is not
            // loaded when make looks for it.
            EXPECT_EQ(f.liveObjects(), 0);
        }
    }
}

// Both entries use the default plug-in file, and the first one wins even though the second names
// another type. The head target then refers to a device that was never made, so role 0 stays
// empty.
TEST(TrackerManager, ASecondEntryNamingTheSamePluginFileIsSkipped)
{
    kvtest::TrackerFixture f;
    TrackerManager& m =
        f.make(trackerConfig({deviceEntry("KVTestDeviceType"), deviceEntry("KVTestOtherDeviceType")},
                             {targetEntry("Glasses", "KVTestOther", "HEAD")}));
    ASSERT_EQ(m.getNumDevices(), 1);
    EXPECT_STREQ(m.getDevice(0)->getName(), "KVTest");
    // The journal is matched by whole lines, so the "init KVTest" line of the first device does
    // not count as this one.
    EXPECT_FALSE(f.journalHas("init KVTestOther"));
    EXPECT_EQ(m.getNumTargets(0), 0);
}

// A copy of the library under another name counts as a second plug-in file, so both entries give a
// device. The second entry also writes its type as file name, two colons and type name.
TEST(TrackerManager, DevicesFromTwoPluginFilesAndACompoundTypeName)
{
    kvtest::TrackerFixture f;
    const std::string copy = f.dir.file("KVTP_TestTrackerCopy64.so");
    std::filesystem::copy_file(std::string(kvtest::binDir()) + "/" KV_TEST_TRACKER_FILE ".so", copy);
    // The configuration names a .dll while the copy on disk ends in .so, so this also relies on
    // the manager finding the platform's file from the configured name.
    const std::string copyName = f.dir.file("KVTP_TestTrackerCopy64.dll");
    TrackerManager& m = f.make(trackerConfig(
        {deviceEntry("KVTestDeviceType"), "  - name: Other\n    type: " + copyName +
                                              "::KVTestOtherDeviceType\n    plugins:\n      win64:\n"
                                              "        debug: " +
                                              copyName + "\n        release: " + copyName + "\n"},
        {targetEntry("Glasses", "KVTestOther", "HEAD"), targetEntry("Glasses", "KVTest", "HEAD")}));
    ASSERT_EQ(m.getNumDevices(), 2);
    EXPECT_STREQ(m.getDevice(0)->getName(), "KVTest");
    EXPECT_STREQ(m.getDevice(1)->getName(), "KVTestOther");
    // The role list follows the order of the target entries, not of the devices: KVTestOther comes
    // first here although it is device 1.
    EXPECT_EQ(names(m, 0), (std::vector<std::string>{"KVTestOther/Glasses", "KVTest/Glasses"}));
}

// The capture count tells device work from target work: it goes 1, 2, 3 over the first three
// updates, although only the first changes the pose, and stands still while the device is
// disabled.
TEST(TrackerManager, UpdateCapturesEnabledDevicesAndKeepsLastValidPoses)
{
    kvtest::TrackerFixture f;
    TrackerManager& m =
        f.make(trackerConfig({deviceEntry("KVTestDeviceType")}, {targetEntry("Glasses", "KVTest", "HEAD")}));
    ASSERT_NE(f.setPose, nullptr);
    TrackerTarget* glasses = m.getTarget(0, 0);
    ASSERT_NE(glasses, nullptr);
    // Buffering is off on a new target, so it has to be turned on before the first update for the
    // pose at 1.0 to reach the ring read at the end.
    glasses->setPoseBufferingEnabled(true);
    KVTrackerPose pose{};

    // The arguments after the names are timestamp, x position and validity; the position arrives
    // in matrix element 12.
    ASSERT_EQ(f.setPose("KVTest", "Glasses", 1.0, 0.1f, 1), 0);
    m.update();
    EXPECT_EQ(f.captures("KVTest"), 1);
    glasses->getPose(&pose);
    EXPECT_EQ(pose.timestamp, 1.0);
    EXPECT_EQ(pose.matrix[12], 0.1f);
    EXPECT_TRUE(glasses->isVisible());

    // Not valid: the pose stays.
    f.setPose("KVTest", "Glasses", 2.0, 0.2f, 0);
    m.update();
    glasses->getPose(&pose);
    EXPECT_EQ(pose.timestamp, 1.0);
    // Visibility follows the plug-in's present state, while getPose goes on giving the last valid
    // pose.
    EXPECT_FALSE(glasses->isVisible());

    // A disabled target keeps its last pose while the device goes on.
    f.setPose("KVTest", "Glasses", 3.0, 0.3f, 1);
    glasses->setEnabled(false);
    m.update();
    EXPECT_EQ(f.captures("KVTest"), 3);
    glasses->getPose(&pose);
    EXPECT_EQ(pose.timestamp, 1.0);
    glasses->setEnabled(true);

    // A disabled device is not captured at all.
    m.getDevice(0)->setEnabled(false);
    EXPECT_FALSE(m.getDevice(0)->isEnabled());
    m.update();
    EXPECT_EQ(f.captures("KVTest"), 3);
    glasses->getPose(&pose);
    EXPECT_EQ(pose.timestamp, 1.0);
    m.getDevice(0)->setEnabled(true);
    // No new pose is set here: the plug-in still holds the one from 3.0, which the disabled target
    // and then the disabled device kept from being taken.
    m.update();
    glasses->getPose(&pose);
    EXPECT_EQ(pose.timestamp, 3.0);

    KVTrackerPose buffered[4];
    // Only the updates at 1.0 and 3.0 stored a pose, so those two are neighbours in the ring.
    // Asking for two ends the walk before the unused slots.
    ASSERT_EQ(glasses->getPoseBuffer(buffered, 2, 0.0f, 0.0f), 2);
    EXPECT_EQ(buffered[0].timestamp, 3.0);
    EXPECT_EQ(buffered[1].timestamp, 1.0);
}

TEST(TrackerManager, DestructionFreesEveryPluginObjectThroughItsPluginBeforeItsShutdown)
{
    kvtest::TrackerFixture f;
    f.make(trackerConfig({deviceEntry("KVTestDeviceType")}, {targetEntry("Stylus", "KVTest", "PRIMARY")}));
    ASSERT_NE(f.liveObjects, nullptr);
    // Shows that there was something to free, without which the zero after destroy would prove
    // nothing.
    EXPECT_GT(f.liveObjects(), 0);
    f.destroy();
    EXPECT_EQ(f.liveObjects(), 0);
    // The journal is read once, because the iterators compared below must all point into the same
    // vector.
    const auto lines = f.journal();
    const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line); };
    ASSERT_NE(at("destroy device KVTest"), lines.end());
    ASSERT_NE(at("plugin shutdown live 0"), lines.end());
    // A missing target line cannot slip through: its iterator would be the end, and the next
    // comparison would fail.
    EXPECT_LT(at("destroy device KVTest"), at("destroy target Stylus"));
    EXPECT_LT(at("destroy target Stylus"), at("plugin shutdown live 0"));
}

// A missing file and an empty path both leave a working manager: it can be updated and has a
// dispatcher, but holds no devices.
TEST(TrackerManager, WithoutAConfigurationThereAreNoDevices)
{
    kivora::TrackerManager::Options options;
    options.configFiles = {"/nonexistent/TrackerConfig.yml", ""};
    TrackerManager m(options);
    EXPECT_EQ(m.getNumDevices(), 0);
    EXPECT_EQ(m.getNumTargets(0), 0);
    m.update();
    EXPECT_NE(m.getDispatcher(), nullptr);
}

// The default search: the program's folder, then the runtime folder (the
// registry's Path64); a file in the current folder is never read.
class TrackerConfigSearch : public ::testing::Test {
protected:
    TrackerConfigSearch() : m_oldFolder(std::filesystem::current_path())
    {
        std::filesystem::create_directories(m_current.file("work"));
        std::filesystem::current_path(m_current.file("work"));
    }
    // Runs even when an assertion ends a test early, so no manager stays behind for the next one.
    // The old folder is restored before the temporary folders are destroyed as members, since the
    // current folder belongs to the whole process.
    ~TrackerConfigSearch() override
    {
        TrackerManager::destroy();
        std::filesystem::current_path(m_oldFolder);
    }
    // A failed assertion leaves only this helper; the calling test is marked as failed but runs
    // on.
    void setRuntimeFolder()
    {
        ASSERT_TRUE(kivora::platform::registrySetString(kivora::platform::RegistryHive::CurrentUser,
                                                        "Software\\Kivora\\Runtime", "Path64",
                                                        m_runtime.path()));
    }
    void writeCurrent(const std::string& text)
    {
        kvtest::writeFile(m_current.file("work/TrackerConfig.yml"), text);
    }
    void writeRuntime(const std::string& text)
    {
        kvtest::writeFile(m_runtime.file("TrackerConfig.yml"), text);
    }

    kvtest::TempDir m_current;
    kvtest::TempDir m_runtime;
    std::filesystem::path m_oldFolder;
};

// The two files are told apart by their devices: the current folder's file lists one and the
// runtime folder's none, so a device count of zero shows which was used.
TEST_F(TrackerConfigSearch, AFilePlantedInTheCurrentFolderIsNotRead)
{
    setRuntimeFolder();
    writeCurrent(
        trackerConfig({deviceEntry("KVTestDeviceType")}, {targetEntry("Glasses", "KVTest", "HEAD")}));
    writeRuntime(trackerConfig({}, {targetEntry("Stylus", "KVTest", "PRIMARY")}));
    // instance only looks and stays null until get has made the manager; later calls to get return
    // that same one.
    EXPECT_EQ(TrackerManager::instance(), nullptr);
    TrackerManager* m = TrackerManager::get();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(TrackerManager::get(), m);
    EXPECT_EQ(TrackerManager::instance(), m);
    EXPECT_EQ(m->getNumDevices(), 0);
    EXPECT_EQ(m->getConfig().getNumTargets(), 1) << "the runtime folder's file is the one read";
    EXPECT_EQ(m->getPlugins().basePath(), m_runtime.path());
    for (const std::string& file : TrackerManager::Options::defaults().configFiles)
        EXPECT_NE(std::filesystem::path(file).parent_path(), std::filesystem::current_path()) << file;
    TrackerManager::destroy();
    EXPECT_EQ(TrackerManager::instance(), nullptr);
}

TEST_F(TrackerConfigSearch, AFileWithoutDevicesOrTargetsIsPassedOverForTheRuntimeFolder)
{
    setRuntimeFolder();
    writeRuntime(
        trackerConfig({deviceEntry("KVTestDeviceType")}, {targetEntry("Wand", "KVTest", "SECONDARY")}));
    // Whichever of these texts the current folder holds, the device and the Wand target come from
    // the runtime folder's file.
    for (const char* current : {"devices: []\n", "targets: []\n", "[ broken\n"}) {
        SCOPED_TRACE(current);
        writeCurrent(current);
        TrackerManager* m = TrackerManager::get();
        EXPECT_EQ(m->getNumDevices(), 1);
        EXPECT_EQ(m->getNumTargets(2), 1);
        // Without this, get would return the first round's manager and the later texts would never
        // be tried.
        TrackerManager::destroy();
    }
}

TEST_F(TrackerConfigSearch, TheLastAttemptDecidesWhenNoFileLoads)
{
    // No runtime folder: the last attempt finds nothing, whatever the
    // current folder's file held.
    writeCurrent("devices:\n" + deviceEntry("KVTestDeviceType"));
    TrackerManager* m = TrackerManager::get();
    EXPECT_EQ(m->getNumDevices(), 0);
    // The configuration itself is empty, so the device was not merely listed and then refused.
    EXPECT_EQ(m->getConfig().getNumDevices(), 0);
}

} // namespace
