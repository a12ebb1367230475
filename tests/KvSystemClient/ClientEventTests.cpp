// Pushed events reaching the handler lists of the client, and left/right
// auto-detection with its listeners, over a real connection to the fake
// server.
#include "SystemClientTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace mvr;
using SystemClientEvents::ButtonEventArgs;
using SystemClientEvents::MoveEventArgs;
using SystemClientEvents::SliderEventArgs;
using SystemClientEvents::TapEventArgs;

// Collects what the client's handlers deliver so a test can check it afterwards. Handlers can run
// while the test polls count(), so each method that touches calls takes the mutex. Tests index
// moves, buttons and sliders without the lock, which relies on flush() having returned first.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<MoveEventArgs> moves;
    std::vector<ButtonEventArgs> buttons;
    std::vector<SliderEventArgs> sliders;
    std::string name;
    explicit Recorder(std::string n) : name(std::move(n)) {}
    void note()
    {
        std::lock_guard lock(mutex);
        calls.push_back(name);
    }
    void onMove(const MoveEventArgs& a)
    {
        std::lock_guard lock(mutex);
        calls.push_back(name);
        moves.push_back(a);
    }
    void onButton(const ButtonEventArgs& a)
    {
        std::lock_guard lock(mutex);
        calls.push_back(name);
        buttons.push_back(a);
    }
    // Tap events are counted through note() and their arguments are dropped, so tap checks rest on
    // count() alone.
    void onTap(const TapEventArgs&) { note(); }
    void onSlider(const SliderEventArgs& a)
    {
        std::lock_guard lock(mutex);
        calls.push_back(name);
        sliders.push_back(a);
    }
    // Records the call before throwing, so a test can tell a handler that ran and failed from one
    // that was never reached. note() has released the mutex by the time the exception leaves.
    void onThrowingMove(const MoveEventArgs&)
    {
        note();
        throw std::runtime_error("handler failed");
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

// Connects one real client to an in-process fake server for each test. The script, the request log
// and the detector state are shared: the script records each request and answers the two detection
// requests from m_detectorState, while tests push events the other way with broadcast().
class ClientEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script is installed before the server starts, so even the client's first request is
        // recorded. It returns true only where it has sent a reply itself.
        m_server.setScript([this](clienttest::FakeServer& server, const IpcMessage& request, int socket) {
            // Recording comes before the reply, so once a client call that waited for its answer
            // returns, m_log.last() already holds that request.
            m_log.record(request);
            if (request.messageId == C2S_GET_LEFT_RIGHT_DETECT_STATE || request.messageId == C2S_SET_LEFT_RIGHT_DETECT) {
                // The 24-byte reply echoes the first four request bytes at offset 0, then holds
                // side at 4, seconds at 8 and the found state at 16; the last four bytes stay
                // zero.
                uint8_t state[24] = {};
                std::memcpy(state, request.payload, 4);
                const uint32_t side = 1;
                const double seconds = 4.5;
                // Loaded for each request, so a test can change the answer between two calls on
                // the same connection.
                const int32_t found = m_detectorState.load();
                std::memcpy(state + 4, &side, 4);
                std::memcpy(state + 8, &seconds, 8);
                std::memcpy(state + 16, &found, 4);
                server.reply(socket, request, S2C_LEFT_RIGHT_DETECT_STATE, state, sizeof state);
                return true;
            }
            return false;
        });
        // The server has to be up before Start() is called. A fatal failure in SetUp makes the
        // framework skip the test body, so tests can use m_client without checking it.
        ASSERT_TRUE(m_server.start());
        m_client = std::make_unique<VexalClient>("Events", "", "/tmp/c.kvl", "c", "", "KVTrackingServer.exe",
                                                 "VexalIpc", false, sctest::fastTiming(),
                                                 std::make_shared<sctest::NoService>());
        VersionEntry server{}, version{};
        std::string text;
        ASSERT_TRUE(m_client->Start(server, version, text)) << text;
        // A broadcast goes to connected clients, so one sent before the server has counted this
        // connection could miss the client. Waiting here lets a test broadcast straight away.
        ASSERT_TRUE(kvtest::waitFor([&] { return m_server.clientCount() == 1; }));
    }
    // Drops the client explicitly while the server, log and detector state still exist, because
    // the script uses those members for whatever the client sends.
    void TearDown() override { m_client.reset(); }

    // A sentinel event that every test's last broadcast is followed by: when
    // its handler ran, everything sent before has been dispatched.
    void flush()
    {
        Recorder sentinel("sentinel");
        SystemClientEvents::MoveEventHandler handler;
        handler.bind<&Recorder::onMove>(&sentinel);
        // The other tests leave the secondary move list alone, so the sentinel counts just its own
        // event and does not disturb their recorders.
        m_client->addSecondaryMoveHandler(handler);
        uint8_t payload[104] = {};
        m_server.broadcast(S2C_SECONDARY_MOVE_EVENT, payload, sizeof payload);
        ASSERT_TRUE(kvtest::waitFor([&] { return sentinel.count() == 1; }));
        // The handler points at a local Recorder, so it must leave the list before this function
        // returns. Removal also lets a test call flush() several times with one sentinel
        // registered at a time.
        m_client->removeSecondaryMoveHandler(handler);
    }

    clienttest::FakeServer m_server;
    sctest::RequestLog m_log;
    // Atomic because the test changes it while the server's script may read it. The initial 1 is
    // the value the client reports as found.
    std::atomic<int32_t> m_detectorState{1};
    std::unique_ptr<VexalClient> m_client;
};

