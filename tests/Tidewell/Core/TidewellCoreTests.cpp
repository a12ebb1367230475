// The SDK core in process, with what the library alone cannot be given
// here: a system client that knows the maker's displays and runs the
// tracking board's left/right detector (scripted), a monitor layout with
// one of the maker's displays, the test detection plug-in and a recorded
// desktop pointer. The trackers come from the test tracker plug-in named by
// a TrackerConfig.yml in the current folder.
#include "EdidBlocks.h"
#include "FakeDisplaySystemClient.h"
#include "FakeLeftRightSystemClient.h"
#include "TestSupport.h"
#include "TestTrackerControl.h"

#include "Platform/Input/Pointer.h"
#include "Platform/Registry/Registry.h"
#include "Tidewell/Core/TidewellFunctions.h"
#include "Tidewell/Detection/DetectionPlugins.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace {

using kivora::DetectionPlugins;
using kivora::platform::PointerButton;
using kivora::platform::PointerInput;
using tidewelltest::EdidSpec;

// Runs the core in process through tidewellEntry(), with its outside services replaced by members
// of this fixture. The constructor puts everything in place, SetUp starts the core, and the
// destructor stops it before the services it points to are taken away. Tests script the fakes,
// call opcodes and then check the fakes' counters, the plug-in's journal or the recorded pointer.
class TidewellCore : public testing::Test {
protected:
    TidewellCore()
    {
        // The work folder is the runtime folder, where the core reads
        // TrackerConfig.yml (the current folder is never read).
        EXPECT_TRUE(kivora::platform::registrySetString(kivora::platform::RegistryHive::CurrentUser,
                                                        "Software\\Kivora\\Runtime", "Path64", work.path()));
        // Comes back as the first of the three display angles in the first test.
        displayClient.pitch = 90.0;
        std::filesystem::create_directory(work.file("plugins"));
        // The same test plug-in is copied under the name for each graphics API from 0 to 4, so a
        // stereo buffer of any of them finds a detector.
        for (int api = 0; api <= 4; ++api)
            std::filesystem::copy_file(std::string(kvtest::binDir()) + "/KVSP_TestLRDetect64.so",
                                       work.file("plugins/" + DetectionPlugins::pluginName(api) + ".so"));
        DetectionPlugins::setFolders(work.file("plugins"), {});

        // The services hold plain pointers to the two fake clients and do not own them. They have
        // to be set before KVTW_INITIALIZE and reset before the members are destroyed.
        kivora::TidewellServices services;
        services.displayClient = &displayClient;
        services.leftRightClient = &leftRight;
        // Two monitors side by side on one adapter. Only the one at the origin counts as the
        // maker's, so its area runs from 0, 0 and the second begins at x = 1920.
        services.enumerateDisplays = [] {
            return std::vector{tidewelltest::makeAdapter(
                "a", {tidewelltest::makeMonitor("kivora", EdidSpec{"KVR", 0x0100}, 0, 0),
                      tidewelltest::makeMonitor("other", EdidSpec{"DEL", 0x4001}, 1920, 0)})};
        };
        // Returns the fixture's own recorder, shared with the core, so a test can read what was
        // sent to the pointer.
        services.pointer = [this] { return pointer; };
        kivora::setTidewellServices(services);

        kvtest::writeFile(work.file("TrackerConfig.yml"),
                          "devices:\n"
                          "  - name: KVTest\n    type: KVTestDeviceType\n"
                          "    plugins: { win64: { debug: " KV_TEST_TRACKER_FILE
                          ".dll, release: " KV_TEST_TRACKER_FILE ".dll } }\n"
                          "targets:\n"
                          "  - { name: Glasses, deviceName: KVTest, type: HEAD }\n"
                          "  - { name: Stylus, deviceName: KVTest, type: PRIMARY }\n");
    }
    ~TidewellCore() override
    {
        // A test may have shut the core down itself, in which case there is no context and this
        // step is skipped. Otherwise it must run first, while the fakes are still alive to receive
        // the final releases.
        if (kivora::tidewellContext()) {
            KVTWHandleRecord r{nullptr};
            kivora::tidewellEntry(1, KVTW_SHUTDOWN, &r);
        }
        kivora::resetTidewellServices();
        DetectionPlugins::resetFolders();
        // Gives back the reference taken by trackerControl(), after the core has stopped.
        if (m_tracker)
            dlclose(m_tracker);
    }

    void SetUp() override
    {
        // Done here and not in the constructor because a fatal assertion needs a function that
        // returns void, and because a failure here keeps the test body from running.
        KVTWInitializeRecord r{&context};
        ASSERT_EQ(call(KVTW_INITIALIZE, r), KVTW_OK);
    }

