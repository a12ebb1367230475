// The system on a simulated display station: a board simulator on
// 127.0.0.1:7772, the tracking server program KvTrackingServer64 pointed at
// it (KIVORA_BOARD_ADDRESS) and clients of the system client library. What a
// client sees is checked against what the simulator and the camera scene
// were scripted to do.
#include "BoardSimulator/BoardSimulator.h"
#include "BoardSimulator/SceneStylus.h"
#include "KvServerBase/ServerDefaultParts.h"
#include "KvSystemClient/SystemClient.h"
#include "Platform/Camera/Scene.h"
#include "Internal/Reporting/BinaryLog.h"
#include "Internal/Reporting/Logger.h"
#include "SimulatedStation.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kvstation::closestOnPath;
using kvstation::PathError;
using kvstation::serversInThisNamespace;
using SystemClientEvents::ButtonEventArgs;
using SystemClientEvents::MoveEventArgs;
using SystemClientEvents::SliderEventArgs;
using SystemClientEvents::TapEventArgs;

struct Pose {
    double time;
    std::chrono::steady_clock::time_point arrival;
    float m[16];
};

// Everything the client's handlers were given.
class Recorder : public kivora::system::SystemVelmoraConnected, public kivora::system::SystemTrackingReadyChanged {
public:
    void attach(kivora::system::SystemClient& client)
    {
        using namespace SystemClientEvents;
        ASSERT_TRUE(client.addGlassesMoveHandler(MoveEventHandler::from<&Recorder::onGlasses>(this)));
        ASSERT_TRUE(client.addStylusMoveHandler(MoveEventHandler::from<&Recorder::onStylus>(this)));
        ASSERT_TRUE(client.addButtonPressHandler(ButtonEventHandler::from<&Recorder::onPress>(this)));
        ASSERT_TRUE(client.addButtonReleaseHandler(ButtonEventHandler::from<&Recorder::onRelease>(this)));
        ASSERT_TRUE(client.addStylusSingleTapHandler(TapEventHandler::from<&Recorder::onTap>(this)));
        ASSERT_TRUE(client.addStylusSliderPressHandler(SliderEventHandler::from<&Recorder::onSlider>(this)));
        ASSERT_TRUE(client.addVelmoraConnectedHandler(this));
        ASSERT_TRUE(client.addTrackingReadyHandler(this));
    }
    void onVelmoraConnected(const kivora::system::VelmoraConnectedEventRecord& r) override
    {
        std::lock_guard lock(m_mutex);
        m_station.push_back(r.state);
    }
    void onTrackingReadyChanged(const kivora::system::TrackingReadyChangedRecord& r) override
    {
        std::lock_guard lock(m_mutex);
        m_stationReady.push_back(r.stationReady);
    }

    int presses(int button)
    {
        std::lock_guard lock(m_mutex);
        return int(std::count(m_presses.begin(), m_presses.end(), button));
    }
    int releases(int button)
    {
        std::lock_guard lock(m_mutex);
        return int(std::count(m_releases.begin(), m_releases.end(), button));
    }
    // The station readiness of the newest readiness-changed event, -1 before any.
    int stationReady()
    {
        std::lock_guard lock(m_mutex);
        return m_stationReady.empty() ? -1 : m_stationReady.back();
    }
    std::vector<Pose> glasses()
    {
        std::lock_guard lock(m_mutex);
        return m_glasses;
    }
    size_t stylusCount()
    {
        std::lock_guard lock(m_mutex);
        return m_stylus;
    }

private:
    void onGlasses(const MoveEventArgs& e)
    {
        std::lock_guard lock(m_mutex);
        Pose p{e.time, std::chrono::steady_clock::now(), {}};
        std::copy(std::begin(e.pose), std::end(e.pose), p.m);
        m_glasses.push_back(p);
    }
    void onStylus(const MoveEventArgs&)
    {
        std::lock_guard lock(m_mutex);
        ++m_stylus;
    }
    void onPress(const ButtonEventArgs& e)
    {
        std::lock_guard lock(m_mutex);
        m_presses.push_back(e.button);
    }
    void onRelease(const ButtonEventArgs& e)
    {
        std::lock_guard lock(m_mutex);
        m_releases.push_back(e.button);
    }
    void onTap(const TapEventArgs&) {}
    void onSlider(const SliderEventArgs&) {}

    std::mutex m_mutex;
    std::vector<int> m_presses, m_releases, m_station, m_stationReady;
    std::vector<Pose> m_glasses;
    size_t m_stylus = 0;
};

class SystemScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string failure;
        ASSERT_TRUE(m_station.start(failure)) << failure;
        if (m_connectInSetUp)
            connectClient();
    }
    void connectClient()
    {
        kivora::system::SystemClientOptions options;
        options.client.pingSilenceMs = 1500;
        options.service = std::make_shared<mvr::NoServerService>();
        m_client = std::make_unique<kivora::system::SystemClient>("SystemScenario", options);
        char error[256] = "";
        ASSERT_TRUE(kvtest::waitFor([&] { return m_client->connect("", sizeof error, error); }, 60s)) << error;
        m_recorder.attach(*m_client);
    }
    // Whether the server's own log holds a message containing `text`.
    bool serverLogged(const std::string& text) const
    {
        const char* folder = std::getenv("KIVORA_LOG_DIRECTORY");
        if (!folder)
            return false;
        const std::string program = kvstation::serverProgram();
        const std::string path = std::string(folder) + "/" + program.substr(program.rfind('/') + 1) + ".kvl";
        kivora::LogLine** lines = nullptr;
        int count = 0;
        if (!kivora::Logger::readLogFile(path.c_str(), &lines, &count))
            return false;
        bool found = false;
        for (int i = 0; i < count && !found; ++i)
            found = std::string(lines[i]->message).find(text) != std::string::npos;
        kivora::Logger::freeLogLines(&lines, count);
        return found;
    }
    void TearDown() override
    {
        if (m_client)
            m_client->disconnect();
        m_client.reset();
        m_station.stop();
    }

    // Clicks raw button bit 0 (logical button 1) until the client has seen
    // one more press and release than before; the stylus state takes
    // buttons only once tracking is on, which follows the client's arrival.
    bool clickReachesTheClient()
    {
        const int pressesBefore = m_recorder.presses(1), releasesBefore = m_recorder.releases(1);
        auto next = std::chrono::steady_clock::now();
        return kvtest::waitFor(
            [&] {
                if (std::chrono::steady_clock::now() >= next) {
                    m_sim.sendSensorPacket(kvsim::SensorPacket{6, {}, 0});
                    m_sim.sendSensorPacket(kvsim::SensorPacket{7, {}, 0});
                    next += 500ms;
                }
                return m_recorder.presses(1) > pressesBefore && m_recorder.releases(1) > releasesBefore;
            },
            30s);
    }

    kvstation::Station m_station;
    kvsim::BoardSimulator& m_sim = m_station.sim;  // 127.0.0.1:7772 in the test's own network namespace
    std::unique_ptr<kvtest::Child>& m_server = m_station.server;
    std::unique_ptr<kivora::system::SystemClient> m_client;
    Recorder m_recorder;
    bool m_connectInSetUp = true;
};

// The first client arrives only once the server runs camera tracking.
class SystemScenarioLateClient : public SystemScenario {
protected:
    SystemScenarioLateClient() { m_connectInSetUp = false; }
};

TEST_F(SystemScenario, AButtonPressedOnTheBoardReachesTheClientAsAButtonEvent)
{
    EXPECT_TRUE(clickReachesTheClient());
    EXPECT_EQ(m_sim.protocolErrors(), 0u);
}

TEST_F(SystemScenario, ABoardDisconnectIsFollowedByReconnectionAndTheStationStateIsSeenAgain)
{
    ASSERT_TRUE(clickReachesTheClient());
    // The server tells its clients when the station's readiness changes (it
    // was ready before this client came, so nothing has been told yet).
    EXPECT_NE(m_recorder.stationReady(), 0);
    // The board goes away and stays away until the client has seen it gone.
    m_sim.setRefuseConnections(true);
    m_sim.closeConnection();
    EXPECT_TRUE(kvtest::waitFor([&] { return m_recorder.stationReady() == 0; }, 30s));
    const int before = m_sim.connectionCount();
    m_sim.setRefuseConnections(false);
    ASSERT_TRUE(m_sim.waitForConnection(before + 1, 60s));
    EXPECT_TRUE(kvtest::waitFor([&] { return m_recorder.stationReady() == 1; }, 60s));
    // The stream reaches the client again over the new board connection.
    EXPECT_TRUE(clickReachesTheClient());
}

TEST_F(SystemScenario, TheClientSeesTheServerStopAndRecoversOnceItRunsAgain)
{
    ASSERT_TRUE(clickReachesTheClient());
    const int boardConnections = m_sim.connectionCount();
    m_server->kill(SIGTERM);
    ASSERT_NE(m_server->wait(30s), -1);
    // The client notices the loss and reconnects, launching the server
    // program beside it as a client does when no server answers.
    EXPECT_TRUE(kvtest::waitFor([&] { return m_client->getConnection()->isResetting(); }, 30s));
    EXPECT_TRUE(kvtest::waitFor([&] { return !serversInThisNamespace().empty(); }, 60s));
    EXPECT_TRUE(kvtest::waitFor([&] { return !m_client->getConnection()->isResetting(); }, 90s));
    // The new server takes the board and its stream reaches the same handlers.
    EXPECT_TRUE(m_sim.waitForConnection(boardConnections + 1, 60s));
    EXPECT_TRUE(clickReachesTheClient());
}