// Builds a handler of type H that calls Method on r. It keeps a pointer to r, so the recorder must
// outlive the registration. The template keyword is required because H is a dependent type.
template <auto Method, typename H> H bound(Recorder& r)
{
    H h;
    h.template bind<Method>(&r);
    return h;
}

TEST_F(ClientEvents, MoveEventsReachOnlyTheirTargetsListOnceAndCarryPoseAndTime)
{
    Recorder stylus("stylus"), glasses("glasses");
    auto s = bound<&Recorder::onMove, SystemClientEvents::MoveEventHandler>(stylus);
    auto g = bound<&Recorder::onMove, SystemClientEvents::MoveEventHandler>(glasses);
    EXPECT_TRUE(m_client->addStylusMoveHandler(s));
    EXPECT_TRUE(m_client->addStylusMoveHandler(s));  // kept once
    EXPECT_TRUE(m_client->addGlassesMoveHandler(g));
    EXPECT_TRUE(m_client->removeButtonPressHandler({}));  // never added: true

    // In this 104-byte move payload the 16 pose floats fill bytes 4 to 67 and the time is a double
    // at byte 88. All other bytes stay zero.
    uint8_t payload[104] = {};
    const float pose[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::memcpy(payload + 4, pose, sizeof pose);
    const double time = 7.25;
    std::memcpy(payload + 88, &time, 8);
    m_server.broadcast(S2C_STYLUS_MOVE_EVENT, payload, sizeof payload);
    // The zero count expected for glasses means something only after the stylus event has been
    // dispatched, so each broadcast is flushed before its checks.
    flush();
    EXPECT_EQ(stylus.count(), 1u);
    EXPECT_EQ(glasses.count(), 0u);
    EXPECT_EQ(std::memcmp(stylus.moves[0].pose, pose, sizeof pose), 0);
    EXPECT_DOUBLE_EQ(stylus.moves[0].time, 7.25);
    EXPECT_EQ(stylus.moves[0].reserved, 0);

    m_server.broadcast(S2C_GLASSES_MOVE_EVENT, payload, sizeof payload);
    flush();
    EXPECT_EQ(stylus.count(), 1u);
    EXPECT_EQ(glasses.count(), 1u);

    // One removal is enough although the handler was added twice: the stylus count stays at 1
    // after the next broadcast, so no second entry was left behind.
    EXPECT_TRUE(m_client->removeStylusMoveHandler(s));
    m_server.broadcast(S2C_STYLUS_MOVE_EVENT, payload, sizeof payload);
    flush();
    EXPECT_EQ(stylus.count(), 1u);
}

TEST_F(ClientEvents, KindsChooseTheListAndUnknownKindsFireNothing)
{
    Recorder press("press"), release("release"), click("click"), dbl("double");
    m_client->addButtonPressHandler(bound<&Recorder::onButton, SystemClientEvents::ButtonEventHandler>(press));
    m_client->addButtonReleaseHandler(bound<&Recorder::onButton, SystemClientEvents::ButtonEventHandler>(release));
    m_client->addButtonClickHandler(bound<&Recorder::onButton, SystemClientEvents::ButtonEventHandler>(click));
    m_client->addButtonDoubleClickHandler(bound<&Recorder::onButton, SystemClientEvents::ButtonEventHandler>(dbl));
    // Recorder holds a mutex and can be neither copied nor moved. This array works because each
    // temporary initialises its element in place, as C++17 guarantees.
    Recorder taps[5] = {Recorder("single"), Recorder("doubletap"), Recorder("tpress"), Recorder("trelease"),
                        Recorder("hold")};
    m_client->addStylusSingleTapHandler(bound<&Recorder::onTap, SystemClientEvents::TapEventHandler>(taps[0]));
    m_client->addStylusDoubleTapHandler(bound<&Recorder::onTap, SystemClientEvents::TapEventHandler>(taps[1]));
    m_client->addStylusPressHandler(bound<&Recorder::onTap, SystemClientEvents::TapEventHandler>(taps[2]));
    m_client->addStylusReleaseHandler(bound<&Recorder::onTap, SystemClientEvents::TapEventHandler>(taps[3]));
    m_client->addStylusHoldHandler(bound<&Recorder::onTap, SystemClientEvents::TapEventHandler>(taps[4]));
    Recorder sliders[6] = {Recorder("move"), Recorder("click"), Recorder("double"), Recorder("press"),
                           Recorder("release"), Recorder("hold")};
    using S = SystemClientEvents::SliderEventHandler;
    m_client->addStylusSliderMoveHandler(bound<&Recorder::onSlider, S>(sliders[0]));
    m_client->addStylusSliderSingleTapHandler(bound<&Recorder::onSlider, S>(sliders[1]));
    m_client->addStylusSliderDoubleTapHandler(bound<&Recorder::onSlider, S>(sliders[2]));
    m_client->addStylusSliderPressHandler(bound<&Recorder::onSlider, S>(sliders[3]));
    m_client->addStylusSliderReleaseHandler(bound<&Recorder::onSlider, S>(sliders[4]));
    m_client->addStylusSliderHoldHandler(bound<&Recorder::onSlider, S>(sliders[5]));

    // Kinds 0 to 3 cover the four button lists and kind 4 lies one past them. The button number
    // sits at byte 8 and the kind at byte 12.
    for (int32_t kind = 0; kind <= 4; ++kind) {
        uint8_t payload[88] = {};
        const int32_t button = 2;
        std::memcpy(payload + 8, &button, 4);
        std::memcpy(payload + 12, &kind, 4);
        m_server.broadcast(S2C_STYLUS_BUTTON_EVENT, payload, sizeof payload);
    }
    // Tap payloads carry the kind at byte 8. Six events go out for five lists, so a count of 1 on
    // each list leaves one event that fired nothing.
    for (int32_t kind = 0; kind <= 5; ++kind) {
        uint8_t payload[80] = {};
        std::memcpy(payload + 8, &kind, 4);
        m_server.broadcast(S2C_STYLUS_TAP_EVENT, payload, sizeof payload);
    }
    // Slider payloads hold the position as a float at byte 0, the pressed field at 4 and the kind
    // at 24. Kind 6 is one past the six lists.
    for (int32_t kind = 0; kind <= 6; ++kind) {
        uint8_t payload[96] = {};
        const float position = 0.5f;
        // Using 2 rather than 0 for the other kinds catches a client that treats any nonzero value
        // as pressed. Since kind 3 alone carries 1, it also ties that kind to the press list.
        const int32_t pressed = kind == 3 ? 1 : 2;
        std::memcpy(payload, &position, 4);
        std::memcpy(payload + 4, &pressed, 4);
        std::memcpy(payload + 24, &kind, 4);
        m_server.broadcast(S2C_STYLUS_SLIDER_EVENT, payload, sizeof payload);
    }
    // One flush covers all three loops, because the sentinel follows every event sent above.
    flush();
    for (Recorder* r : {&press, &release, &click, &dbl})
        EXPECT_EQ(r->count(), 1u) << r->name;  // kind 4 fired nothing
    EXPECT_EQ(press.buttons[0].button, 2);
    for (Recorder& r : taps)
        EXPECT_EQ(r.count(), 1u) << r.name;
    for (Recorder& r : sliders)
        EXPECT_EQ(r.count(), 1u) << r.name;
    // 0.5 is exact in both float and double, so widening the position adds no rounding error.
    EXPECT_DOUBLE_EQ(sliders[0].sliders[0].position, 0.5);
    EXPECT_FALSE(sliders[0].sliders[0].pressed);  // pressed only when the field is 1
    EXPECT_TRUE(sliders[3].sliders[0].pressed);
}

TEST_F(ClientEvents, AThrowingHandlerIsLoggedAndTheNextStillRuns)
{
    clienttest::LogCapture log;
    Recorder thrower("thrower"), after("after");
    // The order matters: the throwing handler is registered ahead of the recording one, so a call
    // to the second shows that dispatch went on after the exception.
    m_client->addGlassesMoveHandler(bound<&Recorder::onThrowingMove, SystemClientEvents::MoveEventHandler>(thrower));
    m_client->addGlassesMoveHandler(bound<&Recorder::onMove, SystemClientEvents::MoveEventHandler>(after));
    m_client->addGlassesMoveHandler(SystemClientEvents::MoveEventHandler{});  // unbound: skipped
    uint8_t payload[104] = {};
    m_server.broadcast(S2C_GLASSES_MOVE_EVENT, payload, sizeof payload);
    // The sentinel arriving here also shows that the client still dispatches later events after a
    // handler has thrown.
    flush();
    EXPECT_EQ(thrower.count(), 1u);
    EXPECT_EQ(after.count(), 1u);
    EXPECT_TRUE(log.contains("Error trying to invoke GlassesMoveEvent callback"));
}

struct StationListener : kivora::system::SystemVelmoraMoveDetection {
    std::atomic<int> calls{0};
    kivora::system::VelmoraMoveEventRecord last{};
    void onVelmoraMove(const kivora::system::VelmoraMoveEventRecord& r) override
    {
        // The record is stored before the atomic counter goes up, so a test that has seen calls
        // reach 1 can read last as a finished record.
        last = r;
        ++calls;
    }
};

TEST_F(ClientEvents, StationMotionBitsBecomeTheRecordsFlags)
{
    StationListener listener;
    EXPECT_TRUE(m_client->addVelmoraMoveHandler(&listener));
    // Adding the same pointer again succeeds but must not cause a second call; the count checked
    // after the flush below confirms it.
    EXPECT_TRUE(m_client->addVelmoraMoveHandler(&listener));
    uint8_t payload[16] = {};
    const double time = 1.5;
    // 5 is binary 101: bit 0 sets x, bit 2 sets z, and the clear bit 1 leaves y false.
    const uint32_t axes = 5;
    const int32_t starting = 0;
    std::memcpy(payload, &time, 8);
    std::memcpy(payload + 8, &axes, 4);
    std::memcpy(payload + 12, &starting, 4);
    m_server.broadcast(S2C_VELMORA_MOTION_EVENT, payload, sizeof payload);
    ASSERT_TRUE(kvtest::waitFor([&] { return listener.calls.load() == 1; }));
    // The wait above ends at the first call. Flushing before the count is checked again gives a
    // duplicate call time to show up.
    flush();
    EXPECT_EQ(listener.calls.load(), 1);
    EXPECT_FALSE(listener.last.starting);
    EXPECT_TRUE(listener.last.x);
    EXPECT_FALSE(listener.last.y);
    EXPECT_TRUE(listener.last.z);
    EXPECT_DOUBLE_EQ(listener.last.time, 1.5);
    // The listener lives on this test's stack and the client holds its address, so it is removed
    // before the test ends.
    EXPECT_TRUE(m_client->removeVelmoraMoveHandler(&listener));
}

// Counts both callbacks and keeps just the side of a result. The side is stored before results is
// raised, so seeing the count means the side is there to read.
struct LeftRightListener : kivora::system::LeftRightAutoDetectionListener {
    std::atomic<int> requests{0};
    std::atomic<int> results{0};
    std::atomic<uint32_t> side{0};
    void onRequestAutoDetection() override { ++requests; }
    void onAutoDetectionResult(bool, uint32_t s, double) override
    {
        side = s;
        ++results;
    }
};

TEST_F(ClientEvents, LeftRightRequestsReachTheFirstListenerAndResultsReachAll)
{
    LeftRightListener first, second;
    EXPECT_TRUE(m_client->addLeftRightAutoDetectionListener(&first));
    EXPECT_TRUE(m_client->addLeftRightAutoDetectionListener(&first));  // once, one message
    ASSERT_TRUE(kvtest::waitFor([&] { return m_log.count(C2S_SET_LEFT_RIGHT_LISTENER) == 1; }));
    EXPECT_TRUE(m_client->addLeftRightAutoDetectionListener(&second));
    ASSERT_TRUE(kvtest::waitFor([&] { return m_log.count(C2S_SET_LEFT_RIGHT_LISTENER) == 2; }));
    // The first payload byte follows the number of registered listeners: 2 after both adds, and 0
    // once both are removed.
    EXPECT_EQ(m_log.last(C2S_SET_LEFT_RIGHT_LISTENER)->payload[0], 2);

    m_server.broadcast(S2C_LEFT_RIGHT_DETECT_REQUEST, nullptr, 0);
    ASSERT_TRUE(kvtest::waitFor([&] { return first.requests.load() == 1; }));
    LeftRightDoneRecord done{};
    done.side = 1;
    done.seconds = 2.0;
    done.found = 1;
    m_server.broadcast(S2C_LEFT_RIGHT_DETECT_DONE, &done, sizeof done);
    ASSERT_TRUE(kvtest::waitFor([&] { return first.results.load() == 1 && second.results.load() == 1; }));
    // The detection request was broadcast before the result, so by the time the second listener
    // has its result, a request meant for it would have arrived too.
    EXPECT_EQ(second.requests.load(), 0);
    EXPECT_EQ(second.side.load(), 1u);

    EXPECT_TRUE(m_client->removeLeftRightAutoDetectionListener(&first));
    EXPECT_TRUE(m_client->removeLeftRightAutoDetectionListener(&second));
    // Two adds and two removals that changed the list make four messages; the repeated add of the
    // first listener contributed none.
    ASSERT_TRUE(kvtest::waitFor([&] { return m_log.count(C2S_SET_LEFT_RIGHT_LISTENER) == 4; }));
    EXPECT_EQ(m_log.last(C2S_SET_LEFT_RIGHT_LISTENER)->payload[0], 0);
    EXPECT_TRUE(m_client->removeLeftRightAutoDetectionListener(&second));  // not there: nothing sent
    flush();
    EXPECT_EQ(m_log.count(C2S_SET_LEFT_RIGHT_LISTENER), 4);
}

TEST_F(ClientEvents, DetectorStateGivesFoundOnlyForOne)
{
    bool found = false;
    uint32_t side = 0;
    double seconds = 0;
    EXPECT_TRUE(m_client->beginLeftRightDetection());
    // Begin and end send the same message and differ in the first payload byte, 1 to start and 0
    // to stop. No wait is needed, as the script logs the request before it replies.
    EXPECT_EQ(m_log.last(C2S_SET_LEFT_RIGHT_DETECT)->payload[0], 1);
    EXPECT_TRUE(m_client->endLeftRightDetection(found, side, seconds));
    EXPECT_EQ(m_log.last(C2S_SET_LEFT_RIGHT_DETECT)->payload[0], 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(side, 1u);
    EXPECT_DOUBLE_EQ(seconds, 4.5);
    // 2 is nonzero but not 1, so found must turn false, while side and seconds are still filled
    // from the reply.
    m_detectorState = 2;
    EXPECT_TRUE(m_client->getLeftRightDetectionState(found, side, seconds));
    EXPECT_FALSE(found);
    EXPECT_EQ(side, 1u);
    EXPECT_DOUBLE_EQ(seconds, 4.5);
}

// Uses plain TEST with its own suite name because the fixture would start a server, and the
// framework does not allow TEST and TEST_F to share a suite.
TEST(ClientEventsWithoutServer, EndWithoutAServerPresetsTheOutputs)
{
    VexalClient client("Alone", "", "/tmp/c.kvl", "c", "", "KVTrackingServer.exe", "VexalIpc", false,
                       sctest::fastTiming(), std::make_shared<sctest::NoService>());
    // Each output starts with a value different from the expected preset, so the checks prove the
    // failing call wrote them: true becomes false, 0 becomes 4294967295 (the largest 32-bit value)
    // and 0 becomes -1.0.
    bool found = true;
    uint32_t side = 0;
    double seconds = 0;
    EXPECT_FALSE(client.endLeftRightDetection(found, side, seconds));
    EXPECT_FALSE(found);
    EXPECT_EQ(side, 4294967295u);
    EXPECT_DOUBLE_EQ(seconds, -1.0);
    EXPECT_FALSE(client.beginLeftRightDetection());
}

}  // namespace
