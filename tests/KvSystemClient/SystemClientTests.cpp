// The class API over the fake server: connection, pose conversion, the
// sensor cameras reached through the camera-numbering table, serial
// numbers, readiness checks and the readiness wait, move handler targets.
#include "KvSystemClient/SystemClient.h"

#include "SystemClientTestSupport.h"
#include "TestSupport.h"

#include "KvVexalBase/CameraNumbering.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <mutex>

namespace {

using namespace mvr;
using kivora::system::SystemClient;

// Fixture that puts a real SystemClient in front of a scripted fake server. The server's thread
// answers from the members below while the test thread changes them, so both sides take m_mutex
// for the values that change during a test. The request log has a lock of its own and can be
// queried without m_mutex.
class ClassApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server.setScript([this](clienttest::FakeServer& server, const IpcMessage& request, int socket) {
            return answer(server, request, socket);
        });
        ASSERT_TRUE(m_server.start());
        m_options.client = sctest::fastTiming();
        m_options.service = std::make_shared<sctest::NoService>();
        m_options.settingsPath = "";
        // A readiness wait that cannot succeed ends after about 300 ms, so a failing wait costs
        // the tests little. A test that needs longer raises the cap before it calls connected().
        m_options.readyWaitCapMs = 300;
        m_options.readyWaitPeriodMs = 10;
    }

    // The server's thread runs the script, which uses the members below;
    // it ends before they are destroyed.
    void TearDown() override { m_server.stop(); }

    // Runs on the server's thread for each request and returns true for the ids it handles, false
    // for the rest. The request is logged before m_mutex is taken, so the log also counts ids
    // without a case here.
    bool answer(clienttest::FakeServer& server, const IpcMessage& request, int socket)
    {
        m_log.record(request);
        // Held until the reply is sent, so a change made by a test falls between two answers and
        // never inside one.
        std::lock_guard lock(m_mutex);
        switch (request.messageId) {
        case C2S_GET_SERVER_READY:
            server.reply(socket, request, S2C_SERVER_READY, m_ready, sizeof m_ready);
            return true;
        case C2S_GET_STYLUS_POSE:
            server.reply(socket, request, S2C_STYLUS_POSE, m_stylus, sizeof m_stylus);
            return true;
        case C2S_GET_GLASSES_POSE:
            // Glasses and secondary replies are the first 104 bytes of the stylus record. They
            // share its matrix and time, but the valid flag at 108 and the slider and button
            // fields after it are cut off.
            server.reply(socket, request, S2C_GLASSES_POSE, m_stylus, 104);
            return true;
        case C2S_GET_SECONDARY_POSE:
            server.reply(socket, request, S2C_SECONDARY_POSE, m_stylus, 104);
            return true;
        case C2S_GET_CAMERA_IMAGER: {
            uint8_t imager[56] = {};
            std::memcpy(imager, request.payload, 4);
            // The exposure tells which camera was asked: the low byte of its index plus 100, so
            // camera 2 would report 102.0. The index itself is echoed in the first four bytes.
            const double exposure = 100.0 + request.payload[0];
            std::memcpy(imager + 16, &exposure, 8);
            server.reply(socket, request, S2C_CAMERA_IMAGER, imager, sizeof imager);
            return true;
        }
        case C2S_SET_CAMERA_IMAGER: {
            int32_t camera;
            std::memcpy(&camera, request.payload, 4);
            double exposure;
            std::memcpy(&exposure, request.payload + 16, 8);
            // No reply goes out for a set, so a test cannot take the setter's return as proof that
            // the value arrived; it has to poll m_exposures.
            m_exposures[camera] = exposure;
            return true;
        }
        case C2S_GET_CAMERA_INFO: {
            uint8_t info[208] = {};
            int32_t camera;
            // The camera index sits at offset 80 of this request, not at 0 as in the imager
            // requests. The serial at offset 64 of the reply is 1000 plus that index.
            std::memcpy(&camera, request.payload + 80, 4);
            const int32_t serial = 1000 + camera;
            std::memcpy(info + 64, &serial, 4);
            server.reply(socket, request, S2C_CAMERA_INFO, info, sizeof info);
            return true;
        }
        case C2S_GET_STYLUS_SERIAL:
        case C2S_GET_SYSTEM_SERIAL: {
            uint8_t serial[80] = {};
            // The terminator is not copied; the zeroed buffer supplies it. The text must stay
            // shorter than 72 bytes, because the stylus type is written at offset 72.
            std::memcpy(serial, m_serialText.c_str(), m_serialText.size());
            std::memcpy(serial + 72, &m_stylusType, 4);
            server.reply(socket, request, S2C_SERIAL_NUMBER, serial, sizeof serial);
            return true;
        }
        case C2S_GET_STYLUS_MOTOR: {
            // The second word is the valid flag, followed by the four motor values, 24 bytes in
            // all.
            const int32_t motor[6] = {0, m_motorValid, 11, 22, 33, 44};
            server.reply(socket, request, S2C_STYLUS_MOTOR, motor, sizeof motor);
            return true;
        }
        default:
            return false;
        }
    }

    // Passes m_options to a new client and connects it, so a test must change the options before
    // this call. A failed connect is recorded with its error text, but the client is still
    // returned.
    std::unique_ptr<SystemClient> connected()
    {
        auto client = std::make_unique<SystemClient>("ClassApi", m_options);
        char error[256] = "";
        EXPECT_TRUE(client->connect("", sizeof error, error)) << error;
        return client;
    }

    // Fills the stylus record with known values at fixed byte offsets; valid becomes the flag at
    // offset 108. It takes m_mutex itself, so the caller must not hold it.
    void setStylusRecord(int32_t valid)
    {
        std::lock_guard lock(m_mutex);
        std::memset(m_stylus, 0, sizeof m_stylus);
        for (int i = 0; i < 16; ++i) {
            // Element i holds i * 0.5 at offset 4 + 4 * i, so element 3 is 1.5 at offset 16.
            const float v = static_cast<float>(i) * 0.5f;
            std::memcpy(m_stylus + 4 + 4 * i, &v, 4);
        }
        const uint32_t a = 1, b = 2, c = 3;
        const float f = 9.5f;
        const double time = 42.0;
        std::memcpy(m_stylus + 68, &a, 4);
        std::memcpy(m_stylus + 72, &b, 4);
        std::memcpy(m_stylus + 76, &c, 4);
        std::memcpy(m_stylus + 80, &f, 4);
        std::memcpy(m_stylus + 88, &time, 8);
        std::memcpy(m_stylus + 108, &valid, 4);
        const float slider = 0.75f;
        const uint32_t pressed = 1, tap = 1, bits = 6;
        const double third = 0.125;
        std::memcpy(m_stylus + 112, &slider, 4);
        std::memcpy(m_stylus + 116, &pressed, 4);
        std::memcpy(m_stylus + 120, &third, 8);
        std::memcpy(m_stylus + 324, &tap, 4);
        // The button count is a single byte, unlike the four-byte fields around it.
        m_stylus[328] = 3;
        std::memcpy(m_stylus + 332, &bits, 4);
    }

    clienttest::FakeServer m_server;
    sctest::RequestLog m_log;
    kivora::system::SystemClientOptions m_options;
    // Guards the reply data and m_exposures between the test thread and the server's thread.
    std::mutex m_mutex;
    // One byte per readiness part; clearing a byte makes the server report that part as missing.
    // Byte 1 is the stylus.
    uint8_t m_ready[4] = {1, 1, 1, 1};
    uint8_t m_stylus[352] = {};
    std::map<int32_t, double> m_exposures;
    // Seven characters, which the buffer sizes in the serial number test depend on.
    std::string m_serialText = "SN-1234";
    int32_t m_stylusType = 8;
    int32_t m_motorValid = 1;
};

