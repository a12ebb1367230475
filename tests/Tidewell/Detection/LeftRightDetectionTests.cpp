// The core's left/right detector over the test detection plug-in (copied
// into a folder under each interface's plug-in name), a scripted system
// client and a display list with one of the maker's displays.
#include "EdidBlocks.h"
#include "LogCapture.h"
#include "FakeDisplaySystemClient.h"
#include "FakeLeftRightSystemClient.h"
#include "TestSupport.h"

#include "KvClientBase/SystemClientListeners.h"
#include "Tidewell/Detection/DetectionPlugins.h"
#include "Tidewell/Detection/StereoLeftRightDetect.h"
#include "Tidewell/Displays/DisplayManager.h"
#include "Tidewell/Stereo/StereoBuffer.h"
#include "Tidewell/Stereo/StereoTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

using kivora::DetectionPlugins;
using kivora::DisplayManager;
using kivora::StereoLeftRightDetect;
using tidewelltest::EdidSpec;
using tidewelltest::FakeDisplaySystemClient;
using tidewelltest::FakeLeftRightSystemClient;

using Lines = std::vector<std::string>;

// Left/right detection is driven from construction to teardown, with its effects observed from two
// sides. Calls that reach the plug-in are read back from a journal file the plug-in appends to,
// and calls that reach the system client are read from counters in the fake client. A detector
// takes a session, registers a listener and acquires a pattern window when it is built; detecting
// then runs initialize, begin, rounds of show and state query, end and shutdown. Use counts tie
// plug-in loading to detector lifetime, so tests destroy their detectors explicitly or by scope
// before checking what was unloaded.
constexpr const char* kTestPlugin = "KVSP_TestLRDetect64.so";

// Member order matters: the journal path needs the work folder, and the display manager keeps a
// pointer to the display client, so both must be declared after what they use. Detectors are
// locals of the tests and therefore go before the clients they point to.
class LeftRightDetection : public testing::Test {
protected:
    LeftRightDetection()
    {
        // One plug-in binary stands in for all five interfaces, because it registers the five
        // window types. Separate copies make them separate files to the loader, so each is
        // initialized and shut down on its own.
        for (int api = 0; api <= 4; ++api)
            std::filesystem::copy_file(std::string(kvtest::binDir()) + "/" + kTestPlugin,
                                       plugins.file(DetectionPlugins::pluginName(api) + ".so"));
        DetectionPlugins::setFolders(plugins.path(), {});
        withKivoraDisplay(true);
    }
    // The folders are static state shared by the whole process; without the reset a later test
    // would still search this fixture's temporary folder.
    ~LeftRightDetection() override { DetectionPlugins::resetFolders(); }

    // Builds a desktop of two monitors side by side, the second starting at x = 1920. With false
    // both carry the manufacturer DEL, so the detector finds no display to work on.
    void withKivoraDisplay(bool kivora)
    {
        displays = std::make_unique<DisplayManager>(&displayClient, [kivora] {
            return std::vector{tidewelltest::makeAdapter(
                "a", {tidewelltest::makeMonitor("m", EdidSpec{"DEL", 0x1}, 0, 0),
                      tidewelltest::makeMonitor("k", EdidSpec{kivora ? "KVR" : "DEL", 0x0100}, 1920, 0)})};
        });
    }

    // The detector gets a callback instead of a manager, so it sees whatever displays holds at the
    // time of the call, even after withKivoraDisplay has replaced it.
    std::unique_ptr<StereoLeftRightDetect> make(int api, void* device = nullptr)
    {
        return std::make_unique<StereoLeftRightDetect>(api, device, &client,
                                                       [this] { return displays.get(); });
    }

