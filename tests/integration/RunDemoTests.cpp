// The demonstration script. On the host's loopback (`run-demo.sh --host`),
// run here inside the test's own network namespace: it listens on 127.0.0.1
// only, a second run refuses at once naming the taken port, and at the end
// of --seconds nothing it started is left running or listening. With
// `--sdk-client`, the SDK application loaded from the installed runtime
// prints the glasses poses and the scripted stylus's button and tap events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ClientFrame.h"
#include "Platform/Camera/Scene.h"
#include "TestSupport.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using namespace std::chrono_literals;

std::string command(const std::string& line)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(line.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    return out;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            result.push_back(line);
    return result;
}

// The process ids `ss -ltnp` names.
std::vector<pid_t> listenerPids(const std::string& table)
{
    std::vector<pid_t> pids;
    for (size_t at = table.find("pid="); at != std::string::npos; at = table.find("pid=", at + 4))
        pids.push_back(static_cast<pid_t>(std::stol(table.substr(at + 4))));
    return pids;
}

std::vector<std::string> demoArgs(const std::string& seconds, const std::string& mode = "--host")
{
    return {std::string(KV_SOURCE_DIR) + "/scripts/run-demo.sh", mode, "--show", "--no-install", "--no-build",
            "--build=" KV_BUILD_DIR, "--seconds", seconds};
}

// The names of the windows on the display.
std::string windowNames() { return command("xwininfo -root -tree 2>/dev/null"); }

}  // namespace

TEST(RunDemo, ListensOnLoopbackOnlyRefusesASecondRunAndLeavesNothing)
{
    // Without a display --show says so and the station runs on an X server
    // of its own.
    kvtest::Child demo("/bin/bash", demoArgs("12"), {{"DISPLAY", ""}});
    ASSERT_TRUE(kvtest::waitFor([&] { return demo.output().find("connected to the tracking server") != std::string::npos; },
                                120s))
        << demo.output();

    EXPECT_NE(demo.output().find("run-demo: --show: DISPLAY=(unset) names no running X server; going on without windows"),
              std::string::npos)
        << demo.output();
    const std::string table = command("ss -Hltnp");
    EXPECT_NE(table.find("127.0.0.1:50010 "), std::string::npos) << table;
    EXPECT_NE(table.find("127.0.0.1:7772 "), std::string::npos) << table;
    for (const std::string& line : lines(table)) {
        std::istringstream fields(line);
        std::string state, recvQ, sendQ, local;
        fields >> state >> recvQ >> sendQ >> local;
        EXPECT_EQ(local.rfind("127.0.0.1:", 0), 0u) << "listens beyond loopback: " << line;
    }
    const std::vector<pid_t> started = listenerPids(table);
    EXPECT_GE(started.size(), 2u) << table;

    // The second run finds the board's port taken before it starts anything.
    kvtest::Child second("/bin/bash", demoArgs("2"), {{"DISPLAY", ""}});
    EXPECT_EQ(second.wait(30s), 1) << second.output();
    EXPECT_NE(second.output().find("run-demo: port 7772 (board) is taken by KvBoardSimulato"), std::string::npos)
        << second.output();
    EXPECT_EQ(second.output().find("listening"), std::string::npos) << second.output();

    EXPECT_EQ(demo.wait(120s), 0) << demo.output();
    EXPECT_NE(demo.output().find("summary seconds="), std::string::npos) << demo.output();
    EXPECT_EQ(command("ss -Hltn"), "");
    for (pid_t pid : started)
        EXPECT_TRUE(kvtest::waitFor([pid] { return ::kill(pid, 0) != 0; }, 10s)) << "still running: " << pid;
}

// How far a printed glasses position (client frame, mm) lies from the
// scene's glasses path, at the board simulator's display pitch of 30 degrees
// (the client frame is the tracker's turned by the pitch).
double distanceFromPathMm(const cv::Vec3d& positionMm)
{
    // The path's points in the client frame (mm), one a millisecond over
    // the run, worked out once: on a busy machine, evaluating the path anew
    // for every printed pose falls minutes behind the printing.
    static const std::vector<cv::Vec3d> points = [] {
        const cv::Matx33d toClient = kvstation::sceneToClient(30.0);
        const auto path = kivora::platform::scene::Scene::writingStation().targets[0].path;
        std::vector<cv::Vec3d> all;
        all.reserve(600001);
        for (int ms = 0; ms <= 600000; ++ms)
            all.push_back(1000.0 * (toClient * path(ms * 0.001).t));
        return all;
    }();
    double best = std::numeric_limits<double>::max();
    for (const cv::Vec3d& point : points) {
        const cv::Vec3d d = positionMm - point;
        best = std::min(best, d.dot(d));
    }
    return std::sqrt(best);
}

