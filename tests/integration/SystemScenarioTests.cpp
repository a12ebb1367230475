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
#include "TestSupport.h"

#include <gtest/gtest.h>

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
using SystemClientEvents::ButtonEventArgs;
using SystemClientEvents::MoveEventArgs;
using SystemClientEvents::SliderEventArgs;
using SystemClientEvents::TapEventArgs;

// Whether the product server starts camera tracking (loads the tracking
// module after the calibration download); without it no pose reaches a client.
bool serverStartsCameraTracking() { return static_cast<bool>(mvr::defaultServerParts().startTracking); }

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

// The server program of this build: the Debug build carries the "_D" name.
std::string serverProgram()
{
    const std::string debug = std::string(kvtest::binDir()) + "/KvTrackingServer64_D";
    return ::access(debug.c_str(), X_OK) == 0 ? debug : std::string(kvtest::binDir()) + "/KvTrackingServer64";
}

// Server programs of this build running in this test's own network
// namespace (a server that a client launched is not a child of the test).
std::vector<pid_t> serversInThisNamespace()
{
    const std::string release = std::string(kvtest::binDir()) + "/KvTrackingServer64";
    std::vector<pid_t> found;
    struct stat ownNet {};
    if (::stat("/proc/self/ns/net", &ownNet) != 0)
        return found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0 || pid == ::getpid())
            continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        char exe[4096] = {};
        const ssize_t n = ::readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
        struct stat net {};
        const std::string program(exe, n > 0 ? size_t(n) : 0);
        if ((program == release || program == release + "_D") && ::stat((base + "/ns/net").c_str(), &net) == 0 &&
            net.st_ino == ownNet.st_ino && net.st_dev == ownNet.st_dev)
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// The board's side of the camera calibration download: the simulated
// station's calibration at the board's calibration path, served over SCP on
// 127.0.0.1:22 with the board's login by an sshd in a private mount
// namespace (its own shadow file, /run and /mnt), so nothing on the machine
// changes.
class BoardCalibrationServer {
public:
    bool start(std::string& error)
    {
        const std::string cal = m_dir.file("mnt/app/mv_sys/cal");
        for (const char* d : {"mnt", "mnt/app", "mnt/app/mv_sys", "mnt/app/mv_sys/cal", "etc"})
            ::mkdir(m_dir.file(d).c_str(), 0755);
        if (const char* home = std::getenv("HOME"))
            ::mkdir((std::string(home) + "/.ssh").c_str(), 0700);
        const std::string script =
            "set -e; " + std::string(kvtest::binDir()) + "/KvSceneTool calibration " + cal +
            "/trevane.cal; hash=$(openssl passwd -6 -salt kvtest velmora11); { echo \"root:$hash:19000:0:99999:7:::\"; "
            "grep -E '^(sshd|nobody):' /etc/shadow || true; } > " + m_dir.file("etc/shadow") + "; chmod 600 " +
            m_dir.file("etc/shadow") + "; ssh-keygen -q -t ed25519 -N '' -f " + m_dir.file("hostkey") +
            "; printf 'ListenAddress 127.0.0.1:22\\nHostKey " + m_dir.file("hostkey") +
            "\\nUsePAM no\\nPasswordAuthentication yes\\nKbdInteractiveAuthentication no\\nPermitRootLogin yes\\n"
            "PubkeyAuthentication no\\nAuthorizedKeysFile none\\nStrictModes no\\nPidFile none\\n' > " +
            m_dir.file("sshd_config") + "; exec unshare --mount --propagation private -- /bin/sh -c \"mount --bind " +
            m_dir.file("etc/shadow") + " /etc/shadow; mount -t tmpfs kvtest /run; mkdir -m 755 /run/sshd; "
            "mount --bind " + m_dir.file("mnt") + " /mnt; exec /usr/sbin/sshd -D -e -f " + m_dir.file("sshd_config") +
            "\"";
        m_sshd = std::make_unique<kvtest::Child>("/bin/sh", std::vector<std::string>{"-c", script});
        const bool up = kvtest::waitFor([&] {
            return m_sshd->output().find("Server listening on 127.0.0.1 port 22") != std::string::npos ||
                   !m_sshd->running();
        });
        if (up && m_sshd->running())
            return true;
        error = m_sshd->output();
        return false;
    }
    ~BoardCalibrationServer()
    {
        if (m_sshd) {
            m_sshd->kill(SIGTERM);
            m_sshd->wait();
        }
    }

private:
    kvtest::TempDir m_dir;
    std::unique_ptr<kvtest::Child> m_sshd;
};

class SystemScenario : public ::testing::Test {
protected:
    const std::string serverPath = serverProgram();

