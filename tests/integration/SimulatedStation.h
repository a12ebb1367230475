// The simulated display station's parts shared by the system tests: the
// server program of this build, the servers running in the test's network
// namespace, the board's calibration download server, and the comparison
// of a pose with the scripted glasses path.
#pragma once

#include "BoardSimulator/BoardSimulator.h"
#include "ClientFrame.h"
#include "BoardSimulator/SceneStylus.h"
#include "KvServerBase/ServerDefaultParts.h"
#include "Platform/Camera/Scene.h"
#include "TestSupport.h"

#include <opencv2/core.hpp>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kvstation {

// The server program of this build: the Debug build carries the "_D" name.
inline std::string serverProgram()
{
    const std::string debug = std::string(kvtest::binDir()) + "/KvTrackingServer64_D";
    return ::access(debug.c_str(), X_OK) == 0 ? debug : std::string(kvtest::binDir()) + "/KvTrackingServer64";
}

// Server programs of this build running in this test's own network
// namespace (a server that a client launched is not a child of the test).
inline std::vector<pid_t> serversInThisNamespace()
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

// Smallest error of a client pose against the scripted glasses path over
// scene times 0..limit: position (m) and rotation (degrees) at the same time.
// The client sees the scene in the tracking records' frame (x, z, -y),
// turned about x by the display's pitch.
struct PathError {
    double position = std::numeric_limits<double>::max();
    double degrees = 180.0;
};
inline PathError closestOnPath(const kivora::platform::scene::PosePath& path, const float* m, double pitchDegrees,
                        double limit)
{
    const cv::Matx33d toClient = sceneToClient(pitchDegrees);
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

// The station with the server of this build: the board simulator streaming
// the writing stylus, the board's calibration download, and the server
// program pointed at the simulator.
class Station {
public:
    // Whether the product server starts camera tracking (loads the tracking
    // module after the calibration download); without it no pose reaches a client.
    static bool serverStartsCameraTracking() { return static_cast<bool>(mvr::defaultServerParts().startTracking); }

    bool start(std::string& error)
    {
        using namespace std::chrono_literals;
        // A server that starts no camera tracking is a fault of the product,
        // not a reason to skip: no pose would reach a client.
        if (!serverStartsCameraTracking()) {
            error = "the server's parts start no camera tracking";
            return false;
        }
        // The board reports the type of the stylus the cameras see.
        sim.configure([](kvsim::BoardState& s) { s.stylusType = kvsim::kSceneStylusType; });
        if (!sim.start()) {
            error = sim.lastError();
            return false;
        }
        if (!m_calibration.start(error))
            return false;
        sim.startStream(kvsim::sceneStylusSource(kivora::platform::scene::Scene::writingStation()), 10ms);
        return startServer(error);
    }
    bool startServer(std::string& error)
    {
        using namespace std::chrono_literals;
        server = std::make_unique<kvtest::Child>(serverProgram(), std::vector<std::string>{});
        const int connections = sim.connectionCount();
        if (sim.waitForConnection(connections + 1, 60s))
            return true;
        error = server->output();
        return false;
    }
    void stop()
    {
        using namespace std::chrono_literals;
        if (server)
            server->kill(SIGTERM);
        // A server a client launched ends once its last client has gone;
        // one that does not is stopped here.
        if (!kvtest::waitFor([&] { return serversInThisNamespace().empty(); }, 20s)) {
            for (pid_t pid : serversInThisNamespace())
                ::kill(pid, SIGKILL);
        }
        sim.stop();
    }

private:
    // Also for a server that a client launches.
    kvtest::ScopedEnv m_boardAddress{"KIVORA_BOARD_ADDRESS", "127.0.0.1"};
    // The server's cameras play the station with the stylus writing on the
    // screen, at one scene time with the simulator's stylus.
    kvtest::ScopedEnv m_scene{"KIVORA_CAMERA_SCENE", "writing"};
    kvtest::ScopedEnv m_sceneEpoch{"KIVORA_SCENE_EPOCH_NS",
                                   std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      std::chrono::steady_clock::now().time_since_epoch())
                                                      .count())};
    BoardCalibrationServer m_calibration;

public:
    kvsim::BoardSimulator sim;  // 127.0.0.1:7772 in the test's own network namespace
    std::unique_ptr<kvtest::Child> server;
};

}  // namespace kvstation