TEST_F(SystemScenario, TheConsoleClientPrintsPosesAndTheScriptedButtonTapAndSliderEvents)
{
    m_sim.stopStream();
    m_sim.startStream(kvsim::demoStylusSource(kvsim::sceneStylusSource(kivora::platform::scene::Scene::writingStation())),
                      10ms);
    // Once the stylus filter has the stylus (its poses reach this test's own
    // client), the console sees every 3 s a landing on the screen.
    const SCMoveEventThresholdState thresholds{0.0002f, 0.02f, 0.005f};
    ASSERT_TRUE(m_client->setMoveEventThreshold(thresholds));
    ASSERT_TRUE(kvtest::waitFor([&] { return m_recorder.stylusCount() >= 10; }, 150s)) << "stylus poses";
    // The console runs until every line has come (a busy machine may miss a
    // landing while camera frames are late), then stops on Ctrl-C.
    kvtest::Child console(std::string(kvtest::binDir()) + "/KvConsoleClient", {"--seconds=0"});
    // The stylus lands on the screen every 3 s: a knock at the surface.
    const std::vector<std::string> expected = {"connected to the tracking server", "button press 1", "button click 1",
                                               "slider press position=0.000", "slider release position=1.000",
                                               "rates glasses=", "tap press", "tap single", "stylus pose"};
    const auto missing = [&] {
        const std::string out = console.output();
        std::string absent;
        for (const std::string& line : expected)
            if (out.find(line) == std::string::npos)
                absent += " \"" + line + "\"";
        return absent;
    };
    EXPECT_TRUE(kvtest::waitFor([&] { return missing().empty(); }, 150s))
        << "missing:" << missing() << "\n" << console.output();
    console.kill(SIGINT);
    ASSERT_EQ(console.wait(60s), 0) << console.output();
    EXPECT_NE(console.output().find("summary seconds="), std::string::npos) << console.output();
}

TEST_F(SystemScenario, GlassesPosesArriveAtTheCameraRateAndFollowTheScriptedPath)
{
    // Small thresholds: a move event for nearly every camera frame.
    const SCMoveEventThresholdState thresholds{0.0002f, 0.02f, 0.005f};
    ASSERT_TRUE(m_client->setMoveEventThreshold(thresholds));
    ASSERT_TRUE(kvtest::waitFor([&] { return m_recorder.glasses().size() >= 20; }, 60s));
    // The server turns poses by the display's pitch, which follows the
    // station's accelerometer: the poses checked are those of one pitch.
    auto pitchNow = [&] {
        double angles[3] = {};
        return m_client->getDisplayAngles(angles[0], angles[1], angles[2]) ? angles[1] : std::nan("");
    };
    double pitch = pitchNow();
    size_t first = 0;
    ASSERT_TRUE(kvtest::waitFor(
        [&] {
            const double again = pitchNow();
            if (again != pitch) {
                pitch = again;
                first = m_recorder.glasses().size();
                return false;
            }
            return m_recorder.glasses().size() >= first + 210;
        },
        60s));
    ASSERT_FALSE(std::isnan(pitch));
    const auto poses = m_recorder.glasses();
    // The glasses move all the time: a move event leaves with nearly every frame.
    const double seconds = std::chrono::duration<double>(poses.back().arrival - poses[first].arrival).count();
    EXPECT_GT(double(poses.size() - first - 1) / seconds, 30.0) << "glasses poses per second";
    const auto path = kivora::platform::scene::Scene::displayStation().targets[0].path;
    const double elapsed = 600.0;  // scene seconds searched for each pose
    int checked = 0;
    // A few poses in flight while the pitch changed are left out.
    for (size_t i = first + 10; i < first + 210; i += 20, ++checked) {
        SCOPED_TRACE(i);
        const PathError e = closestOnPath(path, poses[i].m, pitch, elapsed);
        EXPECT_LT(e.position, 0.002);
        EXPECT_LT(e.degrees, 1.0);
    }
    EXPECT_EQ(checked, 10);
}

TEST_F(SystemScenario, StylusPosesReachTheClient)
{
    // The stylus, circling above the desk, is seen by the inner cameras and
    // felt by the board's inertial sensors; the stylus filter fuses both.
    const SCMoveEventThresholdState thresholds{0.0002f, 0.02f, 0.005f};
    ASSERT_TRUE(m_client->setMoveEventThreshold(thresholds));
    EXPECT_TRUE(kvtest::waitFor([&] { return m_recorder.stylusCount() >= 50; }, 150s)) << "stylus poses";
}

TEST_F(SystemScenarioLateClient, StylusPosesReachAClientThatArrivesAfterTrackingStarted)
{
    ASSERT_TRUE(kvtest::waitFor([&] { return serverLogged("-- bUsingCamera = 1"); }, 120s)) << m_server->output();
    ASSERT_NO_FATAL_FAILURE(connectClient());
    const SCMoveEventThresholdState thresholds{0.0002f, 0.02f, 0.005f};
    ASSERT_TRUE(m_client->setMoveEventThreshold(thresholds));
    EXPECT_TRUE(kvtest::waitFor([&] { return m_recorder.stylusCount() >= 50; }, 150s)) << "stylus poses";
}

}  // namespace
