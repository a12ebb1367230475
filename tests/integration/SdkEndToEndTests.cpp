// An SDK application on the simulated display station, as a user has it:
// the build installed into a runtime folder (scripts/install-runtime.sh:
// cmake --install, then the folder registered as "Path64"), the board
// simulator, the tracking server program, and this test as the application,
// which finds the core only through the registered runtime folder. The core
// loads the maker's tracker plug-in through the installed TrackerConfig.yml.
#include "SdkViewport.h"
#include "SimulatedStation.h"
#include "TestSupport.h"

#include "KvServerBase/Board/BfinPacket.h"
#include "KvSystemClient/SystemClient.h"
#include "Platform/Module/Module.h"
#include "Tidewell/Core/KVTidewell.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The events a handler was given, in order.
struct EventLog {
    std::mutex mutex;
    std::vector<KVTrackerEventData> events;

    static void handler(KVTWObject*, const KVTrackerEventData* data, void* userData)
    {
        auto* self = static_cast<EventLog*>(userData);
        std::lock_guard lock(self->mutex);
        self->events.push_back(*data);
    }
    size_t count(uint32_t type)
    {
        std::lock_guard lock(mutex);
        return size_t(std::count_if(events.begin(), events.end(),
                                    [type](const KVTrackerEventData& e) { return e.eventType == type; }));
    }
    std::vector<KVTrackerEventData> copy()
    {
        std::lock_guard lock(mutex);
        return events;
    }
};

bool isFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

class SdkEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The installation, as a user makes it.
        const std::string runtime = m_prefix.file("runtime");
        kvtest::Child install("/bin/bash", {std::string(KV_SOURCE_DIR) + "/scripts/install-runtime.sh", runtime,
                                            KV_BUILD_DIR, "Sdk"});
        ASSERT_EQ(install.wait(120s), 0) << install.output();
        m_runtime = kivora::platform::runtimeFolderFromRegistry();
        ASSERT_EQ(m_runtime, runtime) << "the registered runtime folder";
        const bool debug = isFile(m_runtime + "/Kivora64_D.so");
        const std::string suffix = debug ? "_D" : "";
        for (const std::string& file : {"Kivora64" + suffix + ".so", "KVTP_Vexal64" + suffix + ".so",
                                        std::string("TrackerConfig.yml"), std::string("KvRegisterRuntime")})
            ASSERT_TRUE(isFile(m_runtime + "/" + file)) << file;

        std::string error;
        ASSERT_TRUE(m_station.start(error)) << error;

        // The application: the core from the runtime folder, nothing else.
        m_library = dlopen((m_runtime + "/Kivora64" + suffix + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        m_entry = reinterpret_cast<KVTWEntryFunc>(dlsym(m_library, KVTW_ENTRY_NAME));
        ASSERT_NE(m_entry, nullptr);
        KVTWInitializeRecord init{&m_context};
        ASSERT_EQ(call(KVTW_INITIALIZE, init), KVTW_OK);
        KVTWFindByNameRecord device{m_context, "KVVexal", &m_device};
        ASSERT_EQ(call(KVTW_FIND_TRACKER_DEVICE_BY_NAME, device), KVTW_OK) << "the plug-in's device";
        KVTWFindByNameRecord glasses{m_device, "Glasses", &m_glasses};
        KVTWFindByNameRecord stylus{m_device, "Stylus", &m_stylus};
        ASSERT_EQ(call(KVTW_FIND_TARGET_BY_NAME, glasses), KVTW_OK);
        ASSERT_EQ(call(KVTW_FIND_TARGET_BY_NAME, stylus), KVTW_OK);
    }
    void TearDown() override
    {
        if (m_context) {
            KVTWHandleRecord r{m_context};
            EXPECT_EQ(call(KVTW_SHUTDOWN, r), KVTW_OK);
        }
        m_station.stop();
    }
    template <class Record> int call(uint32_t opcode, Record& record) { return m_entry(1, opcode, &record); }
    int update()
    {
        KVTWHandleRecord r{m_context};
        return call(KVTW_UPDATE, r);
    }

    kvtest::TempDir m_prefix;
    EventLog m_events; // outlives the core's shutdown, which ends the handler calls
    std::string m_runtime;
    kvstation::Station m_station;
    void* m_library = nullptr;  // stays loaded: the system client it loads lives for the process
    KVTWEntryFunc m_entry = nullptr;
    KVTWContext* m_context = nullptr;
    KVTWObject* m_device = nullptr;
    KVTWObject* m_glasses = nullptr;
    KVTWObject* m_stylus = nullptr;
};

