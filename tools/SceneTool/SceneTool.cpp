// Files of the simulated display station for demonstrations and tests:
// the camera calibration of its rig, videos of its cameras, its serials.
//   KvSceneTool calibration FILE
//   KvSceneTool video FILE CAMERA_NUMBER FRAMES [FPS]
//   KvSceneTool serials
//   KvSceneTool clock      (the steady clock in ns: a shared scene epoch)
#include "Platform/Camera/Scene.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace scene = kivora::platform::scene;

namespace {

// Returns 2 so that main can end with "return usage()"; a bad command line thus stays distinct
// from a failed write, which gives 1.
int usage() {
    std::fprintf(stderr,
                 "usage: KvSceneTool calibration FILE\n"
                 "       KvSceneTool video FILE CAMERA_NUMBER FRAMES [FPS]\n"
                 "       KvSceneTool serials\n"
                 "       KvSceneTool clock\n"
                 "The scene is the display station, or the writing station when\n"
                 "KIVORA_CAMERA_SCENE is \"writing\". \"clock\" prints the steady clock in\n"
                 "nanoseconds, a scene epoch for KIVORA_SCENE_EPOCH_NS.\n");
    return 2;
}

// Accepts text only if all of it is one decimal number from low to high. "12x" fails because end
// stops at the x, and empty text needs its own test because end then already points at the
// terminator. A number too large for long is clamped by strtol and fails the range test. out is
// written only on success.
bool toInt(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high) return false;
    out = int(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    // Answered before the scene is built, as it needs none. The steady clock's zero point is
    // unspecified, so the number is not a date.
    if (command == "clock" && argc == 2) {
        std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                        std::chrono::steady_clock::now().time_since_epoch())
                                                        .count()));
        return 0;
    }
    const scene::Scene station = scene::Scene::standard();
    if (command == "calibration" && argc == 3) {
        if (!scene::writeCalibration(argv[2], station.rig)) {
            std::fprintf(stderr, "Cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (command == "video" && (argc == 5 || argc == 6)) {
        // fps stays 100 when the fifth argument is left out; argv[5] is read only when argc is 6.
        int number = 0, frames = 0, fps = 100;
        if (!toInt(argv[3], 1, 4, number) || !toInt(argv[4], 1, 100000, frames) ||
            (argc == 6 && !toInt(argv[5], 1, 1000, fps)))
            return usage();
        if (!scene::writeSceneVideo(argv[2], station, number, frames, fps)) {
            std::fprintf(stderr, "Cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (command == "serials" && argc == 2) {
        for (int serial : station.rig.acquisitionSerials()) std::printf("%d\n", serial);
        return 0;
    }
    // Also reached by a known command with the wrong argument count: "video FILE 1" has argc 4.
    return usage();
}