TEST_F(ClassApi, ConnectOnceDisconnectAndConnectAgain)
{
    auto client = connected();
    VexalClient* first = client->getConnection();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(client->connect(""));
    EXPECT_EQ(client->getConnection(), first);
    // The second connect returned true without registering again: it kept the open connection.
    // After a disconnect the count rises to 2.
    EXPECT_EQ(m_log.count(C2S_REGISTER), 1);
    client->disconnect();
    EXPECT_FALSE(client->isConnected());
    SCGlassesState state;
    EXPECT_FALSE(client->getGlassesState(state));
    EXPECT_TRUE(client->connect(""));
    EXPECT_EQ(m_log.count(C2S_REGISTER), 2);
}

TEST_F(ClassApi, PoseRecordsAreConvertedFieldByField)
{
    setStylusRecord(1);
    auto client = connected();
    SCStylusState stylus;
    // Filled with 0xFF so that a field the conversion leaves unwritten cannot pass for a correct
    // value.
    std::memset(&stylus, 0xFF, sizeof stylus);
    ASSERT_TRUE(client->getPoseState(0, stylus));
    EXPECT_FLOAT_EQ(stylus.pose.pose[3], 1.5f);
    EXPECT_EQ(stylus.pose.values[2], 3u);
    EXPECT_FLOAT_EQ(stylus.pose.value, 9.5f);
    EXPECT_DOUBLE_EQ(stylus.pose.time, 42.0);
    EXPECT_EQ(stylus.buttonCount, 3);
    EXPECT_EQ(stylus.buttonBits, 6u);
    EXPECT_EQ(stylus.tapState, 1u);
    EXPECT_DOUBLE_EQ(stylus.sliderPosition, 0.75);
    EXPECT_EQ(stylus.sliderPressed, 1u);
    EXPECT_DOUBLE_EQ(stylus.sliderThirdValue, 0.125);

    // getStylusState fills the pose, buttons and tip, not the slider.
    ASSERT_TRUE(client->getStylusState(stylus));
    EXPECT_EQ(stylus.buttonBits, 6u);
    // The record still held 0.75 from the call above, so zero here shows that getStylusState
    // clears the slider fields and does not leave old ones behind.
    EXPECT_DOUBLE_EQ(stylus.sliderPosition, 0.0);
    bool down = false;
    EXPECT_TRUE(client->getStylusTapState(down));
    EXPECT_TRUE(down);

    // Target 3 is no target: false and a zeroed record.
    std::memset(&stylus, 0xFF, sizeof stylus);
    EXPECT_FALSE(client->getPoseState(3, stylus));
    const SCStylusState zero{};
    EXPECT_EQ(std::memcmp(&stylus, &zero, sizeof stylus), 0);

    // A stylus that is not present: no state, but the slider still reads.
    setStylusRecord(0);
    EXPECT_FALSE(client->getStylusState(stylus));
    double position = 0, third = 0;
    bool pressed = false;
    EXPECT_TRUE(client->getStylusSliderState(position, pressed, third));
    EXPECT_DOUBLE_EQ(position, 0.75);
    EXPECT_TRUE(pressed);

    SCGlassesState glasses;
    ASSERT_TRUE(client->getGlassesState(glasses));
    EXPECT_DOUBLE_EQ(glasses.time, 42.0);
    // The target picks the message; the request names the record of the
    // server's pose store by its key, 0.
    int32_t key = -1;
    std::memcpy(&key, m_log.last(C2S_GET_GLASSES_POSE)->payload, 4);
    EXPECT_EQ(key, 0);
    ASSERT_TRUE(client->getPoseState(1, stylus));
    // Both calls must come before the loop, which dereferences the newest logged request of each
    // id; last returns null for an id that never came.
    ASSERT_TRUE(client->getSecondaryState(glasses));
    for (uint32_t id : {C2S_GET_STYLUS_POSE, C2S_GET_GLASSES_POSE, C2S_GET_SECONDARY_POSE}) {
        std::memcpy(&key, m_log.last(id)->payload, 4);
        EXPECT_EQ(key, 0) << id;
    }
}