// The glasses pose of opcode 0x9B is the scene's, in the core's
// column-major matrix (the system client's row-major one transposed), and
// KVTW_UPDATE hands it to every viewport's frustum.
TEST_F(SdkEndToEnd, TheGlassesPoseOfTheSceneReachesTheFrusta)
{
    KVTWObject* frustum = kivoratest::makeSdkViewport(m_entry, m_context, 1920, 1080).frustum;
    ASSERT_NE(frustum, nullptr);
    float viewBefore[16];
    KVTWFrustumEyeRecord view{frustum, KVTW_EYE_LEFT, viewBefore};
    ASSERT_EQ(call(KVTW_GET_FRUSTUM_VIEW_MATRIX, view), KVTW_OK);

    // The display's pitch turns the poses; a client of its own reads it.
    kivora::system::SystemClient client("SdkEndToEnd");
    char error[256] = "";
    ASSERT_TRUE(kvtest::waitFor([&] { return client.connect("", sizeof error, error); }, 60s)) << error;
    double pitch = NAN;
    KVTrackerPose pose{};
    int checked = 0;
    const auto path = kivora::platform::scene::Scene::displayStation().targets[0].path;
    ASSERT_TRUE(kvtest::waitFor(
        [&] {
            if (update() != KVTW_OK)
                return false;
            bool visible = false;
            KVTWBoolOutRecord isVisible{m_glasses, &visible};
            KVTWPoseRecord getPose{m_glasses, &pose};
            if (call(KVTW_IS_TARGET_VISIBLE, isVisible) != KVTW_OK || !visible ||
                call(KVTW_GET_TARGET_POSE, getPose) != KVTW_OK)
                return false;
            double roll = 0, yaw = 0;
            if (!client.getDisplayAngles(roll, pitch, yaw))
                return false;
            float rowMajor[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    rowMajor[r * 4 + c] = pose.matrix[c * 4 + r];
            const kvstation::PathError e = kvstation::closestOnPath(path, rowMajor, pitch, 600.0);
            checked += e.position < 0.002 && e.degrees < 1.0 ? 1 : 0;
            return checked >= 5;
        },
        120s))
        << "poses on the scripted path: " << checked << ", translation " << pose.matrix[12] << " "
        << pose.matrix[13] << " " << pose.matrix[14];
    EXPECT_FLOAT_EQ(pose.matrix[15], 1.0f);
    EXPECT_FLOAT_EQ(pose.matrix[3], 0.0f) << "column-major: the bottom row is (0, 0, 0, 1)";

    float viewAfter[16];
    KVTWFrustumEyeRecord viewNow{frustum, KVTW_EYE_LEFT, viewAfter};
    ASSERT_EQ(call(KVTW_GET_FRUSTUM_VIEW_MATRIX, viewNow), KVTW_OK);
    EXPECT_NE(std::memcmp(viewBefore, viewAfter, sizeof viewBefore), 0) << "the head pose reached the frustum";
    client.disconnect();
}

// A click on the board reaches the stylus's event handler as a press and a
// release of button 0 carrying the stylus pose, and the stylus landing on
// the screen as a tap press and a tap release, dispatched by KVTW_UPDATE.
TEST_F(SdkEndToEnd, ABoardClickReachesTheStylusHandler)
{
    // The core's delivery thread calls the handler until the shutdown in
    // TearDown, clicks keep coming till then: the log is the fixture's.
    EventLog& log = m_events;
    KVTWEventHandlerRecord add{m_stylus, KV_TRACKER_EVENT_ALL, &EventLog::handler, &log};
    ASSERT_EQ(call(KVTW_ADD_EVENT_HANDLER, add), KVTW_OK);
    // The scripted hand on the writing stylus: every 3 s a click of the
    // first button and a knock of the tip on the screen.
    m_station.sim.stopStream();
    m_station.sim.startStream(
        kvsim::demoStylusSource(kvsim::sceneStylusSource(kivora::platform::scene::Scene::writingStation())), 10ms);
    // A tap is a knock while the tracked tip is at the screen: small
    // thresholds, as a drawing application sets them, keep the stylus
    // filter fed with the stylus's poses.
    KVTWMoveEventThresholdsRecord thresholds{m_stylus, 0.005f, 0.0002f, 0.02f};
    ASSERT_EQ(call(KVTW_SET_TARGET_MOVE_EVENT_THRESHOLDS, thresholds), KVTW_OK);
    const auto seen = [&] {
        return log.count(KV_TRACKER_EVENT_BUTTON_PRESS) > 0 && log.count(KV_TRACKER_EVENT_BUTTON_RELEASE) > 0 &&
               log.count(KV_TRACKER_EVENT_TAP_PRESS) > 0 && log.count(KV_TRACKER_EVENT_TAP_RELEASE) > 0;
    };
    EXPECT_TRUE(kvtest::waitFor(
        [&] {
            update();
            return seen();
        },
        150s))
        << "button press " << log.count(KV_TRACKER_EVENT_BUTTON_PRESS) << ", button release "
        << log.count(KV_TRACKER_EVENT_BUTTON_RELEASE) << ", tap press " << log.count(KV_TRACKER_EVENT_TAP_PRESS)
        << ", tap release " << log.count(KV_TRACKER_EVENT_TAP_RELEASE);
    const std::vector<KVTrackerEventData> events = log.copy();
    const auto first = [&](uint32_t type, std::vector<KVTrackerEventData>::const_iterator from) {
        return std::find_if(from, events.cend(), [type](const KVTrackerEventData& e) { return e.eventType == type; });
    };
    const auto press = first(KV_TRACKER_EVENT_BUTTON_PRESS, events.cbegin());
    ASSERT_NE(press, events.cend());
    EXPECT_EQ(press->size, 88u);
    EXPECT_EQ(press->buttonId, 0u);
    EXPECT_FLOAT_EQ(press->pose[15], 1.0f);
    const auto release = first(KV_TRACKER_EVENT_BUTTON_RELEASE, press);
    ASSERT_NE(release, events.cend()) << "the release follows the press";
    EXPECT_EQ(release->buttonId, 0u);
    const auto tapPress = first(KV_TRACKER_EVENT_TAP_PRESS, events.cbegin());
    ASSERT_NE(tapPress, events.cend());
    EXPECT_EQ(tapPress->size, 88u);
    EXPECT_FLOAT_EQ(tapPress->pose[15], 1.0f);
    EXPECT_NE(first(KV_TRACKER_EVENT_TAP_RELEASE, tapPress), events.cend()) << "the tap release follows its press";
}

// The LED colour and a vibration reach the board as its requests.
TEST_F(SdkEndToEnd, LedColourAndVibrationReachTheBoard)
{
    KVTWBoolRecord ledOn{m_stylus, true};
    KVTWBoolRecord vibrationOn{m_stylus, true};
    KVTWLedColorRecord colour{m_stylus, 1.0f, 0.5f, 0.0f};
    KVTWStartVibrationRecord vibrate{m_stylus, 0.1f, 0.1f, 2};
    const size_t ledBefore = m_station.sim.requestCount(mvr::ReqIdSetLedState);
    const size_t motorBefore = m_station.sim.requestCount(mvr::ReqIdSetMotorState);
    // A request the server takes while its board link is down (a busy
    // machine can drop the link for a moment) never reaches the board: the
    // commands are given again, a few seconds apart, until the board has
    // seen both.
    bool seen = false;
    for (int attempt = 0; attempt < 30 && !seen; ++attempt) {
        ASSERT_TRUE(kvtest::waitFor(
            [&] {
                update();
                return call(KVTW_SET_TARGET_LED_ENABLED, ledOn) == KVTW_OK &&
                       call(KVTW_SET_TARGET_LED_COLOR, colour) == KVTW_OK &&
                       call(KVTW_SET_TARGET_VIBRATION_ENABLED, vibrationOn) == KVTW_OK &&
                       call(KVTW_START_TARGET_VIBRATION, vibrate) == KVTW_OK;
            },
            60s));
        seen = m_station.sim.waitForRequest(mvr::ReqIdSetLedState, ledBefore + 1, 5s) &&
               m_station.sim.waitForRequest(mvr::ReqIdSetMotorState, motorBefore + 1, 5s);
    }
    EXPECT_TRUE(m_station.sim.waitForRequest(mvr::ReqIdSetLedState, ledBefore + 1, 1s)) << "LED state request";
    EXPECT_TRUE(m_station.sim.waitForRequest(mvr::ReqIdSetMotorState, motorBefore + 1, 1s)) << "motor request";
}

}  // namespace