    // The entry point takes an untyped pointer, so the compiler cannot tell whether the record
    // fits the opcode; each caller must pair them correctly.
    template <class Record> int call(uint32_t opcode, Record& record)
    {
        return kivora::tidewellEntry(1, opcode, &record);
    }

    KVTWObject* stereoBuffer(int api, void* device = nullptr)
    {
        // Stays null when the call fails, as the check below is not fatal.
        KVTWObject* out = nullptr;
        KVTWCreateStereoBufferRecord r{context, api, device, &out};
        EXPECT_EQ(call(KVTW_CREATE_STEREO_BUFFER, r), KVTW_OK);
        return out;
    }
    // The first argument depends on the opcode: the context when looking for a device, the device
    // when looking for a target.
    KVTWObject* find(uint32_t op, void* first, const char* name)
    {
        KVTWObject* out = nullptr;
        KVTWFindByNameRecord r{first, name, &out};
        EXPECT_EQ(call(op, r), KVTW_OK) << name;
        return out;
    }
    int update()
    {
        KVTWHandleRecord r{context};
        return call(KVTW_UPDATE, r);
    }
    // Reads the file afresh on each call, so it includes whatever the detection plug-in has
    // written up to now. Lines pile up over a test and are not cleared between steps.
    std::vector<std::string> journal() const
    {
        std::vector<std::string> lines;
        std::istringstream in(kvtest::readFile(work.file("detect-journal")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Counts whole lines that are exactly equal, not lines that contain the text.
    int count(const std::string& line) const
    {
        const auto lines = journal();
        return int(std::count(lines.begin(), lines.end(), line));
    }
    template <class F> F trackerControl(const char* name)
    {
        if (!m_tracker) {
            const std::string path = std::string(kvtest::binDir()) + "/" KV_TEST_TRACKER_FILE ".so";
            // RTLD_NOLOAD gives a handle only if the core has already loaded the plug-in, so the
            // controls act on the very instance the core uses. Before that the result is null, and
            // the next call tries again. The handle is kept and counts as one more reference until
            // the destructor closes it.
            m_tracker = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        }
        return m_tracker ? reinterpret_cast<F>(dlsym(m_tracker, name)) : nullptr;
    }

    // Must stay the first member: the journal variable below is initialised from its path, and
    // members are built in order of declaration.
    kvtest::TempDir work;
    kvtest::ScopedEnv journalEnv{"KV_TEST_DETECT_JOURNAL", work.file("detect-journal")};
    tidewelltest::FakeDisplaySystemClient displayClient;
    tidewelltest::FakeLeftRightSystemClient leftRight;
    std::shared_ptr<kivora::platform::PointerRecorder> pointer =
        std::make_shared<kivora::platform::PointerRecorder>();
    KVTWContext* context = nullptr;

private:
    void* m_tracker = nullptr;
};

TEST_F(TidewellCore, TheMakersDisplaysAndTheirStation)
{
    int count = -1;
    KVTWNumDisplaysByTypeRecord byType{context, KVTW_DISPLAY_TYPE_KIVORA, &count};
    // The layout has two monitors, but only one is of this type.
    ASSERT_EQ(call(KVTW_GET_NUM_DISPLAYS_BY_TYPE, byType), KVTW_OK);
    EXPECT_EQ(count, 1);
    KVTWObject* kivora = nullptr;
    KVTWFindByTypeRecord find{context, KVTW_DISPLAY_TYPE_KIVORA, 0, &kivora};
    ASSERT_EQ(call(KVTW_FIND_DISPLAY_BY_TYPE, find), KVTW_OK);
    int number = 0;
    KVTWIntOutRecord numberRecord{kivora, &number};
    EXPECT_EQ(call(KVTW_GET_DISPLAY_NUMBER, numberRecord), KVTW_OK);
    EXPECT_EQ(number, 1);
    float angle[3] = {};
    KVTWFloatTripleOutRecord angles{kivora, &angle[0], &angle[1], &angle[2]};
    EXPECT_EQ(call(KVTW_GET_DISPLAY_ANGLE, angles), KVTW_OK);
    EXPECT_FLOAT_EQ(angle[0], 90.0f);
    bool present = false;
    KVTWBoolOutRecord hardware{kivora, &present};
    EXPECT_EQ(call(KVTW_IS_DISPLAY_HARDWARE_PRESENT, hardware), KVTW_OK);
    EXPECT_TRUE(present);
    // The display source holds a use of the shared session until the
    // display list goes.
    EXPECT_GE(displayClient.acquires, 1);
    // Remembered before the shutdown, so that the check after it shows one release for each
    // acquire.
    const int acquires = displayClient.acquires;
    KVTWHandleRecord r{context};
    ASSERT_EQ(call(KVTW_SHUTDOWN, r), KVTW_OK);
    EXPECT_EQ(displayClient.releases, acquires);
}

TEST_F(TidewellCore, SynchronisingAStereoBufferRunsTheDetection)
{
    // Scripts the fake to report success at its second state query. Detection therefore shows two
    // patterns, which is the count of "show" lines expected below.
    leftRight.foundOnStateCall = 2;
    // Only its address is used, as a recognisable non-null graphics device to hand to the buffer.
    int device = 0;
    KVTWObject* buffer = stereoBuffer(KVTW_GRAPHICS_API_DIRECT3D11, &device);
    KVTWBoolRecord shared{buffer, true};
    ASSERT_EQ(call(KVTW_SET_STEREO_BUFFER_DEVICE_SHARED, shared), KVTW_OK);
    KVTWHandleRecord h{buffer};
    EXPECT_EQ(call(KVTW_SYNC_STEREO_BUFFER, h), KVTW_OK);
    EXPECT_EQ(count("show D3D11 200"), 2);
    // The plug-in is initialised once for the whole detection, with the area of the maker's
    // display: origin 0, 0 and 1920 by 1080.
    EXPECT_EQ(count("initialize D3D11 0 0 1920 1080 10DE device"), 1);
    // Zero means that the detector does not find anything. The sync then gives up after 16 more
    // patterns, and since the journal still holds the first run, the total is 2 + 16 = 18.
    leftRight.foundOnStateCall = 0;
    EXPECT_EQ(call(KVTW_SYNC_STEREO_BUFFER, h), KVTW_ERROR_SYNC_FAILED);
    EXPECT_EQ(count("show D3D11 200"), 2 + 16);
    // One end for the successful run and one for the failed one: the session is closed on failure
    // too.
    EXPECT_EQ(leftRight.ends, 2);
}

TEST_F(TidewellCore, UpdatesDetectOnTheFirstCallAndThenOnRequest)
{
    leftRight.foundOnStateCall = 1;
    // Two buffers share the plug-ins but register separately: the use count and the number of
    // listeners both become 2.
    KVTWObject* first = stereoBuffer(KVTW_GRAPHICS_API_OPENGL);
    KVTWObject* second = stereoBuffer(KVTW_GRAPHICS_API_OPENGL);
    EXPECT_EQ(DetectionPlugins::useCount(), 2);
    EXPECT_EQ(leftRight.adds, 2);
    KVTWHandleRecord h{first};
    EXPECT_EQ(call(KVTW_UPDATE_STEREO_BUFFER, h), KVTW_OK);
    EXPECT_EQ(leftRight.begins, 1);
    // The first update has already detected, so this one starts no new detection and the counter
    // stays at 1.
    EXPECT_EQ(call(KVTW_UPDATE_STEREO_BUFFER, h), KVTW_OK);
    EXPECT_EQ(leftRight.begins, 1);
    // The request goes to the listeners of both buffers and does nothing by itself. It is the next
    // update of a buffer that acts on it, and as only the first buffer is updated, the counter
    // rises by one, to 2.
    for (auto* listener : leftRight.registered())
        listener->onRequestAutoDetection();
    EXPECT_EQ(call(KVTW_UPDATE_STEREO_BUFFER, h), KVTW_OK);
    EXPECT_EQ(leftRight.begins, 2);

    EXPECT_EQ(call(KVTW_DESTROY_STEREO_BUFFER, h), KVTW_OK);
    // The second buffer still uses the plug-ins, so they stay loaded and no shutdown line appears
    // in the journal.
    EXPECT_EQ(DetectionPlugins::useCount(), 1);
    EXPECT_EQ(count("plugin shutdown"), 0);
    // The last buffer goes with the shut-down, and the plug-ins with it.
    (void)second;
    KVTWHandleRecord r{context};
    ASSERT_EQ(call(KVTW_SHUTDOWN, r), KVTW_OK);
    EXPECT_EQ(DetectionPlugins::useCount(), 0);
    EXPECT_EQ(count("plugin shutdown"), 1);
    // One removal and one release for each buffer, no matter whether it was destroyed by the test
    // or by the shutdown.
    EXPECT_EQ(leftRight.removes, 2);
    EXPECT_EQ(leftRight.releases, 2);
    EXPECT_TRUE(leftRight.registered().empty());
}

TEST_F(TidewellCore, TheStylusDrivesThePointerThroughUpdates)
{
    KVTWObject* device = find(KVTW_FIND_TRACKER_DEVICE_BY_NAME, context, "KVTest");
    KVTWObject* stylus = find(KVTW_FIND_TARGET_BY_NAME, device, "Stylus");
    // Works only after SetUp, since the lookup needs the plug-in to be loaded by the core already.
    auto setMatrix = trackerControl<KvTestTrackerSetMatrix>("kvTestTrackerSetMatrix");
    auto setInput = trackerControl<KvTestTrackerSetInput>("kvTestTrackerSetInput");
    ASSERT_NE(setMatrix, nullptr);
    ASSERT_NE(setInput, nullptr);

    KVTWBoolRecord on{context, true};
    KVTWMouseTargetRecord target{context, stylus};
    // Target button 0 is mapped to mouse button 1, which the recorder shows as the right button
    // further down.
    KVTWMouseButtonMappingRecord map{context, 0, 1};
    ASSERT_EQ(call(KVTW_SET_MOUSE_EMULATION_ENABLED, on), KVTW_OK);
    ASSERT_EQ(call(KVTW_SET_MOUSE_EMULATION_TARGET, target), KVTW_OK);
    ASSERT_EQ(call(KVTW_SET_MOUSE_EMULATION_BUTTON_MAPPING, map), KVTW_OK);

    // Half a metre in front of the centre of the maker's display.
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.5f, 1};
    KVTWObject* kivora = nullptr;
    KVTWFindByTypeRecord findDisplay{context, KVTW_DISPLAY_TYPE_KIVORA, 0, &kivora};
    ASSERT_EQ(call(KVTW_FIND_DISPLAY_BY_TYPE, findDisplay), KVTW_OK);
    KVTrackerPose pose{};
    std::memcpy(pose.matrix, matrix, sizeof matrix);
    KVDisplayIntersectionInfo hit;
    // The core's own intersection of the same pose gives the expected pointer position, so no
    // coordinates are written into the test. The hit is asserted because the normalised values are
    // used below.
    KVTWIntersectDisplayRecord intersect{kivora, &pose, &hit};
    ASSERT_EQ(call(KVTW_INTERSECT_DISPLAY, intersect), KVTW_OK);
    ASSERT_TRUE(hit.hit);

    ASSERT_EQ(setMatrix("KVTest", "Stylus", 1.0, matrix, 1), 0);
    EXPECT_EQ(update(), KVTW_OK); // the glasses have no pose yet: the head is not visible
    // Each step sets the input first, then a pose with a later timestamp, and then updates. Bit 0
    // of the third argument is target button 0, so this update presses the right button and the
    // next one, with no bits set, releases it.
    ASSERT_EQ(setInput("KVTest", "Stylus", 1u, 0), 0);
    ASSERT_EQ(setMatrix("KVTest", "Stylus", 1.05, matrix, 1), 0);
    EXPECT_EQ(update(), KVTW_OK);
    ASSERT_EQ(setInput("KVTest", "Stylus", 0u, 0), 0);
    ASSERT_EQ(setMatrix("KVTest", "Stylus", 1.1, matrix, 1), 0);
    EXPECT_EQ(update(), KVTW_OK);
    // A tap clicks with the left button.
    ASSERT_EQ(setInput("KVTest", "Stylus", 0u, 1), 0);
    ASSERT_EQ(setMatrix("KVTest", "Stylus", 2.0, matrix, 1), 0);
    EXPECT_EQ(update(), KVTW_OK);

    // Four updates give four inputs at the same position: a plain move, right button down, right
    // button up and left button down. The comparison is exact, so an extra, missing or reordered
    // input fails the test.
    const PointerInput at{true, hit.normalizedX, hit.normalizedY, PointerButton::None, false};
    PointerInput down = at, up = at, tap = at;
    down.button = up.button = PointerButton::Right;
    down.buttonDown = true;
    tap.button = PointerButton::Left;
    tap.buttonDown = true;
    EXPECT_EQ(pointer->inputs(), (std::vector<PointerInput>{at, down, up, tap}));

    // Disabled: nothing more.
    KVTWBoolRecord off{context, false};
    ASSERT_EQ(call(KVTW_SET_MOUSE_EMULATION_ENABLED, off), KVTW_OK);
    // The tap ends while the emulation is off. With it on this would be a change of input, but now
    // the recorder still holds the four entries from before.
    ASSERT_EQ(setInput("KVTest", "Stylus", 0u, 0), 0);
    EXPECT_EQ(update(), KVTW_OK);
    EXPECT_EQ(pointer->inputs().size(), 4u);
}

} // namespace