TEST_F(ClassApi, SensorExposuresReachTheDevicesCamerasThroughTheNumberingTable)
{
    clienttest::LogCapture log;
    auto client = connected();
    struct Case {
        bool glasses;
        int value;
        bool ok;
    };
    // Exposures from 1 to 480 are accepted. The cases take both ends, 1 and 480, their outer
    // neighbours 0 and 481, and a negative value.
    const Case cases[] = {{true, 0, false}, {true, 481, false}, {false, -5, false}, {true, 480, true},
                          {false, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        {
            std::lock_guard lock(m_mutex);
            // Emptied for each case so that the size of 2 awaited below counts this case's cameras
            // alone.
            m_exposures.clear();
        }
        const int before = m_log.count(C2S_GET_CAMERA_IMAGER);
        const bool ok = c.glasses ? client->setGlassesSensorExposure(c.value) : client->setStylusSensorExposure(c.value);
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            // An unchanged count shows that a refused value is turned down before the client asks
            // for a camera's imager settings.
            EXPECT_EQ(m_log.count(C2S_GET_CAMERA_IMAGER), before);
            continue;
        }
        // The two cameras of the device, as the tracking module numbers them.
        const int left = cameraByPositionCode(cameraPositionCode(!c.glasses, true))->clientIndex;
        const int right = cameraByPositionCode(cameraPositionCode(!c.glasses, false))->clientIndex;
        // The setter can return before the server has stored both values. The lock is taken inside
        // the predicate, since holding it across the wait would block the server's thread from
        // storing them.
        ASSERT_TRUE(kvtest::waitFor([&] {
            std::lock_guard lock(m_mutex);
            return m_exposures.size() == 2;
        }));
        std::lock_guard lock(m_mutex);
        EXPECT_DOUBLE_EQ(m_exposures[left], c.value);
        EXPECT_DOUBLE_EQ(m_exposures[right], c.value);
        // The flag must be the opposite of c.glasses, so the numbering table agrees that the
        // camera belongs to the chosen device.
        EXPECT_FALSE(cameraByClientIndex(left)->stylusCamera == c.glasses);
    }
    EXPECT_TRUE(log.contains("Sensor exposure 481 is outside 1 to 480"));

    int exposure = 0;
    ASSERT_TRUE(client->getGlassesSensorExposure(exposure));
    // The script answers 100 plus the camera index, so this value proves that the getter read the
    // left glasses camera.
    EXPECT_EQ(exposure, 100 + cameraByPositionCode(cameraPositionCode(false, true))->clientIndex);
    int left = 0, right = 0;
    ASSERT_TRUE(client->getSerialNumberGlassesSensors(left, right));
    EXPECT_EQ(left, 1000 + cameraByPositionCode(cameraPositionCode(false, true))->clientIndex);
    EXPECT_EQ(right, 1000 + cameraByPositionCode(cameraPositionCode(false, false))->clientIndex);
    ASSERT_TRUE(client->getSerialNumberStylusSensors(left, right));
    EXPECT_EQ(left, 1000 + cameraByPositionCode(cameraPositionCode(true, true))->clientIndex);
}