    // Splits the file into one entry per plug-in call, in call order. The plug-in opens and closes
    // the file for each line, so a finished call can be read back at once.
    Lines journal() const
    {
        Lines lines;
        std::istringstream in(kvtest::readFile(work.file("journal")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Drops the lines written so far, so that later counts cover just the calls that follow.
    void clearJournal() { kvtest::writeFile(work.file("journal"), ""); }
    // Compares whole lines, so "destroy D3D11" does not also count "destroy D3D11_1".
    int count(const std::string& line) const
    {
        const Lines lines = journal();
        return int(std::count(lines.begin(), lines.end(), line));
    }

    kvtest::TempDir plugins;
    kvtest::TempDir work;
    // Set before the constructor body runs and before a plug-in can be loaded; without this
    // variable the plug-in writes nothing.
    kvtest::ScopedEnv journalEnv{"KV_TEST_DETECT_JOURNAL", work.file("journal")};
    FakeDisplaySystemClient displayClient;
    std::unique_ptr<DisplayManager> displays;
    FakeLeftRightSystemClient client;
};

// The suffix follows the build type of the test itself, so the core must be built the same way for
// the names to agree.
TEST(DetectionPluginNames, ByGraphicsInterfaceAndBuild)
{
#ifdef NDEBUG
    const std::string suffix = "64";
#else
    const std::string suffix = "64_D";
#endif
    const struct {
        int api;
        const char* plugin;
        const char* type;
    } cases[] = {
        {KVTW_GRAPHICS_API_OPENGL, "KVSP_LRDetectGL", "StereoPatternWindowGL"},
        {KVTW_GRAPHICS_API_DIRECT3D9, "KVSP_LRDetectD3D9", "StereoPatternWindowD3D9"},
        {KVTW_GRAPHICS_API_DIRECT3D10, "KVSP_LRDetectD3D10", "StereoPatternWindowD3D10"},
        {KVTW_GRAPHICS_API_DIRECT3D11, "KVSP_LRDetectD3D11", "StereoPatternWindowD3D11"},
        {KVTW_GRAPHICS_API_DIRECT3D11_1, "KVSP_LRDetectD3D11_1", "StereoPatternWindowD3D11_1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DetectionPlugins::pluginName(c.api), c.plugin + suffix);
        EXPECT_EQ(DetectionPlugins::objectType(c.api), c.type);
    }
    // Values on both sides of the valid range 0 to 4 give empty names instead of falling back to
    // some interface.
    for (int api : {-1, 5, 7, 1000}) {
        EXPECT_EQ(DetectionPlugins::pluginName(api), "");
        EXPECT_EQ(DetectionPlugins::objectType(api), "");
    }
}

// A copy of the plug-in that any user may rewrite, in the folder searched
// first, is refused and logged; the copy in the next folder is used.
TEST_F(LeftRightDetection, AWritableCopyInTheFirstFolderGivesWayToTheNext)
{
    kvtest::TempDir first;
    const std::string name = DetectionPlugins::pluginName(KVTW_GRAPHICS_API_OPENGL) + ".so";
    std::filesystem::copy_file(std::string(kvtest::binDir()) + "/" + kTestPlugin, first.file(name));
    std::filesystem::permissions(first.file(name), std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    // The listed folders are searched before the one in the first argument, so the good copy in
    // plugins is reached after the writable one has been turned down.
    DetectionPlugins::setFolders(plugins.path(), {"relative", first.path()});
    kvtest::LogCapture log;
    bool counted = false;
    // Acquire and release are paired by hand here because no detector owns the window.
    kivora::IStereoPatternWindow* window = DetectionPlugins::acquire(KVTW_GRAPHICS_API_OPENGL, &counted);
    EXPECT_NE(window, nullptr);
    EXPECT_EQ(log.countOf(first.file(name) + " not loaded: the file may be written by others than its owner"), 1)
        << log.text();
    DetectionPlugins::release(window);
}

TEST_F(LeftRightDetection, FoundOnTheThirdPass)
{
    // The fake reports the pattern as found on the third state query, so three of the sixteen
    // allowed passes are used.
    client.foundOnStateCall = 3;
    auto detector = make(KVTW_GRAPHICS_API_OPENGL);
    EXPECT_TRUE(detector->hasPatternWindow());
    EXPECT_EQ(client.acquires, 1);
    EXPECT_EQ(client.adds, 1);
    EXPECT_EQ(DetectionPlugins::useCount(), 1);
    // The first argument is how long a pattern is shown, passed on to the plug-in unchanged; the
    // second is the largest number of passes.
    EXPECT_TRUE(detector->detect(200, 16));
    EXPECT_EQ(client.begins, 1);
    EXPECT_EQ(client.states, 3);
    EXPECT_EQ(client.ends, 1);
    EXPECT_FALSE(client.wrongSession);
    // The second display is the maker's: its rectangle and its adapter's vendor.
    EXPECT_EQ(journal(), (Lines{"plugin init", "create GL", "initialize GL 1920 0 1920 1080 10DE null",
                                "show GL 200", "show GL 200", "show GL 200", "shutdown GL"}));

    // Destroying the detector undoes its construction: listener removed, session released, window
    // destroyed and, as it was the last user, the plug-in unloaded.
    detector.reset();
    EXPECT_EQ(client.removes, 1);
    EXPECT_EQ(client.releases, 1);
    EXPECT_EQ(DetectionPlugins::useCount(), 0);
    EXPECT_EQ(count("destroy GL"), 1);
    EXPECT_EQ(count("plugin shutdown"), 1);
    EXPECT_FALSE(DetectionPlugins::isLoaded(DetectionPlugins::pluginName(0)));
}

// Walks the exits of detect and checks what is still cleaned up at each. Once initialize has been
// called, shutdown follows even if it failed; once begin has been called, end follows even if it
// failed or did not start.
TEST_F(LeftRightDetection, Outcomes)
{
    struct Case {
        const char* name;
        int api;
        bool shared;
        int beginStatus;
        bool beginStarts;
        int foundOn;
        bool initializeFails;
        bool kivoraDisplay;
        bool found;
        int shows, begins, ends, initializes, shutdowns;
    };
    // A foundOn of 0 means the pattern is not found at all. With 17 the answer would come one pass
    // too late: 16 patterns are shown and the result is false.
    const Case cases[] = {
        {"not found in 16 passes", 3, true, 0, true, 0, false, true, false, 16, 1, 1, 1, 1},
        {"found at once", 3, true, 0, true, 1, false, true, true, 1, 1, 1, 1, 1},
        {"found after the passes allowed", 3, true, 0, true, 17, false, true, false, 16, 1, 1, 1, 1},
        {"begin fails: no pattern, but shutdown and end", 3, true, 11, false, 1, false, true, false, 0, 1, 1,
         1, 1},
        {"begin not started: no pattern", 3, true, 0, false, 1, false, true, false, 0, 1, 1, 1, 1},
        {"initialize fails: shutdown, no begin or end", 3, true, 0, true, 1, true, true, false, 0, 0, 0, 1,
         1},
        {"no display of the maker: nothing is touched", 3, true, 0, true, 1, false, false, false, 0, 0, 0, 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears counters and settings left by the previous case, whose detector has already gone
        // at the end of the loop body. The new settings must follow the reset.
        client.reset();
        client.beginStatus = c.beginStatus;
        client.beginStarts = c.beginStarts;
        client.foundOnStateCall = c.foundOn;
        withKivoraDisplay(c.kivoraDisplay);
        kvtest::ScopedEnv init("KV_TEST_DETECT_INITIALIZE",
                               c.initializeFails ? std::optional<std::string>("fail") : std::nullopt);
        // Just an address that is not null; the plug-in records whether it got a device and does
        // not use it.
        int device = 0;
        auto detector = make(c.api, &device);
        detector->setDeviceShared(c.shared);
        // Comes after construction, so the "plugin init" and "create" lines and those of earlier
        // cases are gone.
        clearJournal();
        EXPECT_EQ(detector->detect(200, 16), c.found);
        EXPECT_EQ(count("show D3D11 200"), c.shows);
        EXPECT_EQ(client.begins, c.begins);
        EXPECT_EQ(client.ends, c.ends);
        EXPECT_EQ(count("initialize D3D11 1920 0 1920 1080 10DE device"), c.initializes);
        EXPECT_EQ(count("shutdown D3D11"), c.shutdowns);
    }
}

// Sharing is off by default and is looked up at each detection, not at construction: of three runs
// with it off, on and off again, two pass null and one passes the device.
TEST_F(LeftRightDetection, TheDeviceIsHandedOverOnlyWhenShared)
{
    int device = 0;
    auto detector = make(KVTW_GRAPHICS_API_DIRECT3D9, &device);
    EXPECT_FALSE(detector->isDeviceShared());
    detector->detect(200, 1);
    detector->setDeviceShared(true);
    detector->detect(200, 1);
    detector->setDeviceShared(false);
    detector->detect(200, 1);
    EXPECT_EQ(count("initialize D3D9 1920 0 1920 1080 10DE null"), 2);
    EXPECT_EQ(count("initialize D3D9 1920 0 1920 1080 10DE device"), 1);
}

// With no plug-in name for the interface there is nothing to acquire, so the use count stays at 0
// and detection ends before begin.
TEST_F(LeftRightDetection, AnUnknownInterfaceLoadsNothing)
{
    auto detector = make(7);
    EXPECT_FALSE(detector->hasPatternWindow());
    EXPECT_EQ(DetectionPlugins::useCount(), 0);
    EXPECT_FALSE(detector->detect(200, 16));
    EXPECT_EQ(client.begins, 0);
    EXPECT_EQ(client.ends, 0);
    // The session is taken and the listener registered all the same.
    EXPECT_EQ(client.adds, 1);
    detector.reset();
    EXPECT_EQ(client.removes, 1);
    EXPECT_EQ(client.releases, 1);
    EXPECT_EQ(DetectionPlugins::useCount(), 0);
    EXPECT_TRUE(journal().empty());
}

// Two ways to end up without a window: the plug-in file is absent, or it loads but registers no
// type. Both make detect return false without an error to handle.
TEST_F(LeftRightDetection, AMissingPluginOrTypeLeavesNoPatternWindow)
{
    std::filesystem::remove(plugins.file(DetectionPlugins::pluginName(KVTW_GRAPHICS_API_DIRECT3D10) + ".so"));
    {
        auto detector = make(KVTW_GRAPHICS_API_DIRECT3D10);
        EXPECT_FALSE(detector->hasPatternWindow());
        // The failed load still counts as a use, unlike an unknown interface, and is given back
        // when the detector goes.
        EXPECT_EQ(DetectionPlugins::useCount(), 1);
        EXPECT_FALSE(detector->detect(200, 16));
        EXPECT_EQ(client.begins, 0);
    }
    EXPECT_EQ(DetectionPlugins::useCount(), 0);
    {
        // Must be set before the detector is built, since the plug-in reads it while initializing.
        kvtest::ScopedEnv none("KV_TEST_DETECT_REGISTER", "none");
        auto detector = make(KVTW_GRAPHICS_API_DIRECT3D11_1);
        EXPECT_FALSE(detector->hasPatternWindow());
        EXPECT_FALSE(detector->detect(200, 16));
    }
    // The two lines come from the second block alone; the absent file could write none. The
    // plug-in that registered nothing is still shut down.
    EXPECT_EQ(journal(), (Lines{"plugin init", "plugin shutdown"}));
}

// A null session and one with all bits set both count as no session. The detector then has its
// window but registers no listener, and on destruction must not remove or release what it did not
// get.
TEST_F(LeftRightDetection, WithoutASessionNothingIsRegisteredAndDetectionFails)
{
    for (void* session : {static_cast<void*>(nullptr), reinterpret_cast<void*>(~uintptr_t(0))}) {
        client.reset();
        client.sessionToGive = session;
        auto detector = make(KVTW_GRAPHICS_API_OPENGL);
        EXPECT_TRUE(detector->hasPatternWindow());
        EXPECT_EQ(client.adds, 0);
        EXPECT_FALSE(detector->detect(200, 16));
        EXPECT_EQ(client.begins, 0);
        detector.reset();
        EXPECT_EQ(client.removes, 0);
        EXPECT_EQ(client.releases, 0);
    }
    // No system client at all.
    StereoLeftRightDetect detector(KVTW_GRAPHICS_API_OPENGL, nullptr, nullptr,
                                   [this] { return displays.get(); });
    EXPECT_FALSE(detector.detect(200, 16));
}

// The use count is one total over all plug-ins, not one per file, and unloading waits until that
// total reaches 0.
TEST_F(LeftRightDetection, PluginsAreUnloadedWithTheirLastUser)
{
    auto first = make(KVTW_GRAPHICS_API_DIRECT3D11);
    auto second = make(KVTW_GRAPHICS_API_DIRECT3D11);
    auto other = make(KVTW_GRAPHICS_API_OPENGL);
    EXPECT_EQ(DetectionPlugins::useCount(), 3);
    EXPECT_EQ(count("plugin init"), 2); // one per plug-in file
    first.reset();
    other.reset();
    // The OpenGL plug-in has lost its only user by now, yet it stays loaded because a Direct3D 11
    // detector remains. When that one goes, both files are shut down together.
    EXPECT_EQ(DetectionPlugins::useCount(), 1);
    EXPECT_EQ(count("plugin shutdown"), 0);
    EXPECT_TRUE(DetectionPlugins::isLoaded(DetectionPlugins::pluginName(KVTW_GRAPHICS_API_DIRECT3D11)));
    second.reset();
    EXPECT_EQ(DetectionPlugins::useCount(), 0);
    EXPECT_EQ(count("plugin shutdown"), 2);
    EXPECT_EQ(count("destroy D3D11"), 2);
    EXPECT_EQ(count("destroy GL"), 1);

    // A later detector loads them afresh.
    auto again = make(KVTW_GRAPHICS_API_DIRECT3D11);
    EXPECT_TRUE(again->hasPatternWindow());
    EXPECT_EQ(count("plugin init"), 3);
}

// A request just sets a flag; the detection runs later, on the thread that calls
// checkPendingRequest. Three requests before a check therefore lead to one detection, and the next
// check finds nothing to do.
TEST_F(LeftRightDetection, RequestsFromTheSystemClientRunOneDetectionAtTheNextCheck)
{
    client.foundOnStateCall = 1;
    auto detector = make(KVTW_GRAPHICS_API_OPENGL);
    ASSERT_EQ(client.registered().size(), 1u);
    kivora::system::LeftRightAutoDetectionListener* listener = client.registered()[0];

    detector->checkPendingRequest();
    EXPECT_EQ(client.begins, 0);

    // The system client calls on threads of its own.
    for (int i = 0; i < 3; ++i)
        std::thread([listener] { listener->onRequestAutoDetection(); }).join();
    listener->onAutoDetectionResult(true, 1, 2.0); // does nothing
    EXPECT_TRUE(detector->isRequestPending());
    detector->checkPendingRequest();
    EXPECT_FALSE(detector->isRequestPending());
    EXPECT_EQ(client.begins, 1);
    detector->checkPendingRequest();
    EXPECT_EQ(client.begins, 1);
}

// The raw listener pointer is used after its detector has been destroyed, so the listener has to
// outlive the detector and must not reach back into it.
TEST_F(LeftRightDetection, ARequestArrivingAfterTheDetectorWentIsHarmless)
{
    auto detector = make(KVTW_GRAPHICS_API_OPENGL);
    kivora::system::LeftRightAutoDetectionListener* listener = client.registered()[0];
    detector.reset();
    EXPECT_TRUE(client.registered().empty());
    // A call the system client had already started.
    std::thread([listener] { listener->onRequestAutoDetection(); }).join();
}

// The buffer builds its detector through the factory it is given. Begin counts show when it
// detects: at the first update, at an update after a request, and at sync without one.
TEST_F(LeftRightDetection, StereoBufferDrivesItsDetector)
{
    client.foundOnStateCall = 2;
    kivora::StereoBuffer buffer(KVTW_GRAPHICS_API_OPENGL, nullptr, [this](int api, void* device) {
        return std::unique_ptr<kivora::IStereoLeftRightDetect>(make(api, device));
    });
    buffer.update(); // the first update detects
    EXPECT_EQ(client.begins, 1);
    buffer.update(); // later ones only on request
    EXPECT_EQ(client.begins, 1);
    client.registered()[0]->onRequestAutoDetection();
    buffer.update();
    EXPECT_EQ(client.begins, 2);
    // From here on the pattern is not found, so sync runs a third detection and passes its failure
    // on.
    client.foundOnStateCall = 0;
    EXPECT_FALSE(buffer.sync());
    EXPECT_EQ(client.begins, 3);
}

} // namespace