    void SetUp() override
    {
        // The board reports the type of the stylus the cameras see.
        m_sim.configure([](kvsim::BoardState& s) { s.stylusType = kvsim::kSceneStylusType; });
        ASSERT_TRUE(m_sim.start()) << m_sim.lastError();
        // A server that starts no camera tracking is a fault of the
        // product, not a reason to skip: no pose would reach a client.
        ASSERT_TRUE(serverStartsCameraTracking()) << "the server's parts start no camera tracking";
        std::string error;
        ASSERT_TRUE(m_calibration.start(error)) << error;
        m_sim.startStream(kvsim::sceneStylusSource(kivora::platform::scene::Scene::writingStation()), 10ms);
        startServer();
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
        const std::string path = std::string(folder) + "/" + serverPath.substr(serverPath.rfind('/') + 1) + ".kvl";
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
        if (m_server)
            m_server->kill(SIGTERM);
        // A server the client launched ends once its last client has gone;
        // one that does not is stopped here.
        if (!kvtest::waitFor([&] { return serversInThisNamespace().empty(); }, 20s)) {
            for (pid_t pid : serversInThisNamespace())
                ::kill(pid, SIGKILL);
        }
        m_sim.stop();
    }

    void startServer()
    {
        m_server = std::make_unique<kvtest::Child>(serverPath, std::vector<std::string>{});
        const int connections = m_sim.connectionCount();
        ASSERT_TRUE(m_sim.waitForConnection(connections + 1, 60s)) << m_server->output();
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

    // Also for a server that the client launches.
    kvtest::ScopedEnv m_boardAddress{"KIVORA_BOARD_ADDRESS", "127.0.0.1"};
    // The server's cameras play the station with the stylus writing on the
    // screen, at one scene time with the simulator's stylus.
    kvtest::ScopedEnv m_scene{"KIVORA_CAMERA_SCENE", "writing"};
    // One scene time for the server's cameras and the simulator's stylus.
    kvtest::ScopedEnv m_sceneEpoch{"KIVORA_SCENE_EPOCH_NS",
                                   std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      std::chrono::steady_clock::now().time_since_epoch())
                                                      .count())};
    BoardCalibrationServer m_calibration;
    kvsim::BoardSimulator m_sim;  // 127.0.0.1:7772 in the test's own network namespace
    std::unique_ptr<kvtest::Child> m_server;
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
    kvtest::Child console(std::string(kvtest::binDir()) + "/KvConsoleClient", {"--seconds=10"});
    ASSERT_EQ(console.wait(60s), 0) << console.output();
    const std::string out = console.output();
    EXPECT_NE(out.find("connected to the tracking server"), std::string::npos) << out;
    EXPECT_NE(out.find("button press 1"), std::string::npos) << out;
    EXPECT_NE(out.find("button click 1"), std::string::npos) << out;
    EXPECT_NE(out.find("slider press position=0.000"), std::string::npos) << out;
    EXPECT_NE(out.find("slider release position=1.000"), std::string::npos) << out;
    EXPECT_NE(out.find("rates glasses="), std::string::npos) << out;
    EXPECT_NE(out.find("summary seconds="), std::string::npos) << out;
    // The stylus lands on the screen every 3 s: a knock at the surface.
    EXPECT_NE(out.find("tap press"), std::string::npos) << out;
    EXPECT_NE(out.find("tap single"), std::string::npos) << out;
    EXPECT_NE(out.find("stylus pose"), std::string::npos) << out;
}

// Smallest error of a client pose against the scripted glasses path over
// scene times 0..limit: position (m) and rotation (degrees) at the same time.
// The client sees the scene in the tracking records' frame (x, z, -y),
// turned about x by the display's pitch.
struct PathError {
    double position = std::numeric_limits<double>::max();
    double degrees = 180.0;
};
PathError closestOnPath(const kivora::platform::scene::PosePath& path, const float* m, double pitchDegrees,
                        double limit)
{
    const double a = pitchDegrees * M_PI / 180.0;
    const cv::Matx33d turn(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
    const cv::Matx33d toClient = turn * cv::Matx33d(1, 0, 0, 0, 0, 1, 0, -1, 0);
    const cv::Vec3d position(m[3], m[7], m[11]);
    const cv::Matx33d rotation(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]);
    PathError best;
    double bestScore = std::numeric_limits<double>::max();
    for (double t = 0; t <= limit; t += 0.001) {
        const auto truth = path(t);
        const double d = cv::norm(position - toClient * truth.t);
        if (d > 0.01)
            continue;
        // The angle of R_truth^T * R_pose from its trace.
        const cv::Matx33d delta = (toClient * truth.R).t() * rotation;
        const double trace = delta(0, 0) + delta(1, 1) + delta(2, 2);
        const double degrees = std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
        const double score = d / 0.002 + degrees;
        if (score < bestScore) {
            bestScore = score;
            best = {d, degrees};
        }
    }
    return best;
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