TEST_F(ClassApi, SerialNumbersNeedRoomForTheTerminatorAndStylusTypesMapToVersions)
{
    clienttest::LogCapture log;
    auto client = connected();
    // The serial has seven characters and needs eight bytes with its terminator. Seven bytes are
    // refused and not filled with a shortened text; eight succeed.
    char exact[7];
    EXPECT_FALSE(client->getSerialNumber(SC_SERIAL_SYSTEM, exact, sizeof exact));
    EXPECT_TRUE(log.contains("Cannot copy the Serial Number into the supplied buffer"));
    char room[8];
    EXPECT_TRUE(client->getSerialNumber(SC_SERIAL_SYSTEM, room, sizeof room));
    EXPECT_STREQ(room, "SN-1234");
    EXPECT_FALSE(client->getSerialNumber(static_cast<SCSerialNumberType>(5), room, sizeof room));
    EXPECT_TRUE(log.contains("Invalid Serial Number Type: 5"));

    struct Case {
        int32_t type;
        SCStylusHardwareVersionState version;
    };
    // Types 4 and 6 share one version. Type 7 has no version of its own, yet the call still
    // succeeds and reports unknown.
    const Case cases[] = {{4, SC_STYLUS_VERSION_4}, {6, SC_STYLUS_VERSION_4}, {8, SC_STYLUS_VERSION_5},
                          {9, SC_STYLUS_VERSION_6}, {7, SC_STYLUS_VERSION_UNKNOWN}};
    for (const Case& c : cases) {
        {
            std::lock_guard lock(m_mutex);
            m_stylusType = c.type;
        }
        // Preset to a version that differs from the expected one in each case but type 9, so an
        // output left untouched would be noticed.
        SCStylusHardwareVersionState version = SC_STYLUS_VERSION_6;
        EXPECT_TRUE(client->getStylusVersion(version)) << c.type;
        EXPECT_EQ(version, c.version) << c.type;
    }
}