// The namespace mode with this test's display: --show opens the viewers on
// it; the SDK application prints poses on the scene's path and the scripted
// button's presses; Ctrl-C ends the run with nothing left open.
TEST(RunDemo, TheSdkClientPrintsGlassesPosesAndStylusEventsThroughTheInstalledCore)
{
    ASSERT_EQ(windowNames().find("Kivora Pelko Viewer"), std::string::npos);
    // Runs until the lines arrive, however long camera tracking takes to
    // start on a busy machine, then stops on SIGINT as on Ctrl-C.
    kvtest::Child demo("/bin/bash", demoArgs("600", "--sdk-client"), {}, true);
    EXPECT_TRUE(kvtest::waitFor(
        [] {
            const std::string names = windowNames();
            return names.find("\"Kivora Pelko Viewer") != std::string::npos &&
                   names.find("\"Kivora Camera Diagnostics Viewer") != std::string::npos &&
                   names.find("\"Kivora Tracking Server") != std::string::npos;
        },
        120s))
        << windowNames();
    const auto poses = [&] {
        std::vector<cv::Vec3d> found;
        for (const std::string& line : lines(demo.output())) {
            cv::Vec3d p;
            double t = 0;
            if (std::sscanf(line.c_str(), "glasses t=%lf pos=(%lf, %lf, %lf) mm", &t, &p[0], &p[1], &p[2]) == 4)
                found.push_back(p);
        }
        return found;
    };
    // Ten poses within 2 mm of the path (0.05 mm of it the printing's
    // rounding); the first ones, and any while frames are late on a busy
    // machine, may lie a few millimetres off while the filter catches up.
    size_t checked = 0, onPath = 0;
    std::string distances;
    const auto seen = [&] {
        const std::vector<cv::Vec3d> printed = poses();
        for (; checked < printed.size(); ++checked) {
            const double d = distanceFromPathMm(printed[checked]);
            onPath += d < 2.0 ? 1 : 0;
            distances += " " + std::to_string(d).substr(0, 4);
        }
        const std::string out = demo.output();
        return onPath >= 10 && out.find("\nstylus button press 0 ") != std::string::npos &&
               out.find("\nstylus button release 0 ") != std::string::npos;
    };
    // A demo that ended early (a part that did not start) ends the wait.
    EXPECT_TRUE(kvtest::waitFor([&] { return seen() || !demo.running(); }, 480s) && seen())
        << "poses within 2 mm: " << onPath << " of " << checked << ", mm off the path:" << distances << "\n"
        << demo.output();
    demo.interrupt();
    ASSERT_EQ(demo.wait(120s), 130) << demo.output();
    EXPECT_TRUE(kvtest::waitFor([] { return windowNames().find("\"Kivora") == std::string::npos; }, 10s))
        << "windows left open\n" << windowNames();
    const std::string out = demo.output();
    EXPECT_NE(out.find("core loaded from "), std::string::npos) << out;
    EXPECT_NE(out.find("/demo/runtime/Kivora64"), std::string::npos) << "the core of the installed runtime\n" << out;
    // The board's tracker plug-in offers no slider; the client says so
    // rather than reading one.
    EXPECT_NE(out.find("\nstylus has no slider capability\n"), std::string::npos) << out;
}

// The pictures of the README: the camera diagnostics shows the scene's
// marker blobs, white inside the inner cameras' black views (their overlays
// are green crosses; a blank view has no white pixel at all). The script
// waits for the marked views itself, so a slow first image is no failure.
TEST(RunDemo, ThePicturesShowTheViewersAndTheMarkerBlobs)
{
    kvtest::TempDir out;
    kvtest::Child pictures("/bin/bash", {std::string(KV_SOURCE_DIR) + "/scripts/demo-pictures.sh",
                                         "--build=" KV_BUILD_DIR, "--out=" + out.path()});
    ASSERT_EQ(pictures.wait(240s), 0) << pictures.output();
    for (const char* name : {"tracking-viewer.png", "control-panel.png"})
        EXPECT_FALSE(cv::imread(out.file(name)).empty()) << name;
    const cv::Mat diagnostics = cv::imread(out.file("camera-diagnostics.png"));
    ASSERT_FALSE(diagnostics.empty());

    cv::Mat dark, labels, stats, centroids;
    cv::inRange(diagnostics, cv::Scalar(0, 0, 0), cv::Scalar(40, 40, 40), dark);
    const int count = cv::connectedComponentsWithStats(dark, labels, stats, centroids);
    std::vector<cv::Rect> views;
    for (int i = 1; i < count; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) > 20000)
            views.emplace_back(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                               stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    ASSERT_EQ(views.size(), 4u) << "the four camera views";
    std::sort(views.begin(), views.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.y < b.y; });
    for (int i = 0; i < 2; ++i) {
        cv::Mat white;
        cv::inRange(diagnostics(views[size_t(i)]), cv::Scalar(200, 200, 200), cv::Scalar(255, 255, 255), white);
        EXPECT_GT(cv::countNonZero(white), 20) << "inner view " << i << " holds no marker blob";
    }
}