TEST_F(ClassApi, MotorValuesAreCopiedOnlyWhenTheReplySaysValid)
{
    auto client = connected();
    SCStylusMotorState motor;
    ASSERT_TRUE(client->getStylusMotorState(motor));
    EXPECT_EQ(motor.values[0], 11u);
    EXPECT_EQ(motor.values[3], 44u);
    {
        std::lock_guard lock(m_mutex);
        m_motorValid = 0;
    }
    EXPECT_FALSE(client->getStylusMotorState(motor));
    // The 11 from the first call is gone: an invalid reply clears the caller's record as well as
    // returning false.
    EXPECT_EQ(motor.values[0], 0u);
}

TEST_F(ClassApi, ReadinessChecksNameTheFirstMissingPart)
{
    clienttest::LogCapture log;
    auto client = connected();
    // With no part asked for the answer is false, even though the server reports each part ready.
    EXPECT_FALSE(client->isServerReady(0));
    {
        std::lock_guard lock(m_mutex);
        m_ready[1] = 0;
    }
    EXPECT_FALSE(client->isServerReady(kivora::system::kReadyStylus));
    EXPECT_TRUE(log.contains("Ready Check: Stylus Not Ready"));
    // The stylus byte is still 0 here, so a true result shows that a missing part counts only when
    // its flag is asked for.
    EXPECT_TRUE(client->isServerReady(kivora::system::kReadyStation | kivora::system::kReadyTracking |
                                      kivora::system::kReadyVersion));
}

// Each wait is its own: two threads waiting at once both see the server
// become ready (one shared timer would leave the first waiting for ever).
TEST_F(ClassApi, ConcurrentReadinessWaitsBothEnd)
{
    // Far above the usual 300 ms, so that neither wait runs into its cap before the test turns the
    // server ready.
    m_options.readyWaitCapMs = 20000;
    auto client = connected();
    {
        std::lock_guard lock(m_mutex);
        m_ready[2] = 0;
    }
    // The futures are declared after client. If the check below ends the test early, their
    // destructors wait for both threads before client is destroyed.
    auto first = std::async(std::launch::async, [&] { return client->resetDisplay(true); });
    auto second = std::async(std::launch::async, [&] { return client->resetTracking(true); });
    // The server turns ready only after at least four readiness requests, so polling is already
    // under way when the answer changes.
    ASSERT_TRUE(kvtest::waitFor([&] { return m_log.count(C2S_GET_SERVER_READY) >= 4; }));
    {
        std::lock_guard lock(m_mutex);
        m_ready[2] = 1;
    }
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // Each reset command goes out once, however many times its wait had to poll.
    EXPECT_EQ(m_log.count(C2S_REBOOT_VELMORA), 1);
    EXPECT_EQ(m_log.count(C2S_RESET_TRACKING), 1);
}

TEST_F(ClassApi, AWaitForAServerThatNeverGetsReadyEndsAtTheCap)
{
    auto client = connected();
    {
        std::lock_guard lock(m_mutex);
        m_ready[0] = 0;
    }
    // With the wait requested, the missing part makes the call fail at the 300 ms cap from SetUp.
    // Without it the same reset succeeds at once, although the server is still not ready.
    EXPECT_FALSE(client->resetDisplay(true));
    EXPECT_TRUE(client->resetDisplay(false));
}

// Counts move events; the counter is atomic so the test can poll it while a handler may be running
// on another thread.
struct MoveCounter {
    std::atomic<int> calls{0};
    void onMove(const SystemClientEvents::MoveEventArgs&) { ++calls; }
};

TEST_F(ClassApi, MoveHandlerTargetsUseTheRequestNumbering)
{
    auto client = connected();
    // A broadcast goes to the clients the server has at that moment, so the test waits until this
    // one is counted.
    ASSERT_TRUE(kvtest::waitFor([&] { return m_server.clientCount() == 1; }));
    MoveCounter stylus, glasses;
    SystemClientEvents::MoveEventHandler s, g;
    s.bind<&MoveCounter::onMove>(&stylus);
    g.bind<&MoveCounter::onMove>(&glasses);
    EXPECT_TRUE(client->addMoveHandler(0, s));
    EXPECT_TRUE(client->addMoveHandler(1, g));
    EXPECT_FALSE(client->addMoveHandler(3, g));
    uint8_t payload[104] = {};
    m_server.broadcast(S2C_STYLUS_MOVE_EVENT, payload, sizeof payload);
    ASSERT_TRUE(kvtest::waitFor([&] { return stylus.calls.load() == 1; }));
    m_server.broadcast(S2C_GLASSES_MOVE_EVENT, payload, sizeof payload);
    ASSERT_TRUE(kvtest::waitFor([&] { return glasses.calls.load() == 1; }));
    // Still 1 after the glasses event, so the handler added for target 0 did not receive the event
    // meant for target 1.
    EXPECT_EQ(stylus.calls.load(), 1);
    EXPECT_TRUE(client->removeMoveHandler(0, s));
    EXPECT_FALSE(client->removeMoveHandler(-1, s));
}

TEST_F(ClassApi, VersionCollectionEntriesAreWidened)
{
    auto client = connected();
    SCVersionCollectionState state;
    // With the buffer full of 0xFF, the zero major and the empty description below can come only
    // from the call writing those entries.
    std::memset(&state, 0xFF, sizeof state);
    ASSERT_TRUE(client->getVersionCollectionState(state));
    EXPECT_EQ(state.entries[0].major, 4u);
    EXPECT_EQ(state.entries[0].minor, 3u);
    EXPECT_EQ(state.entries[10].major, 0u);
    EXPECT_EQ(state.entries[1].description[0], '\0');
}

// These functions are static and need no connection, so the test runs without the fixture and its
// server.
TEST(ClassApiStatic, EdidTableAndVersion)
{
    EXPECT_EQ(SystemClient::getNumKivoraEdidStrings(), 7u);
    for (uint64_t i = 0; i < 7; ++i)
        EXPECT_EQ(std::strlen(SystemClient::getKivoraEdidStringByIndex(i)), 7u);
    // Valid indices run from 0 to 6; the first one past the end gives an empty string and not
    // null, so it can be passed to string functions.
    EXPECT_STREQ(SystemClient::getKivoraEdidStringByIndex(7), "");
    int v[5];
    EXPECT_TRUE(SystemClient::getSystemClientVersion(v[0], v[1], v[2], v[3], v[4]));
    EXPECT_EQ(v[3], 38822);
    char path[8];
    EXPECT_FALSE(SystemClient::getSystemClientPath(nullptr, 8));
    EXPECT_TRUE(SystemClient::getSystemClientPath(path, sizeof path));
    // Eight bytes hold seven characters and the terminator. Unlike getSerialNumber, this call
    // shortens the text to fit and still returns true.
    EXPECT_EQ(std::strlen(path), 7u);  // truncated
}

}  // namespace
